// fpx on Windows: the C runtime's descriptors opened by UTF-16 name, file
// facts from the system, consoles told apart from files and pipes.
#include "tools/fpx/fpx_system.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>
#include <memory>

namespace {

// The first call only measures the UTF-16 length and the second fills the buffer. When the
// conversion fails (n is 0), the result is an empty string.
std::wstring Wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// The same two-call pattern, into any code page. With CP_ACP, characters that the code page lacks
// cannot come through unchanged.
std::string Narrow(const wchar_t* s, size_t length, UINT codePage) {
  if (length == 0) return {};
  const int in = static_cast<int>(length);
  const int n = WideCharToMultiByte(codePage, 0, s, in, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(codePage, 0, s, in, out.data(), n, nullptr, nullptr);
  return out;
}

// Maps the C runtime descriptor behind a FILE to the system handle that the console and file-type
// queries need.
HANDLE StreamHandle(FILE* stream) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))); }

bool Attributes(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
  return GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data) != 0;
}

}  // namespace

// CommandLineToArgvW parses the whole UTF-16 command line again. argc and argv are used only when
// that call fails. The array is released through LocalFree by the deleter on every return.
std::vector<std::string> FpxProgramArguments(int argc, char** argv) {
  int count = 0;
  struct Free {
    void operator()(wchar_t** p) const { LocalFree(p); }
  };
  std::unique_ptr<wchar_t*, Free> args(CommandLineToArgvW(GetCommandLineW(), &count));
  if (!args) return {argv, argv + argc};
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(Narrow(args.get()[i], wcslen(args.get()[i]), CP_UTF8));
  return out;
}

// Goes from UTF-8 to UTF-16 and then to the ANSI code page, the narrow form the toolkit's file
// functions take.
std::string FpxToolkitName(const std::string& path) {
  const std::wstring wide = Wide(path);
  return Narrow(wide.data(), wide.size(), CP_ACP);
}

// followLinks is ignored here. Anything not flagged as a directory or a device counts as regular.
// The size joins the two 32-bit halves: high 1 and low 16 give 4294967312.
bool FpxPathInfo(const std::string& path, bool, FpxFileInfo& info) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!Attributes(path, data)) return false;
  info.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.regular = !info.directory && !(data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE);
  info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

// ':' counts as a separator too, so "C:a.fpx" gives 2, and so does "C:\", whose name part is
// empty.
size_t FpxNameStart(const std::string& path) { return path.find_last_of("/\\:") + 1; }

bool FpxSameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION info[2];
  const std::string* names[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    // Access 0 asks only for metadata. The share flags let files that are open elsewhere still be
    // compared. FILE_FLAG_BACKUP_SEMANTICS lets directories be opened as well.
    HANDLE h = CreateFileW(Wide(*names[i]).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(h, &info[i]) != 0;
    CloseHandle(h);
    if (!ok) return false;
  }
  // A file is identified by its volume serial number together with both halves of its 64-bit file
  // index.
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}

int FpxOpenInput(const std::string& path, FpxFileInfo& info, std::string& reason) {
  // The runtime refuses to open a folder as "permission denied": it is told first.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (Attributes(path, data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    reason = "is a directory";
    return -1;
  }
  // _O_BINARY keeps bytes untranslated, and _O_NOINHERIT keeps the descriptor out of child
  // processes.
  const int fd = _wopen(Wide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  struct _stati64 st;
  if (fd < 0 || _fstati64(fd, &st) != 0) {
    const int e = errno;
    if (fd >= 0) _close(fd);
    reason = e == ENOENT ? "not found" : e == EACCES ? "permission denied" : std::strerror(e);
    return -1;
  }
  // directory is false because folders were already turned away above. Sizes below zero read as 0.
  info.regular = (st.st_mode & _S_IFMT) == _S_IFREG;
  info.directory = false;
  info.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return fd;
}

bool FpxReadFully(int fd, uint8_t* out, size_t count, size_t& got, std::string& reason) {
  got = 0;
  while (got < count) {
    const size_t left = count - got;
    // _read takes an unsigned count and returns an int, so each call asks for at most INT_MAX
    // bytes and the loop reads the rest.
    const int n = _read(fd, out + got, static_cast<unsigned>(left > INT_MAX ? INT_MAX : left));
    if (n < 0) {
      reason = std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool FpxReadAt(int fd, uint64_t offset, uint8_t* out, size_t size, std::string& reason) {
  // Without pread, the read seeks and then reads, so unlike the POSIX version it moves the
  // descriptor's position.
  if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) {
    reason = std::strerror(errno);
    return false;
  }
  size_t got = 0;
  if (!FpxReadFully(fd, out, size, got, reason)) return false;
  // A short read means the file ended before size bytes, and that is reported with EIO's text.
  if (got < size) {
    reason = std::strerror(EIO);
    return false;
  }
  return true;
}

bool FpxSeek(int fd, uint64_t offset) {
  return _lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) == static_cast<__int64>(offset);
}

void FpxClose(int fd) { _close(fd); }

FILE* FpxOpenOutput(const std::string& path) { return _wfopen(Wide(path).c_str(), L"wb"); }

// Without binary mode the C runtime would write each '\n' byte of a picture as "\r\n".
void FpxBinaryStandardOutput() { _setmode(_fileno(stdout), _O_BINARY); }

bool FpxIsTerminal(FILE* stream) {
  DWORD mode = 0;
  // GetConsoleMode succeeds only for console handles, so files and pipes are not terminals.
  return GetConsoleMode(StreamHandle(stream), &mode) != 0;
}

// FILE_TYPE_DISK covers files on disk and excludes pipes and consoles, so only these streams can
// seek back.
bool FpxIsRegularStream(FILE* stream) { return GetFileType(StreamHandle(stream)) == FILE_TYPE_DISK; }

bool FpxSeekStream(FILE* stream, uint64_t offset) {
  return _fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) == 0;
}
