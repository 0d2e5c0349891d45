/*
 * Tests PYXResolutionary, which writes one resolution level of an image into a storage holding a
 * header stream and a data stream, records its properties in the Image Contents section, and reads
 * all of it back. The ResolutionFile fixture writes a level with writeLevel and reopens the file.
 * It then checks either the raw stream bytes through rawStream or a level rebuilt from the
 * property section. Writing follows the order writeTile, contributeToImageContentsPSet, commit,
 * flush. Reading needs only the section, which supplies the geometry and colour space. Further
 * groups cover damaged storages, bad tile arguments, the decoded-tile cache, colour-word mapping,
 * tile geometry and random damage to header bytes.
 */
#include "toolkit/storage/resolutionary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "structures_support.h"
#include "toolkit/storage/headered_stream.h"
#include "toolkit/storage/property.h"
#include "toolkit/storage/property_set.h"
#include "toolkit/storage/pyx_wrappers.h"

namespace {

// Used as both the property-set id and the id of its single section in Contents.create and
// Contents.open.
constexpr GUID kContentsId = {0x56616000, 0xC154, 0x11CE, {0x85, 0x53, 0x00, 0xAA, 0x00, 0xA1, 0xF9, 0x5B}};
// Differs from every class id used below, so the Damage cases can give a storage or stream the
// wrong class.
constexpr GUID kOtherId = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
// The name under which the Image Contents property set is created and later reopened.
constexpr char kContentsName[] = "\005Image Contents";

// Starts from an empty colour space and appends each code in order, bumping componentCount;
// callers here pass at most three codes.
PYXColorSpace_T space(std::initializer_list<std::uint32_t> codes, bool uncalibrated = false) {
  PYXColorSpace_T s = PYXEmptyColorSpace();
  s.uncalibrated = uncalibrated ? 1 : 0;
  for (std::uint32_t c : codes) s.components[s.componentCount++].color = c;
  return s;
}

// Gives deterministic bytes seed + 7*i, truncated to a byte; for example pattern(3, 1) is 1, 8,
// 15. Writes and comparisons rebuild the same bytes from the same seed.
std::vector<unsigned char> pattern(std::size_t n, unsigned seed) {
  std::vector<unsigned char> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(seed + i * 7);
  return v;
}

// An Image Contents property set with one section, kept open for the test.
struct Contents {
  // Owned by this struct and deleted in the destructor; section is obtained from it and is not
  // deleted here.
  PYXOLEPropertySet* set = nullptr;
  PYXOLEPropSection* section = nullptr;
  ~Contents() { delete set; }
  // The ASSERTs only leave this void function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop the test. NewSection reports success with 1.
  void create(PYXOLEStorage* root) {
    ErrorHolder e(root->CreatePropertySet(kContentsId, kContentsName, &set));
    ASSERT_EQ(e, nullptr) << messageOf(e.get());
    ASSERT_EQ(set->NewSection(kContentsId, &section), 1);
  }
  // Reopens the set written earlier; the section must be found under kContentsId or the test
  // stops.
  void open(PYXOLEStorage* root) {
    ErrorHolder e(root->OpenPropertySet(kContentsName, &set));
    ASSERT_EQ(e, nullptr) << messageOf(e.get());
    ASSERT_EQ(set->GetSection(kContentsId, &section), 1);
  }
  // Commit returns 0 and leaves the error null on success; any error object belongs to the caller,
  // hence the delete.
  void commit() {
    PYXOLEError* e = nullptr;
    EXPECT_EQ(set->Commit(e), 0);
    EXPECT_EQ(e, nullptr) << messageOf(e);
    delete e;
  }
};

// Each test gets its own directory and an image.fpx path; the file exists only after create() is
// called.
class ResolutionFile : public ::testing::Test {
 protected:
  PrivateDir dir;
  DiskFile file{dir.file("image.fpx")};

  // Writes resolution `r`: a JPEG-typed tile 0 and a single-colour tile 1,
  // its properties and the flush.
  void writeLevel(LONG r = 0, ULONG width = 65, ULONG height = 64) {
    ASSERT_TRUE(file.create());
    Contents contents;
    ASSERT_NO_FATAL_FAILURE(contents.create(file.root()));
    PYXOLEError* error = nullptr;
    const unsigned char defaults[4] = {1, 2, 3, 4};
    // Resolution r, 65 x 64 pixels, 64 x 64 tiles, three colour codes, default channel bytes and
    // the root storage. A failure comes back through error instead of an exception.
    PYXResolutionary level(r, width, height, 64, 64, space({3, 4, 5}), defaults, file.root(), error);
    ASSERT_EQ(error, nullptr) << messageOf(error);
    const std::vector<unsigned char> tile0 = pattern(100, 1);
    // Tile 0 is 100 bytes with subtype 0x04030201; a later readTile splits this one byte per
    // field, low byte first.
    ErrorHolder e(level.writeTile(0, tile0.data(), 100, PYX_TILE_JPEG, nullptr, 0x04030201));
    ASSERT_EQ(e, nullptr) << messageOf(e.get());
    const unsigned char colour[4] = {10, 20, 30, 40};
    // A single-colour tile carries no data; its four channel values come from colour and end up in
    // the entry's subtype.
    e.reset(level.writeTile(1, nullptr, 0, PYX_TILE_SINGLE_COLOR, colour, 0));
    ASSERT_EQ(e, nullptr) << messageOf(e.get());
    // Read back later as property 0x02000004 (decimation 3) and the one-element vector 0x02000007
    // (profile 2).
    level.setDecimationMethod(3);
    level.setICCProfile(2);
    // The properties go into the section, which is committed before flush writes the tile table
    // and streams.
    e.reset(level.contributeToImageContentsPSet(contents.section));
    ASSERT_EQ(e, nullptr) << messageOf(e.get());
    contents.commit();
    e.reset(level.flush());
    ASSERT_EQ(e, nullptr) << messageOf(e.get());
  }

