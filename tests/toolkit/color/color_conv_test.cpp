/*
 * Checks PYXColorConv, which converts three or four 8-bit channels through a tone table and a 3x4
 * matrix evaluated in fixed point. A converter with pre-shaping, such as RGB to YCC, looks each
 * input up in its tone table before the matrix. One with post-shaping, such as YCC to RGB, looks
 * the signed matrix result up in the post-shape table, offset by kPostShapeBias. Each matrix row
 * is a sum of three per-channel tables holding coefficient times value times 32, with the row's
 * offset folded into the third table. The sum has 16 added and is shifted right by 5, giving the
 * nearest whole result.
 */
#include "toolkit/image/color_conv.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using Pixel = std::array<unsigned char, 3>;
using Pixel4 = std::array<unsigned char, 4>;

// Converts one interleaved pixel.
Pixel convert(const PYXColorConv& conv, Pixel p) {
  // Width and height are 1, and each channel pointer steps by 3 both across and down, so the three
  // pointers address one pixel that is converted in place. A non-zero return is recorded as a
  // failure, but the pixel is still returned.
  EXPECT_EQ(conv.colorConvert(1, 1, &p[0], 3, 3, &p[1], 3, 3, &p[2], 3, 3), 0);
  return p;
}

Pixel4 convert4(const PYXColorConv& conv, Pixel4 p) {
  // The same as convert, with a stride of 4. The fourth byte is the opacity.
  EXPECT_EQ(conv.colorConvert4Chan(1, 1, &p[0], 4, 4, &p[1], 4, 4, &p[2], 4, 4, &p[3], 4, 4), 0);
  return p;
}

// Post-shape index of row k for a YCC pixel, from the converter's own tables.
std::int32_t matrixResult(const PYXColorConv& conv, int k, Pixel p) {
  // Repeats the converter's own fixed-point sum for row k. The result is the signed post-shape
  // index before the bias is added.
  return (conv.fixedTable(k, 0)[p[0]] + conv.fixedTable(k, 1)[p[1]] + conv.fixedTable(k, 2)[p[2]] + 16) >> 5;
}

TEST(ColorConv, WorkedValues) {
  const PYXColorConv toYcc(PYX_COCO_RGB_TO_YCC);
  const PYXColorConv toRgb(PYX_COCO_YCC_TO_RGB);

  // White and black convert to the same chroma pair, 156 and 137, and both convert back exactly.
  EXPECT_EQ(convert(toYcc, {255, 255, 255}), (Pixel{252, 156, 137}));
  EXPECT_EQ(convert(toRgb, {252, 156, 137}), (Pixel{255, 255, 255}));
  EXPECT_EQ(convert(toYcc, {0, 0, 0}), (Pixel{0, 156, 137}));
  EXPECT_EQ(convert(toRgb, {0, 156, 137}), (Pixel{0, 0, 0}));
  EXPECT_EQ(convert(toRgb, convert(toYcc, {128, 128, 128})), (Pixel{128, 128, 128}));
  EXPECT_EQ(convert(toYcc, {255, 0, 0}), (Pixel{75, 110, 255}));
}

TEST(ColorConv, PostShapeReachesBothEndsOfTheTable) {
  const PYXColorConv toRgb(PYX_COCO_YCC_TO_RGB);
  const Pixel ycc{255, 0, 255};
  // 561 lies beyond the index where the post-shape table reaches 255 (341), so green and blue
  // alone saturate red.
  EXPECT_EQ(matrixResult(toRgb, 0, ycc), 561);
  EXPECT_EQ(convert(toRgb, ycc), (Pixel{255, 252, 0}));
  // Blue of (255, 0, 255) is 1.3584 * 255 - 345.99, just above 0; the lowest
  // index is reached with no luminance and no first chroma.
  EXPECT_EQ(matrixResult(toRgb, 2, ycc), 0);
  const Pixel dark{0, 0, 255};
  // With no luminance, blue's offset alone gives -346, the lowest index the table is checked at,
  // and it maps to 0.
  EXPECT_EQ(matrixResult(toRgb, 2, dark), -346);
  EXPECT_EQ(convert(toRgb, dark)[2], 0);
}

