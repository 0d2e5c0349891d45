// The Stg* entry points: compound files on disk and on a caller's ILockBytes.
// The platform headers come first: the C library's file-lock macros would
// otherwise clash with the lock-type names of the storage interfaces.
#include "platform/combase.h"
#include "platform/storage/compound_file.h"
#include "platform/storage/file_lockbytes.h"
#include "platform/storage/storage.h"
#include "platform/storage/storage_objects.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

using vx410::storage::CheckModeFlags;
using vx410::storage::CompoundFile;
using vx410::storage::FileLockBytes;
using vx410::storage::MakeRootStorage;
using vx410::storage::ModeWrites;
using vx410::storage::StgErrorFromErrno;

namespace {

// File names cross the interface as UTF-16; the file system takes UTF-8.
bool ToUtf8(const OLECHAR* in, std::string* out) {
  out->clear();
  for (std::size_t i = 0; in[i]; ++i) {
    std::uint32_t c = in[i];
    // A high surrogate must be followed by a low one, and the pair combines into one code point.
    // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. At the end of the
    // string the next unit is the terminator, which fails the range test. A lone low surrogate is
    // refused.
    if (c >= 0xD800 && c <= 0xDBFF) {
      std::uint32_t lo = in[i + 1];
      if (lo < 0xDC00 || lo > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    // The code point is written in one to four bytes, chosen by its range. For example, U+00E9 is
    // below 0x800 and gives 0xC3 0xA9.
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (c >> 12)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (c >> 18)));
      out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  // A name that converts to nothing gives false, so callers report an empty path as
  // STG_E_INVALIDNAME.
  return !out->empty();
}

std::u16string FromUtf8(const std::string& s) {
  std::u16string out;
  // The length of each sequence comes from the top bits of its lead byte, and each following byte
  // adds its low six bits. A sequence cut short by the end of the string is dropped. Code points
  // from 0x10000 up are split back into a surrogate pair.
  for (std::size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    std::uint32_t c;
    std::size_t n;
    if (b < 0x80) c = b, n = 1;
    else if ((b >> 5) == 6) c = b & 0x1F, n = 2;
    else if ((b >> 4) == 14) c = b & 0x0F, n = 3;
    else c = b & 0x07, n = 4;
    if (i + n > s.size()) break;
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// Missing file and missing folder are told apart as the platform does.
HRESULT OpenError(int err, const std::string& path) {
  if (err == ENOENT) {
    // The folder is everything before the last '/'. A name with no slash, or whose only slash
    // comes first, has an empty folder and counts as a missing file. If the folder cannot be
    // stat'ed or is not a directory, the folder is what is missing.
    std::string dir = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
    struct stat sb{};
    if (!dir.empty() && (stat(dir.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode))) return STG_E_PATHNOTFOUND;
    return STG_E_FILENOTFOUND;
  }
  return StgErrorFromErrno(err);
}

// Sharing between opens of one file, in any process: writers and readers
// that deny writing hold a lock on the whole file.
HRESULT LockForMode(int fd, DWORD mode) {
  // The value 0x70 masks the share bits. Writers, exclusive opens and deny-read opens take an
  // exclusive lock, and deny-write readers take a shared one. Deny-none readers take no lock, so
  // they never conflict.
  const DWORD share = mode & 0x70;
  int op;
  if (ModeWrites(mode) || share == STGM_SHARE_EXCLUSIVE || share == STGM_SHARE_DENY_READ) op = LOCK_EX;
  else if (share == STGM_SHARE_DENY_WRITE) op = LOCK_SH;
  else return S_OK;
  // With LOCK_NB a conflicting lock fails at once with EWOULDBLOCK instead of waiting, and that is
  // reported as a share violation. EINTR retries.
  while (flock(fd, op | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? STG_E_SHAREVIOLATION : STG_E_LOCKVIOLATION;
  }
  return S_OK;
}

// Direct mode with write access needs an exclusive share, as on the platform.
HRESULT CheckRootMode(DWORD mode) {
  HRESULT hr = CheckModeFlags(mode);
  if (FAILED(hr)) return hr;
  // Priority and convert opens are refused at the root. A direct-mode opener that writes must deny
  // all sharing.
  if (mode & (STGM_PRIORITY | STGM_CONVERT)) return STG_E_INVALIDFLAG;
  if (!(mode & STGM_TRANSACTED) && ModeWrites(mode) && (mode & 0x70) != STGM_SHARE_EXCLUSIVE) {
    return STG_E_INVALIDFLAG;
  }
  return S_OK;
}

HRESULT Finish(std::shared_ptr<CompoundFile> file, DWORD mode, IStorage** out) {
  return MakeRootStorage(std::move(file), mode, out);
}

template <class F>
HRESULT Guarded(F&& f) {
  // C++ exceptions must not cross the C entry points. bad_alloc becomes STG_E_INSUFFICIENTMEMORY
  // and any other exception becomes STG_E_UNKNOWN.
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  } catch (...) {
    return STG_E_UNKNOWN;
  }
}

}  // namespace

STDAPI StgCreateDocfile(const OLECHAR* name, DWORD grfMode, DWORD reserved, IStorage** ppstg) {
  if (!ppstg) return STG_E_INVALIDPOINTER;
  *ppstg = nullptr;
  if (reserved) return STG_E_INVALIDPARAMETER;
  HRESULT hr = CheckRootMode(grfMode);
  if (FAILED(hr)) return hr;
  // Creating a file needs write access, whatever the share and create flags say.
  if (!ModeWrites(grfMode)) return STG_E_INVALIDFLAG;
  return Guarded([&]() -> HRESULT {
    std::string path;
    bool deleteOnRelease = (grfMode & STGM_DELETEONRELEASE) != 0;
    bool created = false;
    int fd;
    if (!name) {
      // A private temporary file with a unique name, gone at the last release.
      const char* tmp = std::getenv("TMPDIR");
      path = std::string(tmp && *tmp ? tmp : "/tmp") + "/~vx410stgXXXXXX";
      // mkstemp fills in the XXXXXX suffix in place, which is why the path's own buffer is passed.
      // Close-on-exec is set afterwards because mkstemp takes no open flags.
      fd = mkstemp(path.data());
      if (fd < 0) return OpenError(errno, path);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
      created = true;
      deleteOnRelease = true;
    } else {
      if (!ToUtf8(name, &path)) return STG_E_INVALIDNAME;
      // With STGM_CREATE an existing file is reused and emptied later. Without it, O_EXCL turns an
      // existing file into STG_E_FILEALREADYEXISTS.
      if (grfMode & STGM_CREATE) {
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) return OpenError(errno, path);
      } else {
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return errno == EEXIST ? STG_E_FILEALREADYEXISTS : OpenError(errno, path);
        created = true;
      }
    }
    hr = LockForMode(fd, grfMode);
    // Truncation waits until the lock is held, so a file another open is using is not emptied. A
    // file made by this call is already empty and is not truncated.
    if (SUCCEEDED(hr) && !created && ftruncate(fd, 0) != 0) hr = StgErrorFromErrno(errno);
    if (FAILED(hr)) {
      close(fd);
      // On failure, only a file this call created is removed; a reused file is left in place.
      if (created) unlink(path.c_str());
      return hr;
    }
    // A temporary file has no caller name, so the name reported by Stat comes from its path.
    std::u16string wide = name ? std::u16string(name) : FromUtf8(path);
    auto* bytes = new FileLockBytes(fd, wide, grfMode);
    std::shared_ptr<CompoundFile> file;
    try {
      // If the CompoundFile cannot be built, the byte array is released and a file made here is
      // unlinked before the exception reaches Guarded.
      file = std::make_shared<CompoundFile>(bytes, true);
    } catch (...) {
      bytes->Release();
      if (created || deleteOnRelease) unlink(path.c_str());
      throw;
    }
    // The creating reference is dropped once the CompoundFile holds its own.
    bytes->Release();
    file->rootName() = wide;
    if (deleteOnRelease) file->SetDeleteOnRelease(path);
    hr = file->InitNew();
    if (FAILED(hr)) {
      // If initialising fails, a file made here is marked for delete on release. Dropping file on
      // return then removes it, while a reused file is kept.
      if (created) file->SetDeleteOnRelease(path);
      return hr;
    }
    return Finish(std::move(file), grfMode, ppstg);
  });
}

STDAPI StgOpenStorage(const OLECHAR* name, IStorage* priority, DWORD grfMode, SNB exclude, DWORD reserved,
                      IStorage** ppstg) {
  if (!ppstg) return STG_E_INVALIDPOINTER;
  *ppstg = nullptr;
  if (!name) return STG_E_INVALIDNAME;
  if (reserved || priority) return STG_E_INVALIDPARAMETER;
  // A priority storage and exclusions are refused before any file is opened.
  if (exclude) return STG_E_INVALIDFUNCTION;
  HRESULT hr = CheckRootMode(grfMode);
  if (FAILED(hr)) return hr;
  if (grfMode & STGM_CREATE) return STG_E_INVALIDFLAG;
  if (grfMode & STGM_DELETEONRELEASE) return STG_E_INVALIDFUNCTION;
  return Guarded([&]() -> HRESULT {
    std::string path;
    if (!ToUtf8(name, &path)) return STG_E_INVALIDNAME;
    const bool writes = ModeWrites(grfMode);
    // The file is opened read-only unless the mode writes, so files without write permission can
    // still be read.
    int fd = open(path.c_str(), (writes ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return OpenError(errno, path);
    struct stat sb{};
    // Anything but a regular file, such as a directory, is refused as access denied.
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
      close(fd);
      return STG_E_ACCESSDENIED;
    }
    hr = LockForMode(fd, grfMode);
    if (FAILED(hr)) {
      close(fd);
      return hr;
    }
    auto* bytes = new FileLockBytes(fd, name, grfMode);
    std::shared_ptr<CompoundFile> file;
    try {
      file = std::make_shared<CompoundFile>(bytes, writes);
    } catch (...) {
      bytes->Release();
      throw;
    }
    bytes->Release();
    file->rootName() = name;
    // If loading fails, file is dropped on return, which releases the byte array and closes the
    // descriptor.
    hr = file->Load();
    if (FAILED(hr)) return hr;
    return Finish(std::move(file), grfMode, ppstg);
  });
}

STDAPI StgCreateDocfileOnILockBytes(ILockBytes* lkbyt, DWORD grfMode, DWORD reserved, IStorage** ppstg) {
  if (!ppstg) return STG_E_INVALIDPOINTER;
  *ppstg = nullptr;
  if (!lkbyt) return STG_E_INVALIDPOINTER;
  if (reserved) return STG_E_INVALIDPARAMETER;
  HRESULT hr = CheckRootMode(grfMode);
  if (FAILED(hr)) return hr;
  if (!ModeWrites(grfMode)) return STG_E_INVALIDFLAG;
  if (grfMode & STGM_DELETEONRELEASE) return STG_E_INVALIDFLAG;  // a byte array is not ours to delete
  return Guarded([&]() -> HRESULT {
    // Without STGM_CREATE only an empty byte array may be used; one holding data gives
    // STG_E_FILEALREADYEXISTS. With STGM_CREATE its contents are overwritten by InitNew.
    if (!(grfMode & STGM_CREATE)) {
      STATSTG st{};
      hr = lkbyt->Stat(&st, STATFLAG_NONAME);
      if (FAILED(hr)) return hr;
      CoTaskMemFree(st.pwcsName);
      if (st.cbSize.QuadPart > 0) return STG_E_FILEALREADYEXISTS;
    }
    // No root name is set here, so the root storage's Stat reports no name for a bare byte array.
    auto file = std::make_shared<CompoundFile>(lkbyt, true);
    hr = file->InitNew();
    if (FAILED(hr)) return hr;
    return Finish(std::move(file), grfMode, ppstg);
  });
}

STDAPI StgOpenStorageOnILockBytes(ILockBytes* lkbyt, IStorage* priority, DWORD grfMode, SNB exclude, DWORD reserved,
                                  IStorage** ppstg) {
  if (!ppstg) return STG_E_INVALIDPOINTER;
  *ppstg = nullptr;
  if (!lkbyt) return STG_E_INVALIDPOINTER;
  if (reserved || priority) return STG_E_INVALIDPARAMETER;
  if (exclude) return STG_E_INVALIDFUNCTION;
  HRESULT hr = CheckRootMode(grfMode);
  if (FAILED(hr)) return hr;
  if (grfMode & STGM_CREATE) return STG_E_INVALIDFLAG;
  if (grfMode & STGM_DELETEONRELEASE) return STG_E_INVALIDFUNCTION;
  return Guarded([&]() -> HRESULT {
    // Write access to the file follows the mode, so a read-only open never writes to the caller's
    // byte array.
    auto file = std::make_shared<CompoundFile>(lkbyt, ModeWrites(grfMode));
    hr = file->Load();
    if (FAILED(hr)) return hr;
    return Finish(std::move(file), grfMode, ppstg);
  });
}

STDAPI StgIsStorageFile(const OLECHAR* name) {
  if (!name) return STG_E_INVALIDNAME;
  return Guarded([&]() -> HRESULT {
    std::string path;
    if (!ToUtf8(name, &path)) return STG_E_INVALIDNAME;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return OpenError(errno, path);
    // Only the first eight bytes are compared with the signature. A shorter file or different
    // bytes give S_FALSE, and a failed read gives STG_E_READFAULT.
    static constexpr unsigned char kSig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    unsigned char buf[8] = {};
    ssize_t n = pread(fd, buf, sizeof buf, 0);
    close(fd);
    if (n < 0) return STG_E_READFAULT;
    return n == 8 && std::memcmp(buf, kSig, 8) == 0 ? S_OK : S_FALSE;
  });
}

STDAPI ReadClassStg(IStorage* stg, CLSID* clsid) {
  if (!stg || !clsid) return E_INVALIDARG;
  STATSTG st{};
  // Stat is asked for no name, so no task memory is allocated and nothing needs freeing.
  HRESULT hr = stg->Stat(&st, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  *clsid = st.clsid;
  return S_OK;
}

STDAPI WriteClassStg(IStorage* stg, REFCLSID clsid) {
  if (!stg) return E_INVALIDARG;
  return stg->SetClass(clsid);
}
