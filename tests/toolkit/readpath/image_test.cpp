// Reading hand-assembled FlashPix files through the image object and the
// entry functions: every tile kind and colour space, the resolution rules,
// the decoded-tile cache and damaged files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "fpx_fixture.h"
#include "platform/combase.h"
#include "platform/storage/storage.h"
#include "jpeg_fixture.h"
#include "toolkit/image/color_conv.h"
#include "toolkit/image/pyx_image.h"
#include "toolkit/image/tiler.h"
#include "toolkit/image/toolkit_manager.h"
#include "toolkit/view/image_handle.h"
#include "toolkit/view/toolkit_api.h"
#include "tests/platform/storage/tables_first.h"

namespace {

using fixture::BuildOptions;
using fixture::Colour;
using fixture::TileKind;

class ImageTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(PYX_InitToolkit(), 0); }
  void TearDown() override { PYX_ExitToolkit(); }

  // Writes the image as a standalone file under the test's temporary directory and returns its
  // path; a refusal by the container layer is recorded as a failure, but the path is still
  // returned so the caller's open reports its own code.
  std::string writeImage(const fixture::ImageFile& f, const char* name = "image.fpx") {
    std::string path = tmp.path(name);
    EXPECT_TRUE(fixture::writeImageFile(path, f));
    return path;
  }
  // Wraps the image in a view file as data object store 1, whose data object 1 has no creating
  // transform (0); the view's default visible output 1 then names that store.
  std::string writeView(const fixture::ImageFile& f, const char* name = "view.fpx") {
    fixture::ViewFile v;
    v.stores[1] = f;
    v.dataObjects[1] = 0;
    std::string path = tmp.path(name);
    EXPECT_TRUE(fixture::writeViewFile(path, v));
    return path;
  }
  fixture::TempDir tmp;
};

// Collects everything the image constructor reports; result starts at -1 so a constructor that
// never wrote it cannot pass for success.
struct Opened {
  std::unique_ptr<PYXImage> image;
  int result = -1;
  uint32_t width = 0, height = 0, tileWidth = 0, tileHeight = 0;
  PYXColorSpace_T space{};
};

// The image object writes its sizes, tile sizes, colour space and result code through the pointers
// given here, so the fields of `o` are filled before it is returned.
Opened openImage(const std::string& path) {
  Opened o;
  o.image = std::make_unique<PYXImage>(path.c_str(), 0, &o.width, &o.height, &o.tileWidth, &o.tileHeight, &o.space,
                                       &o.result);
  return o;
}

// Descriptor over an interleaved buffer with the given colours.
struct Buffer {
  std::vector<uint8_t> bytes;
  PYXImageDesc desc;
  // Every byte starts as 0xCD so a pixel the reader never wrote stays recognisable. Component i
  // gets colour code colors[i] and points at byte i, with a step of n bytes between pixels and w*n
  // between lines; for w = 150 and three colours a line is 450 bytes.
  Buffer(uint32_t w, uint32_t h, std::vector<uint32_t> colors) {
    uint32_t n = uint32_t(colors.size());
    bytes.assign(size_t{w} * h * n, 0xCD);
    desc.numberOfComponents = n;
    for (uint32_t i = 0; i < n; ++i)
      desc.components[i] = PYXImageComponentDesc{colors[i], 0, 1, 1, int32_t(n), int32_t(w * n), bytes.data() + i};
  }
};

// Converts a copy of an interleaved buffer in place, treating it as one line of `pixels` pixels
// whose channels are `channels` bytes apart; only the 4-channel call passes the fourth plane, so 3
// and 4 are the only channel counts handled.
std::vector<uint8_t> convertedCopy(std::vector<uint8_t> v, int channels, PYX_COCO_TYPE type) {
  PYXColorConv conv(type);
  size_t pixels = v.size() / channels;
  uint32_t n = uint32_t(channels);
  if (channels == 4)
    conv.colorConvert4Chan(uint32_t(pixels), 1, v.data(), n, 0, v.data() + 1, n, 0, v.data() + 2, n, 0,
                           v.data() + 3, n, 0);
  else
    conv.colorConvert(uint32_t(pixels), 1, v.data(), n, 0, v.data() + 1, n, 0, v.data() + 2, n, 0);
  return v;
}

// The count grows by one each time the image is halved until it fits one 64-pixel tile: 640 x 480
// gives 640, 320, 160, 80, 40, that is 5; 64 x 64 already fits and gives 1, while 65 x 64 needs
// one halving and gives 2.
TEST(ResolutionCount, HalvesUntilOneTile) {
  EXPECT_EQ(PYXExpectedResolutionCount(64, 64), 1u);
  EXPECT_EQ(PYXExpectedResolutionCount(65, 64), 2u);
  EXPECT_EQ(PYXExpectedResolutionCount(640, 480), 5u);
  EXPECT_EQ(PYXExpectedResolutionCount(1152, 864), 6u);
}

