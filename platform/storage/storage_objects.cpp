/*
 * Builds the COM objects over a CompoundFile: StorageImpl for storages, StreamImpl for streams and
 * EnumImpl for listings. Each storage and stream holds an ElementHandle, which shares ownership of
 * the file, counts the element as open and remembers its generation. Methods lock the file's
 * recursive mutex and check alive() before touching the entry, answering STG_E_REVERTED once the
 * element has been destroyed. Stream data goes straight through CompoundFile, and Commit calls
 * Flush. Copies go through the destination's IStorage methods, so the destination may be in
 * another file.
 */
#include "platform/storage/storage_objects.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/combase.h"
#include "platform/olechar.h"

namespace vx410::storage {
namespace {

// Any mode bit outside this set makes CheckModeFlags fail. 0x3 covers the access bits and 0x70 the
// share bits.
constexpr DWORD kKnownModeBits = 0x3 | 0x70 | STGM_TRANSACTED | STGM_SIMPLE | STGM_PRIORITY | STGM_DELETEONRELEASE |
                                 STGM_NOSCRATCH | STGM_CREATE | STGM_CONVERT | STGM_NOSNAPSHOT | STGM_DIRECT_SWMR;
// These are the two flag values MoveElementTo accepts; anything else is STG_E_INVALIDFLAG.
constexpr DWORD STGMOVE_MOVE = 0;
constexpr DWORD STGMOVE_COPY = 1;

// No C++ exception leaves a COM call: allocation failures become results.
template <class F>
HRESULT Guarded(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  } catch (...) {
    return STG_E_UNKNOWN;
  }
}

// Reads a caller's element name. Longer names than the format holds are
// refused without reading further.
HRESULT ReadName(const OLECHAR* name, std::u16string* out) {
  if (!name) return STG_E_INVALIDNAME;
  out->clear();
  for (std::size_t i = 0; name[i]; ++i) {
    // For a 40-unit name the check fails when i reaches 31, so the remaining units are never read.
    // A name of exactly 31 units passes.
    if (i >= kMaxNameLength) return STG_E_INVALIDNAME;
    out->push_back(name[i]);
  }
  return out->empty() ? STG_E_INVALIDNAME : S_OK;
}

OLECHAR* TaskString(const std::u16string& s) {
  auto* p = static_cast<OLECHAR*>(CoTaskMemAlloc((s.size() + 1) * sizeof(OLECHAR)));
  // This throws instead of returning null, so Guarded turns the failure into
  // STG_E_INSUFFICIENTMEMORY.
  if (!p) throw std::bad_alloc();
  std::memcpy(p, s.c_str(), (s.size() + 1) * sizeof(OLECHAR));
  return p;
}

// Elements are opened exclusively, as the platform's direct mode requires.
HRESULT CheckElementMode(DWORD mode, bool stream) {
  HRESULT hr = CheckModeFlags(mode);
  if (FAILED(hr)) return hr;
  // Elements must be opened with an exclusive share. Transacted streams are refused, while
  // transacted storages pass and then behave as direct.
  if ((mode & 0x70) != STGM_SHARE_EXCLUSIVE) return STG_E_INVALIDFLAG;
  if (mode & (STGM_DELETEONRELEASE | STGM_PRIORITY | STGM_CONVERT)) return STG_E_INVALIDFUNCTION;
  if (stream && (mode & STGM_TRANSACTED)) return STG_E_INVALIDFUNCTION;
  return S_OK;
}

struct ElementInfo {
  std::u16string name;
  DWORD type;
  std::uint64_t size;
  FILETIME ctime, mtime;
  CLSID clsid;
  DWORD stateBits;
};

void FillStat(const ElementInfo& e, STATSTG* st, bool withName, DWORD mode) {
  // The whole structure is zeroed first, so fields not set here read as zero. The name is
  // allocated only when asked for, and it is the only step here that can throw.
  std::memset(st, 0, sizeof *st);
  if (withName) st->pwcsName = TaskString(e.name);
  st->type = e.type;
  st->cbSize.QuadPart = e.size;
  st->ctime = e.ctime;
  st->mtime = e.mtime;
  st->grfMode = mode;
  st->clsid = e.clsid;
  st->grfStateBits = e.stateBits;
}

ElementInfo InfoOf(const DirEntry& e) {
  ElementInfo i;
  i.name = e.name;
  // Storages and the root both report STGTY_STORAGE and size zero; only streams carry their byte
  // count.
  i.type = e.type == EntryType::kStream ? STGTY_STREAM : STGTY_STORAGE;
  i.size = e.type == EntryType::kStream ? e.size : 0;
  i.ctime = e.ctime;
  i.mtime = e.mtime;
  i.clsid = e.clsid;
  i.stateBits = e.stateBits;
  return i;
}

// Walks a snapshot of a storage's children, taken when the enumerator was made, so later changes
// to the storage are not seen. Clones share the snapshot and start at the same position, then move
// independently.
class EnumImpl final : public IEnumSTATSTG {
 public:
  EnumImpl(std::shared_ptr<std::vector<ElementInfo>> items, std::size_t pos) : items_(std::move(items)), pos_(pos) {}

  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumSTATSTG) {
      *ppv = static_cast<IEnumSTATSTG*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  STDMETHOD(Next)(ULONG celt, STATSTG* rgelt, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    // fetched may be null only when at most one element is asked for.
    if (!rgelt || (celt > 1 && !fetched)) return STG_E_INVALIDPOINTER;
    return Guarded([&] {
      ULONG n = 0;
      try {
        while (n < celt && pos_ < items_->size()) {
          FillStat((*items_)[pos_], &rgelt[n], true, 0);
          ++n;
          ++pos_;
        }
      } catch (...) {
        for (ULONG i = 0; i < n; ++i) CoTaskMemFree(rgelt[i].pwcsName);
        throw;
      }
      if (fetched) *fetched = n;
      // Fewer than celt left gives S_FALSE; for example, asking for 5 with 3 left fills 3 and
      // reports 3 in *fetched.
      return n == celt ? S_OK : S_FALSE;
    });
  }
  STDMETHOD(Skip)(ULONG celt) override {
    // The position never moves past the end. With 3 left, Skip(5) moves 3 and returns S_FALSE.
    std::size_t left = items_->size() - pos_;
    pos_ += std::min<std::size_t>(celt, left);
    return celt <= left ? S_OK : S_FALSE;
  }
  STDMETHOD(Reset)() override {
    pos_ = 0;
    return S_OK;
  }
  STDMETHOD(Clone)(IEnumSTATSTG** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    return Guarded([&] {
      *out = new EnumImpl(items_, pos_);
      return S_OK;
    });
  }

 private:
  ~EnumImpl() = default;
  std::atomic<ULONG> refs_{1};
  std::shared_ptr<std::vector<ElementInfo>> items_;
  std::size_t pos_;
};

// Holds an element of the file open: counts the open, notices when the
// element is destroyed underneath (STG_E_REVERTED).
class ElementHandle {
 public:
  // Callers build handles while holding the file's mutex, so the generation read here and the open
  // count change together.
  ElementHandle(std::shared_ptr<CompoundFile> file, std::uint32_t id) : file_(std::move(file)), id_(id) {
    gen_ = file_->entry(id_).generation;
    ++file_->entry(id_).openCount;
  }
  ~ElementHandle() {
    {
      // The lock lives in an inner scope and is released before file_ is reset, because the mutex
      // belongs to the CompoundFile that the reset may destroy.
      std::lock_guard<std::recursive_mutex> lock(file_->mutex());
      DirEntry& e = file_->entry(id_);
      --e.openCount;
      // The cached chain is dropped only while this generation is still current. DropChain itself
      // keeps the chain for the root and for elements still open through another object, such as a
      // clone.
      if (e.generation == gen_) file_->DropChain(id_);
    }
    file_.reset();  // may be the last reference: writes and closes the file
  }
  ElementHandle(const ElementHandle&) = delete;
  ElementHandle& operator=(const ElementHandle&) = delete;

