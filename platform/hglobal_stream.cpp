// IStream over a global memory block.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "platform/combase.h"
#include "platform/internal/kernel_state.h"

namespace {

// Private: lets GetHGlobalFromStream recognise our streams.
constexpr IID IID_HGlobalStreamSelf = {0x5d2f7a61, 0x3c1e, 0x4b7a, {0x9e, 0x41, 0x6a, 0x0c, 0x52, 0x11, 0x8d, 0x07}};

// The block shared by a stream and its clones.
struct Shared {
  // Owned by a stream and all its clones through shared_ptr, so this destructor runs once the last
  // of them is deleted: it frees the block when asked, then runs finalRelease.
  Shared(HGLOBAL g, bool d, std::function<void()> f) : global(g), deleteOnRelease(d), finalRelease(std::move(f)) {}
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  // The block's current handle; Resize stores a moved handle here, so every clone sees a fixed
  // block's new address.
  HGLOBAL global;
  bool deleteOnRelease;
  std::function<void()> finalRelease;
  ~Shared() {
    if (deleteOnRelease) GlobalFree(global);
    if (finalRelease) finalRelease();
  }
};

// Each object keeps its own position and reference count while sharing one block; the destructor
// is private, so objects go away only through Release.
class HGlobalStream final : public IStream {
 public:
  explicit HGlobalStream(std::shared_ptr<Shared> shared, ULONGLONG position = 0)
      : shared_(std::move(shared)), position_(position) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The private IID is answered only here, which lets GetHGlobalFromStream cast the result back
    // to this class.
    if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream || riid == IID_HGlobalStreamSelf) {
      *ppv = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    SIZE_T size = GlobalSize(shared_->global);
    // Reads are clamped to the block's size: with size 10, position 8 and cb 5, n is 2; a position
    // at or past the end reads 0 bytes and still returns S_OK.
    ULONG n = position_ >= size ? 0 : static_cast<ULONG>(std::min<ULONGLONG>(cb, size - position_));
    if (n) {
      void* data = GlobalLock(shared_->global);
      if (!data) return STG_E_INVALIDHANDLE;
      std::memcpy(pv, static_cast<char*>(data) + position_, n);
      GlobalUnlock(shared_->global);
    }
    position_ += n;
    if (pcbRead) *pcbRead = n;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    if (cb == 0) return S_OK;
    // Writing past the end first grows the block to position + cb with zero fill, so a gap left by
    // seeking beyond the end reads as zeros: size 4, position 10, cb 2 grows it to 12 with bytes 4
    // to 9 zero.
    ULONGLONG end = position_ + cb;
    if (end > GlobalSize(shared_->global)) {
      HRESULT hr = Resize(end);
      if (FAILED(hr)) return hr;
    }
    void* data = GlobalLock(shared_->global);
    if (!data) return STG_E_INVALIDHANDLE;
    std::memcpy(static_cast<char*>(data) + position_, pv, cb);
    GlobalUnlock(shared_->global);
    position_ = end;
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    LONGLONG base;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(position_); break;
      case STREAM_SEEK_END: base = static_cast<LONGLONG>(GlobalSize(shared_->global)); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    LONGLONG target = base + move.QuadPart;
    // A negative result fails, and a positive move whose sum came out below base has wrapped;
    // seeking beyond the end is allowed and does not grow the block.
    if (target < 0 || (move.QuadPart > 0 && target < base)) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<ULONGLONG>(target);
    if (newPosition) newPosition->QuadPart = position_;
    return S_OK;
  }

