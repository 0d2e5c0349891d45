// Round trips through the compound-file service: what is written is read back
// the same, on disk and on a byte array, across the mini-stream cutoff, with
// DIFAT sectors, and with a directory that is a valid red-black tree.
#include <sys/stat.h>

#include <functional>
#include <map>

#include "tests/platform/storage/test_support.h"

using namespace stgtest;

// Empty subclass, so these tests are grouped under their own name while using TempDirTest's paths.
class StorageRoundTrip : public TempDirTest {};

namespace {

// Class IDs set by FillTree and expected by CheckTree and the copy check.
constexpr CLSID kClassA = {0x56616700, 0xC154, 0x11CE, {0x85, 0x53, 0x00, 0xAA, 0x00, 0xA1, 0xF9, 0x5B}};
constexpr CLSID kClassB = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

// Sizes one below, at and one above 64 and 4096, plus an empty stream and a large one. The 4096
// neighbours straddle the mini-stream cutoff.
const std::vector<std::size_t> kSizes = {0, 1, 63, 64, 65, 4095, 4096, 4097, 100000};

// Gives s0, s1 and so on, widened byte by byte, which is enough for ASCII digits.
std::u16string StreamName(std::size_t i) {
  std::string n = "s";
  n += std::to_string(i);
  return std::u16string(n.begin(), n.end());
}

// The root gets one stream per kSizes entry, each seeded with its index, plus class A and a
// two-level storage branch. CheckTree and Walk counts expect exactly this shape.
void FillTree(IStorage* root) {
  for (std::size_t i = 0; i < kSizes.size(); ++i) {
    ASSERT_EQ(WriteStream(root, StreamName(i).c_str(), Pattern(kSizes[i], static_cast<std::uint32_t>(i))), S_OK);
  }
  ASSERT_EQ(root->SetClass(kClassA), S_OK);
  ComPtr<IStorage> sub;
  ASSERT_EQ(root->CreateStorage(u"Sub Storage", kCreate, 0, 0, sub.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(sub->SetClass(kClassB), S_OK);
  // The name starts with a control character, which must survive as part of the name.
  ASSERT_EQ(WriteStream(sub.Get(), u"\x05SummaryInformation", Pattern(300, 77)), S_OK);
  ComPtr<IStorage> deeper;
  ASSERT_EQ(sub->CreateStorage(u"Deeper", kCreate, 0, 0, deeper.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(WriteStream(deeper.Get(), u"Leaf", Pattern(5000, 78)), S_OK);
}

void CheckTree(IStorage* root) {
  for (std::size_t i = 0; i < kSizes.size(); ++i) {
    std::vector<std::uint8_t> got;
    ASSERT_EQ(ReadWhole(root, StreamName(i).c_str(), &got), S_OK) << i;
    EXPECT_EQ(got, Pattern(kSizes[i], static_cast<std::uint32_t>(i))) << "stream of " << kSizes[i] << " bytes";
  }
  CLSID c{};
  ASSERT_EQ(ReadClassStg(root, &c), S_OK);
  EXPECT_EQ(c, kClassA);
  ComPtr<IStorage> sub;
  // Opened in a different case from how it was created.
  ASSERT_EQ(root->OpenStorage(u"sub storage", nullptr, kRead, nullptr, 0, sub.ReleaseAndGetAddressOf()), S_OK)
      << "names match without regard to case";
  ASSERT_EQ(ReadClassStg(sub.Get(), &c), S_OK);
  EXPECT_EQ(c, kClassB);
  std::vector<std::uint8_t> got;
  ASSERT_EQ(ReadWhole(sub.Get(), u"\x05SummaryInformation", &got), S_OK);
  EXPECT_EQ(got, Pattern(300, 77));
  STATSTG st{};
  // With STATFLAG_DEFAULT the name is allocated, so it must be freed with CoTaskMemFree.
  ASSERT_EQ(sub->Stat(&st, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(std::u16string(st.pwcsName), u"Sub Storage");
  CoTaskMemFree(st.pwcsName);
  EXPECT_NE(st.mtime.dwHighDateTime, 0u) << "storages carry times";
  // sub is still open, so this second open is refused. sub is then reset so that Walk can open the
  // branch.
  ComPtr<IStorage> again;
  EXPECT_EQ(root->OpenStorage(u"Sub Storage", nullptr, kRead, nullptr, 0, again.ReleaseAndGetAddressOf()),
            STG_E_ACCESSDENIED)
      << "an element is open once at a time";
  sub.Reset();
  std::vector<std::string> all;
  ASSERT_EQ(Walk(root, "", &all), S_OK);
  // 9 streams plus Sub Storage, its summary stream, Deeper and Leaf makes 13. Walk lists
  // everything below the root, not the root itself.
  EXPECT_EQ(all.size(), kSizes.size() + 4);
}

TEST_F(StorageRoundTrip, DiskFileRoundTrip) {
  const std::u16string path = WPath("a.cfb");
  {
    ComPtr<IStorage> root;
    ASSERT_EQ(StgCreateDocfile(path.c_str(), kCreate, 0, root.ReleaseAndGetAddressOf()), S_OK);
    FillTree(root.Get());
    // Released without Commit: the last release writes the file.
  }
  EXPECT_EQ(StgIsStorageFile(path.c_str()), S_OK);
  ComPtr<IStorage> root;
  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0,
                           root.ReleaseAndGetAddressOf()),
            S_OK);
  CheckTree(root.Get());
  STATSTG st{};
  ASSERT_EQ(root->Stat(&st, STATFLAG_DEFAULT), S_OK);
  // For a disk root, Stat reports the path passed in and the exact open mode.
  EXPECT_EQ(std::u16string(st.pwcsName), path);
  EXPECT_EQ(st.grfMode, STGM_READ | STGM_SHARE_DENY_WRITE);
  CoTaskMemFree(st.pwcsName);
}

TEST_F(StorageRoundTrip, ByteArrayRoundTripAndReopenForUpdate) {
  auto* bytes = new MemBytes();
  {
    ComPtr<IStorage> root;
    ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes, kCreate, 0, root.ReleaseAndGetAddressOf()), S_OK);
    FillTree(root.Get());
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  }
  // After Commit the array size is a whole number of 512-byte sectors.
  EXPECT_EQ(bytes->data.size() % 512, 0u);
  {
    ComPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorageOnILockBytes(bytes, nullptr, kRW, nullptr, 0, root.ReleaseAndGetAddressOf()), S_OK);
    CheckTree(root.Get());
    // Update: replace one stream, remove another, add one.
    ASSERT_EQ(WriteStream(root.Get(), u"s8", Pattern(10, 99)), S_OK);
    ASSERT_EQ(root->DestroyElement(u"s7"), S_OK);
    ASSERT_EQ(WriteStream(root.Get(), u"new", Pattern(7000, 98)), S_OK);
  }
  ComPtr<IStorage> root;
  ASSERT_EQ(StgOpenStorageOnILockBytes(bytes, nullptr, kRead, nullptr, 0, root.ReleaseAndGetAddressOf()), S_OK);
  std::vector<std::uint8_t> got;
  ASSERT_EQ(ReadWhole(root.Get(), u"s8", &got), S_OK);
  EXPECT_EQ(got, Pattern(10, 99));
  ASSERT_EQ(ReadWhole(root.Get(), u"new", &got), S_OK);
  EXPECT_EQ(got, Pattern(7000, 98));
  EXPECT_EQ(ReadWhole(root.Get(), u"s7", &got), STG_E_FILENOTFOUND);
  root.Reset();
  // The test keeps its own reference to the array until here, because the array is reopened twice
  // after the first session.
  bytes->Release();
}

// Growing and shrinking a stream across the 4096-byte cutoff moves it between
// the mini stream and ordinary sectors without losing bytes.
TEST_F(StorageRoundTrip, StreamMovesAcrossTheCutoff) {
  auto* bytes = new MemBytes();
  ComPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes, kCreate, 0, root.ReleaseAndGetAddressOf()), S_OK);
  bytes->Release();
  ComPtr<IStream> s;
  ASSERT_EQ(root->CreateStream(u"grow", kCreate, 0, 0, s.ReleaseAndGetAddressOf()), S_OK);
  std::vector<std::uint8_t> expect;
  // Small writes, the way typed values are written, past the cutoff.
  for (int i = 0; i < 3000; ++i) {
    std::uint8_t two[2] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)};
    ULONG put = 0;
    ASSERT_EQ(s->Write(two, 2, &put), S_OK);
    expect.insert(expect.end(), two, two + 2);
  }
  // The buffer is sized from Stat and filled with 0xEE, so any byte left unread would show.
  // readAll then seeks to 0 and requires a full-length read.
  auto readAll = [&](std::vector<std::uint8_t>* out) {
    STATSTG st{};
    ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
    out->assign(static_cast<std::size_t>(st.cbSize.QuadPart), 0xEE);
    LARGE_INTEGER zero{};
    ASSERT_EQ(s->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    ULONG got = 0;
    ASSERT_EQ(s->Read(out->data(), static_cast<ULONG>(out->size()), &got), S_OK);
    ASSERT_EQ(got, out->size());
  };
  std::vector<std::uint8_t> got;
  readAll(&got);
  EXPECT_EQ(got, expect);
  ULARGE_INTEGER size;
  // Shrinking to 1000 bytes goes back below the cutoff.
  size.QuadPart = 1000;
  ASSERT_EQ(s->SetSize(size), S_OK);
  expect.resize(1000);
  readAll(&got);
  EXPECT_EQ(got, expect);
  // Growing to 9000 bytes crosses the cutoff again; bytes 1000 to 8999 must read as zeros.
  size.QuadPart = 9000;
  ASSERT_EQ(s->SetSize(size), S_OK);
  expect.resize(9000, 0);
  readAll(&got);
  EXPECT_EQ(got, expect) << "growth reads as zeros";
  // A write far past the end leaves zeros in the gap.
  LARGE_INTEGER far;
  far.QuadPart = 20000;
  // Seeking past the end does not extend the stream. The write at 20000 does, and the size becomes
  // 20003.
  ASSERT_EQ(s->Seek(far, STREAM_SEEK_SET, nullptr), S_OK);
  ULONG put = 0;
  ASSERT_EQ(s->Write("xyz", 3, &put), S_OK);
  expect.resize(20000, 0);
  expect.insert(expect.end(), {'x', 'y', 'z'});
  readAll(&got);
  EXPECT_EQ(got, expect);
  // Reads past the end return what is there.
  LARGE_INTEGER back;
  back.QuadPart = -2;
  ULARGE_INTEGER pos{};
  // The end is 20003, so -2 from the end is 20001. The 10-byte read then gets only the 2 bytes
  // left.
  ASSERT_EQ(s->Seek(back, STREAM_SEEK_END, &pos), S_OK);
  EXPECT_EQ(pos.QuadPart, 20001u);
  char buf[10];
  ULONG n = 0;
  ASSERT_EQ(s->Read(buf, 10, &n), S_OK);
  EXPECT_EQ(n, 2u);
  // The stream is released before ReadWhole, because an element can be open only once at a time.
  s.Reset();
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  ASSERT_EQ(ReadWhole(root.Get(), u"grow", &got), S_OK);
  EXPECT_EQ(got, expect);
}

