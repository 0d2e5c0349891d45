// Damaged compound files: every bad number in the bytes gives an STG_E_*
// result, never a crash, a hang or a huge allocation. Run under the address
// sanitizer build as well.
#include <random>

#include "tests/platform/storage/tables_first.h"
#include "tests/platform/storage/test_support.h"

using namespace stgtest;

namespace {

// A small valid file: storages, a mini stream and an ordinary stream.
std::vector<std::uint8_t> BaseFile(std::size_t bigSize = 10000) {
  // The root is released at the end of the scope; the last release writes everything into the
  // array before it is copied out.
  auto* bytes = new MemBytes();
  {
    ComPtr<IStorage> root;
    // EXPECT is used instead of ASSERT, because gtest's fatal assertions cannot return from a
    // function with a return value.
    EXPECT_EQ(StgCreateDocfileOnILockBytes(bytes, kCreate, 0, root.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(WriteStream(root.Get(), u"big", Pattern(bigSize, 1)), S_OK);
    // At 300 bytes "mini" is under the 4096-byte cutoff and lands in the mini stream. "big" and
    // "inner2" are over it and use ordinary sectors.
    EXPECT_EQ(WriteStream(root.Get(), u"mini", Pattern(300, 2)), S_OK);
    ComPtr<IStorage> sub;
    EXPECT_EQ(root->CreateStorage(u"sub", kCreate, 0, 0, sub.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(WriteStream(sub.Get(), u"inner", Pattern(100, 3)), S_OK);
    EXPECT_EQ(WriteStream(sub.Get(), u"inner2", Pattern(5000, 4)), S_OK);
  }
  // The bytes are copied out before Release, which may free the array.
  std::vector<std::uint8_t> out = bytes->data;
  bytes->Release();
  return out;
}

// Where things are in a file we wrote ourselves (512-byte sectors, FAT and
// directory reachable from the header).
struct Layout {
  explicit Layout(const std::vector<std::uint8_t>& f) : f(f) {}
  const std::vector<std::uint8_t>& f;
  // Sector s starts after the 512-byte header: sector 0 at 512, sector 3 at 2048.
  std::size_t SectorAt(std::uint32_t s) const { return (static_cast<std::size_t>(s) + 1) * 512; }
  // FAT sector numbers are read from the header list at offset 76. Each FAT sector holds 128
  // four-byte entries. Entry 300, for example, is in the third listed FAT sector (300 / 128 = 2),
  // at byte 4 * 44 = 176 of it.
  std::size_t FatEntry(std::uint32_t s) const { return SectorAt(Le32(f, 76 + 4 * (s / 128))) + 4 * (s % 128); }
  std::uint32_t Fat(std::uint32_t s) const { return Le32(f, FatEntry(s)); }
  // File offset of the directory entry with this name, and its index.
  std::size_t Entry(const std::u16string& name) const { return Find(name).first; }
  std::uint32_t Index(const std::u16string& name) const { return Find(name).second; }
  std::pair<std::size_t, std::uint32_t> Find(const std::u16string& name) const {
    std::uint32_t index = 0;
    // Follows the directory chain from the sector stored at offset 48. The walk stops at any value
    // of 0xFFFFFFFA or above.
    for (std::uint32_t s = Le32(f, 48); s < 0xFFFFFFFA; s = Fat(s)) {
      // Four 128-byte entries per 512-byte sector. index counts entries across sectors, so it
      // matches the numbers that tree links use.
      for (int k = 0; k < 4; ++k) {
        std::size_t p = SectorAt(s) + 128 * k;
        std::u16string n;
        // The stored length is in bytes and counts the terminator, so c + 2 < len stops before it:
        // a length of 8 gives 3 characters.
        const std::size_t len = f[p + 64] | (f[p + 65] << 8);
        for (std::size_t c = 0; c + 2 < len; c += 2) n.push_back(static_cast<char16_t>(f[p + c] | (f[p + c + 1] << 8)));
        if (n == name) return {p, index};
        ++index;
      }
    }
    // ADD_FAILURE lets the test go on, returning offset 0 and index 0.
    ADD_FAILURE() << "no entry";
    return {0, 0};
  }
  // The mini FAT starts at the sector stored at offset 60. Only that first sector is addressed,
  // which is enough for the few mini sectors BaseFile makes.
  std::size_t MiniFatEntry(std::uint32_t m) const { return SectorAt(Le32(f, 60)) + 4 * m; }
};

// Opens the bytes and reads everything in them; the first failure is returned.
HRESULT OpenAndWalk(const std::vector<std::uint8_t>& data, bool write = false) {
  // Each call works on its own copy, so damage done while writing never leaks into the caller's
  // bytes.
  auto* bytes = new MemBytes();
  bytes->data = data;
  ComPtr<IStorage> root;
  HRESULT hr = StgOpenStorageOnILockBytes(bytes, nullptr, write ? kRW : kRead, nullptr, 0, root.ReleaseAndGetAddressOf());
  bytes->Release();
  if (FAILED(hr)) return hr;
  std::vector<std::string> all;
  // Only the open and Walk results are returned; the write steps below are not checked.
  hr = Walk(root.Get(), "", &all);
  if (write) {
    // Changes on a damaged file must fail cleanly or work.
    WriteStream(root.Get(), u"added", Pattern(6000, 9));
    WriteStream(root.Get(), u"added2", Pattern(100, 9));
    root->DestroyElement(u"big");
    root->DestroyElement(u"sub");
    root->Commit(STGC_DEFAULT);
  }
  return hr;
}

using Mutation = std::function<void(std::vector<std::uint8_t>&)>;

TEST(StorageMalformed, EachDamageGivesItsError) {
  // Offsets are taken from the undamaged file once. The lambdas capture them and L by reference,
  // and L reads base, which the mutations never touch.
  const auto base = BaseFile();
  ASSERT_EQ(OpenAndWalk(base), S_OK);
  Layout L(base);
  // The damage cases use these entry fields: 64 is the name length, 66 the type, 68 and 72 the
  // sibling links, 76 the child link, 116 the start sector and 120 the size.
  const std::uint32_t bigStart = Le32(base, L.Entry(u"big") + 116);
  const std::uint32_t miniStart = Le32(base, L.Entry(u"mini") + 116);
  const std::uint32_t dirStart = Le32(base, 48);
  struct Case {
    const char* what;
    Mutation mutate;
    HRESULT want;
  } cases[] = {
      {"signature", [](auto& f) { f[0] = 0; }, STG_E_FILEALREADYEXISTS},
      {"byte order", [](auto& f) { f[28] = 0xFF; }, STG_E_INVALIDHEADER},
      {"version", [](auto& f) { f[26] = 5; }, STG_E_INVALIDHEADER},
      {"sector shift of another version", [](auto& f) { f[30] = 12; }, STG_E_INVALIDHEADER},
      {"mini sector shift", [](auto& f) { f[32] = 7; }, STG_E_INVALIDHEADER},
      {"mini stream cutoff", [](auto& f) { SetLe32(f, 56, 8192); }, STG_E_INVALIDHEADER},
      {"truncated header", [](auto& f) { f.resize(100); }, STG_E_INVALIDHEADER},
      {"huge FAT sector count", [](auto& f) { SetLe32(f, 44, 0xFFFFFFF0); }, STG_E_DOCFILECORRUPT},
      {"no FAT sectors", [](auto& f) { SetLe32(f, 44, 0); }, STG_E_DOCFILECORRUPT},
      {"huge DIFAT count", [](auto& f) { SetLe32(f, 72, 0x7FFFFFFF); }, STG_E_DOCFILECORRUPT},
      {"FAT sector out of range", [](auto& f) { SetLe32(f, 76, 0x00FFFFFF); }, STG_E_DOCFILECORRUPT},
      {"first directory sector out of range", [](auto& f) { SetLe32(f, 48, 0x00FFFFFF); }, STG_E_DOCFILECORRUPT},
      {"directory chain loops", [&](auto& f) { SetLe32(f, L.FatEntry(dirStart), dirStart); }, STG_E_DOCFILECORRUPT},
      {"directory chain hits a free sector", [&](auto& f) { SetLe32(f, L.FatEntry(dirStart), 0xFFFFFFFF); },
       STG_E_DOCFILECORRUPT},
      {"stream chain loops", [&](auto& f) { SetLe32(f, L.FatEntry(bigStart + 3), bigStart); }, STG_E_DOCFILECORRUPT},
      {"stream chain leaves the file", [&](auto& f) { SetLe32(f, L.FatEntry(bigStart), 0x7FFFFFF0); },
       STG_E_DOCFILECORRUPT},
      {"stream chain too short", [&](auto& f) { SetLe32(f, L.FatEntry(bigStart + 5), 0xFFFFFFFE); },
       STG_E_DOCFILECORRUPT},
      {"huge stream size", [&](auto& f) { SetLe32(f, L.Entry(u"big") + 120, 0xFFFFFFF0); }, STG_E_DOCFILECORRUPT},
      {"start sector out of range", [&](auto& f) { SetLe32(f, L.Entry(u"big") + 116, 0x01000000); },
       STG_E_DOCFILECORRUPT},
      {"mini chain loops", [&](auto& f) { SetLe32(f, L.MiniFatEntry(miniStart + 2), miniStart); },
       STG_E_DOCFILECORRUPT},
      {"mini sector beyond the mini stream", [&](auto& f) { SetLe32(f, L.Entry(u"mini") + 116, 5000); },
       STG_E_DOCFILECORRUPT},
      {"mini FAT chain loops", [&](auto& f) { SetLe32(f, L.FatEntry(Le32(f, 60)), Le32(f, 60)); },
       STG_E_DOCFILECORRUPT},
      {"child link to itself", [&](auto& f) { SetLe32(f, L.Entry(u"sub") + 76, L.Index(u"sub")); },
       STG_E_DOCFILECORRUPT},
      {"child link to an ancestor's sibling", [&](auto& f) { SetLe32(f, L.Entry(u"inner") + 68, L.Index(u"big")); },
       STG_E_DOCFILECORRUPT},
      {"sibling link back to the root", [&](auto& f) { SetLe32(f, L.Entry(u"big") + 68, 0); }, STG_E_DOCFILECORRUPT},
      {"sibling link out of range", [&](auto& f) { SetLe32(f, L.Entry(u"big") + 72, 0x00FFFFFF); },
       STG_E_DOCFILECORRUPT},
      {"root entry is not a root", [](auto& f) { f[Le32(f, 48) * 512 + 512 + 66] = 1; }, STG_E_DOCFILECORRUPT},
      {"unknown entry type in the tree", [&](auto& f) { f[L.Entry(u"mini") + 66] = 7; }, STG_E_DOCFILECORRUPT},
      {"name length too long", [&](auto& f) { f[L.Entry(u"mini") + 64] = 200; }, STG_E_DOCFILECORRUPT},
  };
  // Each case starts from a fresh copy, so damage never combines.
  for (const auto& c : cases) {
    auto f = base;
    c.mutate(f);
    EXPECT_EQ(OpenAndWalk(f), c.want) << c.what;
    // The same damage is also opened for writing; there, surviving is the only check.
    OpenAndWalk(f, true);  // and no crash when changing it
  }
}

// The FAT sector list continues in DIFAT sectors; a DIFAT chain that loops or
// leaves the file is corruption.
TEST(StorageMalformed, DifatDamage) {
  // 9 MiB is 18432 sectors. At 128 entries per FAT sector that needs 144 FAT sectors, more than
  // the header's 109 slots, so a DIFAT sector must exist.
  const auto base = BaseFile(9 << 20);
  ASSERT_GE(Le32(base, 72), 1u);
  ASSERT_EQ(OpenAndWalk(base), S_OK);
  const std::uint32_t difat = Le32(base, 68);
  // Offset of the DIFAT sector, by the same rule as Layout::SectorAt.
  const std::size_t difatAt = (static_cast<std::size_t>(difat) + 1) * 512;
  auto loop = base;
  // 400 FAT sectors leave 291 to list after the header's 109, more than the 127 one DIFAT sector
  // holds. Its last four bytes, at offset 508, link to the next DIFAT sector; pointing that link
  // back at itself makes the chain loop.
  SetLe32(loop, 44, 400);  // more FAT sectors than one DIFAT sector lists
  SetLe32(loop, 72, 5);
  SetLe32(loop, difatAt + 508, difat);
  EXPECT_EQ(OpenAndWalk(loop), STG_E_DOCFILECORRUPT);
  auto away = base;
  // The first DIFAT sector lies far past the end of the file.
  SetLe32(away, 68, 0x00FFFFFF);
  EXPECT_EQ(OpenAndWalk(away), STG_E_DOCFILECORRUPT);
  auto badEntry = base;
  // The first FAT sector number listed in the DIFAT sector becomes an out-of-range value.
  SetLe32(badEntry, difatAt, 0xFFFFFFF0);
  EXPECT_EQ(OpenAndWalk(badEntry), STG_E_DOCFILECORRUPT);
}

TEST(StorageMalformed, TruncatedFiles) {
  const auto base = BaseFile();
  // Cuts inside the first bytes, one byte short of and exactly at the header's end, one sector
  // past it, halfway, and one sector short of the end.
  for (std::size_t len : {std::size_t{7}, std::size_t{8}, std::size_t{511}, std::size_t{512}, std::size_t{1024},
                          base.size() / 2, base.size() - 512}) {
    auto f = base;
    f.resize(len);
    HRESULT hr = OpenAndWalk(f);
    EXPECT_TRUE(FAILED(hr)) << len;
    // The high half 0x8003 is the storage facility, so every failure must be an STG_E_* result.
    EXPECT_EQ(static_cast<std::uint32_t>(hr) & 0xFFFF0000u, 0x80030000u) << len;
  }
}

// Other writers put their tables first, so a cut loses stream data while the
// tables still describe it. Reading what is not there is an error, never zeros.
TEST(StorageMalformed, TruncatedTablesFirstFiles) {
  const auto ours = BaseFile();
  TablesFirstFile tf;
  {
    auto* bytes = new MemBytes();
    bytes->data = ours;
    ComPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorageOnILockBytes(bytes, nullptr, kRead, nullptr, 0, root.ReleaseAndGetAddressOf()), S_OK);
    bytes->Release();
    // MakeTablesFirst rewrites the tree with its tables first; tf records where the tables, the
    // mini stream and each large stream lie.
    ASSERT_EQ(MakeTablesFirst(root.Get(), &tf), S_OK);
  }
  // Only "big" (10000 bytes) and "inner2" (5000) are over the cutoff. The other streams stay in
  // the mini stream.
  ASSERT_EQ(tf.large.size(), 2u);  // big and sub/inner2
  ASSERT_EQ(OpenAndWalk(tf.bytes), S_OK) << "the intact copy reads";
  const auto& last = tf.large.back();
  struct Cut {
    const char* where;
    std::size_t length;
    bool readable;
  } cuts[] = {
      {"inside the mini stream", tf.miniBegin + 100, false},
      {"at the end of the tables", tf.tablesEnd, false},
      {"after the mini stream", (tf.miniEnd + 511) / 512 * 512, false},
      {"inside the first large stream, on a sector boundary", tf.large[0].begin + 1024, false},
      {"inside the first large stream, mid-sector", tf.large[0].begin + 1300, false},
      {"between two large streams", tf.large[1].begin, false},
      {"one byte short of the last stream", last.end - 1, false},
      {"right after the last stream's data (a short last sector)", last.end, true},
      {"whole sectors", tf.bytes.size(), true},
  };
  for (const Cut& c : cuts) {
    auto f = tf.bytes;
    ASSERT_LE(c.length, f.size()) << c.where;
    f.resize(c.length);
    const HRESULT hr = OpenAndWalk(f);
    // A cut is readable only when every stream's bytes are present; a last sector that ends right
    // after the data still counts.
    if (c.readable) {
      EXPECT_EQ(hr, S_OK) << c.where;
    } else {
      EXPECT_EQ(hr, STG_E_DOCFILECORRUPT) << c.where << " (" << c.length << " bytes)";
    }
  }
  // The stream cut in the middle fails on its own; the others still read.
  auto f = tf.bytes;
  // The cut falls mid-sector in the first large stream. The tables are intact, so the open
  // succeeds and only that stream's read fails.
  f.resize(tf.large[0].begin + 1300);
  auto* bytes = new MemBytes();
  bytes->data = f;
  ComPtr<IStorage> root;
  ASSERT_EQ(StgOpenStorageOnILockBytes(bytes, nullptr, kRead, nullptr, 0, root.ReleaseAndGetAddressOf()), S_OK);
  bytes->Release();
  std::vector<std::uint8_t> data;
  EXPECT_EQ(ReadWhole(root.Get(), u"mini", &data), S_OK);
  EXPECT_EQ(data, Pattern(300, 2));
  // The stored path starts with a separator, which is dropped. A name that still holds '/' lies in
  // a substorage that ReadWhole on the root cannot reach, so that check is skipped.
  const std::u16string cutName(tf.large[0].path.begin() + 1, tf.large[0].path.end());
  if (cutName.find(u'/') == std::u16string::npos) {
    EXPECT_EQ(ReadWhole(root.Get(), cutName.c_str(), &data), STG_E_DOCFILECORRUPT);
  }
}

// Random damage: whatever happens is a storage result, never a crash.
TEST(StorageMalformed, RandomDamageNeverCrashes) {
  const auto base = BaseFile();
  // A fixed seed makes every run damage the same bytes.
  std::mt19937 rng(12345);
  int failures = 0;
  for (int round = 0; round < 3000; ++round) {
    auto f = base;
    const int flips = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < flips; ++i) {
      // Mostly the header, FAT and directory, where the numbers are.
      std::size_t at = rng() % 2 ? rng() % std::min<std::size_t>(f.size(), 2048) : rng() % f.size();
      f[at] = static_cast<std::uint8_t>(rng());
    }
    // One round in ten also truncates, to any length from 0 to one byte short.
    if (rng() % 10 == 0) f.resize(rng() % f.size());
    // Every fourth round also opens for writing.
    HRESULT hr = OpenAndWalk(f, round % 4 == 0);
    if (FAILED(hr)) {
      ++failures;
      EXPECT_EQ(static_cast<std::uint32_t>(hr) & 0xFFFF0000u, 0x80030000u) << std::hex << hr;
    }
  }
  // Over 100 of the 3000 rounds must fail, showing the damage is noticed.
  EXPECT_GT(failures, 100) << "the damage is detected";
}

}  // namespace
