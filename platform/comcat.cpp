// The component categories manager over the registry store.
#include "platform/comcat.h"

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "platform/combase.h"
#include "platform/enumerator.h"
#include "platform/kernel.h"
#include "platform/winreg.h"

namespace {

// Key names under HKEY_CLASSES_ROOT: the category list itself, and the two per-class lists below
// CLSID\{clsid}.
constexpr char kCategoriesKey[] = "Component Categories";
constexpr char kImplementedKey[] = "Implemented Categories";
constexpr char kRequiredKey[] = "Required Categories";

// Category and class keys are named by the registry form StringFromGUID2
// writes; the text is ASCII, so a plain copy converts it.
std::string GuidText(REFGUID g) {
  OLECHAR wide[CHARS_IN_GUID];
  StringFromGUID2(g, wide, CHARS_IN_GUID);
  // CHARS_IN_GUID counts the NUL, so the string takes only the 38 characters before it, each unit
  // narrowed to one char.
  return std::string(wide, wide + CHARS_IN_GUID - 1);
}

// Only the braced form (either case) is a category; anything else is refused.
bool ParseGuid(const char* text, GUID* out) {
  // Widens byte by byte so that IIDFromString parses the key name; whether it succeeds decides
  // what counts as a GUID.
  std::u16string wide(text, text + std::strlen(text));
  return SUCCEEDED(IIDFromString(wide.c_str(), out));
}

HRESULT FromStatus(LSTATUS status) {
  // Only ERROR_SUCCESS becomes S_OK; any other status is wrapped with HRESULT_FROM_WIN32.
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

// An open registry key, closed once.
class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  // Each Key is opened or created once, and its handle is closed by the destructor when the Key
  // leaves scope.
  LSTATUS Open(HKEY parent, const std::string& path, REGSAM access = KEY_READ) {
    return RegOpenKeyExA(parent, path.c_str(), 0, access, &key_);
  }
  // RegCreateKeyExA opens the key if it exists and creates every missing key along the path, so
  // registering the same entry twice succeeds.
  LSTATUS Create(HKEY parent, const std::string& path) {
    return RegCreateKeyExA(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key_,
                           nullptr);
  }
  HKEY get() const { return key_; }

  // Names of the subkeys, in the store's order.
  std::vector<std::string> SubkeyNames() const {
    std::vector<std::string> names;
    // Reads index by index until RegEnumKeyExA returns anything but success, which includes
    // running out of subkeys. length goes in as the buffer size and comes back as the name's
    // length without the NUL.
    for (DWORD i = 0;; ++i) {
      char name[256];
      DWORD length = sizeof name;
      if (RegEnumKeyExA(key_, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      names.emplace_back(name, length);
    }
    return names;
  }

 private:
  HKEY key_ = nullptr;
};

// The subkeys of HKEY_CLASSES_ROOT\path that are braced identifiers.
std::vector<GUID> GuidSubkeys(const std::string& path) {
  std::vector<GUID> guids;
  Key key;
  // A missing or unopenable key gives an empty list, so an unknown class or category reads as
  // having no entries.
  if (key.Open(HKEY_CLASSES_ROOT, path) != ERROR_SUCCESS) return guids;
  for (const std::string& name : key.SubkeyNames()) {
    GUID g;
    // Subkeys whose names do not parse as a GUID are skipped.
    if (ParseGuid(name.c_str(), &g)) guids.push_back(g);
  }
  return guids;
}

bool Contains(const std::vector<GUID>& set, REFGUID g) {
  for (const GUID& x : set)
    if (IsEqualGUID(x, g)) return true;
  return false;
}

// For example, with kImplementedKey this gives "CLSID\{...}\Implemented Categories".
std::string ClassPath(REFCLSID clsid, const char* which) { return "CLSID\\" + GuidText(clsid) + "\\" + which; }

std::string LocaleName(LCID lcid) {
  char name[16];
  // Lowercase hexadecimal with no prefix or padding: 0x409 gives "409" and 0x40C gives "40c".
  // Registration and lookup both name values this way.
  std::snprintf(name, sizeof name, "%x", static_cast<unsigned>(lcid));
  return name;
}

// The REG_SZ value `name` of `key` as UTF-8, if there is one.
bool ReadText(HKEY key, const char* name, std::string* text) {
  DWORD type = 0;
  DWORD size = 0;
  // This first query only learns the type and size. A value of any type other than REG_SZ is
  // treated as absent.
  if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) return false;
  // The spare zero byte keeps the text NUL-terminated even when the stored data lacks a
  // terminator.
  std::string data(size + 1, '\0');
  DWORD got = size;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &got) != ERROR_SUCCESS)
    return false;
  // got is the byte count actually returned. Trailing NULs are then trimmed; "abc" stored as 4
  // bytes ends as "abc".
  data.resize(got);
  while (!data.empty() && data.back() == '\0') data.pop_back();
  *text = data;
  return true;
}