  // Returns the whole stream, including its 28-byte stream header, or an empty vector when the
  // storage is missing. Both elements are deleted before returning, so later code can open them
  // again.
  std::vector<unsigned char> rawStream(const char* storage, const char* stream) {
    PYXOLEStorage* s = nullptr;
    ErrorHolder e(file.root()->OpenStorage(storage, &s, nullptr));
    EXPECT_EQ(e, nullptr) << messageOf(e.get());
    if (s == nullptr) return {};
    PYXOLEStream* st = nullptr;
    e.reset(s->OpenStream(stream, &st));
    std::vector<unsigned char> bytes;
    if (st != nullptr) {
      bytes.resize(static_cast<std::size_t>(st->GetEndOfFile()));
      if (!bytes.empty()) {
        // ReadArray returns 0 on success; the size comes from GetEndOfFile above.
        EXPECT_EQ(st->ReadArray(bytes.data(), static_cast<LONG>(bytes.size())), 0);
      }
    }
    delete st;
    delete s;
    return bytes;
  }
};

TEST_F(ResolutionFile, WritesTheStandardLayout) {
  ASSERT_NO_FATAL_FAILURE(writeLevel());
  file.close();
  ASSERT_TRUE(file.open(false));

  // 28-byte stream header, 36-byte fixed part, then one 16-byte entry per tile: 28 + 36 + 32 = 96.
  const std::vector<unsigned char> header = rawStream("Resolution 0000", "Subimage 0000 Header");
  ASSERT_EQ(header.size(), 28u + 36 + 2 * 16);
  EXPECT_EQ(get32(header, 8), 0x00010000u);  // class identifier in the stream header
  // Width 65, height 64, 2 tiles (65/64 rounds up to 2 across, 64/64 gives 1 down), 64 x 64 tiles,
  // 3 channels and 16-byte entries. The 36s match the fixed part's size, and the table starts at
  // 28 + 36 = 64.
  const unsigned long fixed[9] = {36, 65, 64, 2, 64, 64, 3, 36, 16};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(get32(header, 28 + 4 * i), fixed[i]) << "field " << i;
  // Tile 0: JPEG stored as type 2 whatever the toolkit calls it.
  EXPECT_EQ(get32(header, 64), 0u);
  // Entry fields are offset, size, stored type and subtype; the offset is 0 because tile 0 is the
  // first bytes written.
  EXPECT_EQ(get32(header, 68), 100u);
  EXPECT_EQ(get32(header, 72), 2u);
  EXPECT_EQ(get32(header, 76), 0x04030201u);
  // Tile 1: single colour, no bytes, channel 0 in the low byte.
  EXPECT_EQ(get32(header, 80), 0u);
  // The single-colour tile has offset 0, size 0 and stored type 1.
  EXPECT_EQ(get32(header, 84), 0u);
  EXPECT_EQ(get32(header, 88), 1u);
  EXPECT_EQ(header.at(92), 10);
  EXPECT_EQ(header.at(93), 20);
  EXPECT_EQ(header.at(94), 30);
  EXPECT_EQ(header.at(95), 40);

  const std::vector<unsigned char> data = rawStream("Resolution 0000", "Subimage 0000 Data");
  // Only tile 0's 100 bytes follow the stream header; the single-colour tile adds nothing to the
  // data stream.
  ASSERT_EQ(data.size(), 28u + 100);
  // The data stream carries a different class word from the header stream (0x00010000).
  EXPECT_EQ(get32(data, 8), 0x00010100u);
  EXPECT_TRUE(std::equal(data.begin() + 28, data.end(), pattern(100, 1).begin()));

  // Storage class identifier.
  PYXOLEStorage* s = nullptr;
  // OpenStorage writes the storage's class id into clsid.
  GUID clsid = GUID_NULL;
  ErrorHolder e(file.root()->OpenStorage("Resolution 0000", &s, &clsid));
  EXPECT_EQ(e, nullptr);
  EXPECT_TRUE(IsEqualGUID(clsid, PYX_CLSID_RESOLUTION_STORAGE));
  delete s;

  // Per-resolution properties with the written types.
  Contents contents;
  ASSERT_NO_FATAL_FAILURE(contents.open(file.root()));
  PYXOLEProperty* p = nullptr;
  // The width is stored as an unsigned 32-bit value.
  ASSERT_EQ(contents.section->GetProperty(0x02000000, &p), 1);
  EXPECT_EQ(p->Type(), VT_UI4);
  EXPECT_EQ(static_cast<ULONG>(*p), 65u);
  ASSERT_EQ(contents.section->GetProperty(0x02000002, &p), 1);
  // A 20-byte blob of five 32-bit values: 1, the channel count 3, and the colour words for codes
  // 3, 4 and 5, the same words the ColourWords case {3, 4, 5} expects.
  ASSERT_EQ(p->Type(), VT_BLOB);
  const std::vector<unsigned char>& blob = p->BlobStream()->Bytes();
  ASSERT_EQ(blob.size(), 20u);
  EXPECT_EQ(get32(blob, 0), 1u);
  EXPECT_EQ(get32(blob, 4), 3u);
  EXPECT_EQ(get32(blob, 8), 0x30000u);
  EXPECT_EQ(get32(blob, 12), 0x30001u);
  EXPECT_EQ(get32(blob, 16), 0x30002u);
  ASSERT_EQ(contents.section->GetProperty(0x02000003, &p), 1);
  // For a vector property, the LONG conversion gives the element count and [] gives an element.
  EXPECT_EQ(p->Type(), VT_VECTOR | VT_UI4);
  EXPECT_EQ(static_cast<LONG>(*p), 3);
  EXPECT_EQ(static_cast<ULONG>(*(*p)[2]), 17u);
  ASSERT_EQ(contents.section->GetProperty(0x02000004, &p), 1);
  EXPECT_EQ(p->Type(), VT_I4);
  EXPECT_EQ(static_cast<LONG>(*p), 3);
  ASSERT_EQ(contents.section->GetProperty(0x02000007, &p), 1);
  EXPECT_EQ(p->Type(), VT_VECTOR | VT_UI2);
  EXPECT_EQ(static_cast<LONG>(*p), 1);
  EXPECT_EQ(static_cast<ULONG>(*(*p)[0]), 2u);
}

TEST_F(ResolutionFile, ReadsBackWhatWasWritten) {
  ASSERT_NO_FATAL_FAILURE(writeLevel());
  file.close();
  ASSERT_TRUE(file.open(false));
  Contents contents;
  ASSERT_NO_FATAL_FAILURE(contents.open(file.root()));

  ULONG width = 0, height = 0;
  PYXColorSpace_T cs{};
  PYXOLEError* error = nullptr;
  // The reading constructor fills width, height and the colour space from the section alone; tiles
  // are not touched yet.
  PYXResolutionary level(0, file.root(), contents.section, width, height, &cs, error);
  ASSERT_EQ(error, nullptr) << messageOf(error);
  EXPECT_EQ(width, 65u);
  EXPECT_EQ(height, 64u);
  EXPECT_EQ(cs.componentCount, 3);
  EXPECT_EQ(cs.uncalibrated, 0);
  EXPECT_EQ(cs.components[0].color, 3u);
  EXPECT_EQ(cs.components[1].color, 4u);
  EXPECT_EQ(cs.components[2].color, 5u);
  // The fourth slot reads back as code 26 even though only three components count.
  EXPECT_EQ(cs.components[3].color, 26u);

  ULONG tw, th, across, remW, down, remH, w, h;
  LONG decimation = 0;
  // 65 pixels across gives one full 64-pixel tile plus a 1-pixel remainder; 64 down gives one tile
  // with no remainder. The decimation comes back from the property.
  ErrorHolder e(level.getTileFillingInfo(tw, th, across, remW, down, remH, w, h, decimation));
  ASSERT_EQ(e, nullptr) << messageOf(e.get());
  EXPECT_EQ(tw, 64u);
  EXPECT_EQ(th, 64u);
  EXPECT_EQ(across, 1u);
  EXPECT_EQ(remW, 1u);
  EXPECT_EQ(down, 1u);
  EXPECT_EQ(remH, 0u);
  EXPECT_EQ(decimation, 3);
  // 2 across times 1 down.
  EXPECT_EQ(level.numberOfTiles(), 2u);

  PYXTileInfo info;
  ULONG size = 0;
  // The information form reports the entry and the stored size without reading data; subtype
  // 0x04030201 yields interleave 1, chroma 2, conversion 3 and table 4.
  e.reset(level.readTile(0, info, size));
  ASSERT_EQ(e, nullptr) << messageOf(e.get());
  EXPECT_EQ(info.compressionType, PYX_TILE_JPEG);
  EXPECT_EQ(info.interleave, 1);
  EXPECT_EQ(info.chromaSubsampling, 2);
  EXPECT_EQ(info.internalColorConversion, 3);
  EXPECT_EQ(info.jpegTableIndex, 4);
  EXPECT_EQ(size, 100u);

  // The buffer is larger than the tile and pre-filled with 0xEE, so only the first 100 bytes are
  // compared.
  std::vector<unsigned char> buffer(200, 0xEE);
  e.reset(level.readTile(0, buffer.data(), 200, size, info));
  ASSERT_EQ(e, nullptr) << messageOf(e.get());
  ASSERT_EQ(size, 100u);
  const std::vector<unsigned char> expected = pattern(100, 1);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));

  // For the single-colour tile the size is 0 and channelValues holds the four colour bytes from
  // the subtype.
  e.reset(level.readTile(1, buffer.data(), 200, size, info));
  ASSERT_EQ(e, nullptr) << messageOf(e.get());
  EXPECT_EQ(info.compressionType, PYX_TILE_SINGLE_COLOR);
  EXPECT_EQ(size, 0u);
  const ULONG values[4] = {10, 20, 30, 40};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(info.channelValues[i], values[i]);

  // The object stays usable after a tile error.
  e.reset(level.readTile(0, buffer.data(), 99, size, info));
  ASSERT_NE(e, nullptr);
  // Code 41 means the 99-byte buffer is too small for the 100-byte tile; size still reports the
  // 100 bytes needed, and an exact-size buffer then succeeds.
  EXPECT_EQ(e->Code(), 41);
  EXPECT_EQ(size, 100u);
  e.reset(level.readTile(0, buffer.data(), 100, size, info));
  EXPECT_EQ(e, nullptr);
}

