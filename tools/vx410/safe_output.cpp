#include "tools/vx410/safe_output.h"

#include <fcntl.h>
#include <pthread.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace vx410tool {

namespace {

// The one temporary file in flight, for the signal handler: its path is
// copied in before the flag is raised and the flag is lowered before the
// path changes.
volatile sig_atomic_t gPendingActive = 0;
char gPendingPath[PATH_MAX];

void Publish(const std::string& path) {
  gPendingActive = 0;
  if (path.empty() || path.size() >= sizeof gPendingPath) return;
  std::memcpy(gPendingPath, path.c_str(), path.size() + 1);
  gPendingActive = 1;
}

mode_t Umask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

void RemovePendingFileFromSignal() {
  if (gPendingActive) unlink(gPendingPath);
}

bool PendingFile::Create(const std::string& target, std::string* error) {
  Discard();
  namespace fs = std::filesystem;
  fs::path path(target);
  fs::path dir = path.parent_path();
  std::string base = path.filename().string();
  if (base.empty()) {
    *error = target + ": not a file name";
    return false;
  }
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
      *error = "cannot create the folder " + dir.string() + ": " + ec.message();
      return false;
    }
  }
  // A short prefix of the name keeps the temporary name within limits.
  std::string name = ".";
  name += base.substr(0, 200);
  name += ".XXXXXX.part";
  std::string temp = (dir.empty() ? fs::path(name) : dir / name).string();
  // An interrupt between creating the file and publishing its name would
  // leave it behind: creating and publishing are one step for the handler.
  sigset_t interrupts, previous;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigaddset(&interrupts, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
  int fd = mkstemps(temp.data(), 5);
  const int err = errno;
  if (fd >= 0) {
    close(fd);
    Publish(temp);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (fd < 0) {
    *error = "cannot write in " + (dir.empty() ? std::string(".") : dir.string()) + ": " + std::strerror(err);
    return false;
  }
  target_ = target;
  temp_ = temp;
  return true;
}

PendingFile::Commit PendingFile::CommitTo(bool replace, std::string* error) {
  if (temp_.empty()) {
    *error = "nothing was written";
    return Commit::kFailed;
  }
  chmod(temp_.c_str(), 0666 & ~Umask());
  // An interrupt between the rename and lowering the flag would remove
  // nothing yet report a failure for a file that is in place: the commit is
  // one step for the signal handler, which runs after it.
  sigset_t interrupts, previous;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigaddset(&interrupts, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
  const Commit result = Rename(replace, error);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return result;
}

PendingFile::Commit PendingFile::Rename(bool replace, std::string* error) {
  int r = replace ? rename(temp_.c_str(), target_.c_str())
                  : renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
  if (r != 0 && !replace && (errno == EINVAL || errno == ENOSYS)) {
    // File systems without the no-replace rename: a hard link refuses an
    // existing name just the same.
    r = link(temp_.c_str(), target_.c_str());
    if (r == 0) unlink(temp_.c_str());
  }
  if (r != 0) {
    if (errno == EEXIST) return Commit::kExists;
    *error = "cannot write " + target_ + ": " + std::strerror(errno);
    return Commit::kFailed;
  }
  gPendingActive = 0;
  temp_.clear();
  return Commit::kDone;
}

void PendingFile::Discard() {
  if (temp_.empty()) return;
  gPendingActive = 0;
  unlink(temp_.c_str());
  temp_.clear();
}

}  // namespace vx410tool