// The description of a category for a locale: that locale's, else one of the
// same primary language, else the first there is. *used gets its locale.
HRESULT CategoryDescription(REFCATID catid, LCID lcid, std::string* text, LCID* used) {
  Key key;
  // A category with no key at all gives CAT_E_CATIDNOEXIST, which is distinct from a key that has
  // no usable values.
  if (key.Open(HKEY_CLASSES_ROOT, std::string(kCategoriesKey) + "\\" + GuidText(catid)) != ERROR_SUCCESS)
    return CAT_E_CATIDNOEXIST;
  if (ReadText(key.get(), LocaleName(lcid).c_str(), text)) {
    *used = lcid;
    return S_OK;
  }
  std::string fallback;
  LCID fallbackLcid = 0;
  bool haveFallback = false;
  // Scans the values in store order until enumeration stops. The first value of the same primary
  // language returns at once; otherwise the first usable value is kept as the fallback.
  for (DWORD i = 0;; ++i) {
    char name[64];
    DWORD nameLength = sizeof name;
    DWORD type = 0;
    if (RegEnumValueA(key.get(), i, name, &nameLength, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) break;
    // Skips non-string values and the unnamed default value.
    if (type != REG_SZ || nameLength == 0) continue;
    char* end = nullptr;
    unsigned long value = std::strtoul(name, &end, 16);
    // The name must be hexadecimal to its end, so a name such as "409x" is ignored.
    if (*end != '\0') continue;
    std::string candidate;
    if (!ReadText(key.get(), name, &candidate)) continue;
    LCID candidateLcid = static_cast<LCID>(value);
    // The low ten bits are the primary language. Asking for 0x409, a value named "809" matches,
    // since 0x809 & 0x3FF and 0x409 & 0x3FF are both 0x9.
    if ((candidateLcid & 0x3FF) == (lcid & 0x3FF)) {
      *text = candidate;
      *used = candidateLcid;
      return S_OK;
    }
    if (!haveFallback) {
      fallback = candidate;
      fallbackLcid = candidateLcid;
      haveFallback = true;
    }
  }
  // CAT_E_NODESCRIPTION results only when the key holds no readable hex-named string value.
  if (!haveFallback) return CAT_E_NODESCRIPTION;
  *text = fallback;
  *used = fallbackLcid;
  return S_OK;
}

// Fills a wide buffer of `capacity` characters with UTF-8 text, truncated.
void ToWide(const std::string& text, OLECHAR* out, int capacity) {
  // A source length of -1 converts through the terminator. A result of 0 or less sends the text to
  // the truncating path below.
  int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, out, capacity);
  if (n <= 0) {
    // Too long: take what fits.
    std::vector<OLECHAR> all(text.size() + 1);
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, all.data(), static_cast<int>(all.size()));
    int i = 0;
    // Copies at most capacity - 1 units and then terminates, so a capacity of 128 keeps 127
    // characters.
    for (; i < capacity - 1 && all[i] != 0; ++i) out[i] = all[i];
    out[i] = 0;
  }
}