TEST_F(ResolutionFile, ReadsATileWithoutTheTableLoadedFirst) {
  ASSERT_NO_FATAL_FAILURE(writeLevel());
  file.close();
  ASSERT_TRUE(file.open(false));
  Contents contents;
  ASSERT_NO_FATAL_FAILURE(contents.open(file.root()));
  ULONG width = 0, height = 0;
  PYXOLEError* error = nullptr;
  // No colour-space output is asked for; readTile must load the tile table on its own, since
  // neither getTileFillingInfo nor the information form runs first.
  PYXResolutionary level(0, file.root(), contents.section, width, height, nullptr, error);
  ASSERT_EQ(error, nullptr);
  std::vector<unsigned char> buffer(100);
  ULONG size = 0;
  PYXTileInfo info;
  ErrorHolder e(level.readTile(0, buffer.data(), 100, size, info));
  ASSERT_EQ(e, nullptr) << messageOf(e.get());
  EXPECT_EQ(size, 100u);
}

TEST_F(ResolutionFile, UpdateAppendsAfterExistingTiles) {
  ASSERT_NO_FATAL_FAILURE(writeLevel());
  file.close();
  // Opened writable so the level can add to the existing streams.
  ASSERT_TRUE(file.open(true));
  {
    Contents contents;
    ASSERT_NO_FATAL_FAILURE(contents.open(file.root()));
    ULONG width = 0, height = 0;
    PYXOLEError* error = nullptr;
    PYXResolutionary level(0, file.root(), contents.section, width, height, nullptr, error);
    ASSERT_EQ(error, nullptr);
    const std::vector<unsigned char> tile1 = pattern(30, 9);
    // Tile 1 was single-colour with no bytes; it now becomes 30 uncompressed bytes that must go
    // after tile 0's data.
    ErrorHolder e(level.writeTile(1, tile1.data(), 30, PYX_TILE_UNCOMPRESSED, nullptr, 0));
    ASSERT_EQ(e, nullptr) << messageOf(e.get());
    // flush rewrites the table with the new entry; the scope ends the level before the file
    // closes.
    e.reset(level.flush());
    ASSERT_EQ(e, nullptr) << messageOf(e.get());
  }
  file.close();
  ASSERT_TRUE(file.open(false));
  Contents contents;
  ASSERT_NO_FATAL_FAILURE(contents.open(file.root()));
  ULONG width = 0, height = 0;
  PYXOLEError* error = nullptr;
  PYXResolutionary level(0, file.root(), contents.section, width, height, nullptr, error);
  ASSERT_EQ(error, nullptr);
  std::vector<unsigned char> buffer(100);
  ULONG size = 0;
  PYXTileInfo info;
  ErrorHolder e(level.readTile(0, buffer.data(), 100, size, info));
  ASSERT_EQ(e, nullptr) << messageOf(e.get());
  EXPECT_EQ(buffer, pattern(100, 1));  // tile 0 survived the update
  e.reset(level.readTile(1, buffer.data(), 100, size, info));
  ASSERT_EQ(e, nullptr) << messageOf(e.get());
  ASSERT_EQ(size, 30u);
  EXPECT_EQ(info.compressionType, PYX_TILE_UNCOMPRESSED);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 30, pattern(30, 9).begin()));
  // 100 is the end of tile 0's data, so appending left bytes 0 to 99 intact.
  EXPECT_EQ(level.tileHeader(1)->tileOffset, 100u);
}

