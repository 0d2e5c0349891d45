// Module handles and file names through the dynamic loader, the platform
// version, and the resources modules register.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/internal/kernel_state.h"
#include "platform/resources.h"

namespace {

struct ModuleInfo {
  ULONG_PTR base = 0;
  std::string name;
};

// The base is the lowest PT_LOAD address plus the load bias, rounded down to a page. For example,
// bias 0x7f0000000000, lowest p_vaddr 0x1040 and page 0x1000 give 0x7f0000001000. This value
// serves as the HMODULE everywhere in this file.
ULONG_PTR BaseOf(const dl_phdr_info* info) {
  ULONG_PTR low = ULONG_MAX;
  for (int i = 0; i < info->dlpi_phnum; ++i)
    if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < low) low = info->dlpi_phdr[i].p_vaddr;
  if (low == ULONG_MAX) low = 0;
  const ULONG_PTR page = static_cast<ULONG_PTR>(sysconf(_SC_PAGESIZE));
  return (info->dlpi_addr + low) & ~(page - 1);
}

// An address counts only inside the memory of a PT_LOAD segment, from its start up to p_memsz, so
// gaps between segments are outside.
bool Contains(const dl_phdr_info* info, ULONG_PTR address) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    ULONG_PTR start = info->dlpi_addr + ph.p_vaddr;
    if (address >= start && address < start + ph.p_memsz) return true;
  }
  return false;
}

// readlink adds no terminating NUL, so its returned length sizes the string. On failure the result
// is empty.
std::string ProgramPath() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// The path the object was loaded under, made absolute (links are kept, so
// a module is known by the name it was loaded as).
std::string FullPath(const char* name, bool first) {
  // The program's own entry has an empty name, so its path comes from /proc/self/exe. A relative
  // name that realpath cannot resolve is returned as given.
  if (first || !name || !*name) return ProgramPath();
  if (name[0] == '/') return name;
  char resolved[PATH_MAX];
  return realpath(name, resolved) ? std::string(resolved) : std::string(name);
}

// Visits the loaded objects in load order (the program first) until `visit`
// answers true.
template <class F>
bool EachModule(F visit) {
  // Context carries the visitor and whether the current entry is the first, that is, the program.
  struct Context {
    F* visit;
    bool first = true;
    bool found = false;
  } context{&visit};
  // A captureless lambda converts to the plain function pointer that dl_iterate_phdr needs. A
  // nonzero return stops the walk.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* c = static_cast<Context*>(data);
        bool first = c->first;
        c->first = false;
        // The loader lists the vDSO without a file; it is no module.
        if (!first && (!info->dlpi_name || !*info->dlpi_name)) return 0;
        if ((*c->visit)(info, first)) {
          c->found = true;
          return 1;
        }
        return 0;
      },
      &context);
  return context.found;
}

// The comparison ignores ASCII case and requires equal lengths, so "LIBFOO.SO" matches
// "libfoo.so".
bool SameFileName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// A null name returns the first object, the program. A name with '/' must equal the module's full
// path after FullPath. Any other name is compared with the file name alone, ignoring case. No
// reference is taken.
STDAPI_(HMODULE) GetModuleHandleA(LPCSTR moduleName) {
  ULONG_PTR base = 0;
  std::string wanted = moduleName ? moduleName : "";
  bool found = EachModule([&](const dl_phdr_info* info, bool first) {
    if (!moduleName) {
      base = BaseOf(info);
      return true;
    }
    std::string path = FullPath(info->dlpi_name, first);
    bool match = wanted.find('/') != std::string::npos ? path == FullPath(wanted.c_str(), false)
                                                       : SameFileName(BaseName(path), wanted);
    if (match) base = BaseOf(info);
    return match;
  });
  if (!found) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HMODULE>(base);
}

// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS the name pointer is treated as an address inside the
// wanted module. No other flag is read, and *module stays null on failure.
STDAPI_(BOOL) GetModuleHandleExA(DWORD flags, LPCSTR moduleName, HMODULE* module) {
  if (!module) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *module = nullptr;
  if (!(flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)) {
    *module = GetModuleHandleA(moduleName);
    return *module ? TRUE : FALSE;
  }
  auto address = reinterpret_cast<ULONG_PTR>(moduleName);
  ULONG_PTR base = 0;
  if (!EachModule([&](const dl_phdr_info* info, bool) {
        if (!Contains(info, address)) return false;
        base = BaseOf(info);
        return true;
      })) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  *module = reinterpret_cast<HMODULE>(base);
  return TRUE;
}

