// Files, file mappings and temporary files on the system's descriptors.
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "platform/internal/kernel_state.h"

namespace vx410::internal {
namespace {

// Owns fd and closes it when the last reference to the handle goes.
class File final : public KernelObject {
 public:
  explicit File(int fd) : fd(fd) {}
  ~File() override { close(fd); }
  const int fd;
};

class Mapping final : public KernelObject {
 public:
  // The mapping takes its own duplicate of the descriptor, so it keeps working after the file
  // handle is closed. fd is -1 when dup fails, which CreateFileMappingA checks.
  Mapping(int fd, ULONGLONG size, bool writable) : fd(dup(fd)), size(size), writable(writable) {}
  ~Mapping() override {
    if (fd >= 0) close(fd);
  }
  const int fd;
  const ULONGLONG size;
  const bool writable;
};

std::mutex& ViewMutex() {
  static auto* m = new std::mutex;
  return *m;
}
// Maps each view's base address to its length, which munmap and msync need. Only the exact base
// returned by MapViewOfFile is found.
std::map<const void*, size_t>& Views() {
  static auto* v = new std::map<const void*, size_t>;
  return *v;
}

void Fail(int e) { SetLastError(ErrorFromErrno(e)); }

// A missing directory on the way is "path not found", a missing file
// "file not found", as callers of the platform tell them apart.
void FailOpen(int e, const char* name) {
  if (e == ENOENT) {
    std::string dir = name;
    size_t slash = dir.rfind('/');
    // Gives the parent directory of name: "a/b/c.txt" gives "a/b", "c.txt" gives ".", and "/c"
    // gives "/".
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    struct stat st{};
    // A parent that is missing or not a directory makes this "path not found". Otherwise errno's
    // own mapping, file not found, stands.
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return;
    }
  }
  Fail(e);
}

}  // namespace
}  // namespace vx410::internal

using namespace vx410::internal;