TEST_F(ResolutionFile, ResolutionStorageIsHandedOutByItsName) {
  // Resolution 2 goes into storage "Resolution 0002" while its streams keep the "Subimage 0000"
  // names, as the reads below show.
  ASSERT_NO_FATAL_FAILURE(writeLevel(2));
  file.close();
  ASSERT_TRUE(file.open(false));
  Contents contents;
  ASSERT_NO_FATAL_FAILURE(contents.open(file.root()));
  ULONG width = 0, height = 0;
  PYXOLEError* error = nullptr;
  PYXResolutionary level(2, file.root(), contents.section, width, height, nullptr, error);
  ASSERT_EQ(error, nullptr) << messageOf(error);
  EXPECT_STREQ(level.resolutionStorageName(), "Resolution 0002");
  PYXStorage* storage = nullptr;
  // Asking for any name but its own storage gives 67 and leaves storage null.
  EXPECT_EQ(level.getResolutionStorage("Resolution 0000", storage), 67);
  EXPECT_EQ(storage, nullptr);
  ASSERT_EQ(level.getResolutionStorage("Resolution 0002", storage), 0);
  ASSERT_NE(storage, nullptr);
  PYXExtFpxStream* stream = nullptr;
  GUID clsid = GUID_NULL;
  // The level holds its streams open (exclusively), so the wrapper can only
  // reach what is not in use.
  EXPECT_NE(storage->OpenFpxStream("Subimage 0000 Data", stream, &clsid), 0);
  EXPECT_EQ(stream, nullptr);
  EXPECT_NE(storage->GetRealStorage(), nullptr);
  storage->Release();  // does not own the level's storage
  std::vector<unsigned char> buffer(100);
  ULONG size = 0;
  PYXTileInfo info;
  // The level still reads tiles after the wrapper is released.
  ErrorHolder e(level.readTile(0, buffer.data(), 100, size, info));
  EXPECT_EQ(e, nullptr) << messageOf(e.get());
}

// ---------------------------------------------------------------------------
// Files whose resolution storage is damaged.

struct Damage {
  // Shown in failure messages and turned into the test-case name.
  const char* name;
  // Each make flag says whether that element exists, and each id is the class it is created with.
  bool makeStorage;
  GUID storageId;
  bool makeHeader;
  GUID headerId;
  bool makeData;
  GUID dataId;
  std::vector<unsigned char> header;  // logical bytes of the header stream
  std::vector<unsigned char> data;
  // The error code readTile must report for this damage.
  LONG expectedCode;
};

// Nine fixed fields as the writer lays them out, with a chosen tile count, then always two entries
// sharing the same offset, size and type with zero subtype. The defaults (type 2, offset 0, size
// 10) fit inside the 20-byte data used below.
std::vector<unsigned char> goodHeader(ULONG tiles = 2, ULONG entryType = 2, ULONG entryOffset = 0, ULONG entrySize = 10) {
  std::vector<unsigned char> h;
  for (unsigned long v : {36ul, 65ul, 64ul, static_cast<unsigned long>(tiles), 64ul, 64ul, 3ul, 36ul, 16ul}) put32(h, v);
  for (ULONG t = 0; t < 2; ++t) {
    put32(h, entryOffset);
    put32(h, entrySize);
    put32(h, entryType);
    put32(h, 0);
  }
  return h;
}

class DamagedResolution : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedResolution, FailsWithItsCodeAndStaysUsable) {
  const Damage& d = GetParam();
  PrivateDir dir;
  DiskFile file(dir.file("damaged.fpx"));
  ASSERT_TRUE(file.create());
  {
    // Properties of a good 65 x 64 RGB level.
    Contents contents;
    ASSERT_NO_FATAL_FAILURE(contents.create(file.root()));
    PYXOLEError* error = nullptr;
    // Only the properties are written: no tile is written and no flush runs, so the resolution
    // storage is built by hand below.
    PYXResolutionary level(0, 65, 64, 64, 64, space({3, 4, 5}), nullptr, file.root(), error);
    ASSERT_EQ(error, nullptr);
    ErrorHolder e(level.contributeToImageContentsPSet(contents.section));
    ASSERT_EQ(e, nullptr);
    contents.commit();
  }
  if (d.makeStorage) {
    PYXOLEStorage* s = nullptr;
    // The storage gets the case's class id, which may be the wrong one.
    ErrorHolder e(file.root()->CreateStorage("Resolution 0000", &s, &d.storageId));
    ASSERT_EQ(e, nullptr);
    // Creates a headered stream with the given class and writes bytes after its stream header;
    // empty bytes leave it holding only that header.
    auto make = [&](const char* name, const GUID& id, const std::vector<unsigned char>& bytes) {
      PYXOLEHeaderedStream* st = nullptr;
      ErrorHolder se(s->CreateStream(name, &st, &id));
      ASSERT_EQ(se, nullptr);
      if (!bytes.empty()) {
        EXPECT_EQ(st->WriteArray(bytes.data(), static_cast<LONG>(bytes.size())), 0);
      }
      delete st;
    };
    if (d.makeHeader) make("Subimage 0000 Header", d.headerId, d.header);
    if (d.makeData) make("Subimage 0000 Data", d.dataId, d.data);
    // Commit returns an error object or null; it is discarded either way.
    delete s->Commit();
    delete s;
  }
  file.close();

