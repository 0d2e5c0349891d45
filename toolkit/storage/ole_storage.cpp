/*
 * Wraps one platform storage and turns each storage operation into a PYXOLEError result, null on
 * success. Stream, substorage and property-set calls share one shape: clear the out parameter, get
 * the platform object, wrap it with a no-throw new, then pass the wrapper to HandOver or
 * HandOverStorage, which also cover the no-memory case. Platform failures go through Fail or
 * FailWith, which keep the error as this storage's last error (read by Error) and answer a
 * separate copy. A null storage_ is reported without being kept, and success leaves the last error
 * as it was.
 */
#include "toolkit/storage/ole_storage.h"

#include <new>
#include <string>

#include "platform/olechar.h"
#include "toolkit/storage/compobj_stream.h"
#include "toolkit/storage/headered_stream.h"
#include "toolkit/storage/ole_file.h"
#include "toolkit/storage/ole_text.h"
#include "toolkit/storage/property_set.h"
#include "toolkit/storage/out_of_memory.h"

namespace {

// Creation replaces an element of the same name and opens the new one read-write and exclusive.
constexpr DWORD kCreateMode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

PYXOLEError* NullStorage(const char* where) {
  return PYXOLEInternalError((std::string("NULL oleStorage in ") + where).c_str());
}

// For a platform call that reported success but delivered no object.
PYXOLEError* NoSuccessResult() { return PYXOLENewError(PYX_ERR_STORAGE, "Unrecognized Scode"); }

// Gives a newly made wrapper of `platform` to the caller, or deletes it when
// the caller asked for none, and answers `result`. Without a wrapper (no
// memory) the platform object goes back and the error says so.
template <class Wrapper, class Out>
PYXOLEError* HandOver(Wrapper* wrapper, IUnknown* platform, const char* noMemory, Out** out, PYXOLEError* result) {
  if (!wrapper) {
    platform->Release();
    return PYXOLEInternalError(noMemory);
  }
  // `result` is answered even after the wrapper goes to the caller, so a headered or CompObj
  // stream can come back together with the error its constructor reported.
  if (out) *out = wrapper;
  else delete wrapper;
  return result;
}

// A substorage goes to the caller only without an error: one whose class
// could not be read or set is closed here, so that no caller has to release
// a storage it was told it did not get.
PYXOLEError* HandOverStorage(PYXOLEStorage* wrapper, PYXOLEError* error, PYXOLEStorage** out) {
  // The error is a copy the caller owns, so deleting the wrapper, and the original it kept, leaves
  // it valid.
  if (error || !out) {
    delete wrapper;
    return error;
  }
  *out = wrapper;
  return nullptr;
}

}  // namespace

// A storage made from the file takes a reference on it and its read-only state; without a file it
// asks the platform storage instead.
PYXOLEStorage::PYXOLEStorage(PYXOLEFile* file, IStorage* storage) : storage_(storage) {
  if (file) {
    file_ = file->AddRef();
    readOnly_ = file->IsReadOnly();
  } else {
    ReadOnlyFromStat();
  }
}

PYXOLEStorage::PYXOLEStorage(PYXOLEStorage* parent, IStorage* storage) : storage_(storage) {
  if (parent) {
    readOnly_ = parent->IsReadOnly();
    // When the parent holds no file, neither does this storage.
    if (parent->GetFile()) file_ = parent->GetFile()->AddRef();
  } else {
    ReadOnlyFromStat();
  }
}

PYXOLEStorage::PYXOLEStorage(IStorage* storage) : storage_(storage), owns_(0) { ReadOnlyFromStat(); }

// Only owning storages release the platform storage and their file reference; the last error is
// freed in every case.
PYXOLEStorage::~PYXOLEStorage() {
  if (owns_) {
    if (storage_) storage_->Release();
    if (file_) file_->RemRef();
  }
  delete error_;
}

