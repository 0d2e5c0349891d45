// A minimal in-process server: one class whose objects answer IPersist with
// their class, a module lock count, and a string table registered at load.
#include <atomic>
#include <iterator>
#include <new>

#include "platform/com.h"
#include "platform/resources.h"

namespace {

constexpr CLSID CLSID_TestThing = {0x0A1B2C3D, 0x4E5F, 0x4061, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
// Counts live Thing objects plus LockServer locks. DllCanUnloadNow reports S_OK only when it is
// zero.
std::atomic<LONG> locks{0};

class Thing final : public IPersist {
 public:
  // Each Thing holds the module until it is destroyed.
  Thing() { ++locks; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPersist) {
      *ppv = static_cast<IPersist*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // The last Release deletes the object, which drops locks through the destructor.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override {
    *clsid = CLSID_TestThing;
    return S_OK;
  }

 private:
  // Private, so only Release can destroy a Thing.
  ~Thing() { --locks; }
  std::atomic<ULONG> refs_{1};
};

class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // a static object
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // A new Thing starts at one reference, and a successful QueryInterface adds one. The Release
    // below drops the creation reference, so on success the caller is the sole owner, and on
    // failure the object is deleted and locks falls back.
    Thing* t = new (std::nothrow) Thing;
    if (!t) return E_OUTOFMEMORY;
    HRESULT hr = t->QueryInterface(riid, ppv);
    t->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock)
      ++locks;
    else
      --locks;
    return S_OK;
  }
};

Factory factory;

// One string resource, registered under this module's own handle when it loads.
const VX410StringResource kStrings[] = {{41252, "OSTREL VX400/VX410"}};
const VX410ResourceTable kTable = {kStrings, std::size(kStrings), nullptr, 0};
HMODULE self = nullptr;

__attribute__((constructor)) void Attach() {
  // FROM_ADDRESS with the address of kTable finds this module's handle. This runs when the module
  // is loaded.
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&kTable), &self);
  VX410RegisterResources(self, &kTable);
}

// Removes the strings when the module unloads.
__attribute__((destructor)) void Detach() { VX410UnregisterResources(self); }

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  // Only CLSID_TestThing is served.
  if (clsid != CLSID_TestThing) return CLASS_E_CLASSNOTAVAILABLE;
  // Hands out the static factory.
  return factory.QueryInterface(riid, ppv);
}

STDAPI DllCanUnloadNow() { return locks == 0 ? S_OK : S_FALSE; }
