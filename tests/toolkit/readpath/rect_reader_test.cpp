/*
 * Exercises PYXRectReader against a synthetic tile source whose every sample is computed from its
 * image coordinates and channel, so each byte the reader writes can be checked against the pixel
 * it should hold. The fixture's 150 x 100 image in 64 x 64 tiles makes a 3 x 2 grid whose right
 * and bottom tiles are only partly covered. computeFilling validates a rectangle and fills
 * per-tile records, and read then walks those tiles and writes into whatever layout the
 * PYXImageDesc strides describe. Several reads may follow one computeFilling. The tests cover
 * bounds, layouts, cancellation, tile errors, colour planning, YCC and monochrome conversion, and
 * conversion with the manager closed.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "toolkit/image/color_conv.h"
#include "toolkit/image/rect_reader.h"
#include "toolkit/image/toolkit_manager.h"

namespace {

// Tiles whose samples tell where they come from: value = f(x, y, channel).
class PatternTiles : public PYXDecodedTileSource {
public:
  PatternTiles(PYXTileGeometry g, int channels) : g_(g), channels_(channels) {}
  // Weights 7, 13 and 71 keep only the low byte, e.g. (149, 99, 0): 1043 + 1287 = 2330, and 2330 &
  // 0xFF = 26.
  static uint8_t value(uint32_t x, uint32_t y, int c) { return uint8_t((x * 7 + y * 13 + c * 71) & 0xFF); }
  // Counts every call, failing ones included, and fails before filling anything when the tile
  // index equals failAt.
  int decodedTile(uint32_t tile, const uint8_t*& data, bool& inside) override {
    ++decodes;
    if (failAt == static_cast<int>(tile)) return failCode;
    // Each tile keeps its own vector in the map, so the pointer handed out stays valid for the
    // source's lifetime.
    auto& buf = tiles_[tile];
    // Edge tiles are filled to full tile size too, so samples beyond the image edge exist but must
    // never reach the output.
    buf.assign(size_t{g_.tileWidth} * g_.tileHeight * channels_, 0);
    // Tiles are numbered row by row: with 3 tiles across, tile 5 is column 2, row 1.
    uint32_t col = tile % g_.across(), row = tile / g_.across();
    for (uint32_t y = 0; y < g_.tileHeight; ++y)
      for (uint32_t x = 0; x < g_.tileWidth; ++x)
        for (int c = 0; c < channels_; ++c)
          buf[(size_t{y} * g_.tileWidth + x) * channels_ + c] = value(col * g_.tileWidth + x, row * g_.tileHeight + y, c);
    data = buf.data();
    inside = insideConverted;
    return 0;
  }
  // failAt of -1 matches no tile, and failCode defaults to 19.
  int decodes = 0;
  int failAt = -1;
  int failCode = 19;
  bool insideConverted = false;

private:
  PYXTileGeometry g_;
  int channels_;
  std::map<uint32_t, std::vector<uint8_t>> tiles_;
};

// Components beyond the list keep whatever PYXEmptyColorSpace set.
PYXColorSpace_T space(std::initializer_list<uint32_t> colors) {
  PYXColorSpace_T s = PYXEmptyColorSpace();
  s.componentCount = static_cast<uint16_t>(colors.size());
  int i = 0;
  for (uint32_t c : colors) s.components[i++] = {c, 0};
  return s;
}

// Keeps only the code and drops the flags, which is all read and plan are given here.
uint32_t concise(const PYXColorSpace_T& s) {
  uint32_t code = 0, flags = 0;
  PYXDeriveConciseColor(s, code, flags);
  return code;
}

// Interleaved caller buffer with `n` components of the given colours.
struct Interleaved {
  std::vector<uint8_t> bytes;
  PYXImageDesc desc;
  // The pixel stride is n bytes and the line stride w * n bytes, and component i starts at byte i.
  // For example w = 150 with three colours gives 450-byte lines. The 0xCD fill marks bytes the
  // reader never wrote.
  Interleaved(uint32_t w, uint32_t h, std::initializer_list<uint32_t> colors, uint8_t fill = 0xCD) {
    uint32_t n = static_cast<uint32_t>(colors.size());
    bytes.assign(size_t{w} * h * n, fill);
    desc.numberOfComponents = n;
    uint32_t i = 0;
    for (uint32_t c : colors) {
      desc.components[i] = PYXImageComponentDesc{c, 0, 1, 1, int32_t(n), int32_t(w * n), bytes.data() + i};
      ++i;
    }
  }
};

class RectReaderTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_GE(PYX_ToolkitManager::initialize(), 0); }
  void TearDown() override { PYX_ToolkitManager::close(); }
  // 150 / 64 rounds up to 3 columns and 100 / 64 to 2 rows, so the last column is 22 wide and the
  // bottom row 36 high.
  PYXTileGeometry g{150, 100, 64, 64};  // 3 x 2 tiles, edge tiles partly covered
  PYXRectReader reader;
};

TEST_F(RectReaderTest, OnePixelInTheLastTile) {
  ASSERT_EQ(reader.computeFilling(g, false, 149, 99, 149, 99, 0), 0);
  EXPECT_EQ(reader.firstTile(), 5u);
  EXPECT_EQ(reader.lastTile(), 5u);
  int used = 0;
  // Exactly one of the six records may be marked used.
  for (uint32_t t = 0; t < 6; ++t) used += reader.records()[t].used;
  EXPECT_EQ(used, 1);
  const tileFillingRecord& r = reader.records()[5];
  EXPECT_EQ(r.width, 1u);
  EXPECT_EQ(r.height, 1u);
  // Starts are relative to the tile: column 2 starts at x = 128, so 149 becomes 21.
  EXPECT_EQ(r.xStart, 149u - 128u);
  EXPECT_EQ(r.yStart, 99u - 64u);
  auto img = space({3, 4, 5});
  PatternTiles tiles(g, 3);
  Interleaved out(1, 1, {3, 4, 5});
  ASSERT_EQ(reader.read(g, img, concise(img), &out.desc, tiles, nullptr, nullptr), 0);
  EXPECT_EQ(out.bytes, (std::vector<uint8_t>{PatternTiles::value(149, 99, 0), PatternTiles::value(149, 99, 1),
                                             PatternTiles::value(149, 99, 2)}));
}

// Corners are inclusive, so 149 and 99 are the last valid indices. Anything past them, or x0 > x1,
// gives code 57.
TEST_F(RectReaderTest, CornersOutsideTheResolution) {
  struct Case {
    uint32_t x0, y0, x1, y1;
    int code;
  } cases[] = {{0, 0, 149, 99, 0}, {0, 0, 150, 99, 57}, {0, 0, 149, 100, 57}, {150, 0, 150, 0, 57},
               {0, 100, 0, 100, 57}, {10, 10, 9, 10, 57}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << "," << c.x1 << "," << c.y1);
    EXPECT_EQ(reader.computeFilling(g, false, c.x0, c.y0, c.x1, c.y1, 0), c.code);
  }
  // With the flag true, the last argument selects a tile. 6 is one past the six tiles and gives
  // 40, while 5 fills its record with the covered part of the edge tile, 22 x 36.
  EXPECT_EQ(reader.computeFilling(g, true, 0, 0, 0, 0, 6), 40);
  ASSERT_EQ(reader.computeFilling(g, true, 0, 0, 0, 0, 5), 0);
  EXPECT_EQ(reader.records()[5].width, 150u - 128u);
  EXPECT_EQ(reader.records()[5].height, 100u - 64u);
}

// Whole image and an inner rectangle, into interleaved BGR, planar and
// bottom-up right-to-left layouts: every pixel lands where it belongs.
TEST_F(RectReaderTest, LayoutsAndRectangles) {
  auto img = space({3, 4, 5});
  struct Rect {
    uint32_t x0, y0, x1, y1;
  } rects[] = {{0, 0, 149, 99}, {60, 3, 130, 70}, {64, 64, 127, 99}};
  for (const Rect& rc : rects) {
    uint32_t w = rc.x1 - rc.x0 + 1, h = rc.y1 - rc.y0 + 1;
    SCOPED_TRACE(testing::Message() << rc.x0 << "," << rc.y0 << " " << w << "x" << h);
    // Blue, green, red interleaved (the camera's order).
    Interleaved bgr(w, h, {5, 4, 3});
    // Planar, reversed: last line first, last column first.
    std::vector<uint8_t> planes(size_t{w} * h * 3, 0xCD);
    PYXImageDesc rev;
    rev.numberOfComponents = 3;
    for (int i = 0; i < 3; ++i) {
      uint8_t* plane = planes.data() + size_t{w} * h * i;
      // Pixel stride -1 and line stride -w, from the last byte of each plane, put the reader's
      // first pixel at the plane's bottom-right. For w = 71, h = 68 that base is at 71 * 67 + 70.
      rev.components[i] = PYXImageComponentDesc{uint32_t(3 + i), 0, 1, 1, -1, -int32_t(w),
                                                plane + size_t{w} * (h - 1) + (w - 1)};
    }
    PatternTiles tiles(g, 3);
    ASSERT_EQ(reader.computeFilling(g, false, rc.x0, rc.y0, rc.x1, rc.y1, 0), 0);
    ASSERT_EQ(reader.read(g, img, concise(img), &bgr.desc, tiles, nullptr, nullptr), 0);
    ASSERT_EQ(reader.computeFilling(g, false, rc.x0, rc.y0, rc.x1, rc.y1, 0), 0);
    ASSERT_EQ(reader.read(g, img, concise(img), &rev, tiles, nullptr, nullptr), 0);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          uint8_t want = PatternTiles::value(rc.x0 + x, rc.y0 + y, c);
          // Colour 3 sits at offset 2 in the BGR buffer, so channel c is at 2 - c.
          ASSERT_EQ(bgr.bytes[(size_t{y} * w + x) * 3 + (2 - c)], want) << x << "," << y;
          // Plane c, line h - 1 - y, column w - 1 - x undoes the reversed strides.
          ASSERT_EQ(planes[size_t{w} * h * c + size_t{h - 1 - y} * w + (w - 1 - x)], want) << x << "," << y;
        }
  }
}

// Returns 1 on every call, so the reader is asked to stop at its first progress report.
short cancelAfterFirst(int32_t total, int32_t done, void* user) {
  auto* calls = static_cast<std::vector<std::pair<int32_t, int32_t>>*>(user);
  calls->push_back({total, done});
  return 1;
}

TEST_F(RectReaderTest, CancelAfterOneTileLeavesExactlyThatTile) {
  auto img = space({3, 4, 5});
  PatternTiles tiles(g, 3);
  Interleaved out(150, 100, {3, 4, 5});
  std::vector<std::pair<int32_t, int32_t>> calls;
  ASSERT_EQ(reader.computeFilling(g, false, 0, 0, 149, 99, 0), 0);
  EXPECT_EQ(reader.read(g, img, concise(img), &out.desc, tiles, cancelAfterFirst, &calls), 33);
  ASSERT_EQ(calls.size(), 1u);
  // (6, 1) means six tiles in total, one done. Only tile 0 (x < 64, y < 64) was decoded, and every
  // other byte still holds 0xCD.
  EXPECT_EQ(calls[0], std::make_pair(6, 1));
  EXPECT_EQ(tiles.decodes, 1);
  for (uint32_t y = 0; y < 100; ++y)
    for (uint32_t x = 0; x < 150; ++x) {
      uint8_t got = out.bytes[(size_t{y} * 150 + x) * 3];
      if (x < 64 && y < 64)
        ASSERT_EQ(got, PatternTiles::value(x, y, 0));
      else
        ASSERT_EQ(got, 0xCD) << x << "," << y;
    }
}

TEST_F(RectReaderTest, TileErrorsAndColourMismatches) {
  auto rgb = space({3, 4, 5});
  PatternTiles tiles(g, 3);
  tiles.failAt = 1;
  Interleaved out(150, 100, {3, 4, 5});
  ASSERT_EQ(reader.computeFilling(g, false, 0, 0, 149, 99, 0), 0);
  // The source's 19 comes back from read as 3, while 40 below is passed on unchanged.
  EXPECT_EQ(reader.read(g, rgb, concise(rgb), &out.desc, tiles, nullptr, nullptr), 3);  // 19 from the tile layer
  tiles.failCode = 40;
  EXPECT_EQ(reader.read(g, rgb, concise(rgb), &out.desc, tiles, nullptr, nullptr), 40);

  struct Case {
    const char* name;
    PYXColorSpace_T image;
    std::vector<uint32_t> colors;
    int code;
  } cases[] = {
      {"empty list", rgb, {}, 50},
      {"colour 28", rgb, {3, 4, 28}, 51},
      {"red and green only", rgb, {3, 4}, 51},
      {"RGB image read as opacity RGB", rgb, {3, 4, 5, 27}, 5},
      {"RGB image read as monochrome", rgb, {6}, 5},
      {"green missing from the image", space({3, 3, 5}), {3, 4, 5}, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PYXImageDesc d;
    d.numberOfComponents = static_cast<uint32_t>(c.colors.size());
    for (size_t i = 0; i < c.colors.size(); ++i)
      d.components[i] = PYXImageComponentDesc{c.colors[i], 0, 1, 1, 3, 450, out.bytes.data() + i};
    PYXReadPlan plan;
    EXPECT_EQ(PYXRectReader::plan(c.image, concise(c.image), d, plan), c.code);
  }
}

// YCC images: read as stored, or converted to RGB over the whole rectangle
// with the toolkit's own converter.
TEST_F(RectReaderTest, YccPaths) {
  auto ycc = space({0, 1, 2});
  PatternTiles tiles(g, 3);
  Interleaved stored(70, 40, {0, 1, 2});
  // 70 x 40 from (40, 30) crosses the tile boundaries at x = 64 and y = 64.
  ASSERT_EQ(reader.computeFilling(g, false, 40, 30, 109, 69, 0), 0);
  ASSERT_EQ(reader.read(g, ycc, concise(ycc), &stored.desc, tiles, nullptr, nullptr), 0);
  for (uint32_t y = 0; y < 40; ++y)
    for (uint32_t x = 0; x < 70; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(stored.bytes[(size_t{y} * 70 + x) * 3 + c], PatternTiles::value(40 + x, 30 + y, c));

  Interleaved bgr(70, 40, {5, 4, 3});
  // No new computeFilling is needed: the RGB target reuses the records of the previous read.
  ASSERT_EQ(reader.read(g, ycc, concise(ycc), &bgr.desc, tiles, nullptr, nullptr), 0);
  PYXColorConv conv(PYX_COCO_YCC_TO_RGB);
  std::vector<uint8_t> want = stored.bytes;
  // Converts the stored bytes in place with pixel stride 3 and 210-byte lines (70 * 3), giving the
  // expected RGB.
  conv.colorConvert(70, 40, want.data(), 3, 210, want.data() + 1, 3, 210, want.data() + 2, 3, 210);
  for (size_t p = 0; p < 70 * 40; ++p)
    for (int c = 0; c < 3; ++c) ASSERT_EQ(bgr.bytes[p * 3 + (2 - c)], want[p * 3 + c]) << p;

  // The same through a bottom-up descriptor (negative line stride).
  std::vector<uint8_t> flipped(70 * 40 * 3, 0);
  PYXImageDesc up;
  up.numberOfComponents = 3;
  for (int i = 0; i < 3; ++i)
    up.components[i] = PYXImageComponentDesc{uint32_t(3 + i), 0, 1, 1, 3, -210, flipped.data() + 39 * 210 + i};
  ASSERT_EQ(reader.read(g, ycc, concise(ycc), &up, tiles, nullptr, nullptr), 0);
  for (uint32_t y = 0; y < 40; ++y)
    for (uint32_t x = 0; x < 70 * 3; ++x) ASSERT_EQ(flipped[size_t{39 - y} * 210 + x], want[size_t{y} * 210 + x]);

  // Opacity YCC read as plain RGB converts each tile with the opacity.
  auto ycca = space({0, 1, 2, 27});
  PatternTiles four(g, 4);
  Interleaved rgb(150, 100, {3, 4, 5});
  ASSERT_EQ(reader.computeFilling(g, false, 0, 0, 149, 99, 0), 0);
  ASSERT_EQ(reader.read(g, ycca, concise(ycca), &rgb.desc, four, nullptr, nullptr), 0);
  // Rows 63/64 straddle the row boundary and column 149 is the last column, so every tile kind is
  // sampled.
  for (uint32_t y : {0u, 63u, 64u, 99u})
    for (uint32_t x : {0u, 70u, 149u}) {
      uint8_t px[4] = {PatternTiles::value(x, y, 0), PatternTiles::value(x, y, 1), PatternTiles::value(x, y, 2),
                       PatternTiles::value(x, y, 3)};
      // Converts one pixel in place with the opacity as fourth channel. Only the three colour
      // bytes are compared.
      conv.colorConvert4Chan(1, 1, px, 4, 4, px + 1, 4, 4, px + 2, 4, 4, px + 3, 4, 4);
      for (int c = 0; c < 3; ++c) EXPECT_EQ(rgb.bytes[(size_t{y} * 150 + x) * 3 + c], px[c]) << x << "," << y;
    }
}

TEST_F(RectReaderTest, MonochromeToThreeAndToYcc) {
  auto mono = space({6});
  PatternTiles tiles(g, 1);
  Interleaved rgb(150, 100, {3, 4, 5});
  ASSERT_EQ(reader.computeFilling(g, false, 0, 0, 149, 99, 0), 0);
  // Each of the three RGB components receives the same grey sample.
  ASSERT_EQ(reader.read(g, mono, concise(mono), &rgb.desc, tiles, nullptr, nullptr), 0);
  for (size_t p = 0; p < 150 * 100; ++p) {
    uint8_t v = PatternTiles::value(uint32_t(p % 150), uint32_t(p / 150), 0);
    ASSERT_EQ(rgb.bytes[p * 3], v);
    ASSERT_EQ(rgb.bytes[p * 3 + 1], v);
    ASSERT_EQ(rgb.bytes[p * 3 + 2], v);
  }
  Interleaved ycc(150, 100, {0, 1, 2});
  ASSERT_EQ(reader.read(g, mono, concise(mono), &ycc.desc, tiles, nullptr, nullptr), 0);
  PYXColorConv conv(PYX_COCO_RGB_TO_YCC);
  auto want = rgb.bytes;
  // Mono into YCC must equal an RGB-to-YCC conversion of the replicated grey.
  conv.colorConvert(150, 100, want.data(), 3, 450, want.data() + 1, 3, 450, want.data() + 2, 3, 450);
  EXPECT_EQ(ycc.bytes, want);
}

TEST_F(RectReaderTest, ConversionWithoutManager) {
  PYX_ToolkitManager::close();
  auto ycc = space({0, 1, 2});
  PatternTiles tiles(g, 3);
  Interleaved rgb(10, 10, {3, 4, 5});
  ASSERT_EQ(reader.computeFilling(g, false, 0, 0, 9, 9, 0), 0);
  // With the manager closed, a read needing YCC-to-RGB conversion fails with 53. The manager is
  // initialized again before TearDown closes it.
  EXPECT_EQ(reader.read(g, ycc, concise(ycc), &rgb.desc, tiles, nullptr, nullptr), 53);
  ASSERT_EQ(PYX_ToolkitManager::initialize(), 0);
}

}  // namespace
