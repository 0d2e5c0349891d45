// fpx on POSIX systems: descriptors, stat and isatty.
#include "tools/fpx/fpx_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// The system passes arguments as plain bytes, so they are taken unchanged as UTF-8, one string for
// each of argv[0] to argv[argc-1].
std::vector<std::string> FpxProgramArguments(int argc, char** argv) { return {argv, argv + argc}; }

std::string FpxToolkitName(const std::string& path) { return path; }

namespace {

// The type comes from the mode bits alone, so a pipe, a device or (under lstat) a symbolic link
// leaves both flags false. A negative st_size is reported as 0.
void Describe(const struct stat& st, FpxFileInfo& info) {
  info.regular = S_ISREG(st.st_mode);
  info.directory = S_ISDIR(st.st_mode);
  info.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace

bool FpxPathInfo(const std::string& path, bool followLinks, FpxFileInfo& info) {
  struct stat st;
  // With followLinks false, lstat describes the link itself, so a link reports neither regular nor
  // directory even when its target is a regular file.
  if ((followLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return false;
  Describe(st, info);
  return true;
}

// find_last_of answers npos when there is no '/', and npos + 1 wraps to 0. So "a.fpx" gives 0 and
// "/x/a.fpx" gives 3.
size_t FpxNameStart(const std::string& path) { return path.find_last_of('/') + 1; }

bool FpxSameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  // The device and inode pair identifies one file. Both calls use stat, which follows links, so a
  // link and its target compare equal.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int FpxOpenInput(const std::string& path, FpxFileInfo& info, std::string& reason) {
  struct stat st;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fstat(fd, &st) != 0) {
    // errno is saved before close, which may overwrite it, so the reason describes the failed open
    // or fstat.
    const int e = errno;
    if (fd >= 0) close(fd);
    reason = e == ENOENT ? "not found" : e == EACCES ? "permission denied" : std::strerror(e);
    return -1;
  }
  // A read-only open of a directory can succeed on POSIX, so directories are turned away only
  // after fstat has seen the opened descriptor.
  if (S_ISDIR(st.st_mode)) {
    close(fd);
    reason = "is a directory";
    return -1;
  }
  Describe(st, info);
  return fd;
}

bool FpxReadFully(int fd, uint8_t* out, size_t count, size_t& got, std::string& reason) {
  got = 0;
  while (got < count) {
    const ssize_t n = read(fd, out + got, count - got);
    // An interrupted read is retried. A short read loops for the rest, and 0 means end of file,
    // which is still success with got below count.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = errno == EISDIR ? "is a directory" : std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool FpxReadAt(int fd, uint64_t offset, uint8_t* out, size_t size, std::string& reason) {
  size_t done = 0;
  // errno is cleared first, so a pread that returns 0 (the file ends before size bytes) reports
  // EIO and not a stale errno.
  errno = 0;
  while (done < size) {
    // pread reads at an explicit offset and leaves the descriptor's own position where it was.
    const ssize_t n = pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      reason = std::strerror(errno ? errno : EIO);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool FpxSeek(int fd, uint64_t offset) {
  // Success means lseek returned exactly the requested offset as the new position.
  return lseek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

void FpxClose(int fd) { close(fd); }

FILE* FpxOpenOutput(const std::string& path) { return std::fopen(path.c_str(), "wb"); }

void FpxBinaryStandardOutput() {}

bool FpxIsTerminal(FILE* stream) { return isatty(fileno(stream)) != 0; }

bool FpxIsRegularStream(FILE* stream) {
  struct stat st;
  return fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode);
}

bool FpxSeekStream(FILE* stream, uint64_t offset) { return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0; }
