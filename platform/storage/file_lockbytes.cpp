/*
 * Adapts an open file descriptor to ILockBytes using positioned reads and writes (pread and
 * pwrite), so the descriptor's own file offset is never used or moved. Failed system calls become
 * storage results through StgErrorFromErrno. The object is reference counted and closes the
 * descriptor when the last reference goes. It offers no region locks; whole-file sharing is
 * arranged with flock by the code that opens the descriptor.
 */
#include "platform/storage/file_lockbytes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/combase.h"

namespace vx410::storage {

// Several errno values share one result. For example, ENOTDIR, ENAMETOOLONG and ELOOP all mean a
// path could not be followed, so each gives STG_E_PATHNOTFOUND. Any value not listed becomes
// STG_E_UNKNOWN.
HRESULT StgErrorFromErrno(int err) {
  switch (err) {
    case ENOENT: return STG_E_FILENOTFOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return STG_E_PATHNOTFOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return STG_E_ACCESSDENIED;
    case EMFILE:
    case ENFILE: return STG_E_TOOMANYOPENFILES;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return STG_E_MEDIUMFULL;
    case ENOMEM: return STG_E_INSUFFICIENTMEMORY;
    case EEXIST: return STG_E_FILEALREADYEXISTS;
    case EWOULDBLOCK: return STG_E_SHAREVIOLATION;
    default: return STG_E_UNKNOWN;
  }
}

FileLockBytes::~FileLockBytes() {
  if (fd_ >= 0) close(fd_);
}

HRESULT FileLockBytes::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_ILockBytes) {
    *ppv = static_cast<ILockBytes*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG FileLockBytes::Release() {
  // The new count is kept in n before a possible delete, so the return never reads the freed
  // object.
  ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

HRESULT FileLockBytes::ReadAt(ULARGE_INTEGER offset, void* pv, ULONG cb, ULONG* pcbRead) {
  if (pcbRead) *pcbRead = 0;
  if (!pv && cb) return STG_E_INVALIDPOINTER;
  ULONG done = 0;
  // pread may return fewer bytes than asked, so this loops. EINTR restarts the call, and a zero
  // return means end of file. A read past the end therefore succeeds, with *pcbRead smaller than
  // cb.
  while (done < cb) {
    ssize_t n = pread(fd_, static_cast<char*>(pv) + done, cb - done, static_cast<off_t>(offset.QuadPart + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return STG_E_READFAULT;
    }
    if (n == 0) break;
    done += static_cast<ULONG>(n);
  }
  if (pcbRead) *pcbRead = done;
  return S_OK;
}

HRESULT FileLockBytes::WriteAt(ULARGE_INTEGER offset, const void* pv, ULONG cb, ULONG* pcbWritten) {
  if (pcbWritten) *pcbWritten = 0;
  if (!pv && cb) return STG_E_INVALIDPOINTER;
  ULONG done = 0;
  while (done < cb) {
    ssize_t n = pwrite(fd_, static_cast<const char*>(pv) + done, cb - done, static_cast<off_t>(offset.QuadPart + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      HRESULT hr = StgErrorFromErrno(errno);
      if (pcbWritten) *pcbWritten = done;
      // Only a full medium or denied access keeps its own code; every other failure becomes
      // STG_E_WRITEFAULT. *pcbWritten still tells how many bytes got out before the failure.
      return hr == STG_E_MEDIUMFULL || hr == STG_E_ACCESSDENIED ? hr : STG_E_WRITEFAULT;
    }
    done += static_cast<ULONG>(n);
  }
  if (pcbWritten) *pcbWritten = done;
  return S_OK;
}

// Commits make the file consistent for every reader; syncing to the disk
// medium is left to the system.
HRESULT FileLockBytes::Flush() { return S_OK; }

HRESULT FileLockBytes::SetSize(ULARGE_INTEGER cb) {
  // off_t is signed, so a size above INT64_MAX cannot reach ftruncate and is reported as a full
  // medium.
  if (cb.QuadPart > static_cast<ULONGLONG>(INT64_MAX)) return STG_E_MEDIUMFULL;
  if (ftruncate(fd_, static_cast<off_t>(cb.QuadPart)) != 0) {
    HRESULT hr = StgErrorFromErrno(errno);
    return hr == STG_E_MEDIUMFULL || hr == STG_E_ACCESSDENIED ? hr : STG_E_WRITEFAULT;
  }
  return S_OK;
}

// Byte-range locking is not offered, matching the zero grfLocksSupported that Stat reports.
HRESULT FileLockBytes::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }
HRESULT FileLockBytes::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }

HRESULT FileLockBytes::Stat(STATSTG* st, DWORD flag) {
  if (!st) return STG_E_INVALIDPOINTER;
  std::memset(st, 0, sizeof *st);
  struct stat sb{};
  if (fstat(fd_, &sb) != 0) return STG_E_ACCESSDENIED;
  st->type = STGTY_LOCKBYTES;
  st->cbSize.QuadPart = static_cast<ULONGLONG>(sb.st_size);
  st->grfMode = mode_;
  st->grfLocksSupported = 0;
  if (!(flag & STATFLAG_NONAME)) {
    // The name and its terminator are copied into task memory, which the caller frees with
    // CoTaskMemFree.
    auto* name = static_cast<OLECHAR*>(CoTaskMemAlloc((name_.size() + 1) * sizeof(OLECHAR)));
    if (!name) return STG_E_INSUFFICIENTMEMORY;
    std::memcpy(name, name_.c_str(), (name_.size() + 1) * sizeof(OLECHAR));
    st->pwcsName = name;
  }
  return S_OK;
}

}  // namespace vx410::storage