// Every tile kind and colour space, every resolution, read whole in the
// image's own colours: the pixels equal an independent decode of each tile.
TEST_F(ImageTest, EveryTileKindAndColourReadsExactly) {
  struct Case {
    const char* name;
    BuildOptions o;
    std::vector<uint32_t> colors;
  } cases[] = {
      {"jpeg shared tables", {TileKind::JpegSharedTables, Colour::RGB}, {3, 4, 5}},
      {"jpeg own tables", {TileKind::JpegOwnTables, Colour::RGB}, {3, 4, 5}},
      {"jpeg subsampled chroma", {TileKind::JpegSharedTables, Colour::RGB, 1, true}, {3, 4, 5}},
      {"jpeg stored rgb", {TileKind::JpegSharedTables, Colour::RGB, 0}, {3, 4, 5}},
      {"jpeg table index 7", {TileKind::JpegSharedTables, Colour::RGB, 1, false, 75, 7}, {3, 4, 5}},
      {"uncompressed", {TileKind::Uncompressed, Colour::RGB}, {3, 4, 5}},
      {"single colour", {TileKind::SingleColour, Colour::RGB}, {3, 4, 5}},
      {"ycc jpeg", {TileKind::JpegSharedTables, Colour::YCC}, {0, 1, 2}},
      {"rgb with opacity jpeg", {TileKind::JpegSharedTables, Colour::RGBA}, {3, 4, 5, 27}},
      {"ycc with opacity jpeg", {TileKind::JpegOwnTables, Colour::YCCA, 0, true}, {0, 1, 2, 27}},
      {"monochrome jpeg", {TileKind::JpegSharedTables, Colour::Mono}, {6}},
      {"monochrome uncompressed", {TileKind::Uncompressed, Colour::Mono}, {6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // At 150 x 100 with 64-pixel tiles the full resolution has 3 x 2 tiles, and halving gives 75 x
    // 50 and then about 38 x 25, so three resolutions, numbered 0 (smallest) to 2 (full).
    fixture::Built b = fixture::buildImage(150, 100, c.o);
    Opened o = openImage(writeImage(b.file));
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.width, 150u);
    EXPECT_EQ(o.height, 100u);
    EXPECT_EQ(o.tileWidth, 64u);
    // The image's own colour space must have as many components as the buffer asks for, since
    // every case reads in the image's own colours with no mapping.
    ASSERT_EQ(o.space.componentCount, c.colors.size());
    PYXResolution rec;
    ASSERT_EQ(o.image->getResolutionInfo(&rec), 0);
    ASSERT_EQ(rec.numberOfResolutions, 3);
    for (int r = 0; r < 3; ++r) {
      SCOPED_TRACE(r);
      uint32_t w = rec.entries[r].width, h = rec.entries[r].height;
      EXPECT_EQ(rec.entries[r].present, 1);
      Buffer buf(w, h, c.colors);
      // The rectangle corners are inclusive, so the whole resolution is 0..w-1 by 0..h-1.
      ASSERT_EQ(o.image->readImageRectangle(0, 0, w - 1, h - 1, r, &buf.desc, nullptr, nullptr), 0);
      ASSERT_EQ(buf.bytes, b.expected[r]);
    }
  }
}

// Writers may lengthen the subimage header's fixed portion and its tile
// entries and move the tile table: the stored lengths and offset are
// honoured. Layouts that lack fields this reader needs are refused.
TEST_F(ImageTest, SubimageHeaderLayoutIsHonouredOrRefused) {
  // Built once; each case copies the file and changes only the three layout fields, so the tiles
  // and expected pixels are shared.
  const fixture::Built built = fixture::buildImage(150, 100, {TileKind::JpegSharedTables, Colour::RGB});
  struct Case {
    const char* name;
    uint32_t headerLength, tableOffset, entryLength;
    int openCode;
  } cases[] = {
      {"standard", 36, 36, 16, 0},
      {"longer fixed portion", 44, 44, 16, 0},
      {"table further on", 36, 100, 16, 0},
      {"longer entries", 36, 36, 24, 0},
      {"all three", 40, 64, 20, 0},
      {"short fixed portion", 32, 36, 16, 19},
      {"short entries", 36, 36, 12, 19},
      {"table inside the fixed portion", 36, 20, 16, 19},
      {"table past the stream", 36, 0x7FFFFF00, 16, 19},
      {"entries past the stream", 36, 36, 0x10000000, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::ImageFile f = built.file;
    // Every resolution gets the same layout, so any of the three subimage header streams can
    // trigger the refusal.
    for (fixture::Resolution& r : f.resolutions) {
      r.headerLength = c.headerLength;
      r.tableOffset = c.tableOffset;
      r.entryLength = c.entryLength;
    }
    Opened o = openImage(writeImage(f));
    // Code 19 marks each refused layout: a fixed portion shorter than 36 bytes, entries shorter
    // than 16, a table that starts inside the fixed portion, or a table or entries that run past
    // the end of the stream.
    ASSERT_EQ(o.result, c.openCode);
    if (c.openCode) continue;
    PYXResolution rec;
    ASSERT_EQ(o.image->getResolutionInfo(&rec), 0);
    for (int r = 0; r < 3; ++r) {
      SCOPED_TRACE(r);
      uint32_t w = rec.entries[r].width, h = rec.entries[r].height;
      Buffer buf(w, h, {3, 4, 5});
      ASSERT_EQ(o.image->readImageRectangle(0, 0, w - 1, h - 1, r, &buf.desc, nullptr, nullptr), 0);
      EXPECT_EQ(buf.bytes, built.expected[r]);
    }
  }
}

// A file from a writer that puts its tables first, cut short: whatever the
// cut takes away is reported by the open or by the read of what is missing,
// never read back as black pixels.
TEST_F(ImageTest, TruncatedFilesWithTablesFirstReportTheDamage) {
  // 300 x 200 gives larger streams than the other tests, so the tables-first copy has at least two
  // streams outside the mini stream to cut inside.
  const fixture::Built built = fixture::buildImage(300, 200, {TileKind::JpegSharedTables, Colour::RGB});
  const std::string ours = writeImage(built.file, "ours.fpx");
  stgtest::TablesFirstFile tf;
  {
    ComPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(std::u16string(ours.begin(), ours.end()).c_str(), nullptr,
                             STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, root.ReleaseAndGetAddressOf()),
              S_OK);
    ASSERT_EQ(stgtest::MakeTablesFirst(root.Get(), &tf), S_OK);
  }
  ASSERT_GE(tf.large.size(), 2u);
  // Writes the bytes to one shared path, opens them and reads every resolution in order, stopping
  // at the first failing read; readCode stays -1 when the open itself fails, and any read that
  // succeeds must match the expected pixels exactly.
  auto readAll = [&](const std::vector<uint8_t>& bytes, int& openCode, int& readCode) {
    const std::string path = tmp.path("cut.fpx");
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    Opened o = openImage(path);
    openCode = o.result;
    readCode = -1;
    if (o.result) return;
    PYXResolution rec;
    ASSERT_EQ(o.image->getResolutionInfo(&rec), 0);
    readCode = 0;
    for (int r = 0; r < rec.numberOfResolutions && readCode == 0; ++r) {
      Buffer buf(rec.entries[r].width, rec.entries[r].height, {3, 4, 5});
      readCode = o.image->readImageRectangle(0, 0, rec.entries[r].width - 1, rec.entries[r].height - 1, r, &buf.desc,
                                             nullptr, nullptr);
      if (readCode == 0) {
        EXPECT_EQ(buf.bytes, built.expected[r]) << "resolution " << r;
      }
    }
  };
  int openCode = -1, readCode = -1;
  readAll(tf.bytes, openCode, readCode);
  ASSERT_EQ(openCode, 0);
  ASSERT_EQ(readCode, 0) << "the intact copy reads";
  // One cut falls 700 bytes into the mini stream and one at the next 512-byte boundary after it: a
  // mini stream ending at byte 1300 is cut at (1300 + 511) / 512 * 512 = 1536.
  std::vector<std::pair<std::string, size_t>> cuts = {{"inside the mini stream", tf.miniBegin + 700},
                                                      {"after the mini stream", (tf.miniEnd + 511) / 512 * 512}};
  // Each large stream is cut just after its first byte, at its middle and just before its last
  // byte.
  for (const auto& e : tf.large) {
    cuts.push_back({e.path + ", first byte", e.begin + 1});
    cuts.push_back({e.path + ", middle", (e.begin + e.end) / 2});
    cuts.push_back({e.path + ", last byte", e.end - 1});
  }
  for (const auto& [where, length] : cuts) {
    SCOPED_TRACE(where);
    std::vector<uint8_t> cut(tf.bytes.begin(), tf.bytes.begin() + static_cast<long>(length));
    readAll(cut, openCode, readCode);
    // Either the open or some read must fail; a cut file that opens and reads completely would
    // mean lost bytes were read back as pixels.
    EXPECT_TRUE(openCode != 0 || readCode != 0) << "open " << openCode << ", read " << readCode;
    // Logs each cut and its codes for inspection; the check above is the only assertion.
    std::printf("cut %s at %zu: open %d, read %d\n", where.c_str(), length, openCode, readCode);
  }
}

TEST_F(ImageTest, ColourMappingsOverRealTiles) {
  // YCC read as RGB: the toolkit's own conversion of the stored values.
  fixture::Built ycc = fixture::buildImage(150, 100, {TileKind::JpegSharedTables, Colour::YCC});
  Opened o = openImage(writeImage(ycc.file, "ycc.fpx"));
  ASSERT_EQ(o.result, 0);
  Buffer rgb(150, 100, {3, 4, 5});
  ASSERT_EQ(o.image->readImageRectangle(0, 0, 149, 99, 2, &rgb.desc, nullptr, nullptr), 0);
  // Resolution 2 is the full one; the expected buffer holds the stored YCC values, so the want is
  // their conversion by the toolkit's own converter.
  EXPECT_EQ(rgb.bytes, convertedCopy(ycc.expected[2], 3, PYX_COCO_YCC_TO_RGB));

  // YCC with opacity read as plain RGB: each tile converted with its opacity.
  fixture::Built ycca = fixture::buildImage(150, 100, {TileKind::Uncompressed, Colour::YCCA});
  Opened oa = openImage(writeImage(ycca.file, "ycca.fpx"));
  ASSERT_EQ(oa.result, 0);
  Buffer rgb2(150, 100, {3, 4, 5});
  ASSERT_EQ(oa.image->readImageRectangle(0, 0, 149, 99, 2, &rgb2.desc, nullptr, nullptr), 0);
  // The four-channel conversion keeps opacity as the fourth byte; only its first three are
  // compared with the three-channel read.
  std::vector<uint8_t> want4 = convertedCopy(ycca.expected[2], 4, PYX_COCO_YCC_TO_RGB);
  for (size_t p = 0; p < 150 * 100; ++p)
    for (int c = 0; c < 3; ++c) ASSERT_EQ(rgb2.bytes[p * 3 + c], want4[p * 4 + c]) << p;

  // RGB with opacity read as RGB drops the opacity; monochrome reads as grey.
  fixture::Built rgba = fixture::buildImage(150, 100, {TileKind::JpegSharedTables, Colour::RGBA});
  Opened ob = openImage(writeImage(rgba.file, "rgba.fpx"));
  ASSERT_EQ(ob.result, 0);
  Buffer bgr(150, 100, {5, 4, 3});
  ASSERT_EQ(ob.image->readImageRectangle(0, 0, 149, 99, 2, &bgr.desc, nullptr, nullptr), 0);
  // The buffer asks for colour codes 5, 4, 3, so channel c of the stored picture lands at byte 2 -
  // c of each output pixel, and the stored opacity (fourth byte) is ignored.
  for (size_t p = 0; p < 150 * 100; ++p)
    for (int c = 0; c < 3; ++c) ASSERT_EQ(bgr.bytes[p * 3 + (2 - c)], rgba.expected[2][p * 4 + c]) << p;

  fixture::Built mono = fixture::buildImage(150, 100, {TileKind::JpegSharedTables, Colour::Mono});
  Opened om = openImage(writeImage(mono.file, "mono.fpx"));
  ASSERT_EQ(om.result, 0);
  Buffer grey(150, 100, {3, 4, 5});
  ASSERT_EQ(om.image->readImageRectangle(0, 0, 149, 99, 2, &grey.desc, nullptr, nullptr), 0);
  for (size_t p = 0; p < 150 * 100; ++p)
    for (int c = 0; c < 3; ++c) ASSERT_EQ(grey.bytes[p * 3 + c], mono.expected[2][p]);
  // Opacity asked of an image without it: no mapping.
  Buffer rgbaOut(150, 100, {3, 4, 5, 27});
  // A monochrome image has no opacity to supply, so asking for code 27 gives 5.
  EXPECT_EQ(om.image->readImageRectangle(0, 0, 149, 99, 2, &rgbaOut.desc, nullptr, nullptr), 5);
}

TEST_F(ImageTest, InternalConversionOfAYccImageFailsAsTileDecodeError) {
  // Tiles claiming internal conversion in a YCC image are refused by the codec.
  fixture::Built b = fixture::buildImage(100, 64, {TileKind::JpegSharedTables, Colour::YCC});
  // At 100 x 64 there are two resolutions, so back() is the full one, number 1, the one read
  // below; bit 16 of each tile's subtype is set to claim internal conversion, which the open does
  // not inspect.
  for (auto& t : b.file.resolutions.back().tiles) t.subtype |= 1u << 16;
  Opened o = openImage(writeImage(b.file));
  ASSERT_EQ(o.result, 0);
  Buffer buf(100, 64, {0, 1, 2});
  // The open succeeded, so the refusal shows only when tiles are decoded, as code 3.
  EXPECT_EQ(o.image->readImageRectangle(0, 0, 99, 63, 1, &buf.desc, nullptr, nullptr), 3);
}

TEST_F(ImageTest, ResolutionCountRules) {
  // Stored count 1 for a 640 x 480 image: non-hierarchical, only number 4 reads.
  fixture::Built flat = fixture::buildImage(640, 480, {TileKind::Uncompressed, Colour::RGB, 1, false, 90, 1, false});
  Opened o = openImage(writeImage(flat.file, "flat.fpx"));
  ASSERT_EQ(o.result, 0);
  // The reported count is the one expected from the size (five for 640 x 480), not the stored 1,
  // so the full resolution keeps number 4.
  EXPECT_EQ(o.image->numberOfResolutions(), 5);
  EXPECT_TRUE(o.image->isNonHierarchical());
  PYXResolution rec;
  ASSERT_EQ(o.image->getResolutionInfo(&rec), 0);
  EXPECT_EQ(rec.numberOfResolutions, 5);
  EXPECT_EQ(rec.entries[4].width, 640u);
  EXPECT_EQ(rec.entries[4].present, 1);
  // Resolutions not stored are listed as absent with zero sizes.
  EXPECT_EQ(rec.entries[3].present, 0);
  EXPECT_EQ(rec.entries[3].width, 0u);
  // A null record gives 87.
  EXPECT_EQ(o.image->getResolutionInfo(nullptr), 87);
  Buffer buf(640, 480, {3, 4, 5});
  EXPECT_EQ(o.image->readImageRectangle(0, 0, 639, 479, 4, &buf.desc, nullptr, nullptr), 0);
  EXPECT_EQ(buf.bytes, flat.expected[4]);
  // Numbers 0 and 3 exist but are absent, 5 and -1 are outside 0..4; all give 10.
  for (int r : {0, 3, 5, -1}) EXPECT_EQ(o.image->readImageRectangle(0, 0, 9, 9, r, &buf.desc, nullptr, nullptr), 10);

  fixture::Built three = fixture::buildImage(640, 480, {TileKind::SingleColour, Colour::RGB});
  // A stored count of 3 is neither 1 nor the expected 5, so the open refuses with 90.
  three.file.numRes = 3;
  EXPECT_EQ(openImage(writeImage(three.file, "three.fpx")).result, 90);

  fixture::Built narrow = fixture::buildImage(150, 100, {TileKind::SingleColour, Colour::RGB});
  // The width stored as a 16-bit value instead of a 32-bit one is refused as well, with the same
  // code.
  narrow.file.widthType = 18;  // VT_UI2
  EXPECT_EQ(openImage(writeImage(narrow.file, "ui2.fpx")).result, 90);
}

TEST_F(ImageTest, MalformedFilesGiveTheirCodes) {
  // Each case starts from a fresh sound file and spoils exactly one part, so each code belongs to
  // that one fault.
  auto base = [] { return fixture::buildImage(150, 100, {TileKind::JpegSharedTables, Colour::RGB}).file; };
  struct Case {
    const char* name;
    fixture::ImageFile file;
    int openCode;
  };
  std::vector<Case> cases;
  {
    auto f = base();
    f.rootClass = fixture::kViewClass;
    // Several different faults in the Image Contents properties share code 90, while missing or
    // wrong storages and streams get their own codes.
    cases.push_back({"root class", f, 1});
  }
  {
    auto f = base();
    f.compObj = false;
    cases.push_back({"no CompObj", f, 25});
  }
  {
    auto f = base();
    f.compObjClass = fixture::guidOf(0x12345678);
    cases.push_back({"CompObj class", f, 24});
  }
  {
    auto f = base();
    f.summaryInfo = false;
    cases.push_back({"no summary information", f, 26});
  }
  {
    auto f = base();
    f.imageContents = false;
    cases.push_back({"no Image Contents", f, 90});
  }
  {
    auto f = base();
    f.contentsFmtid = fixture::guidOf(0x56616F00);
    cases.push_back({"Image Contents format", f, 90});
  }
  {
    auto f = base();
    f.numResPresent = false;
    cases.push_back({"no resolution count", f, 90});
  }
  {
    auto f = base();
    f.resolutions[1].properties = false;
    cases.push_back({"resolution properties missing", f, 90});
  }
  {
    auto f = base();
    // Resolution 2's colour words disagree with one another while the other resolutions keep sound
    // ones.
    f.resolutions[2].colorWords = {0x30000, 0x30001, 0x20002};
    cases.push_back({"mixed colour words", f, 90});
  }
  {
    auto f = base();
    f.resolutions[2].storage = false;
    cases.push_back({"resolution storage missing", f, 4});
  }
  {
    auto f = base();
    f.resolutions[2].storageClass = fixture::guidOf(0x56616000);
    cases.push_back({"resolution storage class", f, 3});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o = openImage(writeImage(c.file, "bad.fpx"));
    EXPECT_EQ(o.result, c.openCode);
  }
}

TEST_F(ImageTest, DamagedTilesFailTheReadNeverTheProcess) {
  struct Case {
    const char* name;
    // Plain function pointers: the lambdas capture nothing, so they convert.
    void (*spoil)(fixture::Tile&);
    // Which of several codes appears depends on where the damage is caught, so each case accepts a
    // set.
    std::vector<int> codes;  // any of these
  } cases[] = {
      {"offset beyond the data stream", [](fixture::Tile& t) { t.offsetOverride = 1 << 24; }, {3, 4, 19}},
      {"size beyond the data stream", [](fixture::Tile& t) { t.sizeOverride = t.bytes.size() + 100000; }, {3, 19, 41}},
      {"huge size", [](fixture::Tile& t) { t.sizeOverride = 0xFFFFFFF0; }, {3, 19, 41}},
      {"truncated tile", [](fixture::Tile& t) { t.sizeOverride = t.bytes.size() / 3; }, {3}},
      {"corrupt entropy data",
       [](fixture::Tile& t) {
         // From a third of the way in, every fifth byte up to the last two becomes 0xFF, so the
         // marker bytes at the end survive while the coded data is broken.
         for (size_t i = t.bytes.size() / 3; i + 2 < t.bytes.size(); i += 5) t.bytes[i] = 0xFF;
       },
       {3}},
      {"not JPEG", [](fixture::Tile& t) { t.bytes.assign(t.bytes.size(), 0x5A); }, {3}},
      {"stored type 3", [](fixture::Tile& t) { t.storedType = 3; }, {9}},
      {"unknown table index", [](fixture::Tile& t) { t.subtype = (t.subtype & 0x00FFFFFF) | (9u << 24); }, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::Built b = fixture::buildImage(150, 100, {TileKind::JpegSharedTables, Colour::RGB});
    // Tile 4 of the full resolution is the middle tile of the second tile row (x 64..127, y
    // 64..99), so tiles 0..2 form rows 0..63.
    c.spoil(b.file.resolutions[2].tiles[4]);
    Opened o = openImage(writeImage(b.file, "damaged.fpx"));
    ASSERT_EQ(o.result, 0);
    Buffer buf(150, 100, {3, 4, 5});
    int rc = o.image->readImageRectangle(0, 0, 149, 99, 2, &buf.desc, nullptr, nullptr);
    EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), rc), c.codes.end()) << rc;
    // The tiles before the damaged one arrived, and the image still reads them.
    for (uint32_t y = 0; y < 64; ++y)
      for (uint32_t x = 0; x < 150; ++x)
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_EQ(buf.bytes[(size_t{y} * 150 + x) * 3 + ch], b.expected[2][(size_t{y} * 150 + x) * 3 + ch]);
    Buffer small(64, 64, {3, 4, 5});
    // The image stays usable after the failure: a 64 x 64 read touches only tile 0.
    EXPECT_EQ(o.image->readImageRectangle(0, 0, 63, 63, 2, &small.desc, nullptr, nullptr), 0);
  }
  // A tile table that claims more tiles than the resolution has.
  fixture::Built b = fixture::buildImage(150, 100, {TileKind::JpegSharedTables, Colour::RGB});
  // Keeps only two entries where the 3 x 2 full resolution needs six; opening may refuse this or
  // succeed, and if it succeeds the whole read must fail.
  b.file.resolutions[2].tiles.resize(2);
  Opened o = openImage(writeImage(b.file, "short.fpx"));
  if (o.result == 0) {
    Buffer buf(150, 100, {3, 4, 5});
    EXPECT_NE(o.image->readImageRectangle(0, 0, 149, 99, 2, &buf.desc, nullptr, nullptr), 0);
  }
}

