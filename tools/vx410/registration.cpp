#include "tools/vx410/registration.h"

#include <sys/stat.h>

#include <filesystem>

#include "platform/winreg.h"
#include "tools/vx410/automation.h"
#include "tools/vx410/tool_error.h"

namespace vx410tool {

namespace {

bool FileExists(const std::string& path) {
  struct stat st{};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string BundledModulePath() {
  char self[4096];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  if (n == 0 || n >= sizeof self) return "VX410.ocx";
  std::filesystem::path folder = std::filesystem::path(self).parent_path();
  // In the build tree the module is in lib/ beside bin/; installed, in the
  // module folder under the library folder.
  std::string built = (folder / ".." / "lib" / "VX410.ocx").lexically_normal().string();
  std::string installed = (folder / VX410_INSTALLED_MODULE).lexically_normal().string();
  return FileExists(built) || !FileExists(installed) ? built : installed;
}

std::string RegisteredModulePath() {
  // A store that cannot be read is not a store without the control: an
  // unregister (or a registration) must not go on as if it were.
  auto unreadable = [] {
    return ToolError(kExitNoControl, "the registry store cannot be read");
  };
  CLSID clsid{};
  std::u16string progId = Wide(kControlProgId);
  const HRESULT found = CLSIDFromProgID(progId.c_str(), &clsid);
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
  if (!FileExists(modulePath)) {
    *error = "the module " + modulePath + " does not exist (build it with scripts/build.sh)";
    return false;
  }
  HMODULE module = LoadLibraryA(modulePath.c_str());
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
  const DWORD storeFailures = VX410RegistryStoreFailures();
  HRESULT hr = function ? function() : E_NOTIMPL;
  if (SUCCEEDED(hr) && VX410RegistryStoreFailures() != storeFailures) {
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
  if (FileExists(RegisteredModulePath())) return true;
  if (!CallRegistration(BundledModulePath(), true, error)) return false;
  *registered = true;
  return true;
}

}  // namespace vx410tool
