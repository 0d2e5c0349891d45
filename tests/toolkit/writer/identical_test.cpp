// The writer's output does not depend on how it is computed: every layout,
// colour space, quality, subsampling and decimation setting gives the same
// file bytes with 1, 2 and 4 threads, and the same bytes as the single-thread
// writer this code replaced (its files' digests are kept below). The
// decimation kernels equal a plain reference implementation kept here.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "readback.h"
#include "toolkit/image/decimation.h"
#include "toolkit/view/view_write.h"

namespace {

// Gradients with texture and a flat corner (single-colour tiles).
std::vector<uint8_t> Picture(uint32_t w, uint32_t h, int channels) {
  // Every channel is constant (90 + 10c) in the 70 x 70 top-left corner, so the first 64 x 64 tile
  // has a single colour.
  std::vector<uint8_t> v(size_t{w} * h * channels);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        double value = 40 + 150.0 * (c % 2 ? x : y) / (c % 2 ? w : h) + 30 * std::sin((x + 3 * c) / 9.0) * std::cos(y / 13.0);
        if (x < 70 && y < 70) value = 90 + 10 * c;
        v[(size_t{y} * w + x) * channels + c] = static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 255.0)));
      }
  return v;
}

// 64-bit FNV-1a, with the standard offset basis and prime, over the file bytes.
uint64_t Fnv1a(const std::vector<char>& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (char b : bytes) h = (h ^ static_cast<uint8_t>(b)) * 1099511628211ull;
  return h;
}

// The file's bytes with the image summary's creation time (the second the
// file was written, between `from` and `to`) zeroed: everything else must match.
std::vector<char> FileBytes(const std::string& path, time_t from, time_t to) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (time_t t = from; t <= to; ++t) {
    // Converts Unix seconds to a Windows FILETIME: 100 ns ticks counted from 1601, so t = 0 gives
    // 116444736000000000. Each second in [from, to] is searched as 8 little-endian bytes, and
    // every match is zeroed.
    const uint64_t filetime = static_cast<uint64_t>(t) * 10000000ull + 116444736000000000ull;
    char pattern[8];
    for (int i = 0; i < 8; ++i) pattern[i] = static_cast<char>(filetime >> (8 * i));
    // fill_n returns the position just past the zeroed bytes, so the search resumes after each
    // match.
    for (auto it = bytes.begin(); (it = std::search(it, bytes.end(), pattern, pattern + 8)) != bytes.end();)
      it = std::fill_n(it, 8, 0);
  }
  return bytes;
}

struct Case {
  const char* name;
  uint32_t width, height;
  std::vector<uint32_t> colors;
  int compression, quality, hSub, vSub, convert, decimation;
  bool view, hierarchical, singleColorTiles;
  uint64_t digest;  // of the file the single-thread writer wrote before
};

class SameBytes : public ::testing::TestWithParam<Case> {};

TEST_P(SameBytes, OneTwoAndFourThreadsWriteTheSameFile) {
  const Case& c = GetParam();
  TempDir dir;
  const std::vector<uint8_t> source = Picture(c.width, c.height, static_cast<int>(c.colors.size()));
  PYXColorSpace_T space = PYXEmptyColorSpace();
  space.uncalibrated = 0;
  space.componentCount = static_cast<uint16_t>(c.colors.size());
  for (size_t i = 0; i < c.colors.size(); ++i) space.components[i] = {c.colors[i], 0};
  PYXWriteOptions o;
  o.view = c.view;
  o.compression = c.compression;
  o.quality = c.quality;
  o.hSub = c.hSub, o.vSub = c.vSub, o.convert = c.convert;
  o.hierarchical = c.hierarchical;
  o.singleColorTiles = c.singleColorTiles;
  o.decimation = c.decimation;
  o.creationTime = 0x01D9000012345678ull;  // fixed, so that the bytes can be compared
  std::vector<char> first;
  // One thread runs first, so the digest check applies to that file, and the 2- and 4-thread files
  // are compared byte for byte against it.
  for (const char* threads : {"1", "2", "4"}) {
    // The thread count for the next write is set through this environment variable, overwriting
    // any earlier value.
    ASSERT_EQ(setenv("VX410_FPX_THREADS", threads, 1), 0);
    const std::string path = dir.File(std::string("t") + threads + ".fpx");
    std::string message;
    // The write's second is bracketed by the clock readings before and after it, so FileBytes
    // searches a window of seconds.
    const time_t from = time(nullptr);
    ASSERT_EQ(PYXWriteFlashPixFile(path.c_str(), c.width, c.height, space, source.data(), o, nullptr, &message), 0)
        << message;
    const std::vector<char> bytes = FileBytes(path, from, time(nullptr));
    ASSERT_FALSE(bytes.empty());
    // The digest is printed in the same literal form as the digests in the case table.
    std::printf("%s with %s thread(s): %zu bytes, digest 0x%016llxull\n", c.name, threads, bytes.size(),
                static_cast<unsigned long long>(Fnv1a(bytes)));
    if (first.empty()) {
      first = bytes;
      EXPECT_EQ(Fnv1a(bytes), c.digest) << "differs from the file the single-thread writer wrote";
    } else {
      EXPECT_TRUE(bytes == first) << threads << " threads changed the file";
    }
  }
  // Unset so that later tests do not inherit the last thread count.
  unsetenv("VX410_FPX_THREADS");
}