// A null module names the program. When the buffer is too small, size - 1 bytes and a NUL are
// written and size is returned: a 10-byte path into size 8 copies 7 bytes and returns 8. On
// success the length excludes the NUL.
STDAPI_(DWORD) GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
  if (!fileName || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::string path;
  auto wanted = reinterpret_cast<ULONG_PTR>(module);
  bool found = EachModule([&](const dl_phdr_info* info, bool first) {
    if (module && BaseOf(info) != wanted) return false;
    path = FullPath(info->dlpi_name, first);
    return true;
  });
  // path is empty when the program's own path could not be read.
  if (!found || path.empty()) {
    fileName[0] = '\0';
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (path.size() + 1 > size) {
    std::memcpy(fileName, path.data(), size - 1);
    fileName[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(fileName, path.c_str(), path.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

namespace {

// The loader's own handle of a loaded module (one more reference, which the
// caller drops with dlclose); null when the handle names no loaded object.
void* LoaderHandle(HMODULE module) {
  // The program comes from dlopen(nullptr). Any other module is reopened by its path with
  // RTLD_NOLOAD, so nothing new is loaded. A truncated path returns a length equal to the buffer
  // size and is rejected.
  if (!module || module == GetModuleHandleA(nullptr)) return dlopen(nullptr, RTLD_NOW);
  char path[PATH_MAX];
  DWORD n = GetModuleFileNameA(module, path, sizeof path);
  if (n == 0 || n >= sizeof path) return nullptr;
  return dlopen(path, RTLD_NOW | RTLD_NOLOAD);
}

}  // namespace

// Each success keeps one reference from dlopen, which FreeLibrary drops. The returned handle is
// computed like every other HMODULE, by matching the link map's bias and name against the loader's
// list.
STDAPI_(HMODULE) LoadLibraryA(LPCSTR fileName) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* handle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::string why = std::string("LoadLibraryA: ") + dlerror() + "\n";
    OutputDebugStringA(why.c_str());
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  link_map* map = nullptr;
  ULONG_PTR base = 0;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map) {
    EachModule([&](const dl_phdr_info* info, bool first) {
      // The program entry is skipped because its listed name is empty and cannot equal the link
      // map's name.
      if (first || info->dlpi_addr != map->l_addr || std::strcmp(info->dlpi_name, map->l_name) != 0) return false;
      base = BaseOf(info);
      return true;
    });
  }
  // Without a matching entry the new reference is dropped before failing.
  if (!base) {
    dlclose(handle);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return reinterpret_cast<HMODULE>(base);
}

STDAPI_(FARPROC) GetProcAddress(HMODULE module, LPCSTR procName) {
  // The temporary reference is released right after dlsym, so the symbol stays valid only while
  // the module keeps its other references.
  void* handle = LoaderHandle(module);
  if (!handle || !procName) {
    if (handle) dlclose(handle);
    // A missing module reports ERROR_MOD_NOT_FOUND, and a null name ERROR_INVALID_PARAMETER.
    SetLastError(handle ? ERROR_INVALID_PARAMETER : ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* symbol = dlsym(handle, procName);
  dlclose(handle);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

STDAPI_(BOOL) FreeLibrary(HMODULE module) {
  if (!module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  void* handle = LoaderHandle(module);
  if (!handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  dlclose(handle);  // the reference LoaderHandle took
  dlclose(handle);  // the caller's
  return TRUE;
}

// Any size field at least as large as the structure is accepted, and the size field is left
// untouched. The same fixed version numbers are always reported, with an empty service-pack
// string.
STDAPI_(BOOL) GetVersionExA(OSVERSIONINFOA* info) {
  if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  info->dwMajorVersion = 5;
  info->dwMinorVersion = 1;
  info->dwBuildNumber = 2600;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  info->szCSDVersion[0] = '\0';
  return TRUE;
}

// ---- resources -------------------------------------------------------------------

namespace {

// Both objects are created once and never freed. Tables maps a module's base handle to a table
// that the registering code owns.
std::mutex& ResourceMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::map<HMODULE, const VX410ResourceTable*>& Tables() {
  static auto* t = new std::map<HMODULE, const VX410ResourceTable*>;
  return *t;
}

// A null module means the program's own handle.
const VX410ResourceTable* TableOf(HMODULE module) {
  if (!module) module = GetModuleHandleA(nullptr);
  std::lock_guard lock(ResourceMutex());
  auto it = Tables().find(module);
  return it == Tables().end() ? nullptr : it->second;
}

// The id is cut to 16 bits, so 0x10005 finds entry 5. The first entry with that id and non-null
// text wins.
const char* FindString(HINSTANCE instance, UINT id) {
  const VX410ResourceTable* table = TableOf(instance);
  if (!table) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  const WORD wanted = static_cast<WORD>(id);
  for (SIZE_T i = 0; i < table->stringCount; ++i)
    if (table->strings[i].id == wanted && table->strings[i].text) return table->strings[i].text;
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

// Length of the longest prefix of `text` of at most `room` bytes that does
// not end inside a UTF-8 sequence.
size_t Fit(const char* text, size_t length, size_t room) {
  if (length <= room) return length;
  size_t n = room;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

// Registering again replaces the table. Only the pointer is stored, so the table must outlive its
// registration.
STDAPI_(BOOL) VX410RegisterResources(HMODULE module, const VX410ResourceTable* table) {
  if (!module || !table) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(ResourceMutex());
  Tables()[module] = table;
  return TRUE;
}

// Removing a module with no table does nothing.
STDAPI_(void) VX410UnregisterResources(HMODULE module) {
  std::lock_guard lock(ResourceMutex());
  Tables().erase(module);
}

// bufferMax counts the NUL. The result is the byte count copied, cut on a UTF-8 boundary, and the
// buffer holds an empty string on any failure after validation.
STDAPI_(int) LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax) {
  if (!buffer || bufferMax <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  buffer[0] = '\0';
  const char* text = FindString(instance, id);
  if (!text) return 0;
  size_t n = Fit(text, std::strlen(text), static_cast<size_t>(bufferMax) - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

// With bufferMax 0 the buffer instead receives a pointer to the cached read-only string, and its
// length is returned.
STDAPI_(int) LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax) {
  if (!buffer || bufferMax < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (bufferMax > 0) buffer[0] = u'\0';
  const char* text = FindString(instance, id);
  if (!text) {
    if (bufferMax == 0) *reinterpret_cast<const WCHAR**>(buffer) = nullptr;
    return 0;
  }
  // Converted once and kept, so the read-only pointer form stays valid.
  static std::mutex cacheMutex;
  // The cache is keyed by the address of the registered text, not by its contents. A failed
  // conversion stores an empty string.
  static auto* cache = new std::map<const char*, std::u16string>;
  const std::u16string* wide;
  {
    std::lock_guard lock(cacheMutex);
    auto it = cache->find(text);
    if (it == cache->end()) {
      std::u16string w;
      // The first call only measures the UTF-16 length; the second fills the sized string.
      int n = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(std::strlen(text)), nullptr, 0);
      if (n > 0) {
        w.resize(static_cast<size_t>(n));
        MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(std::strlen(text)), w.data(), n);
      }
      it = cache->emplace(text, std::move(w)).first;
    }
    wide = &it->second;
  }
  if (bufferMax == 0) {
    *reinterpret_cast<const WCHAR**>(buffer) = wide->c_str();
    return static_cast<int>(wide->size());
  }
  // Example: 5 units into bufferMax 4 gives n = 3. If unit 2 is a high surrogate, n becomes 2.
  size_t n = std::min(wide->size(), static_cast<size_t>(bufferMax) - 1);
  // Never end on the first half of a surrogate pair.
  if (n > 0 && n < wide->size() && (*wide)[n - 1] >= 0xD800 && (*wide)[n - 1] <= 0xDBFF) --n;
  std::memcpy(buffer, wide->data(), n * sizeof(WCHAR));
  buffer[n] = u'\0';
  return static_cast<int>(n);
}

// Only integer names and types are accepted. The type is compared as a pointer value, and the
// returned handle is the address of the matching table entry.
STDAPI_(HRSRC) FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  if (!IS_INTRESOURCE(name) || !IS_INTRESOURCE(type)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const VX410ResourceTable* table = TableOf(module);
  if (!table) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  const auto id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
  bool typeSeen = false;
  for (SIZE_T i = 0; i < table->itemCount; ++i) {
    const VX410BinaryResource& item = table->items[i];
    if (item.type != type) continue;
    typeSeen = true;
    if (item.id == id) return reinterpret_cast<HRSRC>(const_cast<VX410BinaryResource*>(&item));
  }
  // The error tells an unknown type apart from a known type with no such id.
  SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

namespace {

// A handle is accepted only if it is the address of an entry in this module's table, so a handle
// found under another module fails.
const VX410BinaryResource* ItemOf(HMODULE module, HRSRC resource) {
  const VX410ResourceTable* table = TableOf(module);
  if (!table || !resource) return nullptr;
  for (SIZE_T i = 0; i < table->itemCount; ++i)
    if (reinterpret_cast<const void*>(&table->items[i]) == resource) return &table->items[i];
  return nullptr;
}

}  // namespace

STDAPI_(HGLOBAL) LoadResource(HMODULE module, HRSRC resource) {
  const VX410BinaryResource* item = ItemOf(module, resource);
  if (!item) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  // The registered bytes are handed out directly, so LockResource has nothing to do.
  return const_cast<BYTE*>(item->data);
}

STDAPI_(LPVOID) LockResource(HGLOBAL resourceData) { return resourceData; }

STDAPI_(DWORD) SizeofResource(HMODULE module, HRSRC resource) {
  const VX410BinaryResource* item = ItemOf(module, resource);
  if (!item) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  return item->size;
}