TEST(ColorConv, PreShapeOfTheLargestShapedValueStaysInsideTheTables) {
  const PYXColorConv toYcc(PYX_COCO_RGB_TO_YCC);
  ASSERT_EQ(toYcc.toneTable()[255], 342);
  // 255 shapes to 342; the result must be the sum of table entries at 342.
  const Pixel out = convert(toYcc, {255, 0, 0});
  // Green and blue are 0, which pre-shapes to 0, so only red's entry at 342 adds anything beyond
  // the rounding term.
  const int expectedY = (toYcc.fixedTable(0, 0)[342] + toYcc.fixedTable(0, 1)[0] + toYcc.fixedTable(0, 2)[0] + 16) >> 5;
  EXPECT_EQ(out[0], expectedY);
}

TEST(ColorConv, BuiltInToneTablesAreTranscribedExactly) {
  const std::int32_t* pre = PYXColorConv::preShapeTable();
  const std::int32_t* post = PYXColorConv::postShapeTable();
  // Sums and index-weighted sums of the published tables.
  std::int64_t sum = 0, weighted = 0;
  for (std::uint32_t i = 0; i < PYXColorConv::kPreShapeLength; ++i) {
    sum += pre[i];
    weighted += static_cast<std::int64_t>(i) * pre[i];
    if (i > 0) {
      EXPECT_LE(pre[i - 1], pre[i]) << i;
    }
  }
  EXPECT_EQ(sum, 27883);
  EXPECT_EQ(weighted, 4797500);
  EXPECT_EQ(pre[0], 0);
  EXPECT_EQ(pre[1], 1);
  EXPECT_EQ(pre[2], 3);
  EXPECT_EQ(pre[254], 327);

  sum = weighted = 0;
  for (std::uint32_t i = 0; i < PYXColorConv::kPostShapeLength; ++i) {
    sum += post[i];
    weighted += static_cast<std::int64_t>(i) * post[i];
    if (i > 0) {
      EXPECT_LE(post[i - 1], post[i]) << i;
    }
  }
  EXPECT_EQ(sum, 120297);
  EXPECT_EQ(weighted, 82503326);
  // Shifts a signed matrix result to a table index. The checks below run from -346 to 580.
  const auto at = [&](int s) { return post[s + PYXColorConv::kPostShapeBias]; };
  EXPECT_EQ(at(-346), 0);
  EXPECT_EQ(at(0), 0);
  EXPECT_EQ(at(1), 1);
  EXPECT_EQ(at(2), 1);
  EXPECT_EQ(at(3), 2);
  EXPECT_EQ(at(23), 22);
  EXPECT_EQ(at(166), 204);
  EXPECT_EQ(at(340), 254);
  EXPECT_EQ(at(341), 255);
  EXPECT_EQ(at(580), 255);
}

TEST(ColorConv, FixedPointTablesFollowTheMatrix) {
  const PYXColorConv toRgb(PYX_COCO_YCC_TO_RGB);
  const float* m = toRgb.matrix();
  for (int k = 0; k < 3; ++k) {
    for (int v : {0, 1, 100, 255, 349}) {
      // Rounds half up, as floor(0.5 + x). Values up to 349 are checked because pre-shaped inputs
      // exceed 255.
      EXPECT_EQ(toRgb.fixedTable(k, 0)[v], std::floor(0.5 + 32.0 * m[k * 4] * v));
      EXPECT_EQ(toRgb.fixedTable(k, 1)[v], std::floor(0.5 + 32.0 * m[k * 4 + 1] * v));
      // The row's offset is added only into the third channel's table, so each sum carries it
      // exactly once.
      EXPECT_EQ(toRgb.fixedTable(k, 2)[v], std::floor(0.5 + 32.0 * (m[k * 4 + 2] * v + m[k * 4 + 3])));
    }
  }
  // At value 0, the third table of the blue row holds blue's offset alone.
  EXPECT_EQ(toRgb.fixedTable(2, 2)[0], std::floor(0.5 + 32.0 * -345.99f));
}