  // Shrinking below the position leaves the position unchanged; later reads return 0 bytes and a
  // write grows the block again.
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER newSize) override { return Resize(newSize.QuadPart); }

  HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                   ULARGE_INTEGER* pcbWritten) override {
    if (!target) return STG_E_INVALIDPOINTER;
    ULONGLONG read = 0, written = 0, left = cb.QuadPart;
    char buffer[16384];
    HRESULT hr = S_OK;
    // Copies in 16 KiB chunks from this stream's position until cb bytes are read, the end is
    // reached or either side fails; the totals count what actually moved, and the failing HRESULT
    // is returned.
    while (left > 0) {
      ULONG got = 0;
      hr = Read(buffer, static_cast<ULONG>(std::min<ULONGLONG>(left, sizeof buffer)), &got);
      if (FAILED(hr) || got == 0) break;
      read += got;
      left -= got;
      ULONG put = 0;
      hr = target->Write(buffer, got, &put);
      written += put;
      if (FAILED(hr)) break;
    }
    if (pcbRead) pcbRead->QuadPart = read;
    if (pcbWritten) pcbWritten->QuadPart = written;
    return FAILED(hr) ? hr : S_OK;
  }

  // Data goes straight into the block, so there is nothing to commit or revert.
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }

  HRESULT STDMETHODCALLTYPE Stat(STATSTG* st, DWORD) override {
    if (!st) return STG_E_INVALIDPOINTER;
    // Zeroing leaves pwcsName null, so the caller has no name to free.
    std::memset(st, 0, sizeof *st);
    st->type = STGTY_STREAM;
    st->cbSize.QuadPart = GlobalSize(shared_->global);
    st->grfMode = STGM_READWRITE;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Clone(IStream** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = new (std::nothrow) HGlobalStream(shared_, position_);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

  HGLOBAL Global() const { return shared_->global; }

 private:
  ~HGlobalStream() = default;

  HRESULT Resize(ULONGLONG size) {
    // Sizes above SIZE_MAX / 2 fail before any allocation is tried.
    if (size > SIZE_MAX / 2) return STG_E_MEDIUMFULL;
    SIZE_T old = GlobalSize(shared_->global);
    if (size == old) return S_OK;
    // GlobalReAlloc keeps the block's own movable or fixed kind, so of these flags only
    // GMEM_ZEROINIT matters, zeroing the grown part; on failure the block and stored handle stay
    // as they were.
    HGLOBAL moved = GlobalReAlloc(shared_->global, static_cast<SIZE_T>(size), GMEM_MOVEABLE | GMEM_ZEROINIT);
    if (!moved) return E_OUTOFMEMORY;
    shared_->global = moved;
    return S_OK;
  }

  std::shared_ptr<Shared> shared_;
  ULONGLONG position_;
  std::atomic<ULONG> refs_{1};
};

HRESULT MakeStream(HGLOBAL global, bool deleteOnRelease, std::function<void()> finalRelease, LPSTREAM* stream) {
  if (!stream) return E_INVALIDARG;
  *stream = nullptr;
  // Without a handle a new zero-sized movable block is made; a given handle must be a live global
  // block.
  if (!global) {
    global = GlobalAlloc(GMEM_MOVEABLE, 0);
    if (!global) return E_OUTOFMEMORY;
  } else if (!vx410::internal::IsGlobalHandle(global)) {
    return E_INVALIDARG;
  }
  auto shared = std::make_shared<Shared>(global, deleteOnRelease, std::move(finalRelease));
  *stream = new (std::nothrow) HGlobalStream(std::move(shared));
  return *stream ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

STDAPI CreateStreamOnHGlobal(HGLOBAL global, BOOL deleteOnRelease, LPSTREAM* stream) {
  return MakeStream(global, deleteOnRelease != FALSE, nullptr, stream);
}

STDAPI GetHGlobalFromStream(LPSTREAM stream, HGLOBAL* global) {
  if (!stream || !global) return E_INVALIDARG;
  *global = nullptr;
  void* self = nullptr;
  // Only streams made by MakeStream answer the private IID; any other stream fails with
  // E_INVALIDARG.
  if (FAILED(stream->QueryInterface(IID_HGlobalStreamSelf, &self))) return E_INVALIDARG;
  auto* s = static_cast<HGlobalStream*>(static_cast<IStream*>(self));
  *global = s->Global();
  // Drops the reference QueryInterface added; the handle returned is the current one, which a
  // later growing write changes for a fixed block.
  s->Release();
  return S_OK;
}

HRESULT vx410::internal::CreateStreamWithFinalizer(std::function<void()> finalRelease, IStream** stream) {
  // The stream owns a new movable block, freed when the last stream sharing it is released, after
  // which finalRelease runs.
  return MakeStream(nullptr, true, std::move(finalRelease), stream);
}
