#include "tools/vx410/registration.h"

#include <filesystem>

#include "platform/olechar.h"
#include "platform/winreg.h"
#include "tools/vx410/automation.h"
#include "tools/vx410/system.h"
#include "tools/vx410/tool_error.h"

namespace vx410tool {

std::string BundledModulePath() {
  const std::string self = ProgramPath();
  if (self.empty()) return "VX410.ocx";
  std::filesystem::path folder = std::filesystem::path(std::u8string(self.begin(), self.end())).parent_path();
#ifdef _WIN32
  // A Windows program and its module stand side by side.
  std::u8string beside = (folder / "VX410.ocx").u8string();
  return std::string(beside.begin(), beside.end());
#else
  // In the build tree the module is in lib/ beside bin/; installed, in the
  // module folder under the library folder.
  std::string built = (folder / ".." / "lib" / "VX410.ocx").lexically_normal().string();
  std::string installed = (folder / VX410_INSTALLED_MODULE).lexically_normal().string();
  return IsRegularFile(built) || !IsRegularFile(installed) ? built : installed;
#endif
}

HRESULT ControlClassId(CLSID* clsid) {
  std::u16string progId = Wide(kControlProgId);
  const HRESULT found = CLSIDFromProgID(vx410::Ole(progId.c_str()), clsid);
  if (SUCCEEDED(found) || found == REGDB_E_READREGDB) return found;
  HKEY h = nullptr;
  const std::string key = std::string(kControlProgId) + "\\CurVer";
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS) return found;
  char buffer[256];
  DWORD size = sizeof buffer, type = 0;
  const LONG r = RegQueryValueExA(h, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(h);
  if (r != ERROR_SUCCESS || type != REG_SZ || size < 2 || buffer[size - 1] != '\0') return found;
  std::u16string current = Wide(std::string(buffer, size - 1));
  return CLSIDFromProgID(vx410::Ole(current.c_str()), clsid);
}

std::string RegisteredModulePath() {
  // A store that cannot be read is not a store without the control: an
  // unregister (or a registration) must not go on as if it were.
  auto unreadable = [] {
    return ToolError(kExitNoControl, "the registry store cannot be read");
  };
  CLSID clsid{};
  const HRESULT found = ControlClassId(&clsid);
  if (found == REGDB_E_READREGDB) throw unreadable();
  if (FAILED(found)) return {};
  OLECHAR text[CHARS_IN_GUID];
  StringFromGUID2(clsid, text, CHARS_IN_GUID);
  std::string key = "CLSID\\" + Narrow(text, CHARS_IN_GUID - 1) + "\\InprocServer32";
  HKEY h = nullptr;
  LONG r = RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, &h);
  if (r == ERROR_CANTREAD || r == ERROR_BADDB) throw unreadable();
  if (r != ERROR_SUCCESS) return {};
  char buffer[4096];
  DWORD size = sizeof buffer, type = 0;
  r = RegQueryValueExA(h, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(h);
  if (r == ERROR_CANTREAD || r == ERROR_BADDB) throw unreadable();
  if (r != ERROR_SUCCESS || type != REG_SZ || size < 2) return {};
  return std::string(buffer, size - 1);
}

bool CallRegistration(const std::string& modulePath, bool registering, std::string* error) {
  if (!IsRegularFile(modulePath)) {
    *error = "the module " + modulePath + " does not exist (build it with " + kBuildCommand + ")";
    return false;
  }
#ifdef _WIN32
  HMODULE module = LoadLibraryW(vx410::Ole(Wide(modulePath).c_str()));
#else
  HMODULE module = LoadLibraryA(modulePath.c_str());
#endif
  if (!module) {
    *error = "the module " + modulePath + " cannot be loaded (VX410_DEBUG=1 tells why)";
    return false;
  }
  const char* entry = registering ? "DllRegisterServer" : "DllUnregisterServer";
  using Entry = HRESULT(STDAPICALLTYPE*)();
  // Through the generic function type, as entry points are usually cast.
  auto function = reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(GetProcAddress(module, entry)));
  // An unregistration answers success whatever it could delete: a store
  // that could not be read or written meanwhile makes it a failure here.
  const unsigned long storeFailures = RegistryStoreFailureCount();
  HRESULT hr = function ? function() : E_NOTIMPL;
  if (SUCCEEDED(hr) && RegistryStoreFailureCount() != storeFailures) {
    FreeLibrary(module);
    *error = std::string(entry) + " of " + modulePath + " could not read or write the registry store";
    return false;
  }
  FreeLibrary(module);
  if (!function) {
    *error = modulePath + " has no " + entry;
    return false;
  }
  if (FAILED(hr)) {
    *error = std::string(entry) + " of " + modulePath + " failed with " + HresultText(hr);
    return false;
  }
  return true;
}

bool EnsureRegistered(bool* registered, std::string* error) {
  *registered = false;
  if (IsRegularFile(RegisteredModulePath())) return true;
  if (!CallRegistration(BundledModulePath(), true, error)) return false;
  *registered = true;
  return true;
}

}  // namespace vx410tool
