// The simulated camera's file layer on POSIX systems: flock on the lock file,
// mkstemp, fsync and rename for whole-file replacement.
#include "driver/sim_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace vx410sim {
namespace {

// Builds "what: reason" from errno, so it has to be called straight after the failing call, before
// any other call can change errno.
std::string sys_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// Closes a descriptor on every way out.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  // Closes now and answers close's result.
  int Close() {
    const int rc = close(fd_);
    // The descriptor is marked closed so that the destructor does not close the same number a
    // second time, when it may already belong to another open file.
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

}  // namespace

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Only a leading '/' counts, so "x", "./x" and the empty string are all relative.
bool is_absolute_path(const std::string& path) { return !path.empty() && path[0] == '/'; }

// HOME comes first, then the password entry of the current user, then "/" when neither gives a
// folder; for example, HOME=/home/u gives "/home/u/.local/state".
std::string user_state_base() {
  std::string base = env_text("HOME");
  if (base.empty()) {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
      base = pw->pw_dir;
    } else {
      base = "/";
    }
  }
  return base + "/.local/state";
}

std::filesystem::path fs_path(const std::string& path) { return std::filesystem::path(path); }

bool make_dirs(const std::string& path, std::string& err) {
  if (path.empty()) {
    err = "empty state directory name";
    return false;
  }
  std::string cur;
  size_t pos = 0;
  // Each round extends cur to the next '/'. For "/a/b", mkdir is tried on "/a" and then on "/a/b".
  // For "a/b", it is tried on "a" and then on "a/b". The search starts at pos + 1, so a leading
  // '/' is never taken alone.
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    cur = path.substr(0, pos);
    if (cur.empty()) continue;
    // EEXIST is accepted, so parents that already exist, and the folder itself, do not count as
    // failures. Mode 0700 applies only to folders made here, and the umask still narrows it.
    if (mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) {
      err = sys_error("cannot create " + cur);
      return false;
    }
  }
  struct stat sb;
  // mkdir also answers EEXIST when the name is an ordinary file, so only this final stat proves
  // that the path is a folder.
  if (stat(path.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) {
    err = path + " is not a directory";
    return false;
  }
  return true;
}

Presence file_presence(const std::string& path, std::string& err) {
  struct stat sb;
  if (stat(path.c_str(), &sb) == 0) return Presence::kThere;
  if (errno == ENOENT) return Presence::kMissing;
  err = sys_error("cannot read " + path);
  return Presence::kUnknown;
}

long long file_size(const std::string& path) {
  struct stat sb;
  return stat(path.c_str(), &sb) == 0 ? static_cast<long long>(sb.st_size) : -1;
}

bool read_file(const std::string& path, std::vector<uint8_t>& out, std::string& err) {
  // O_CLOEXEC keeps the descriptor out of any program started by exec.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = sys_error("cannot open " + path);
    return false;
  }
  FdCloser closer(fd);
  // After a read error, out still holds the bytes read so far, so only the return value says
  // whether it is whole.
  out.clear();
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = sys_error("cannot read " + path);
      return false;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return true;
}

bool write_file_atomic(const std::string& path, const void* data, size_t size, std::string& err) {
  // The temporary file goes in the target's own folder so that rename stays on one file system and
  // replaces the target in one step. For example, "state/cam.bin" gives "state/.tmp-XXXXXX", and a
  // bare name uses ".".
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string tmpl = dir + "/.tmp-XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  // mkstemp rewrites the XXXXXX inside name and creates the file exclusively with mode 0600;
  // rename keeps that mode, and that is how the replaced file stays private.
  int fd = mkstemp(name.data());
  if (fd < 0) {
    err = sys_error("cannot create a temporary file in " + dir);
    return false;
  }
  FdCloser closer(fd);
  // The temporary file goes on every way out (a throw included) until it
  // is renamed into place.
  struct Unlinker {
    const char* name;
    ~Unlinker() {
      if (name) unlink(name);
    }
  } unlinker{name.data()};
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t left = size;
  bool ok = true;
  while (left > 0) {
    // write may take fewer bytes than asked, so the loop moves p on by what was written until
    // nothing is left.
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // fsync runs before rename, so the new data is on the disk before the name points at it.
  if (ok && fsync(fd) != 0) ok = false;
  // The message is taken here, while errno still holds the write or fsync failure and before close
  // can overwrite it.
  if (!ok) err = sys_error("cannot write " + path);
  // close can report a write error that was put off until then; it is only reported when nothing
  // failed before it.
  if (closer.Close() != 0 && ok) {
    ok = false;
    err = sys_error("cannot write " + path);
  }
  if (ok && rename(name.data(), path.c_str()) != 0) {
    ok = false;
    err = sys_error("cannot replace " + path);
  }
  if (!ok) return false;
  // After rename the temporary name no longer exists, so the unlinker is disarmed.
  unlinker.name = nullptr;
  // Syncing the folder makes the rename itself durable. A failure here is ignored because the
  // replacement has already taken place.
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

bool remove_file(const std::string& path, std::string& err) {
  // ENOENT means the file is already gone, which counts as success.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    err = sys_error("cannot remove " + path);
    return false;
  }
  return true;
}

void set_file_time(const std::string& path, long long epoch) {
  // Element 0 is the access time and element 1 the modification time; both get the same whole
  // second.
  const struct timespec times[2] = {{static_cast<time_t>(epoch), 0}, {static_cast<time_t>(epoch), 0}};
  // A flags value of 0 makes utimensat follow a symbolic link to its target.
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

bool make_temp_file(const std::string& prefix, std::string& path) {
  const std::string tmp = env_text("TMPDIR");
  // For example, with prefix "vx410sim-fpx-" and TMPDIR unset, the template is
  // "/tmp/vx410sim-fpx-XXXXXX".
  std::string name = (tmp.empty() ? std::string("/tmp") : tmp) + "/" + prefix + "XXXXXX";
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  const int fd = mkstemp(buf.data());
  if (fd < 0) return false;
  // Only the name is wanted; the empty file with mode 0600 stays on the disk for the caller.
  close(fd);
  path = buf.data();
  return true;
}

long long local_utc_offset(long long epoch) {
  const time_t when = static_cast<time_t>(epoch);
  struct tm lt;
  if (!localtime_r(&when, &lt)) return 0;
  // tm_gmtoff already includes any daylight saving in force at that moment, for example 3600 for
  // UTC+1. A failed conversion gives 0.
  return lt.tm_gmtoff;
}

intptr_t lock_file_acquire(const std::string& path, std::string& err) {
  // O_CREAT lets the first process to arrive create the lock file, with mode 0600.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    err = sys_error("cannot open " + path);
    return -1;
  }
  int r;
  // flock blocks until every other holder lets go; a wait cut short by a signal is started again.
  while ((r = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (r != 0) {
    err = sys_error("cannot lock " + path);
    close(fd);
    return -1;
  }
  // The descriptor itself is the handle, and the lock lasts as long as the descriptor stays open.
  return fd;
}

void lock_file_release(intptr_t lock) {
  if (lock >= 0) close(static_cast<int>(lock));  // releases the flock
}

}  // namespace vx410sim
