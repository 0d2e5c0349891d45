// Object creation: class objects registered in the process, else the
// module named by the registry's InprocServer32 entry.
#include <dlfcn.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/combase.h"
#include "platform/internal/kernel_state.h"
#include "platform/winreg.h"

namespace {

// One class object registered in this process. The entry owns one reference on object, taken in
// CoRegisterClassObject and dropped in CoRevokeClassObject.
struct Registered {
  DWORD cookie;
  CLSID clsid;
  IUnknown* object;
};

// One module loaded for its class objects, kept so that each path is opened once. canUnloadNow may
// be null, and such a module stays loaded.
struct Loaded {
  std::string path;
  void* handle;
  LPFNGETCLASSOBJECT getClassObject;
  LPFNCANUNLOADNOW canUnloadNow;
};

// The registries are allocated once and never deleted, so they stay usable from code that runs
// while the process exits.
std::mutex& CreationMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<Registered>& Classes() {
  static auto* c = new std::vector<Registered>;
  return *c;
}
std::vector<Loaded>& Modules() {
  static auto* m = new std::vector<Loaded>;
  return *m;
}
// Read and advanced only under CreationMutex; the first cookie handed out is 1.
DWORD nextCookie = 1;

// The module path of the class, from HKCR\CLSID\{clsid}\InprocServer32.
HRESULT ServerPath(REFCLSID clsid, std::string* path) {
  // StringFromGUID2 writes the braced text form, and CHARS_IN_GUID counts its terminator. The loop
  // therefore copies every character except the terminator, narrowing each one to a byte for the
  // ANSI key.
  OLECHAR wide[CHARS_IN_GUID];
  StringFromGUID2(clsid, wide, CHARS_IN_GUID);
  std::string key = "CLSID\\";
  for (int i = 0; i < CHARS_IN_GUID - 1; ++i) key += static_cast<char>(wide[i]);
  key += "\\InprocServer32";
  HKEY h = nullptr;
  LONG r = RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, &h);
  if (r == ERROR_SUCCESS) {
    char buffer[4096];
    DWORD size = sizeof buffer, type = 0;
    // A null value name reads the key's default value. size comes back counting the terminator, so
    // size > 1 means a non-empty path and size - 1 drops the terminator.
    r = RegQueryValueExA(h, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(h);
    if (r == ERROR_SUCCESS && type == REG_SZ && size > 1) {
      path->assign(buffer, size - 1);
      return S_OK;
    }
  }
  // A registry that cannot be read is reported apart from a class that is simply absent.
  if (r == ERROR_BADDB || r == ERROR_CANTREAD) return REGDB_E_READREGDB;
  return REGDB_E_CLASSNOTREG;
}

HRESULT EntryPoint(const std::string& path, LPFNGETCLASSOBJECT* entry) {
  // The lock covers both the cache lookup and the load, so two threads asking for one path load it
  // once.
  std::lock_guard lock(CreationMutex());
  for (auto& m : Modules()) {
    if (m.path == path) {
      *entry = m.getClassObject;
      return S_OK;
    }
  }
  // RTLD_NOW resolves every symbol at load, so a module with unresolved references fails here
  // rather than on its first call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::string why = std::string("CoGetClassObject: cannot load ") + path + ": " + dlerror() + "\n";
    OutputDebugStringA(why.c_str());
    return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  }
  auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(handle, "DllGetClassObject"));
  // DllCanUnloadNow is optional; without it CoFreeUnusedLibraries never unloads the module.
  auto can = reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(handle, "DllCanUnloadNow"));
  if (!get) {
    dlclose(handle);
    return CO_E_ERRORINDLL;
  }
  Modules().push_back(Loaded{path, handle, get, can});
  *entry = get;
  return S_OK;
}

}  // namespace

STDAPI CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD, DWORD, DWORD* cookie) {
  // The reference is taken before the lock and kept until the cookie is revoked. A CLSID
  // registered twice is served by its earliest entry.
  if (!classObject || !cookie) return E_INVALIDARG;
  classObject->AddRef();
  std::lock_guard lock(CreationMutex());
  *cookie = nextCookie++;
  Classes().push_back(Registered{*cookie, clsid, classObject});
  return S_OK;
}

STDAPI CoRevokeClassObject(DWORD cookie) {
  IUnknown* object = nullptr;
  {
    std::lock_guard lock(CreationMutex());
    auto& all = Classes();
    for (auto it = all.begin(); it != all.end(); ++it) {
      if (it->cookie == cookie) {
        object = it->object;
        all.erase(it);
        break;
      }
    }
  }
  if (!object) return E_INVALIDARG;
  // Released after the lock is dropped, so an object whose destruction calls back into these
  // functions does not block on the mutex.
  object->Release();
  return S_OK;
}

STDAPI CoGetClassObject(REFCLSID clsid, DWORD clsContext, LPVOID, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  // Each thread must have initialised COM before asking for a class object.
  if (vx410::internal::CurrentThread().comInits == 0) return CO_E_NOTINITIALIZED;
  IUnknown* registered = nullptr;
  {
    std::lock_guard lock(CreationMutex());
    for (auto& c : Classes()) {
      if (c.clsid == clsid) {
        registered = c.object;
        // The reference taken under the lock keeps the object alive through QueryInterface even if
        // another thread revokes it meanwhile.
        registered->AddRef();
        break;
      }
    }
  }
  // A class registered in the process wins over the registry, whatever clsContext asks for.
  if (registered) {
    HRESULT hr = registered->QueryInterface(riid, ppv);
    registered->Release();
    return hr;
  }
  // Only in-process servers exist here.
  if (!(clsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
  std::string path;
  HRESULT hr = ServerPath(clsid, &path);
  if (FAILED(hr)) return hr;
  LPFNGETCLASSOBJECT entry = nullptr;
  hr = EntryPoint(path, &entry);
  if (FAILED(hr)) return hr;
  return entry(clsid, riid, ppv);
}

STDAPI CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, clsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  // The factory reference is dropped whether or not CreateInstance succeeds.
  hr = factory->CreateInstance(outer, riid, ppv);
  factory->Release();
  return hr;
}

STDAPI_(void) CoFreeUnusedLibraries() {
  std::vector<void*> unload;
  {
    std::lock_guard lock(CreationMutex());
    auto& all = Modules();
    for (auto it = all.begin(); it != all.end();) {
      // DllCanUnloadNow is asked under the lock, and the handles are closed only after the lock is
      // released.
      if (it->canUnloadNow && it->canUnloadNow() == S_OK) {
        unload.push_back(it->handle);
        it = all.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (void* h : unload) dlclose(h);
}
