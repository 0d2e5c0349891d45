// The simulated camera's file layer on Windows: LockFileEx on the lock file,
// a private temporary file moved into place with MoveFileExW, and
// FlushFileBuffers before the move. Text crosses as UTF-8; the system calls
// take UTF-16.
#include "driver/sim_files.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cctype>
#include <ctime>

namespace vx410sim {
namespace {

// Two passes: the first asks for the length in UTF-16 units, the second converts into a buffer of
// that size. For example, "é" (two bytes) becomes one wchar_t. A failed conversion yields an empty
// string.
std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// length counts wide characters, so s need not end in a null; the same two-pass sizing as wide
// applies.
std::string narrow(const wchar_t* s, size_t length) {
  if (length == 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}

// The default argument evaluates GetLastError at the call. Callers that make other system calls
// before reporting, such as the UTF-16 conversions, read the code first and pass it in.
std::string sys_error(const std::string& what, DWORD code = GetLastError()) {
  wchar_t* text = nullptr;
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its address in
  // text, hence the cast of &text and the LocalFree below.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (n > 0 && text) {
    message = narrow(text, n);
    // System messages end in a line break; trimming it keeps "what: reason" on one line.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
      message.pop_back();
  }
  if (text) LocalFree(text);
  // For example, code 5 with no system text gives "system error 5".
  if (message.empty()) message = "system error " + std::to_string(code);
  return what + ": " + message;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// 100 ns ticks since 1601, the system's file time.
FILETIME file_time(long long epoch) {
  // 11644473600 seconds lie between 1601 and 1970. Epoch 0 therefore gives 116444736000000000
  // ticks, which is split into the two 32-bit halves that FILETIME holds.
  const unsigned long long ticks = static_cast<unsigned long long>(epoch + 11644473600LL) * 10000000ULL;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xffffffffu);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ft;
}

// A name no other file has had recently: process, time and a counter, mixed.
std::string unique_suffix() {
  // One counter serves all threads. InterlockedIncrement gives each call its own value, so two
  // names made within the same counter reading still differ.
  static LONG counter = 0;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  unsigned long long x = static_cast<unsigned long long>(now.QuadPart) ^
                         (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^
                         (static_cast<unsigned long long>(InterlockedIncrement(&counter)) * 0x9E3779B97F4A7C15ULL);
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  // Each round stirs x and picks one of the 36 characters, giving ten characters in all.
  for (int i = 0; i < 10; ++i) {
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ULL;
    out += kChars[x % 36];
  }
  return out;
}

// Closes a handle on every way out.
class HandleCloser {
 public:
  explicit HandleCloser(HANDLE h) : h_(h) {}
  ~HandleCloser() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  HandleCloser(const HandleCloser&) = delete;
  HandleCloser& operator=(const HandleCloser&) = delete;
  // Closes now and answers whether it closed.
  bool Close() {
    // The handle is marked invalid, so the destructor does not close it again.
    const bool ok = CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
};

// Creates a new file that did not exist (never opens an old one), for
// writing, shared with nobody until it is closed.
HANDLE create_new(const std::string& folder, const std::string& prefix, std::string& path) {
  // CREATE_NEW refuses a name that exists. Up to 100 fresh names are tried, so a clash costs only
  // another try.
  for (int tries = 0; tries < 100; ++tries) {
    path = folder + "/" + prefix + unique_suffix();
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The loop returns on success and on any error other than a name clash; in the second case the
    // last error stays set for the caller's sys_error.
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return h;
  }
  // After 100 clashes, the last error is set so that the caller's message names the clash.
  SetLastError(ERROR_FILE_EXISTS);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

std::string env_text(const char* name) {
  const std::wstring key = wide(name);
  // When the buffer is too small, the call answers the size needed including the terminating null,
  // and 0 when the variable is unset. For example, "abc" gives n = 4, and the second call then
  // answers got = 3.
  const DWORD n = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(key.c_str(), value.data(), n);
  // got >= n means the value grew between the two calls; that case, like a failure, is treated as
  // unset.
  if (got == 0 || got >= n) return {};
  return narrow(value.data(), got);
}

bool is_absolute_path(const std::string& path) {
  // "C:\x" and "C:/x" are absolute, as are "\\server\x" and "//server/x". "C:x" (relative to the
  // drive's current folder) and "\x" (relative to the current drive) are not.
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      is_separator(path[2]))
    return true;
  return path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
}

// The per-user local application data folder is where Windows keeps what
// the XDG state folder holds elsewhere.
std::string user_state_base() {
  // LOCALAPPDATA is used as it stands, with no suffix. Without it, USERPROFILE gets
  // "/.local/state", and with neither the result is "C:/.local/state".
  std::string base = env_text("LOCALAPPDATA");
  if (!base.empty()) return base;
  base = env_text("USERPROFILE");
  return (base.empty() ? std::string("C:") : base) + "/.local/state";
}

// Converting through UTF-16 keeps std::filesystem from reading the bytes in the system's narrow
// code page.
std::filesystem::path fs_path(const std::string& path) { return std::filesystem::path(wide(path)); }

bool make_dirs(const std::string& path, std::string& err) {
  if (path.empty()) {
    err = "empty state directory name";
    return false;
  }
  // The parts that name a drive or a share are there or not; they are not made.
  size_t start = 0;
  // A drive letter makes the walk start after "C:". For "\\srv\share\dir", start becomes the
  // separator after "share", so "\\srv\share" is never passed to CreateDirectoryW; a bare "\\srv"
  // leaves nothing before the end to create.
  if (path.size() >= 2 && path[1] == ':') {
    start = 2;
  } else if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    size_t server = path.find_first_of("/\\", 2);
    start = server == std::string::npos ? path.size() : path.find_first_of("/\\", server + 1);
    if (start == std::string::npos) start = path.size();
  }
  // pos runs up to path.size() inclusive, so the whole path is the last one tried.
  for (size_t pos = start; pos <= path.size(); ++pos) {
    if (pos != path.size() && !is_separator(path[pos])) continue;
    const std::string cur = path.substr(0, pos);
    // Prefixes inside the drive or share part are skipped, and so are names ending in a separator:
    // for "a//b" the candidate "a/" is passed over.
    if (cur.size() <= start || is_separator(cur.back())) continue;
    if (!CreateDirectoryW(wide(cur).c_str(), nullptr)) {
      const DWORD code = GetLastError();
      // Access denied does not stop the walk either; the attribute check after the loop decides
      // whether the path ends up a folder.
      if (code != ERROR_ALREADY_EXISTS && code != ERROR_ACCESS_DENIED) {
        err = sys_error("cannot create " + cur, code);
        return false;
      }
    }
  }
  const DWORD attributes = GetFileAttributesW(wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    err = path + " is not a directory";
    return false;
  }
  return true;
}

Presence file_presence(const std::string& path, std::string& err) {
  if (GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES) return Presence::kThere;
  const DWORD code = GetLastError();
  // The two codes cover a missing file and a missing folder on the way to it.
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Presence::kMissing;
  err = sys_error("cannot read " + path, code);
  return Presence::kUnknown;
}

long long file_size(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  // A folder answers -1, as does a path whose attributes cannot be read.
  if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return -1;
  // The two 32-bit halves are joined; for example, high 1 and low 0 give 4294967296.
  return static_cast<long long>((static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

bool read_file(const std::string& path, std::vector<uint8_t>& out, std::string& err) {
  // Shared for deletion too, so that a writer may replace the file meanwhile.
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    err = sys_error("cannot open " + path);
    return false;
  }
  HandleCloser closer(h);
  out.clear();
  uint8_t buf[65536];
  for (;;) {
    DWORD n = 0;
    // ReadFile succeeds with n = 0 at the end of the file; after a failure, out keeps the bytes
    // read so far.
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      err = sys_error("cannot read " + path);
      return false;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return true;
}

bool write_file_atomic(const std::string& path, const void* data, size_t size, std::string& err) {
  // Either separator may end the folder part; with none, the current folder is used.
  const size_t slash = path.find_last_of("/\\");
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string temp;
  // The temporary file goes in the target's folder, so the move below is a rename within one
  // volume.
  HANDLE h = create_new(dir, ".tmp-", temp);
  if (h == INVALID_HANDLE_VALUE) {
    err = sys_error("cannot create a temporary file in " + dir);
    return false;
  }
  HandleCloser closer(h);
  // The temporary file goes on every way out (a throw included) until it
  // is moved into place.
  const std::wstring wideTemp = wide(temp);
  // The remover holds a pointer into wideTemp, which is declared before it and so outlives it.
  struct Remover {
    const wchar_t* name;
    ~Remover() {
      if (name) DeleteFileW(name);
    }
  } remover{wideTemp.c_str()};
  const std::wstring widePath = wide(path);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t left = size;
  bool ok = true;
  while (ok && left > 0) {
    // WriteFile takes a DWORD length, so data goes in chunks of at most 0x40000000 bytes; 3 GiB,
    // for example, takes three writes.
    const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD n = 0;
    // A write that takes fewer bytes than asked ends the loop as a failure, and p and left still
    // advance by what was written.
    ok = WriteFile(h, p, chunk, &n, nullptr) && n == chunk;
    p += n;
    left -= n;
  }
  // FlushFileBuffers puts the data on the disk before the name can point at it.
  if (ok) ok = FlushFileBuffers(h) != 0;
  if (!ok) err = sys_error("cannot write " + path);
  // The handle is closed before the move because it was opened shared with nobody. A failed close
  // is reported as a write failure unless something failed earlier.
  if (!closer.Close() && ok) {
    ok = false;
    err = sys_error("cannot write " + path);
  }
  // MOVEFILE_REPLACE_EXISTING lets the move overwrite the old file, and MOVEFILE_WRITE_THROUGH
  // makes the call return only once the move is on the disk.
  if (ok && !MoveFileExW(wideTemp.c_str(), widePath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    err = sys_error("cannot replace " + path);
  }
  if (!ok) return false;
  // Once moved, the temporary name no longer exists, so the remover is disarmed.
  remover.name = nullptr;
  return true;
}

bool remove_file(const std::string& path, std::string& err) {
  if (!DeleteFileW(wide(path).c_str())) {
    const DWORD code = GetLastError();
    // Either not-found code means there is nothing to remove, which counts as success.
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
      err = sys_error("cannot remove " + path, code);
      return false;
    }
  }
  return true;
}

void set_file_time(const std::string& path, long long epoch) {
  // FILE_WRITE_ATTRIBUTES is enough for SetFileTime. Sharing everything lets the call succeed
  // while others have the file open, and OPEN_EXISTING never creates a missing file.
  HANDLE h = CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  const FILETIME ft = file_time(epoch);
  // A null creation time leaves that time unchanged; the access and write times both get ft.
  SetFileTime(h, nullptr, &ft, &ft);
  CloseHandle(h);
}

// The system's temporary folder (TMP, TEMP): a TMPDIR inherited from
// another system may name a folder this one does not know.
bool make_temp_file(const std::string& prefix, std::string& path) {
  wchar_t buf[MAX_PATH + 1];
  // The answer is the length without the null, or the size needed when MAX_PATH + 1 units are too
  // few. Both 0 and anything over MAX_PATH are failures.
  const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH) return false;
  // The loop below trims trailing separators because create_new puts "/" between the folder and
  // the name; size > 1 keeps a folder of one character whole.
  std::string folder = narrow(buf, n);
  while (folder.size() > 1 && is_separator(folder.back())) folder.pop_back();
  HANDLE h = create_new(folder, prefix, path);
  if (h == INVALID_HANDLE_VALUE) return false;
  // Only the name is wanted; the empty file is left for the caller to remove.
  CloseHandle(h);
  return true;
}

long long local_utc_offset(long long epoch) {
  const time_t when = static_cast<time_t>(epoch);
  struct tm lt;
  // localtime_s answers nonzero on failure, and then the offset is taken as 0.
  if (localtime_s(&lt, &when) != 0) return 0;
  // The local calendar fields read as if they were UTC, less the moment.
  const long long y = lt.tm_year + 1900LL - (lt.tm_mon < 2 ? 1 : 0);
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long mp = (lt.tm_mon + 10) % 12;
  const long long doy = (153 * mp + 2) / 5 + lt.tm_mday - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long long days = era * 146097 + doe - 719468;
  return days * 86400 + lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec - epoch;
}

intptr_t lock_file_acquire(const std::string& path, std::string& err) {
  // OPEN_ALWAYS creates the lock file when it is missing. Full sharing lets every process open it
  // while another holds the lock.
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    err = sys_error("cannot open " + path);
    return -1;
  }
  // One byte, the first, stands for the whole state folder; the system lets
  // go of it when the process ends, however it ends.
  OVERLAPPED at{};
  // Without LOCKFILE_FAIL_IMMEDIATELY the call waits for the byte. On this synchronous handle, the
  // zeroed OVERLAPPED only supplies offset 0.
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    err = sys_error("cannot lock " + path);
    // The handle is closed on failure, so nothing is left open.
    CloseHandle(h);
    return -1;
  }
  // The handle itself is returned as an integer and stays open as long as the lock is held.
  return reinterpret_cast<intptr_t>(h);
}

void lock_file_release(intptr_t lock) {
  // -1 is what acquire answers on failure, and it is also INVALID_HANDLE_VALUE as an integer.
  if (lock == -1) return;
  HANDLE h = reinterpret_cast<HANDLE>(lock);
  OVERLAPPED at{};
  // The byte is unlocked before the close, so it is free at once rather than whenever the system
  // gets to it after the close.
  UnlockFileEx(h, 0, 1, 0, &at);
  CloseHandle(h);
}

}  // namespace vx410sim
