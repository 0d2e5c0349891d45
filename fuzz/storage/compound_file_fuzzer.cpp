// Opens arbitrary bytes as a compound file and walks everything in it: every
// storage, every stream read to its end. Then opens the bytes for update and
// changes them, and walks the result again.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/combase.h"
#include "platform/comptr.h"
#include "platform/storage/storage.h"

namespace {

// An in-memory ILockBytes over the vector `data`: it starts with one reference, which the entry
// function holds and drops at the end, while each storage opened on it takes its own.
// QueryInterface answers no interface at all.
class Bytes final : public ILockBytes {
 public:
  std::vector<std::uint8_t> data;
  STDMETHOD(QueryInterface)(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  // A read past the end yields zero bytes and still S_OK, and a read that crosses the end is cut
  // short: with 10 bytes, offset 8 and cb 4, n is min(4, 10 - 8) = 2.
  STDMETHOD(ReadAt)(ULARGE_INTEGER off, void* pv, ULONG cb, ULONG* got) override {
    std::size_t n = off.QuadPart >= data.size() ? 0 : std::min<std::size_t>(cb, data.size() - off.QuadPart);
    if (n) std::memcpy(pv, data.data() + off.QuadPart, n);
    if (got) *got = static_cast<ULONG>(n);
    return S_OK;
  }
  // The vector grows to off + cb, so a write beyond the current end zero-fills the gap; any write
  // whose end would pass 64 MiB is refused with STG_E_MEDIUMFULL before anything changes.
  STDMETHOD(WriteAt)(ULARGE_INTEGER off, const void* pv, ULONG cb, ULONG* put) override {
    // A cap keeps a runaway writer from eating the machine.
    if (off.QuadPart + cb > (64u << 20)) return STG_E_MEDIUMFULL;
    if (data.size() < off.QuadPart + cb) data.resize(off.QuadPart + cb);
    std::memcpy(data.data() + off.QuadPart, pv, cb);
    if (put) *put = cb;
    return S_OK;
  }
  STDMETHOD(Flush)() override { return S_OK; }
  // Shrinks or grows the data under the same 64 MiB cap as WriteAt.
  STDMETHOD(SetSize)(ULARGE_INTEGER cb) override {
    if (cb.QuadPart > (64u << 20)) return STG_E_MEDIUMFULL;
    data.resize(cb.QuadPart);
    return S_OK;
  }
  // No range locking: both lock calls report STG_E_INVALIDFUNCTION.
  STDMETHOD(LockRegion)(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHOD(UnlockRegion)(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  // Only the size is filled in; pwcsName stays null after the memset, so the caller has no name to
  // free.
  STDMETHOD(Stat)(STATSTG* st, DWORD) override {
    std::memset(st, 0, sizeof *st);
    st->cbSize.QuadPart = data.size();
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// Both modes open the root exclusively, which is why the entry function closes each root before it
// opens the next one.
constexpr DWORD kRead = STGM_READ | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kRW = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

void Walk(IStorage* stg, int depth) {
  STATSTG self{};
  // Stat allocates the storage's name, which is freed at once.
  if (SUCCEEDED(stg->Stat(&self, STATFLAG_DEFAULT))) CoTaskMemFree(self.pwcsName);
  ComPtr<IEnumSTATSTG> e;
  if (FAILED(stg->EnumElements(0, nullptr, 0, e.ReleaseAndGetAddressOf()))) return;
  STATSTG st{};
  ULONG got = 0;
  std::vector<std::uint8_t> buf(4096);
  while (e->Next(1, &st, &got) == S_OK) {
    if (st.type == STGTY_STORAGE) {
      ComPtr<IStorage> sub;
      if (SUCCEEDED(stg->OpenStorage(st.pwcsName, nullptr, kRead, nullptr, 0, sub.ReleaseAndGetAddressOf()))) {
        Walk(sub.Get(), depth + 1);
      }
    } else {
      ComPtr<IStream> s;
      if (SUCCEEDED(stg->OpenStream(st.pwcsName, nullptr, kRead, 0, s.ReleaseAndGetAddressOf()))) {
        ULONG n = 0;
        // Reads 4096 bytes at a time until a read fails or returns nothing, so every stream is
        // read to its end.
        while (SUCCEEDED(s->Read(buf.data(), static_cast<ULONG>(buf.size()), &n)) && n > 0) {
        }
      }
    }
    // Each enumerated element's name is allocated by Next and freed here, whether or not the
    // element could be opened.
    CoTaskMemFree(st.pwcsName);
  }
}

// Creates or truncates a stream "fuzz", writes 5000 bytes to it in two parts, cuts it back to 100
// bytes, destroys whichever element the enumeration reports first, then commits everything.
void Change(IStorage* root) {
  ComPtr<IStream> s;
  if (SUCCEEDED(root->CreateStream(u"fuzz", STGM_CREATE | kRW, 0, 0, s.ReleaseAndGetAddressOf()))) {
    std::vector<std::uint8_t> data(5000, 0x5A);
    s->Write(data.data(), 3000, nullptr);
    s->Write(data.data(), 2000, nullptr);  // crosses the mini-stream cutoff
    ULARGE_INTEGER size;
    size.QuadPart = 100;
    // Cutting the stream to 100 bytes takes it back below the cutoff, so the stream also moves the
    // other way.
    s->SetSize(size);
  }
  ComPtr<IEnumSTATSTG> e;
  if (SUCCEEDED(root->EnumElements(0, nullptr, 0, e.ReleaseAndGetAddressOf()))) {
    STATSTG st{};
    ULONG got = 0;
    // The first element may be the new "fuzz" stream or anything the input held; either way one
    // element is destroyed.
    if (e->Next(1, &st, &got) == S_OK) {
      root->DestroyElement(st.pwcsName);
      CoTaskMemFree(st.pwcsName);
    }
  }
  // The commit writes through WriteAt and SetSize into bytes->data, and the third open reads that
  // result.
  root->Commit(STGC_DEFAULT);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // This reference is the one released at the end; each ComPtr root holds its own while its block
  // lasts.
  auto* bytes = new Bytes();
  bytes->data.assign(data, data + size);
  {
    ComPtr<IStorage> root;
    if (SUCCEEDED(StgOpenStorageOnILockBytes(bytes, nullptr, kRead, nullptr, 0, root.ReleaseAndGetAddressOf()))) {
      Walk(root.Get(), 0);
    }
  }
  {
    ComPtr<IStorage> root;
    if (SUCCEEDED(StgOpenStorageOnILockBytes(bytes, nullptr, kRW, nullptr, 0, root.ReleaseAndGetAddressOf()))) {
      Change(root.Get());
    }
  }
  {
    // What an update wrote must open again.
    ComPtr<IStorage> root;
    if (SUCCEEDED(StgOpenStorageOnILockBytes(bytes, nullptr, kRead, nullptr, 0, root.ReleaseAndGetAddressOf()))) {
      Walk(root.Get(), 0);
    }
  }
  bytes->Release();
  return 0;
}
