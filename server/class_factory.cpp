/*
 * Gives every factory the same COM behaviour: a count that deletes the factory at zero, answers
 * for IUnknown and IClassFactory only, refusal of aggregation before the subclass's CreateObject
 * runs, and LockServer mapped onto the module's lock count. Both concrete factories hand one
 * module-lock pair to their object's CreateInstance.
 */
#include "server/class_factory.h"

#include <new>

#include "broker/vx410_broker.h"
#include "camera/vx410_camera.h"
#include "framework/module_lock.h"

HRESULT CCommonCF::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  *ppv = static_cast<IClassFactory*>(this);
  AddRef();
  return S_OK;
}

ULONG CCommonCF::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }

ULONG CCommonCF::Release() {
  LONG left = InterlockedDecrement(&refs_);
  // The returned count comes from left, because refs_ is gone once the factory deletes itself.
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT CCommonCF::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  return CreateObject(riid, ppv);
}

HRESULT CCommonCF::LockServer(BOOL lock) {
  if (lock)
    VX410LockModule();
  else
    VX410UnlockModule();
  return S_OK;
}

namespace {

// The module's lock count as the device objects take it.
constexpr OSRModuleLock kModuleLock = {&VX410LockModule, &VX410UnlockModule};

}  // namespace

HRESULT CVX410BrokerCF::CreateObject(REFIID riid, void** ppv) {
  return CVX410Broker::CreateInstance(kModuleLock, riid, ppv);
}

HRESULT CVX410CameraCF::CreateObject(REFIID riid, void** ppv) {
  return CVX410Camera::CreateInstance(kModuleLock, riid, ppv);
}