  ASSERT_TRUE(file.open(false));
  Contents contents;
  ASSERT_NO_FATAL_FAILURE(contents.open(file.root()));
  ULONG width = 0, height = 0;
  PYXOLEError* error = nullptr;
  // Construction must succeed, because the damage sits in the storage and only shows once a tile
  // is accessed.
  PYXResolutionary level(0, file.root(), contents.section, width, height, nullptr, error);
  ASSERT_EQ(error, nullptr) << messageOf(error);
  std::vector<unsigned char> buffer(64);
  ULONG size = 0;
  PYXTileInfo info;
  for (int attempt = 0; attempt < 2; ++attempt) {  // a second try must not pass over the damage
    ErrorHolder e(level.readTile(0, buffer.data(), 64, size, info));
    ASSERT_NE(e, nullptr) << d.name << " attempt " << attempt;
    EXPECT_EQ(e->Code(), d.expectedCode) << d.name << ": " << e->Message();
  }
  // The information form reads no data: only damage up to the entry shows.
  ErrorHolder e(level.readTile(0, info, size));
  // Offset 15 plus size 10 reaches byte 25 of 20, and a size of 0xFFFFFFF0 exceeds the 64-byte
  // buffer; both show only when data is read.
  const bool dataOnly = std::string(d.name) == "tile past data" || std::string(d.name) == "huge tile";
  EXPECT_EQ(e != nullptr, !dataOnly) << d.name;
  ULONG a, b, c, f, g, h2, i, j;
  LONG k;
  e.reset(level.getTileFillingInfo(a, b, c, f, g, h2, i, j, k));
  // The table is loaded before entries, so only entry damage lets it pass.
  if (d.expectedCode == 3 || d.expectedCode == 4) {
    EXPECT_NE(e, nullptr);
  }
  // A non-null starting value proves that the call sets the output to null.
  unsigned char* cached = reinterpret_cast<unsigned char*>(1);
  e.reset(level.getCachedDecompressedTile(0, cached));
  EXPECT_EQ(cached, nullptr);
}

// The correct class ids, used wherever a case is not testing a class error.
const GUID kStorageId = PYX_CLSID_RESOLUTION_STORAGE;
const GUID kHeaderId = PYX_CLSID_SUBIMAGE_HEADER;
const GUID kDataId = PYX_CLSID_SUBIMAGE_DATA;

// Missing elements give 4 and wrong classes give 3. A short header, a count of 100000000 tiles
// against two entries, or a tile past the data gives 19. A tile bigger than the buffer gives 41,
// and stored type 7 gives 9.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedResolution,
    ::testing::Values(
        Damage{"no storage", false, kStorageId, false, kHeaderId, false, kDataId, {}, {}, 4},
        Damage{"storage class", true, kOtherId, true, kHeaderId, true, kDataId, goodHeader(), pattern(20, 0), 3},
        Damage{"header class", true, kStorageId, true, kOtherId, true, kDataId, goodHeader(), pattern(20, 0), 3},
        Damage{"data class", true, kStorageId, true, kHeaderId, true, kOtherId, goodHeader(), pattern(20, 0), 3},
        Damage{"no header stream", true, kStorageId, false, kHeaderId, true, kDataId, {}, pattern(20, 0), 4},
        Damage{"no data stream", true, kStorageId, true, kHeaderId, false, kDataId, goodHeader(), {}, 4},
        Damage{"short header", true, kStorageId, true, kHeaderId, true, kDataId, pattern(20, 0), pattern(20, 0), 19},
        Damage{"tile count", true, kStorageId, true, kHeaderId, true, kDataId, goodHeader(100000000), pattern(20, 0), 19},
        Damage{"tile past data", true, kStorageId, true, kHeaderId, true, kDataId, goodHeader(2, 2, 15, 10),
               pattern(20, 0), 19},
        Damage{"huge tile", true, kStorageId, true, kHeaderId, true, kDataId, goodHeader(2, 2, 0, 0xFFFFFFF0u),
               pattern(20, 0), 41},
        Damage{"compression type", true, kStorageId, true, kHeaderId, true, kDataId, goodHeader(2, 7),
               pattern(20, 0), 9}),
    [](const ::testing::TestParamInfo<Damage>& info) {
      // Spaces become underscores to make a usable test name, e.g. "no_storage".
      std::string name = info.param.name;
      for (char& c : name)
        if (c == ' ') c = '_';
      return name;
    });

// ---------------------------------------------------------------------------
// Tile and cache rules that need no file contents.

