// Kernel services with the real platform's names and signatures: last-error
// codes, events and waits, named mutexes (cross-process port locks), critical
// sections, threads, interlocked counters, global memory, files and file
// mappings, modules and their resources, text conversion, debugger output and
// temporary files. Narrow ("A") forms take UTF-8; wide text is UTF-16.
#pragma once

#include "platform/wintypes.h"

// ---- last error ------------------------------------------------------------
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD NO_ERROR = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_INVALID_DRIVE = 15;
constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_NOT_READY = 21;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_NOT_OWNER = 288;
constexpr DWORD ERROR_BADDB = 1009;             // the registry store is damaged
constexpr DWORD ERROR_BADKEY = 1010;
constexpr DWORD ERROR_CANTOPEN = 1011;
constexpr DWORD ERROR_CANTREAD = 1012;
constexpr DWORD ERROR_CANTWRITE = 1013;
constexpr DWORD ERROR_KEY_DELETED = 1018;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
constexpr DWORD ERROR_TIMEOUT = 1460;
constexpr DWORD ERROR_CLIPBOARD_NOT_OPEN = 1418;
constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

constexpr HRESULT HRESULT_FROM_WIN32(DWORD e) {
  return e == 0 ? S_OK : static_cast<HRESULT>((e & 0xFFFFu) | (7u << 16) | 0x80000000u);
}

STDAPI_(DWORD) GetLastError();
STDAPI_(void) SetLastError(DWORD error);

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// ---- handles, events, waits --------------------------------------------------
// Every kernel handle (event, mutex, thread, file, file mapping) is closed
// with CloseHandle.
STDAPI_(BOOL) CloseHandle(HANDLE handle);

// Events are process-local: a non-null name fails with ERROR_NOT_SUPPORTED.
STDAPI_(HANDLE) CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
STDAPI_(BOOL) SetEvent(HANDLE event);
STDAPI_(BOOL) ResetEvent(HANDLE event);

constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
constexpr DWORD WAIT_ABANDONED_0 = 0x00000080;
constexpr DWORD WAIT_TIMEOUT = 0x00000102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Waitable: events, mutexes, threads (signalled once the thread has ended).
STDAPI_(DWORD) WaitForSingleObject(HANDLE handle, DWORD milliseconds);
STDAPI_(DWORD) WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// ---- named mutexes -----------------------------------------------------------
// A named mutex is a lock file in the user's private runtime directory
// ($XDG_RUNTIME_DIR/vx410, else /tmp/vx410-<uid>, mode 0700, checked) held with
// flock by the handle that created it. When any other handle, in any process,
// already holds the name, CreateMutexA still returns a handle but
// GetLastError() is ERROR_ALREADY_EXISTS and that handle does not hold the
// name. The name is free again when its holder is closed or its process dies.
// Names may hold any characters; '/' and dots cannot reach outside the
// directory because names are encoded. An unnamed mutex is process-local.
// WaitForSingleObject on a mutex takes ownership for the calling thread
// (recursively); a handle that does not hold the name first waits for it.
STDAPI_(HANDLE) CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
STDAPI_(BOOL) ReleaseMutex(HANDLE mutex);
// Not of the platform: the id of the process that holds the named mutex
// `name`, in this process or another of the same user; 0 when nobody holds it
// or the system cannot tell (GetLastError() ERROR_NOT_SUPPORTED then).
STDAPI_(DWORD) VX410GetNamedMutexHolder(LPCSTR name);

// ---- critical sections -------------------------------------------------------
// Recursive, process-local.
struct CRITICAL_SECTION {
  void* impl;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
STDAPI_(void) InitializeCriticalSection(LPCRITICAL_SECTION cs);
STDAPI_(void) EnterCriticalSection(LPCRITICAL_SECTION cs);
STDAPI_(BOOL) TryEnterCriticalSection(LPCRITICAL_SECTION cs);
STDAPI_(void) LeaveCriticalSection(LPCRITICAL_SECTION cs);
STDAPI_(void) DeleteCriticalSection(LPCRITICAL_SECTION cs);

// ---- threads -----------------------------------------------------------------
using LPTHREAD_START_ROUTINE = DWORD(WINAPI*)(LPVOID parameter);
constexpr DWORD STILL_ACTIVE = 259;
// Only creationFlags 0 is supported; the thread runs at once.
STDAPI_(HANDLE) CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                             LPVOID parameter, DWORD creationFlags, DWORD* threadId);
STDAPI_(BOOL) GetExitCodeThread(HANDLE thread, DWORD* exitCode);
// A small non-zero number per thread, never reused in the process.
STDAPI_(DWORD) GetCurrentThreadId();
STDAPI_(DWORD) GetCurrentProcessId();
STDAPI_(void) Sleep(DWORD milliseconds);  // Sleep(0) yields the processor
STDAPI_(DWORD) GetTickCount();
STDAPI_(ULONGLONG) GetTickCount64();

