/*
 * Opens or creates one compound file, either on disk by name or over a caller's buffer through a
 * MemoryLockBytes, and gives its root PYXOLEStorage to the caller. OpenIt and CreateIt both end in
 * Finish, which replaces the last error and then either wraps the platform storage or records why
 * there is none. The free functions make the file and run one of these calls. Through Conclude
 * they then either leave the file to the root storage, whose constructor takes the first reference
 * (the count starts at zero), or delete it after copying its error out.
 */
#include "toolkit/storage/ole_file.h"

#include <sys/stat.h>

#include <memory>
#include <new>
#include <utility>

#include "platform/olechar.h"
#include "platform/storage/storage.h"
#include "toolkit/storage/memory_lock_bytes.h"
#include "toolkit/storage/ole_storage.h"
#include "toolkit/storage/ole_text.h"
#include "toolkit/storage/out_of_memory.h"

PYXOLEFile::PYXOLEFile(char* const& name) : name_(name ? name : "") {}

PYXOLEFile::PYXOLEFile(char* buffer, ULONG size) : inMemory_(1) {
  // The no-throw new can leave lockBytes_ null; OpenIt and CreateIt then answer
  // STG_E_INSUFFICIENTMEMORY instead of using it.
  lockBytes_ = new (pyxNoThrow) MemoryLockBytes(reinterpret_cast<unsigned char*>(buffer), size);
}

PYXOLEFile::~PYXOLEFile() {
  delete error_;
  if (lockBytes_) lockBytes_->Release();
}

// Each attempt starts clean: the old error and root are dropped first, so after a failure error_
// holds only this attempt's cause. A success status with no storage is still a failure, reported
// as code 19 "Unrecognized Scode".
int PYXOLEFile::Finish(HRESULT hr, IStorage* storage, PYXOLEStorage** root) {
  delete error_;
  error_ = nullptr;
  root_ = nullptr;
  if (root) *root = nullptr;
  if (FAILED(hr) || !storage) {
    if (storage) storage->Release();
    error_ = FAILED(hr) ? PYXOLETranslateStatus(hr) : PYXOLENewError(PYX_ERR_STORAGE, "Unrecognized Scode");
    return 0;
  }
  // The storage constructor reads IsReadOnly and takes a reference on this file, so readOnly_ must
  // already be set when this runs.
  root_ = new (pyxNoThrow) PYXOLEStorage(this, storage);
  if (!root_) {
    storage->Release();
    error_ = PYXOLEInternalError("Failed to new Storage in PYXOLEFile::OpenIt");
    return 0;
  }
  if (root) *root = root_;
  return 1;
}

int PYXOLEFile::OpenIt(PYXOLEStorage** root, int writable) {
  IStorage* storage = nullptr;
  HRESULT hr;
  if (inMemory_) {
    if (!lockBytes_) return Finish(STG_E_INSUFFICIENTMEMORY, nullptr, root);
    // The caller's buffer already holds the file: its whole size is data.
    lockBytes_->MarkFilled();
    // An in-memory file is always opened read-write, whatever the caller asked.
    readOnly_ = 0;
    hr = StgOpenStorageOnILockBytes(lockBytes_, nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &storage);
  } else {
    // A read-only open denies others writing but not reading; a writable one is exclusive.
    readOnly_ = writable ? 0 : 1;
    const std::u16string wide = PYXOLEToWide(name_.c_str());
    const DWORD mode = writable ? (STGM_READWRITE | STGM_SHARE_EXCLUSIVE) : (STGM_READ | STGM_SHARE_DENY_WRITE);
    hr = StgOpenStorage(vx410::Ole(wide.c_str()), nullptr, mode, nullptr, 0, &storage);
  }
  return Finish(hr, storage, root);
}