// Destroyed streams give their sectors back: rewriting the same amount does
// not grow the file.
TEST_F(StorageRoundTrip, FreedSectorsAreReused) {
  // The narrow path is for std::filesystem; the wide one is for the storage calls.
  const std::string path = Path("reuse.cfb");
  const std::u16string wpath = WPath("reuse.cfb");
  ComPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfile(wpath.c_str(), kCreate, 0, root.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(WriteStream(root.Get(), u"big", Pattern(1 << 20, 1)), S_OK);
  ASSERT_EQ(WriteStream(root.Get(), u"small", Pattern(2000, 2)), S_OK);
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  // Baseline size after the first commit.
  const auto size1 = std::filesystem::file_size(path);
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(root->DestroyElement(u"big"), S_OK);
    ASSERT_EQ(root->DestroyElement(u"small"), S_OK);
    ASSERT_EQ(WriteStream(root.Get(), u"big", Pattern(1 << 20, 3)), S_OK);
    ASSERT_EQ(WriteStream(root.Get(), u"small", Pattern(2000, 4)), S_OK);
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  }
  // Three rounds of destroying and rewriting the same amounts may add at most one 512-byte sector.
  // Without reuse, the freed megabyte would add to the file each round.
  EXPECT_LE(std::filesystem::file_size(path), size1 + 512);
}