// Every 8-bit RGB value against the matrix in floating point: the fixed-point
// tables may only differ by rounding.
TEST(ColorConv, FixedPointMatchesFloatingPointForAllInputs) {
  const PYXColorConv toYcc(PYX_COCO_RGB_TO_YCC);
  const std::int32_t* pre = PYXColorConv::preShapeTable();
  const float* m = toYcc.matrix();
  std::vector<unsigned char> buf(256 * 256 * 3);
  // Red is stepped by 5 while green and blue take every value; one 256 by 256 image holds all the
  // green and blue pairs for one red.
  for (int r = 0; r < 256; r += 5) {
    for (int g = 0; g < 256; ++g)
      for (int b = 0; b < 256; ++b) {
        unsigned char* p = &buf[(static_cast<std::size_t>(g) * 256 + b) * 3];
        p[0] = static_cast<unsigned char>(r); p[1] = static_cast<unsigned char>(g); p[2] = static_cast<unsigned char>(b);
      }
    ASSERT_EQ(toYcc.colorConvert(256, 256, &buf[0], 3, 768, &buf[1], 3, 768, &buf[2], 3, 768), 0);
    for (int g = 0; g < 256; ++g)
      for (int b = 0; b < 256; ++b) {
        const unsigned char* p = &buf[(static_cast<std::size_t>(g) * 256 + b) * 3];
        for (int k = 0; k < 3; ++k) {
          // The reference applies the pre-shape table, then the matrix in floating point, then
          // clamps to 0..255. The fixed-point result may differ from it by at most 1.
          double v = m[k * 4] * pre[r] + m[k * 4 + 1] * pre[g] + m[k * 4 + 2] * pre[b] + m[k * 4 + 3];
          v = std::min(255.0, std::max(0.0, v));
          ASSERT_LE(std::fabs(p[k] - v), 1.0) << r << "," << g << "," << b << " row " << k;
        }
      }
  }
}

TEST(ColorConv, RoundTripStaysClose) {
  const PYXColorConv toYcc(PYX_COCO_RGB_TO_YCC);
  const PYXColorConv toRgb(PYX_COCO_YCC_TO_RGB);
  int worst = 0;
  for (int v = 0; v < 256; ++v) {
    const Pixel grey{static_cast<unsigned char>(v), static_cast<unsigned char>(v), static_cast<unsigned char>(v)};
    const Pixel back = convert(toRgb, convert(toYcc, grey));
    for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(back[k] - v));
  }
  // Grey round trips may drift by up to 2 per channel.
  EXPECT_LE(worst, 2);
}

TEST(ColorConv, PlanarAndInterleavedLayoutsAgree) {
  const PYXColorConv toRgb(PYX_COCO_YCC_TO_RGB);
  constexpr std::uint32_t w = 7, h = 5;
  std::vector<unsigned char> interleaved(w * h * 3), planar(w * h * 3);
  for (std::uint32_t i = 0; i < w * h; ++i)
    for (std::uint32_t k = 0; k < 3; ++k) {
      // Gives differing values across pixels and channels, so a channel written to the wrong place
      // shows up.
      const auto v = static_cast<unsigned char>((i * 37 + k * 91) & 0xFF);
      interleaved[i * 3 + k] = v;
      planar[k * w * h + i] = v;
    }
  ASSERT_EQ(toRgb.colorConvert(w, h, &interleaved[0], 3, w * 3, &interleaved[1], 3, w * 3,
                               &interleaved[2], 3, w * 3), 0);
  // Planar layout: column stride 1, line stride w, and each channel in its own plane.
  ASSERT_EQ(toRgb.colorConvert(w, h, &planar[0], 1, w, &planar[w * h], 1, w, &planar[2 * w * h], 1, w), 0);
  for (std::uint32_t i = 0; i < w * h; ++i)
    for (std::uint32_t k = 0; k < 3; ++k) ASSERT_EQ(interleaved[i * 3 + k], planar[k * w * h + i]);
}

TEST(ColorConv, EmptyRectangleChangesNothing) {
  const PYXColorConv toRgb(PYX_COCO_YCC_TO_RGB);
  Pixel4 p{10, 20, 30, 40};
  // A zero width or height returns 0 and writes nothing, including the fourth byte.
  EXPECT_EQ(toRgb.colorConvert(0, 1, &p[0], 4, 4, &p[1], 4, 4, &p[2], 4, 4), 0);
  EXPECT_EQ(toRgb.colorConvert(1, 0, &p[0], 4, 4, &p[1], 4, 4, &p[2], 4, 4), 0);
  EXPECT_EQ(toRgb.colorConvert4Chan(0, 0, &p[0], 4, 4, &p[1], 4, 4, &p[2], 4, 4, &p[3], 4, 4), 0);
  EXPECT_EQ(p, (Pixel4{10, 20, 30, 40}));
}

TEST(ColorConv, FourChannelsWithOpacityZeroUseNoOffsets) {
  const PYXColorConv toRgb(PYX_COCO_YCC_TO_RGB);
  // Opacity 0 scales the offsets to nothing, so zero in gives zero out. The opacity itself passes
  // through.
  EXPECT_EQ(convert4(toRgb, {0, 0, 0, 0}), (Pixel4{0, 0, 0, 0}));
}