// ---- interlocked counters ----------------------------------------------------
inline LONG InterlockedIncrement(LONG volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchangeAdd(LONG volatile* p, LONG v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }
// Returns the initial value; stores exchange only when it equalled comparand.
inline LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
inline void* InterlockedExchangePointer(void* volatile* p, void* v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
inline void* InterlockedCompareExchangePointer(void* volatile* p, void* exchange, void* comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

// ---- global memory -----------------------------------------------------------
// GMEM_FIXED blocks: the handle is the pointer. Movable blocks: a handle that
// fits in 31 bits (so it survives a 32-bit value, as on the platform) and that
// GlobalLock turns into the pointer. Blocks are kept by the process.
constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GMEM_DDESHARE = 0x2000;
constexpr UINT GMEM_SHARE = 0x2000;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;
STDAPI_(HGLOBAL) GlobalAlloc(UINT flags, SIZE_T bytes);
STDAPI_(HGLOBAL) GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags);
STDAPI_(LPVOID) GlobalLock(HGLOBAL mem);      // null for an unknown handle
STDAPI_(BOOL) GlobalUnlock(HGLOBAL mem);      // TRUE while still locked
STDAPI_(HGLOBAL) GlobalFree(HGLOBAL mem);     // null on success, else mem
STDAPI_(SIZE_T) GlobalSize(HGLOBAL mem);      // 0 for an unknown handle

// ---- files and file mappings -------------------------------------------------
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;

// Failures return INVALID_HANDLE_VALUE with GetLastError() set from the
// system's reason (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
// ERROR_ACCESS_DENIED, ERROR_FILE_EXISTS, ...). Files are created mode 0666
// before the umask. Share modes are not enforced.
STDAPI_(HANDLE) CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                            DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
STDAPI_(BOOL) ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, DWORD* read, void* overlapped);
STDAPI_(BOOL) WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, DWORD* written, void* overlapped);
STDAPI_(DWORD) GetFileSize(HANDLE file, DWORD* sizeHigh);
STDAPI_(DWORD) SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method);
STDAPI_(BOOL) SetEndOfFile(HANDLE file);
STDAPI_(BOOL) FlushFileBuffers(HANDLE file);
STDAPI_(BOOL) DeleteFileA(LPCSTR name);
// Renames a file. Without MOVEFILE_REPLACE_EXISTING an existing target fails
// with ERROR_ALREADY_EXISTS; with it the target is replaced in one step, so
// readers see the old file or the new one, never a mix. Both names must be in
// one file system (MOVEFILE_COPY_ALLOWED is not offered: ERROR_NOT_SAME_DEVICE).
// MOVEFILE_WRITE_THROUGH returns once the file's data and the new name are on
// the disk.
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;
STDAPI_(BOOL) MoveFileExA(LPCSTR existingName, LPCSTR newName, DWORD flags);
// Null when it fails (not INVALID_HANDLE_VALUE), as on the platform. Only
// mappings of files are offered (no paging-file mappings), unnamed. A size
// beyond the file's end grows the file to it.
STDAPI_(HANDLE) CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD maximumSizeHigh,
                                   DWORD maximumSizeLow, LPCSTR name);
STDAPI_(LPVOID) MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
STDAPI_(BOOL) UnmapViewOfFile(LPCVOID base);
STDAPI_(BOOL) FlushViewOfFile(LPCVOID base, SIZE_T bytes);

// ---- temporary files ---------------------------------------------------------
// The temporary directory: $TMPDIR, else /tmp; with a trailing '/'.
STDAPI_(DWORD) GetTempPathA(DWORD bufferLength, LPSTR buffer);
// Creates a new, empty file only the user can read and write (mkstemp) in
// `path`, named prefix (first three characters) + random letters + ".tmp", and
// writes its full name to `tempFileName` (MAX_PATH characters). `unique` is
// ignored: the name is always new and the file always created, so no other
// program can take the name first. Returns a non-zero number, 0 on failure.
// The caller removes the file (DeleteFileA) when done.
STDAPI_(UINT) GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR tempFileName);

