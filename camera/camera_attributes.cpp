// CVX410Camera: attributes one at a time (IOSRAttributes) and many at once
// through a compound file (IOSRProperties).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera/vx410_camera.h"
#include "framework/critical_section_lock.h"
#include "platform/storage/storage.h"
#include "platform/olechar.h"

namespace {

// A stream larger than any attribute value is refused before it is read.
constexpr ULONGLONG kMaxPropertyBytes = 4096;

// Renders a tag as the decimal text used for its stream name, so tag 1234 becomes "1234". Sixteen
// chars hold any 32-bit value with its sign and NUL. A negative tag keeps its minus sign, and
// TagFromName refuses that name.
std::u16string TagName(LONG tag) {
  char text[16];
  std::snprintf(text, sizeof(text), "%d", static_cast<int>(tag));
  return std::u16string(text, text + std::strlen(text));
}

// A stream name that is a decimal tag; false for anything else.
bool TagFromName(const OLECHAR* name, LONG* tag) {
  // Null and empty names fail. The digit count stops at nine, so the largest accepted name is
  // "999999999", which fits in a LONG without overflow. Leading zeros pass: "007" yields tag 7.
  if (!name || !*name) return false;
  LONG value = 0;
  int digits = 0;
  for (const OLECHAR* p = name; *p; ++p) {
    if (*p < u'0' || *p > u'9' || ++digits > 9) return false;
    value = value * 10 + (*p - u'0');
  }
  *tag = value;
  return true;
}

}  // namespace

// Brings the object's own values into the descriptors' view.
void CVX410Camera::SyncAttributeState() {
  // Must run before IsReadable or IsSettable, because both are given attributes_.model. With no
  // connection record, present and model become 0.
  const VX410_CONNECTION* record = driver_.Record();
  attributes_.present = record ? record->present : 0;
  attributes_.model = record ? record->model : 0;
  attributes_.port = port_;
  attributes_.speed = speed_;
}

// Re-reads one source's driver records into its cache in attributes_. SOURCE_NONE and any unknown
// value succeed without a driver call, so a tag whose descriptor leaves the source unset reads the
// cache as it stands.
HRESULT CVX410Camera::RefreshCache(LONG source, LONG context) {
  switch (source) {
    case SOURCE_STATUS: {
      VX410_STATUS1 status1{};
      VX410_STATUS2 status2{};
      if (driver_.GetStatus(&status1, &status2, context) != 0) return E_FAIL;
      FillStatusCache(status1, status2, &attributes_.status);
      return S_OK;
    }
    case SOURCE_CONFIG: {
      VX410_CONFIG1 config1{};
      // The driver writes the identifier straight into identifier_, and FillConfigCache then
      // copies it. Pointing config2 at the local config3 lets the same GetConfig call fill
      // configuration 3 too.
      config1.identifier = identifier_;
      VX410_CONFIG3 config3{};
      VX410_CONFIG2 config2{};
      config2.config3 = &config3;
      if (driver_.GetConfig(&config1, &config2, context) != 0) return E_FAIL;
      FillConfigCache(config1, config2, identifier_, &attributes_.config);
      return S_OK;
    }
    case SOURCE_PICTURE: {
      // Picture numbers start at 1, and 0 means no selection, so picture-sourced tags fail instead
      // of asking for record 0.
      if (currentImage_ == 0) return E_FAIL;
      VX410_PICTURE picture{};
      VX410_PICTINFO info{};
      if (driver_.GetPictInfo(static_cast<SHORT>(currentImage_), FALSE, nullptr, &picture, &info, context) != 0)
        return E_FAIL;
      FillPictureCache(picture, info, &attributes_.picture);
      return S_OK;
    }
    default:
      return S_OK;
  }
}

// Sends the whole configuration cache, not only the changed field, so callers refresh
// SOURCE_CONFIG first under the same lock; otherwise older cached fields would be written back to
// the camera.
HRESULT CVX410Camera::CommitConfig(LONG context) {
  ConfigRecords records;
  BuildConfigRecords(attributes_.config, &records);
  return driver_.SetConfig(&records.config1, &records.config2, context) == 0 ? S_OK : E_FAIL;
}

