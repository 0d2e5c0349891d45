/*
 * Exercises the storage layer over files on disk and over caller buffers. It covers the capacity
 * limits of MemoryLockBytes, creating and reopening compound files read-only and read-write, and
 * typed stream reads and writes in both byte orders. It also covers the fixed header of headered
 * streams, errors from wrappers around null platform objects, GUID and text conversion, and
 * wrappers over a storage owned elsewhere. Storages, streams and errors handed out by these calls
 * belong to the caller and are deleted by each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/storage/storage.h"
#include "test_support.h"
#include "toolkit/storage/headered_stream.h"
#include "toolkit/storage/memory_lock_bytes.h"
#include "toolkit/storage/ole_text.h"

namespace {

// Wraps a 64-bit offset or size in the ULARGE_INTEGER form that ReadAt, WriteAt, SetSize and the
// region calls take.
ULARGE_INTEGER At(ULONGLONG v) {
  ULARGE_INTEGER u;
  u.QuadPart = v;
  return u;
}

}  // namespace

TEST(MemoryLockBytes, WritePastCapacityIsClippedAndReportsMediumFull) {
  // The buffer is filled with 0xEE so any byte the writes did not touch still shows that value.
  std::vector<unsigned char> buffer(100, 0xEE);
  auto* bytes = new MemoryLockBytes(buffer.data(), 100);
  unsigned char data[20];
  for (int i = 0; i < 20; ++i) data[i] = static_cast<unsigned char>(i + 1);
  ULONG written = 99;
  // Only 100 - 90 = 10 of the 20 bytes fit, so the first 10 are stored and the call reports
  // STG_E_MEDIUMFULL with written set to 10. The 99 placed there before shows the count is
  // overwritten.
  EXPECT_EQ(bytes->WriteAt(At(90), data, 20, &written), STG_E_MEDIUMFULL);
  EXPECT_EQ(written, 10u);
  EXPECT_EQ(std::memcmp(buffer.data() + 90, data, 10), 0);
  EXPECT_EQ(buffer[89], 0xEE);
  STATSTG st{};
  // Stat reports the fixed capacity of 100 as the size, the lock-bytes type, mode 0x12 and no
  // name.
  ASSERT_EQ(bytes->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.cbSize.QuadPart, 100u);
  EXPECT_EQ(st.type, static_cast<DWORD>(STGTY_LOCKBYTES));
  EXPECT_EQ(st.grfMode, 0x12u);
  EXPECT_EQ(st.pwcsName, nullptr);

  // Writing wholly beyond the end stores nothing and leaves the size alone.
  EXPECT_EQ(bytes->WriteAt(At(500), data, 4, &written), STG_E_MEDIUMFULL);
  EXPECT_EQ(written, 0u);
  ASSERT_EQ(bytes->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.cbSize.QuadPart, 100u);
  EXPECT_EQ(bytes->WriteAt(At(0), data, 0, &written), S_OK);

  unsigned char out[20] = {};
  ULONG read = 99;
  // A read near the end stops at capacity without failing: 100 - 95 = 5 bytes, the first being
  // data[5] = 6, written at 90 + 5.
  EXPECT_EQ(bytes->ReadAt(At(95), out, 20, &read), S_OK);
  EXPECT_EQ(read, 5u);
  EXPECT_EQ(out[0], 6);
  EXPECT_EQ(bytes->ReadAt(At(100), out, 20, &read), S_OK);
  EXPECT_EQ(read, 0u);

  // The size can be set up to the capacity but not past it, and locking and QueryInterface are
  // refused, the latter clearing the pointer it was given.
  EXPECT_EQ(bytes->SetSize(At(101)), STG_E_MEDIUMFULL);
  EXPECT_EQ(bytes->SetSize(At(100)), S_OK);
  EXPECT_EQ(bytes->LockRegion(At(0), At(1), 0), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(bytes->UnlockRegion(At(0), At(1), 0), STG_E_INVALIDFUNCTION);
  void* p = &read;
  EXPECT_EQ(bytes->QueryInterface(IID_IUnknown, &p), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(p, nullptr);
  // The reference taken at creation is the only one, so Release answers 0.
  EXPECT_EQ(bytes->Release(), 0u);
}

TEST(PYXOLEFile, NamedFileRoundTripAndReadOnlyModes) {
  TempDir dir;
  std::string path = dir.File("a.cfb");
  PYXOLEStorage* root = nullptr;
  PYXOLEError* error = nullptr;
  // CreateOLEFile answers 1 on success and leaves the error out-parameter null.
  ASSERT_EQ(CreateOLEFile(path.data(), &root, &error, 0xDEAD), 1);
  ASSERT_EQ(error, nullptr);
  EXPECT_EQ(root->IsReadOnly(), 0);
  // A writable storage reports mode 0x12 and a read-only one 0x10, as checked after reopening
  // below.
  EXPECT_EQ(root->getAppropriateOLEMode(), 0x12u);
  PYXOLEStorage* sub = nullptr;
  ErrorPtr e(root->CreateStorage("Sub", &sub, &kGuidB));
  ASSERT_EQ(e, nullptr);
  PutStream(sub, "Data", {1, 2, 3});
  delete sub;
  ASSERT_EQ(root->Commit(), nullptr);
  delete root;  // the last reference deletes the file object

  ASSERT_EQ(OpenOLEFileReadOnly(path.data(), &root, &error), 1);
  EXPECT_EQ(root->IsReadOnly(), 1);
  EXPECT_EQ(root->getAppropriateOLEMode(), 0x10u);
  EXPECT_EQ(root->GetFile()->IsReadOnly(), 1);
  EXPECT_GT(root->GetFile()->GetSize(), 512);
  GUID clsid = kGuidA;
  // clsid starts as kGuidA so the test shows OpenStorage overwrites it with the stored class
  // kGuidB.
  e.reset(root->OpenStorage("Sub", &sub, &clsid));
  ASSERT_EQ(e, nullptr);
  EXPECT_EQ(clsid, kGuidB);
  EXPECT_EQ(sub->IsReadOnly(), 1);
  EXPECT_EQ(GetStream(sub, "Data"), (std::vector<unsigned char>{1, 2, 3}));
  // A read-only storage refuses to create.
  PYXOLEStream* s = nullptr;
  e.reset(sub->CreateStream("New", &s));
  EXPECT_NE(e, nullptr);
  EXPECT_EQ(s, nullptr);
  delete root;  // the substorage keeps the file alive
  EXPECT_EQ(GetStream(sub, "Data").size(), 3u);
  delete sub;

  ASSERT_EQ(OpenOLEFileReadWrite(path.data(), &root, &error), 1);
  EXPECT_EQ(root->IsReadOnly(), 0);
  // After the substorage is destroyed, opening it fails with code 4 and the not-found message, and
  // root->Error() then reports the same status.
  e.reset(root->DestroyElement("Sub"));
  EXPECT_EQ(e, nullptr);
  e.reset(root->OpenStorage("Sub", &sub, nullptr));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code(), 4);
  EXPECT_STREQ(e->Message(), "STG_E_FILENOTFOUND\n");
  ErrorPtr last(root->Error());
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->Status(), STG_E_FILENOTFOUND);
  delete root;
}

TEST(PYXOLEFile, MissingFileFailsWithCode4AndSizeMinusOne) {
  TempDir dir;
  std::string path = dir.File("missing.cfb");
  // root starts as a non-null value to show that a failed open sets it to null.
  PYXOLEStorage* root = reinterpret_cast<PYXOLEStorage*>(1);
  PYXOLEError* error = nullptr;
  EXPECT_EQ(OpenOLEFileReadOnly(path.data(), &root, &error), 0);
  EXPECT_EQ(root, nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->Code(), 4);
  delete error;

  char* name = path.data();
  PYXOLEFile file(name);
  // A PYXOLEFile on a path that does not exist reports size -1.
  EXPECT_EQ(file.GetSize(), -1);
}

TEST(PYXOLEFile, InMemoryFileIsWritableAndReopens) {
  std::vector<char> buffer(64 * 1024);
  PYXOLEStorage* root = nullptr;
  PYXOLEError* error = nullptr;
  // An in-memory file lives in the caller's 64 KiB buffer; after Commit its size lies between 1
  // and the buffer length, and the same buffer reopens with the stream intact.
  ASSERT_EQ(CreateOLEMemoryFile(buffer.data(), static_cast<ULONG>(buffer.size()), &root, &error), 1);
  EXPECT_EQ(root->IsReadOnly(), 0);
  PutStream(root, "S", {9, 8, 7, 6});
  ASSERT_EQ(root->Commit(), nullptr);
  EXPECT_GT(root->GetFile()->GetSize(), 0);
  EXPECT_LE(root->GetFile()->GetSize(), static_cast<LONG>(buffer.size()));
  delete root;

  ASSERT_EQ(OpenOLEMemoryFile(buffer.data(), static_cast<ULONG>(buffer.size()), &root, &error), 1)
      << (error ? error->Message() : "");
  EXPECT_EQ(root->IsReadOnly(), 0);  // an in-memory file is never read-only
  EXPECT_EQ(GetStream(root, "S"), (std::vector<unsigned char>{9, 8, 7, 6}));
  delete root;
}

TEST(PYXOLEFile, MemoryFileTooSmallFails) {
  std::vector<char> buffer(100);
  PYXOLEStorage* root = nullptr;
  PYXOLEError* error = nullptr;
  // A 100-byte buffer is too small for a new file, so creation answers 0 with no storage and an
  // error carrying a failing status.
  EXPECT_EQ(CreateOLEMemoryFile(buffer.data(), 100, &root, &error), 0);
  EXPECT_EQ(root, nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_LT(error->Status(), 0);
  delete error;
}

TEST(PYXOLEFileStream, TypedValuesInBothByteOrders) {
  MemoryFile f;
  ASSERT_TRUE(f.ok());
  PYXOLEStream* s = nullptr;
  ErrorPtr e(f.root()->CreateStream("T", &s));
  ASSERT_EQ(e, nullptr);
  // Each Write answers 0 on success. The bytes are 34 12, then 12 34, then 44 33 22 11, then 11 22
  // 33 44, then the GUID fields in big-endian order, so the offset is 2 + 2 + 4 + 4 + 16 = 28.
  EXPECT_EQ(s->Write(static_cast<short>(0x1234), PYX_LITTLE_ENDIAN), 0);
  EXPECT_EQ(s->Write(static_cast<unsigned short>(0x1234), PYX_BIG_ENDIAN), 0);
  EXPECT_EQ(s->Write(static_cast<LONG>(0x11223344), PYX_LITTLE_ENDIAN), 0);
  EXPECT_EQ(s->Write(static_cast<ULONG>(0x11223344), PYX_BIG_ENDIAN), 0);
  EXPECT_EQ(s->Write(kGuidA, PYX_BIG_ENDIAN), 0);
  EXPECT_EQ(s->CurrentOffset(), 28);
  delete s;
  const std::vector<unsigned char> bytes = GetStream(f.root(), "T");
  const std::vector<unsigned char> expected = {0x34, 0x12, 0x12, 0x34, 0x44, 0x33, 0x22, 0x11, 0x11, 0x22,
                                               0x33, 0x44, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0,
                                               0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(bytes, expected);

  unsigned char serialized[4];
  // The static helper lays out one value in a caller buffer without a stream.
  PYXOLEStream::asSerializedPropertyValue(static_cast<ULONG>(0x11223344), serialized, PYX_BIG_ENDIAN);
  EXPECT_EQ(std::vector<unsigned char>(serialized, serialized + 4), (std::vector<unsigned char>{0x11, 0x22, 0x33, 0x44}));

  e.reset(f.root()->OpenStream("T", &s));
  ASSERT_EQ(e, nullptr);
  GUID g{};
  // ReadWithOffset reads from an absolute offset, so the GUID comes from 12 and the ULONG from 8
  // without any seek.
  EXPECT_EQ(s->ReadWithOffset(12, &g, PYX_BIG_ENDIAN), 0);
  EXPECT_EQ(g, kGuidA);
  ULONG v = 0;
  EXPECT_EQ(s->ReadWithOffset(8, &v, PYX_BIG_ENDIAN), 0);
  EXPECT_EQ(v, 0x11223344u);
  delete s;
}

TEST(PYXOLEFileStream, ShortReadAtEndFailsAndAdvances) {
  MemoryFile f;
  PutStream(f.root(), "S", {1, 2, 3});
  PYXOLEStream* s = nullptr;
  ErrorPtr e(f.root()->OpenStream("S", &s));
  ASSERT_EQ(e, nullptr);
  ASSERT_EQ(s->Seek(2), 0);
  short value = 77;
  // At offset 2 of a 3-byte stream only one of the two bytes exists: the read fails, zeroes the
  // value and still advances to 3, leaving the short-read status as the stream's error.
  EXPECT_NE(s->Read(&value, PYX_LITTLE_ENDIAN), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(s->CurrentOffset(), 3);
  ErrorPtr err(s->Error());
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(static_cast<DWORD>(err->Status()), 0x8004FFFFu);
  EXPECT_STREQ(err->Message(), "Read from an OLE SS Stream is short. I.e. EOF.\n");
  // The next operation clears the error.
  EXPECT_EQ(s->Seek(0), 0);
  EXPECT_EQ(s->PeekError(), nullptr);
  delete s;
}

TEST(PYXOLEFileStream, NullPlatformStreamGivesInternalError) {
  // Without a platform stream, Seek fails with internal error 1000 naming the method, and the end
  // of file reads 0.
  PYXOLEFileStream s(nullptr, nullptr, 0);
  EXPECT_NE(s.Seek(0), 0);
  ErrorPtr e(s.Error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code(), 1000);
  EXPECT_STREQ(e->Message(), "Internal Error:\nNULL oleStream in PYXOLEFileStream::Seek\n");
  EXPECT_EQ(s.GetEndOfFile(), 0);
}

TEST(PYXOLEStorage, NullPlatformStorageGivesInternalError) {
  // A storage over a null platform storage counts as read-only, and opening a stream gives an
  // internal error naming OpenStream.
  PYXOLEStorage storage(static_cast<IStorage*>(nullptr));
  EXPECT_EQ(storage.IsReadOnly(), 1);
  PYXOLEStream* s = nullptr;
  ErrorPtr e(storage.OpenStream("x", &s));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code(), 1000);
  EXPECT_STREQ(e->Message(), "Internal Error:\nNULL oleStorage in PYXOLEStorage::OpenStream\n");
}

TEST(PYXOLEHeaderedStream, NewStreamHoldsExactly28Bytes) {
  MemoryFile f;
  PYXOLEHeaderedStream* h = nullptr;
  ErrorPtr e(f.root()->CreateStream("H", &h, &kGuidA));
  ASSERT_EQ(e, nullptr);
  // The header is hidden from the caller: a new stream shows length 0 and offset 0 while the
  // platform stream sits 28 bytes further on.
  EXPECT_EQ(h->GetEndOfFile(), 0);
  EXPECT_EQ(h->CurrentOffset(), 0);
  // Seek(0) stands at platform offset 28.
  ULARGE_INTEGER pos{};
  LARGE_INTEGER zero{};
  ASSERT_EQ(h->Seek(0), 0);
  ASSERT_EQ(h->GetRealStream()->Seek(zero, STREAM_SEEK_CUR, &pos), S_OK);
  EXPECT_EQ(pos.QuadPart, 28u);
  delete h;

  const std::vector<unsigned char> bytes = GetStream(f.root(), "H");
  ASSERT_EQ(bytes.size(), 28u);
  // The 28 header bytes are FE FF 00 00, the 4-byte OS version, the 16-byte class identifier and
  // the 4-byte value 1: 4 + 4 + 16 + 4 = 28.
  std::vector<unsigned char> expected = {0xFE, 0xFF, 0x00, 0x00};
  Put32(expected, PYXOLEOSVersion());
  PutGuid(expected, kGuidA);
  Put32(expected, 1);
  EXPECT_EQ(bytes, expected);

  // Without a class identifier the header holds zeros.
  e.reset(f.root()->CreateStream("Z", &h, static_cast<const GUID*>(nullptr)));
  ASSERT_EQ(e, nullptr);
  delete h;
  const std::vector<unsigned char> zeros = GetStream(f.root(), "Z");
  ASSERT_EQ(zeros.size(), 28u);
  EXPECT_EQ(std::vector<unsigned char>(zeros.begin() + 8, zeros.begin() + 24), std::vector<unsigned char>(16, 0));
}

TEST(PYXOLEHeaderedStream, RecordsRoundTripAfterTheHeader) {
  MemoryFile f;
  PYXOLEHeaderedStream* h = nullptr;
  ErrorPtr e(f.root()->CreateStream("H", &h, &kGuidB));
  ASSERT_EQ(e, nullptr);
  PYXSubImageHeaderFixedPortion fixed;
  // The comma operator chains these assignments into one statement.
  fixed.width = 65, fixed.height = 64, fixed.numberOfTiles = 2, fixed.tileWidth = 64, fixed.tileHeight = 64,
  fixed.numberOfChannels = 3;
  PYXTileHeader tile{100, 200, 2, 0x01020304};
  EXPECT_EQ(h->Write(fixed), 0);
  EXPECT_EQ(h->Write(tile), 0);
  // The fixed portion takes 36 bytes and the tile header 16, so the visible end is 52. SetSize(36
  // + 16 * 2) then reserves room for two tile headers, giving 68 visible and 28 + 68 = 96 raw
  // bytes.
  EXPECT_EQ(h->GetEndOfFile(), 52);
  ErrorPtr sizeError(h->SetSize(36 + 16 * 2));
  EXPECT_EQ(sizeError, nullptr);
  EXPECT_EQ(h->GetEndOfFile(), 68);
  delete h;

  const std::vector<unsigned char> raw = GetStream(f.root(), "H");
  ASSERT_EQ(raw.size(), 96u);
  // The fixed portion starts right after the header at raw 28, so the tile header starts at 28 +
  // 36 = 64 and its fourth field sits at 64 + 12 = 76.
  EXPECT_EQ(Get32(raw, 28), 36u);
  EXPECT_EQ(Get32(raw, 32), 65u);
  EXPECT_EQ(Get32(raw, 64), 100u);
  EXPECT_EQ(Get32(raw, 76), 0x01020304u);

  GUID clsid{};
  e.reset(f.root()->OpenStream("H", &h, &clsid));
  ASSERT_EQ(e, nullptr);
  EXPECT_EQ(clsid, kGuidB);
  // Reopening reads the header back: byte order 0xFFFE from the first two bytes and the trailing
  // value 1 as Reserved.
  EXPECT_EQ(h->ByteOrder(), 0xFFFE);
  EXPECT_EQ(h->Reserved(), 1u);
  PYXSubImageHeaderFixedPortion back;
  PYXTileHeader backTile;
  EXPECT_EQ(h->Read(back), 0);
  EXPECT_EQ(h->Read(backTile), 0);
  EXPECT_EQ(back.width, 65u);
  EXPECT_EQ(back.numberOfChannels, 3u);
  EXPECT_EQ(backTile.tileSize, 200u);
  EXPECT_EQ(backTile.compressionSubtype, 0x01020304u);
  delete h;

  // A stream too short for a header fails with the short-read status; the
  // stream is still handed out.
  PutStream(f.root(), "Short", {0xFE, 0xFF, 0, 0});
  // clsid starts as kGuidA to show that the failed header read resets it to GUID_NULL; the
  // returned stream must still be deleted.
  clsid = kGuidA;
  e.reset(f.root()->OpenStream("Short", &h, &clsid));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(static_cast<DWORD>(e->Status()), 0x8004FFFFu);
  EXPECT_EQ(clsid, GUID_NULL);
  EXPECT_NE(h, nullptr);
  delete h;
}

TEST(PYXOLEText, GuidRegistryFormRoundTrip) {
  EXPECT_EQ(PYXOLEGuidToString(kGuidA), "{12345678-9ABC-DEF0-0123-456789ABCDEF}");
  GUID g{};
  // Parsing accepts hex digits in either case but rejects an empty text, a non-hex digit, a wrong
  // separator and a missing closing brace.
  ASSERT_TRUE(PYXOLEStringToGuid("{12345678-9abc-DEF0-0123-456789ABCDEF}", g));
  EXPECT_EQ(g, kGuidA);
  EXPECT_FALSE(PYXOLEStringToGuid("", g));
  EXPECT_FALSE(PYXOLEStringToGuid("{12345678-9ABC-DEF0-0123-456789ABCDEG}", g));
  EXPECT_FALSE(PYXOLEStringToGuid("{12345678-9ABC-DEF0-0123+456789ABCDEF}", g));
  EXPECT_FALSE(PYXOLEStringToGuid("{12345678-9ABC-DEF0-0123-456789ABCDEF", g));
  // Narrow text is read as UTF-8, with an invalid byte becoming U+FFFD; the wide form encodes back
  // as UTF-8, a character beyond 16 bits taking four bytes.
  EXPECT_EQ(PYXOLEToWide("\x05Name"), u"\x05Name");
  EXPECT_EQ(PYXOLEToWide("caf\xC3\xA9"), u"caf\u00E9");
  EXPECT_EQ(PYXOLEToWide("bad\xFF"), u"bad\uFFFD");
  EXPECT_EQ(PYXOLEToNarrow(u"caf\u00E9\U0001F600"), "caf\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(PYXOLEStorage, WrapperOfAForeignStorageReleasesNothing) {
  MemoryFile f;
  IStorage* real = f.root()->GetRealStorage();
  {
    // A wrapper built on a storage it did not open has no file object, and neither do the
    // substorages it creates.
    PYXOLEStorage wrapper(real);
    EXPECT_EQ(wrapper.IsReadOnly(), 0);  // from the storage's own access mode
    EXPECT_EQ(wrapper.GetFile(), nullptr);
    PYXOLEStorage* sub = nullptr;
    ErrorPtr e(wrapper.CreateStorage("Sub", &sub, nullptr));
    ASSERT_EQ(e, nullptr);
    EXPECT_EQ(sub->GetFile(), nullptr);
    GUID clsid = kGuidA;
    // clsid starts as kGuidA, and GetClass on the new substorage overwrites it with GUID_NULL.
    e.reset(sub->GetClass(clsid));
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(clsid, GUID_NULL);
    delete sub;
  }
  // The owner's storage is still there and sees what the wrapper made.
  PYXOLEStorage* sub = nullptr;
  ErrorPtr e(f.root()->OpenStorage("Sub", &sub, nullptr));
  EXPECT_EQ(e, nullptr);
  delete sub;
}