// ---- modules -------------------------------------------------------------------
// A module handle is the base address where the program or a shared object is
// loaded, found through the dynamic loader (dladdr / dl_iterate_phdr).
// GetModuleHandleA(nullptr) is the main program; a name matches a loaded
// object by its file name, ignoring case ("VX410.ocx").
STDAPI_(HMODULE) GetModuleHandleA(LPCSTR moduleName);
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_PIN = 0x1;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x2;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4;
// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, `moduleName` is any address
// inside the module (a function or variable of it): "the module that contains
// this code". Reference counts are never changed.
STDAPI_(BOOL) GetModuleHandleExA(DWORD flags, LPCSTR moduleName, HMODULE* module);
// The full path of the module (null: the main program). Returns its length
// without the NUL; when the buffer is too small, the path is truncated to
// size - 1 characters plus a NUL, the result is `size` and GetLastError()
// ERROR_INSUFFICIENT_BUFFER.
STDAPI_(DWORD) GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);

// Loads a shared object (dlopen: a path as given, a bare name through the
// loader's search) and answers its module handle, the same handle
// GetModuleHandleA gives. Each successful call counts one reference that
// FreeLibrary drops. Null on failure (ERROR_MOD_NOT_FOUND; the loader's reason
// goes to the debugger output).
using FARPROC = INT_PTR(WINAPI*)();
STDAPI_(HMODULE) LoadLibraryA(LPCSTR fileName);
// An exported function of a loaded module; null (ERROR_PROC_NOT_FOUND) when it
// has none of that name.
STDAPI_(FARPROC) GetProcAddress(HMODULE module, LPCSTR procName);
// Drops one reference taken by LoadLibraryA; the object may then be unloaded.
STDAPI_(BOOL) FreeLibrary(HMODULE module);

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
// Answers the NT platform family (5.1), so callers take their modern paths.
STDAPI_(BOOL) GetVersionExA(OSVERSIONINFOA* info);

// ---- resources ---------------------------------------------------------------
// Compiled-in resources that a module registered (platform/resources.h).
struct HRSRC__;
using HRSRC = HRSRC__*;
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(p) ((reinterpret_cast<ULONG_PTR>(p) >> 16) == 0)
#define RT_BITMAP MAKEINTRESOURCEA(2)  // a packed DIB: header, colours, pixels
#define RT_ICON MAKEINTRESOURCEA(3)
#define RT_STRING MAKEINTRESOURCEA(6)
#define RT_RCDATA MAKEINTRESOURCEA(10)
#define RT_GROUP_ICON MAKEINTRESOURCEA(14)
// Only integer names and types (MAKEINTRESOURCEA) are offered.
STDAPI_(HRSRC) FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
STDAPI_(HGLOBAL) LoadResource(HMODULE module, HRSRC resource);
STDAPI_(LPVOID) LockResource(HGLOBAL resourceData);  // read-only bytes
STDAPI_(DWORD) SizeofResource(HMODULE module, HRSRC resource);

// ---- text conversion ---------------------------------------------------------
// The ANSI code page is UTF-8; code pages 1252, 28591 and 20127 convert too.
// Invalid input becomes U+FFFD unless
// MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS asks for failure
// (ERROR_NO_UNICODE_TRANSLATION). Length -1 means NUL-terminated, and the
// NUL is converted and counted. An output length of 0 asks for the size.
constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_UTF8 = 65001;
// Single-byte code pages: undefined bytes (and, when converting back, code
// points the page lacks) become U+FFFD or the default character.
constexpr UINT CP_WINDOWS_1252 = 1252;
constexpr UINT CP_ISO_8859_1 = 28591;
constexpr UINT CP_US_ASCII = 20127;
constexpr DWORD MB_PRECOMPOSED = 0x1;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;
STDAPI_(int) MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int cbMultiByte, LPWSTR wide,
                                 int cchWide);
STDAPI_(int) WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int cchWide, LPSTR multiByte,
                                 int cbMultiByte, LPCSTR defaultChar, BOOL* usedDefaultChar);
STDAPI_(UINT) GetACP();

// ---- debugger output ---------------------------------------------------------
// Written to standard error only when VX410_DEBUG is set (non-empty, not "0").
STDAPI_(void) OutputDebugStringA(LPCSTR text);
STDAPI_(void) OutputDebugStringW(LPCWSTR text);
// Not of the platform: lets a test see every debugger text (whatever
// VX410_DEBUG says). Null removes the hook. Returns the previous hook.
using VX410DebugHook = void (*)(const char* text, void* context);
STDAPI_(VX410DebugHook) VX410SetDebugOutputHook(VX410DebugHook hook, void* context);
