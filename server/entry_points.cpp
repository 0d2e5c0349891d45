// The module's entry points: the class objects of the control, the broker
// and the camera object, whether the module can be unloaded, and its
// registration.
#include <iterator>

#include "broker/vx410_broker.h"
#include "camera/vx410_camera.h"
#include "control/vx410_activex.h"
#include "control/vx410_ids.h"
#include "framework/com_error.h"
#include "framework/module_lock.h"
#include "resources/vx410_resources.h"
#include "server/class_factory.h"
#include "server/registration.h"
#include "server/server_module.h"
#ifndef _WIN32
#include "platform/resources.h"  // the compiled-in tables; on Windows they are resources of the image
#endif

namespace {

const VX410ObjectMapEntry kObjectMap[] = {
    {&CLSID_VX410ActiveX, &CreateVX410ActiveX, &RegisterControlClass, &UnregisterControlClass},
};

}  // namespace

#ifdef _WIN32
// The four entry points leave the module through its .def file.
#define VX410_EXPORT extern "C"

// Process attach and detach. At process exit (reserved not null) the other
// threads are gone and nothing is freed; an unload by FreeLibrary with no
// object alive frees the libraries' kept state.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    VX410Module().Init(kObjectMap, std::size(kObjectMap), instance);
  } else if (reason == DLL_PROCESS_DETACH) {
    VX410Module().Term();
    if (!reserved && VX410ModuleLocks() == 0) VX410RunModuleUnload();
  }
  return TRUE;
}
#else
#define VX410_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Process attach and detach.
__attribute__((constructor)) void Attach() {
  VX410Module().Init(kObjectMap, std::size(kObjectMap), reinterpret_cast<HINSTANCE>(VX410ResourceModule()));
}

__attribute__((destructor)) void Detach() {
  HINSTANCE instance = VX410Module().Instance();
  VX410Module().Term();
  // With no object left nothing can call into the libraries' kept state.
  if (VX410ModuleLocks() == 0) VX410RunModuleUnload();
  // The tables live in this module: nobody may find them once it is gone.
  if (instance) VX410UnregisterResources(reinterpret_cast<HMODULE>(instance));
}

}  // namespace
#endif

VX410_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow() { return VX410ModuleLocks() == 0 ? S_OK : S_FALSE; }

VX410_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (rclsid == CLSID_VX410Camera) return CCommonCF::Make<CVX410CameraCF>(riid, ppv);
  if (rclsid == CLSID_VX410Broker) return CCommonCF::Make<CVX410BrokerCF>(riid, ppv);
#ifdef _WIN32
  if (rclsid == CLSID_VX410ErrorMarshal) return VX410ErrorMarshalClassObject(riid, ppv);
#endif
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
