/*
 * Tests the PYX wrapper layer over compound-file storage: reserved-name checks, then PYXStorage
 * and the property-set, section, property and stream wrappers it hands out. Each fixture test
 * wraps a newly created file's root in a PYXStorage; objects obtained from it are given back with
 * Release, and TearDown releases the root unless a test has already done so and nulled it. Results
 * are numeric codes, 0 on success, with 94 for most refused requests and codes from lower layers,
 * such as 4 and 19, passed through. One test commits, closes and reopens the file read-only to
 * check that properties survive on disk.
 */
#include "toolkit/storage/pyx_wrappers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "structures_support.h"
#include "toolkit/storage/headered_stream.h"
#include "toolkit/storage/property.h"
#include "toolkit/storage/property_set.h"

namespace {

// Arbitrary class identifiers: kSetId for property sets and sections, kOtherId as the class of a
// storage, a headered stream and a CLSID property, and as a section that does not exist.
constexpr GUID kSetId = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
constexpr GUID kOtherId = {0x0BADF00D, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA}};

TEST(ReservedNames, DigitsCountAsNines) {
  EXPECT_TRUE(PYXIsReservedStorageName("Pyx Image"));
  // Digits in the reserved patterns match any digit, so 000001 and 123456 both match, while a
  // wrong digit count or a letter does not.
  EXPECT_TRUE(PYXIsReservedStorageName("Data Object Store 000001"));
  EXPECT_TRUE(PYXIsReservedStorageName("Data Object Store 123456"));
  EXPECT_FALSE(PYXIsReservedStorageName("Data Object Store 00001"));
  EXPECT_FALSE(PYXIsReservedStorageName("Data Object Store A00001"));
  EXPECT_FALSE(PYXIsReservedStorageName("Resolution 0000"));
  EXPECT_FALSE(PYXIsReservedStorageName(nullptr));

  for (const char* name : {"Subimage 0000 Data", "Subimage 0003 Header", "Support Data 0001", "ICC Profile 0002",
                           "\005Image Contents", "\005Image Info", "\005Transform List", "\005Global Info",
                           "\005Data Object 0001", "\005Data Value 000001", "\005Operation 000002",
                           "\005Transform 000003", "\005SummaryInformation"})
    EXPECT_TRUE(PYXIsReservedStreamName(name)) << name + (name[0] == 5 ? 1 : 0);
  for (const char* name : {"Image Contents", "\005Image Content", "\005DocumentSummaryInformation",
                           "Subimage 000 Data", "\005Data Object 00001", "Mine"})
    EXPECT_FALSE(PYXIsReservedStreamName(name)) << name;
}

class StorageWrapper : public ::testing::Test {
 protected:
  PrivateDir dir;
  DiskFile file{dir.file("wrap.fpx")};
  PYXStorage* root = nullptr;
  void SetUp() override {
    ASSERT_TRUE(file.create());
    root = new PYXStorage(file.root(), 0);
  }
  void TearDown() override {
    // Tests that release root themselves null it, so it is released only once.
    if (root != nullptr) root->Release();
  }
};

TEST_F(StorageWrapper, ReservedNamesAreReported) {
  PYXExtPropertySet* set = nullptr;
  // A reserved stream name makes CreatePropertySet refuse with 61 and leave set null.
  EXPECT_EQ(root->CreatePropertySet(kSetId, "\005Image Contents", set), 61);
  EXPECT_EQ(set, nullptr);
  PYXExtStream* plain = nullptr;
  EXPECT_EQ(root->OpenStream("\005Image Contents", plain), 94);  // never created
  EXPECT_EQ(plain, nullptr);

  // Reserved storage names are reported but the storage is made anyway.
  PYXStorage* store = nullptr;
  // A reserved storage name gives 94, yet the storage is still created with kOtherId as its class;
  // reopening it gives 20 together with that class.
  EXPECT_EQ(root->CreateStorage("Data Object Store 000001", store, &kOtherId), 94);
  ASSERT_NE(store, nullptr);
  store->Release();
  GUID clsid = GUID_NULL;
  EXPECT_EQ(root->OpenStorage("Data Object Store 000001", store, &clsid), 20);
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(IsEqualGUID(clsid, kOtherId));
  store->Release();
  EXPECT_EQ(root->CreateStorage("Mine", store, nullptr), 0);
  ASSERT_NE(store, nullptr);
  store->Release();
  // A failure of the storage layer gives that layer's code.
  EXPECT_EQ(root->OpenStorage("Absent", store, nullptr), 4);
  EXPECT_EQ(store, nullptr);
  EXPECT_EQ(root->DestroyElement("Mine"), 0);
  // The second destroy finds nothing and gives 94.
  EXPECT_EQ(root->DestroyElement("Mine"), 94);
  EXPECT_NE(root->GetRealStorage(), nullptr);
}