void PYXOLEStorage::ReadOnlyFromStat() {
  // Read-only unless the platform confirms read-write access; a failed stat or a mode without
  // STGM_READWRITE leaves it read-only.
  readOnly_ = 1;
  if (!storage_) return;
  STATSTG st{};
  if (SUCCEEDED(storage_->Stat(&st, STATFLAG_NONAME)) && (st.grfMode & STGM_READWRITE)) readOnly_ = 0;
}

ULONG PYXOLEStorage::getAppropriateOLEMode() const {
  return readOnly_ ? (STGM_SHARE_EXCLUSIVE | STGM_READ) : (STGM_SHARE_EXCLUSIVE | STGM_READWRITE);
}

PYXOLEError* PYXOLEStorage::Error() { return PYXOLECopyError(error_); }

PYXOLEError* PYXOLEStorage::Fail(HRESULT hr) { return FailWith(PYXOLETranslateStatus(hr)); }

// error_ and the answer are separate objects: the caller deletes the copy while the storage keeps
// the original until the next failure or its destruction.
PYXOLEError* PYXOLEStorage::FailWith(PYXOLEError* error) {
  delete error_;
  error_ = error;
  return PYXOLECopyError(error_);
}

PYXOLEError* PYXOLEStorage::Commit() {
  if (!storage_) return NullStorage("PYXOLEStorage::Commit");
  const HRESULT hr = storage_->Commit(STGC_DEFAULT);
  return FAILED(hr) ? Fail(hr) : nullptr;
}

PYXOLEError* PYXOLEStorage::SetClass(const GUID& clsid) {
  if (!storage_) return NullStorage("PYXOLEStorage::SetClass");
  const HRESULT hr = storage_->SetClass(clsid);
  return FAILED(hr) ? Fail(hr) : nullptr;
}

PYXOLEError* PYXOLEStorage::GetClass(GUID& clsid) {
  // The class is cleared first so a caller that ignores the error still sees GUID_NULL on failure.
  clsid = GUID_NULL;
  if (!storage_) return NullStorage("PYXOLEStorage::GetClass");
  STATSTG st{};
  const HRESULT hr = storage_->Stat(&st, STATFLAG_NONAME);
  if (FAILED(hr)) return Fail(hr);
  clsid = st.clsid;
  return nullptr;
}

PYXOLEError* PYXOLEStorage::OpenPlatformStream(const char* name, const char* where, IStream** out) {
  *out = nullptr;
  if (!storage_) return NullStorage(where);
  const std::u16string wide = PYXOLEToWide(name);
  // A null name reaches the platform as a null pointer; the stream is opened with this storage's
  // mode, so a read-only storage yields read-only streams.
  const HRESULT hr = storage_->OpenStream(name ? vx410::Ole(wide.c_str()) : nullptr, nullptr, getAppropriateOLEMode(), 0, out);
  // *out is cleared again on failure so no caller sees a value from a failed call.
  if (FAILED(hr)) {
    *out = nullptr;
    return Fail(hr);
  }
  if (!*out) return FailWith(NoSuccessResult());
  return nullptr;
}

PYXOLEError* PYXOLEStorage::CreatePlatformStream(const char* name, const char* where, IStream** out) {
  *out = nullptr;
  if (!storage_) return NullStorage(where);
  const std::u16string wide = PYXOLEToWide(name);
  const HRESULT hr = storage_->CreateStream(name ? vx410::Ole(wide.c_str()) : nullptr, kCreateMode, 0, 0, out);
  if (FAILED(hr)) {
    *out = nullptr;
    return Fail(hr);
  }
  if (!*out) return FailWith(NoSuccessResult());
  return nullptr;
}

PYXOLEError* PYXOLEStorage::OpenStream(const char* name, PYXOLEStream** stream) {
  if (stream) *stream = nullptr;
  IStream* platform = nullptr;
  if (PYXOLEError* e = OpenPlatformStream(name, "PYXOLEStorage::OpenStream", &platform)) return e;
  auto* wrapper = new (pyxNoThrow) PYXOLEFileStream(this, platform, 0);
  return HandOver(wrapper, platform, "Failed to new FileStream in PYXOLEStorage::OpenStream", stream, nullptr);
}