// After Commit the bytes on disk are a complete file even while it stays open.
TEST_F(StorageRoundTrip, CommittedFileIsCompleteWhileOpen) {
  const std::u16string wpath = WPath("c.cfb");
  ComPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfile(wpath.c_str(), kCreate, 0, root.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(WriteStream(root.Get(), u"one", Pattern(6000, 5)), S_OK);
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  // The copy is taken while root is still open for writing.
  std::filesystem::copy_file(Path("c.cfb"), Path("copy.cfb"));
  const std::u16string copy = WPath("copy.cfb");
  ComPtr<IStorage> other;
  ASSERT_EQ(StgOpenStorage(copy.c_str(), nullptr, kRead, nullptr, 0, other.ReleaseAndGetAddressOf()), S_OK);
  std::vector<std::uint8_t> got;
  ASSERT_EQ(ReadWhole(other.Get(), u"one", &got), S_OK);
  EXPECT_EQ(got, Pattern(6000, 5));
}

TEST_F(StorageRoundTrip, TemporaryFileIsPrivateAndRemovedAtLastRelease) {
  ComPtr<IStorage> root;
  // A null name asks for a temporary file.
  ASSERT_EQ(StgCreateDocfile(nullptr, kCreate | STGM_DELETEONRELEASE, 0, root.ReleaseAndGetAddressOf()), S_OK);
  STATSTG st{};
  ASSERT_EQ(root->Stat(&st, STATFLAG_DEFAULT), S_OK);
  std::u16string wname(st.pwcsName);
  CoTaskMemFree(st.pwcsName);
  // The name is narrowed unit by unit.
  std::string name(wname.begin(), wname.end());
  EXPECT_EQ(name.rfind(dir_ + "/", 0), 0u) << name << " is made in TMPDIR";
  struct stat sb{};
  ASSERT_EQ(stat(name.c_str(), &sb), 0);
  // The mask 077 covers group and other permission bits, which must all be zero.
  EXPECT_EQ(sb.st_mode & 077, 0u) << "only the owner may read it";
  ComPtr<IStream> s;
  ASSERT_EQ(WriteStream(root.Get(), u"1105", {106, 0}), S_OK);
  // A second temporary file gets another name.
  ComPtr<IStorage> second;
  ASSERT_EQ(StgCreateDocfile(nullptr, kCreate | STGM_DELETEONRELEASE, 0, second.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(second->Stat(&st, STATFLAG_DEFAULT), S_OK);
  EXPECT_NE(std::u16string(st.pwcsName), wname);
  CoTaskMemFree(st.pwcsName);
  // A stream still open keeps the file alive.
  ASSERT_EQ(root->OpenStream(u"1105", nullptr, kRead, 0, s.ReleaseAndGetAddressOf()), S_OK);
  // root is released while s still holds the stream, so the file must still exist.
  root.Reset();
  EXPECT_EQ(stat(name.c_str(), &sb), 0);
  s.Reset();
  EXPECT_NE(stat(name.c_str(), &sb), 0) << "removed at the last release";
}

TEST_F(StorageRoundTrip, RenameCopyMoveAndClone) {
  auto* bytes = new MemBytes();
  ComPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes, kCreate, 0, root.ReleaseAndGetAddressOf()), S_OK);
  bytes->Release();
  FillTree(root.Get());
  // After renaming, "renamed" holds the 1-byte stream s1.
  ASSERT_EQ(root->RenameElement(u"s1", u"renamed"), S_OK);
  std::vector<std::uint8_t> got;
  ASSERT_EQ(ReadWhole(root.Get(), u"renamed", &got), S_OK);
  EXPECT_EQ(got, Pattern(1, 1));
  // Renaming onto an existing name is refused with STG_E_ACCESSDENIED.
  EXPECT_EQ(root->RenameElement(u"s2", u"renamed"), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->RenameElement(u"nope", u"x"), STG_E_FILENOTFOUND);

  // Whole tree copied into a second file.
  auto* bytes2 = new MemBytes();
  ComPtr<IStorage> copy;
  ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes2, kCreate, 0, copy.ReleaseAndGetAddressOf()), S_OK);
  bytes2->Release();
  // CopyTo with no exclusions copies every element and the class ID; the two Walk listings must
  // match.
  ASSERT_EQ(root->CopyTo(0, nullptr, nullptr, copy.Get()), S_OK);
  std::vector<std::string> a, b;
  ASSERT_EQ(Walk(root.Get(), "", &a), S_OK);
  ASSERT_EQ(Walk(copy.Get(), "", &b), S_OK);
  EXPECT_EQ(a, b);
  CLSID c{};
  ASSERT_EQ(ReadClassStg(copy.Get(), &c), S_OK);
  EXPECT_EQ(c, kClassA);

  // Copying a storage into itself is refused.
  ComPtr<IStorage> sub;
  ASSERT_EQ(root->OpenStorage(u"Sub Storage", nullptr, kRW, nullptr, 0, sub.ReleaseAndGetAddressOf()), S_OK);
  // sub lies inside root, so copying root into it is refused.
  EXPECT_EQ(root->CopyTo(0, nullptr, nullptr, sub.Get()), STG_E_ACCESSDENIED);
  // Move a stream into the sub storage.
  ASSERT_EQ(root->MoveElementTo(u"s6", sub.Get(), u"moved", 0), S_OK);
  EXPECT_EQ(ReadWhole(root.Get(), u"s6", &got), STG_E_FILENOTFOUND);
  ASSERT_EQ(ReadWhole(sub.Get(), u"moved", &got), S_OK);
  EXPECT_EQ(got, Pattern(4096, 6));

  // A clone has its own position over the same bytes.
  ComPtr<IStream> s, clone;
  ASSERT_EQ(root->OpenStream(u"s8", nullptr, kRW, 0, s.ReleaseAndGetAddressOf()), S_OK);
  LARGE_INTEGER ten;
  ten.QuadPart = 10;
  ASSERT_EQ(s->Seek(ten, STREAM_SEEK_SET, nullptr), S_OK);
  // The clone starts at s's position, 10, but moves on its own.
  ASSERT_EQ(s->Clone(clone.ReleaseAndGetAddressOf()), S_OK);
  std::uint8_t x = 0, y = 0;
  ASSERT_EQ(clone->Read(&x, 1, nullptr), S_OK);
  EXPECT_EQ(x, Pattern(100000, 8)[10]);
  // The write through s at position 10 is seen by the clone after it steps back one byte, so both
  // share the same bytes.
  ASSERT_EQ(s->Write("Q", 1, nullptr), S_OK);
  LARGE_INTEGER back;
  back.QuadPart = -1;
  ASSERT_EQ(clone->Seek(back, STREAM_SEEK_CUR, nullptr), S_OK);
  ASSERT_EQ(clone->Read(&y, 1, nullptr), S_OK);
  EXPECT_EQ(y, 'Q');
}

