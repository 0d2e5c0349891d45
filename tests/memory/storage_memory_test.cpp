// Compound files whose header or directory declares huge counts and sizes:
// opening and reading everything fails cleanly and takes no more than a few
// times the file's size.
#include <functional>

#include "bounds.h"
#include "tests/platform/storage/test_support.h"

using namespace stgtest;

namespace {

std::vector<std::uint8_t> SmallFile() {
  auto* bytes = new MemBytes();
  {
    ComPtr<IStorage> root;
    EXPECT_EQ(StgCreateDocfileOnILockBytes(bytes, kCreate, 0, root.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(WriteStream(root.Get(), u"big", Pattern(10000, 1)), S_OK);
    EXPECT_EQ(WriteStream(root.Get(), u"mini", Pattern(300, 2)), S_OK);
  }
  std::vector<std::uint8_t> out = bytes->data;
  bytes->Release();
  return out;
}

// Offset of the directory entry named `name` (the directory's first sector
// holds all of them in a file this small).
std::size_t EntryOf(const std::vector<std::uint8_t>& f, const std::u16string& name) {
  const std::size_t dir = (static_cast<std::size_t>(Le32(f, 48)) + 1) * 512;
  for (std::size_t p = dir; p < dir + 512; p += 128) {
    std::u16string n;
    const std::size_t len = f[p + 64] | (f[p + 65] << 8);
    for (std::size_t c = 0; c + 2 < len && c < 64; c += 2) n.push_back(static_cast<char16_t>(f[p + c] | (f[p + c + 1] << 8)));
    if (n == name) return p;
  }
  ADD_FAILURE() << "no directory entry";
  return dir;
}

// Opens the bytes and reads every stream to its end in 4 KiB pieces.
HRESULT OpenAndRead(const std::vector<std::uint8_t>& data) {
  auto* bytes = new MemBytes();
  bytes->data = data;
  ComPtr<IStorage> root;
  HRESULT hr = StgOpenStorageOnILockBytes(bytes, nullptr, kRead, nullptr, 0, root.ReleaseAndGetAddressOf());
  bytes->Release();
  if (FAILED(hr)) return hr;
  ComPtr<IEnumSTATSTG> e;
  hr = root->EnumElements(0, nullptr, 0, e.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  STATSTG st{};
  ULONG got = 0;
  std::vector<std::uint8_t> buffer(4096);
  while (e->Next(1, &st, &got) == S_OK) {
    ComPtr<IStream> s;
    if (st.type == STGTY_STREAM)
      hr = root->OpenStream(st.pwcsName, nullptr, kRead, 0, s.ReleaseAndGetAddressOf());
    CoTaskMemFree(st.pwcsName);
    if (FAILED(hr)) return hr;
    ULONG n = 0;
    while (s && SUCCEEDED(hr = s->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &n)) && n > 0) {
    }
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

TEST(StorageMemory, HugeDeclaredCountsAndSizesFailWithinAFewTimesTheFile) {
  const auto base = SmallFile();
  ASSERT_EQ(OpenAndRead(base), S_OK);
  const memcount::Usage sound = memcount::Measure([&] { OpenAndRead(base); });
  const std::size_t big = EntryOf(base, u"big"),
                    mini = EntryOf(base, u"mini"), rootEntry = EntryOf(base, u"Root Entry");
  // Counts that the chains themselves make redundant are not trusted: the
  // file may still open, within the same bound.
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    bool refused;
  } cases[] = {
      {"FAT sector count 0xFFFFFFF0", [](auto& f) { SetLe32(f, 44, 0xFFFFFFF0); }, true},
      {"DIFAT sector count 0x7FFFFFFF", [](auto& f) { SetLe32(f, 72, 0x7FFFFFFF); }, true},
      {"directory sector count 0xFFFFFFF0", [](auto& f) { SetLe32(f, 40, 0xFFFFFFF0); }, false},
      {"mini FAT sector count 0xFFFFFFF0", [](auto& f) { SetLe32(f, 64, 0xFFFFFFF0); }, false},
      {"stream size 0xFFFFFFF0", [&](auto& f) { SetLe32(f, big + 120, 0xFFFFFFF0); }, true},
      {"mini stream size 0xFFFFFFF0", [&](auto& f) { SetLe32(f, rootEntry + 120, 0xFFFFFFF0); }, true},
      {"mini-stream stream of 1 GiB", [&](auto& f) { SetLe32(f, mini + 120, 1u << 30); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto f = base;
    c.damage(f);
    HRESULT hr = S_OK;
    const memcount::Usage u = memcount::Measure([&] { hr = OpenAndRead(f); });
    if (c.refused) {
      EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    }
    ExpectWithin(u, 2 * sound.peak + 8 * base.size() + 64 * 1024, c.what);
  }
}

}  // namespace
