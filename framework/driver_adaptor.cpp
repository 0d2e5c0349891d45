#include "framework/driver_adaptor.h"

#ifdef _WIN32
#include "platform/windows.h"
#else
#include <dlfcn.h>
#endif

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "framework/critical_section_lock.h"
#include "framework/module_lock.h"

namespace {

constexpr SHORT kCommunicationError = VX410_E_COMMUNICATION;
constexpr int kMaxCalls = 3;
constexpr SHORT kNoLibrary = VX410_E_NOT_CONNECTED;
constexpr SHORT kNoRecord = VX410_E_NOT_OPEN;

// An address inside this module, to find the module's file.
void ModuleAnchor() {}

// How the library is found, loaded and looked into differs between the
// systems; the rest of the adaptor does not.
#ifdef _WIN32
constexpr char kLibraryName[] = "VX410V204_32.dll";

std::wstring Wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), static_cast<LPWSTR>(nullptr), 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string Utf8(const wchar_t* s, size_t length) {
  if (length == 0) return {};
  const int in = static_cast<int>(length);
  const int n = WideCharToMultiByte(CP_UTF8, 0, s, in, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, s, in, out.data(), n, nullptr, nullptr);
  return out;
}

// $VX410_DRIVER as UTF-8 (the system keeps the environment in UTF-16).
std::string DriverVariable() {
  const DWORD n = GetEnvironmentVariableW(L"VX410_DRIVER", nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(L"VX410_DRIVER", value.data(), n);
  return got == 0 || got >= n ? std::string() : Utf8(value.data(), got);
}

// The folder of the module (VX410.ocx, or a program linking the adaptor)
// with a separator at the end; empty when it cannot be found.
std::string ModuleFolder() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&ModuleAnchor), &module))
    return {};
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return {};
    if (n < name.size()) {
      name.resize(n);
      break;
    }
    if (name.size() >= 32768) return {};
    name.resize(name.size() * 2);  // cut short: try a larger buffer
  }
  const size_t slash = name.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::string() : Utf8(name.data(), slash + 1);
}

bool NamesFolder(const std::string& path) { return path.find_first_of("\\/") != std::string::npos; }

// A full path, so that the loader looks nowhere else and finds what the
// library itself needs beside it.
void* OpenLibrary(const std::string& path) {
  const std::wstring wide = Wide(path);
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return nullptr;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return nullptr;
  full.resize(got);
  return LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void* Symbol(void* lib, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
}

void CloseLibrary(void* lib) { FreeLibrary(static_cast<HMODULE>(lib)); }
#else
constexpr char kLibraryName[] = "libvx410drv.so";

std::string DriverVariable() {
  const char* env = std::getenv("VX410_DRIVER");
  return env ? env : "";
}

std::string ModuleFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ModuleAnchor), &info) && info.dli_fname) {
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) return path.substr(0, slash + 1);
  }
  return {};
}

bool NamesFolder(const std::string& path) { return path.find('/') != std::string::npos; }

void* OpenLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

void* Symbol(void* lib, const char* name) { return dlsym(lib, name); }

void CloseLibrary(void* lib) { dlclose(lib); }
#endif

}  // namespace

struct CVX410Driver::Functions {
  VX410_OpenCamera_fn open = nullptr;
  VX410_CloseCamera_fn close = nullptr;
  VX410_ResetCamera_fn reset = nullptr;
  VX410_GetStatus_fn getStatus = nullptr;
  VX410_GetConfig_fn getConfig = nullptr;
  VX410_SetConfig_fn setConfig = nullptr;
  VX410_GetCameraPictInfo_fn getPictInfo = nullptr;
  VX410_GetNativePicture_fn getNative = nullptr;
  VX410_TakePicture_fn take = nullptr;
  VX410_DeletePicture_fn remove = nullptr;
};

std::string CVX410Driver::LibraryPath() {
  std::string env = DriverVariable();
  if (!env.empty()) return env;
  return ModuleFolder() + kLibraryName;
}

// Loading the library once and keeping it means the driver's own state (its
// open links, its counts) lives as long as the process, whatever objects
// come and go. Only the rare change of $VX410_DRIVER loads a second library.
const CVX410Driver::Functions* CVX410Driver::Library(const std::string& path) {
  using Loaded = std::map<std::string, std::unique_ptr<const Functions>>;
  // Never freed while the module may be called: objects destroyed late in
  // the process may still call. An unloaded module gives them back.
  static CRITICAL_SECTION* section;
  static Loaded* loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    section = new CRITICAL_SECTION;
    InitializeCriticalSection(section);
    loaded = new Loaded();
    VX410AtModuleUnload([] {
      delete loaded;
      DeleteCriticalSection(section);
      delete section;
    });
  });

  CCriticalSectionLock lock(section);
  auto found = loaded->find(path);
  if (found != loaded->end()) return found->second.get();

  void* lib = OpenLibrary(path);
  if (!lib) return nullptr;
  auto get = [lib](const char* name) { return Symbol(lib, name); };
  auto f = std::make_unique<Functions>();
  f->open = reinterpret_cast<VX410_OpenCamera_fn>(get("VX410_OpenCamera"));
  f->close = reinterpret_cast<VX410_CloseCamera_fn>(get("VX410_CloseCamera"));
  f->reset = reinterpret_cast<VX410_ResetCamera_fn>(get("VX410_ResetCamera"));
  f->getStatus = reinterpret_cast<VX410_GetStatus_fn>(get("VX410_GetStatus"));
  f->getConfig = reinterpret_cast<VX410_GetConfig_fn>(get("VX410_GetConfig"));
  f->setConfig = reinterpret_cast<VX410_SetConfig_fn>(get("VX410_SetConfig"));
  f->getPictInfo = reinterpret_cast<VX410_GetCameraPictInfo_fn>(get("VX410_GetCameraPictInfo"));
  f->getNative = reinterpret_cast<VX410_GetNativePicture_fn>(get("VX410_GetNativePicture"));
  f->take = reinterpret_cast<VX410_TakePicture_fn>(get("VX410_TakePicture"));
  f->remove = reinterpret_cast<VX410_DeletePicture_fn>(get("VX410_DeletePicture"));
  if (!f->open || !f->close || !f->reset || !f->getStatus || !f->getConfig || !f->setConfig || !f->getPictInfo ||
      !f->getNative || !f->take || !f->remove) {
    CloseLibrary(lib);
    return nullptr;
  }
  // The handle is kept with the functions for the rest of the process.
  const Functions* functions = f.get();
  (*loaded)[path] = std::move(f);
  return functions;
}

