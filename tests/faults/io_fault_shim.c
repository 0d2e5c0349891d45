/* Preloaded into a program under test (LD_PRELOAD): makes the Nth read,
 * write, flush or rename of a regular file fail, or every write from the
 * Nth on (a full disk). Calls on pipes, terminals and sockets are not
 * counted. Settings come from the environment and are removed from it, so
 * programs this one starts run untouched:
 *   VX410_IOFAULT_AT      N: the counted call that fails (0 or unset: none)
 *   VX410_IOFAULT_OPS     letters of the calls counted: r read, w write,
 *                         f flush (fsync, fdatasync, fflush, fclose), n rename
 *                         (rename, renameat, renameat2, link); default "rwfn"
 *   VX410_IOFAULT_ERRNO   the error: EIO (default) or ENOSPC
 *   VX410_IOFAULT_FROM    1: every counted call from the Nth on fails
 *   VX410_IOFAULT_REPORT  file that receives "CALLS FAILED\n" at exit */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

enum { KIND_READ = 1, KIND_WRITE = 2, KIND_FLUSH = 4, KIND_RENAME = 8 };

static long failAt;
static int failErrno = EIO;
static int failFrom;
static unsigned kinds = KIND_READ | KIND_WRITE | KIND_FLUSH | KIND_RENAME;
static char reportPath[4096];
static pid_t owner;
static long calls;
static long failed;

static void take_settings(void) {
  const char* v = getenv("VX410_IOFAULT_AT");
  failAt = v ? strtol(v, NULL, 10) : 0;
  v = getenv("VX410_IOFAULT_OPS");
  if (v) {
    kinds = 0;
    for (; *v; ++v) {
      if (*v == 'r') kinds |= KIND_READ;
      if (*v == 'w') kinds |= KIND_WRITE;
      if (*v == 'f') kinds |= KIND_FLUSH;
      if (*v == 'n') kinds |= KIND_RENAME;
    }
  }
  v = getenv("VX410_IOFAULT_ERRNO");
  if (v && strcmp(v, "ENOSPC") == 0) failErrno = ENOSPC;
  v = getenv("VX410_IOFAULT_FROM");
  failFrom = v && strcmp(v, "1") == 0;
  v = getenv("VX410_IOFAULT_REPORT");
  if (v && strlen(v) < sizeof reportPath) strcpy(reportPath, v);
  owner = getpid();
  unsetenv("VX410_IOFAULT_AT");
  unsetenv("VX410_IOFAULT_REPORT");
  unsetenv("LD_PRELOAD");
}

__attribute__((constructor)) static void start(void) { take_settings(); }

__attribute__((destructor)) static void finish(void) {
  if (!reportPath[0] || getpid() != owner) return;
  char text[64];
  int n = snprintf(text, sizeof text, "%ld %ld\n", calls, failed);
  /* Straight to the kernel: the report is not a counted call. */
  long fd = syscall(SYS_openat, AT_FDCWD, reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  syscall(SYS_write, fd, text, (size_t)n);
  syscall(SYS_close, fd);
}

static int regular_fd(int fd) {
  struct stat sb;
  return fd >= 0 && fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode);
}

static int regular_path(int dirfd, const char* path) {
  struct stat sb;
  return path && fstatat(dirfd, path, &sb, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(sb.st_mode);
}

/* Counts one call of a kind; true when it is to fail (errno is then set). */
static int fail_now(unsigned kind) {
  if (!(kinds & kind)) return 0;
  long n = __atomic_add_fetch(&calls, 1, __ATOMIC_SEQ_CST);
  if (failAt <= 0 || (n != failAt && !(failFrom && n > failAt))) return 0;
  __atomic_add_fetch(&failed, 1, __ATOMIC_SEQ_CST);
  errno = failErrno;
  return 1;
}

/* The stream's error indicator, as a failed write of the library sets it. */
static void mark_error(FILE* f) { ((struct _IO_FILE*)f)->_flags |= 0x0020; /* _IO_ERR_SEEN */ }

#define REAL(name)                                                \
  ({                                                              \
    static __typeof__(&name) real_;                               \
    if (!real_) real_ = (__typeof__(&name))dlsym(RTLD_NEXT, #name); \
    real_;                                                        \
  })

ssize_t read(int fd, void* buf, size_t n) {
  if (regular_fd(fd) && fail_now(KIND_READ)) return -1;
  return REAL(read)(fd, buf, n);
}

ssize_t pread(int fd, void* buf, size_t n, off_t offset) {
  if (regular_fd(fd) && fail_now(KIND_READ)) return -1;
  return REAL(pread)(fd, buf, n, offset);
}

ssize_t pread64(int fd, void* buf, size_t n, off_t offset) {
  if (regular_fd(fd) && fail_now(KIND_READ)) return -1;
  return REAL(pread64)(fd, buf, n, offset);
}

ssize_t readv(int fd, const struct iovec* iov, int count) {
  if (regular_fd(fd) && fail_now(KIND_READ)) return -1;
  return REAL(readv)(fd, iov, count);
}

ssize_t write(int fd, const void* buf, size_t n) {
  if (regular_fd(fd) && fail_now(KIND_WRITE)) return -1;
  return REAL(write)(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
  if (regular_fd(fd) && fail_now(KIND_WRITE)) return -1;
  return REAL(pwrite)(fd, buf, n, offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t offset) {
  if (regular_fd(fd) && fail_now(KIND_WRITE)) return -1;
  return REAL(pwrite64)(fd, buf, n, offset);
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
  if (regular_fd(fd) && fail_now(KIND_WRITE)) return -1;
  return REAL(writev)(fd, iov, count);
}

int fsync(int fd) {
  if (regular_fd(fd) && fail_now(KIND_FLUSH)) return -1;
  return REAL(fsync)(fd);
}

int fdatasync(int fd) {
  if (regular_fd(fd) && fail_now(KIND_FLUSH)) return -1;
  return REAL(fdatasync)(fd);
}

/* The C library's streams write through its own internal calls, so they
 * are failed at the stream functions. */
size_t fread(void* buf, size_t size, size_t n, FILE* f) {
  if (regular_fd(fileno(f)) && fail_now(KIND_READ)) {
    mark_error(f);
    return 0;
  }
  return REAL(fread)(buf, size, n, f);
}

size_t fwrite(const void* buf, size_t size, size_t n, FILE* f) {
  if (regular_fd(fileno(f)) && fail_now(KIND_WRITE)) {
    mark_error(f);
    return 0;
  }
  return REAL(fwrite)(buf, size, n, f);
}

int fflush(FILE* f) {
  if (f && regular_fd(fileno(f)) && fail_now(KIND_FLUSH)) {
    mark_error(f);
    return EOF;
  }
  return REAL(fflush)(f);
}

int fclose(FILE* f) {
  if (f && regular_fd(fileno(f)) && fail_now(KIND_FLUSH)) {
    int e = errno;
    REAL(fclose)(f);
    errno = e;
    return EOF;
  }
  return REAL(fclose)(f);
}

int rename(const char* from, const char* to) {
  if (regular_path(AT_FDCWD, from) && fail_now(KIND_RENAME)) return -1;
  return REAL(rename)(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  if (regular_path(fromDir, from) && fail_now(KIND_RENAME)) return -1;
  return REAL(renameat)(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  if (regular_path(fromDir, from) && fail_now(KIND_RENAME)) return -1;
  return REAL(renameat2)(fromDir, from, toDir, to, flags);
}

int link(const char* from, const char* to) {
  if (regular_path(AT_FDCWD, from) && fail_now(KIND_RENAME)) return -1;
  return REAL(link)(from, to);
}