PYXOLEError* PYXOLEStorage::CreateStream(const char* name, PYXOLEStream** stream) {
  if (stream) *stream = nullptr;
  IStream* platform = nullptr;
  if (PYXOLEError* e = CreatePlatformStream(name, "PYXOLEStorage::CreateStream", &platform)) return e;
  auto* wrapper = new (pyxNoThrow) PYXOLEFileStream(this, platform, 0);
  return HandOver(wrapper, platform, "Failed to new FileStream in PYXOLEStorage::CreateStream", stream, nullptr);
}

PYXOLEError* PYXOLEStorage::OpenStream(const char* name, PYXOLEHeaderedStream** stream, GUID* clsid) {
  if (stream) *stream = nullptr;
  IStream* platform = nullptr;
  if (PYXOLEError* e = OpenPlatformStream(name, "PYXOLEStorage::OpenStream", &platform)) return e;
  PYXOLEError* error = nullptr;
  auto* wrapper = new (pyxNoThrow) PYXOLEHeaderedStream(this, platform, clsid, error);
  return HandOver(wrapper, platform, "Failed to new FileStream in PYXOLEStorage::OpenStream", stream, error);
}

PYXOLEError* PYXOLEStorage::CreateStream(const char* name, PYXOLEHeaderedStream** stream, const GUID* clsid) {
  if (stream) *stream = nullptr;
  IStream* platform = nullptr;
  if (PYXOLEError* e = CreatePlatformStream(name, "PYXOLEStorage::CreateStream", &platform)) return e;
  PYXOLEError* error = nullptr;
  auto* wrapper = new (pyxNoThrow) PYXOLEHeaderedStream(this, platform, clsid ? *clsid : GUID_NULL, error);
  return HandOver(wrapper, platform, "Failed to new FileStream in PYXOLEStorage::CreateStream", stream, error);
}

PYXOLEError* PYXOLEStorage::OpenStream(const char* name, PYXOLECompObjStream** stream, GUID* clsid,
                                       char*& programId, char*& userType) {
  // The identifier and user type are nulled first so that after any early failure the caller has
  // nothing to delete.
  programId = nullptr;
  userType = nullptr;
  if (stream) *stream = nullptr;
  IStream* platform = nullptr;
  if (PYXOLEError* e = OpenPlatformStream(name, "PYXOLEStorage::OpenStream", &platform)) return e;
  PYXOLEError* error = nullptr;
  GUID found = GUID_NULL;
  auto* wrapper = new (pyxNoThrow) PYXOLECompObjStream(this, platform, &found, programId, userType, error);
  // The class goes to the caller only when a wrapper was made; otherwise *clsid is left untouched.
  if (wrapper && clsid) *clsid = found;
  return HandOver(wrapper, platform, "Failed to new FileStream in PYXOLEStorage::OpenStream", stream, error);
}

PYXOLEError* PYXOLEStorage::CreateStream(const char* name, PYXOLECompObjStream** stream, const GUID& clsid,
                                         const char* programId, const char* userType) {
  if (stream) *stream = nullptr;
  IStream* platform = nullptr;
  if (PYXOLEError* e = CreatePlatformStream(name, "PYXOLEStorage::CreateStream", &platform)) return e;
  PYXOLEError* error = nullptr;
  auto* wrapper = new (pyxNoThrow) PYXOLECompObjStream(this, platform, clsid, programId, userType, error);
  return HandOver(wrapper, platform, "Failed to new FileStream in PYXOLEStorage::CreateStream", stream, error);
}