std::string FromWide(const OLECHAR* text, size_t capacity) {
  size_t length = 0;
  while (length < capacity && text[length] != 0) ++length;
  if (length == 0) return {};
  int n = WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  // Empty text and a failed conversion both give an empty string.
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}

using GuidEnum = VectorEnum<IEnumGUID, GUID, IID_IEnumGUID>;
using CategoryEnum = VectorEnum<IEnumCATEGORYINFO, CATEGORYINFO, IID_IEnumCATEGORYINFO>;

HRESULT RegisterClassCategories(REFCLSID clsid, ULONG count, const CATID* catids, const char* which) {
  // Stops at the first key that fails and returns its status. Keys already created for earlier
  // categories stay in place.
  if (count && !catids) return E_POINTER;
  for (ULONG i = 0; i < count; ++i) {
    Key key;
    if (LSTATUS s = key.Create(HKEY_CLASSES_ROOT, ClassPath(clsid, which) + "\\" + GuidText(catids[i])); s)
      return FromStatus(s);
  }
  return S_OK;
}

HRESULT UnregisterClassCategories(REFCLSID clsid, ULONG count, const CATID* catids, const char* which) {
  if (count && !catids) return E_POINTER;
  std::string path = ClassPath(clsid, which);
  for (ULONG i = 0; i < count; ++i) {
    // RegDeleteTreeA removes the category key with everything below it. A key that is already
    // absent counts as removed.
    LSTATUS s = RegDeleteTreeA(HKEY_CLASSES_ROOT, (path + "\\" + GuidText(catids[i])).c_str());
    if (s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND) return FromStatus(s);
  }
  // The list key goes with its last category.
  Key key;
  // This also runs when count is 0, so a call with no categories still removes an empty list key.
  if (key.Open(HKEY_CLASSES_ROOT, path) == ERROR_SUCCESS && key.SubkeyNames().empty()) {
    LSTATUS s = RegDeleteKeyA(HKEY_CLASSES_ROOT, path.c_str());
    if (s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND) return FromStatus(s);
  }
  return S_OK;
}

// Whether a class implements every one of `impl` and requires nothing beyond
// `req`; a count of (ULONG)-1 skips that side.
bool ClassMatches(REFCLSID clsid, ULONG cImpl, const CATID* impl, ULONG cReq, const CATID* req) {
  // Each requested implemented category must appear among the class's subkeys, so a cImpl of 0
  // always passes this side.
  if (cImpl != static_cast<ULONG>(-1)) {
    std::vector<GUID> implemented = GuidSubkeys(ClassPath(clsid, kImplementedKey));
    for (ULONG i = 0; i < cImpl; ++i)
      if (!Contains(implemented, impl[i])) return false;
  }
  if (cReq != static_cast<ULONG>(-1)) {
    // With cReq 0 the allowed set is empty. Any required category the class lists then fails the
    // match, while a class requiring nothing passes.
    std::vector<GUID> allowed(req, req + cReq);
    for (const GUID& r : GuidSubkeys(ClassPath(clsid, kRequiredKey)))
      if (!Contains(allowed, r)) return false;
  }
  return true;
}

