/*
 * Names, tests, describes and probes the camera's serial ports. A port is free when its named lock
 * mutex does not exist yet. Its description is the UserDescription registry value under the camera
 * class, else a string-table format filled with the port number. A probe opens the driver, copies
 * back the connection record's values and closes it. Baud rates and driver speed codes 1 to 5 map
 * both ways.
 */
#include "framework/vx410_devices.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "framework/driver_adaptor.h"
#include "framework/module.h"
#include "framework/osr_interfaces.h"
#include "platform/winreg.h"
#include "resources/broker_resources.h"

namespace {

// Present when distributed COM is installed on a Windows 9x platform.
constexpr char kDcomInstalledKey[] = "CLSID\\{bdc67890-4fc0-11d0-a805-00aa006d2ea4}\\InstalledVersion";
// Model that picks the VX410 description text; any other type gets the VX400 text.
constexpr LONG kVX410Model = 106;

// A class identifier in braces, as StringFromGUID2 writes it, in ANSI.
std::string GuidText(REFGUID guid) {
  OLECHAR wide[CHARS_IN_GUID];
  if (StringFromGUID2(guid, wide, CHARS_IN_GUID) == 0) return {};
  // Three bytes per wide character allow for multibyte code pages.
  char narrow[CHARS_IN_GUID * 3];
  if (WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, sizeof narrow, nullptr, nullptr) <= 0) return {};
  return narrow;
}

// Writes `format` with every "%d" replaced by `number` and "%%" by "%" into
// `out` (size bytes, always terminated). The format comes from the string
// table, so it is never handed to printf.
void FormatNumber(const char* format, LONG number, char* out, size_t size) {
  if (size == 0) return;
  char digits[16];
  std::snprintf(digits, sizeof digits, "%d", static_cast<int>(number));
  size_t n = 0;
  auto put = [&](char c) {
    if (n + 1 < size) out[n++] = c;
  };
  // A format such as "COM%d camera" with number 12 and size 8 gives "COM12 c": put stops at size -
  // 1 characters, so the terminator below always fits.
  for (const char* p = format; *p; ++p) {
    if (p[0] == '%' && p[1] == 'd') {
      for (const char* d = digits; *d; ++d) put(*d);
      // Skips the consumed second character; a lone trailing % is copied as is.
      ++p;
    } else if (p[0] == '%' && p[1] == '%') {
      put('%');
      ++p;
    } else {
      put(*p);
    }
  }
  out[n] = '\0';
}

// An open registry key, closed once.
class RegKey {
 public:
  RegKey() = default;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  ~RegKey() {
    if (key_) RegCloseKey(key_);
  }
  LSTATUS Open(HKEY root, const std::string& path, REGSAM access) {
    return RegOpenKeyExA(root, path.c_str(), 0, access, &key_);
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

LONG SpeedCodeFromBaud(LONG baud) {
  switch (baud) {
    case 9600: return 1;
    case 19200: return 2;
    case 38400: return 3;
    case 57600: return 4;
    case 115200: return 5;
    default: return 0;
  }
}

LONG BaudFromSpeedCode(LONG code) {
  static constexpr LONG kBaud[] = {0, 9600, 19200, 38400, 57600, 115200};
  // Codes outside 1 to 5 give 0, like unlisted rates in SpeedCodeFromBaud.
  return code >= 1 && code <= 5 ? kBaud[code] : 0;
}

}  // namespace

void VX410PortLockName(LONG port, char* buffer, size_t size) {
  std::snprintf(buffer, size, kPortLockFormat, static_cast<int>(port));
}

LONG VX410BindingSpeed(LONG speedCode) { return BaudFromSpeedCode(speedCode) / 100; }

bool VX410PortAvailable(LONG port) {
  char name[32];
  VX410PortLockName(port, name, sizeof name);
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
  if (!mutex) return false;
  // ERROR_ALREADY_EXISTS means another holder has the port lock; this handle is closed at once, so
  // checking takes no lock.
  bool available = GetLastError() != ERROR_ALREADY_EXISTS;
  CloseHandle(mutex);
  return available;
}

DWORD VX410CreationContext() {
  DWORD context = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  // Remote creation is dropped only on Windows 9x, and only when the DCOM key is absent.
  if (GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
    RegKey dcom;
    if (dcom.Open(HKEY_CLASSES_ROOT, kDcomInstalledKey, KEY_READ) != ERROR_SUCCESS) context &= ~CLSCTX_REMOTE_SERVER;
  }
  return context;
}

void VX410DeviceDescription(LONG type, LONG port, char* buffer) {
  buffer[0] = '\0';
  char portText[16];
  std::snprintf(portText, sizeof portText, "%d", static_cast<int>(port));
  std::string deviceKey = "CLSID\\" + GuidText(CLSID_VX410Camera) + "\\Devices\\" + portText + "-0-0-0";
  RegKey key;
  if (key.Open(HKEY_CLASSES_ROOT, deviceKey, KEY_READ) == ERROR_SUCCESS) {
    char value[kUserDescriptionBytes + 1] = {};
    // One byte less than the buffer, so a terminator fits even when the stored string lacks one.
    DWORD size = kUserDescriptionBytes;
    DWORD valueType = REG_NONE;
    if (RegQueryValueExA(key.get(), "UserDescription", nullptr, &valueType, reinterpret_cast<BYTE*>(value), &size) ==
            ERROR_SUCCESS &&
        valueType == REG_SZ) {
      value[size < kUserDescriptionBytes ? size : kUserDescriptionBytes] = '\0';
      // Both branches write at most kPortDescriptionChars bytes, which the caller's buffer must
      // hold.
      size_t n = strnlen(value, kPortDescriptionChars - 1);
      std::memcpy(buffer, value, n);
      buffer[n] = '\0';
      return;
    }
  }
  char format[kPortDescriptionChars];
  VX410LoadString(type == kVX410Model ? IDS_BROKER_VX410_DEVICE : IDS_BROKER_VX400_DEVICE, format, sizeof format);
  FormatNumber(format, port, buffer, kPortDescriptionChars);
}

HRESULT VX410ProbePort(SHORT* port, LONG* baud, SHORT* model) {
  if (!port || !baud || !model) return E_POINTER;
  // Ports outside 1 to 9 are passed as 0.
  LONG p = *port >= 1 && *port <= 9 ? *port : 0;
  CVX410Driver driver(nullptr);
  // No reporter and context -1, so failures are not reported; any nonzero result gives
  // E_UNEXPECTED with the outputs unchanged.
  if (driver.Open(p, SpeedCodeFromBaud(*baud), -1) != 0) return E_UNEXPECTED;
  const VX410_CONNECTION* record = driver.Record();
  *port = static_cast<SHORT>(record->port);
  *baud = BaudFromSpeedCode(record->speed);
  *model = static_cast<SHORT>(record->model);
  // The close result is not checked.
  driver.Close(-1);
  return S_OK;
}
