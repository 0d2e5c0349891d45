// The module's entry points: the class objects of the control, the broker
// and the camera object, whether the module can be unloaded, and its
// registration.
#include "broker/vx410_broker.h"
#include "camera/vx410_camera.h"
#include "control/vx410_activex.h"
#include "control/vx410_ids.h"
#include "framework/module_lock.h"
#include <iterator>

#include "platform/resources.h"
#include "resources/vx410_resources.h"
#include "server/class_factory.h"
#include "server/registration.h"
#include "server/server_module.h"

#define VX410_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const VX410ObjectMapEntry kObjectMap[] = {
    {&CLSID_VX410ActiveX, &CreateVX410ActiveX, &RegisterControlClass, &UnregisterControlClass},
};

// Process attach and detach.
__attribute__((constructor)) void Attach() {
  VX410Module().Init(kObjectMap, std::size(kObjectMap), reinterpret_cast<HINSTANCE>(VX410ResourceModule()));
}

__attribute__((destructor)) void Detach() {
  HINSTANCE instance = VX410Module().Instance();
  VX410Module().Term();
  // The tables live in this module: nobody may find them once it is gone.
  if (instance) VX410UnregisterResources(reinterpret_cast<HMODULE>(instance));
}

}  // namespace

VX410_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow() { return VX410ModuleLocks() == 0 ? S_OK : S_FALSE; }

VX410_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (rclsid == CLSID_VX410Camera) return CCommonCF::Make<CVX410CameraCF>(riid, ppv);
  if (rclsid == CLSID_VX410Broker) return CCommonCF::Make<CVX410BrokerCF>(riid, ppv);
  return VX410Module().GetClassObject(rclsid, riid, ppv);
}

VX410_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer() {
  // The device objects' steps do not decide the result.
  RegisterCameraClass();
  CVX410Broker::RegisterServer();
  return VX410Module().RegisterServer();
}

VX410_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer() {
  CVX410Broker::UnregisterServer();
  UnregisterCameraClass();
  VX410Module().UnregisterServer();
  TidyFamilyEntries();
  return S_OK;
}