class ComponentCategoriesManager final : public ICatRegister, public ICatInformation {
 public:
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // IUnknown is answered with the ICatRegister base, so every query for IUnknown yields the same
    // pointer.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICatRegister))
      *ppv = static_cast<ICatRegister*>(this);
    else if (IsEqualIID(riid, IID_ICatInformation))
      *ppv = static_cast<ICatInformation*>(this);
    else
      return E_NOINTERFACE;
    // Both interfaces share the single refs_ count of the object.
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  STDMETHOD_(ULONG, Release)() override {
    LONG left = InterlockedDecrement(&refs_);
    // The last release deletes the object. The destructor is private, so this is the only way the
    // object ends.
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  // ---- ICatRegister ----
  STDMETHOD(RegisterCategories)(ULONG cCategories, CATEGORYINFO rgCategoryInfo[]) override {
    if (cCategories && !rgCategoryInfo) return E_POINTER;
    for (ULONG i = 0; i < cCategories; ++i) {
      const CATEGORYINFO& info = rgCategoryInfo[i];
      Key key;
      // Each category's key is created before its locale-named description value is written into
      // it.
      if (LSTATUS s = key.Create(HKEY_CLASSES_ROOT, std::string(kCategoriesKey) + "\\" + GuidText(info.catid)); s)
        return FromStatus(s);
      // The description array is read only up to its declared size.
      std::string text = FromWide(info.szDescription, std::size(info.szDescription));
      LSTATUS s = RegSetValueExA(key.get(), LocaleName(info.lcid).c_str(), 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() + 1));
      if (s != ERROR_SUCCESS) return FromStatus(s);
    }
    return S_OK;
  }
  STDMETHOD(UnRegisterCategories)(ULONG cCategories, CATID rgcatid[]) override {
    if (cCategories && !rgcatid) return E_POINTER;
    for (ULONG i = 0; i < cCategories; ++i) {
      LSTATUS s = RegDeleteTreeA(HKEY_CLASSES_ROOT, (std::string(kCategoriesKey) + "\\" + GuidText(rgcatid[i])).c_str());
      if (s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND) return FromStatus(s);
    }
    return S_OK;
  }
  STDMETHOD(RegisterClassImplCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) override {
    return RegisterClassCategories(rclsid, cCategories, rgcatid, kImplementedKey);
  }
  STDMETHOD(UnRegisterClassImplCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) override {
    return UnregisterClassCategories(rclsid, cCategories, rgcatid, kImplementedKey);
  }
  STDMETHOD(RegisterClassReqCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) override {
    return RegisterClassCategories(rclsid, cCategories, rgcatid, kRequiredKey);
  }
  STDMETHOD(UnRegisterClassReqCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) override {
    return UnregisterClassCategories(rclsid, cCategories, rgcatid, kRequiredKey);
  }

