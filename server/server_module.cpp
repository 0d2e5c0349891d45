/*
 * Hands out one static class object per object-map entry, for at most four entries, and registers
 * or unregisters the map's classes and the type library. Init copies each entry's creator into the
 * class object at the same index, so GetClassObject can match a CLSID in the map and answer with
 * that index's class object. Term clears those creators, so a lookup after detach gets
 * CLASS_E_CLASSNOTAVAILABLE. Registration reads the module path from the instance handle that Init
 * stores, so Init must run first.
 */
#include "server/server_module.h"

#include "framework/module_lock.h"
#include "server/registration.h"

namespace {

// The class object of one map entry. It lives as long as the module (in
// static storage, so unloading frees nothing); while a client holds it, it
// holds a module lock, so the module is not unloaded under it.
class CVX410ClassObject final : public IClassFactory {
 public:
  // A constexpr constructor lets the array below be constinit, so it is ready before any dynamic
  // initialisation runs.
  constexpr CVX410ClassObject() = default;

  // Set by Init and cleared by Term; while it is null, GetClassObject refuses the class.
  void SetCreator(VX410CreatorFn create) { create_ = create; }
  bool Available() const { return create_ != nullptr; }

  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // When the interface is refused, *ppv has already been set to null.
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override {
    // The module lock is taken only when the count goes from 0 to 1, so one lock covers all client
    // references; Release gives it back when the count returns to 0.
    LONG refs = InterlockedIncrement(&refs_);
    if (refs == 1) VX410LockModule();
    return static_cast<ULONG>(refs);
  }
  STDMETHOD_(ULONG, Release)() override {
    LONG refs = InterlockedDecrement(&refs_);
    if (refs == 0) VX410UnlockModule();
    return static_cast<ULONG>(refs);
  }

  // An aggregated object can only be asked for its inner IUnknown.
  STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // With an outer object, only IID_IUnknown is accepted; any other riid is refused before
    // create_ runs.
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    return create_(outer, riid, ppv);
  }
  // Each call takes or releases one module lock; the calls are not checked for pairing.
  STDMETHOD(LockServer)(BOOL lock) override {
    if (lock)
      VX410LockModule();
    else
      VX410UnlockModule();
    return S_OK;
  }

 private:
  VX410CreatorFn create_ = nullptr;
  LONG refs_ = 0;
};

// Init ignores map entries beyond this count.
constexpr size_t kMaxClasses = 4;
constinit CVX410ClassObject g_classObjects[kMaxClasses];
constinit CVX410ServerModule g_module;

}  // namespace

CVX410ServerModule& VX410Module() { return g_module; }

void CVX410ServerModule::Init(const VX410ObjectMapEntry* map, size_t count, HINSTANCE instance) {
  map_ = map;
  // Example: a map of 6 entries gives count_ 4, and the last two classes are never offered or
  // registered.
  count_ = count < kMaxClasses ? count : kMaxClasses;
  instance_ = instance;
  for (size_t i = 0; i < count_; ++i) g_classObjects[i].SetCreator(map[i].create);
}

void CVX410ServerModule::Term() {
  for (size_t i = 0; i < count_; ++i) g_classObjects[i].SetCreator(nullptr);
  map_ = nullptr;
  count_ = 0;
}

std::string CVX410ServerModule::ModulePath() const {
  char path[MAX_PATH];
  // Clearing the error first means the check below reads only this call's error; a path that does
  // not fit is truncated, and that counts as unknown.
  SetLastError(ERROR_SUCCESS);
  DWORD length = GetModuleFileNameA(reinterpret_cast<HMODULE>(instance_), path, sizeof path);
  if (length == 0 || GetLastError() == ERROR_INSUFFICIENT_BUFFER) return {};
  return std::string(path, length);
}

HRESULT CVX410ServerModule::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  for (size_t i = 0; i < count_; ++i) {
    // map_ and g_classObjects share each index.
    if (*map_[i].clsid != clsid) continue;
    // A matching class without a creator ends the search and is reported as not available.
    if (!g_classObjects[i].Available()) break;
    return g_classObjects[i].QueryInterface(riid, ppv);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CVX410ServerModule::RegisterServer() {
  std::string path = ModulePath();
  if (path.empty()) return E_FAIL;
  for (size_t i = 0; i < count_; ++i) {
    // Stops at the first failure, and the classes before it stay registered.
    HRESULT hr = map_[i].registerClass(path);
    if (FAILED(hr)) return hr;
  }
  return RegisterControlTypeLib(path);
}

HRESULT CVX410ServerModule::UnregisterServer() {
  // The results are ignored, so every class is still unregistered when the type library step
  // fails.
  UnregisterControlTypeLib();
  for (size_t i = 0; i < count_; ++i) map_[i].unregisterClass();
  return S_OK;
}
