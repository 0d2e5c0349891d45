/*
 * Implements the VX410 broker on top of the base broker's port list. Enumerate opens the driver on
 * ports 1 to 9 and records each port that answers. DeviceList packs that list into one CoTaskMem
 * block of fixed-size entries. CreateDeviceObject creates a camera object and binds it to the
 * chosen entry's port, with the base class's error forwarder connected only while the bind runs.
 * PictureBits checks the bitmap resource and copies it out as an 80 x 80 bottom-up DIB. The static
 * registration functions write and remove registry keys and component categories; RegisterServer
 * finishes by calling RegisterCategories.
 */
#include "broker/vx410_broker.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "framework/driver_adaptor.h"
#include "platform/comcat.h"
#include "platform/comptr.h"
#include "platform/winreg.h"
#include "platform/winuser.h"
#include "resources/vx410_resources.h"

namespace {

constexpr LONG kFirstPort = 1;
constexpr LONG kLastPort = 9;
// Passed to every driver Open and Close that Enumerate makes.
constexpr LONG kSynchronousContext = -1;
constexpr char kCommonInputObjects[] = "SOFTWARE\\Ostrel\\Common Input Objects\\";
constexpr char kModuleName[] = "VX410.ocx";

constexpr LONG kPictureSide = 80;
// 80 pixels of 3 bytes give 240 bytes a row, so rows have no padding and a whole picture is 240 *
// 80 = 19200 bytes.
constexpr size_t kPictureStride = kPictureSide * 3;  // already a multiple of 4
// The size of a BITMAPINFOHEADER, the only header written to the output DIB.
constexpr size_t kPictureHeaderBytes = 40;

// A class identifier in braces, as StringFromGUID2 writes it, in ANSI.
std::string GuidText(REFGUID guid) {
  // CHARS_IN_GUID counts the terminating NUL, so the whole braced text fits.
  OLECHAR wide[CHARS_IN_GUID];
  if (StringFromGUID2(guid, wide, CHARS_IN_GUID) == 0) return {};
  char narrow[CHARS_IN_GUID * 3];
  // Three bytes per wide character leave room for any ANSI code page; on failure the result is
  // empty, which RegisterServer and UnregisterServer check for.
  if (WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, sizeof narrow, nullptr, nullptr) <= 0) return {};
  return narrow;
}

// A string of the module's table, at most bufferMax - 1 characters.
int LoadModuleString(UINT id, char* buffer, int bufferMax) {
  VX410EnsureResources();
  return LoadStringA(reinterpret_cast<HINSTANCE>(VX410ResourceModule()), id, buffer, bufferMax);
}