// 1152 x 640 has 180 tiles at full size; with the 2 MiB default and 13068
// bytes per decode buffer, 160 are cached.
TEST_F(ImageTest, DecodedTileCacheArithmetic) {
  // Quality 30 keeps the 180 tiles small; the options before it are positional as in BuildOptions.
  fixture::Built b = fixture::buildImage(1152, 640, {TileKind::JpegSharedTables, Colour::RGB, 1, false, 30});
  Opened o = openImage(writeImage(b.file));
  ASSERT_EQ(o.result, 0);
  EXPECT_EQ(o.image->getTileCacheMemoryLimit(), 0x200000u);
  EXPECT_EQ(o.image->getTileCacheMemoryInUse(), 0u);
  // The highest number is the full resolution, whatever the count.
  const int full = o.image->numberOfResolutions() - 1;
  Buffer buf(1152, 640, {3, 4, 5});
  ASSERT_EQ(o.image->readImageRectangle(0, 0, 1151, 639, full, &buf.desc, nullptr, nullptr), 0);
  EXPECT_EQ(buf.bytes, b.expected[full]);
  // 1152 / 64 = 18 columns and 640 / 64 = 10 rows make 180 tiles. Each cached buffer takes 3 * 66
  // * 66 = 13068 bytes, and 2097152 / 13068 = 160.5, so 160 fit, using 2090880 bytes.
  EXPECT_EQ(o.image->tilesDecoded(), 180);
  EXPECT_EQ(o.image->getTileCacheMemoryInUse(), 160u * 13068u);
  // Again: only the 20 tiles that found no room are decoded.
  Buffer again(1152, 640, {3, 4, 5});
  ASSERT_EQ(o.image->readImageRectangle(0, 0, 1151, 639, full, &again.desc, nullptr, nullptr), 0);
  EXPECT_EQ(again.bytes, b.expected[full]);
  // The 160 cached tiles are reused, so the count rises only by the 20 uncached ones: 180 + 20 =
  // 200.
  EXPECT_EQ(o.image->tilesDecoded(), 200);
  // After a purge everything decodes again.
  o.image->purgeTileCacheMemory();
  EXPECT_EQ(o.image->getTileCacheMemoryInUse(), 0u);
  ASSERT_EQ(o.image->readImageRectangle(0, 0, 63, 63, full, &again.desc, nullptr, nullptr), 0);
  // A 64 x 64 read at the origin needs only tile 0, so one decode after the purge: 201.
  EXPECT_EQ(o.image->tilesDecoded(), 201);
  // Limit 0 purges and caches nothing.
  o.image->setTileCacheMemoryLimit(0);
  EXPECT_EQ(o.image->getTileCacheMemoryInUse(), 0u);
  ASSERT_EQ(o.image->readImageRectangle(0, 0, 63, 63, full, &again.desc, nullptr, nullptr), 0);
  ASSERT_EQ(o.image->readImageRectangle(0, 0, 63, 63, full, &again.desc, nullptr, nullptr), 0);
  // With no room for any tile both reads of tile 0 decode it again: 201 + 2 = 203.
  EXPECT_EQ(o.image->tilesDecoded(), 203);
  EXPECT_EQ(o.image->getTileCacheMemoryInUse(), 0u);
}