// Caller holds importLock_. The steps are: sync the state, check the tag against the model's
// readable list, ask which cache backs the tag, refresh that cache, then read. The REQUEST_SOURCE
// result is ignored; only the answer matters.
HRESULT CVX410Camera::GetAttributeLocked(LONG tag, OSRATTRIBUTE* value) {
  SyncAttributeState();
  if (!IsReadable(attributes_.model, tag)) {
    value->lSize = 0;
    value->pData = nullptr;
    return E_INVALIDARG;
  }
  LONG source = SOURCE_NONE;
  AttributeDescriptor(tag, REQUEST_SOURCE, &attributes_, nullptr, &source);
  HRESULT hr = RefreshCache(source, -1);
  if (FAILED(hr)) return hr;
  value->lSize = 0;
  value->pData = nullptr;
  // On success value holds a block from the task allocator, which the caller frees with
  // CoTaskMemFree.
  return AttributeDescriptor(tag, REQUEST_READ, &attributes_, value, nullptr);
}

// Refreshes before writing, so the stored value lands among current camera values and CommitConfig
// sends back fresh neighbours.
HRESULT CVX410Camera::SetAttributeLocked(LONG tag, OSRATTRIBUTE* value) {
  SyncAttributeState();
  if (!IsSettable(attributes_.model, tag)) {
    value->lSize = 0;
    value->pData = nullptr;
    return E_INVALIDARG;
  }
  LONG source = SOURCE_NONE;
  AttributeDescriptor(tag, REQUEST_SOURCE, &attributes_, nullptr, &source);
  HRESULT hr = RefreshCache(source, -1);
  if (FAILED(hr)) return hr;
  hr = AttributeDescriptor(tag, REQUEST_WRITE, &attributes_, value, nullptr);
  if (FAILED(hr)) return hr;
  // Port and speed are the object's own; they take effect at the next reset.
  port_ = attributes_.port;
  speed_ = attributes_.speed;
  // The value is already stored by now. commit starts at COMMIT_REFUSED, so a descriptor that
  // gives no answer yields E_INVALIDARG. COMMIT_CAMERA pushes the whole configuration, and
  // COMMIT_NOTHING needs no driver call.
  LONG commit = COMMIT_REFUSED;
  AttributeDescriptor(tag, REQUEST_COMMIT, &attributes_, nullptr, &commit);
  if (commit == COMMIT_CAMERA) return CommitConfig(-1);
  if (commit == COMMIT_NOTHING) return S_OK;
  return E_INVALIDARG;
}

// ---- IOSRAttributes ------------------------------------------------------------------------

HRESULT CVX410Camera::SetAttributes(const OSRLIST*, OSRATTRIBUTE*) {
  // Every public entry clears the thread's error info before doing anything else.
  SetErrorInfo(0, nullptr);
  return E_NOTIMPL;
}
HRESULT CVX410Camera::GetAttributes(const OSRLIST*, OSRATTRIBUTE*) {
  SetErrorInfo(0, nullptr);
  return E_NOTIMPL;
}

HRESULT CVX410Camera::GetAttribute(LONG tag, OSRATTRIBUTE* value) {
  SetErrorInfo(0, nullptr);
  if (!value) return E_POINTER;
  // No failure leaves an old pointer in the caller's record.
  value->lSize = 0;
  value->pData = nullptr;
  // Without a connection record the call fails before taking the lock.
  if (!driver_.Record()) return E_FAIL;
  CImportLockHolder lock(importLock_);
  return GetAttributeLocked(tag, value);
}

HRESULT CVX410Camera::SetAttribute(LONG tag, OSRATTRIBUTE* value) {
  SetErrorInfo(0, nullptr);
  if (!value) return E_POINTER;
  if (!driver_.Record()) return E_FAIL;
  CImportLockHolder lock(importLock_);
  HRESULT hr = SetAttributeLocked(tag, value);
  // dirty_ is set only when the store and any camera commit both succeeded.
  if (SUCCEEDED(hr)) dirty_ = true;
  return hr;
}

