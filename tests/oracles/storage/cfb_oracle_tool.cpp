// Writes and dumps compound files for the olefile checks.
//   cfb_oracle_tool write-tree PATH    a tree of storages and streams
//   cfb_oracle_tool write-big PATH MB  one stream of MB megabytes
//   cfb_oracle_tool dump PATH          every element, its size, FNV-1a hash and class
//   cfb_oracle_tool update PATH        adds "added" (6000 bytes, seed 99) and "added mini"
//                                      (100 bytes, seed 98), removes "a"
// Stream bytes are byte i = (i * 31 + seed) & 0xFF, seed given per stream.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/combase.h"
#include "platform/comptr.h"
#include "platform/storage/storage.h"

namespace {

// Streams and sub-storages are opened with exclusive sharing, as structured storage requires for
// elements below the root.
constexpr DWORD kCreate = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kRead = STGM_READ | STGM_SHARE_EXCLUSIVE;

// Widens byte by byte, one code unit per char, which keeps the ASCII names used here intact.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::string Narrow(const std::u16string& s) {
  std::string o;
  for (char16_t c : s) {
    // Characters outside printable ASCII are written as \x and hex digits, so the \x05 prefix of
    // the property set stream is dumped as \x05SummaryInformation. Wider values print more digits
    // and still fit in buf.
    if (c < 0x20 || c > 0x7E) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
      o += buf;
    } else {
      o.push_back(static_cast<char>(c));
    }
  }
  return o;
}

// Seed 3 gives 3, 34, 65 and so on; byte 9 is (279 + 3) & 0xFF = 26.
std::vector<std::uint8_t> Bytes(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 31 + seed) & 0xFF);
  return v;
}

// True only when the whole pattern was written. A zero-size stream is still created, with no bytes
// written.
bool Put(IStorage* stg, const std::string& name, std::size_t n, unsigned seed) {
  ComPtr<IStream> s;
  if (FAILED(stg->CreateStream(Wide(name).c_str(), kCreate, 0, 0, s.ReleaseAndGetAddressOf()))) return false;
  auto data = Bytes(n, seed);
  ULONG put = 0;
  return SUCCEEDED(s->Write(data.data(), static_cast<ULONG>(data.size()), &put)) && put == data.size();
}

int WriteTree(const std::string& path) {
  ComPtr<IStorage> root;
  if (FAILED(StgCreateDocfile(Wide(path).c_str(), kCreate, 0, root.ReleaseAndGetAddressOf()))) return 2;
  const CLSID rootClass = {0x56616700, 0xC154, 0x11CE, {0x85, 0x53, 0x00, 0xAA, 0x00, 0xA1, 0xF9, 0x5B}};
  const CLSID subClass = {0x00021A14, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  if (FAILED(root->SetClass(rootClass))) return 2;
  // The sizes straddle the compound file's 4096-byte mini stream cutoff: 4095 bytes stays in the
  // mini stream and 4096 goes to regular sectors.
  bool ok = Put(root.Get(), "empty", 0, 1) && Put(root.Get(), "tiny", 5, 2) && Put(root.Get(), "small", 4095, 3) &&
            Put(root.Get(), "cutoff", 4096, 4) && Put(root.Get(), "large", 70000, 5) &&
            Put(root.Get(), "\x05SummaryInformation", 200, 6);
  // Forty more streams of 100 to 2050 bytes, with seeds 10 to 49, give the directory many entries.
  for (int i = 0; i < 40 && ok; ++i) ok = Put(root.Get(), "Stream " + std::to_string(i), 100 + i * 50, 10 + i);
  ComPtr<IStorage> sub, deeper;
  // The substorage gets its own class and the deeper one keeps none, so the dump shows both a set
  // class and an unset one below the root.
  ok = ok && SUCCEEDED(root->CreateStorage(u"Data Object Store 000001", kCreate, 0, 0, sub.ReleaseAndGetAddressOf()));
  ok = ok && SUCCEEDED(sub->SetClass(subClass)) && Put(sub.Get(), "Contents", 9000, 7) &&
       Put(sub.Get(), "mini", 300, 8);
  ok = ok && SUCCEEDED(sub->CreateStorage(u"Resolution 0000", kCreate, 0, 0, deeper.ReleaseAndGetAddressOf()));
  ok = ok && Put(deeper.Get(), "Subimage 0000 Data", 5000, 9);
  // A removed stream leaves a free directory entry and free sectors behind.
  ok = ok && Put(root.Get(), "gone", 20000, 11) && SUCCEEDED(root->DestroyElement(u"gone"));
  return ok ? 0 : 2;
}

// MB megabytes of the seed-0 pattern in writes of `piece` bytes.
int WriteBig(const std::string& path, long mb, std::size_t piece) {
  ComPtr<IStorage> root;
  if (FAILED(StgCreateDocfile(Wide(path).c_str(), kCreate, 0, root.ReleaseAndGetAddressOf()))) return 2;
  if (!Put(root.Get(), "small", 1000, 1)) return 2;
  ComPtr<IStream> s;
  if (FAILED(root->CreateStream(u"big", kCreate, 0, 0, s.ReleaseAndGetAddressOf()))) return 2;
  // Megabytes become bytes: 3 gives 3 << 20 = 3145728.
  const std::size_t total = static_cast<std::size_t>(mb) << 20;
  auto chunk = Bytes((1 << 20) + 256, 0);  // seed 0 repeats every 256 bytes, so pieces line up
  // Each write starts at most 255 bytes into the chunk, so piece + 256 must fit inside it. The
  // default piece of 1 << 20 just fits.
  if (piece == 0 || piece + 256 > chunk.size()) return 2;
  for (std::size_t off = 0; off < total; off += piece) {
    const std::size_t n = std::min(piece, total - off);
    ULONG put = 0;
    // Starting at off % 256 makes the written bytes equal the pattern at off. With a piece of
    // 1000, the second write starts at chunk[232], and 1000 - 232 = 768 is a whole number of
    // 256-byte periods.
    if (FAILED(s->Write(chunk.data() + off % 256, static_cast<ULONG>(n), &put)) || put != n) return 2;
  }
  return SUCCEEDED(root->Commit(STGC_DEFAULT)) ? 0 : 2;
}

std::string Clsid(const CLSID& c) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", c.Data1, c.Data2, c.Data3,
                c.Data4[0], c.Data4[1], c.Data4[2], c.Data4[3], c.Data4[4], c.Data4[5], c.Data4[6], c.Data4[7]);
  return buf;
}

