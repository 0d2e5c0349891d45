// Named mutexes: lock files in the user's private runtime directory, held
// with flock, so the name is known to every process of the user and is freed
// by the system when its holder closes it or dies.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/internal/kernel_state.h"

namespace vx410::internal {

namespace {

// Opens (creating it if needed) a directory that only this user can use,
// refusing one that is a link, someone else's, or open to others.
int OpenPrivateDirectory(const std::string& path, DWORD* error) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = ErrorFromErrno(errno);
    return -1;
  }
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *error = errno == ELOOP || errno == ENOTDIR ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno);
    return -1;
  }
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
    close(fd);
    *error = ERROR_ACCESS_DENIED;
    return -1;
  }
  return fd;
}

int OpenRuntimeDirectory(DWORD* error) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && xdg[0] == '/') return OpenPrivateDirectory(std::string(xdg) + "/vx410", error);
  return OpenPrivateDirectory("/tmp/vx410-" + std::to_string(getuid()), error);
}

// Every byte outside [A-Za-z0-9_-] becomes %XX, so a name never contains '/'
// and never starts with '.': it cannot leave the directory.
std::string EncodeName(const char* name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out = "mutex-";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    if ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_' || *p == '-') {
      out += static_cast<char>(*p);
    } else {
      out += '%';
      out += hex[*p >> 4];
      out += hex[*p & 15];
    }
  }
  return out + ".lock";
}

class NamedMutex final : public KernelObject {
 public:
  NamedMutex(int fd, bool holds) : fd_(fd), holds_(holds) {}
  ~NamedMutex() override { close(fd_); }  // closing the only description frees the name

  bool Waitable() const override { return true; }
  bool Signalled(DWORD thread) override {
    if (!holds_) holds_ = flock(fd_, LOCK_EX | LOCK_NB) == 0;
    return holds_ && (count_ == 0 || owner_ == thread);
  }
  void Acquire(DWORD thread) override {
    owner_ = thread;
    ++count_;
  }
  bool NeedsPolling() const override { return !holds_; }
  bool Release(DWORD thread) {
    if (count_ == 0 || owner_ != thread) return false;
    if (--count_ == 0) owner_ = 0;
    return true;
  }

 private:
  const int fd_;
  bool holds_;
  DWORD owner_ = 0;
  unsigned count_ = 0;
};

}  // namespace

std::shared_ptr<KernelObject> NewNamedMutex(const char* name, bool* existed, DWORD* error) {
  std::string file = EncodeName(name);
  if (file.size() > 255) {
    *error = ERROR_FILENAME_EXCED_RANGE;
    return nullptr;
  }
  int dir = OpenRuntimeDirectory(error);
  if (dir < 0) return nullptr;
  int fd = openat(dir, file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  int openErrno = errno;
  close(dir);
  if (fd < 0) {
    *error = openErrno == ELOOP ? ERROR_ACCESS_DENIED : ErrorFromErrno(openErrno);
    return nullptr;
  }
  bool holds = flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (!holds && errno != EWOULDBLOCK) {
    *error = ErrorFromErrno(errno);
    close(fd);
    return nullptr;
  }
  *existed = !holds;
  return std::make_shared<NamedMutex>(fd, holds);
}

bool ReleaseNamedMutex(KernelObject* mutex, DWORD thread, bool* isNamed) {
  auto* named = dynamic_cast<NamedMutex*>(mutex);
  *isNamed = named != nullptr;
  return named && named->Release(thread);
}

}  // namespace vx410::internal

// The kernel lists every flock in /proc/locks with the holder's process id and
// the locked file's device and inode.
STDAPI_(DWORD) VX410GetNamedMutexHolder(LPCSTR name) {
  using namespace vx410::internal;
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD error = ERROR_SUCCESS;
  int dir = OpenRuntimeDirectory(&error);
  if (dir < 0) {
    SetLastError(error);
    return 0;
  }
  struct stat st{};
  bool exists = fstatat(dir, EncodeName(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  close(dir);
  SetLastError(ERROR_SUCCESS);
  if (!exists) return 0;  // never created: nobody holds it
  std::ifstream locks("/proc/locks");
  if (!locks) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 4242 00:2b:1234 0 EOF"; waiters carry "->".
    std::istringstream in(line);
    std::string id, type, mode, access, device;
    unsigned long pid = 0;
    if (!(in >> id >> type) || type == "->" || type != "FLOCK") continue;
    if (!(in >> mode >> access >> pid >> device)) continue;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(device.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
    if (inode == st.st_ino && major == ::major(st.st_dev) && minor == ::minor(st.st_dev)) return static_cast<DWORD>(pid);
  }
  return 0;
}
