/*
 * Creates or opens a compound file on a caller's ILockBytes. Each entry checks its pointers,
 * reserved value and mode flags, then builds a CompoundFile over the byte store. Create always
 * makes it writable and runs InitNew; open makes it writable only as the mode asks and runs Load.
 * The file is then passed to MakeRootStorage for the root IStorage. Guarded turns exceptions from
 * these steps into storage error codes.
 */
#include "platform/win32/own_storage.h"

#include <memory>
#include <new>

#include "platform/combase.h"
#include "platform/storage/compound_file.h"
#include "platform/storage/storage_objects.h"

using vx410::storage::CheckModeFlags;
using vx410::storage::CompoundFile;
using vx410::storage::MakeRootStorage;
using vx410::storage::ModeWrites;

namespace {

template <class F>
HRESULT Guarded(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    // Allocation failures are reported as out of memory, and any other exception becomes
    // STG_E_UNKNOWN.
    return STG_E_INSUFFICIENTMEMORY;
  } catch (...) {
    return STG_E_UNKNOWN;
  }
}

}  // namespace

STDAPI VX410StgCreateDocfileOnILockBytes(ILockBytes* lkbyt, DWORD grfMode, DWORD reserved, IStorage** ppstg) {
  if (!ppstg) return STG_E_INVALIDPOINTER;
  *ppstg = nullptr;
  if (!lkbyt) return STG_E_INVALIDPOINTER;
  if (reserved) return STG_E_INVALIDPARAMETER;
  HRESULT hr = CheckModeFlags(grfMode);
  if (FAILED(hr)) return hr;
  // Creating a file needs a mode that writes; a read-only mode gives STG_E_INVALIDFLAG.
  if (!ModeWrites(grfMode)) return STG_E_INVALIDFLAG;
  return Guarded([&]() -> HRESULT {
    auto file = std::make_shared<CompoundFile>(lkbyt, true);
    HRESULT h = file->InitNew();
    if (FAILED(h)) return h;
    return MakeRootStorage(std::move(file), grfMode, ppstg);
  });
}

STDAPI VX410StgOpenStorageOnILockBytes(ILockBytes* lkbyt, DWORD grfMode, IStorage** ppstg) {
  if (!ppstg) return STG_E_INVALIDPOINTER;
  *ppstg = nullptr;
  if (!lkbyt) return STG_E_INVALIDPOINTER;
  HRESULT hr = CheckModeFlags(grfMode);
  if (FAILED(hr)) return hr;
  return Guarded([&]() -> HRESULT {
    auto file = std::make_shared<CompoundFile>(lkbyt, ModeWrites(grfMode));
    HRESULT h = file->Load();
    if (FAILED(h)) return h;
    return MakeRootStorage(std::move(file), grfMode, ppstg);
  });
}