// ---- an independent look at the directory bytes ---------------------------

struct RawEntry {
  std::u16string name;
  int type, color;
  std::uint32_t left, right, child;
};

std::vector<RawEntry> RawDirectory(const std::vector<std::uint8_t>& f) {
  // Sector size is 1 << the 16-bit shift at offset 30; a shift of 9 gives 512.
  const std::uint32_t ss = 1u << (f[30] | (f[31] << 8));
  auto sectorAt = [&](std::uint32_t s) { return static_cast<std::size_t>(s + 1) * ss; };
  std::vector<std::uint32_t> fat;
  const std::uint32_t numFat = Le32(f, 44);
  std::vector<std::uint32_t> fatSecs;
  // The header lists at most 109 FAT sector numbers from offset 76. The rest come from the DIFAT
  // chain that starts at the sector stored at offset 68.
  for (std::uint32_t i = 0; i < numFat && i < 109; ++i) fatSecs.push_back(Le32(f, 76 + 4 * i));
  std::uint32_t d = Le32(f, 68);
  while (fatSecs.size() < numFat) {
    // A DIFAT sector holds ss/4 - 1 numbers, 127 for 512-byte sectors. Its last four bytes link to
    // the next DIFAT sector.
    for (std::uint32_t k = 0; k + 1 < ss / 4 && fatSecs.size() < numFat; ++k) fatSecs.push_back(Le32(f, sectorAt(d) + 4 * k));
    d = Le32(f, sectorAt(d) + ss - 4);
  }
  // Flattens every FAT sector into one table indexed by sector number.
  for (std::uint32_t s : fatSecs)
    for (std::uint32_t k = 0; k < ss / 4; ++k) fat.push_back(Le32(f, sectorAt(s) + 4 * k));
  std::vector<RawEntry> out;
  // Follows the directory chain until 0xFFFFFFFE. fat.at throws on an out-of-range link instead of
  // reading past the table.
  for (std::uint32_t s = Le32(f, 48); s != 0xFFFFFFFE; s = fat.at(s)) {
    for (std::uint32_t k = 0; k < ss / 128; ++k) {
      std::size_t p = sectorAt(s) + 128 * k;
      RawEntry e;
      int len = f[p + 64] | (f[p + 65] << 8);
      // The stored length counts the terminator, so a length of 8 gives 3 characters.
      for (int c = 0; c + 2 < len; c += 2) e.name.push_back(static_cast<char16_t>(f[p + c] | (f[p + c + 1] << 8)));
      e.type = f[p + 66];
      e.color = f[p + 67];
      e.left = Le32(f, p + 68);
      e.right = Le32(f, p + 72);
      e.child = Le32(f, p + 76);
      out.push_back(e);
    }
  }
  return out;
}