TEST(ResolutionTiles, RangeSizeAndTypeChecks) {
  PrivateDir dir;
  DiskFile file(dir.file("tiles.fpx"));
  ASSERT_TRUE(file.create());
  PYXOLEError* error = nullptr;
  // 128 x 128 in 64 x 64 tiles gives 2 x 2 = 4 tiles, so valid indices are 0 to 3.
  PYXResolutionary level(0, 128, 128, 64, 64, space({0, 1, 2}), nullptr, file.root(), error);
  ASSERT_EQ(error, nullptr);
  ASSERT_EQ(level.numberOfTiles(), 4u);
  const unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<unsigned char> buffer(64);
  ULONG size = 0;
  PYXTileInfo info;

  // Index 5 is past the last tile, so the read fails with 40 and a message naming the method.
  ErrorHolder e(level.readTile(5, buffer.data(), 64, size, info));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code(), 40);
  EXPECT_STREQ(e->Message(), "TileNumber too large in PYXResolutionary::readTile.\n");
  // Index 4, equal to the tile count, is already out of range.
  e.reset(level.writeTile(4, bytes, 8, PYX_TILE_JPEG, nullptr, 0));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code(), 40);
  // A zero size is refused for a data-carrying type with 41.
  e.reset(level.writeTile(0, bytes, 0, PYX_TILE_UNCOMPRESSED, nullptr, 0));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code(), 41);
  EXPECT_STREQ(e->Message(), "Zero sized tile in PYXResolutionary::writeTile.\n");
  // 2 is the stored number of JPEG, not a toolkit compression type.
  e.reset(level.writeTile(0, bytes, 8, 2, nullptr, 0));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code(), 9);
  // Before any tile is written, this read form fails with 20.
  e.reset(level.readTile(0, buffer.data(), 64, size));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code(), 20);

  // Both write forms; mixing them must not overlap tiles.
  e.reset(level.writeTile(0, bytes, 8, PYX_TILE_UNCOMPRESSED, nullptr, 0));
  ASSERT_EQ(e, nullptr) << messageOf(e.get());
  // The PYXAtStreamEnd form also appends; tile 1 goes at 8, right after tile 0's 8 bytes, and JPEG
  // is stored as type 2 with the given subtype.
  e.reset(level.writeTile(PYXAtStreamEnd{}, 1, bytes, 5, PYX_TILE_JPEG, nullptr, 0xAABBCCDD));
  ASSERT_EQ(e, nullptr) << messageOf(e.get());
  e.reset(level.writeTile(2, bytes, 3, PYX_TILE_UNCOMPRESSED, nullptr, 0));
  ASSERT_EQ(e, nullptr) << messageOf(e.get());
  EXPECT_EQ(level.tileHeader(0)->tileOffset, 0u);
  EXPECT_EQ(level.tileHeader(1)->tileOffset, 8u);
  EXPECT_EQ(level.tileHeader(1)->compressionType, 2u);
  EXPECT_EQ(level.tileHeader(1)->compressionSubtype, 0xAABBCCDDu);
  // 8 + 5 = 13, so tile 2 follows tile 1 whichever write form came first.
  EXPECT_EQ(level.tileHeader(2)->tileOffset, 13u);
  // Tile 3 keeps the default entry and is not written by flush.
  EXPECT_EQ(level.tileHeader(3)->tileSize, 0u);

  // Reading in between does not move where the next tile goes.
  e.reset(level.readTile(1, buffer.data(), 64, size, info));
  ASSERT_EQ(e, nullptr) << messageOf(e.get());
  EXPECT_EQ(size, 5u);
  // Tile 3 lands at 13 + 3 = 16 although tile 1 was read in between.
  e.reset(level.writeTile(3, bytes, 4, PYX_TILE_UNCOMPRESSED, nullptr, 0));
  ASSERT_EQ(e, nullptr);
  EXPECT_EQ(level.tileHeader(3)->tileOffset, 16u);
  e.reset(level.readTile(2, buffer.data(), 64, size, info));
  ASSERT_EQ(e, nullptr);
  EXPECT_EQ(std::memcmp(buffer.data(), bytes, 3), 0);
  // With streams now open, flush can write the table.
  e.reset(level.flush());
  EXPECT_EQ(e, nullptr) << messageOf(e.get());
}

TEST(ResolutionTiles, FlushWithoutStreamsFails) {
  PrivateDir dir;
  DiskFile file(dir.file("flush.fpx"));
  ASSERT_TRUE(file.create());
  PYXOLEError* error = nullptr;
  // One 64 x 64 tile with a single channel of code 6.
  PYXResolutionary level(0, 64, 64, 64, 64, space({6}), nullptr, file.root(), error);
  ASSERT_EQ(error, nullptr);
  // Nothing was written, so there are no streams or storage yet and flush fails with 19; the
  // message shows that flush writes the header table.
  ErrorHolder e(level.flush());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code(), 19);
  EXPECT_STREQ(e->Message(), "Don't have streams and storages in PYXResolutionary::writeTileHeaderTable.\n");

  // A level read from a file and never touched has no streams either.
  Contents contents;
  ASSERT_NO_FATAL_FAILURE(contents.create(file.root()));
  // Only the section gets the properties; no resolution storage exists in the file.
  e.reset(level.contributeToImageContentsPSet(contents.section));
  ASSERT_EQ(e, nullptr);
  ULONG w = 0, h = 0;
  PYXResolutionary read(0, file.root(), contents.section, w, h, nullptr, error);
  ASSERT_EQ(error, nullptr) << messageOf(error);
  e.reset(read.flush());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code(), 19);
}

TEST(ResolutionTiles, DecodedTileCache) {
  PrivateDir dir;
  DiskFile file(dir.file("cache.fpx"));
  ASSERT_TRUE(file.create());
  PYXOLEError* error = nullptr;
  // 100 x 10 needs 2 tiles across and 1 down, so index 2 is out of range.
  PYXResolutionary level(0, 100, 10, 64, 64, space({3, 4, 5}), nullptr, file.root(), error);
  ASSERT_EQ(error, nullptr);
  unsigned char* cached = reinterpret_cast<unsigned char*>(1);
  // An empty cache answers null without an error.
  ErrorHolder e(level.getCachedDecompressedTile(1, cached));
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(cached, nullptr);

  // 64 * 64 * 3 = 12288 bytes, one full tile of three channels.
  std::vector<unsigned char> decoded = pattern(64 * 64 * 3, 5);
  PYXTileInfo info;
  info.compressionType = PYX_TILE_JPEG;
  e.reset(level.cacheDecompressedTile(1, info, decoded.data(), static_cast<ULONG>(decoded.size())));
  ASSERT_EQ(e, nullptr);
  decoded[0] ^= 0xFF;  // the cache keeps its own copy
  e.reset(level.getCachedDecompressedTile(1, cached));
  ASSERT_NE(cached, nullptr);
  // The first byte still holds the value from before the flip, so the cache did not keep the
  // caller's buffer.
  EXPECT_EQ(cached[0], pattern(1, 5)[0]);
  EXPECT_EQ(std::memcmp(cached + 1, decoded.data() + 1, decoded.size() - 1), 0);

  // Single-colour tiles are not kept.
  info.compressionType = PYX_TILE_SINGLE_COLOR;
  // A single-colour tile is accepted without error but not stored.
  e.reset(level.cacheDecompressedTile(0, info, decoded.data(), 12));
  EXPECT_EQ(e, nullptr);
  e.reset(level.getCachedDecompressedTile(0, cached));
  EXPECT_EQ(cached, nullptr);

  info.compressionType = PYX_TILE_JPEG;
  // The range check is the same as readTile's: 40 with a message naming this method.
  e.reset(level.cacheDecompressedTile(2, info, decoded.data(), 12));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code(), 40);
  EXPECT_STREQ(e->Message(), "TileNumber too large in PYXResolutionary::cacheDecompressedTile.\n");
  e.reset(level.getCachedDecompressedTile(2, cached));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code(), 40);

  // Frees every cached tile; lookups then answer null again.
  level.freeDecompressedTileCache();
  e.reset(level.getCachedDecompressedTile(1, cached));
  EXPECT_EQ(cached, nullptr);
  // Re-filling after a purge works; the destructor frees it (sanitizer build).
  e.reset(level.cacheDecompressedTile(1, info, decoded.data(), 12));
  EXPECT_EQ(e, nullptr);
}