PYXOLEError* PYXOLEStorage::OpenStorage(const char* name, PYXOLEStorage** storage, GUID* clsid) {
  if (storage) *storage = nullptr;
  if (!storage_) return NullStorage("PYXOLEStorage::OpenStorage");
  const std::u16string wide = PYXOLEToWide(name);
  IStorage* platform = nullptr;
  const HRESULT hr =
      storage_->OpenStorage(name ? vx410::Ole(wide.c_str()) : nullptr, nullptr, getAppropriateOLEMode(), nullptr, 0, &platform);
  if (FAILED(hr)) return Fail(hr);
  if (!platform) return FailWith(NoSuccessResult());
  auto* wrapper = new (pyxNoThrow) PYXOLEStorage(this, platform);
  // Passing the null wrapper to HandOver releases the platform storage and answers an internal
  // error.
  if (!wrapper) return HandOver(wrapper, platform, "Failed to new Storage in PYXOLEStorage::OpenStorage", storage, nullptr);
  // The class is read through the new wrapper, so a failure there is kept on the wrapper and
  // closes it before the caller sees it.
  return HandOverStorage(wrapper, clsid ? wrapper->GetClass(*clsid) : nullptr, storage);
}

PYXOLEError* PYXOLEStorage::CreateStorage(const char* name, PYXOLEStorage** storage, const GUID* clsid) {
  if (storage) *storage = nullptr;
  if (!storage_) return NullStorage("PYXOLEStorage::CreateStorage");
  const std::u16string wide = PYXOLEToWide(name);
  IStorage* platform = nullptr;
  const HRESULT hr = storage_->CreateStorage(name ? vx410::Ole(wide.c_str()) : nullptr, kCreateMode, 0, 0, &platform);
  if (FAILED(hr)) return Fail(hr);
  if (!platform) return FailWith(NoSuccessResult());
  auto* wrapper = new (pyxNoThrow) PYXOLEStorage(this, platform);
  if (!wrapper) return HandOver(wrapper, platform, "Failed to new Storage in PYXOLEStorage::CreateStorage", storage, nullptr);
  // The class is set through the new wrapper; if that fails the caller gets the error and no
  // storage.
  return HandOverStorage(wrapper, clsid ? wrapper->SetClass(*clsid) : nullptr, storage);
}

PYXOLEError* PYXOLEStorage::OpenPropertySet(const char* name, PYXOLEPropertySet** set) {
  if (set) *set = nullptr;
  IStream* platform = nullptr;
  if (PYXOLEError* e = OpenPlatformStream(name, "PYXOLEStorage::OpenPropertySet", &platform)) return e;
  PYXOLEError* error = nullptr;
  auto* wrapper = new (pyxNoThrow) PYXOLEPropertySet(GUID_NULL, this, platform, error, 0);
  // A set whose constructor failed is discarded, and its error becomes this storage's last error;
  // the caller gets a copy.
  if (wrapper && error) {
    delete wrapper;
    return FailWith(error);
  }
  return HandOver(wrapper, platform, "Failed to new PropertySet in PYXOLEStorage::OpenPropertySet", set, nullptr);
}

PYXOLEError* PYXOLEStorage::CreatePropertySet(const GUID& fmtid, const char* name, PYXOLEPropertySet** set) {
  if (set) *set = nullptr;
  IStream* platform = nullptr;
  if (PYXOLEError* e = CreatePlatformStream(name, "PYXOLEStorage::CreatePropertySet", &platform)) return e;
  PYXOLEError* error = nullptr;
  auto* wrapper = new (pyxNoThrow) PYXOLEPropertySet(fmtid, this, platform, error, 1);
  if (wrapper && error) {
    delete wrapper;
    return FailWith(error);
  }
  return HandOver(wrapper, platform, "Failed to new PropertySet in PYXOLEStorage::CreatePropertySet", set, nullptr);
}

PYXOLEError* PYXOLEStorage::DestroyElement(const char* name) {
  if (!storage_) return NullStorage("PYXOLEStorage::DestroyElement");
  const std::u16string wide = PYXOLEToWide(name);
  // Removes the named element; a null name reaches the platform as a null pointer.
  const HRESULT hr = storage_->DestroyElement(name ? vx410::Ole(wide.c_str()) : nullptr);
  return FAILED(hr) ? Fail(hr) : nullptr;
}