HRESULT CVX410Camera::GetAttributeList(OSRLIST* tags) {
  SetErrorInfo(0, nullptr);
  if (!tags) return E_POINTER;
  if (!driver_.Record()) return E_FAIL;
  const LONG* readable = nullptr;
  size_t count = ReadableTags(driver_.Record()->model, &readable);
  // The caller owns this block, and lCount counts tags while lByteSize counts bytes.
  auto* items = static_cast<LONG*>(CoTaskMemAlloc(count * sizeof(LONG)));
  if (!items) return E_OUTOFMEMORY;
  std::memcpy(items, readable, count * sizeof(LONG));
  tags->lByteSize = static_cast<LONG>(count * sizeof(LONG));
  tags->lCount = static_cast<LONG>(count);
  tags->pItems = items;
  return S_OK;
}

// ---- IOSRProperties ----------------------------------------------------------------------

HRESULT CVX410Camera::GetProperties(const OSRLIST* tags, IStorage** storage) {
  SetErrorInfo(0, nullptr);
  if (!storage) return E_POINTER;
  *storage = nullptr;
  if (!tags) return E_POINTER;
  if (!driver_.Record()) return E_FAIL;
  // A negative count, or a positive count with no items, is rejected before the lock is taken.
  if (tags->lCount < 0 || (tags->lCount > 0 && !tags->pItems)) return E_INVALIDARG;
  const LONG* items = static_cast<const LONG*>(tags->pItems);
  const size_t count = static_cast<size_t>(tags->lCount);

  CImportLockHolder lock(importLock_);
  SyncAttributeState();
  // need is indexed by source values 0 to 2, so each cache is refreshed at most once, however many
  // tags share it. Any unreadable tag fails the whole call before any driver read.
  bool need[3] = {false, false, false};
  for (size_t i = 0; i < count; ++i) {
    if (!IsReadable(attributes_.model, items[i])) return E_INVALIDARG;
    LONG source = SOURCE_NONE;
    AttributeDescriptor(items[i], REQUEST_SOURCE, &attributes_, nullptr, &source);
    if (source >= SOURCE_STATUS && source <= SOURCE_PICTURE) need[source] = true;
  }
  for (LONG source : {SOURCE_STATUS, SOURCE_CONFIG, SOURCE_PICTURE}) {
    if (!need[source]) continue;
    HRESULT hr = RefreshCache(source, -1);
    if (FAILED(hr)) return hr;
  }

  ComPtr<IStorage> result;
  // A nameless temporary docfile, deleted on final release. On any later failure the ComPtr
  // releases it, so no partial storage reaches the caller.
  HRESULT hr = StgCreateDocfile(nullptr,
                                STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE, 0,
                                result.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  // One stream per requested tag, holding the descriptor's raw bytes. A repeated tag hits
  // STGM_CREATE, which replaces the earlier stream, so the last copy wins.
  for (size_t i = 0; i < count; ++i) {
    OSRATTRIBUTE value{0, nullptr};
    hr = AttributeDescriptor(items[i], REQUEST_READ, &attributes_, &value, nullptr);
    if (FAILED(hr)) return hr;
    ComPtr<IStream> stream;
    std::u16string name = TagName(items[i]);
    hr = result->CreateStream(vx410::Ole(name.c_str()), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                              stream.ReleaseAndGetAddressOf());
    ULONG written = 0;
    if (SUCCEEDED(hr)) hr = stream->Write(value.pData, static_cast<ULONG>(value.lSize), &written);
    // The descriptor's block is freed whether or not the create or write succeeded.
    CoTaskMemFree(value.pData);
    if (FAILED(hr)) return hr;
    if (written != static_cast<ULONG>(value.lSize)) return STG_E_MEDIUMFULL;
  }
  *storage = result.Detach();
  return S_OK;
}

// Works in three passes. Stream names are enumerated and parsed without the lock. Tags are checked
// and the needed caches refreshed under the lock. Each stream is then read and stored, followed by
// one CommitConfig. A failure in the last pass leaves earlier values in the cache, with nothing
// sent to the camera.
HRESULT CVX410Camera::SetProperties(IStorage* storage) {
  SetErrorInfo(0, nullptr);
  if (!storage) return E_POINTER;
  if (!driver_.Record()) return E_UNEXPECTED;

  // Every element must be a stream named by a settable tag whose change goes
  // to the camera; all are checked before anything is stored.
  struct Item {
    std::u16string name;
    LONG tag;
  };
  std::vector<Item> found;
  {
    ComPtr<IEnumSTATSTG> elements;
    HRESULT hr = storage->EnumElements(0, nullptr, 0, elements.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    for (;;) {
      STATSTG stat{};
      ULONG fetched = 0;
      hr = elements->Next(1, &stat, &fetched);
      if (FAILED(hr)) return hr;
      // Next returns S_FALSE once the elements are exhausted.
      if (hr != S_OK || fetched == 0) break;
      // The name is copied before pwcsName is freed, because OpenStream needs it later. The name
      // is freed before the type check, so a rejected element leaks nothing.
      Item item{stat.pwcsName ? std::u16string(vx410::U16(stat.pwcsName)) : std::u16string(), 0};
      bool named = TagFromName(stat.pwcsName, &item.tag);
      CoTaskMemFree(stat.pwcsName);
      if (!named || stat.type != STGTY_STREAM) return E_INVALIDARG;
      found.push_back(std::move(item));
    }
  }

  CImportLockHolder lock(importLock_);
  SyncAttributeState();
  bool need[3] = {false, false, false};
  for (const Item& item : found) {
    if (!IsSettable(attributes_.model, item.tag)) return E_INVALIDARG;
    LONG commit = COMMIT_REFUSED;
    AttributeDescriptor(item.tag, REQUEST_COMMIT, &attributes_, nullptr, &commit);
    // Only tags that commit to the camera are accepted, because the whole batch ends in a single
    // CommitConfig.
    if (commit != COMMIT_CAMERA) return E_INVALIDARG;
    LONG source = SOURCE_NONE;
    AttributeDescriptor(item.tag, REQUEST_SOURCE, &attributes_, nullptr, &source);
    if (source >= SOURCE_STATUS && source <= SOURCE_PICTURE) need[source] = true;
  }
  for (LONG source : {SOURCE_STATUS, SOURCE_CONFIG, SOURCE_PICTURE}) {
    if (!need[source]) continue;
    HRESULT hr = RefreshCache(source, -1);
    if (FAILED(hr)) return hr;
  }

  for (const Item& item : found) {
    ComPtr<IStream> stream;
    HRESULT hr = storage->OpenStream(vx410::Ole(item.name.c_str()), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                     stream.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    STATSTG stat{};
    hr = stream->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr)) return hr;
    // The size is checked before the buffer is allocated, so a 5000-byte stream is refused without
    // reading it.
    if (stat.cbSize.QuadPart > kMaxPropertyBytes) return E_INVALIDARG;
    std::vector<BYTE> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    ULONG read = 0;
    if (!bytes.empty()) {
      hr = stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
      if (FAILED(hr)) return hr;
      if (read != bytes.size()) return STG_E_READFAULT;
    }
    // An empty stream is passed as size 0 with null data.
    OSRATTRIBUTE value{static_cast<LONG>(bytes.size()), bytes.empty() ? nullptr : bytes.data()};
    hr = AttributeDescriptor(item.tag, REQUEST_WRITE, &attributes_, &value, nullptr);
    if (FAILED(hr)) return hr;
  }
  // An empty storage succeeds without a camera write and without marking the object dirty.
  if (found.empty()) return S_OK;
  HRESULT hr = CommitConfig(-1);
  if (SUCCEEDED(hr)) dirty_ = true;
  return hr;
}
