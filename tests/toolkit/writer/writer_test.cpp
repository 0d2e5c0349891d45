/*
 * Writes images through the toolkit writer, reads them back with ReadFlashPix and checks the
 * pixels, tile kinds, table groups and error codes. The parameterised round trip uses the one-call
 * file writer and compares each stored level with a reference pyramid built by the same decimation
 * filter. The other tests drive PYXImageWriter directly on a root storage from CreateOLEFile. They
 * call create, then the compression and table-group settings, then lines, rectangles or tiles,
 * then flush. The writer's scope closes before the root is deleted and the file is read back.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "readback.h"
#include "toolkit/image/color_conv.h"
#include "toolkit/image/decimation.h"
#include "toolkit/image/image_write.h"
#include "toolkit/storage/ole_file.h"
#include "toolkit/storage/ole_storage.h"
#include "toolkit/storage/property_set.h"
#include "toolkit/view/view_write.h"

namespace {

// Smooth gradients with a gentle pattern: what photographs look like to JPEG.
std::vector<uint8_t> Picture(uint32_t w, uint32_t h, int channels, int seed = 0) {
  // Interleaved: sample (x, y, c) is at (y*w + x)*channels + c.
  std::vector<uint8_t> v(size_t{w} * h * channels);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        // The w>1 and h>1 guards keep 1-pixel images from dividing by zero.
        const double fx = double(x) / (w > 1 ? w - 1 : 1), fy = double(y) / (h > 1 ? h - 1 : 1);
        // Even channels ramp with y and odd channels with x, each plus a small sine pattern.
        // Example: channel 0 at y=0 is 40 plus 30*sin(x/9).
        double value = 40 + 150 * (c % 2 ? fx : fy) + 30 * std::sin((x + 3 * c + seed) / 9.0) * std::cos(y / 13.0);
        if (c == 3) value = 255 - 100 * fx;  // opacity: a smooth ramp
        v[(size_t{y} * w + x) * channels + c] = static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 255.0)));
      }
  return v;
}

// The reference pyramid made with the same filters the writer uses.
std::vector<std::vector<uint8_t>> Pyramid(const std::vector<uint8_t>& full, uint32_t w, uint32_t h, int ch, int levels) {
  // Starts with the full image, so index 0 is full size.
  std::vector<std::vector<uint8_t>> out{full};
  PYXDecimationFilter f(9);
  for (int i = 1; i < levels; ++i) {
    std::vector<uint8_t> next;
    // Each decimation halves the image, rounding up. The w and h update below mirrors that so the
    // next pass sees the new size.
    f.decimate(out.back().data(), w, h, ch, next);
    out.push_back(next);
    w = (w + 1) / 2, h = (h + 1) / 2;
  }
  return out;  // full size first
}

// One round-trip configuration. Colour codes 3,4,5 are the RGB cases, 0,1,2 YCC, 6 mono and 27 the
// opacity channel added to them.
struct Case {
  const char* name;
  uint32_t width, height;
  std::vector<uint32_t> colors;
  // 0 expects uncompressed, exact levels; any other value expects JPEG tiles whose subtypes are
  // checked.
  int compression;
  int hSub, vSub, convert;
  bool view;
  // 99 is what Psnr returns for identical pixels, so cases that expect exact output use 99.
  double minPsnr;  // full resolution against the source
};

uint32_t Concise(const std::vector<uint32_t>& colors) {
  uint32_t concise = 0, flags = 0;
  // The flags output is discarded; only the concise code is passed on to ReadFlashPix.
  PYXDeriveConciseColor(static_cast<uint32_t>(colors.size()), colors.data(), concise, flags);
  return concise;
}

PYXColorSpace_T Space(const std::vector<uint32_t>& colors) {
  // One component per colour code, with the second component field zero, and uncalibrated cleared.
  PYXColorSpace_T s = PYXEmptyColorSpace();
  s.uncalibrated = 0;
  s.componentCount = static_cast<uint16_t>(colors.size());
  for (size_t i = 0; i < colors.size(); ++i) s.components[i] = {colors[i], 0};
  return s;
}

class RoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(RoundTrip, EveryResolutionReadsBack) {
  const Case& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("out.fpx");
  const int ch = static_cast<int>(c.colors.size());
  const std::vector<uint8_t> source = Picture(c.width, c.height, ch);
  PYXWriteOptions o;
  o.view = c.view;
  o.compression = c.compression;
  o.hSub = c.hSub, o.vSub = c.vSub, o.convert = c.convert;
  uint32_t size = 0;
  std::string message;
  ASSERT_EQ(PYXWriteFlashPixFile(path.c_str(), c.width, c.height, Space(c.colors), source.data(), o, &size, &message), 0)
      << message;
  // The size the writer reports must equal the file's size on disk.
  EXPECT_EQ(size, std::filesystem::file_size(path));

  ReadBack rb;
  std::string error;
  ASSERT_TRUE(ReadFlashPix(path, c.view, Concise(c.colors), rb, error)) << error;
  EXPECT_EQ(rb.width, c.width);
  EXPECT_EQ(rb.height, c.height);
  EXPECT_EQ(rb.channels, uint32_t(ch));
  // For hierarchical files the reader's halving count must match the number of stored resolutions.
  ASSERT_EQ(rb.levels.size(), rb.numres);
  const auto pyramid = Pyramid(source, c.width, c.height, ch, static_cast<int>(rb.numres));
  for (size_t i = 0; i < rb.levels.size(); ++i) {
    const ReadLevel& level = rb.levels[i];
    // Read levels are smallest first while the pyramid is full size first, hence the reversed
    // index.
    const auto& expected = pyramid[rb.levels.size() - 1 - i];
    const double psnr = Psnr(level.pixels, expected);
    RecordProperty("psnr_res" + std::to_string(level.number), std::to_string(psnr));
    std::printf("%s resolution %d (%ux%u): PSNR %.2f dB, tiles jpeg %u single %u raw %u\n", c.name, level.number,
                level.width, level.height, psnr, level.jpegTiles, level.singleTiles, level.rawTiles);
    EXPECT_GE(psnr, c.minPsnr) << "resolution " << level.number;
    // The full resolution (the last level) records 0 and every smaller one records 8.
    EXPECT_EQ(level.decimation, i + 1 == rb.levels.size() ? 0 : 8);
    if (c.compression == 0) {
      EXPECT_EQ(level.jpegTiles, 0u);
      EXPECT_EQ(level.pixels, expected) << "uncompressed resolutions are exact";
    } else {
      for (uint32_t subtype : level.subtypes) {
        // 255 is the group for a quality set for the whole image.
        EXPECT_EQ(subtype >> 24, 255u) << "table group of the all-resolution quality";
        // The subsampling byte holds hSub in the high nibble and vSub in the low one: 2,2 gives
        // 0x22 and 2,1 gives 0x21.
        EXPECT_EQ((subtype >> 8) & 0xFF, uint32_t((c.hSub << 4) | c.vSub));
        EXPECT_EQ((subtype >> 16) & 0xFF, uint32_t(c.convert > 0 ? 1 : 0));
      }
    }
  }
  // Only checked when the full resolution holds JPEG tiles.
  if (c.compression != 0 && rb.levels.back().jpegTiles) {
    EXPECT_EQ(rb.maxTableIndex, 255u);
  }
}

// Sizes cover one partial tile (1x1), one tile plus a column (65x64), odd edges and many levels
// (2000x1500). Each case is named by its name field.
INSTANTIATE_TEST_SUITE_P(
    Writer, RoundTrip,
    ::testing::Values(
        Case{"rgb_view", 640, 480, {3, 4, 5}, 4, 1, 1, 1, true, 38},
        Case{"rgb_plain_subsampled", 640, 480, {3, 4, 5}, 4, 2, 2, 1, false, 33},
        Case{"rgb_subsampled_2x1", 300, 200, {3, 4, 5}, 4, 2, 1, 1, true, 33},
        Case{"rgb_unrotated", 200, 130, {3, 4, 5}, 4, 1, 1, 0, true, 36},
        Case{"ycc", 300, 200, {0, 1, 2}, 4, 1, 1, 0, true, 38},
        Case{"ycc_subsampled", 300, 200, {0, 1, 2}, 4, 2, 2, 0, true, 33},
        Case{"mono", 257, 129, {6}, 4, 1, 1, 0, true, 38},
        Case{"mono_opacity", 130, 70, {6, 27}, 4, 1, 1, 0, true, 36},
        Case{"rgb_opacity", 200, 150, {3, 4, 5, 27}, 4, 1, 1, 1, true, 36},
        Case{"rgb_opacity_subsampled", 200, 150, {3, 4, 5, 27}, 4, 2, 2, 1, true, 32},
        Case{"ycc_opacity", 200, 150, {0, 1, 2, 27}, 4, 1, 1, 0, true, 36},
        Case{"uncompressed_rgb", 333, 111, {3, 4, 5}, 0, 1, 1, 0, true, 99},
        Case{"uncompressed_mono", 64, 64, {6}, 0, 1, 1, 0, false, 99},
        Case{"one_pixel", 1, 1, {3, 4, 5}, 4, 1, 1, 1, true, 99},
        Case{"one_tile_plus_one", 65, 64, {3, 4, 5}, 4, 1, 1, 1, true, 30},
        Case{"large", 2000, 1500, {3, 4, 5}, 4, 1, 1, 1, true, 38}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// 130x70 has 3x2 tiles. Column 0 covers x 0 to 63 and is flat, so its two tiles should be
// single-colour; the four gradient tiles stay JPEG.
TEST(Writer, OneColourTilesAreStoredAsSingleColour) {
  TempDir dir;
  const std::string path = dir.File("flat.fpx");
  // Left half one colour, right half a gradient: 130 x 70 has 3 x 2 tiles.
  const uint32_t w = 130, h = 70;
  std::vector<uint8_t> px(w * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(y * w + x) * 3];
      // Written with a comma expression, so all three channels are set only when x < 64.
      if (x < 64) p[0] = 10, p[1] = 20, p[2] = 30;
      else p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x + y);
    }
  PYXWriteOptions o;
  std::string message;
  ASSERT_EQ(PYXWriteFlashPixFile(path.c_str(), w, h, Space({3, 4, 5}), px.data(), o, nullptr, &message), 0) << message;
  ReadBack rb;
  std::string error;
  ASSERT_TRUE(ReadFlashPix(path, true, 0x30000102, rb, error)) << error;
  const ReadLevel& full = rb.levels.back();
  EXPECT_EQ(full.singleTiles, 2u);  // column 0, both rows
  EXPECT_EQ(full.jpegTiles, 4u);
  for (uint32_t y = 0; y < h; ++y) {
    // Column 5 lies in the flat tiles, and single-colour tiles decode exactly, so each row must
    // read 10, 20, 30.
    const uint8_t* p = &full.pixels[(y * w + 5) * 3];
    ASSERT_EQ(p[0], 10);
    ASSERT_EQ(p[1], 20);
    ASSERT_EQ(p[2], 30);
  }
  // The whole image in one colour: every tile of every resolution is single-colour.
  std::vector<uint8_t> flat(w * h * 3, 77);
  const std::string flatPath = dir.File("allflat.fpx");
  ASSERT_EQ(PYXWriteFlashPixFile(flatPath.c_str(), w, h, Space({3, 4, 5}), flat.data(), o, nullptr, &message), 0);
  ReadBack fb;
  ASSERT_TRUE(ReadFlashPix(flatPath, true, 0x30000102, fb, error)) << error;
  for (const ReadLevel& l : fb.levels) {
    EXPECT_EQ(l.jpegTiles, 0u);
    EXPECT_EQ(l.pixels, std::vector<uint8_t>(l.pixels.size(), 77));
  }
  // The table group stays stored: the resolutions select it whether or not a tile needs it.
  EXPECT_EQ(fb.maxTableIndex, 255u);
}

// 640x480 would give 5 levels, so the one stored resolution reads back as level 4.
TEST(Writer, NonHierarchicalKeepsOnlyTheFullResolution) {
  TempDir dir;
  const std::string path = dir.File("flat.fpx");
  const auto px = Picture(640, 480, 3);
  PYXWriteOptions o;
  o.hierarchical = false;
  std::string message;
  ASSERT_EQ(PYXWriteFlashPixFile(path.c_str(), 640, 480, Space({3, 4, 5}), px.data(), o, nullptr, &message), 0);
  ReadBack rb;
  std::string error;
  ASSERT_TRUE(ReadFlashPix(path, true, 0x30000102, rb, error)) << error;
  EXPECT_EQ(rb.numres, 1u);
  ASSERT_EQ(rb.levels.size(), 1u);
  EXPECT_EQ(rb.levels[0].number, 4);
  EXPECT_GE(Psnr(rb.levels[0].pixels, px), 38);
}

// Quality 30 must give a smaller file and a lower PSNR than quality 95 for the same picture.
TEST(Writer, QualityChangesTablesAndSize) {
  TempDir dir;
  const auto px = Picture(320, 240, 3);
  uint32_t sizes[2];
  double psnr[2];
  const int qualities[2] = {30, 95};
  for (int i = 0; i < 2; ++i) {
    const std::string path = dir.File("q" + std::to_string(i) + ".fpx");
    PYXWriteOptions o;
    o.quality = qualities[i];
    std::string message, error;
    ASSERT_EQ(PYXWriteFlashPixFile(path.c_str(), 320, 240, Space({3, 4, 5}), px.data(), o, &sizes[i], &message), 0);
    ReadBack rb;
    ASSERT_TRUE(ReadFlashPix(path, true, 0x30000102, rb, error)) << error;
    psnr[i] = Psnr(rb.levels.back().pixels, px);
  }
  EXPECT_LT(sizes[0], sizes[1]);
  EXPECT_LT(psnr[0], psnr[1]);
}

// Progress: tiles of all resolutions, then the five flush steps; a non-zero
// answer cancels with 33.
TEST(Writer, ProgressAndCancel) {
  TempDir dir;
  const auto px = Picture(200, 200, 3);
  struct Log {
    std::vector<std::pair<int, int>> calls;
    int stopAt = -1;
  } log;
  // Captureless, so the lambda converts to the plain function pointer the options take; the Log
  // comes back through the user pointer.
  auto cb = [](int32_t total, int32_t done, void* user) -> short {
    auto* l = static_cast<Log*>(user);
    l->calls.push_back({total, done});
    return static_cast<int>(l->calls.size()) == l->stopAt ? 1 : 0;
  };
  PYXWriteOptions o;
  o.progress = cb;
  o.progressUser = &log;
  std::string message;
  ASSERT_EQ(PYXWriteFlashPixFile(dir.File("p.fpx").c_str(), 200, 200, Space({3, 4, 5}), px.data(), o, nullptr, &message), 0);
  // 200 x 200: 16 + 4 + 1 tiles.
  ASSERT_EQ(log.calls.size(), 21u + 5u);
  EXPECT_EQ(log.calls[0], std::make_pair(21, 1));
  EXPECT_EQ(log.calls[20], std::make_pair(21, 21));
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(log.calls[20 + k], std::make_pair(5, k));
  log.calls.clear();
  // The third call answers 1, so the writer returns 33 and makes no further calls.
  log.stopAt = 3;
  EXPECT_EQ(PYXWriteFlashPixFile(dir.File("c.fpx").c_str(), 200, 200, Space({3, 4, 5}), px.data(), o, nullptr, &message), 33);
  EXPECT_EQ(log.calls.size(), 3u);
}

TEST(Writer, ParameterErrors) {
  TempDir dir;
  const std::string path = dir.File("e.fpx");
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  PYXOLEStorage* root = nullptr;
  PYXOLEError* e = nullptr;
  // Only the root storage is made here; each writer below builds its image inside it.
  ASSERT_TRUE(CreateOLEFile(name.data(), &root, &e, 0));
  delete e;
  {
    PYXImageWriter w;
    ASSERT_EQ(w.create(root, 100, 100, Space({3, 4, 5})), 0);
    // 100x100 halves once to 50x50, giving 2 resolutions: 0 and 1.
    EXPECT_EQ(w.numberOfResolutions(), 2);
    struct Bad {
      int h, v, convert;
      const char* text;
    } bad[] = {
        {3, 1, 1, "Horz. subsampling != 1 or 2."},
        {1, 2, 1, "Horz. subsampling == 1 and vert subsampling != 1."},
        {2, 3, 1, "vert subsampling != 1 or 2."},
        {2, 2, 0, "Trying to subsample non-rotated RGB."},
    };
    for (const Bad& b : bad) {
      // Each bad setting returns 19, and lastMessage must contain its matching text.
      EXPECT_EQ(w.setCompressionParameters(b.h, b.v, b.convert), 19) << b.text;
      EXPECT_NE(w.lastMessage().find(b.text), std::string::npos) << w.lastMessage();
    }
    EXPECT_EQ(w.setCompressionParameters(0, 0, 1), 0) << "0 is taken as 1";
    // A quality above 100 is rejected with 19.
    EXPECT_EQ(w.setJPEGCompression(101), 19);
    // Resolution 2 does not exist in this 2-resolution image; the same code 10 comes back for
    // other out-of-range resolutions later in this file.
    EXPECT_EQ(w.setJPEGCompression(2, 50), 10);
    EXPECT_EQ(w.setCompression(2), 9);
    PYXImageDesc desc;
    desc.numberOfComponents = 1;
    uint8_t sample = 0;
    desc.components[0].myColorType = 0;  // luminance: not in an RGB image
    desc.components[0].theData = &sample;
    // The luminance component does not fit an RGB image, so 19 comes back before any pixels are
    // read.
    EXPECT_EQ(w.writeImageRectangle(0, 0, 0, 0, &desc), 19);
    desc.components[0].myColorType = 3;
    // The right edge 100 lies past the last column, 99.
    EXPECT_EQ(w.writeImageRectangle(0, 0, 100, 0, &desc), 57);
  }
  {
    PYXImageWriter w;
    ASSERT_EQ(w.create(root, 300, 300, Space({0, 1, 2})), 0);
    // YCC input refuses colour rotation.
    EXPECT_EQ(w.setCompressionParameters(1, 1, 1), 19);
    EXPECT_NE(w.lastMessage().find("Trying to rotate YCC."), std::string::npos);
  }
  {
    PYXImageWriter w;
    EXPECT_EQ(w.create(root, 1u << 30, 1, Space({6}), 1, 1), 8) << "31 resolutions";
    // Colour codes from different groups in one space make create fail with 1.
    EXPECT_EQ(w.create(root, 10, 10, Space({0, 3, 4})), 1) << "mixed colour groups";
  }
  delete root;
}

// Per-resolution qualities get their own table groups, shared when equal.
TEST(Writer, TableGroupsPerResolution) {
  TempDir dir;
  const std::string path = dir.File("t.fpx");
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  PYXOLEStorage* root = nullptr;
  PYXOLEError* e = nullptr;
  ASSERT_TRUE(CreateOLEFile(name.data(), &root, &e, 0));
  delete e;
  const auto px = Picture(300, 300, 3);
  {
    PYXImageWriter w;
    ASSERT_EQ(w.create(root, 300, 300, Space({3, 4, 5})), 0);
    // 300x300 gives 4 levels: 38, 75, 150 and 300 pixels wide.
    ASSERT_EQ(w.numberOfResolutions(), 4);
    ASSERT_EQ(w.setJPEGCompression(0, 60), 0);
    ASSERT_EQ(w.setJPEGCompression(1, 70), 0);
    ASSERT_EQ(w.setJPEGCompression(2, 60), 0);
    // New qualities take groups downward from 254, and an equal quality reuses an existing group.
    // Resolution 3 was left alone and keeps 255.
    EXPECT_EQ(w.resolutionInfo().entries[0].jpegTableGroup, 254);
    EXPECT_EQ(w.resolutionInfo().entries[1].jpegTableGroup, 253);
    EXPECT_EQ(w.resolutionInfo().entries[2].jpegTableGroup, 254) << "shares resolution 0's table";
    EXPECT_EQ(w.resolutionInfo().entries[3].jpegTableGroup, 255);
    for (uint32_t y = 0; y < 300; ++y) ASSERT_EQ(w.writeImageLine(y, &px[y * 300 * 3]), 0);
    ASSERT_EQ(w.flush(), 0) << w.lastMessage();
    // After flush, further lines are refused with 100.
    EXPECT_EQ(w.writeImageLine(0, px.data()), 100) << "flushed image takes no more pixels";
  }
  delete root;
  ReadBack rb;
  std::string error;
  // Written straight into the root without a view, so the reader does not step into a sub-storage.
  ASSERT_TRUE(ReadFlashPix(path, false, 0x30000102, rb, error)) << error;
  EXPECT_EQ(rb.maxTableIndex, 255u);
  ASSERT_EQ(rb.levels.size(), 4u);
  EXPECT_EQ(rb.levels[0].subtypes.at(0) >> 24, 254u);
  EXPECT_EQ(rb.levels[1].subtypes.at(0) >> 24, 253u);
  EXPECT_EQ(rb.levels[2].subtypes.at(0) >> 24, 254u);
  EXPECT_EQ(rb.levels[3].subtypes.at(0) >> 24, 255u);
}

// Qualities changed per resolution in any order: every stored table group
// holds the tables its tiles were quantised with (and both kinds of table),
// so every resolution reads back at its own quality.
TEST(Writer, PerResolutionQualitiesKeepTablesAndTilesTogether) {
  struct Step {
    int resolution, quality;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<int> quality;  // per resolution, smallest first, after the steps
  } cases[] = {
      {"shared then changed", {{0, 50}, {1, 50}, {0, 95}}, {95, 50, 90, 90}},
      {"changed back and forth", {{1, 40}, {2, 40}, {1, 95}, {2, 60}, {1, 40}}, {90, 40, 60, 90}},
      {"all then one", {{-1, 70}, {0, 30}, {3, 95}}, {30, 70, 70, 95}},
  };
  const auto px = Picture(300, 300, 3);
  const auto pyramid = Pyramid(px, 300, 300, 3, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("q.fpx");
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    PYXOLEStorage* root = nullptr;
    PYXOLEError* e = nullptr;
    ASSERT_TRUE(CreateOLEFile(name.data(), &root, &e, 0));
    delete e;
    {
      PYXImageWriter w;
      ASSERT_EQ(w.create(root, 300, 300, Space({3, 4, 5})), 0);
      ASSERT_EQ(w.numberOfResolutions(), 4);
      for (const Step& s : c.steps)
        ASSERT_EQ(s.resolution < 0 ? w.setJPEGCompression(s.quality) : w.setJPEGCompression(s.resolution, s.quality), 0);
      for (int r = 0; r < 4; ++r) EXPECT_EQ(w.resolutionInfo().entries[r].jpegQuality, c.quality[r]) << r;
      // Resolutions of one table group share its quality.
      for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) {
          if (w.resolutionInfo().entries[a].jpegTableGroup == w.resolutionInfo().entries[b].jpegTableGroup) {
            EXPECT_EQ(c.quality[a], c.quality[b]) << a << " and " << b << " share a group";
          }
        }
      }
      for (uint32_t y = 0; y < 300; ++y) ASSERT_EQ(w.writeImageLine(y, &px[y * 300 * 3]), 0);
      ASSERT_EQ(w.flush(), 0) << w.lastMessage();
    }
    delete root;
    ReadBack rb;
    std::string error;
    ASSERT_TRUE(ReadFlashPix(path, false, 0x30000102, rb, error)) << error;
    ASSERT_EQ(rb.levels.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      const double psnr = Psnr(rb.levels[i].pixels, pyramid[3 - i]);
      std::printf("%s: resolution %zu at quality %d: PSNR %.2f dB\n", c.name, i, c.quality[i], psnr);
      // Levels at quality 90 or above must reach 36 dB, and lower ones 28 dB, against the
      // reference pyramid.
      EXPECT_GE(psnr, c.quality[i] >= 90 ? 36 : 28) << "resolution " << i;
    }
    // Every stored table stream carries Huffman tables as well as quantisation tables.
    PYXOLEStorage* back = nullptr;
    ASSERT_TRUE(OpenOLEFileReadOnly(name.data(), &back, &e));
    PYXOLEPropertySet* set = nullptr;
    ASSERT_EQ(back->OpenPropertySet("\005Image Contents", &set), nullptr);
    PYXOLEPropSection* section = nullptr;
    ASSERT_EQ(set->GetSection(0, &section), 1);
    int groups = 0;
    // Table streams are looked up as (group << 16) | 0x03000001 for groups 1 to 255; a zero result
    // means the group is not stored.
    for (ULONG t = 1; t < 256; ++t) {
      PYXOLEProperty* p = nullptr;
      if (!section->GetProperty((t << 16) | 0x03000001u, &p)) continue;
      ++groups;
      const auto& bytes = p->BlobStream()->Bytes();
      bool dht = false, dqt = false;
      for (size_t i = 0; i + 1 < bytes.size(); ++i) {
        // FF C4 and FF DB are the JPEG markers for Huffman and quantisation tables; both must
        // appear somewhere in each blob.
        dht = dht || (bytes[i] == 0xFF && bytes[i + 1] == 0xC4);
        dqt = dqt || (bytes[i] == 0xFF && bytes[i + 1] == 0xDB);
      }
      EXPECT_TRUE(dht && dqt) << "table group " << t << " (" << bytes.size() << " bytes)";
    }
    // Every case leaves at least two distinct qualities, so at least two groups must be stored.
    EXPECT_GE(groups, 2);
    delete set;
    delete back;
  }
}

}  // namespace

namespace {

// YCC pictures carry the toolkit's YCC values: converting the decoded tiles
// back with the YCC to RGB converter gives the source picture again.
TEST(Writer, YccPictureConvertsBackToTheSource) {
  TempDir dir;
  const std::string path = dir.File("ycc.fpx");
  const uint32_t w = 256, h = 192;
  const auto rgb = Picture(w, h, 3, 5);
  std::vector<uint8_t> ycc = rgb;
  PYXColorConv toYcc(PYX_COCO_RGB_TO_YCC), toRgb(PYX_COCO_YCC_TO_RGB);
  // Converts in place: the three channel pointers start at bytes 0, 1 and 2, with column stride 3
  // and line stride w*3.
  ASSERT_EQ(toYcc.colorConvert(w, h, &ycc[0], 3, w * 3, &ycc[1], 3, w * 3, &ycc[2], 3, w * 3), 0);
  PYXWriteOptions o;
  std::string message;
  ASSERT_EQ(PYXWriteFlashPixFile(path.c_str(), w, h, Space({0, 1, 2}), ycc.data(), o, nullptr, &message), 0) << message;
  ReadBack rb;
  std::string error;
  // A different concise code from the RGB tests, matching the YCC colour space.
  ASSERT_TRUE(ReadFlashPix(path, true, 0x20000102, rb, error)) << error;
  std::vector<uint8_t> back = rb.levels.back().pixels;
  ASSERT_EQ(back.size(), rgb.size());
  // Converts the decoded full resolution back to RGB with the same stride layout.
  ASSERT_EQ(toRgb.colorConvert(w, h, &back[0], 3, w * 3, &back[1], 3, w * 3, &back[2], 3, w * 3), 0);
  // The colour conversions themselves round; the result stays close to the source.
  const double psnr = Psnr(back, rgb);
  std::printf("YCC round trip through the converters: PSNR %.2f dB\n", psnr);
  EXPECT_GE(psnr, 33);
}

// Rectangles in the caller's layout: blue, green, red order, bottom-up lines,
// written in two pieces, land in the image's red, green, blue channels.
TEST(Writer, RectanglesInTheCallersLayout) {
  TempDir dir;
  const std::string path = dir.File("rect.fpx");
  const uint32_t w = 100, h = 70;
  const auto rgb = Picture(w, h, 3, 9);
  // The buffer flips lines and reverses channel order: source row y goes to row h-1-y, and channel
  // c to slot 2-c.
  std::vector<uint8_t> bgrBottomUp(rgb.size());
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) bgrBottomUp[((h - 1 - y) * w + x) * 3 + (2 - c)] = rgb[(y * w + x) * 3 + c];
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  PYXOLEStorage* root = nullptr;
  PYXOLEError* e = nullptr;
  ASSERT_TRUE(CreateOLEFile(name.data(), &root, &e, 0));
  delete e;
  {
    PYXImageWriter wr;
    ASSERT_EQ(wr.create(root, w, h, Space({3, 4, 5})), 0);
    ASSERT_EQ(wr.setCompression(0), 0);
    auto rect = [&](uint32_t y0, uint32_t y1) {
      PYXImageDesc d;
      d.numberOfComponents = 3;
      const uint32_t colours[3] = {5, 4, 3};  // blue, green, red
      for (int i = 0; i < 3; ++i) {
        d.components[i].myColorType = colours[i];
        d.components[i].columnStride = 3;
        // The negative line stride walks backward through the buffer as the image goes down.
        d.components[i].lineStride = -static_cast<int32_t>(w * 3);
        // Points at the buffer row that holds image line y0; for y0 30 that is buffer row 39, at
        // channel offset i.
        d.components[i].theData = &bgrBottomUp[(size_t{h - 1 - y0} * w) * 3 + i];
      }
      // Rows y0 to y1 inclusive, across the full width.
      return wr.writeImageRectangle(0, y0, w - 1, y1, &d);
    };
    ASSERT_EQ(rect(0, 29), 0) << wr.lastMessage();
    // The second piece continues at row 30, so the two pieces cover rows 0 to 69 exactly once.
    ASSERT_EQ(rect(30, h - 1), 0) << wr.lastMessage();
    ASSERT_EQ(wr.flush(), 0) << wr.lastMessage();
  }
  delete root;
  ReadBack rb;
  std::string error;
  ASSERT_TRUE(ReadFlashPix(path, false, 0x30000102, rb, error)) << error;
  // Uncompressed, so the full resolution must match the source byte for byte.
  EXPECT_EQ(rb.levels.back().pixels, rgb);
}

}  // namespace

namespace {

// A whole resolution record, a chosen table group and tile-by-tile writing.
TEST(Writer, ResolutionRecordTableGroupsAndTiles) {
  TempDir dir;
  const std::string path = dir.File("rec.fpx");
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  PYXOLEStorage* root = nullptr;
  PYXOLEError* e = nullptr;
  ASSERT_TRUE(CreateOLEFile(name.data(), &root, &e, 0));
  delete e;
  const uint32_t w = 120, h = 100;  // 2 x 2 tiles, 2 resolutions
  const auto px = Picture(w, h, 3, 2);
  {
    PYXImageWriter wr;
    ASSERT_EQ(wr.create(root, w, h, Space({3, 4, 5})), 0);
    PYXResolution rec = wr.resolutionInfo();
    ASSERT_EQ(rec.numberOfResolutions, 2);
    rec.numberOfResolutions = 3;
    // The record must keep the image's resolution count, 2; changing it gives 10.
    EXPECT_EQ(wr.setResolutionInfo(rec), 10);
    rec.numberOfResolutions = 2;
    struct Bad {
      int option, quality, h, v;
    } bad[] = {{2, 90, 1, 1}, {4, 101, 1, 1}, {4, 90, 3, 1}, {4, 90, 1, 4}};
    for (const Bad& b : bad) {
      PYXResolution r2 = rec;
      r2.entries[0].compressionOption = b.option;
      r2.entries[0].jpegQuality = static_cast<uint8_t>(b.quality);
      r2.entries[0].horizontalSubsampling = b.h;
      r2.entries[0].verticalSubsampling = b.v;
      EXPECT_EQ(wr.setResolutionInfo(r2), 9) << b.option << " " << b.quality << " " << b.h << " " << b.v;
    }
    // Small resolution uncompressed, full one subsampled with zero taken as one... and 2 x 2.
    rec.entries[0].compressionOption = 0;
    rec.entries[1].horizontalSubsampling = 2;
    rec.entries[1].verticalSubsampling = 2;
    ASSERT_EQ(wr.setResolutionInfo(rec), 0) << wr.lastMessage();
    // A group can be selected only after its table stream exists.
    EXPECT_EQ(wr.selectJPEGTableGroup(1, 7), 19) << "group 7 holds no table stream yet";
    ASSERT_EQ(wr.createJPEGTableGroupByGroupID(7, 80), 0);
    ASSERT_EQ(wr.selectJPEGTableGroup(1, 7), 0);
    // Group 0 is refused with 19, and resolution 2 is out of range, giving 10.
    EXPECT_EQ(wr.selectJPEGTableGroup(0, 0), 19);
    EXPECT_EQ(wr.selectJPEGTableGroup(2, 7), 10);
    // Selecting group 7, created at quality 80, gives resolution 1 that quality.
    EXPECT_EQ(wr.resolutionInfo().entries[1].jpegQuality, 80);
    // Full-resolution tiles, each a full tile buffer whose inside part is taken.
    std::vector<uint8_t> tile(64 * 64 * 3);
    for (uint32_t t = 0; t < 4; ++t) {
      const uint32_t x0 = (t % 2) * 64, y0 = (t / 2) * 64;
      // Pixels outside the image are filled with 0xEE; the writer keeps only the part inside
      // 120x100.
      std::fill(tile.begin(), tile.end(), 0xEE);
      for (uint32_t y = 0; y < 64 && y0 + y < h; ++y)
        for (uint32_t x = 0; x < 64 && x0 + x < w; ++x)
          std::memcpy(&tile[(y * 64 + x) * 3], &px[((y0 + y) * w + x0 + x) * 3], 3);
      ASSERT_EQ(wr.writeImageTile(t, tile.data()), 0);
    }
    // This level has only tiles 0 to 3, so index 4 is refused with 40.
    EXPECT_EQ(wr.writeImageTile(4, tile.data()), 40);
    ASSERT_EQ(wr.flush(), 0) << wr.lastMessage();
  }
  delete root;
  ReadBack rb;
  std::string error;
  ASSERT_TRUE(ReadFlashPix(path, false, 0x30000102, rb, error)) << error;
  ASSERT_EQ(rb.levels.size(), 2u);
  // Level 0 was set uncompressed, so its tiles must all be raw.
  EXPECT_EQ(rb.levels[0].jpegTiles, 0u);
  EXPECT_GT(rb.levels[0].rawTiles, 0u);
  ASSERT_FALSE(rb.levels[1].subtypes.empty());
  for (uint32_t subtype : rb.levels[1].subtypes) {
    EXPECT_EQ(subtype >> 24, 7u);
    // 0x22 is the 2x2 subsampling set on entry 1.
    EXPECT_EQ((subtype >> 8) & 0xFF, 0x22u);
  }
  EXPECT_EQ(rb.maxTableIndex, 7u) << "the unused default group is not stored";
  EXPECT_GE(Psnr(rb.levels[1].pixels, px), 33);
  const auto pyramid = Pyramid(px, w, h, 3, 2);
  // The raw small level must equal the filter's output exactly.
  EXPECT_EQ(rb.levels[0].pixels, pyramid[1]);
}

}  // namespace
