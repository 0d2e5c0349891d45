// The component categories manager over the registry store.
#include <atomic>
#include <cstdio>
#include <new>
#include <string>

#include "platform/combase.h"
#include "platform/comcat.h"
#include "platform/winreg.h"

namespace {

std::string Braced(REFGUID g) {
  OLECHAR wide[CHARS_IN_GUID];
  StringFromGUID2(g, wide, CHARS_IN_GUID);
  return std::string(wide, wide + CHARS_IN_GUID - 1);
}

HRESULT FromStatus(LONG r) {
  if (r == ERROR_SUCCESS) return S_OK;
  if (r == ERROR_BADDB || r == ERROR_CANTREAD) return REGDB_E_READREGDB;
  if (r == ERROR_CANTWRITE) return REGDB_E_WRITEREGDB;
  return HRESULT_FROM_WIN32(static_cast<DWORD>(r));
}

bool KeyExists(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

HRESULT MakeKey(const std::string& path) {
  HKEY key = nullptr;
  LONG r = RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (r == ERROR_SUCCESS) RegCloseKey(key);
  return FromStatus(r);
}

// Removes the class's key for each category, then the list key once empty.
HRESULT RemoveClassCategories(REFCLSID clsid, const char* list, ULONG count, const CATID* ids) {
  if (count && !ids) return E_POINTER;
  std::string base = "CLSID\\" + Braced(clsid) + "\\" + list;
  for (ULONG i = 0; i < count; ++i) {
    LONG r = RegDeleteTreeA(HKEY_CLASSES_ROOT, (base + "\\" + Braced(ids[i])).c_str());
    if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) return FromStatus(r);
  }
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, base.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    char name[64];
    DWORD cch = sizeof name;
    bool empty = RegEnumKeyExA(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr) == ERROR_NO_MORE_ITEMS;
    RegCloseKey(key);
    if (empty) RegDeleteKeyA(HKEY_CLASSES_ROOT, base.c_str());
  }
  return S_OK;
}