TEST_F(StorageWrapper, PropertiesRoundTripThroughTheFile) {
  PYXExtPropertySet* set = nullptr;
  ASSERT_EQ(root->CreatePropertySet(kSetId, "\005Mine", set), 0);
  PYXExtPropSection* section = nullptr;
  ASSERT_EQ(set->NewSection(kSetId, section), 0);
  PYXExtPropSection* again = nullptr;
  // A second section with the same identifier is refused with 94 and a null pointer.
  EXPECT_EQ(set->NewSection(kSetId, again), 94);
  EXPECT_EQ(again, nullptr);

  PYXExtProperty* p = nullptr;
  ASSERT_EQ(section->NewProperty(2, VT_LPSTR, p), 0);
  *p = "hello";
  p->Release();
  EXPECT_EQ(section->NewProperty(2, VT_I4, p), 94);  // existing identifier
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(section->NewProperty(3, 9 /* no value class */, p), 94);
  ASSERT_EQ(section->NewProperty(3, VT_R8, p), 0);
  *p = 2.5;
  p->Release();

  ASSERT_EQ(section->NewProperty(4, VT_VECTOR | VT_UI2, p), 0);
  auto* vec = dynamic_cast<PYXExt_VECTOR_Property*>(p);
  ASSERT_NE(vec, nullptr);
  *vec = ULONG{3};
  EXPECT_EQ(static_cast<ULONG>(*vec), 3u);
  for (int i = 0; i < 3; ++i) *(*vec)[i] = static_cast<unsigned short>(100 + i);
  EXPECT_EQ((*vec)[3], nullptr);
  EXPECT_EQ((*vec)[-1], nullptr);
  *vec = LONG{2};  // shrink; wrappers of the old elements go
  EXPECT_EQ(static_cast<LONG>(*vec), 2);
  EXPECT_EQ((*vec)[2], nullptr);
  vec->Release();

  ASSERT_EQ(section->NewProperty(5, VT_VARIANT, p), 0);
  auto* var = dynamic_cast<PYXExt_VARIANT_Property*>(p);
  ASSERT_NE(var, nullptr);
  *var = ULONG{VT_I4};
  EXPECT_EQ(static_cast<ULONG>(*var), static_cast<ULONG>(VT_I4));
  ASSERT_NE(var->PROP(), nullptr);
  *var->PROP() = LONG{-7};
  var->Release();

  ASSERT_EQ(section->NewProperty(6, VT_BLOB, p), 0);
  auto* blob = dynamic_cast<PYXExt_BLOB_Property*>(p);
  ASSERT_NE(blob, nullptr);
  blob->setContents("\x01\x02\x03", 3);
  blob->Release();

  ASSERT_EQ(section->NewProperty(7, VT_CLSID, p), 0);
  auto* clsid = dynamic_cast<PYXExt_CLSID_Property*>(p);
  ASSERT_NE(clsid, nullptr);
  clsid->setContents(kOtherId);
  clsid->Release();

  ULONG count = 0;
  EXPECT_EQ(section->GetNumberOfProperties(count), 0);
  EXPECT_EQ(count, 7u);  // code page and six more
  const ULONG* ids = nullptr;
  EXPECT_EQ(section->GetPropertyIDTable(ids), 0);
  ASSERT_NE(ids, nullptr);
  // The table starts with the code page, ID 1, and ends with 7, the last one added.
  EXPECT_EQ(ids[0], 1u);
  EXPECT_EQ(ids[6], 7u);
  EXPECT_EQ(section->DestroyProperty(99), 94);
  section->Release();
  // The set is committed before the root is released and nulled, so TearDown skips it, and before
  // the file is closed, which commits the root.
  EXPECT_EQ(set->Commit(), 0);
  set->Release();
  root->Release();
  root = nullptr;
  file.close();

  ASSERT_TRUE(file.open(false));
  // A new PYXStorage wraps the read-only root for the rest of the test and for TearDown.
  root = new PYXStorage(file.root(), 0);
  EXPECT_EQ(root->OpenPropertySet("\005Absent", set), 94);
  ASSERT_EQ(root->OpenPropertySet("\005Mine", set), 0);
  EXPECT_TRUE(IsEqualGUID(set->ClassID(), kSetId));
  // Sections can be fetched by index; 0 is the one made above.
  ASSERT_EQ(set->GetSection(0, section), 0);
  EXPECT_EQ(section->GetProperty(42, p), 94);
  EXPECT_EQ(p, nullptr);
  ASSERT_EQ(section->GetProperty(2, p), 0);
  EXPECT_EQ(p->Type(), static_cast<DWORD>(VT_LPSTR));
  EXPECT_STREQ(static_cast<char*>(*p), "hello");
  EXPECT_EQ((*p)[5], p);  // a plain value answers itself
  EXPECT_EQ(p->PROP(), nullptr);
  p->Release();
  ASSERT_EQ(section->GetProperty(3, p), 0);
  EXPECT_DOUBLE_EQ(static_cast<double>(*p), 2.5);
  p->Release();
  ASSERT_EQ(section->GetProperty(4, p), 0);
  ASSERT_NE(dynamic_cast<PYXExt_VECTOR_Property*>(p), nullptr);
  // The vector reads back its shrunk length of 2, with element 1 holding 101.
  EXPECT_EQ(static_cast<ULONG>(*p), 2u);
  EXPECT_EQ(static_cast<unsigned short>(*(*p)[1]), 101);
  p->Release();
  ASSERT_EQ(section->GetProperty(5, p), 0);
  ASSERT_NE(p->PROP(), nullptr);
  EXPECT_EQ(static_cast<LONG>(*p->PROP()), -7);
  p->Release();
  ASSERT_EQ(section->GetProperty(6, p), 0);
  char* bytes = nullptr;
  LONG n = 0;
  dynamic_cast<PYXExt_BLOB_Property*>(p)->getContents(bytes, n);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(std::memcmp(bytes, "\x01\x02\x03", 3), 0);
  p->Release();
  ASSERT_EQ(section->GetProperty(7, p), 0);
  GUID g = GUID_NULL;
  dynamic_cast<PYXExt_CLSID_Property*>(p)->getContents(g);
  EXPECT_TRUE(IsEqualGUID(g, kOtherId));
  p->Release();
  section->Release();
  // No section has kOtherId; by index, the only section goes on the first call, and the second
  // call gives 94.
  EXPECT_EQ(set->DestroySection(kOtherId), 94);
  EXPECT_EQ(set->DestroySection(ULONG{0}), 0);
  EXPECT_EQ(set->DestroySection(ULONG{0}), 94);
  set->Release();
}

