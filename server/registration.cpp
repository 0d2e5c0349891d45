/*
 * Writes and removes the registry entries of the camera class, the control class, the type
 * libraries with their interfaces, and the family's shared keys. Small helpers wrap key creation
 * (RegKey, SetKey, SetValue) and deletion (DeleteTree, DeleteIfEmpty) and turn registry status
 * codes into HRESULTs. Registration stops at the first failure, while every unregistration step
 * returns S_OK whatever happens. The component categories manager is reached through
 * WithCategoryManager, which initialises COM for the call if the thread has not. GuidText gives
 * the braced text that class, library and interface keys are built from.
 */
#include "server/registration.h"

#include <cstdio>
#include <iterator>
#include <vector>

#include "broker/osr_categories.h"
#include "control/hosting.h"
#include "control/vx410_ids.h"
#include "framework/com_error.h"
#include "framework/module.h"
#include "framework/osr_interfaces.h"
#include "platform/comcat.h"
#include "platform/comptr.h"
#include "platform/winreg.h"
#include "resources/vx410_resources.h"

namespace {

// Holds one subkey per device class under HKEY_LOCAL_MACHINE, named by the class's GUID text and
// carrying a User Name value. TidyFamilyEntries removes this key only when it is empty.
constexpr char kCommonInputObjects[] = "SOFTWARE\\Ostrel\\Common Input Objects";
constexpr char kFamilyKey[] = "SOFTWARE\\Ostrel";
// The file name GetModuleHandleA looks up; the camera class registers only when the module is
// loaded under this name.
constexpr char kModuleName[] = "VX410.ocx";
// UTF-16, so it can be copied character by character into the wide description of CATEGORYINFO.
constexpr char16_t kCameraCategoryName[] = u"Ostrel HUB Camera";

// The versioned ProgID; the version-independent one points to it through its CurVer key.
constexpr char kProgId[] = "VX410Camera.VX410Camera.1";
constexpr char kIndependentProgId[] = "VX410Camera.VX410Camera";
constexpr char kProgIdName[] = "VX410 Camera ActiveX Control V1.0";
constexpr char kClassName[] = "VX410Camera ActiveX Control V1.0";
constexpr char kTypeLibName[] = "VX410 ActiveX V1.0";
constexpr char kTypeLibVersion[] = "1.0";
// The type library's platform key, and what ends a folder in a module path.
#ifdef _WIN64
constexpr char kTypeLibPlatform[] = "win64";
#else
// The platform subkey under a type library's locale 0 key, chosen by the build's pointer width.
constexpr char kTypeLibPlatform[] = "win32";
#endif
#ifdef _WIN32
// Windows paths may use either separator; RegisterControlTypeLib cuts the folder at the last one
// found.
constexpr char kPathSeparators[] = "\\/";
#else
constexpr char kPathSeparators[] = "/";
#endif

// The standard proxies of the automation marshaller: for dual and automation
// interfaces, and for dispinterfaces.
constexpr char kOleAutomationProxy[] = "{00020424-0000-0000-C000-000000000046}";
constexpr char kDispatchProxy[] = "{00020420-0000-0000-C000-000000000046}";

// One interface to register: its IID, the name written as the Interface key's default value, and
// the proxy-stub class written under both ProxyStubClsid and ProxyStubClsid32.
struct DescribedInterface {
  const IID* iid;
  const char* name;
  const char* proxy;
};
const DescribedInterface kInterfaces[] = {
    {&IID_IVX410ActiveX, "IVX410ActiveX", kOleAutomationProxy},
    {&DIID__VX410Events, "_VX410Events", kDispatchProxy},
    {&IID_IOSRAccessHubObject, "IOSRAccessHubObject", kOleAutomationProxy},
};

#ifdef _WIN32
// On Windows the system marshals the sinks the camera object calls from its
// worker thread, through their description in the module's second type
// library (resources/VX410Sinks.idl).
constexpr char kSinksTypeLibName[] = "VX410 device framework sinks V1.0";
// Appended to the module path, this names the module's second TYPELIB resource, matching the
// numbering rc_script gives its type libraries (1, 2, ...).
constexpr char kSinksTypeLibResource[] = "\\2";
constexpr char kErrorMarshalName[] = "VX410 error object marshalling";
const DescribedInterface kSinkInterfaces[] = {
    {&IID_IOSRErrorSink, "IOSRErrorSink", kOleAutomationProxy},
    {&IID_IOSRInputEventSink, "IOSRInputEventSink", kOleAutomationProxy},
};
#endif

// ERROR_SUCCESS maps to S_OK; any other code becomes a Win32-facility HRESULT, for which FAILED
// holds.
HRESULT FromStatus(LSTATUS status) {
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

// An open registry key, closed once.
class RegKey {
 public:
  RegKey() = default;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  // The handle is closed only when one was set.
  ~RegKey() {
    if (key_) RegCloseKey(key_);
  }
  LSTATUS Create(HKEY root, const std::string& path) {
    return RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key_,
                           nullptr);
  }
  LSTATUS Open(HKEY root, const std::string& path, REGSAM access) {
    return RegOpenKeyExA(root, path.c_str(), 0, access, &key_);
  }
  // The size passed counts the terminating null, as REG_SZ data is stored with it. A null name
  // sets the key's default value.
  LSTATUS SetText(const char* name, const std::string& text) {
    return RegSetValueExA(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1));
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Creates root\path and sets its default value (none for null text).
HRESULT SetKey(HKEY root, const std::string& path, const char* text) {
  RegKey key;
  // Any nonzero status is an error; declaring it in the condition keeps it for the HRESULT.
  if (LSTATUS s = key.Create(root, path)) return FromStatus(s);
  return text ? FromStatus(key.SetText(nullptr, text)) : S_OK;
}

HRESULT SetValue(HKEY root, const std::string& path, const char* name, const std::string& text) {
  RegKey key;
  if (LSTATUS s = key.Create(root, path)) return FromStatus(s);
  return FromStatus(key.SetText(name, text));
}

// Deletes a key with everything below it; a key that is not there is fine.
void DeleteTree(HKEY root, const std::string& path) { RegDeleteTreeA(root, path.c_str()); }

// Deletes a key when it holds neither subkeys nor values.
void DeleteIfEmpty(HKEY root, const std::string& path) {
  RegKey key;
  if (key.Open(root, path, KEY_READ) != ERROR_SUCCESS) return;
  char name[256];
  DWORD length = sizeof name;
  // Any result other than ERROR_NO_MORE_ITEMS at index 0 counts as not empty and keeps the key,
  // including a subkey name too long for the buffer.
  if (RegEnumKeyExA(key.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_NO_MORE_ITEMS) return;
  // Reset because the previous call overwrote length with the name's size.
  length = sizeof name;
  if (RegEnumValueA(key.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_NO_MORE_ITEMS) return;
  // The key is deleted by path; the read handle opened above stays open until key leaves scope.
  RegDeleteKeyA(root, path.c_str());
}

// Runs `use` on the component categories manager's interface I, with COM
// initialised for the call when the thread had not done it.
template <class I, class Use>
HRESULT WithCategoryManager(REFIID iid, Use use) {
  // S_FALSE means the thread was already initialised and still counts as success.
  // RPC_E_CHANGED_MODE means COM already runs in another model, which is usable but must not be
  // uninitialised here.
  HRESULT init = CoInitialize(nullptr);
  if (FAILED(init) && init != RPC_E_CHANGED_MODE) return init;
  HRESULT hr;
  {
    // The inner scope releases the manager before CoUninitialize runs.
    ComPtr<I> manager;
    hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, iid,
                          manager.ReleaseAndGetVoidAddressOf());
    if (SUCCEEDED(hr)) hr = use(manager.Get());
  }
  // Only a successful CoInitialize, S_OK or S_FALSE, is paired with CoUninitialize.
  if (SUCCEEDED(init)) CoUninitialize();
  return hr;
}

std::string ClassKey(REFCLSID clsid) { return "CLSID\\" + GuidText(clsid); }

// The module's full path when it is loaded under its own file name.
HRESULT ModulePathByName(std::string* path) {
  // The module is found by file name, not by address, so only a module loaded as VX410.ocx in this
  // process counts. Without one, registration fails with E_FAIL.
  HMODULE module = GetModuleHandleA(kModuleName);
  if (!module) return E_FAIL;
  char buffer[MAX_PATH];
  // The last error is cleared first, so ERROR_INSUFFICIENT_BUFFER after the call can only mean
  // this call truncated the path at MAX_PATH.
  SetLastError(ERROR_SUCCESS);
  DWORD length = GetModuleFileNameA(module, buffer, sizeof buffer);
  if (length == 0 || GetLastError() == ERROR_INSUFFICIENT_BUFFER) return E_FAIL;
  // length excludes the terminating null, so the string holds exactly the path.
  path->assign(buffer, length);
  return S_OK;
}

}  // namespace

std::string GuidText(REFGUID guid) {
  // CHARS_IN_GUID covers the braced GUID text and its terminating null.
  OLECHAR wide[CHARS_IN_GUID];
  // An empty result signals that the GUID could not be turned into text.
  if (StringFromGUID2(guid, wide, CHARS_IN_GUID) == 0) return {};
  // Three bytes per character is more than the ASCII GUID text needs. The -1 length converts the
  // terminating null too.
  char narrow[CHARS_IN_GUID * 3];
  if (WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, sizeof narrow, nullptr, nullptr) <= 0) return {};
  return narrow;
}

// ---- camera class -------------------------------------------------------------------------

HRESULT RegisterCameraClass() {
  // Order of steps: the Common Input Objects entry, then the class key, its NotInsertable marker
  // and InprocServer32, then the category. Any failure returns at once and leaves the earlier
  // entries in place.
  const std::string camera = GuidText(CLSID_VX410Camera);
  if (camera.empty()) return E_FAIL;
  char userName[512];
  // Loaded from string IDS_CAMERA_DESCRIPTION. It serves both as the User Name value and as the
  // class key's default value.
  VX410LoadString(IDS_CAMERA_DESCRIPTION, userName, sizeof userName);

  HRESULT hr = SetValue(HKEY_LOCAL_MACHINE, std::string(kCommonInputObjects) + "\\" + camera, "User Name", userName);
  if (FAILED(hr)) return hr;
  const std::string classKey = ClassKey(CLSID_VX410Camera);
  if (FAILED(hr = SetKey(HKEY_CLASSES_ROOT, classKey, userName))) return hr;
  if (FAILED(hr = SetKey(HKEY_CLASSES_ROOT, classKey + "\\NotInsertable", nullptr))) return hr;

  std::string path;
  // The path must be this module's own file; unlike RegisterControlClass, the camera class does
  // not take the path as a parameter.
  if (FAILED(hr = ModulePathByName(&path))) return hr;
  if (FAILED(hr = SetKey(HKEY_CLASSES_ROOT, classKey + "\\InprocServer32", path.c_str()))) return hr;
  if (FAILED(hr = SetValue(HKEY_CLASSES_ROOT, classKey + "\\InprocServer32", "ThreadingModel", "Apartment")))
    return hr;

  // The category is registered first, and the class is marked as implementing it only when that
  // succeeds.
  return WithCategoryManager<ICatRegister>(IID_ICatRegister, [](ICatRegister* registrar) {
    CATEGORYINFO info{};
    info.catid = CATID_OSRCamera;
    info.lcid = kOSRCategoryLocale;
    // Copies at most one character fewer than the buffer holds, so the zero-initialised
    // description stays null-terminated.
    for (size_t i = 0; kCameraCategoryName[i] && i + 1 < std::size(info.szDescription); ++i)
      info.szDescription[i] = kCameraCategoryName[i];
    HRESULT result = registrar->RegisterCategories(1, &info);
    // A local copy gives the call an address to read its single category from.
    CATID category = CATID_OSRCamera;
    if (SUCCEEDED(result)) result = registrar->RegisterClassImplCategories(CLSID_VX410Camera, 1, &category);
    return result;
  });
}

HRESULT UnregisterCameraClass() {
  const std::string camera = GuidText(CLSID_VX410Camera);
  // Without the GUID text no key can be named, so nothing is deleted and the call reports success.
  if (camera.empty()) return S_OK;
  const std::string classKey = ClassKey(CLSID_VX410Camera);
  DeleteTree(HKEY_LOCAL_MACHINE, std::string(kCommonInputObjects) + "\\" + camera);
  DeleteTree(HKEY_CLASSES_ROOT, classKey + "\\NotInsertable");
  DeleteTree(HKEY_CLASSES_ROOT, classKey + "\\InprocServer32");
  // Implemented categories: each subkey, then the class's record in the
  // camera category.
  const std::string implemented = classKey + "\\Implemented Categories";
  {
    RegKey key;
    if (key.Open(HKEY_CLASSES_ROOT, implemented, KEY_READ) == ERROR_SUCCESS) {
      std::vector<std::string> names;  // names first: deleting shifts the indexes
      // Enumeration stops at the first failure, which includes a name longer than the 256-byte
      // buffer.
      for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD length = sizeof name;
        if (RegEnumKeyExA(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        // The call sets length to the name's size without the null.
        names.emplace_back(name, length);
      }
      for (const std::string& name : names) DeleteTree(HKEY_CLASSES_ROOT, implemented + "\\" + name);
    }
  }
  // Its result is ignored: the removal below goes ahead whether or not the categories manager can
  // be reached.
  WithCategoryManager<ICatRegister>(IID_ICatRegister, [](ICatRegister* registrar) {
    CATID category = CATID_OSRCamera;
    return registrar->UnRegisterClassImplCategories(CLSID_VX410Camera, 1, &category);
  });
  // Deleted only if nothing is left below it, for example a category recorded from elsewhere.
  DeleteIfEmpty(HKEY_CLASSES_ROOT, implemented);
  // The class key goes unless users keep device descriptions under it (the
  // platform refuses to delete a key with subkeys); then only its name goes.
  if (RegDeleteKeyA(HKEY_CLASSES_ROOT, classKey.c_str()) != ERROR_SUCCESS) {
    RegKey key;
    if (key.Open(HKEY_CLASSES_ROOT, classKey, KEY_ALL_ACCESS) == ERROR_SUCCESS) RegDeleteValueA(key.get(), nullptr);
  }
  return S_OK;
}

// ---- control class ------------------------------------------------------------------------

HRESULT RegisterControlClass(const std::string& modulePath) {
  // Both GUID texts are needed before anything is written; without them the call fails without
  // touching the registry.
  const std::string control = GuidText(CLSID_VX410ActiveX);
  const std::string libid = GuidText(LIBID_VX410);
  if (control.empty() || libid.empty()) return E_FAIL;
  const std::string classKey = ClassKey(CLSID_VX410ActiveX);
  char misc[16];
  // The hosting status bits as decimal text; any 32-bit unsigned value fits in 16 bytes.
  std::snprintf(misc, sizeof misc, "%u", static_cast<unsigned>(CVX410Hosting::kMiscStatus));

  // The class key is replaced whole.
  DeleteTree(HKEY_CLASSES_ROOT, classKey);

  // One key to write. With hasValue false the key is created without a default value; otherwise
  // value is written under name, where a null name is the default value.
  struct Entry {
    std::string key;
    const char* name;  // null: the default value
    std::string value;
    bool hasValue;
  };
  // Written in order: the ProgID keys first, then the class key and its subkeys. InprocServer32
  // appears twice, first for the module path and then for ThreadingModel.
  const Entry entries[] = {
      {kProgId, nullptr, kProgIdName, true},
      {std::string(kProgId) + "\\CLSID", nullptr, control, true},
      {kIndependentProgId, nullptr, kProgIdName, true},
      {std::string(kIndependentProgId) + "\\CurVer", nullptr, kProgId, true},
#ifdef _WIN32
      // CLSIDFromProgID reads a ProgID's CLSID subkey (Wine's does not
      // follow CurVer), so hosts that name the control without its version
      // find it through this one, as they do with most controls there.
      {std::string(kIndependentProgId) + "\\CLSID", nullptr, control, true},
#endif
      {classKey, nullptr, kClassName, true},
      {classKey + "\\ProgID", nullptr, kProgId, true},
      {classKey + "\\VersionIndependentProgID", nullptr, kIndependentProgId, true},
      {classKey + "\\Programmable", nullptr, {}, false},
      {classKey + "\\Control", nullptr, {}, false},
      {classKey + "\\Insertable", nullptr, {}, false},
      {classKey + "\\InprocServer32", nullptr, modulePath, true},
      {classKey + "\\InprocServer32", "ThreadingModel", "Apartment", true},
      {classKey + "\\ToolboxBitmap32", nullptr, modulePath + ", 1", true},
      {classKey + "\\MiscStatus", nullptr, "0", true},
      {classKey + "\\MiscStatus\\1", nullptr, misc, true},
      {classKey + "\\TypeLib", nullptr, libid, true},
      {classKey + "\\Version", nullptr, kTypeLibVersion, true},
  };
  for (const Entry& e : entries) {
    // The first failing entry returns its HRESULT and leaves the entries written before it in
    // place.
    HRESULT hr = e.hasValue ? SetValue(HKEY_CLASSES_ROOT, e.key, e.name, e.value) : SetKey(HKEY_CLASSES_ROOT, e.key, nullptr);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT UnregisterControlClass() {
  // Removes both ProgIDs and the whole class key. A missing key is not an error, so the result is
  // always S_OK.
  DeleteTree(HKEY_CLASSES_ROOT, kProgId);
  DeleteTree(HKEY_CLASSES_ROOT, kIndependentProgId);
  DeleteTree(HKEY_CLASSES_ROOT, ClassKey(CLSID_VX410ActiveX));
  return S_OK;
}

// ---- type library ---------------------------------------------------------------------------

namespace {

// The keys of one type library and of the interfaces it describes.
template <size_t N>
HRESULT RegisterTypeLibrary(REFGUID id, const char* name, const std::string& path, const std::string& folder,
                            const DescribedInterface (&interfaces)[N]) {
  // All keys hang off the library GUID and version 1.0, for example TypeLib\{libid}\1.0\0\win32
  // for the 32-bit module path.
  const std::string libid = GuidText(id);
  if (libid.empty()) return E_FAIL;
  const std::string version = std::string("TypeLib\\") + libid + "\\" + kTypeLibVersion;
  HRESULT hr = SetKey(HKEY_CLASSES_ROOT, version, name);
  // 0 is the locale subkey. The path is the module file, or for the second library the module file
  // with the resource suffix.
  if (SUCCEEDED(hr)) hr = SetKey(HKEY_CLASSES_ROOT, version + "\\0\\" + kTypeLibPlatform, path.c_str());
  if (SUCCEEDED(hr)) hr = SetKey(HKEY_CLASSES_ROOT, version + "\\FLAGS", "0");
  // HELPDIR is the module's folder, which is empty when the path has no separator.
  if (SUCCEEDED(hr)) hr = SetKey(HKEY_CLASSES_ROOT, version + "\\HELPDIR", folder.c_str());
  for (const DescribedInterface& itf : interfaces) {
    // Checked at the top of each pass, so a failure in the library keys or in an earlier interface
    // stops the loop before more keys are written.
    if (FAILED(hr)) break;
    const std::string key = "Interface\\" + GuidText(*itf.iid);
    hr = SetKey(HKEY_CLASSES_ROOT, key, itf.name);
    // Both proxy-stub keys get the same marshaller class.
    if (SUCCEEDED(hr)) hr = SetKey(HKEY_CLASSES_ROOT, key + "\\ProxyStubClsid", itf.proxy);
    if (SUCCEEDED(hr)) hr = SetKey(HKEY_CLASSES_ROOT, key + "\\ProxyStubClsid32", itf.proxy);
    if (SUCCEEDED(hr)) hr = SetKey(HKEY_CLASSES_ROOT, key + "\\TypeLib", libid.c_str());
    // The Version value beside the TypeLib default ties the interface to library version 1.0.
    if (SUCCEEDED(hr)) hr = SetValue(HKEY_CLASSES_ROOT, key + "\\TypeLib", "Version", kTypeLibVersion);
  }
  return hr;
}

template <size_t N>
void UnregisterTypeLibrary(REFGUID id, const DescribedInterface (&interfaces)[N]) {
  // Interfaces go first, then only this library's version key; the library key itself goes only
  // when no other version is left under it.
  for (const DescribedInterface& itf : interfaces) DeleteTree(HKEY_CLASSES_ROOT, "Interface\\" + GuidText(*itf.iid));
  const std::string library = "TypeLib\\" + GuidText(id);
  const std::string version = library + "\\" + kTypeLibVersion;
  DeleteTree(HKEY_CLASSES_ROOT, version);
  DeleteIfEmpty(HKEY_CLASSES_ROOT, library);  // other versions stay
}

}  // namespace

HRESULT RegisterControlTypeLib(const std::string& modulePath) {
  // find_last_of matches any of the separators, so on Windows C:\dir/VX410.ocx gives the folder
  // C:\dir.
  size_t slash = modulePath.find_last_of(kPathSeparators);
  std::string folder = slash == std::string::npos ? std::string() : modulePath.substr(0, slash);
  HRESULT hr = RegisterTypeLibrary(LIBID_VX410, kTypeLibName, modulePath, folder, kInterfaces);
#ifdef _WIN32
  // Runs only after the main library succeeded; a failure here leaves the main library's keys in
  // place.
  if (SUCCEEDED(hr))
    hr = RegisterTypeLibrary(LIBID_VX410Sinks, kSinksTypeLibName, modulePath + kSinksTypeLibResource, folder,
                             kSinkInterfaces);
  // The class that unmarshals error objects in the sinks' apartments.
  const std::string marshal = ClassKey(CLSID_VX410ErrorMarshal);
  if (SUCCEEDED(hr)) hr = SetKey(HKEY_CLASSES_ROOT, marshal, kErrorMarshalName);
  if (SUCCEEDED(hr)) hr = SetKey(HKEY_CLASSES_ROOT, marshal + "\\InprocServer32", modulePath.c_str());
  // The error marshal class is registered as Both, unlike the Apartment threading of the camera
  // and control classes.
  if (SUCCEEDED(hr)) hr = SetValue(HKEY_CLASSES_ROOT, marshal + "\\InprocServer32", "ThreadingModel", "Both");
#endif
  return hr;
}

HRESULT UnregisterControlTypeLib() {
#ifdef _WIN32
  // Removal runs in the reverse of the registration order: the marshal class, then the sinks
  // library, then the main library.
  DeleteTree(HKEY_CLASSES_ROOT, ClassKey(CLSID_VX410ErrorMarshal));
  UnregisterTypeLibrary(LIBID_VX410Sinks, kSinkInterfaces);
#endif
  UnregisterTypeLibrary(LIBID_VX410, kInterfaces);
  return S_OK;
}

// ---- tidying ---------------------------------------------------------------------------------

void TidyFamilyEntries() {
  // Each of the two family categories is removed only when the manager lists no class implementing
  // it.
  WithCategoryManager<ICatInformation>(IID_ICatInformation, [](ICatInformation* information) {
    for (CATID category : {CATID_OSRCamera, CATID_OSRCameraBroker}) {
      ComPtr<IEnumGUID> classes;
      // A required count of (ULONG)-1 leaves class requirements out of the query, so only the
      // implemented category filters.
      if (FAILED(information->EnumClassesOfCategories(1, &category, static_cast<ULONG>(-1), nullptr,
                                                      classes.ReleaseAndGetAddressOf())))
        continue;
      GUID any{};
      ULONG fetched = 0;
      // Fetching one class shows the category is still implemented by some class, so the category
      // stays.
      if (classes->Next(1, &any, &fetched) == S_OK && fetched == 1) continue;  // still in use
      ComPtr<ICatRegister> registrar;
      // The information interface is asked for the registrar; if it does not answer, the category
      // stays.
      if (SUCCEEDED(information->QueryInterface(IID_ICatRegister, registrar.ReleaseAndGetVoidAddressOf())))
        registrar->UnRegisterCategories(1, &category);
    }
    return S_OK;
  });
  // The shared keys go last and only when empty, so entries that other classes keep there survive.
  // The inner key is tried before its parent.
  DeleteIfEmpty(HKEY_LOCAL_MACHINE, kCommonInputObjects);
  DeleteIfEmpty(HKEY_LOCAL_MACHINE, kFamilyKey);
}