HRESULT AddClassCategories(REFCLSID clsid, const char* list, ULONG count, const CATID* ids) {
  if (count && !ids) return E_POINTER;
  std::string base = "CLSID\\" + Braced(clsid) + "\\" + list;
  for (ULONG i = 0; i < count; ++i) {
    HRESULT hr = MakeKey(base + "\\" + Braced(ids[i]));
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

class CategoriesManager final : public ICatRegister, public ICatInformation {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ICatRegister) {
      *ppv = static_cast<ICatRegister*>(this);
    } else if (riid == IID_ICatInformation) {
      *ppv = static_cast<ICatInformation*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE RegisterCategories(ULONG count, CATEGORYINFO info[]) override {
    if (count && !info) return E_POINTER;
    for (ULONG i = 0; i < count; ++i) {
      std::string path = "Component Categories\\" + Braced(info[i].catid);
      HKEY key = nullptr;
      LONG r = RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
      if (r != ERROR_SUCCESS) return FromStatus(r);
      char locale[16];
      std::snprintf(locale, sizeof locale, "%x", info[i].lcid);
      std::u16string wide(info[i].szDescription, info[i].szDescription + 128);
      wide = wide.substr(0, wide.find(u'\0'));
      std::string text;
      int n = wide.empty() ? 0 : WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
      text.resize(static_cast<size_t>(n));
      if (n) WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
      r = RegSetValueExA(key, locale, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>(text.size() + 1));
      RegCloseKey(key);
      if (r != ERROR_SUCCESS) return FromStatus(r);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnRegisterCategories(ULONG count, CATID ids[]) override {
    if (count && !ids) return E_POINTER;
    for (ULONG i = 0; i < count; ++i) {
      LONG r = RegDeleteTreeA(HKEY_CLASSES_ROOT, ("Component Categories\\" + Braced(ids[i])).c_str());
      if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) return FromStatus(r);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID ids[]) override {
    return AddClassCategories(clsid, "Implemented Categories", count, ids);
  }
  HRESULT STDMETHODCALLTYPE UnRegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID ids[]) override {
    return RemoveClassCategories(clsid, "Implemented Categories", count, ids);
  }
  HRESULT STDMETHODCALLTYPE RegisterClassReqCategories(REFCLSID clsid, ULONG count, CATID ids[]) override {
    return AddClassCategories(clsid, "Required Categories", count, ids);
  }
  HRESULT STDMETHODCALLTYPE UnRegisterClassReqCategories(REFCLSID clsid, ULONG count, CATID ids[]) override {
    return RemoveClassCategories(clsid, "Required Categories", count, ids);
  }

  HRESULT STDMETHODCALLTYPE EnumCategories(LCID, IEnumCATEGORYINFO** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetCategoryDesc(REFCATID catid, LCID lcid, LPWSTR* desc) override {
    if (!desc) return E_POINTER;
    *desc = nullptr;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, ("Component Categories\\" + Braced(catid)).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
      return CAT_E_CATIDNOEXIST;
    char locale[16];
    std::snprintf(locale, sizeof locale, "%x", lcid);
    char text[1024];
    DWORD size = sizeof text, type = 0;
    LONG r = RegQueryValueExA(key, locale, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    if (r != ERROR_SUCCESS) {
      // Any locale's description will do.
      char name[16];
      DWORD cch = sizeof name;
      size = sizeof text;
      r = RegEnumValueA(key, 0, name, &cch, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    }
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || type != REG_SZ) return CAT_E_NODESCRIPTION;
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    *desc = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(WCHAR) * static_cast<size_t>(n)));
    if (!*desc) return E_OUTOFMEMORY;
    MultiByteToWideChar(CP_ACP, 0, text, -1, *desc, n);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumClassesOfCategories(ULONG, const CATID[], ULONG, const CATID[],
                                                    IEnumGUID** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE IsClassOfCategories(REFCLSID clsid, ULONG cImplemented, const CATID impl[],
                                                ULONG cRequired, const CATID req[]) override {
    if ((cImplemented && cImplemented != static_cast<ULONG>(-1) && !impl) ||
        (cRequired && cRequired != static_cast<ULONG>(-1) && !req))
      return E_POINTER;
    std::string base = "CLSID\\" + Braced(clsid);
    if (cImplemented != static_cast<ULONG>(-1))
      for (ULONG i = 0; i < cImplemented; ++i)
        if (!KeyExists(base + "\\Implemented Categories\\" + Braced(impl[i]))) return S_FALSE;
    if (cRequired == static_cast<ULONG>(-1)) return S_OK;
    // Every category the class requires must be one the caller offers.
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, (base + "\\Required Categories").c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
      return S_OK;
    HRESULT hr = S_OK;
    for (DWORD i = 0;; ++i) {
      char name[64];
      DWORD cch = sizeof name;
      if (RegEnumKeyExA(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      CATID id{};
      std::u16string wide(name, name + cch);
      bool offered = false;
      if (CLSIDFromString(wide.c_str(), &id) == S_OK)
        for (ULONG k = 0; k < cRequired && !offered; ++k) offered = id == req[k];
      if (!offered) {
        hr = S_FALSE;
        break;
      }
    }
    RegCloseKey(key);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE EnumImplCategoriesOfClass(REFCLSID, IEnumGUID** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE EnumReqCategoriesOfClass(REFCLSID, IEnumGUID** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }

 private:
  ~CategoriesManager() = default;
  std::atomic<ULONG> refs_{1};
};

class ManagerFactory final : public IClassFactory {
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
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* m = new (std::nothrow) CategoriesManager;
    if (!m) return E_OUTOFMEMORY;
    HRESULT hr = m->QueryInterface(riid, ppv);
    static_cast<ICatRegister*>(m)->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

ManagerFactory managerFactory;

}  // namespace

namespace vx410::internal {
// The classes the runtime itself serves.
IUnknown* BuiltInClassObject(REFCLSID clsid) {
  if (clsid == CLSID_StdComponentCategoriesMgr) return &managerFactory;
  return nullptr;
}
}  // namespace vx410::internal