// The cases cover compression 0 (uncompressed), decimation settings 3, 6 and 8, and both view and
// plain files. one_tile_plus_one is 65 wide, which adds a one-pixel second tile column.
INSTANTIATE_TEST_SUITE_P(
    Writer, SameBytes,
    ::testing::Values(
        Case{"rgb_view", 700, 500, {3, 4, 5}, 4, 90, 1, 1, 1, 8, true, true, true, 0x3d67fcdffc73b147ull},
        Case{"rgb_plain_q50_420", 640, 480, {3, 4, 5}, 4, 50, 2, 2, 1, 8, false, true, true, 0x89876f72249f1868ull},
        Case{"rgb_422_q100", 300, 200, {3, 4, 5}, 4, 100, 2, 1, 1, 8, true, true, true, 0x6c0b963734786b52ull},
        Case{"rgb_unrotated_7taps", 200, 130, {3, 4, 5}, 4, 90, 1, 1, 0, 6, true, true, true, 0x4fd5f2d12e619993ull},
        Case{"rgb_5taps_no_single", 333, 222, {3, 4, 5}, 4, 75, 1, 1, 1, 3, true, true, false, 0x36e395aea618f08dull},
        Case{"ycc", 300, 200, {0, 1, 2}, 4, 90, 1, 1, 0, 8, true, true, true, 0xf45da635da77eab4ull},
        Case{"ycc_subsampled", 300, 200, {0, 1, 2}, 4, 90, 2, 2, 0, 8, true, true, true, 0x2acea4751a978153ull},
        Case{"mono", 257, 129, {6}, 4, 90, 1, 1, 0, 8, true, true, true, 0x440d3276604d5fb9ull},
        Case{"mono_opacity", 130, 70, {6, 27}, 4, 90, 1, 1, 0, 8, true, true, true, 0x50a638ba97a208cdull},
        Case{"rgb_opacity", 200, 150, {3, 4, 5, 27}, 4, 90, 1, 1, 1, 8, true, true, true, 0xed59fa5c88237510ull},
        Case{"rgb_opacity_subsampled", 200, 150, {3, 4, 5, 27}, 4, 90, 2, 2, 1, 8, true, true, true, 0x794a7855d06695d7ull},
        Case{"ycc_opacity", 200, 150, {0, 1, 2, 27}, 4, 90, 1, 1, 0, 8, true, true, true, 0x22617d5aeed7a840ull},
        Case{"uncompressed_rgb", 333, 111, {3, 4, 5}, 0, 90, 1, 1, 0, 8, true, true, true, 0xb29044af9b95a3b9ull},
        Case{"uncompressed_mono_plain", 64, 64, {6}, 0, 90, 1, 1, 0, 8, false, true, true, 0xf88934c606245ff6ull},
        Case{"one_pixel", 1, 1, {3, 4, 5}, 4, 90, 1, 1, 1, 8, true, true, true, 0xab2855f630d80678ull},
        Case{"one_tile_plus_one", 65, 64, {3, 4, 5}, 4, 90, 1, 1, 1, 8, true, true, true, 0xed1c187e30d84460ull}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Today's kernels as first written: per-tap table lookups at the edges,
// products inside, a horizontal then a vertical pass over 32-bit sums.
std::vector<uint8_t> ReferenceDecimate(const uint8_t* in, uint32_t width, uint32_t height, int channels, int taps) {
  // Each kernel sums to 128: 8+32+48+32+8, 2+12+30+40+30+12+2, and 1+4+14+28+34+28+14+4+1.
  static const int k5[5] = {8, 32, 48, 32, 8};
  static const int k7[7] = {2, 12, 30, 40, 30, 12, 2};
  static const int k9[9] = {1, 4, 14, 28, 34, 28, 14, 4, 1};
  // Any tap count other than 5 or 7 uses the 9-tap kernel.
  const int* k = taps == 5 ? k5 : (taps == 7 ? k7 : k9);
  auto finish = [](int32_t sum) {
    // Divides by 128 with rounding to nearest, then clamps to 0..255: a sum of 4416 gives (4416 +
    // 64) >> 7 = 35.
    sum = (sum + 64) >> 7;
    return static_cast<uint8_t>(sum < 0 ? 0 : (sum > 255 ? 255 : sum));
  };
  // Indexes past either edge repeat the first or the last sample.
  auto clampIndex = [](long at, uint32_t count) {
    return static_cast<size_t>(at < 0 ? 0 : (at > static_cast<long>(count) - 1 ? count - 1 : at));
  };
  const size_t ow = (size_t{width} + 1) / 2, oh = (size_t{height} + 1) / 2, ch = static_cast<size_t>(channels);
  // `half` holds the horizontally filtered rows at full height; the vertical pass reads it.
  std::vector<uint8_t> half(ow * height * ch), out(ow * oh * ch);
  for (size_t y = 0; y < height; ++y)
    for (size_t i = 0; i < ow; ++i)
      for (size_t c = 0; c < ch; ++c) {
        int32_t sum = 0;
        for (int t = 0; t < taps; ++t)
          sum += k[t] * in[(y * width + clampIndex(static_cast<long>(2 * i) - taps / 2 + t, width)) * ch + c];
        half[(y * ow + i) * ch + c] = finish(sum);
      }
  for (size_t j = 0; j < oh; ++j)
    for (size_t x = 0; x < ow * ch; ++x) {
      int32_t sum = 0;
      for (int t = 0; t < taps; ++t)
        sum += k[t] * half[clampIndex(static_cast<long>(2 * j) - taps / 2 + t, height) * ow * ch + x];
      out[j * ow * ch + x] = finish(sum);
    }
  return out;
}

TEST(Decimation, EveryKernelEqualsThePlainReference) {
  // A fixed seed makes the inputs the same on every run.
  std::mt19937 random(17);
  // The sizes include single rows and columns, odd sizes, and sizes just above and below the
  // 64-pixel tile size.
  const uint32_t sizes[][2] = {{1, 1}, {2, 1}, {1, 2}, {3, 3}, {5, 4}, {8, 9}, {9, 8}, {17, 33}, {64, 64},
                               {65, 63}, {130, 7}, {257, 129}};
  for (int taps : {5, 7, 9}) {
    PYXDecimationFilter filter(taps);
    for (int channels = 1; channels <= 4; ++channels)
      for (const auto& size : sizes) {
        const uint32_t w = size[0], h = size[1];
        // Random bytes, with the extremes (0 and 255 runs) that reach the rounding limits.
        std::vector<uint8_t> in(size_t{w} * h * channels);
        for (size_t i = 0; i < in.size(); ++i)
          in[i] = (i / 7) % 5 == 0 ? 255 : ((i / 11) % 7 == 0 ? 0 : static_cast<uint8_t>(random()));
        std::vector<uint8_t> out;
        filter.decimate(in.data(), w, h, channels, out);
        ASSERT_EQ(out, ReferenceDecimate(in.data(), w, h, channels, taps))
            << taps << " taps, " << channels << " channels, " << w << " x " << h;
      }
  }
}

}  // namespace

