// The STG_E_* results of the compound-file service for the failures callers
// meet: missing files, existing files, access through read-only opens, sharing,
// bad names and flags, a full medium, and elements destroyed while open.

#include "tests/platform/storage/test_support.h"

using namespace stgtest;

// Empty subclass, so these tests are grouped under their own name while using TempDirTest's Path,
// WPath and dir_.
class StorageErrors : public TempDirTest {};

namespace {

TEST_F(StorageErrors, OpeningFiles) {
  const std::u16string missing = WPath("missing.cfb");
  const std::u16string noDir = WPath("no-such-dir/x.cfb");
  const std::u16string text = WPath("text.txt");
  const std::u16string empty = WPath("empty");
  // One file with content that is not a compound file, and one empty file. Both are expected to
  // give STG_E_FILEALREADYEXISTS below.
  WriteFile(Path("text.txt"), std::vector<std::uint8_t>(2000, 'a'));
  WriteFile(Path("empty"), {});
  struct Case {
    const char16_t* name;
    HRESULT want;
  } cases[] = {
      {missing.c_str(), STG_E_FILENOTFOUND},
      {noDir.c_str(), STG_E_PATHNOTFOUND},
      {text.c_str(), STG_E_FILEALREADYEXISTS},  // the platform's answer for "not a compound file"
      {empty.c_str(), STG_E_FILEALREADYEXISTS},
      {nullptr, STG_E_INVALIDNAME},
  };
  for (const auto& c : cases) {
    // Seeded with a non-null value, so the check that follows proves a failed open clears the out
    // pointer rather than leaving it untouched.
    IStorage* stg = reinterpret_cast<IStorage*>(1);
    EXPECT_EQ(StgOpenStorage(c.name, nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &stg), c.want);
    EXPECT_EQ(stg, nullptr);
  }
  // A readable file that is not a compound file gives S_FALSE, not an error. A missing file is an
  // error.
  EXPECT_EQ(StgIsStorageFile(text.c_str()), S_FALSE);
  EXPECT_EQ(StgIsStorageFile(missing.c_str()), STG_E_FILENOTFOUND);
  // A directory is not a file.
  const std::u16string dir = std::u16string(dir_.begin(), dir_.end());
  IStorage* stg = nullptr;
  EXPECT_EQ(StgOpenStorage(dir.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &stg),
            STG_E_ACCESSDENIED);
}

TEST_F(StorageErrors, CreatingFiles) {
  const std::u16string path = WPath("f.cfb");
  ComPtr<IStorage> a;
  // Without STGM_CREATE this create must fail if the file already exists.
  ASSERT_EQ(StgCreateDocfile(path.c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, a.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(WriteStream(a.Get(), u"keep", Pattern(10, 1)), S_OK);
  // Releasing the only reference closes the file. The next create then meets an existing file, not
  // a sharing conflict.
  a.Reset();
  ComPtr<IStorage> b;
  EXPECT_EQ(StgCreateDocfile(path.c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, b.ReleaseAndGetAddressOf()),
            STG_E_FILEALREADYEXISTS)
      << "STGM_FAILIFTHERE is the default";
  ComPtr<IStorage> check;
  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, kRead, nullptr, 0, check.ReleaseAndGetAddressOf()), S_OK);
  std::vector<std::uint8_t> got;
  EXPECT_EQ(ReadWhole(check.Get(), u"keep", &got), S_OK) << "the refused create left the file alone";
  check.Reset();
  // kCreate, unlike the mode above, replaces the existing file, so "keep" is gone afterwards.
  ASSERT_EQ(StgCreateDocfile(path.c_str(), kCreate, 0, b.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(ReadWhole(b.Get(), u"keep", &got), STG_E_FILENOTFOUND) << "STGM_CREATE replaces the file";
  b.Reset();

  struct Case {
    DWORD mode;
    HRESULT want;
  } cases[] = {
      {STGM_READ | STGM_SHARE_EXCLUSIVE | STGM_CREATE, STG_E_INVALIDFLAG},  // creating needs write access
      {3 | STGM_SHARE_EXCLUSIVE | STGM_CREATE, STG_E_INVALIDFLAG},
      {STGM_READWRITE | 0x50 | STGM_CREATE, STG_E_INVALIDFLAG},
      {STGM_READWRITE | STGM_SHARE_DENY_NONE | STGM_CREATE, STG_E_INVALIDFLAG},  // direct writing is exclusive
      {kCreate | STGM_CONVERT, STG_E_INVALIDFLAG},
      {kCreate | 0x80000000u, STG_E_INVALIDFLAG},
  };
  // Every mode here is refused by flag checks before the file is replaced. The modes are:
  // read-only creation, an access value of 3, an undefined sharing value, non-exclusive direct
  // writing, STGM_CONVERT, and a high bit these calls reject.
  for (const auto& c : cases) {
    IStorage* stg = nullptr;
    // The mode is printed in hexadecimal, the way flag values are written.
    EXPECT_EQ(StgCreateDocfile(path.c_str(), c.mode, 0, &stg), c.want) << std::hex << c.mode;
  }
  IStorage* stg = nullptr;
  // The third argument must be 0; any other value is an invalid parameter.
  EXPECT_EQ(StgCreateDocfile(path.c_str(), kCreate, 1, &stg), STG_E_INVALIDPARAMETER);
  // A null out pointer gives STG_E_INVALIDPOINTER.
  EXPECT_EQ(StgCreateDocfile(path.c_str(), kCreate, 0, nullptr), STG_E_INVALIDPOINTER);
  const std::u16string noDir = WPath("none/x.cfb");
  EXPECT_EQ(StgCreateDocfile(noDir.c_str(), kCreate, 0, &stg), STG_E_PATHNOTFOUND);
  // The name holds an unpaired leading surrogate, so it cannot be turned into a narrow path. The
  // create fails as an invalid name.
  const char16_t badUtf16[] = {u'/', 0xD800, u'x', 0};
  EXPECT_EQ(StgCreateDocfile(badUtf16, kCreate, 0, &stg), STG_E_INVALIDNAME);
}

TEST_F(StorageErrors, SharingBetweenOpens) {
  const std::u16string path = WPath("s.cfb");
  ComPtr<IStorage> writer;
  ASSERT_EQ(StgCreateDocfile(path.c_str(), kCreate, 0, writer.ReleaseAndGetAddressOf()), S_OK);
  IStorage* stg = nullptr;
  // While the writer holds the file exclusively, a deny-write reader, a read-write open and a
  // replacing create are all refused.
  EXPECT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &stg),
            STG_E_SHAREVIOLATION);
  EXPECT_EQ(StgOpenStorage(path.c_str(), nullptr, kRW, nullptr, 0, &stg), STG_E_SHAREVIOLATION);
  EXPECT_EQ(StgCreateDocfile(path.c_str(), kCreate, 0, &stg), STG_E_SHAREVIOLATION);
  writer.Reset();
  // Once the writer is gone, deny-write readers can coexist. A read-write open is still refused,
  // because those readers deny writing.
  ComPtr<IStorage> r1, r2;
  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0,
                           r1.ReleaseAndGetAddressOf()),
            S_OK);
  EXPECT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0,
                           r2.ReleaseAndGetAddressOf()),
            S_OK)
      << "readers that deny writing share";
  EXPECT_EQ(StgOpenStorage(path.c_str(), nullptr, kRW, nullptr, 0, &stg), STG_E_SHAREVIOLATION);
}