// size must be at least 1; at most size - 1 bytes are copied, and the text stops at its own NUL if
// that comes first.
void CopyText(char* out, size_t size, const char* text) {
  size_t n = strnlen(text, size - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// Writes v least significant byte first, so the layout does not depend on the host's byte order;
// Get32 and Get16 read the same order back.
void Put32(BYTE* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

void Put16(BYTE* p, std::uint16_t v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}

std::uint32_t Get32(const BYTE* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t Get16(const BYTE* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// An open registry key, closed once.
class RegKey {
 public:
  RegKey() = default;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  // Each RegKey in this file opens or creates exactly one key, so the destructor closes the only
  // handle it holds.
  ~RegKey() {
    if (key_) RegCloseKey(key_);
  }
  LSTATUS Open(HKEY root, const std::string& path, REGSAM access) {
    return RegOpenKeyExA(root, path.c_str(), 0, access, &key_);
  }
  LSTATUS Create(HKEY root, const std::string& path) {
    return RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key_,
                           nullptr);
  }
  LSTATUS SetText(const char* name, const std::string& text) {
    return RegSetValueExA(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1));
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// ERROR_SUCCESS maps to S_OK; any other status becomes an HRESULT with the Win32 facility.
HRESULT FromStatus(LSTATUS status) {
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

// Deletes a key with everything below it; a key that is not there is fine.
HRESULT DeleteTree(HKEY root, const std::string& path) {
  LSTATUS s = RegDeleteTreeA(root, path.c_str());
  // A tree that is already gone counts as removed, so unregistering twice still succeeds.
  return s == ERROR_FILE_NOT_FOUND ? S_OK : FromStatus(s);
}

// Runs `use` on the component categories manager's interface I. COM is
// initialised for the call when the thread had not done it; an initialisation
// that succeeded (S_OK, or S_FALSE when it was already there) is undone once.
template <class I, class Use>
HRESULT WithCategoryManager(REFIID iid, Use use) {
  HRESULT init = CoInitialize(nullptr);
  // RPC_E_CHANGED_MODE means COM is already running in another apartment mode; the manager is
  // still created, and because init failed, the CoUninitialize below is skipped.
  if (FAILED(init) && init != RPC_E_CHANGED_MODE) return init;
  I* manager = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, iid,
                                reinterpret_cast<void**>(&manager));
  if (SUCCEEDED(hr)) {
    hr = use(manager);
    manager->Release();
  }
  // Balanced only for S_OK and S_FALSE, each of which takes one reference on the thread's COM
  // initialisation.
  if (SUCCEEDED(init)) CoUninitialize();
  return hr;
}

}  // namespace

// ---- creation ---------------------------------------------------------------------

HRESULT CVX410Broker::CreateInstance(const OSRModuleLock& moduleLock, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  CVX410Broker* broker = nullptr;
  try {
    broker = new CVX410Broker(moduleLock);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // The temporary reference keeps the object alive through QueryInterface. If the query fails, the
  // Release drops the count to zero and frees the broker. If it succeeds, the caller holds the
  // only reference. The CCOMBroker:: qualifier picks one IUnknown out of the two bases.
  broker->CCOMBroker::AddRef();
  HRESULT hr = broker->CCOMBroker::QueryInterface(riid, ppv);
  broker->CCOMBroker::Release();
  return hr;
}

// ---- enumeration, list, creation ----------------------------------------------------------

void CVX410Broker::Enumerate() {
  // The list is rebuilt from scratch, so a camera unplugged since the last enumeration disappears.
  ClearPorts();
  // Nothing is reported: a port without a camera is simply not listed.
  CVX410Driver driver(nullptr);
  for (LONG port = kFirstPort; port <= kLastPort; ++port) {
    // A nonzero result from Open means no camera answered on this port; nothing is added for it.
    if (driver.Open(port, 0, kSynchronousContext) != 0) continue;
    const VX410_CONNECTION* record = driver.Record();
    char description[kPortDescriptionChars];
    VX410DeviceDescription(record->model, record->port, description);
    // The port and speed come from the driver's connection record as Open wrote them back, not
    // from the loop's request of speed 0.
    AddPort(record->port, record->speed, description);
    // Closed at once so the port is free again when a device object later binds to it.
    driver.Close(kSynchronousContext);
  }
}

HRESULT CVX410Broker::DeviceList(OSRLIST* list) {
  // The list is emptied first, so a caller sees zero entries both when no port was found and when
  // the allocation fails.
  list->lByteSize = 0;
  list->lCount = 0;
  list->pItems = nullptr;
  if (m_portCount == 0) return S_OK;
  size_t count = static_cast<size_t>(m_portCount);
  // One block for all entries; the caller frees it with CoTaskMemFree. For example, three ports
  // give 3 * kDeviceEntryBytes bytes, and lByteSize and lCount are 3 * kDeviceEntryBytes and 3.
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(count * kDeviceEntryBytes));
  if (!block) return E_OUTOFMEMORY;
  // Zeroing leaves every byte an entry does not set at 0, including the padding after a short
  // description.
  std::memset(block, 0, count * kDeviceEntryBytes);
  for (size_t i = 0; i < count; ++i) {
    BYTE* entry = block + i * kDeviceEntryBytes;
    const CCOMPortInfo& info = *m_ports[i];
    // The index written is the entry's position in the port list.
    Put32(entry + kDeviceEntryIndexOffset, static_cast<std::uint32_t>(i));
    // The in-use flag is checked at the moment of the call and can change afterwards.
    entry[kDeviceEntryAvailableOffset] = VX410PortAvailable(info.m_port) ? 1 : 0;
    CopyText(reinterpret_cast<char*>(entry + kDeviceEntryDescriptionOffset), kDeviceEntryDescriptionBytes,
             info.m_description);
  }
  list->lByteSize = static_cast<LONG>(count * kDeviceEntryBytes);
  list->lCount = static_cast<LONG>(count);
  list->pItems = block;
  return S_OK;
}

HRESULT CVX410Broker::CreateDeviceObject(LONG index, IUnknown** device) {
  *device = nullptr;
  // Checked first, so that a bad index creates nothing.
  const CCOMPortInfo* info = Port(index);
  if (!info) return E_INVALIDARG;

  // Holding the object in a ComPtr releases it on every early return below.
  ComPtr<IUnknown> object;
  HRESULT hr = CoCreateInstance(CLSID_VX410Camera, nullptr, VX410CreationContext(), IID_IUnknown,
                                object.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  if (!object) return E_UNEXPECTED;

  // Without the forwarder the device's reports find no sink and do not wait
  // either, so a failure to connect it does not stop the create.
  ConnectForwarder(object.Get());

  ComPtr<IOSRBindCOMPortDevice> binder;
  hr = object->QueryInterface(IID_IOSRBindCOMPortDevice, binder.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) {
    // The forwarder must not stay connected to an object that is being dropped.
    DisconnectForwarder(object.Get());
    return hr;
  }

  char lockName[32];
  VX410PortLockName(info->m_port, lockName, sizeof lockName);
  hr = binder->BindCOMPort(info->m_port, VX410BindingSpeed(info->m_speedCode), lockName);
  // Disconnected whatever the bind returned, so the forwarder is never left attached to a device
  // that is handed out or dropped.
  DisconnectForwarder(object.Get());
  // Dropping the binder leaves the object as the only reference this method still holds.
  binder.Reset();
  // Success always comes with an object: a bind that answers another
  // success code (S_FALSE) has not bound, and the object is dropped.
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  *device = object.Detach();
  return S_OK;
}

// ---- description and picture ----------------------------------------------------------------

HRESULT CVX410Broker::DescriptionText(LPSTR buffer, int bufferMax) {
  // The buffer holds an empty string even when loading fails.
  buffer[0] = '\0';
  // The name is never longer than a port description, whatever size the caller offers.
  if (bufferMax > static_cast<int>(kPortDescriptionChars)) bufferMax = static_cast<int>(kPortDescriptionChars);
  // LoadString returns 0 when the string is missing or empty, and either case gives E_FAIL.
  return LoadModuleString(IDS_BROKER_NAME, buffer, bufferMax) > 0 ? S_OK : E_FAIL;
}

HRESULT CVX410Broker::PictureBits(BYTE* dib) {
  VX410EnsureResources();
  HMODULE module = VX410ResourceModule();
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(IDB_BROKER), RT_BITMAP);
  if (!found) return E_FAIL;
  HGLOBAL loaded = LoadResource(module, found);
  const auto* bytes = static_cast<const BYTE*>(loaded ? LockResource(loaded) : nullptr);
  DWORD size = SizeofResource(module, found);
  // Every field read below lies in the first 40 bytes, so this check covers all of those reads.
  if (!bytes || size < kPictureHeaderBytes) return E_FAIL;

  // Only an 80 x 80 uncompressed 24-bit picture can be handed out as it is.
  std::uint32_t headerSize = Get32(bytes);
  auto width = static_cast<std::int32_t>(Get32(bytes + 4));
  auto height = static_cast<std::int32_t>(Get32(bytes + 8));
  std::uint16_t planes = Get16(bytes + 12);
  std::uint16_t bits = Get16(bytes + 14);
  std::uint32_t compression = Get32(bytes + 16);
  // The palette entry count (biClrUsed), needed to skip the palette to reach the pixels.
  std::uint32_t colours = Get32(bytes + 32);
  if (headerSize < kPictureHeaderBytes || headerSize > size || width != kPictureSide ||
      (height != kPictureSide && height != -kPictureSide) || planes != 1 || bits != 24 || compression != BI_RGB ||
      colours > 256)
    return E_FAIL;
  // Pixels start after the header and 4 bytes per palette entry. For example, a 40-byte header
  // with no palette puts them at offset 40, and 19200 bytes must follow.
  size_t pixels = headerSize + static_cast<size_t>(colours) * 4;
  // Checked by subtraction after pixels <= size, so the sum cannot overflow.
  if (pixels > size || size - pixels < kPictureStride * kPictureSide) return E_FAIL;

  // Only the first 16 header bytes are written. Compression and the remaining fields rely on the
  // caller's zeroed buffer, where 0 stands for BI_RGB.
  Put32(dib, kPictureHeaderBytes);
  Put32(dib + 4, kPictureSide);
  Put32(dib + 8, kPictureSide);
  Put16(dib + 12, 1);
  Put16(dib + 14, 24);
  BYTE* out = dib + kPictureHeaderBytes;
  const BYTE* in = bytes + pixels;
  for (LONG row = 0; row < kPictureSide; ++row) {
    // Rows go out bottom-up whatever order the resource keeps them in.
    LONG source = height > 0 ? row : kPictureSide - 1 - row;
    std::memcpy(out + row * kPictureStride, in + source * kPictureStride, kPictureStride);
  }
  return S_OK;
}

// ---- registration -----------------------------------------------------------------------------

// The required categories a class may have to count as a camera or scanner:
// any ((ULONG)-1). Wine's categories manager refuses that count (E_POINTER
// without a list, a fault with one); the camera classes require no category,
// so on Windows an empty list asks the same question.
#ifdef _WIN32
constexpr ULONG kAnyRequired = 0;
#else
constexpr ULONG kAnyRequired = static_cast<ULONG>(-1);
#endif

HRESULT CVX410Broker::RegisterCategories() {
  bool camera = false;
  bool scanner = false;
  HRESULT hr = WithCategoryManager<ICatInformation>(IID_ICatInformation, [&](ICatInformation* information) {
    CATID category = CATID_OSRCamera;
    // The camera category is asked first, so a class in both categories is registered as a camera
    // broker.
    if (information->IsClassOfCategories(CLSID_VX410Camera, 1, &category, kAnyRequired, nullptr) == S_OK) {
      camera = true;
      return S_OK;
    }
    category = CATID_OSRScanner;
    scanner =
        information->IsClassOfCategories(CLSID_VX410Camera, 1, &category, kAnyRequired, nullptr) == S_OK;
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  // A camera class in neither category gets no broker category, and this counts as success.
  if (!camera && !scanner) return S_OK;

  CATID brokerCategory = camera ? CATID_OSRCameraBroker : CATID_OSRScannerBroker;
  const char16_t* description = camera ? u"Ostrel HUB Camera Broker" : u"Ostrel HUB Scanner Broker";
  return WithCategoryManager<ICatRegister>(IID_ICatRegister, [&](ICatRegister* registrar) {
    CATEGORYINFO info{};
    info.catid = brokerCategory;
    info.lcid = kOSRCategoryLocale;
    // Copies at most size - 1 characters; the zero-initialised info keeps the last one a NUL.
    for (size_t i = 0; description[i] && i + 1 < std::size(info.szDescription); ++i)
      info.szDescription[i] = description[i];
    HRESULT result = registrar->RegisterCategories(1, &info);
    // The class is recorded under the category only once the category itself is registered.
    if (SUCCEEDED(result)) result = registrar->RegisterClassImplCategories(CLSID_VX410Broker, 1, &brokerCategory);
    return result;
  });
}

HRESULT CVX410Broker::UnregisterCategories() {
  // Built from the braced class text, for example CLSID\{...}\Implemented Categories; an empty
  // GuidText result opens no useful key.
  std::string implemented = "CLSID\\" + GuidText(CLSID_VX410Broker) + "\\Implemented Categories";
  {
    RegKey key;
    if (key.Open(HKEY_CLASSES_ROOT, implemented, KEY_READ) == ERROR_SUCCESS) {
      // Names first, then deletes: deleting while enumerating shifts the indexes.
      std::vector<std::string> names;
      for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD length = sizeof name;
        if (RegEnumKeyExA(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, length);
      }
      // Failures of single deletes are ignored, so the rest are still attempted.
      for (const std::string& name : names) DeleteTree(HKEY_CLASSES_ROOT, implemented + "\\" + name);
    }
  }
  // The result is ignored, and the function reports S_OK whatever happened.
  WithCategoryManager<ICatRegister>(IID_ICatRegister, [](ICatRegister* registrar) {
    CATID categories[] = {CATID_OSRCameraBroker, CATID_OSRScannerBroker};
    return registrar->UnRegisterClassImplCategories(CLSID_VX410Broker, 2, categories);
  });
  return S_OK;
}

HRESULT CVX410Broker::RegisterServer() {
  std::string broker = GuidText(CLSID_VX410Broker);
  std::string camera = GuidText(CLSID_VX410Camera);
  // Without both braced texts no key name can be built.
  if (broker.empty() || camera.empty()) return E_FAIL;
  char userName[kPortDescriptionChars];
  LoadModuleString(IDS_BROKER_NAME, userName, sizeof userName);

  {
    RegKey key;
    // Created under the machine's Common Input Objects key, named by the broker's class
    // identifier.
    if (LSTATUS s = key.Create(HKEY_LOCAL_MACHINE, kCommonInputObjects + broker); s) return FromStatus(s);
    LSTATUS s = key.SetText("User Name", userName);
    if (!s) s = key.SetText("CLSID", camera);
    // kPortLockFormat is also the pattern that VX410PortLockName fills for each port's lock name.
    if (!s) s = key.SetText("Mutex Mask", kPortLockFormat);
    if (s) return FromStatus(s);
  }
  std::string classKey = "CLSID\\" + broker;
  {
    RegKey key;
    if (LSTATUS s = key.Create(HKEY_CLASSES_ROOT, classKey); s) return FromStatus(s);
    if (LSTATUS s = key.SetText(nullptr, userName); s) return FromStatus(s);
    RegKey notInsertable;
    // The NotInsertable subkey is created under the class key that is still open.
    if (LSTATUS s = notInsertable.Create(key.get(), "NotInsertable"); s) return FromStatus(s);
  }
  // The module is found by file name, so a copy loaded under another name fails here with E_FAIL.
  HMODULE module = GetModuleHandleA(kModuleName);
  if (!module) return E_FAIL;
  char path[MAX_PATH];
  // Cleared first, because GetModuleFileNameA can succeed and leave the last error untouched; only
  // a truncated path then leaves ERROR_INSUFFICIENT_BUFFER.
  SetLastError(ERROR_SUCCESS);
  DWORD length = GetModuleFileNameA(module, path, sizeof path);
  if (length == 0 || GetLastError() == ERROR_INSUFFICIENT_BUFFER) return E_FAIL;
  {
    RegKey key;
    if (LSTATUS s = key.Create(HKEY_CLASSES_ROOT, classKey + "\\InprocServer32"); s) return FromStatus(s);
    LSTATUS s = key.SetText(nullptr, path);
    if (!s) s = key.SetText("ThreadingModel", "Apartment");
    if (s) return FromStatus(s);
  }
  // Only the broker announces the family under Common Input Objects.
  DeleteTree(HKEY_LOCAL_MACHINE, kCommonInputObjects + camera);
  return RegisterCategories();
}

HRESULT CVX410Broker::UnregisterServer() {
  std::string broker = GuidText(CLSID_VX410Broker);
  // An empty GuidText result gives no key name to delete, and it still counts as success.
  if (broker.empty()) return S_OK;
  // Categories go first, while the class key they live under still exists; every result below is
  // ignored.
  UnregisterCategories();
  DeleteTree(HKEY_CLASSES_ROOT, "CLSID\\" + broker);
  DeleteTree(HKEY_LOCAL_MACHINE, kCommonInputObjects + broker);
  return S_OK;
}