TEST_F(StorageWrapper, SingleSectionSetFindsItsSection) {
  PYXOLEPropertySet* raw = nullptr;
  ErrorHolder e(file.root()->CreatePropertySet(kSetId, "\005Single", &raw));
  ASSERT_EQ(e, nullptr);
  PYXPropertySet set(raw, 1);
  PYXPropSection* section = nullptr;
  // GetSection without an identifier fails with 94 while the set has no section; once raw gains
  // one, it returns a wrapper around that same section.
  EXPECT_EQ(set.GetSection(section), 94);
  PYXOLEPropSection* s = nullptr;
  ASSERT_EQ(raw->NewSection(kSetId, &s), 1);
  ASSERT_EQ(set.GetSection(section), 0);
  EXPECT_EQ(section->Wrapped(), s);
  section->Release();
}

TEST_F(StorageWrapper, StreamsReadWriteAndSeek) {
  PYXExtStream* stream = nullptr;
  ASSERT_EQ(root->CreateStream("plain", stream), 0);
  const unsigned char text[] = "0123456789";
  LONG done = 0;
  ASSERT_EQ(stream->WriteInFile(text, 10, &done), 0);
  EXPECT_EQ(done, 10);
  LONG end = 0;
  EXPECT_EQ(stream->GetEndOfFile(end), 0);
  EXPECT_EQ(end, 10);
  ASSERT_EQ(stream->Seek(4), 0);
  unsigned char buf[8] = {};
  ASSERT_EQ(stream->ReadFromFile(buf, 3, &done), 0);
  EXPECT_EQ(std::memcmp(buf, "456", 3), 0);
  // A short read fails with the stream error's own code.
  EXPECT_EQ(stream->ReadFromFile(buf, 8, &done), 19);
  EXPECT_EQ(stream->Commit(), 0);
  stream->Release();

  PYXExtFpxStream* fpx = nullptr;
  ASSERT_EQ(root->CreateFpxStream("headered", fpx, &kOtherId), 0);
  // WriteArray puts the ten bytes after the stream's header.
  ASSERT_EQ(fpx->Wrapped()->WriteArray(text, 10), 0);
  EXPECT_EQ(fpx->Commit(), 0);
  fpx->Release();
  GUID clsid = GUID_NULL;
  ASSERT_EQ(root->OpenFpxStream("headered", fpx, &clsid), 0);
  EXPECT_TRUE(IsEqualGUID(clsid, kOtherId));
  ASSERT_EQ(fpx->Seek(7), 0);
  ASSERT_EQ(fpx->ReadFromFile(buf, 3, &done), 0);  // offsets follow the header
  EXPECT_EQ(std::memcmp(buf, "789", 3), 0);
  // Position 10 is the end of the data, so one more byte fails with 19.
  EXPECT_EQ(fpx->ReadFromFile(buf, 1, &done), 19);
  fpx->Release();
  // Missing streams, headered or plain, give 94 and a null out pointer.
  EXPECT_EQ(root->OpenFpxStream("absent", fpx, &clsid), 94);
  EXPECT_EQ(fpx, nullptr);
  EXPECT_EQ(root->OpenStream("absent", stream), 94);
  EXPECT_EQ(root->Commit(), 0);
}

}  // namespace