CVX410Driver::CVX410Driver(IDriverReporter* reporter) : reporter_(reporter) {
  std::string path = LibraryPath();
  // A bare name would make the loader search the system paths; always name a
  // file.
  if (!NamesFolder(path)) path = "./" + path;
  fn_ = Library(path);
}

// The record is not closed here: the owner decides whether a link that is
// still open is closed and how a failure is reported. The library stays.
CVX410Driver::~CVX410Driver() = default;

// The one place every driver call goes through.
template <class Call>
SHORT CVX410Driver::Run(LONG context, Call call) {
  SHORT result = kNoLibrary;
  if (fn_) {
    for (int i = 0; i < kMaxCalls; ++i) {
      result = call();
      if (result != kCommunicationError) break;
    }
  }
  if (result != 0 && reporter_) reporter_->ReportDriverResult(result, context);
  return result;
}

SHORT CVX410Driver::Open(LONG port, LONG speed, LONG context) {
  auto record = std::make_unique<VX410_CONNECTION>();
  record->port = port;
  record->speed = speed;
  record->model = VX410_MODEL_VX400;
  static const int32_t kVersion = VX410_VERSION_WORD;
  VX410_CONNECTION* r = record.get();
  SHORT result = Run(context, [&] { return fn_->open(&kVersion, r); });
  if (result == 0) record_ = std::move(record);
  return result;
}

SHORT CVX410Driver::Close(LONG context, bool keepOnFailure) {
  if (!record_) return kNoRecord;
  VX410_CONNECTION* r = record_.get();
  SHORT result = Run(context, [&] { return fn_->close(r); });
  if (result == 0 || !keepOnFailure) record_.reset();
  return result;
}

SHORT CVX410Driver::Reopen(LONG port, LONG speed, LONG context) {
  if (!record_) return kNoRecord;
  VX410_CONNECTION* r = record_.get();
  SHORT result = Run(context, [&] { return fn_->close(r); });
  if (result != 0) return result;
  r->port = port;
  r->speed = speed;
  static const int32_t kVersion = VX410_VERSION_WORD;
  result = Run(context, [&] { return fn_->open(&kVersion, r); });
  // The old link is gone and no new one came: there is no connection.
  if (result != 0) record_.reset();
  return result;
}

#define VX410_NEED_RECORD() \
  if (!record_) return kNoRecord; \
  VX410_CONNECTION* r = record_.get()

SHORT CVX410Driver::Reset(LONG context) {
  VX410_NEED_RECORD();
  return Run(context, [&] { return fn_->reset(r); });
}

SHORT CVX410Driver::GetStatus(VX410_STATUS1* status1, VX410_STATUS2* status2, LONG context) {
  VX410_NEED_RECORD();
  return Run(context, [&] { return fn_->getStatus(r, status1, status2); });
}

SHORT CVX410Driver::GetConfig(VX410_CONFIG1* config1, VX410_CONFIG2* config2, LONG context) {
  VX410_NEED_RECORD();
  return Run(context, [&] { return fn_->getConfig(r, config1, config2); });
}

SHORT CVX410Driver::SetConfig(const VX410_CONFIG1* config1, const VX410_CONFIG2* config2, LONG context) {
  VX410_NEED_RECORD();
  return Run(context, [&] { return fn_->setConfig(r, config1, config2); });
}

SHORT CVX410Driver::GetPictInfo(SHORT number, BOOL thumbnail, const VX410_THUMBREQ* request, VX410_PICTURE* picture,
                                VX410_PICTINFO* info, LONG context) {
  VX410_NEED_RECORD();
  return Run(context, [&] { return fn_->getPictInfo(r, number, thumbnail, request, picture, info); });
}

SHORT CVX410Driver::GetNativePicture(const VX410_PICTURE* picture, const VX410_BUFFER* buffer,
                                     const VX410_PROGRESS* progress, LONG context) {
  VX410_NEED_RECORD();
  return Run(context, [&] { return fn_->getNative(r, picture, buffer, progress); });
}

SHORT CVX410Driver::TakePicture(VX410_PICTURE* picture, LONG context) {
  VX410_NEED_RECORD();
  return Run(context, [&] { return fn_->take(r, 0, 0, picture, 0); });
}

SHORT CVX410Driver::DeletePicture(SHORT number, LONG context) {
  VX410_NEED_RECORD();
  return Run(context, [&] { return fn_->remove(r, number); });
}