// ---------------------------------------------------------------------------
// Colour words

struct WordsCase {
  // codes and uncalibrated build the colour space; code is the expected constructor error (0 for
  // success); words are the expected colour words in channel order.
  std::vector<std::uint32_t> codes;
  bool uncalibrated;
  LONG code;
  std::vector<ULONG> words;
};

class ColourWords : public ::testing::TestWithParam<WordsCase> {};

TEST_P(ColourWords, BuildAndReadBack) {
  const WordsCase& c = GetParam();
  PYXColorSpace_T cs = PYXEmptyColorSpace();
  cs.uncalibrated = c.uncalibrated ? 1 : 0;
  // The record holds four components; a longer list keeps its count.
  for (std::uint32_t code : c.codes) {
    // Only four slots are written, but the count keeps growing, so the five-code case reaches the
    // constructor with a count of 5.
    if (cs.componentCount < 4) cs.components[cs.componentCount].color = code;
    ++cs.componentCount;
  }
  PYXOLEError* error = nullptr;
  // No storage is given; the colour words come from the colour space at construction.
  PYXResolutionary level(0, 64, 64, 64, 64, cs, nullptr, nullptr, error);
  ErrorHolder e(error);
  if (c.code != 0) {
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Code(), c.code);
    return;
  }
  ASSERT_EQ(e, nullptr) << messageOf(e.get());
  ASSERT_EQ(level.numberOfChannels(), c.words.size());
  for (std::size_t i = 0; i < c.words.size(); ++i) {
    EXPECT_EQ(level.colorWords()[i], c.words[i]) << i;
    ULONG back = 99;
    // Each word must decode back to the code it came from.
    ASSERT_TRUE(PYXColorWordToCode(level.colorWords()[i], back));
    EXPECT_EQ(back, c.codes[i]);
  }
}

// For {3, 4, 5} the high half is 3 and the low half is the position. Adding code 27 sets 0x8000 in
// the others (0x38000) and gives 27 the low half 0x7FFE. Uncalibrated adds 0x80000000. {23, 24,
// 25} takes positions 0, 2, 1. Mixed groups, code 28, five codes or no codes fail with 1.
INSTANTIATE_TEST_SUITE_P(
    Spaces, ColourWords,
    ::testing::Values(
        WordsCase{{3, 4, 5}, false, 0, {0x30000, 0x30001, 0x30002}},
        WordsCase{{3, 4, 5, 27}, false, 0, {0x38000, 0x38001, 0x38002, 0x37FFE}},
        WordsCase{{3, 4, 5, 27}, true, 0, {0x80038000, 0x80038001, 0x80038002, 0x80037FFE}},
        WordsCase{{0, 1, 2, 27}, false, 0, {0x28000, 0x28001, 0x28002, 0x27FFE}},
        WordsCase{{6, 27}, false, 0, {0x18000, 0x17FFE}},
        WordsCase{{27}, false, 0, {0x7FFE}},
        WordsCase{{16, 17, 18, 19}, false, 0, {0x60000, 0x60001, 0x60002, 0x60003}},
        WordsCase{{23, 24, 25}, false, 0, {0x90000, 0x90002, 0x90001}},
        WordsCase{{26}, true, 0, {0x800A0000}},
        WordsCase{{20, 21, 22}, false, 0, {0x80000, 0x80001, 0x80002}},
        WordsCase{{0, 3}, false, 1, {}},
        WordsCase{{3, 4, 28}, false, 1, {}},
        WordsCase{{3, 4, 5, 27, 27}, false, 1, {}},
        WordsCase{{}, false, 1, {}}),
    // Named by the colour codes: codes_3_4_5, codes_26_uncalibrated, no_codes.
    [](const ::testing::TestParamInfo<WordsCase>& info) {
      std::string name = info.param.codes.empty() ? "no_codes" : "codes";
      for (std::uint32_t c : info.param.codes) {
        name += '_';
        name += std::to_string(c);
      }
      return info.param.uncalibrated ? name + "_uncalibrated" : name;
    });

TEST(ColourWordsTable, EveryCodeRoundTrips) {
  // Every code 0 to 27 encodes and decodes back, even with 0x80008000 set, so those bits do not
  // change the code read.
  for (ULONG code = 0; code <= 27; ++code) {
    ULONG word = 0, back = 99;
    ASSERT_TRUE(PYXColorCodeToWord(code, 3, word));
    ASSERT_TRUE(PYXColorWordToCode(word | 0x80008000u, back));
    EXPECT_EQ(back, code);
  }
  ULONG back = 0;
  // 0xB0000 and 0x30003 are refused, while a low half of 0x7FFE decodes to 27 whatever the high
  // half.
  EXPECT_FALSE(PYXColorWordToCode(0xB0000, back));
  EXPECT_FALSE(PYXColorWordToCode(0x30003, back));
  EXPECT_TRUE(PYXColorWordToCode(0x57FFE, back));
  EXPECT_EQ(back, 27u);
}