int PYXOLEFile::CreateIt(PYXOLEStorage** root, ULONG) {
  IStorage* storage = nullptr;
  HRESULT hr;
  const DWORD mode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
  readOnly_ = 0;
  if (inMemory_) {
    if (!lockBytes_) return Finish(STG_E_INSUFFICIENTMEMORY, nullptr, root);
    hr = StgCreateDocfileOnILockBytes(lockBytes_, mode, 0, &storage);
  } else {
    const std::u16string wide = PYXOLEToWide(name_.c_str());
    hr = StgCreateDocfile(vx410::Ole(wide.c_str()), mode, 0, &storage);
  }
  return Finish(hr, storage, root);
}

// Answers -1 when the lock bytes are missing or the stat fails.
LONG PYXOLEFile::GetSize() {
  if (inMemory_) {
    if (!lockBytes_) return -1;
    STATSTG st{};
    if (FAILED(lockBytes_->Stat(&st, STATFLAG_NONAME))) return -1;
    return static_cast<LONG>(st.cbSize.QuadPart);
  }
  struct stat st;
  if (::stat(name_.c_str(), &st) != 0) return -1;
  return static_cast<LONG>(st.st_size);
}

PYXOLEError* PYXOLEFile::LastError() { return PYXOLECopyError(error_); }

PYXOLEFile* PYXOLEFile::AddRef() {
  ++refs_;
  return this;
}

// The count starts at zero, so the first RemRef after a single AddRef deletes the file.
void PYXOLEFile::RemRef() {
  if (--refs_ <= 0) delete this;
}

namespace {

// The file is owned here until its root storage holds it: an open or create
// that fails, or throws, takes it away with it.
using FileHolder = std::unique_ptr<PYXOLEFile>;

// On failure the file dies with the holder when this returns, so its error is copied out before
// that.
int Conclude(FileHolder file, int ok, PYXOLEStorage** root, PYXOLEError** error) {
  if (error) *error = nullptr;
  if (ok) {
    file.release();  // the root storage's reference keeps it now
    return 1;
  }
  if (error) *error = file->LastError();
  if (root) *root = nullptr;
  return 0;
}

int NoFile(PYXOLEStorage** root, PYXOLEError** error) {
  if (root) *root = nullptr;
  if (error) *error = PYXOLEInternalError("Failed to new PYXOLEFile");
  return 0;
}

}  // namespace

int CreateOLEFile(char* name, PYXOLEStorage** root, PYXOLEError** error, ULONG mode) {
  FileHolder file(new (pyxNoThrow) PYXOLEFile(name));
  if (!file) return NoFile(root, error);
  const int ok = file->CreateIt(root, mode);
  return Conclude(std::move(file), ok, root, error);
}

int OpenOLEFileReadOnly(char* name, PYXOLEStorage** root, PYXOLEError** error) {
  FileHolder file(new (pyxNoThrow) PYXOLEFile(name));
  if (!file) return NoFile(root, error);
  const int ok = file->OpenIt(root, 0);
  return Conclude(std::move(file), ok, root, error);
}

int OpenOLEFileReadWrite(char* name, PYXOLEStorage** root, PYXOLEError** error) {
  FileHolder file(new (pyxNoThrow) PYXOLEFile(name));
  if (!file) return NoFile(root, error);
  const int ok = file->OpenIt(root, 1);
  return Conclude(std::move(file), ok, root, error);
}

int CreateOLEMemoryFile(char* buffer, ULONG size, PYXOLEStorage** root, PYXOLEError** error) {
  FileHolder file(new (pyxNoThrow) PYXOLEFile(buffer, size));
  if (!file) return NoFile(root, error);
  const int ok = file->CreateIt(root, 0);
  return Conclude(std::move(file), ok, root, error);
}

int OpenOLEMemoryFile(char* buffer, ULONG size, PYXOLEStorage** root, PYXOLEError** error) {
  FileHolder file(new (pyxNoThrow) PYXOLEFile(buffer, size));
  if (!file) return NoFile(root, error);
  const int ok = file->OpenIt(root, 0);
  return Conclude(std::move(file), ok, root, error);
}