// Orders names by length first, then unit by unit after folding only ASCII a-z to upper case. So
// "B" sorts before "aa" for being shorter, and "ab" equals "AB".
int RefCompare(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i] >= 'a' && a[i] <= 'z' ? a[i] - 32 : a[i];
    char16_t y = b[i] >= 'a' && b[i] <= 'z' ? b[i] - 32 : b[i];
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Returns the black height; fails the test on any broken rule.
int CheckRedBlack(const std::vector<RawEntry>& dir, std::uint32_t node, const std::u16string* lo,
                  const std::u16string* hi, bool parentRed, int* count) {
  // 0xFFFFFFFF means no link; an empty subtree counts as black height 1.
  if (node == 0xFFFFFFFF) return 1;
  const RawEntry& e = dir.at(node);
  ++*count;
  EXPECT_TRUE(e.color == 0 || e.color == 1);
  // Colour 0 is red, 1 is black.
  const bool red = e.color == 0;
  EXPECT_FALSE(red && parentRed) << "red node with red parent";
  // lo and hi are the nearest bounds from ancestors. Every name must lie strictly between them,
  // which makes the tree ordered by RefCompare.
  if (lo) {
    EXPECT_LT(RefCompare(*lo, e.name), 0);
  }
  if (hi) {
    EXPECT_LT(RefCompare(e.name, *hi), 0);
  }
  // The left subtree is bounded above by this name and the right subtree below it. The red flag
  // passes down so a red child of a red node is caught.
  int l = CheckRedBlack(dir, e.left, lo, &e.name, red, count);
  int r = CheckRedBlack(dir, e.right, &e.name, hi, red, count);
  EXPECT_EQ(l, r) << "black heights differ";
  // Both sides must have equal black height. This node adds one to it when black.
  return l + (red ? 0 : 1);
}