TEST(ResolutionGeometry, TileCountsAndZeroTileSize) {
  PYXOLEError* error = nullptr;
  // 65 wide needs 2 tiles across and 64 high needs 1.
  PYXResolutionary a(0, 65, 64, 64, 64, space({6}), nullptr, nullptr, error);
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(a.numberOfTiles(), 2u);
  // A 0 x 0 level still gets one tile.
  PYXResolutionary b(0, 0, 0, 64, 64, space({6}), nullptr, nullptr, error);
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(b.numberOfTiles(), 1u);  // at least one tile
  // A tile width of 0 is refused through error.
  PYXResolutionary c(0, 64, 64, 0, 64, space({6}), nullptr, nullptr, error);
  ErrorHolder e(error);
  ASSERT_NE(e, nullptr);
  // With 1 x 1 tiles the count would be about 0xFFFFFFFF squared, far past 32 bits, so
  // construction fails with 7.
  PYXResolutionary d(0, 0xFFFFFFFFu, 0xFFFFFFFFu, 1, 1, space({6}), nullptr, nullptr, error);
  e.reset(error);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code(), 7);
  const unsigned char defaults[4] = {9, 8, 7, 6};
  PYXResolutionary f(0, 10, 10, 64, 64, space({3, 4, 5}), defaults, nullptr, error);
  ASSERT_EQ(error, nullptr);
  // Default bytes 9, 8, 7, 6 are packed low byte first into every default entry's subtype.
  EXPECT_EQ(f.tileHeader(0)->compressionSubtype, 0x06070809u);
  EXPECT_STREQ(f.headerStreamName(), "Subimage 0000 Header");
  EXPECT_STREQ(f.dataStreamName(), "Subimage 0000 Data");
}

}  // namespace

namespace {

// Header streams with random bytes changed: every read either fails with an
// error or answers a tile that fits its buffer; nothing reads outside.
TEST(ResolutionDamage, RandomHeaderBytesNeverCrash) {
  // A 1 MiB buffer backs an in-memory file, so the rounds below touch no disk.
  std::vector<char> buffer(1 << 20);
  PYXOLEStorage* root = nullptr;
  PYXOLEError* error = nullptr;
  // CreateOLEMemoryFile reports success with 1.
  ASSERT_EQ(CreateOLEMemoryFile(buffer.data(), static_cast<ULONG>(buffer.size()), &root, &error), 1);
  Contents contents;
  ASSERT_NO_FATAL_FAILURE(contents.create(root));
  {
    // 130 x 70 gives 3 across and 2 down, 6 tiles; each tile t is 20 + t bytes, JPEG for odd t and
    // uncompressed for even t, with subtype t.
    PYXResolutionary level(0, 130, 70, 64, 64, space({0, 1, 2}), nullptr, root, error);
    ASSERT_EQ(error, nullptr);
    for (ULONG t = 0; t < level.numberOfTiles(); ++t) {
      const std::vector<unsigned char> tile = pattern(20 + t, t);
      ErrorHolder e(level.writeTile(t, tile.data(), static_cast<ULONG>(tile.size()),
                                    t % 2 ? PYX_TILE_JPEG : PYX_TILE_UNCOMPRESSED, nullptr, t));
      ASSERT_EQ(e, nullptr);
    }
    ErrorHolder e(level.contributeToImageContentsPSet(contents.section));
    ASSERT_EQ(e, nullptr);
    e.reset(level.flush());
    ASSERT_EQ(e, nullptr);
  }
  unsigned seed = 12345;
  // A fixed-seed linear congruential generator returning 15 bits, so every run damages the same
  // bytes.
  auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  int failures = 0, successes = 0;
  std::vector<unsigned char> original;
  for (int round = 0; round < 300; ++round) {
    {
      // Elements are opened exclusively: the level below reopens them.
      PYXOLEStorage* storage = nullptr;
      ErrorHolder e(root->OpenStorage("Resolution 0000", &storage, nullptr));
      ASSERT_EQ(e, nullptr);
      PYXOLEStream* raw = nullptr;
      e.reset(storage->OpenStream("Subimage 0000 Header", &raw));
      ASSERT_EQ(e, nullptr);
      const LONG size = raw->GetEndOfFile();
      // Each round damages the intact stream afresh.
      if (original.empty()) {
        original.resize(static_cast<std::size_t>(size));
        ASSERT_EQ(raw->ReadArrayWithOffset(0, original.data(), size), 0);
      }
      ASSERT_EQ(raw->WriteArrayWithOffset(0, original.data(), size), 0);
      // One or two bytes change per round.
      const int changes = 1 + static_cast<int>(next() % 2);
      for (int k = 0; k < changes; ++k) {
        // Keep the 28-byte stream header so the class check passes.
        const LONG at = 28 + static_cast<LONG>(next() % static_cast<unsigned>(size - 28));
        unsigned char byte = static_cast<unsigned char>(next());
        // One change in four becomes 0xFF, which pushes fields toward large values.
        if (next() % 4 == 0) byte = 0xFF;
        EXPECT_EQ(raw->WriteArrayWithOffset(at, &byte, 1), 0);
      }
      // Both handles close before the level below opens the same elements.
      delete raw;
      delete storage;
    }
    ULONG width = 0, height = 0;
    PYXResolutionary level(0, root, contents.section, width, height, nullptr, error);
    ASSERT_EQ(error, nullptr);
    // Indices 6 and 7 are past the 6 tiles, so range errors count among the failures too.
    for (ULONG t = 0; t < 8; ++t) {
      std::vector<unsigned char> tile(64);
      ULONG size = 0;
      PYXTileInfo info;
      ErrorHolder te(level.readTile(t, tile.data(), 64, size, info));
      if (te != nullptr) {
        ++failures;
        continue;
      }
      ++successes;
      // A successful read never reports more than the 64-byte buffer.
      EXPECT_LE(size, 64u);
      if (info.compressionType == PYX_TILE_SINGLE_COLOR) {
        EXPECT_EQ(size, 0u);
      }
    }
  }
  RecordProperty("failures", failures);
  RecordProperty("successes", successes);
  // Over 300 rounds both outcomes must occur, so the damage is neither always caught nor always
  // ignored.
  EXPECT_GT(failures, 0);
  EXPECT_GT(successes, 0);
  delete root;
}

}  // namespace
