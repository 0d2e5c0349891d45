// Shared helpers for the compound-file tests: a private temporary folder, a
// growable in-memory byte array with an optional capacity, and little readers
// of the raw file bytes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/combase.h"
#include "platform/comptr.h"
#include "platform/storage/storage.h"

namespace stgtest {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vx410-stgtest-XXXXXX";
    // mkdtemp replaces the trailing X characters in place and creates the folder, so dir_ then
    // holds the real name. Exporting it as TMPDIR sends any scratch files made through that
    // variable into this folder, which TearDown then deletes.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("TMPDIR", dir_.c_str(), 1);
  }
  // Removes the folder together with everything the test left in it.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& leaf) const { return dir_ + "/" + leaf; }
  // Each byte becomes one UTF-16 unit, which matches the ASCII template path above.
  std::u16string WPath(const std::string& leaf) const {
    std::string p = Path(leaf);
    return std::u16string(p.begin(), p.end());
  }
  std::string dir_;
};

inline std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // An unopenable file yields an empty vector.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}
inline void WriteFile(const std::string& path, const std::vector<std::uint8_t>& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  // The top byte is widened before shifting because a promoted int shifted by 24 could set its
  // sign bit; the lower three bytes fit without it.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
inline void SetLe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A growable byte array; writes beyond the capacity are clipped and refused.
class MemBytes final : public ILockBytes {
 public:
  // SIZE_MAX leaves the array effectively unlimited; a smaller capacity makes writes past it fail
  // with STG_E_MEDIUMFULL.
  explicit MemBytes(std::size_t capacity = SIZE_MAX) : capacity_(capacity) {}
  std::vector<std::uint8_t> data;

  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_ILockBytes) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  // refs_ starts at 1, so the creator holds the first reference; the destructor is private, so
  // only the last Release deletes the object.
  STDMETHOD_(ULONG, Release)() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  STDMETHOD(ReadAt)(ULARGE_INTEGER off, void* pv, ULONG cb, ULONG* got) override {
    // Reads are clipped to the data and never fail: with 1000 bytes, offset 900 and cb 512 give
    // 100 bytes, and any offset at or past the end gives 0.
    std::size_t n = off.QuadPart >= data.size() ? 0 : std::min<std::size_t>(cb, data.size() - off.QuadPart);
    if (n) std::memcpy(pv, data.data() + off.QuadPart, n);
    if (got) *got = static_cast<ULONG>(n);
    return S_OK;
  }
  STDMETHOD(WriteAt)(ULARGE_INTEGER off, const void* pv, ULONG cb, ULONG* put) override {
    if (put) *put = 0;
    // A write starting at or beyond capacity stores nothing.
    if (off.QuadPart >= capacity_) return STG_E_MEDIUMFULL;
    std::size_t n = std::min<std::size_t>(cb, capacity_ - off.QuadPart);
    // Growing the vector zero-fills any gap between the old end and the write offset.
    if (data.size() < off.QuadPart + n) data.resize(off.QuadPart + n);
    std::memcpy(data.data() + off.QuadPart, pv, n);
    if (put) *put = static_cast<ULONG>(n);
    // A clipped write keeps its bytes: with capacity 4096, offset 4000 and cb 512 give 96 bytes
    // stored, *put 96 and STG_E_MEDIUMFULL.
    return n < cb ? STG_E_MEDIUMFULL : S_OK;
  }
  STDMETHOD(Flush)() override { return S_OK; }
  // Shrinking is always allowed; growing past capacity is refused and the size is left unchanged.
  STDMETHOD(SetSize)(ULARGE_INTEGER cb) override {
    if (cb.QuadPart > capacity_) return STG_E_MEDIUMFULL;
    data.resize(cb.QuadPart);
    return S_OK;
  }
  STDMETHOD(LockRegion)(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHOD(UnlockRegion)(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  // The stat flag is ignored and no name is returned; only the type and the current size are
  // filled.
  STDMETHOD(Stat)(STATSTG* st, DWORD) override {
    std::memset(st, 0, sizeof *st);
    st->type = STGTY_LOCKBYTES;
    st->cbSize.QuadPart = data.size();
    return S_OK;
  }

 private:
  ~MemBytes() = default;
  std::atomic<ULONG> refs_{1};
  std::size_t capacity_;
};

inline constexpr DWORD kRW = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
inline constexpr DWORD kCreate = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
inline constexpr DWORD kRead = STGM_READ | STGM_SHARE_EXCLUSIVE;

// The result depends only on n and seed, so a test can rebuild the expected bytes instead of
// storing them.
inline std::vector<std::uint8_t> Pattern(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> v(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return v;
}

inline HRESULT WriteStream(IStorage* stg, const char16_t* name, const std::vector<std::uint8_t>& data) {
  ComPtr<IStream> s;
  // kCreate replaces any existing stream with the same name.
  HRESULT hr = stg->CreateStream(name, kCreate, 0, 0, s.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  ULONG put = 0;
  hr = s->Write(data.data(), static_cast<ULONG>(data.size()), &put);
  if (FAILED(hr)) return hr;
  // A short write counts as failure even when Write itself succeeded.
  return put == data.size() ? S_OK : E_FAIL;
}

inline HRESULT ReadWhole(IStorage* stg, const char16_t* name, std::vector<std::uint8_t>* out) {
  ComPtr<IStream> s;
  HRESULT hr = stg->OpenStream(name, nullptr, kRead, 0, s.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  STATSTG st{};
  hr = s->Stat(&st, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  // The size comes from Stat and is read in one call; fewer bytes than that give E_FAIL.
  out->assign(static_cast<std::size_t>(st.cbSize.QuadPart), 0);
  ULONG got = 0;
  hr = s->Read(out->data(), static_cast<ULONG>(out->size()), &got);
  if (FAILED(hr)) return hr;
  return got == out->size() ? S_OK : E_FAIL;
}

// Every element below a storage, depth first, with its kind and size; names
// are freed with the task allocator as the interface requires.
inline HRESULT Walk(IStorage* stg, const std::string& prefix, std::vector<std::string>* out) {
  ComPtr<IEnumSTATSTG> e;
  HRESULT hr = stg->EnumElements(0, nullptr, 0, e.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  STATSTG st{};
  ULONG got = 0;
  while (e->Next(1, &st, &got) == S_OK && got == 1) {
    std::u16string wn(st.pwcsName);
    CoTaskMemFree(st.pwcsName);
    std::string n(wn.begin(), wn.end());
    // For example, a storage "a" holding a 10-byte stream "b" yields "a/" followed by "a/b:10".
    std::string line = prefix + n;
    if (st.type == STGTY_STORAGE) {
      line += '/';
    } else {
      line += ':';
      line += std::to_string(st.cbSize.QuadPart);
    }
    out->push_back(line);
    if (st.type == STGTY_STORAGE) {
      ComPtr<IStorage> sub;
      hr = stg->OpenStorage(wn.c_str(), nullptr, kRead, nullptr, 0, sub.ReleaseAndGetAddressOf());
      if (FAILED(hr)) return hr;
      hr = Walk(sub.Get(), prefix + n + "/", out);
      if (FAILED(hr)) return hr;
    } else {
      std::vector<std::uint8_t> data;
      // The content is read and then discarded, so a stream that cannot be read fully makes the
      // whole walk fail.
      hr = ReadWhole(stg, wn.c_str(), &data);
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

}  // namespace stgtest