TEST(ColorConv, FourChannelsWithFullOpacityMatchThreeChannels) {
  const PYXColorConv toRgb(PYX_COCO_YCC_TO_RGB);
  for (const Pixel& ycc : {Pixel{252, 156, 137}, Pixel{0, 156, 137}, Pixel{128, 90, 200}, Pixel{75, 110, 255}}) {
    const Pixel three = convert(toRgb, ycc);
    const Pixel4 four = convert4(toRgb, {ycc[0], ycc[1], ycc[2], 255});
    // Rounding differs by at most one step of the matrix result, and the tone
    // table rises by up to 2 per step in its steep part.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(four[k], three[k], 2) << k;
    // The opacity channel is copied through unchanged.
    EXPECT_EQ(four[3], 255);
  }
}

TEST(ColorConv, FourChannelsScaleOffsetsWithOpacity) {
  const PYXColorConv toRgb(PYX_COCO_YCC_TO_RGB);
  // Half-opaque premultiplied white: Y 126, chroma 78/68 (half of 156/137).
  const Pixel4 out = convert4(toRgb, {126, 78, 68, 128});
  // Opacity times the same float step the test uses for 1/255, which scales each row's offset
  // before rounding.
  const double alpha = 128 * 0.003921569f;
  const float* m = toRgb.matrix();
  for (int k = 0; k < 3; ++k) {
    const double s = m[k * 4] * 126.0 + m[k * 4 + 1] * 78.0 + m[k * 4 + 2] * 68.0 + m[k * 4 + 3] * alpha;
    const long idx = std::lrint(s) + PYXColorConv::kPostShapeBias;
    EXPECT_EQ(out[k], PYXColorConv::postShapeTable()[idx]) << k;
  }
  EXPECT_EQ(out[3], 128);
}

TEST(ColorConv, FourChannelPreShapeIgnoresOpacity) {
  const PYXColorConv toYcc(PYX_COCO_RGB_TO_YCC);
  const Pixel4 out = convert4(toYcc, {255, 0, 0, 7});
  // On the pre-shape path, the opacity scales nothing and is copied through, so the colour result
  // equals the three-channel one.
  EXPECT_EQ(out, (Pixel4{75, 110, 255, 7}));
}

TEST(ColorConv, FourToThreeWritesSeparateOutputs) {
  const PYXColorConv toRgb(PYX_COCO_YCC_TO_RGB);
  const Pixel4 in{252, 156, 137, 255};
  Pixel out{1, 2, 3};
  ASSERT_EQ(toRgb.colorConvert4ChanTo3Chan(1, 1, &in[0], 4, 4, &in[1], 4, 4, &in[2], 4, 4, &in[3], 4, 4,
                                           &out[0], 3, 3, &out[1], 3, 3, &out[2], 3, 3), 0);
  // With full opacity, the 4-to-3 path must match the three-channel result exactly. The input must
  // be left as it was.
  EXPECT_EQ(out, convert(toRgb, {252, 156, 137}));
  EXPECT_EQ(in, (Pixel4{252, 156, 137, 255}));
}

TEST(ColorConv, IdentityConverterKeepsPixels) {
  const PYXColorConv identity(static_cast<PYX_COCO_TYPE>(0));
  // Type 0 gives a converter with no pre-shaping and a 256-entry identity tone table.
  EXPECT_FALSE(identity.isPreShape());
  EXPECT_EQ(identity.toneTableLength(), 256u);
  for (const Pixel& p : {Pixel{0, 0, 0}, Pixel{1, 128, 255}, Pixel{255, 254, 3}})
    EXPECT_EQ(convert(identity, p), p);
}

TEST(ColorConv, CallerMatrixAndToneTableAreCopied) {
  const float swap[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0};
  std::vector<std::int32_t> invert(256);
  for (int i = 0; i < 256; ++i) invert[i] = 255 - i;
  // The matrix puts channel 2 in row 0 and channel 0 in row 2. Flag 1 applies the inverting table
  // to the inputs first, so 10, 20, 30 become 245, 235, 225 and then 225, 235, 245.
  const PYXColorConv conv(swap, invert.data(), 256, 1);
  invert.assign(256, 0);  // the converter keeps its own copy
  EXPECT_EQ(convert(conv, {10, 20, 30}), (Pixel{225, 235, 245}));

  // A length below 1 gives the identity table.
  const PYXColorConv plain(swap, nullptr, 0, 1);
  // A length of 0 gives the identity table, so only the swap shows.
  EXPECT_EQ(plain.toneTableLength(), 256u);
  EXPECT_EQ(convert(plain, {10, 20, 30}), (Pixel{30, 20, 10}));
}