STDAPI_(HANDLE) CreateFileA(LPCSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD creationDisposition,
                            DWORD, HANDLE) {
  if (!name || !*name) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // O_CLOEXEC keeps the descriptor out of child processes started with exec.
  int flags = O_CLOEXEC;
  const bool read = access & GENERIC_READ, write = access & GENERIC_WRITE;
  // Write alone opens write-only and read with write opens read-write. Read alone, or neither
  // flag, opens read-only.
  flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  bool existed = false;
  switch (creationDisposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS:
      // Existence is checked before open so that success can report ERROR_ALREADY_EXISTS, as for
      // OPEN_ALWAYS below.
      existed = ::access(name, F_OK) == 0;
      flags |= O_CREAT | O_TRUNC;
      break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS:
      existed = ::access(name, F_OK) == 0;
      flags |= O_CREAT;
      break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  // The 0666 mode is further narrowed by the process umask.
  int fd = open(name, flags, 0666);
  if (fd < 0) {
    FailOpen(errno, name);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st{};
  // open succeeds on a directory for reading, so a directory is refused here as access denied.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = NewHandle(std::make_shared<File>(fd));
  // Success always sets the last error. It is ERROR_SUCCESS when the file was new or the
  // disposition does no existence check.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

namespace {

std::shared_ptr<File> FileOf(HANDLE handle) {
  auto f = FromHandleAs<File>(handle);
  if (!f) SetLastError(ERROR_INVALID_HANDLE);
  return f;
}

}  // namespace

STDAPI_(BOOL) ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, DWORD* read, void*) {
  if (read) *read = 0;
  auto f = FileOf(file);
  if (!f) return FALSE;
  DWORD done = 0;
  // Loops until toRead bytes are in or end of file is reached, where read returns 0. An
  // interrupted read is retried, and on error the bytes already read are still reported.
  while (done < toRead) {
    ssize_t n = ::read(f->fd, static_cast<char*>(buffer) + done, toRead - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Fail(errno);
      if (read) *read = done;
      return FALSE;
    }
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  if (read) *read = done;
  return TRUE;
}

STDAPI_(BOOL) WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, DWORD* written, void*) {
  if (written) *written = 0;
  auto f = FileOf(file);
  if (!f) return FALSE;
  DWORD done = 0;
  while (done < toWrite) {
    ssize_t n = ::write(f->fd, static_cast<const char*>(buffer) + done, toWrite - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes would make the loop spin forever, so it is reported as a full disk.
    if (n <= 0) {
      Fail(n < 0 ? errno : ENOSPC);
      if (written) *written = done;
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (written) *written = done;
  return TRUE;
}

STDAPI_(DWORD) GetFileSize(HANDLE file, DWORD* sizeHigh) {
  auto f = FileOf(file);
  struct stat st{};
  if (!f || fstat(f->fd, &st) != 0) {
    if (f) Fail(errno);
    return INVALID_FILE_SIZE;
  }
  auto size = static_cast<ULONGLONG>(st.st_size);
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
  // The last error is cleared so a caller can tell a real low part of 0xFFFFFFFF from failure. For
  // example, a size of 0x100000005 returns 5 with *sizeHigh set to 1.
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(size);
}

STDAPI_(DWORD) SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method) {
  auto f = FileOf(file);
  if (!f) return INVALID_FILE_SIZE;
  // With distanceHigh the two halves form one 64-bit offset: high 1 and low 0 give 0x100000000.
  // Without it the 32-bit distance is sign-extended, so -1 moves back one byte.
  LONGLONG move = distanceHigh ? (static_cast<LONGLONG>(*distanceHigh) << 32) | static_cast<DWORD>(distance)
                               : static_cast<LONGLONG>(distance);
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_SIZE;
  }
  off_t at = lseek(f->fd, static_cast<off_t>(move), whence);
  if (at < 0) {
    Fail(errno);
    return INVALID_FILE_SIZE;
  }
  // The new position is split back into high and low parts the same way.
  if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<ULONGLONG>(at) >> 32);
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(at);
}

STDAPI_(BOOL) SetEndOfFile(HANDLE file) {
  auto f = FileOf(file);
  if (!f) return FALSE;
  off_t at = lseek(f->fd, 0, SEEK_CUR);
  // The file is cut, or grown, to end at the current position.
  if (at < 0 || ftruncate(f->fd, at) != 0) {
    Fail(errno);
    return FALSE;
  }
  return TRUE;
}

STDAPI_(BOOL) FlushFileBuffers(HANDLE file) {
  auto f = FileOf(file);
  if (!f) return FALSE;
  if (fsync(f->fd) != 0) {
    Fail(errno);
    return FALSE;
  }
  return TRUE;
}

STDAPI_(BOOL) DeleteFileA(LPCSTR name) {
  if (!name || unlink(name) != 0) {
    FailOpen(name ? errno : ENOENT, name ? name : "");
    return FALSE;
  }
  return TRUE;
}

STDAPI_(BOOL) MoveFileExA(LPCSTR existingName, LPCSTR newName, DWORD flags) {
  // Copying across devices is refused up front; a rename cannot do it, and EXDEV below reports the
  // same case.
  if (!existingName || !newName || !*existingName || !*newName || (flags & MOVEFILE_COPY_ALLOWED)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (flags & MOVEFILE_WRITE_THROUGH) {
    // The source's data is flushed before the rename.
    int fd = open(existingName, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      fsync(fd);
      close(fd);
    }
  }
  // Without REPLACE_EXISTING, an existing target makes renameat2 fail with EEXIST.
  const unsigned how = (flags & MOVEFILE_REPLACE_EXISTING) ? 0u : static_cast<unsigned>(RENAME_NOREPLACE);
  if (renameat2(AT_FDCWD, existingName, AT_FDCWD, newName, how) != 0) {
    const int e = errno;
    // On ENOENT while the source exists, the missing piece is the target's directory, so FailOpen
    // checks newName's parent instead.
    if (e == EEXIST)
      SetLastError(ERROR_ALREADY_EXISTS);
    else if (e == EXDEV)
      SetLastError(ERROR_NOT_SAME_DEVICE);
    else
      FailOpen(e, e == ENOENT && access(existingName, F_OK) == 0 ? newName : existingName);
    return FALSE;
  }
  if (flags & MOVEFILE_WRITE_THROUGH) {
    std::string dir = newName;
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    // The target's directory is synced so that the rename itself reaches the disk.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      fsync(fd);
      close(fd);
    }
  }
  return TRUE;
}

STDAPI_(HANDLE) CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh,
                                   DWORD maximumSizeLow, LPCSTR name) {
  // Only unnamed mappings over a file are made; any name is refused.
  if (name && *name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto f = FileOf(file);
  if (!f) return nullptr;
  // Only the low byte holds the page protection; higher bits are ignored.
  const bool writable = (protect & 0xFF) == PAGE_READWRITE;
  if (!writable && (protect & 0xFF) != PAGE_READONLY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  struct stat st{};
  if (fstat(f->fd, &st) != 0) {
    Fail(errno);
    return nullptr;
  }
  // High 0 and low 0 take the file's current size. A size past the end grows the file when
  // writable and is refused otherwise.
  ULONGLONG size = (static_cast<ULONGLONG>(maximumSizeHigh) << 32) | maximumSizeLow;
  if (size == 0) size = static_cast<ULONGLONG>(st.st_size);
  if (size == 0) {
    SetLastError(1006);  // ERROR_FILE_INVALID: an empty file cannot be mapped
    return nullptr;
  }
  if (size > static_cast<ULONGLONG>(st.st_size)) {
    if (!writable) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    if (ftruncate(f->fd, static_cast<off_t>(size)) != 0) {
      Fail(errno);
      return nullptr;
    }
  }
  auto mapping = std::make_shared<Mapping>(f->fd, size, writable);
  if (mapping->fd < 0) {
    Fail(errno);
    return nullptr;
  }
  return NewHandle(mapping);
}

STDAPI_(LPVOID) MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  auto m = FromHandleAs<Mapping>(mapping);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ULONGLONG offset = (static_cast<ULONGLONG>(offsetHigh) << 32) | offsetLow;
  const bool write = (desiredAccess & FILE_MAP_WRITE) != 0;
  // The offset must be a multiple of the page size, as mmap requires.
  if ((write && !m->writable) || offset > m->size || (offset % static_cast<ULONGLONG>(sysconf(_SC_PAGESIZE))) != 0) {
    SetLastError(write && !m->writable ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A count of 0 maps the rest of the mapping: a size of 10000 at offset 4096 gives 5904 bytes.
  if (bytes == 0) bytes = static_cast<SIZE_T>(m->size - offset);
  if (bytes > m->size - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  void* view = mmap(nullptr, bytes, PROT_READ | (write ? PROT_WRITE : 0), MAP_SHARED, m->fd, static_cast<off_t>(offset));
  if (view == MAP_FAILED) {
    Fail(errno);
    return nullptr;
  }
  // Recorded so that UnmapViewOfFile and FlushViewOfFile can find the view's length.
  std::lock_guard lock(ViewMutex());
  Views()[view] = bytes;
  return view;
}

STDAPI_(BOOL) UnmapViewOfFile(LPCVOID base) {
  size_t bytes;
  {
    std::lock_guard lock(ViewMutex());
    auto it = Views().find(base);
    if (it == Views().end()) {
      SetLastError(487);  // ERROR_INVALID_ADDRESS
      return FALSE;
    }
    bytes = it->second;
    Views().erase(it);
  }
  // munmap runs after the lock is released.
  munmap(const_cast<void*>(base), bytes);
  return TRUE;
}

STDAPI_(BOOL) FlushViewOfFile(LPCVOID base, SIZE_T bytes) {
  size_t length;
  {
    std::lock_guard lock(ViewMutex());
    auto it = Views().find(base);
    if (it == Views().end()) {
      SetLastError(487);
      return FALSE;
    }
    // A count of 0, or one past the end of the view, flushes the whole view.
    length = bytes && bytes < it->second ? bytes : it->second;
  }
  if (msync(const_cast<void*>(base), length, MS_SYNC) != 0) {
    Fail(errno);
    return FALSE;
  }
  return TRUE;
}

// ---- temporary files ---------------------------------------------------------------

STDAPI_(DWORD) GetTempPathA(DWORD bufferLength, LPSTR buffer) {
  // Without allocating: a caller out of memory still learns where to write.
  const char* env = std::getenv("TMPDIR");
  // TMPDIR is used only when it is an absolute path.
  const char* dir = env && env[0] == '/' ? env : "/tmp";
  const size_t dirLength = std::strlen(dir);
  const bool slash = dir[dirLength - 1] == '/';
  const size_t length = dirLength + (slash ? 0 : 1);
  // Too small a buffer returns the size needed, counting the terminator; success returns the
  // length without it. So "/tmp" becomes "/tmp/", which returns 5 and needs a buffer of 6.
  if (!buffer || bufferLength < length + 1) return static_cast<DWORD>(length + 1);
  std::memcpy(buffer, dir, dirLength);
  if (!slash) buffer[dirLength] = '/';
  buffer[length] = '\0';
  return static_cast<DWORD>(length);
}

namespace {

UINT TempFileName(LPCSTR path, LPCSTR prefix, LPSTR tempFileName) {
  std::string name = *path ? path : ".";
  if (name.back() != '/') name.push_back('/');
  // At most three prefix characters are used, with '/' turned into '_' so the name stays in the
  // directory.
  for (int i = 0; prefix && prefix[i] && i < 3; ++i) name += prefix[i] == '/' ? '_' : prefix[i];
  name += "XXXXXX.tmp";
  if (name.size() + 1 > MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  // mkstemps replaces XXXXXX, keeps the 4-character ".tmp" suffix and creates the file. The file
  // is closed here but left on disk for the caller.
  int fd = mkstemps(name.data(), 4);
  if (fd < 0) {
    Fail(errno);
    return 0;
  }
  close(fd);
  std::memcpy(tempFileName, name.c_str(), name.size() + 1);
  UINT unique = 0;
  // The returned number is a hash of the name, moved off 0 because 0 means failure.
  for (char c : name) unique = unique * 31 + static_cast<unsigned char>(c);
  return unique ? unique : 1;
}

}  // namespace

STDAPI_(UINT) GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT, LPSTR tempFileName) {
  if (!path || !tempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // std::string can throw bad_alloc, which is turned into a last error here.
  try {
    return TempFileName(path, prefix, tempFileName);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