TEST_F(StorageRoundTrip, DirectoryIsAValidRedBlackTree) {
  // Sizes that give perfect and imperfect trees.
  for (int count : {1, 2, 3, 7, 10, 100, 255, 300}) {
    const std::u16string wpath = WPath("rb" + std::to_string(count) + ".cfb");
    {
      ComPtr<IStorage> root;
      ASSERT_EQ(StgCreateDocfile(wpath.c_str(), kCreate, 0, root.ReleaseAndGetAddressOf()), S_OK);
      for (int i = 0; i < count; ++i) {
        // Since 7919 and 1000 share no factor, (i * 7919) % 1000 is distinct for every i below
        // 1000, so no name repeats, and insertions arrive out of sorted order. For example i = 1
        // gives "Stream 919" and i = 3 gives "x757".
        std::string n = (i % 3 ? "Stream " : "x") + std::to_string((i * 7919) % 1000);
        std::u16string wn(n.begin(), n.end());
        ComPtr<IStream> s;
        ASSERT_EQ(root->CreateStream(wn.c_str(), kCreate, 0, 0, s.ReleaseAndGetAddressOf()), S_OK);
      }
    }
    auto dir = RawDirectory(ReadFile(Path("rb" + std::to_string(count) + ".cfb")));
    // Entry 0 is the root, type 5; its child link is the top of the tree.
    ASSERT_EQ(dir[0].type, 5);
    std::uint32_t top = dir[0].child;
    ASSERT_NE(top, 0xFFFFFFFFu);
    EXPECT_EQ(dir[top].color, 1) << "the tree's root is black";
    int seen = 0;
    CheckRedBlack(dir, top, nullptr, nullptr, false, &seen);
    // Every created stream must be reached exactly once.
    EXPECT_EQ(seen, count);
  }
}