  // ---- ICatInformation ----
  STDMETHOD(EnumCategories)(LCID lcid, IEnumCATEGORYINFO** ppenumCategoryInfo) override {
    if (!ppenumCategoryInfo) return E_POINTER;
    *ppenumCategoryInfo = nullptr;
    std::vector<CATEGORYINFO> infos;
    // Every GUID-named subkey of Component Categories is listed, including those without a
    // description. Such entries keep the requested lcid and a zeroed description.
    for (const GUID& catid : GuidSubkeys(kCategoriesKey)) {
      CATEGORYINFO info{};
      info.catid = catid;
      info.lcid = lcid;
      std::string text;
      LCID used = lcid;
      if (SUCCEEDED(CategoryDescription(catid, lcid, &text, &used))) {
        // The locale the description actually came from replaces the requested one.
        info.lcid = used;
        ToWide(text, info.szDescription, static_cast<int>(std::size(info.szDescription)));
      }
      infos.push_back(info);
    }
    return CategoryEnum::Make(std::move(infos), 0, ppenumCategoryInfo);
  }
  STDMETHOD(GetCategoryDesc)(REFCATID rcatid, LCID lcid, LPWSTR* pszDesc) override {
    if (!pszDesc) return E_POINTER;
    *pszDesc = nullptr;
    std::string text;
    LCID used = 0;
    if (HRESULT hr = CategoryDescription(rcatid, lcid, &text, &used); FAILED(hr)) return hr;
    // This first call only sizes the result; because the source length is -1, n includes the NUL.
    int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 0) return E_FAIL;
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc(static_cast<SIZE_T>(n) * sizeof(WCHAR)));
    if (!out) return E_OUTOFMEMORY;
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, out, n);
    *pszDesc = out;
    return S_OK;
  }
  STDMETHOD(EnumClassesOfCategories)(ULONG cImplemented, const CATID rgcatidImpl[], ULONG cRequired,
                                     const CATID rgcatidReq[], IEnumGUID** ppenumClsid) override {
    if (!ppenumClsid) return E_POINTER;
    *ppenumClsid = nullptr;
    // A null array is refused unless its count is 0 or (ULONG)-1.
    if (!ArgumentsOk(cImplemented, rgcatidImpl, cRequired, rgcatidReq)) return E_INVALIDARG;
    std::vector<GUID> classes;
    // Tests every GUID-named subkey of HKEY_CLASSES_ROOT\CLSID, which means up to two key opens
    // per class.
    for (const GUID& clsid : GuidSubkeys("CLSID"))
      if (ClassMatches(clsid, cImplemented, rgcatidImpl, cRequired, rgcatidReq)) classes.push_back(clsid);
    return GuidEnum::Make(std::move(classes), 0, ppenumClsid);
  }
  STDMETHOD(IsClassOfCategories)(REFCLSID rclsid, ULONG cImplemented, const CATID rgcatidImpl[], ULONG cRequired,
                                 const CATID rgcatidReq[]) override {
    if (!ArgumentsOk(cImplemented, rgcatidImpl, cRequired, rgcatidReq)) return E_INVALIDARG;
    return ClassMatches(rclsid, cImplemented, rgcatidImpl, cRequired, rgcatidReq) ? S_OK : S_FALSE;
  }
  STDMETHOD(EnumImplCategoriesOfClass)(REFCLSID rclsid, IEnumGUID** ppenumCatid) override {
    if (!ppenumCatid) return E_POINTER;
    *ppenumCatid = nullptr;
    // A class with no list key hands an empty vector to the enumerator.
    return GuidEnum::Make(GuidSubkeys(ClassPath(rclsid, kImplementedKey)), 0, ppenumCatid);
  }
  STDMETHOD(EnumReqCategoriesOfClass)(REFCLSID rclsid, IEnumGUID** ppenumCatid) override {
    if (!ppenumCatid) return E_POINTER;
    *ppenumCatid = nullptr;
    return GuidEnum::Make(GuidSubkeys(ClassPath(rclsid, kRequiredKey)), 0, ppenumCatid);
  }

 private:
  ~ComponentCategoriesManager() = default;

  static bool ArgumentsOk(ULONG cImpl, const CATID* impl, ULONG cReq, const CATID* req) {
    return (cImpl == 0 || cImpl == static_cast<ULONG>(-1) || impl) &&
           (cReq == 0 || cReq == static_cast<ULONG>(-1) || req);
  }

  // Starts at 0. CreateInstance raises it before handing the object out.
  LONG volatile refs_ = 0;
};

// The manager's class object lives as long as the process.
class ManagerFactory final : public IClassFactory {
 public:
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  // Fixed counts: the factory is a static object and Release never deletes it.
  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* manager = new (std::nothrow) ComponentCategoriesManager();
    if (!manager) return E_OUTOFMEMORY;
    // Holding a reference across the query makes a failed QueryInterface free the object in the
    // Release below, with refs_ going 0, 1, 0. On success it goes 1, 2, 1, leaving the caller's
    // reference.
    static_cast<ICatRegister*>(manager)->AddRef();
    HRESULT hr = manager->QueryInterface(riid, ppv);
    static_cast<ICatRegister*>(manager)->Release();
    return hr;
  }
  STDMETHOD(LockServer)(BOOL) override { return S_OK; }
};

// The single factory instance, with static storage duration.
ManagerFactory g_factory;

}  // namespace

// The manager is one of the runtime's own classes: CoGetClassObject asks here
// before it looks in the registry.
namespace vx410::internal {
IUnknown* BuiltInClassObject(REFCLSID clsid) {
  // The pointer is returned without AddRef, which the factory's fixed counts allow.
  if (IsEqualCLSID(clsid, CLSID_StdComponentCategoriesMgr)) return static_cast<IClassFactory*>(&g_factory);
  return nullptr;
}
}  // namespace vx410::internal

STDAPI VX410ComCatGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Any other class is refused. For the manager's class, the factory's QueryInterface checks riid.
  if (!IsEqualCLSID(rclsid, CLSID_StdComponentCategoriesMgr)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, ppv);
}