// Prints a D line for the storage and its class, then walks its elements in enumeration order. It
// recurses into storages and hashes each stream. The first failure stops the whole walk and is
// returned.
HRESULT Dump(IStorage* stg, const std::string& prefix) {
  STATSTG self{};
  HRESULT hr = stg->Stat(&self, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  std::printf("D %s %s\n", prefix.empty() ? "/" : prefix.c_str(), Clsid(self.clsid).c_str());
  ComPtr<IEnumSTATSTG> e;
  hr = stg->EnumElements(0, nullptr, 0, e.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  STATSTG st{};
  ULONG got = 0;
  while ((hr = e->Next(1, &st, &got)) == S_OK) {
    std::u16string wn(st.pwcsName);
    // The enumerator hands over ownership of each name, which is freed once it has been copied.
    CoTaskMemFree(st.pwcsName);
    std::string path = prefix + "/" + Narrow(wn);
    if (st.type == STGTY_STORAGE) {
      ComPtr<IStorage> sub;
      hr = stg->OpenStorage(wn.c_str(), nullptr, kRead, nullptr, 0, sub.ReleaseAndGetAddressOf());
      if (FAILED(hr)) return hr;
      hr = Dump(sub.Get(), path);
      if (FAILED(hr)) return hr;
    } else {
      ComPtr<IStream> s;
      hr = stg->OpenStream(wn.c_str(), nullptr, kRead, 0, s.ReleaseAndGetAddressOf());
      if (FAILED(hr)) return hr;
      // 64-bit FNV-1a: start from the offset basis, then for each byte xor it in and multiply by
      // the FNV prime.
      std::uint64_t h = 0xcbf29ce484222325ull, total = 0;
      std::vector<std::uint8_t> buf(1 << 16);
      for (;;) {
        ULONG n = 0;
        hr = s->Read(buf.data(), static_cast<ULONG>(buf.size()), &n);
        if (FAILED(hr)) return hr;
        if (n == 0) break;
        for (ULONG i = 0; i < n; ++i) h = (h ^ buf[i]) * 0x100000001b3ull;
        total += n;
      }
      // A stream whose readable bytes differ from its directory size fails the dump with E_FAIL
      // instead of printing a line.
      if (total != st.cbSize.QuadPart) return E_FAIL;
      std::printf("S %s %" PRIu64 " %016" PRIx64 "\n", path.c_str(), total, h);
    }
  }
  // Next returns S_FALSE when the elements run out, which ends the loop and counts as success.
  return FAILED(hr) ? hr : S_OK;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "write-tree") return WriteTree(argv[2]);
  // PIECE is optional and defaults to 1 << 20 bytes per write. write-big needs four arguments, the
  // other commands three.
  if (argc >= 4 && std::string(argv[1]) == "write-big")
    return WriteBig(argv[2], std::atol(argv[3]), argc >= 5 ? std::strtoul(argv[4], nullptr, 10) : 1u << 20);
  if (argc >= 3 && std::string(argv[1]) == "update") {
    ComPtr<IStorage> root;
    if (FAILED(StgOpenStorage(Wide(argv[2]).c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                              root.ReleaseAndGetAddressOf())))
      return 2;
    // update needs an element named a, because a failing DestroyElement fails the command before
    // Commit runs.
    bool ok = Put(root.Get(), "added", 6000, 99) && Put(root.Get(), "added mini", 100, 98) &&
              SUCCEEDED(root->DestroyElement(u"a")) && SUCCEEDED(root->Commit(STGC_DEFAULT));
    return ok ? 0 : 2;
  }
  if (argc >= 3 && std::string(argv[1]) == "dump") {
    ComPtr<IStorage> root;
    HRESULT hr = StgOpenStorage(Wide(argv[2]).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0,
                                root.ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr)) hr = Dump(root.Get(), "");
    if (FAILED(hr)) {
      // On failure only the HRESULT is printed, after any lines already written, and the exit code
      // is 1; the other commands return 2.
      std::printf("ERROR %08X\n", static_cast<unsigned>(hr));
      return 1;
    }
    return 0;
  }
  std::fprintf(stderr, "usage: cfb_oracle_tool write-tree PATH | write-big PATH MB [PIECE] | dump PATH | update PATH\n");
  // An unknown command, or too few arguments, gives the usage text and exit code 64.
  return 64;
}