// More than 109 FAT sectors: the rest are listed in DIFAT sectors.
TEST_F(StorageRoundTrip, LargeFileUsesDifatSectors) {
  const std::string path = Path("big.cfb");
  const std::u16string wpath = WPath("big.cfb");
  // 9 MiB needs 144 FAT sectors, more than the header's 109 slots.
  const auto data = Pattern(9 << 20, 42);
  {
    ComPtr<IStorage> root;
    ASSERT_EQ(StgCreateDocfile(wpath.c_str(), kCreate, 0, root.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IStream> s;
    ASSERT_EQ(root->CreateStream(u"big", kCreate, 0, 0, s.ReleaseAndGetAddressOf()), S_OK);
    // Written in 100000-byte chunks; the last chunk is 37184 bytes, since 9437184 = 94 * 100000 +
    // 37184.
    for (std::size_t off = 0; off < data.size(); off += 100000) {
      ULONG n = static_cast<ULONG>(std::min<std::size_t>(100000, data.size() - off));
      ASSERT_EQ(s->Write(data.data() + off, n, nullptr), S_OK);
    }
  }
  auto f = ReadFile(path);
  EXPECT_GT(Le32(f, 44), 109u) << "FAT sectors";
  EXPECT_GE(Le32(f, 72), 1u) << "DIFAT sectors";
  ComPtr<IStorage> root;
  ASSERT_EQ(StgOpenStorage(wpath.c_str(), nullptr, kRead, nullptr, 0, root.ReleaseAndGetAddressOf()), S_OK);
  std::vector<std::uint8_t> got;
  ASSERT_EQ(ReadWhole(root.Get(), u"big", &got), S_OK);
  // EXPECT_TRUE instead of EXPECT_EQ avoids printing 9 MiB of bytes on failure.
  EXPECT_TRUE(got == data);
}

}  // namespace

namespace {

// A byte array over a caller's fixed buffer that reports only what was written
// through it, as the toolkit's in-memory files do.
class BufferBytes final : public ILockBytes {
 public:
  // The caller owns the buffer, which must outlive this object; refs_ starts at 1.
  BufferBytes(std::uint8_t* buf, std::size_t cap) : buf_(buf), cap_(cap) {}
  // Supports no interface beyond what callers already hold.
  STDMETHOD(QueryInterface)(REFIID, void** ppv) override {
    *ppv = nullptr;
    return STG_E_INVALIDFUNCTION;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override {
    ULONG n = --refs_;
    // Deletes itself when the last reference goes.
    if (n == 0) delete this;
    return n;
  }
  STDMETHOD(ReadAt)(ULARGE_INTEGER off, void* pv, ULONG cb, ULONG* got) override {
    // A read at or past the capacity returns 0 bytes with S_OK, and one that straddles it is
    // shortened. For example, capacity 65536, offset 65500 and cb 100 give 36 bytes.
    std::size_t n = off.QuadPart >= cap_ ? 0 : std::min<std::size_t>(cb, cap_ - off.QuadPart);
    if (n) std::memcpy(pv, buf_ + off.QuadPart, n);
    if (got) *got = static_cast<ULONG>(n);
    return S_OK;
  }
  STDMETHOD(WriteAt)(ULARGE_INTEGER off, const void* pv, ULONG cb, ULONG* put) override {
    std::size_t n = off.QuadPart >= cap_ ? 0 : std::min<std::size_t>(cb, cap_ - off.QuadPart);
    if (n) std::memcpy(buf_ + off.QuadPart, pv, n);
    // high_ grows only through writes. A new object over a buffer that already holds data
    // therefore reports size 0 until something is written through it.
    high_ = std::max<std::size_t>(high_, off.QuadPart + n);
    if (put) *put = static_cast<ULONG>(n);
    // A write cut short by the capacity keeps the bytes that fit and reports STG_E_MEDIUMFULL.
    return n < cb ? STG_E_MEDIUMFULL : S_OK;
  }
  STDMETHOD(Flush)() override { return S_OK; }
  // SetSize only checks against the capacity; it never changes the size Stat reports.
  STDMETHOD(SetSize)(ULARGE_INTEGER cb) override { return cb.QuadPart > cap_ ? STG_E_MEDIUMFULL : S_OK; }
  STDMETHOD(LockRegion)(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHOD(UnlockRegion)(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHOD(Stat)(STATSTG* st, DWORD) override {
    std::memset(st, 0, sizeof *st);
    st->type = STGTY_LOCKBYTES;
    st->cbSize.QuadPart = high_;
    st->grfMode = 0x12;
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
  std::uint8_t* buf_;
  std::size_t cap_;
  std::size_t high_ = 0;
};

TEST_F(StorageRoundTrip, BufferThatReportsOnlyItsWrites) {
  std::vector<std::uint8_t> buffer(64 * 1024);
  {
    auto* bytes = new BufferBytes(buffer.data(), buffer.size());
    ComPtr<IStorage> root;
    ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes, kCreate, 0, root.ReleaseAndGetAddressOf()), S_OK);
    bytes->Release();
    ASSERT_EQ(WriteStream(root.Get(), u"tile", Pattern(20000, 3)), S_OK);
    // The first stream and the tables already occupy part of the 64 KiB, so 100000 more bytes
    // cannot fit.
    EXPECT_EQ(WriteStream(root.Get(), u"too much", Pattern(100000, 4)), STG_E_MEDIUMFULL);
  }
  // A fresh array over the same buffer reports size 0 until written.
  auto* bytes = new BufferBytes(buffer.data(), buffer.size());
  ComPtr<IStorage> root;
  // Stat now reports size 0, yet the open and the read below must still succeed from the buffer's
  // contents.
  ASSERT_EQ(StgOpenStorageOnILockBytes(bytes, nullptr, kRW, nullptr, 0, root.ReleaseAndGetAddressOf()), S_OK);
  bytes->Release();
  std::vector<std::uint8_t> got;
  ASSERT_EQ(ReadWhole(root.Get(), u"tile", &got), S_OK);
  EXPECT_EQ(got, Pattern(20000, 3));
}

}  // namespace

namespace {

TEST_F(StorageRoundTrip, TimesStateBitsAndClassesPersist) {
  const std::u16string path = WPath("times.cfb");
  const FILETIME created{0x11111111, 0x01D00000}, modified{0x22222222, 0x01D10000};
  {
    ComPtr<IStorage> root;
    ASSERT_EQ(StgCreateDocfile(path.c_str(), kCreate, 0, root.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IStorage> sub;
    ASSERT_EQ(root->CreateStorage(u"dated", kCreate, 0, 0, sub.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(WriteClassStg(sub.Get(), kClassB), S_OK);
    // Mask 0xFF replaces all eight low bits with 0xA5.
    ASSERT_EQ(sub->SetStateBits(0xA5, 0xFF), S_OK);
    sub.Reset();
    // sub is released first; the times are then set through the parent.
    ASSERT_EQ(root->SetElementTimes(u"dated", &created, nullptr, &modified), S_OK);
    ASSERT_EQ(WriteStream(root.Get(), u"plain", Pattern(10, 1)), S_OK);
    // Streams accept times and return S_OK, but the reopened stream reports none.
    EXPECT_EQ(root->SetElementTimes(u"plain", &created, nullptr, &modified), S_OK) << "accepted, not kept";
    EXPECT_EQ(root->SetElementTimes(u"absent", &created, nullptr, &modified), STG_E_FILENOTFOUND);
  }
  ComPtr<IStorage> root;
  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, kRead, nullptr, 0, root.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IEnumSTATSTG> e;
  ASSERT_EQ(root->EnumElements(0, nullptr, 0, e.ReleaseAndGetAddressOf()), S_OK);
  STATSTG st[3] = {};
  ULONG got = 0;
  // Asking for 3 elements when only 2 exist gives S_FALSE, with got set to 2.
  EXPECT_EQ(e->Next(3, st, &got), S_FALSE);
  ASSERT_EQ(got, 2u);
  std::map<std::u16string, STATSTG> byName;
  for (ULONG i = 0; i < got; ++i) {
    // The map copies each STATSTG, name pointer included, and the name is freed right after. Only
    // fields other than the name are read from the copies.
    byName[st[i].pwcsName] = st[i];
    CoTaskMemFree(st[i].pwcsName);
  }
  const STATSTG& d = byName.at(u"dated");
  EXPECT_EQ(d.type, STGTY_STORAGE);
  EXPECT_EQ(d.ctime.dwLowDateTime, created.dwLowDateTime);
  EXPECT_EQ(d.ctime.dwHighDateTime, created.dwHighDateTime);
  EXPECT_EQ(d.mtime.dwLowDateTime, modified.dwLowDateTime);
  EXPECT_EQ(d.clsid, kClassB);
  EXPECT_EQ(d.grfStateBits, 0xA5u);
  const STATSTG& p = byName.at(u"plain");
  EXPECT_EQ(p.type, STGTY_STREAM);
  EXPECT_EQ(p.cbSize.QuadPart, 10u);
  EXPECT_EQ(p.mtime.dwHighDateTime, 0u) << "streams carry no times in the format";
  // Skip, Reset and Clone walk the same snapshot.
  ASSERT_EQ(e->Reset(), S_OK);
  // After Reset and Skip(1) the position is 1. The clone starts there, so it has exactly one
  // element left.
  EXPECT_EQ(e->Skip(1), S_OK);
  ComPtr<IEnumSTATSTG> c;
  ASSERT_EQ(e->Clone(c.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(c->Next(1, st, nullptr), S_OK);
  CoTaskMemFree(st[0].pwcsName);
  EXPECT_EQ(c->Next(1, st, nullptr), S_FALSE);
  // Skip(5) from position 1 can pass only one element, so it returns S_FALSE.
  EXPECT_EQ(e->Skip(5), S_FALSE);
}

}  // namespace