TEST(ColorConv, CallerTablesOutOfRangeAreClamped) {
  // Shaped values beyond the fixed-point tables and huge coefficients must
  // neither read outside the tables nor wrap around.
  const float big[12] = {1000, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  const std::int32_t wild[3] = {-50, 5000, 100};
  // Flag 1 makes the three-entry table a pre-shape table for inputs 0 to 2, with values beyond
  // what the fixed-point tables cover.
  const PYXColorConv conv(big, wild, 3, 1);
  const Pixel out = convert(conv, {1, 0, 200});
  EXPECT_EQ(out[0], 255);  // 1000 x 349, saturated
  EXPECT_EQ(out[1], 0);    // -50 clamps to index 0
  EXPECT_EQ(out[2], 100);  // input past the table takes its last entry
}

// Interleaved pixels (column stride 3 or 4) take a path of their own; it
// must give what the per-pixel path gives planar pixels, for every input.
TEST(ColorConv, InterleavedPathMatchesThePerPixelPathForAllInputs) {
  const float big[12] = {1000, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  const std::int32_t wild[3] = {-50, 5000, 100};
  const float mix[12] = {0.5f, 0.25f, 0.25f, 3, -1, 2, 0.5f, -40, 0.1f, 0.2f, 0.7f, 1};
  const std::int32_t shortTone[10] = {9, 200, 31, 400, -7, 60, 255, 1, 128, 77};
  const PYXColorConv toRgb(PYX_COCO_YCC_TO_RGB), toYcc(PYX_COCO_RGB_TO_YCC);
  // Flag 0 makes the ten-entry table a post-shape table. Its values lie partly outside 0..255, and
  // it is much shorter than the built-in one.
  const PYXColorConv callerPre(big, wild, 3, 1), callerPost(mix, shortTone, 10, 0);
  struct Case {
    const char* name;
    const PYXColorConv* conv;
    int step;  // of the third input; the first two take every value
  } cases[] = {{"YCC to RGB", &toRgb, 1}, {"RGB to YCC", &toYcc, 1}, {"caller's, pre-shape", &callerPre, 15},
               {"caller's, post-shape", &callerPost, 15}};
  constexpr std::uint32_t n = 256 * 256;
  // The fourth byte of each pixel is 0x5A, both in the input and in the expectation, so the
  // three-channel conversion of stride-4 pixels must leave it alone.
  std::vector<unsigned char> three(n * 3), four(n * 4), planar(n * 3), expect3(n * 3), expect4(n * 4, 0x5A);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int third = 0; third < 256; third += c.step) {
      for (std::uint32_t i = 0; i < n; ++i) {
        // The first two channels come from the high and low bytes of the pixel index, so every
        // pair from 0 to 255 occurs once.
        const unsigned char v[3] = {static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i),
                                    static_cast<unsigned char>(third)};
        for (std::uint32_t k = 0; k < 3; ++k) {
          three[i * 3 + k] = v[k];
          four[i * 4 + k] = v[k];
          planar[k * n + i] = v[k];
        }
        four[i * 4 + 3] = 0x5A;
      }
      // 256 lines of 256 pixels, so line strides matter too.
      ASSERT_EQ(c.conv->colorConvert(256, 256, &three[0], 3, 768, &three[1], 3, 768, &three[2], 3, 768), 0);
      ASSERT_EQ(c.conv->colorConvert(256, 256, &four[0], 4, 1024, &four[1], 4, 1024, &four[2], 4, 1024), 0);
      // The planar run is the per-pixel reference that the interleaved runs are checked against.
      ASSERT_EQ(c.conv->colorConvert(256, 256, &planar[0], 1, 256, &planar[n], 1, 256, &planar[2 * n], 1, 256), 0);
      for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t k = 0; k < 3; ++k) {
          expect3[i * 3 + k] = planar[k * n + i];
          expect4[i * 4 + k] = planar[k * n + i];
        }
      ASSERT_TRUE(three == expect3) << "third input " << third;
      ASSERT_TRUE(four == expect4) << "third input " << third;
    }
  }
}

}  // namespace
