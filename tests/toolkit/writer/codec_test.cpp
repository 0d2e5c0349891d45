// The tile compressor and the decimation filters on their own: table streams,
// abbreviated tiles decoded by the toolkit's decoder and by djpeg, and the
// filters' arithmetic.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "toolkit/image/decimation.h"
#include "toolkit/image/jpeg_compress.h"
#include "toolkit/image/jpeger.h"

namespace {

// A table source that answers only when asked for property `id`: it then hands back `bytes` with
// the type value 65 and returns true, and for any other id it returns false, so the decoder finds
// tables only under that exact id.
struct OneTable : PYXJPEGTableSource {
  std::vector<uint8_t> bytes;
  uint32_t id = 0;
  bool readTableProperty(uint32_t want, uint16_t& vt, std::vector<uint8_t>& out) override {
    if (want != id) return false;
    vt = 65;
    out = bytes;
    return true;
  }
};

// Builds a 64 x 64 tile of `ch` interleaved channels: channel 0 ramps with x, channel 1 with y,
// the rest with x + y, each with a sine ripple. The values stay in 40..206, so the cast never
// wraps; for example, x = 63 in channel 0 gives at most 60 + 126 + 20.
std::vector<uint8_t> Tile(int ch) {
  std::vector<uint8_t> v(64 * 64 * ch);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      for (int c = 0; c < ch; ++c)
        v[(y * 64 + x) * ch + c] = static_cast<uint8_t>(60 + (c == 0 ? 2 * x : c == 1 ? 2 * y : x + y) +
                                                        20 * std::sin(x / 5.0 + c));
  return v;
}

// Sums squared differences over a.size() bytes (b must be at least as long) and returns
// 10·log10(255² / MSE). Identical buffers return 99 instead of infinity; a sum of 4096 over 4096
// bytes gives MSE 1, about 48.1 dB.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

// A plain byte search for the pair 0xFF, marker; it does not walk segments, so the pair counts
// wherever it appears.
bool HasMarker(const std::vector<uint8_t>& s, uint8_t marker) {
  for (size_t i = 0; i + 1 < s.size(); ++i)
    if (s[i] == 0xFF && s[i + 1] == marker) return true;
  return false;
}

// `concise` goes to setCompressionParameters and to both arguments of setDecompressionParameters.
// `h` and `v` must come back as (h << 4) | v in the subtype's second byte, and `convert` in its
// third byte.
struct CodecCase {
  const char* name;
  uint32_t concise;
  int channels, h, v, convert;
  double minPsnr;
};

class TileCodec : public ::testing::TestWithParam<CodecCase> {};

TEST_P(TileCodec, AbbreviatedTileDecodesWithTheTableStream) {
  const CodecCase& c = GetParam();
  PYXJPEGCompressor comp(64, 64);
  ASSERT_EQ(comp.setCompressionParameters(c.h, c.v, c.convert, c.concise), nullptr);
  OneTable tables;
  // The id the decoder will ask for carries 7 from bit 16 up, the same 7 passed to compressTile
  // and placed in PYXJPEGTileInfo below.
  tables.id = (7u << 16) | 0x03000001u;
  ASSERT_EQ(comp.buildTableStream(90, tables.bytes), nullptr);
  // At least the two-byte SOI and EOI markers; the upper bound keeps the shared tables small.
  ASSERT_GE(tables.bytes.size(), 4u);
  EXPECT_LE(tables.bytes.size(), 1400u);
  EXPECT_EQ(tables.bytes[0], 0xFF);
  EXPECT_EQ(tables.bytes[1], 0xD8);
  EXPECT_TRUE(HasMarker(tables.bytes, 0xDB));  // quantisation tables
  EXPECT_TRUE(HasMarker(tables.bytes, 0xC4));  // Huffman tables
  EXPECT_FALSE(HasMarker(tables.bytes, 0xDA));  // no image

  const auto tile = Tile(c.channels);
  std::vector<uint8_t> stream;
  uint32_t subtype = 0;
  // The tile is compressed at the same quality, 90, as the table stream; 7 is the table index that
  // must reappear in the subtype's top byte.
  ASSERT_EQ(comp.compressTile(tile.data(), 90, 2, 7, stream, subtype), nullptr);
  EXPECT_FALSE(HasMarker(stream, 0xDB)) << "tables travel separately";
  EXPECT_FALSE(HasMarker(stream, 0xC4));
  // Subtype layout as asserted here: byte 0 is zero, byte 1 is (h << 4) | v, byte 2 is convert and
  // byte 3 is the table index. For rgb_ycbcr_420 that is 0x07012200.
  EXPECT_EQ(subtype & 0xFF, 0u);
  EXPECT_EQ((subtype >> 8) & 0xFF, uint32_t((c.h << 4) | c.v));
  EXPECT_EQ((subtype >> 16) & 0xFF, uint32_t(c.convert));
  EXPECT_EQ(subtype >> 24, 7u);

  // The decoder has no tables of its own: it must fetch them from `tables` through
  // readTableProperty, using the index in the tile info.
  PYXJPEGer dec(&tables, 64, 64);
  ASSERT_EQ(dec.setDecompressionParameters(c.concise, c.concise), nullptr);
  PYXJPEGTileInfo info{0, uint8_t((c.h << 4) | c.v), uint8_t(c.convert), 7};
  std::vector<uint8_t> out(tile.size());
  // The row stride is 64 * channels bytes, so the output comes back interleaved like the source
  // tile.
  PYXOLEError* e = dec.decompressTile(0, out.data(), out.size(), 64 * c.channels, info, stream.data(), stream.size());
  // Message() is streamed only when the assertion fails, that is, only when e is non-null.
  ASSERT_EQ(e, nullptr) << e->Message();
  const double psnr = Psnr(out, tile);
  std::printf("%s: tile %zu bytes, tables %zu bytes, PSNR %.2f dB\n", c.name, stream.size(), tables.bytes.size(), psnr);
  EXPECT_GE(psnr, c.minPsnr);
}

// Cases that subsample (h or v equal to 2) get lower PSNR floors, 30 and 32, because they lose
// chroma detail; all the others must reach 36 dB.
INSTANTIATE_TEST_SUITE_P(
    Codec, TileCodec,
    ::testing::Values(CodecCase{"rgb_ycbcr", 0x30000102, 3, 1, 1, 1, 36}, CodecCase{"rgb_ycbcr_420", 0x30000102, 3, 2, 2, 1, 30},
                      CodecCase{"rgb_plain", 0x30000102, 3, 1, 1, 0, 36}, CodecCase{"rgba_ycbcr", 0x30017FFE, 4, 1, 1, 1, 36},
                      CodecCase{"rgba_plain", 0x30017FFE, 4, 1, 1, 0, 36}, CodecCase{"ycc", 0x20000102, 3, 2, 1, 0, 32},
                      CodecCase{"ycca", 0x20017FFE, 4, 1, 1, 0, 36}, CodecCase{"mono", 0x10000000, 1, 1, 1, 0, 36},
                      CodecCase{"mono_opacity", 0x10007FFE, 2, 1, 1, 0, 36}),
    [](const ::testing::TestParamInfo<CodecCase>& i) { return std::string(i.param.name); });

// djpeg, an independent decoder, reads the table stream joined to a tile.
TEST(TileCodecOracle, DjpegDecodesTablesPlusTile) {
  // `command -v` fails when djpeg is not on PATH, so the test is skipped instead of failing.
  if (system("command -v djpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "djpeg not installed";
  PYXJPEGCompressor comp(64, 64);
  ASSERT_EQ(comp.setCompressionParameters(1, 1, 1, 0x30000102), nullptr);
  std::vector<uint8_t> tables, stream;
  uint32_t subtype = 0;
  ASSERT_EQ(comp.buildTableStream(85, tables), nullptr);
  const auto tile = Tile(3);
  ASSERT_EQ(comp.compressTile(tile.data(), 85, 2, 1, stream, subtype), nullptr);
  // Tables without their EOI, then the tile without its SOI: one full stream.
  std::vector<uint8_t> joined(tables.begin(), tables.end() - 2);
  joined.insert(joined.end(), stream.begin() + 2, stream.end());
  char dir[] = "/tmp/fpxcodec-XXXXXX";
  // mkdtemp fills in the XXXXXX of `dir` in place.
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string in = std::string(dir) + "/t.jpg", out = std::string(dir) + "/t.ppm";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(joined.data()), joined.size());
  ASSERT_EQ(system(("djpeg -pnm -outfile " + out + " " + in).c_str()), 0);
  std::ifstream f(out, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  // PPM header: magic, width, height, maxval; the single whitespace byte after it is eaten by
  // get() so that the read starts at the first pixel.
  f >> magic >> w >> h >> max;
  f.get();
  std::vector<uint8_t> px(64 * 64 * 3);
  f.read(reinterpret_cast<char*>(px.data()), px.size());
  EXPECT_EQ(magic, "P6");
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 64);
  EXPECT_GE(Psnr(px, tile), 36);
  // Cleanup is skipped if an ASSERT above has already returned.
  std::filesystem::remove_all(dir);
}

// One compressor builds many table streams (one per quality): each must hold
// the quantisation and the Huffman tables, not only the first.
TEST(TileCodec, EveryTableStreamOfOneCompressorCarriesAllTables) {
  PYXJPEGCompressor comp(64, 64);
  ASSERT_EQ(comp.setCompressionParameters(1, 1, 1, 0x30000102), nullptr);
  // 90 appears twice so that the last check can compare two streams built at the same quality.
  const int qualities[] = {90, 50, 90, 75, 100};
  std::vector<std::vector<uint8_t>> streams;
  for (int q : qualities) {
    streams.emplace_back();
    ASSERT_EQ(comp.buildTableStream(q, streams.back()), nullptr);
  }
  auto count = [](const std::vector<uint8_t>& s, uint8_t marker) {
    int n = 0;
    for (size_t i = 0; i + 1 < s.size(); ++i) n += s[i] == 0xFF && s[i + 1] == marker;
    return n;
  };
  const auto tile = Tile(3);
  for (size_t i = 0; i < streams.size(); ++i) {
    SCOPED_TRACE(qualities[i]);
    // The stream size and the number of Huffman markers must not change with quality, and must not
    // change after the first build.
    EXPECT_EQ(streams[i].size(), streams[0].size());
    EXPECT_EQ(count(streams[i], 0xC4), count(streams[0], 0xC4));
    EXPECT_GE(count(streams[i], 0xC4), 1);
    EXPECT_TRUE(HasMarker(streams[i], 0xDB));
    // A tile compressed with this compressor decodes with this stream alone.
    OneTable tables;
    // Table index 3 here matches the 3 passed to compressTile and the 3 in the tile info below.
    tables.id = (3u << 16) | 0x03000001u;
    tables.bytes = streams[i];
    std::vector<uint8_t> stream;
    uint32_t subtype = 0;
    ASSERT_EQ(comp.compressTile(tile.data(), qualities[i], 2, 3, stream, subtype), nullptr);
    PYXJPEGer dec(&tables, 64, 64);
    ASSERT_EQ(dec.setDecompressionParameters(0x30000102, 0x30000102), nullptr);
    std::vector<uint8_t> out(tile.size());
    // The tile info {0, 0x11, 1, 3} mirrors the compressor settings: h = v = 1, convert 1, table
    // index 3.
    PYXOLEError* e = dec.decompressTile(0, out.data(), out.size(), 64 * 3, PYXJPEGTileInfo{0, 0x11, 1, 3}, stream.data(),
                                        stream.size());
    ASSERT_EQ(e, nullptr) << e->Message();
    // Quality 50 is allowed a lower floor of 30 dB.
    EXPECT_GE(Psnr(out, tile), qualities[i] >= 75 ? 36 : 30);
  }
  EXPECT_EQ(streams[2], streams[0]) << "the same quality gives the same tables";
}

TEST(TileCodec, QualityScalesTheQuantisationTables) {
  // No setCompressionParameters call here: the table stream comes from the compressor's state
  // right after construction.
  PYXJPEGCompressor comp(64, 64);
  std::vector<uint8_t> q50, q90, q100;
  ASSERT_EQ(comp.buildTableStream(50, q50), nullptr);
  ASSERT_EQ(comp.buildTableStream(90, q90), nullptr);
  ASSERT_EQ(comp.buildTableStream(100, q100), nullptr);
  EXPECT_NE(q50, q90);
  // Quality 100 makes every quantiser 1: the first DQT's 64 entries after its
  // 2-byte length and table byte.
  size_t at = 0;
  while (at + 1 < q100.size() && !(q100[at] == 0xFF && q100[at + 1] == 0xDB)) ++at;
  // The first entry sits at at + 5: two marker bytes, two length bytes and one table byte. A DQT
  // at offset 2 puts its entries at 7..70.
  ASSERT_LT(at + 5 + 64, q100.size());
  for (int i = 0; i < 64; ++i) EXPECT_EQ(q100[at + 5 + i], 1) << i;
  std::vector<uint8_t> out;
  // Quality 101 is outside the accepted range and must fail with code 19; the caller owns the
  // returned error and deletes it.
  PYXOLEError* e = comp.buildTableStream(101, out);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code(), 19);
  delete e;
}

TEST(Decimation, KernelsSumTo128AndKeepFlatAndLinearSignals) {
  for (int taps : {5, 7, 9}) {
    PYXDecimationFilter f(taps);
    int sum = 0;
    // The coefficients must sum to 128 so that the filter's division by 128 leaves a flat signal
    // unchanged.
    for (int t = 0; t < taps; ++t) sum += f.coefficients()[t];
    EXPECT_EQ(sum, 128) << taps;
    // Flat stays flat, edges included.
    std::vector<uint8_t> flat(37 * 23, 201), out;
    // The output size rounds up: a 37 x 23 plane becomes (37+1)/2 x (23+1)/2 = 19 x 12.
    f.decimate(flat.data(), 37, 23, 1, out);
    ASSERT_EQ(out.size(), 19u * 12u);
    for (uint8_t v : out) ASSERT_EQ(v, 201);
    // A linear ramp keeps its values at the even positions away from the edges.
    std::vector<uint8_t> ramp(100);
    for (int x = 0; x < 100; ++x) ramp[x] = static_cast<uint8_t>(2 * x + 10);
    f.decimate(ramp.data(), 100, 1, 1, out);
    ASSERT_EQ(out.size(), 50u);
    // Only positions whose taps stay inside the ramp are checked, because edge clamping bends the
    // ramp. With 9 taps, i runs from 3 to 46; a symmetric kernel reproduces a linear ramp exactly
    // there.
    for (int i = taps / 4 + 1; i < 50 - taps / 4 - 1; ++i) EXPECT_EQ(out[i], ramp[2 * i]) << taps << " at " << i;
  }
  // The settings map to taps as asserted: 0 gives 5, 6 gives 7 and 8 gives 9.
  EXPECT_EQ(PYXDecimationFilter::tapsForSetting(0), 5);
  EXPECT_EQ(PYXDecimationFilter::tapsForSetting(6), 7);
  EXPECT_EQ(PYXDecimationFilter::tapsForSetting(8), 9);
}

TEST(Decimation, ImpulseResponseIsTheKernelAndChannelsStaySeparate) {
  PYXDecimationFilter f(9);
  // Two channels: an impulse of 128 in channel 0 at x = 20, channel 1 zero.
  std::vector<uint8_t> in(40 * 2, 0), out;
  // An impulse of 128 against a kernel summing to 128 makes each output equal to one coefficient.
  // Output 10 is centred on x = 20 and takes the centre tap: (128·34 + 64) >> 7 = 34.
  in[20 * 2] = 128;
  f.decimate(in.data(), 40, 1, 2, out);
  // With height 1, the vertical pass clamps every tap to row 0, so it leaves the values unchanged;
  // 40 wide gives 20 outputs × 2 channels.
  ASSERT_EQ(out.size(), 40u);
  // Output i is centred on 2i: taps reach x = 2i - 4 ... 2i + 4.
  const int expected[] = {1, 14, 34, 14, 1};  // outputs 8..12 take taps 8, 6, 4, 2, 0
  for (int i = 0; i < 20; ++i) {
    const int want = (i >= 8 && i <= 12) ? expected[i - 8] : 0;
    EXPECT_EQ(out[i * 2], want) << i;
    EXPECT_EQ(out[i * 2 + 1], 0);
  }
  // Odd sizes round up; a 1 x 1 plane stays itself.
  std::vector<uint8_t> one{42};
  // Every tap is clamped to the single pixel, so the result is 128·42 / 128 = 42.
  f.decimate(one.data(), 1, 1, 1, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], 42);
}

}  // namespace