  // The generation changes when the entry is destroyed. A handle taken earlier never matches
  // again, even if the slot later holds a new element.
  bool alive() const { return file_->entry(id_).generation == gen_; }
  CompoundFile& file() const { return *file_; }
  const std::shared_ptr<CompoundFile>& shared() const { return file_; }
  std::uint32_t id() const { return id_; }
  DirEntry& entry() const { return file_->entry(id_); }

 private:
  std::shared_ptr<CompoundFile> file_;
  std::uint32_t id_;
  std::uint32_t gen_;
};

using Lock = std::lock_guard<std::recursive_mutex>;

// Each object keeps its own position. Clone makes a second handle at the same position, so the
// element's open count rises to two.
class StreamImpl final : public IStream {
 public:
  StreamImpl(std::shared_ptr<CompoundFile> file, std::uint32_t id, DWORD mode, std::uint64_t pos = 0)
      : h_(std::move(file), id), mode_(mode), pos_(pos) {}

  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
      *ppv = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  STDMETHOD(Read)(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    return Guarded([&] {
      Lock lock(h_.file().mutex());
      if (!h_.alive()) return STG_E_REVERTED;
      // Write-only streams cannot be read, while read and read-write streams can.
      if ((mode_ & 3) == STGM_WRITE) return STG_E_ACCESSDENIED;
      std::size_t done = 0;
      HRESULT hr = h_.file().ReadStream(h_.id(), pos_, pv, cb, &done);
      // The position advances by the bytes actually read, even when ReadStream reports an error
      // after a partial read.
      pos_ += done;
      if (pcbRead) *pcbRead = static_cast<ULONG>(done);
      return hr;
    });
  }
  STDMETHOD(Write)(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    return Guarded([&] {
      Lock lock(h_.file().mutex());
      if (!h_.alive()) return STG_E_REVERTED;
      if (!ModeWrites(mode_)) return STG_E_ACCESSDENIED;
      std::size_t done = 0;
      HRESULT hr = h_.file().WriteStream(h_.id(), pos_, pv, cb, &done);
      // As with Read, the position moves by what was written, even on failure. A write past the
      // end extends the stream.
      pos_ += done;
      if (pcbWritten) *pcbWritten = static_cast<ULONG>(done);
      return hr;
    });
  }
  STDMETHOD(Seek)(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    Lock lock(h_.file().mutex());
    if (!h_.alive()) return STG_E_REVERTED;
    std::int64_t base;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<std::int64_t>(pos_); break;
      case STREAM_SEEK_END: base = static_cast<std::int64_t>(h_.entry().size); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    std::int64_t target;
    // Overflow of base plus move, or a negative target, is refused and the position is left
    // unchanged. Positions past the end are allowed, and a read from there returns no bytes.
    if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0) return STG_E_INVALIDFUNCTION;
    pos_ = static_cast<std::uint64_t>(target);
    if (newPosition) newPosition->QuadPart = pos_;
    return S_OK;
  }
  STDMETHOD(SetSize)(ULARGE_INTEGER newSize) override {
    return Guarded([&] {
      Lock lock(h_.file().mutex());
      if (!h_.alive()) return STG_E_REVERTED;
      if (!ModeWrites(mode_)) return STG_E_ACCESSDENIED;
      // Stream size changes go straight to the file. Growing or shrinking also moves the sectors
      // between mini and regular storage as CompoundFile decides.
      return h_.file().SetStreamSize(h_.id(), newSize.QuadPart);
    });
  }
  STDMETHOD(CopyTo)(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                    ULARGE_INTEGER* pcbWritten) override {
    if (pcbRead) pcbRead->QuadPart = 0;
    if (pcbWritten) pcbWritten->QuadPart = 0;
    if (!target) return STG_E_INVALIDPOINTER;
    return Guarded([&] {
      // The whole copy runs under the file's mutex. It reads through this object's own Read, which
      // locks the same recursive mutex again, checks access and advances the position. Data moves
      // in 64 KiB blocks until cb bytes are copied or the stream ends.
      Lock lock(h_.file().mutex());
      std::vector<std::uint8_t> buf(1u << 16);
      std::uint64_t left = cb.QuadPart;
      while (left > 0) {
        ULONG want = static_cast<ULONG>(std::min<std::uint64_t>(left, buf.size()));
        ULONG got = 0;
        HRESULT hr = Read(buf.data(), want, &got);
        if (FAILED(hr)) return hr;
        if (pcbRead) pcbRead->QuadPart += got;
        if (got == 0) break;
        ULONG put = 0;
        hr = target->Write(buf.data(), got, &put);
        if (pcbWritten) pcbWritten->QuadPart += put;
        if (FAILED(hr)) return hr;
        // A target that accepts fewer bytes without failing is treated as a full medium, and the
        // copy stops.
        if (put != got) return STG_E_MEDIUMFULL;
        left -= got;
      }
      return S_OK;
    });
  }
  // Direct mode: the data is already in place; commit writes the tables too.
  STDMETHOD(Commit)(DWORD) override {
    return Guarded([&] {
      Lock lock(h_.file().mutex());
      if (!h_.alive()) return STG_E_REVERTED;
      return h_.file().Flush();
    });
  }
  STDMETHOD(Revert)() override { return S_OK; }
  STDMETHOD(LockRegion)(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHOD(UnlockRegion)(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHOD(Stat)(STATSTG* st, DWORD flag) override {
    if (!st) return STG_E_INVALIDPOINTER;
    // Flag values above STATFLAG_NOOPEN are refused, including NONAME and NOOPEN combined.
    if (flag > STATFLAG_NOOPEN) return STG_E_INVALIDFLAG;
    return Guarded([&] {
      Lock lock(h_.file().mutex());
      if (!h_.alive()) return STG_E_REVERTED;
      FillStat(InfoOf(h_.entry()), st, !(flag & STATFLAG_NONAME), mode_);
      return S_OK;
    });
  }
  STDMETHOD(Clone)(IStream** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    return Guarded([&] {
      Lock lock(h_.file().mutex());
      if (!h_.alive()) return STG_E_REVERTED;
      *out = new StreamImpl(h_.shared(), h_.id(), mode_, pos_);
      return S_OK;
    });
  }

 private:
  ~StreamImpl() = default;
  std::atomic<ULONG> refs_{1};
  ElementHandle h_;
  DWORD mode_;
  std::uint64_t pos_;
};

class StorageImpl final : public IStorage {
 public:
  StorageImpl(std::shared_ptr<CompoundFile> file, std::uint32_t id, DWORD mode)
      : h_(std::move(file), id), mode_(mode) {}

  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IStorage) {
      *ppv = static_cast<IStorage*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  STDMETHOD(CreateStream)(const OLECHAR* name, DWORD mode, DWORD r1, DWORD r2, IStream** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    return Guarded([&] {
      Lock lock(h_.file().mutex());  // the element must not change before it is held open
      std::uint32_t id;
      // CreateElement checks the name, mode and write access, and replaces an existing element
      // when STGM_CREATE is set.
      HRESULT hr = CreateElement(name, mode, r1 || r2, EntryType::kStream, &id);
      if (FAILED(hr)) return hr;
      *out = new StreamImpl(h_.shared(), id, mode & ~STGM_CREATE);
      return S_OK;
    });
  }
  STDMETHOD(OpenStream)(const OLECHAR* name, void* r1, DWORD mode, DWORD r2, IStream** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    return Guarded([&] {
      Lock lock(h_.file().mutex());  // the element must not change before it is held open
      std::uint32_t id = 0;
      HRESULT hr = OpenElement(name, mode, r1 || r2, EntryType::kStream, &id);
      if (FAILED(hr)) return hr;
      // The stream's sector chain is loaded at open, so a damaged stream fails here instead of on
      // its first read.
      hr = h_.file().EnsureChain(id);
      if (FAILED(hr)) return hr;
      *out = new StreamImpl(h_.shared(), id, mode);
      return S_OK;
    });
  }
  STDMETHOD(CreateStorage)(const OLECHAR* name, DWORD mode, DWORD r1, DWORD r2, IStorage** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    return Guarded([&] {
      Lock lock(h_.file().mutex());  // the element must not change before it is held open
      std::uint32_t id;
      HRESULT hr = CreateElement(name, mode, r1 || r2, EntryType::kStorage, &id);
      if (FAILED(hr)) return hr;
      *out = new StorageImpl(h_.shared(), id, mode & ~STGM_CREATE);
      return S_OK;
    });
  }
  STDMETHOD(OpenStorage)(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved,
                         IStorage** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (priority) return STG_E_INVALIDPARAMETER;
    if (exclude) return STG_E_INVALIDFUNCTION;  // exclusions need transacted copies
    return Guarded([&] {
      Lock lock(h_.file().mutex());  // the element must not change before it is held open
      std::uint32_t id = 0;
      // The single reserved argument goes into the same check that CreateStream and OpenStream
      // apply to their two.
      HRESULT hr = OpenElement(name, mode, reserved != 0, EntryType::kStorage, &id);
      if (FAILED(hr)) return hr;
      *out = new StorageImpl(h_.shared(), id, mode);
      return S_OK;
    });
  }

  STDMETHOD(CopyTo)(DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude, IStorage* dest) override {
    if (!dest) return STG_E_INVALIDPOINTER;
    if (ciidExclude && !rgiidExclude) return STG_E_INVALIDPOINTER;
    return Guarded([&] {
      Lock lock(h_.file().mutex());
      if (!h_.alive()) return STG_E_REVERTED;
      // Copying a storage into itself or one of its descendants would keep copying into what it is
      // reading, so it is refused.
      if (IsInside(dest, h_.id())) return STG_E_ACCESSDENIED;
      bool skipStorages = false, skipStreams = false;
      // IID_IStorage or IID_IStream in the exclusion list skips every child storage or every child
      // stream. Other IIDs are ignored.
      for (DWORD i = 0; i < ciidExclude; ++i) {
        if (rgiidExclude[i] == IID_IStorage) skipStorages = true;
        if (rgiidExclude[i] == IID_IStream) skipStreams = true;
      }
      std::vector<std::u16string> excluded;
      // The SNB is a null-terminated array of names. Exclusions apply only to this storage's
      // direct children, since deeper copies pass an empty list.
      for (SNB p = snbExclude; p && *p; ++p) excluded.emplace_back(vx410::U16(*p));
      return CopyTree(h_.id(), dest, skipStorages, skipStreams, excluded);
    });
  }
  STDMETHOD(MoveElementTo)(const OLECHAR* name, IStorage* dest, const OLECHAR* newName, DWORD flags) override {
    if (!dest) return STG_E_INVALIDPOINTER;
    if (flags != STGMOVE_MOVE && flags != STGMOVE_COPY) return STG_E_INVALIDFLAG;
    return Guarded([&] {
      Lock lock(h_.file().mutex());
      if (!h_.alive()) return STG_E_REVERTED;
      std::u16string n, nn;
      HRESULT hr = ReadName(name, &n);
      if (FAILED(hr)) return hr;
      hr = ReadName(newName, &nn);
      if (FAILED(hr)) return hr;
      if (flags == STGMOVE_MOVE && !ModeWrites(mode_)) return STG_E_ACCESSDENIED;
      std::uint32_t id = h_.file().Find(h_.id(), n);
      if (id == kNoStream) return STG_E_FILENOTFOUND;
      // A move deletes the source afterwards, so an open source is refused. A copy may read an
      // element that is open.
      if (flags == STGMOVE_MOVE && h_.file().entry(id).openCount > 0) return STG_E_ACCESSDENIED;
      if (IsInside(dest, id)) return STG_E_ACCESSDENIED;
      // The copy comes first, and removal only follows success, so a failed copy leaves the source
      // in place.
      hr = CopyElement(id, dest, vx410::Ole(nn.c_str()));
      if (FAILED(hr)) return hr;
      if (flags == STGMOVE_MOVE) hr = h_.file().RemoveEntry(id);
      return hr;
    });
  }
  STDMETHOD(Commit)(DWORD) override {
    return Guarded([&] {
      Lock lock(h_.file().mutex());
      if (!h_.alive()) return STG_E_REVERTED;
      return h_.file().Flush();
    });
  }
  // Direct mode only: changes are already in place and cannot be undone.
  STDMETHOD(Revert)() override { return S_OK; }
  STDMETHOD(EnumElements)(DWORD r1, void* r2, DWORD r3, IEnumSTATSTG** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (r1 || r2 || r3) return STG_E_INVALIDPARAMETER;
    return Guarded([&] {
      Lock lock(h_.file().mutex());
      if (!h_.alive()) return STG_E_REVERTED;
      auto items = std::make_shared<std::vector<ElementInfo>>();
      // Entries are listed in the order the storage's children vector holds them.
      for (std::uint32_t c : h_.entry().children) items->push_back(InfoOf(h_.file().entry(c)));
      *out = new EnumImpl(std::move(items), 0);
      return S_OK;
    });
  }
  STDMETHOD(DestroyElement)(const OLECHAR* name) override {
    return Guarded([&] {
      Lock lock(h_.file().mutex());
      if (!h_.alive()) return STG_E_REVERTED;
      std::u16string n;
      HRESULT hr = ReadName(name, &n);
      if (FAILED(hr)) return hr;
      if (!ModeWrites(mode_)) return STG_E_ACCESSDENIED;
      std::uint32_t id = h_.file().Find(h_.id(), n);
      if (id == kNoStream) return STG_E_FILENOTFOUND;
      // Open objects are not checked here. Destroying an element bumps its generation, so its open
      // objects then answer STG_E_REVERTED.
      return h_.file().RemoveEntry(id);
    });
  }
  STDMETHOD(RenameElement)(const OLECHAR* oldName, const OLECHAR* newName) override {
    return Guarded([&] {
      Lock lock(h_.file().mutex());
      if (!h_.alive()) return STG_E_REVERTED;
      std::u16string o, n;
      HRESULT hr = ReadName(oldName, &o);
      if (FAILED(hr)) return hr;
      hr = ReadName(newName, &n);
      if (FAILED(hr)) return hr;
      if (!IsValidElementName(n)) return STG_E_INVALIDNAME;
      if (!ModeWrites(mode_)) return STG_E_ACCESSDENIED;
      std::uint32_t id = h_.file().Find(h_.id(), o);
      if (id == kNoStream) return STG_E_FILENOTFOUND;
      std::uint32_t other = h_.file().Find(h_.id(), n);
      // The new name may not belong to another element. Find returning the element itself, as when
      // old and new compare equal, is allowed.
      if (other != kNoStream && other != id) return STG_E_ACCESSDENIED;
      return h_.file().RenameEntry(id, n);
    });
  }
  STDMETHOD(SetElementTimes)(const OLECHAR* name, const FILETIME* ctime, const FILETIME* atime,
                             const FILETIME* mtime) override {
    return Guarded([&] {
      Lock lock(h_.file().mutex());
      if (!h_.alive()) return STG_E_REVERTED;
      if (!ModeWrites(mode_)) return STG_E_ACCESSDENIED;
      std::uint32_t id = h_.id();
      if (name) {
        std::u16string n;
        HRESULT hr = ReadName(name, &n);
        if (FAILED(hr)) return hr;
        id = h_.file().Find(h_.id(), n);
        if (id == kNoStream) return STG_E_FILENOTFOUND;
      }
      DirEntry& e = h_.file().entry(id);
      // The format keeps times for storages only; the root has no creation time.
      if (e.type == EntryType::kStream) return S_OK;
      // The root, whose type is kRoot, keeps no creation time, and atime is never stored.
      if (ctime && e.type == EntryType::kStorage) e.ctime = *ctime;
      if (mtime) e.mtime = *mtime;
      h_.file().MarkDirty();
      return S_OK;
    });
  }
  STDMETHOD(SetClass)(REFCLSID clsid) override {
    Lock lock(h_.file().mutex());
    if (!h_.alive()) return STG_E_REVERTED;
    if (!ModeWrites(mode_)) return STG_E_ACCESSDENIED;
    h_.entry().clsid = clsid;
    h_.file().MarkDirty();
    return S_OK;
  }
  STDMETHOD(SetStateBits)(DWORD bits, DWORD mask) override {
    Lock lock(h_.file().mutex());
    if (!h_.alive()) return STG_E_REVERTED;
    if (!ModeWrites(mode_)) return STG_E_ACCESSDENIED;
    DirEntry& e = h_.entry();
    // Only the bits in mask change. For example, state 0b0100 with bits 0b1010 and mask 0b0011
    // becomes 0b0110.
    e.stateBits = (e.stateBits & ~mask) | (bits & mask);
    h_.file().MarkDirty();
    return S_OK;
  }
  STDMETHOD(Stat)(STATSTG* st, DWORD flag) override {
    if (!st) return STG_E_INVALIDPOINTER;
    if (flag > STATFLAG_NOOPEN) return STG_E_INVALIDFLAG;
    return Guarded([&] {
      Lock lock(h_.file().mutex());
      if (!h_.alive()) return STG_E_REVERTED;
      ElementInfo info = InfoOf(h_.entry());
      bool withName = !(flag & STATFLAG_NONAME);
      if (h_.id() == 0) {
        // The root reports the name the file was opened by, not the name stored in its directory
        // entry.
        info.name = h_.file().rootName();
        if (info.name.empty()) withName = false;  // a bare byte array has no name
      }
      FillStat(info, st, withName, mode_);
      return S_OK;
    });
  }

 private:
  ~StorageImpl() = default;

  // Checks run in the order name, mode, reserved, then write access, so a bad name is reported
  // before a bad flag. With STGM_CREATE an existing element of either type is destroyed first,
  // unless it is open.
  HRESULT CreateElement(const OLECHAR* name, DWORD mode, bool reservedSet, EntryType type, std::uint32_t* id) {
    Lock lock(h_.file().mutex());
    if (!h_.alive()) return STG_E_REVERTED;
    std::u16string n;
    HRESULT hr = ReadName(name, &n);
    if (FAILED(hr)) return hr;
    if (!IsValidElementName(n)) return STG_E_INVALIDNAME;
    hr = CheckElementMode(mode, type == EntryType::kStream);
    if (FAILED(hr)) return hr;
    if (reservedSet) return STG_E_INVALIDPARAMETER;
    if (!ModeWrites(mode_)) return STG_E_ACCESSDENIED;
    std::uint32_t existing = h_.file().Find(h_.id(), n);
    if (existing != kNoStream) {
      if (!(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
      if (h_.file().entry(existing).openCount > 0) return STG_E_ACCESSDENIED;
      hr = h_.file().RemoveEntry(existing);
      if (FAILED(hr)) return hr;
    }
    return h_.file().AddEntry(h_.id(), n, type, id);
  }

  // A name that belongs to an element of the other type gives STG_E_FILENOTFOUND. An element
  // already open gives STG_E_ACCESSDENIED, which keeps each element to one open object. Write
  // access below a read-only storage is refused.
  HRESULT OpenElement(const OLECHAR* name, DWORD mode, bool reservedSet, EntryType type, std::uint32_t* id) {
    Lock lock(h_.file().mutex());
    if (!h_.alive()) return STG_E_REVERTED;
    std::u16string n;
    HRESULT hr = ReadName(name, &n);
    if (FAILED(hr)) return hr;
    hr = CheckElementMode(mode, type == EntryType::kStream);
    if (FAILED(hr)) return hr;
    if (mode & STGM_CREATE) return STG_E_INVALIDFLAG;
    if (reservedSet) return STG_E_INVALIDPARAMETER;
    if (ModeWrites(mode) && !ModeWrites(mode_)) return STG_E_ACCESSDENIED;
    std::uint32_t found = h_.file().Find(h_.id(), n);
    if (found == kNoStream || h_.file().entry(found).type != type) return STG_E_FILENOTFOUND;
    if (h_.file().entry(found).openCount > 0) return STG_E_ACCESSDENIED;
    *id = found;
    return S_OK;
  }

  // True when dest is the element id itself or below it in this same file.
  bool IsInside(IStorage* dest, std::uint32_t id) const {
    auto* other = dynamic_cast<StorageImpl*>(dest);
    // Only a StorageImpl over this same CompoundFile can be inside; a storage from another file or
    // another implementation never is.
    if (!other || &other->h_.file() != &h_.file()) return false;
    // Parent links are followed from dest up to the root. Meeting id on the way means dest is id
    // or lies below it.
    for (std::uint32_t cur = other->h_.id(); cur != kNoStream; cur = h_.file().entry(cur).parent) {
      if (cur == id) return true;
      if (cur == 0) break;
    }
    return false;
  }

  // Reads straight from the file by offset instead of opening the stream, so it works even when
  // the source is open elsewhere and leaves its open count alone. It stops at the first empty
  // read.
  HRESULT CopyStreamData(std::uint32_t id, IStream* to) {
    std::vector<std::uint8_t> buf(1u << 16);
    std::uint64_t off = 0;
    for (;;) {
      std::size_t got = 0;
      HRESULT hr = h_.file().ReadStream(id, off, buf.data(), buf.size(), &got);
      if (FAILED(hr)) return hr;
      if (got == 0) return S_OK;
      ULONG put = 0;
      hr = to->Write(buf.data(), static_cast<ULONG>(got), &put);
      if (FAILED(hr)) return hr;
      if (put != got) return STG_E_MEDIUMFULL;
      off += got;
    }
  }

  HRESULT CopyElement(std::uint32_t id, IStorage* dest, const OLECHAR* newName) {
    // The destination is created with STGM_CREATE, so an existing closed element of that name is
    // replaced.
    const DWORD mode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
    const DirEntry& e = h_.file().entry(id);
    if (e.type == EntryType::kStream) {
      IStream* to = nullptr;
      HRESULT hr = dest->CreateStream(newName, mode, 0, 0, &to);
      if (FAILED(hr)) return hr;
      hr = CopyStreamData(id, to);
      to->Release();
      return hr;
    }
    IStorage* to = nullptr;
    HRESULT hr = dest->CreateStorage(newName, mode, 0, 0, &to);
    if (FAILED(hr)) return hr;
    hr = CopyTree(id, to, false, false, {});
    to->Release();
    return hr;
  }

  // Copies the contents of storage id into dest: streams replace, storages merge.
  HRESULT CopyTree(std::uint32_t id, IStorage* dest, bool skipStorages, bool skipStreams,
                   const std::vector<std::u16string>& excluded) {
    const DirEntry& self = h_.file().entry(id);
    // The class and every state bit are copied to dest before any children.
    HRESULT hr = dest->SetClass(self.clsid);
    if (FAILED(hr)) return hr;
    hr = dest->SetStateBits(self.stateBits, 0xFFFFFFFF);
    if (FAILED(hr)) return hr;
    // The child list and each name are copied out before calling dest. dest may be in this same
    // file, and its calls change the directory.
    const std::vector<std::uint32_t> kids = self.children;
    for (std::uint32_t c : kids) {
      const DirEntry& e = h_.file().entry(c);
      const std::u16string name = e.name;
      if (std::any_of(excluded.begin(), excluded.end(),
                      [&](const std::u16string& x) { return CompareNames(x, name) == 0; })) {
        continue;
      }
      if (e.type == EntryType::kStream) {
        if (skipStreams) continue;
        hr = CopyElement(c, dest, vx410::Ole(name.c_str()));
      } else {
        if (skipStorages) continue;
        IStorage* to = nullptr;
        hr = dest->OpenStorage(vx410::Ole(name.c_str()), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &to);
        // Storages merge: an existing storage in dest is opened and filled, and only a missing one
        // is created.
        if (hr == STG_E_FILENOTFOUND) {
          hr = dest->CreateStorage(vx410::Ole(name.c_str()), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &to);
        }
        if (SUCCEEDED(hr)) {
          hr = CopyTree(c, to, false, false, {});
          to->Release();
        }
      }
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  std::atomic<ULONG> refs_{1};
  ElementHandle h_;
  DWORD mode_;
};

}  // namespace

HRESULT CheckModeFlags(DWORD mode) {
  if (mode & ~kKnownModeBits) return STG_E_INVALIDFLAG;
  // Access value 3 is not a valid combination. Share values above STGM_SHARE_DENY_NONE are
  // refused, and create and convert exclude each other.
  if ((mode & 3) == 3) return STG_E_INVALIDFLAG;
  if ((mode & 0x70) > STGM_SHARE_DENY_NONE) return STG_E_INVALIDFLAG;
  if ((mode & STGM_CREATE) && (mode & STGM_CONVERT)) return STG_E_INVALIDFLAG;
  return S_OK;
}

HRESULT MakeRootStorage(std::shared_ptr<CompoundFile> file, DWORD mode, IStorage** out) {
  return Guarded([&] {
    // The root is directory entry 0, and its handle is made under the file's mutex like every
    // other. STGM_CREATE and STGM_DELETEONRELEASE are left out of the mode the root keeps and
    // reports.
    Lock lock(file->mutex());
    *out = new StorageImpl(std::move(file), 0, mode & ~(STGM_CREATE | STGM_DELETEONRELEASE));
    return S_OK;
  });
}

}  // namespace vx410::storage