TEST_F(ImageTest, SingleColourTilesAreNotCached) {
  fixture::Built b = fixture::buildImage(150, 100, {TileKind::SingleColour, Colour::RGB});
  Opened o = openImage(writeImage(b.file));
  ASSERT_EQ(o.result, 0);
  Buffer buf(150, 100, {3, 4, 5});
  ASSERT_EQ(o.image->readImageRectangle(0, 0, 149, 99, 2, &buf.desc, nullptr, nullptr), 0);
  ASSERT_EQ(o.image->readImageRectangle(0, 0, 149, 99, 2, &buf.desc, nullptr, nullptr), 0);
  // Three by two tiles read twice count 12 decodes, yet nothing occupies cache memory.
  EXPECT_EQ(o.image->tilesDecoded(), 12);
  EXPECT_EQ(o.image->getTileCacheMemoryInUse(), 0u);
  EXPECT_EQ(buf.bytes, b.expected[2]);
}

TEST_F(ImageTest, SingleTileAndCompressedTileReads) {
  fixture::Built b = fixture::buildImage(150, 100, {TileKind::JpegSharedTables, Colour::RGB});
  Opened o = openImage(writeImage(b.file));
  ASSERT_EQ(o.result, 0);
  // Tile 5 is the last of the 3 x 2 grid, covering x 128..149 and y 64..99, so only 22 x 36 of it
  // lies inside the image.
  Buffer tile(22, 36, {3, 4, 5});  // the last tile's covered part
  ASSERT_EQ(o.image->readImageTile(2, 5, &tile.desc, nullptr, nullptr), 0);
  for (uint32_t y = 0; y < 36; ++y)
    for (uint32_t x = 0; x < 22; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(tile.bytes[(size_t{y} * 22 + x) * 3 + c], b.expected[2][(size_t{64 + y} * 150 + 128 + x) * 3 + c]);
  // The full resolution has tiles 0..5; 6 gives 40.
  EXPECT_EQ(o.image->readImageTile(2, 6, &tile.desc, nullptr, nullptr), 40);

  PYXTileDesc td;
  // The raw tile bytes come back unchanged, with the compression type, table index and conversion
  // flag split out of the tile entry.
  ASSERT_EQ(o.image->readImageCompressedTile(2, 1, &td, nullptr, nullptr), 0);
  const fixture::Tile& stored = b.file.resolutions[2].tiles[1];
  ASSERT_EQ(td.dataSize, stored.bytes.size());
  EXPECT_EQ(td.compressionType, 4u);
  EXPECT_EQ(td.jpegTableIndex, 1);
  EXPECT_EQ(td.internalColorConversion, 1);
  EXPECT_EQ(std::vector<uint8_t>(td.buffer, td.buffer + td.dataSize), stored.bytes);
  // The buffer handed back in td is released with CoTaskMemFree.
  CoTaskMemFree(td.buffer);
  std::vector<uint8_t> small(10);
  PYXTileDesc tooSmall;
  tooSmall.bufferCapacity = 10;
  tooSmall.buffer = small.data();
  // A caller buffer of 10 bytes cannot hold the tile: 46, and no byte count is reported.
  EXPECT_EQ(o.image->readImageCompressedTile(2, 1, &tooSmall, nullptr, nullptr), 46);
  EXPECT_EQ(tooSmall.dataSize, 0u);
}

// ---- entry functions -------------------------------------------------------

struct Api {
  uint32_t w = 0, h = 0, tw = 0, th = 0;
  PYXColorSpace_T space{};
  PYXImageHandle handle = nullptr;
  // 9001 and 9002 are the open's success codes for the view kinds seen below; other codes are
  // errors, and the handle may still be made and then must be closed.
  int open(const std::string& path, const char* storagePath = nullptr) {
    return PYX_OpenImageByFilename(&w, &h, &tw, &th, &space, path.c_str(), storagePath, &handle, PYX_OPEN_READ_ONLY);
  }
};

TEST_F(ImageTest, EntryFunctionsReadAViewFileLikeTheCamera) {
  fixture::Built b = fixture::buildImage(150, 100, {TileKind::JpegSharedTables, Colour::RGB, 1, true});
  std::string path = writeView(b.file);
  Api a;
  // The writeView file carries Global Info and one store, so the entry function reports 9001 and
  // view kind 2.
  ASSERT_EQ(a.open(path), 9001);
  EXPECT_EQ(a.w, 150u);
  EXPECT_EQ(a.h, 100u);
  EXPECT_EQ(a.tw, 64u);
  EXPECT_EQ(a.space.componentCount, 3);
  EXPECT_EQ(a.handle->viewKind(), 2);
  // Blue, green, red into a bottom-up bitmap's rows, top line first.
  uint32_t stride = (150 * 3 + 3) & ~3u;
  std::vector<uint8_t> bits(size_t{stride} * 100, 0);
  PYXImageDesc d;
  d.numberOfComponents = 3;
  for (int i = 0; i < 3; ++i)
    d.components[i] = PYXImageComponentDesc{uint32_t(5 - i), 0, 1, 1, 3, int32_t(stride), bits.data() + i};
  ASSERT_EQ(PYX_ReadImageRectangle(&a.handle, 0, 0, 149, 99, 2, &d, nullptr, nullptr), 0);
  for (uint32_t y = 0; y < 100; ++y)
    for (uint32_t x = 0; x < 150; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(bits[size_t{y} * stride + x * 3 + (2 - c)], b.expected[2][(size_t{y} * 150 + x) * 3 + c]);
  uint32_t value = 0;
  EXPECT_EQ(PYX_GetImageWidth(&a.handle, &value), 0);
  EXPECT_EQ(value, 150u);
  EXPECT_EQ(PYX_GetTileHeight(&a.handle, &value), 0);
  EXPECT_EQ(value, 64u);
  PYXResolution rec;
  EXPECT_EQ(PYX_GetResolutionInfo(&a.handle, &rec), 0);
  EXPECT_EQ(rec.numberOfResolutions, 3);
  // x1 = 150 is one past the last column 149: 57.
  EXPECT_EQ(PYX_ReadImageRectangle(&a.handle, 0, 0, 150, 99, 2, &d, nullptr, nullptr), 57);
  // Only resolutions 0..2 exist: 10.
  EXPECT_EQ(PYX_ReadImageRectangle(&a.handle, 0, 0, 149, 99, 3, &d, nullptr, nullptr), 10);
  // The cache through the entry functions: the whole read left its tiles there.
  ULONG inUse = 0, limit = 0;
  EXPECT_EQ(PYX_GetTileCacheMemoryLimit(&a.handle, &limit), 0);
  EXPECT_EQ(limit, 0x200000u);
  EXPECT_EQ(PYX_GetTileCacheMemoryInUse(&a.handle, &inUse), 0);
  // The whole full-resolution read above left all six of its 13068-byte tile buffers in the cache.
  EXPECT_EQ(inUse, 6u * 3 * 66 * 66);
  EXPECT_EQ(PYX_PurgeTileCacheMemory(&a.handle), 0);
  EXPECT_EQ(PYX_GetTileCacheMemoryInUse(&a.handle, &inUse), 0);
  EXPECT_EQ(inUse, 0u);
  uint32_t size = 77;
  // Closing writes 0 into the size given, clears the handle and returns 0.
  EXPECT_EQ(PYX_CloseImage(&a.handle, nullptr, &size, nullptr), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(a.handle, nullptr);
}

TEST_F(ImageTest, OpenByStorage) {
  fixture::Built b = fixture::buildImage(150, 100, {TileKind::Uncompressed, Colour::RGB});
  std::string path = writeView(b.file);
  std::u16string wide(path.begin(), path.end());
  IStorage* storage = nullptr;
  // The test holds this storage for both opens and releases its own reference only at the end.
  ASSERT_EQ(StgOpenStorage(wide.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &storage), S_OK);
  Api a;
  ASSERT_EQ(PYX_OpenImageByStorage(&a.w, &a.h, &a.tw, &a.th, &a.space, storage, nullptr, &a.handle,
                                   PYX_OPEN_READ_ONLY),
            9001);
  Buffer buf(150, 100, {3, 4, 5});
  ASSERT_EQ(PYX_ReadImageRectangle(&a.handle, 0, 0, 149, 99, 2, &buf.desc, nullptr, nullptr), 0);
  EXPECT_EQ(buf.bytes, b.expected[2]);
  EXPECT_EQ(PYX_CloseImage(&a.handle, nullptr, nullptr, nullptr), 0);
  // A named sub-storage that does not exist.
  Api m;
  // The named sub-storage is looked up inside the given storage; its absence gives 4, yet a handle
  // is made and must be closed.
  EXPECT_EQ(PYX_OpenImageByStorage(&m.w, &m.h, &m.tw, &m.th, &m.space, storage, "No Such Storage", &m.handle,
                                   PYX_OPEN_READ_ONLY),
            4);
  EXPECT_EQ(PYX_CloseImage(&m.handle, nullptr, nullptr, nullptr), 0);
  storage->Release();
}

TEST(ImageHandle, SignatureMarksLiveHandlesOnly) {
  // Raw aligned memory lets the test inspect the object's bytes after its destructor has run.
  alignas(PYXInternalImageHandle) unsigned char memory[sizeof(PYXInternalImageHandle)];
  auto* h = new (memory) PYXInternalImageHandle();
  // The first 16 bytes of a live handle are the signature.
  EXPECT_EQ(std::memcmp(memory, PYXInternalImageHandle::kSignature, 16), 0);
  EXPECT_TRUE(PYXInternalImageHandle::isValid(h));
  EXPECT_EQ(h->openState(), 3);
  h->~PYXInternalImageHandle();
  // The destructor zeroes those 16 bytes, so the stale memory no longer passes as a handle.
  EXPECT_FALSE(PYXInternalImageHandle::isValid(memory));
  const unsigned char zeros[16] = {};
  EXPECT_EQ(std::memcmp(memory, zeros, 16), 0);
}

// Counts its calls through the user pointer and returns 1, which the read takes as a request to
// stop.
short cancelAtOnce(int32_t, int32_t, void* calls) {
  ++*static_cast<int*>(calls);
  return 1;
}

TEST_F(ImageTest, EntryFunctionGuardsAndStates) {
  fixture::Built b = fixture::buildImage(150, 100, {TileKind::JpegSharedTables, Colour::RGB});
  std::string view = writeView(b.file);
  std::string plain = writeImage(b.file);

  // The image class at the root is no view: refused.
  Api p;
  // A file with the image class at its root is no view: 10220, though a handle is still made and
  // close clears it.
  EXPECT_EQ(p.open(plain), 10220);
  ASSERT_NE(p.handle, nullptr);
  EXPECT_EQ(PYX_CloseImage(&p.handle, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(p.handle, nullptr);

  Api s;
  // Naming a sub-storage that is not in the file gives 20.
  EXPECT_EQ(s.open(view, "sub"), 20);
  EXPECT_EQ(PYX_CloseImage(&s.handle, nullptr, nullptr, nullptr), 0);

  Api missing;
  EXPECT_EQ(missing.open(tmp.path("no-such.fpx")), 4);
  EXPECT_EQ(PYX_CloseImage(&missing.handle, nullptr, nullptr, nullptr), 0);
  PYXImageHandle h = nullptr;
  // Null output pointers for the sizes and colour space give 21, and the handle made must still be
  // closed.
  EXPECT_EQ(PYX_OpenImageByFilename(nullptr, nullptr, nullptr, nullptr, nullptr, view.c_str(), nullptr, &h,
                                    PYX_OPEN_READ_ONLY),
            21);
  EXPECT_EQ(PYX_CloseImage(&h, nullptr, nullptr, nullptr), 0);
  Api nul;
  EXPECT_EQ(PYX_OpenImageByFilename(&nul.w, &nul.h, &nul.tw, &nul.th, &nul.space, nullptr, nullptr, &nul.handle,
                                    PYX_OPEN_READ_ONLY),
            10222);
  EXPECT_EQ(PYX_CloseImage(&nul.handle, nullptr, nullptr, nullptr), 0);
  // No place to put the handle gives 11, so nothing is closed after it.
  EXPECT_EQ(PYX_OpenImageByFilename(&nul.w, &nul.h, &nul.tw, &nul.th, &nul.space, view.c_str(), nullptr, nullptr,
                                    PYX_OPEN_READ_ONLY),
            11);

  // Handles: null, garbage, and a second open on a live handle.
  PYXImageHandle none = nullptr;
  // Starts with 1, 2, 3 and zeros, so it cannot hold the signature.
  uint8_t garbage[64] = {1, 2, 3};
  auto fake = reinterpret_cast<PYXImageHandle>(garbage);
  PYXImageDesc d;
  uint32_t v = 0;
  // A null handle pointer, a pointer to a null handle and a pointer to garbage are all rejected
  // with 11 before any use.
  for (PYXImageHandle* hp : {static_cast<PYXImageHandle*>(nullptr), &none, &fake}) {
    EXPECT_EQ(PYX_ReadImageRectangle(hp, 0, 0, 0, 0, 0, &d, nullptr, nullptr), 11);
    EXPECT_EQ(PYX_GetImageWidth(hp, &v), 11);
    EXPECT_EQ(PYX_CloseImage(hp, nullptr, nullptr, nullptr), 11);
  }
  Api a;
  ASSERT_EQ(a.open(view), 9001);
  // A second open on a handle that already holds an image gives 100.
  EXPECT_EQ(a.handle->openImageByFilename(&a.w, &a.h, &a.tw, &a.th, &a.space, view.c_str(), nullptr, 0), 100);
  // A progress callback that cancels after the first tile.
  Buffer buf(150, 100, {3, 4, 5});
  int calls = 0;
  // The callback runs once, after the first tile, and the read stops with 33.
  EXPECT_EQ(PYX_ReadImageRectangle(&a.handle, 0, 0, 149, 99, 2, &buf.desc, cancelAtOnce, &calls), 33);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(buf.bytes[0], b.expected[2][0]);
  // The last pixel lies in the last tile, never written, so it keeps the buffer's 0xCD fill.
  EXPECT_EQ(buf.bytes[(size_t{99} * 150 + 149) * 3], 0xCD);
  ASSERT_EQ(PYX_CloseImage(&a.handle, nullptr, nullptr, nullptr), 0);

  // Before init, nothing opens and no handle is made.
  ASSERT_EQ(PYX_ExitToolkit(), 0);
  PYXImageHandle before = nullptr;
  EXPECT_EQ(PYX_OpenImageByFilename(&a.w, &a.h, &a.tw, &a.th, &a.space, view.c_str(), nullptr, &before,
                                    PYX_OPEN_READ_ONLY),
            55);
  EXPECT_EQ(before, nullptr);
  EXPECT_EQ(PYX_GetImageWidth(&before, &v), 55);
  // Init twice only counts; the last exit ends the toolkit.
  ASSERT_EQ(PYX_InitToolkit(), 0);
  ASSERT_EQ(PYX_InitToolkit(), 0);
  // A second init only raises the count to 2.
  EXPECT_EQ(PYX_ToolkitManager::getTheManager()->initialisations(), 2);
  ASSERT_EQ(PYX_ExitToolkit(), 0);
  // One exit leaves the manager alive; TearDown's exit is the last one.
  EXPECT_NE(PYX_ToolkitManager::getTheManager(), nullptr);
}

TEST_F(ImageTest, ViewsWithTransformsAndWithoutViewInformation) {
  // Seeds 1 and 2 make two different pictures, and the second has another size, so the image that
  // opens shows which store was chosen.
  fixture::Built source = fixture::buildImage(150, 100, {TileKind::JpegSharedTables, Colour::RGB, 1, false, 90, 1, true, 1});
  fixture::Built other = fixture::buildImage(100, 70, {TileKind::Uncompressed, Colour::RGB, 1, false, 90, 1, true, 2});

  // One transform: output 2 made by transform 1 from data object 1.
  fixture::ViewFile v;
  v.visibleOutputs = {2};
  v.maxImage = 2;
  v.maxTransform = 1;
  v.stores[1] = source.file;
  v.dataObjects[1] = 0;
  v.dataObjects[2] = 1;
  // Transform 1 takes data object 1 as input and creates data object 2, the visible output; store
  // 1 holds the pixels.
  v.transforms[1] = {1};
  ASSERT_TRUE(fixture::writeViewFile(tmp.path("transform.fpx"), v));
  Api a;
  // A view whose output comes through one transform opens as 9002, view kind 3, and reads the
  // source store's pixels unchanged.
  ASSERT_EQ(a.open(tmp.path("transform.fpx")), 9002);
  EXPECT_EQ(a.handle->viewKind(), 3);
  EXPECT_EQ(a.w, 150u);
  Buffer buf(150, 100, {3, 4, 5});
  ASSERT_EQ(PYX_ReadImageRectangle(&a.handle, 0, 0, 149, 99, 2, &buf.desc, nullptr, nullptr), 0);
  EXPECT_EQ(buf.bytes, source.expected[2]);
  ASSERT_EQ(PYX_CloseImage(&a.handle, nullptr, nullptr, nullptr), 0);

  // The primary output names the store: data object 2 here.
  fixture::ViewFile two;
  two.visibleOutputs = {2};
  two.maxImage = 2;
  two.stores[1] = source.file;
  two.stores[2] = other.file;
  ASSERT_TRUE(fixture::writeViewFile(tmp.path("two.fpx"), two));
  Api b;
  // Without transforms, primary output 2 selects store 2, so the sizes are those of the 100 x 70
  // image.
  ASSERT_EQ(b.open(tmp.path("two.fpx")), 9001);
  EXPECT_EQ(b.w, 100u);
  EXPECT_EQ(b.h, 70u);
  ASSERT_EQ(PYX_CloseImage(&b.handle, nullptr, nullptr, nullptr), 0);

  // Two transforms: opens without an image.
  fixture::ViewFile many = v;
  many.maxTransform = 2;
  many.transforms[2] = {1};
  ASSERT_TRUE(fixture::writeViewFile(tmp.path("many.fpx"), many));
  Api m;
  // With two transforms the open returns 0 but no image is attached, so width and reads both give
  // 100.
  EXPECT_EQ(m.open(tmp.path("many.fpx")), 0);
  uint32_t w = 0;
  EXPECT_EQ(PYX_GetImageWidth(&m.handle, &w), 100);
  EXPECT_EQ(PYX_ReadImageRectangle(&m.handle, 0, 0, 1, 1, 0, &buf.desc, nullptr, nullptr), 100);
  EXPECT_EQ(PYX_CloseImage(&m.handle, nullptr, nullptr, nullptr), 0);

  // A view whose primary output has no store: no image object.
  fixture::ViewFile empty;
  empty.visibleOutputs = {3};
  empty.maxImage = 3;
  empty.stores[1] = source.file;
  ASSERT_TRUE(fixture::writeViewFile(tmp.path("empty.fpx"), empty));
  Api e;
  // Visible output 3 has no store behind it: 19.
  EXPECT_EQ(e.open(tmp.path("empty.fpx")), 19);
  EXPECT_EQ(PYX_CloseImage(&e.handle, nullptr, nullptr, nullptr), 0);

  // No Global Info: treated as a plain image, whose root is a view, not an image.
  fixture::ViewFile bare = two;
  bare.globalInfo = false;
  ASSERT_TRUE(fixture::writeViewFile(tmp.path("bare.fpx"), bare));
  Api n;
  // Without Global Info the root is checked as an image, and its view class gives 1, as for the
  // malformed root class.
  EXPECT_EQ(n.open(tmp.path("bare.fpx")), 1);
  EXPECT_EQ(PYX_CloseImage(&n.handle, nullptr, nullptr, nullptr), 0);

  // A damaged image in the store gives the image's code.
  fixture::ViewFile damaged;
  damaged.stores[1] = source.file;
  // 150 x 100 needs 3 resolutions or a stored count of 1, so 2 makes the store's image fail with
  // its own code, 90.
  damaged.stores[1].numRes = 2;
  ASSERT_TRUE(fixture::writeViewFile(tmp.path("damaged.fpx"), damaged));
  Api d;
  EXPECT_EQ(d.open(tmp.path("damaged.fpx")), 90);
  EXPECT_EQ(PYX_CloseImage(&d.handle, nullptr, nullptr, nullptr), 0);
}

}  // namespace