TEST_F(StorageErrors, ReadOnlyOpenRefusesEveryChange) {
  const std::u16string path = WPath("ro.cfb");
  {
    ComPtr<IStorage> root;
    ASSERT_EQ(StgCreateDocfile(path.c_str(), kCreate, 0, root.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(WriteStream(root.Get(), u"data", Pattern(100, 1)), S_OK);
    ComPtr<IStorage> sub;
    ASSERT_EQ(root->CreateStorage(u"sub", kCreate, 0, 0, sub.ReleaseAndGetAddressOf()), S_OK);
  }
  // Byte snapshot taken before the read-only session. Nothing in it may change the file, including
  // the Commit.
  const auto before = ReadFile(Path("ro.cfb"));
  {
    ComPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0,
                             root.ReleaseAndGetAddressOf()),
              S_OK);
    ComPtr<IStream> s;
    ComPtr<IStorage> sub;
    EXPECT_EQ(root->CreateStream(u"new", kCreate, 0, 0, s.ReleaseAndGetAddressOf()), STG_E_ACCESSDENIED);
    EXPECT_EQ(root->CreateStorage(u"new", kCreate, 0, 0, sub.ReleaseAndGetAddressOf()), STG_E_ACCESSDENIED);
    // Opening a child for read-write through a read-only parent is refused, not only changes made
    // to the parent itself.
    EXPECT_EQ(root->OpenStream(u"data", nullptr, kRW, 0, s.ReleaseAndGetAddressOf()), STG_E_ACCESSDENIED);
    EXPECT_EQ(root->OpenStorage(u"sub", nullptr, kRW, nullptr, 0, sub.ReleaseAndGetAddressOf()), STG_E_ACCESSDENIED);
    EXPECT_EQ(root->DestroyElement(u"data"), STG_E_ACCESSDENIED);
    EXPECT_EQ(root->RenameElement(u"data", u"other"), STG_E_ACCESSDENIED);
    EXPECT_EQ(root->SetClass(CLSID_NULL), STG_E_ACCESSDENIED);
    EXPECT_EQ(root->SetStateBits(1, 1), STG_E_ACCESSDENIED);
    EXPECT_EQ(root->SetElementTimes(u"sub", nullptr, nullptr, nullptr), STG_E_ACCESSDENIED);
    // A read-only stream open works, but writing or resizing through it is refused.
    ASSERT_EQ(root->OpenStream(u"data", nullptr, kRead, 0, s.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(s->Write("x", 1, nullptr), STG_E_ACCESSDENIED);
    ULARGE_INTEGER n;
    n.QuadPart = 5;
    EXPECT_EQ(s->SetSize(n), STG_E_ACCESSDENIED);
    // The read-only flag is inherited by substorages.
    ASSERT_EQ(root->OpenStorage(u"sub", nullptr, kRead, nullptr, 0, sub.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(sub->CreateStream(u"x", kCreate, 0, 0, s.ReleaseAndGetAddressOf()), STG_E_ACCESSDENIED);
    // Commit on a read-only root returns S_OK; the byte comparison at the end shows it writes
    // nothing.
    EXPECT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    STATSTG st{};
    ASSERT_EQ(root->Stat(&st, STATFLAG_NONAME), S_OK);
    // The low two bits of grfMode hold the access mode; masking leaves out the sharing bits.
    EXPECT_EQ(st.grfMode & 3, STGM_READ);
  }
  EXPECT_EQ(ReadFile(Path("ro.cfb")), before) << "a read-only open writes nothing";
}

TEST_F(StorageErrors, ElementNamesFlagsAndExistence) {
  auto* bytes = new MemBytes();
  ComPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes, kCreate, 0, root.ReleaseAndGetAddressOf()), S_OK);
  // Drops this test's reference to the array; root keeps the array alive from here on.
  bytes->Release();
  ASSERT_EQ(WriteStream(root.Get(), u"exists", Pattern(3, 1)), S_OK);
  ComPtr<IStorage> sub;
  ASSERT_EQ(root->CreateStorage(u"store", kCreate, 0, 0, sub.ReleaseAndGetAddressOf()), S_OK);
  sub.Reset();
  // Element names may have at most 31 characters: 31 is accepted and 32 is refused.
  const std::u16string longName(32, u'n');
  const std::u16string maxName(31, u'n');
  struct Case {
    const char16_t* name;
    DWORD mode;
    HRESULT want;
  } creates[] = {
      {u"exists", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, STG_E_FILEALREADYEXISTS},
      {u"EXISTS", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, STG_E_FILEALREADYEXISTS},
      {longName.c_str(), kCreate, STG_E_INVALIDNAME},
      {maxName.c_str(), kCreate, S_OK},
      {u"a/b", kCreate, STG_E_INVALIDNAME},
      {u"a!b", kCreate, STG_E_INVALIDNAME},
      {u"", kCreate, STG_E_INVALIDNAME},
      {nullptr, kCreate, STG_E_INVALIDNAME},
      {u"shared", STGM_CREATE | STGM_READWRITE | STGM_SHARE_DENY_WRITE, STG_E_INVALIDFLAG},
      {u"transacted", kCreate | STGM_TRANSACTED, STG_E_INVALIDFUNCTION},
      {u"delete", kCreate | STGM_DELETEONRELEASE, STG_E_INVALIDFUNCTION},
      {u"store", kCreate, S_OK},  // STGM_CREATE replaces a storage by a stream
  };
  for (const auto& c : creates) {
    // Seeded with a non-null value, so a failure must be seen to clear the out pointer.
    IStream* s = reinterpret_cast<IStream*>(1);
    HRESULT hr = root->CreateStream(c.name, c.mode, 0, 0, &s);
    // The failing name is narrowed unit by unit for the message, which is enough for these ASCII
    // names; a null name prints as "null".
    EXPECT_EQ(hr, c.want) << (c.name ? std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)) : "null");
    if (SUCCEEDED(hr)) s->Release();
    else EXPECT_EQ(s, nullptr);
  }
  IStream* s = nullptr;
  // The reserved argument must be 0.
  EXPECT_EQ(root->CreateStream(u"r", kCreate, 1, 0, &s), STG_E_INVALIDPARAMETER);
  EXPECT_EQ(root->OpenStream(u"missing", nullptr, kRead, 0, &s), STG_E_FILENOTFOUND);
  IStorage* st = nullptr;
  // Lookups match the element's type, so asking for a storage by a stream's name reports not
  // found.
  EXPECT_EQ(root->OpenStorage(u"exists", nullptr, kRead, nullptr, 0, &st), STG_E_FILENOTFOUND)
      << "a stream is not a storage";
  // Stream opens require exclusive sharing, so DENY_NONE is an invalid flag. STGM_CREATE is
  // likewise invalid on an open.
  EXPECT_EQ(root->OpenStream(u"exists", nullptr, STGM_READ | STGM_SHARE_DENY_NONE, 0, &s), STG_E_INVALIDFLAG);
  EXPECT_EQ(root->OpenStream(u"exists", nullptr, kRead | STGM_CREATE, 0, &s), STG_E_INVALIDFLAG);
  EXPECT_EQ(root->DestroyElement(u"missing"), STG_E_FILENOTFOUND);
  ComPtr<IStream> open;
  ASSERT_EQ(root->OpenStream(u"exists", nullptr, kRW, 0, open.ReleaseAndGetAddressOf()), S_OK);
  // While open holds the stream, a second open, even read-only, is refused, and so is a create
  // that would replace it.
  EXPECT_EQ(root->OpenStream(u"exists", nullptr, kRead, 0, &s), STG_E_ACCESSDENIED) << "already open";
  EXPECT_EQ(root->CreateStream(u"exists", kCreate, 0, 0, &s), STG_E_ACCESSDENIED) << "cannot replace an open stream";
  // Region locking is not supported on streams.
  EXPECT_EQ(open->LockRegion({}, {}, LOCK_WRITE), STG_E_INVALIDFUNCTION);
  LARGE_INTEGER neg;
  neg.QuadPart = -1;
  // A negative absolute position is refused, and so is an origin value, 7, that is not one of the
  // seek origins.
  EXPECT_EQ(open->Seek(neg, STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(open->Seek(neg, 7, nullptr), STG_E_INVALIDFUNCTION);
  // Destroying an open element reverts the open object.
  ASSERT_EQ(root->DestroyElement(u"exists"), S_OK);
  char c;
  // Reads, writes and Stat on the reverted object all fail with STG_E_REVERTED.
  EXPECT_EQ(open->Read(&c, 1, nullptr), STG_E_REVERTED);
  EXPECT_EQ(open->Write("x", 1, nullptr), STG_E_REVERTED);
  STATSTG stat{};
  EXPECT_EQ(open->Stat(&stat, STATFLAG_NONAME), STG_E_REVERTED);
  // The freed name can be used again, and the old object stays reverted.
  ASSERT_EQ(WriteStream(root.Get(), u"exists", Pattern(4, 4)), S_OK);
  EXPECT_EQ(open->Read(&c, 1, nullptr), STG_E_REVERTED);
  EXPECT_EQ(root->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  // STATFLAG_DEFAULT asks for a name, but a root on a byte array has none, so pwcsName stays null.
  EXPECT_EQ(stat.pwcsName, nullptr) << "a byte array has no name";
}

// A byte array that cannot grow reports STG_E_MEDIUMFULL through the write
// that needs more room.
TEST_F(StorageErrors, MediumFull) {
  // MemBytes is built here with a 16 KiB capacity, so a 64 KiB write cannot fit.
  auto* bytes = new MemBytes(16 * 1024);
  ComPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes, kCreate, 0, root.ReleaseAndGetAddressOf()), S_OK);
  bytes->Release();
  ComPtr<IStream> s;
  ASSERT_EQ(root->CreateStream(u"fill", kCreate, 0, 0, s.ReleaseAndGetAddressOf()), S_OK);
  auto data = Pattern(64 * 1024, 1);
  // Seeded with 99, so the check proves the failed write reports 0 bytes written: nothing is
  // partly kept.
  ULONG put = 99;
  EXPECT_EQ(s->Write(data.data(), static_cast<ULONG>(data.size()), &put), STG_E_MEDIUMFULL);
  EXPECT_EQ(put, 0u);
  // A create on a non-empty array without STGM_CREATE is refused.
  IStorage* other = nullptr;
  // The same array is used after the test's Release; root still holds it. The array already has
  // content, so a create without STGM_CREATE is refused.
  EXPECT_EQ(StgCreateDocfileOnILockBytes(bytes, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &other),
            STG_E_FILEALREADYEXISTS);
}

// Direct mode: Revert keeps what was written; transacted opens behave the same.
TEST_F(StorageErrors, TransactedIsDirect) {
  const std::u16string path = WPath("t.cfb");
  {
    ComPtr<IStorage> root;
    // STGM_TRANSACTED is accepted on a disk file, and writes go straight to it.
    ASSERT_EQ(StgCreateDocfile(path.c_str(), kCreate | STGM_TRANSACTED, 0, root.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(WriteStream(root.Get(), u"kept", Pattern(9, 9)), S_OK);
    // Revert returns S_OK but discards nothing, so the reopen below still finds "kept".
    EXPECT_EQ(root->Revert(), S_OK);
  }
  ComPtr<IStorage> root;
  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, kRead, nullptr, 0, root.ReleaseAndGetAddressOf()), S_OK);
  std::vector<std::uint8_t> got;
  EXPECT_EQ(ReadWhole(root.Get(), u"kept", &got), S_OK);
}

}  // namespace
