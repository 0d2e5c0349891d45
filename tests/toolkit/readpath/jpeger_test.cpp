/*
 * Checks PYXJPEGer, the tile decoder, against plain libjpeg decodes of streams built by the
 * fixture. CountingTables serves table streams by property id and counts reads, so tests can see
 * how often the codec fetches and parses them; decode runs one 64x64 tile into a prefilled buffer
 * and captures any error's code and message. Tests cover shared and per-tile tables, table stream
 * limits and failures, the image codes accepted by setDecompressionParameters, colour conversion
 * modes and recovery after damaged input.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <stdexcept>

// The toolkit headers come first: the library's TRUE and FALSE macros must
// not meet the platform's constants.
#include "toolkit/image/jpeger.h"
#include "jpeg_fixture.h"

#include <jpeglib.h>

namespace {

using fixture::JpegParams;

// A table source with counted reads, standing in for the Image Contents section.
class CountingTables : public PYXJPEGTableSource {
public:
  // One stored property: its type tag, handed back as vt, and its bytes.
  struct Prop {
    uint16_t vt;
    std::vector<uint8_t> bytes;
  };
  std::map<uint32_t, Prop> props;
  int reads = 0;
  // Keys the property with the index in the top 16 bits OR'd with PYX_JPEGTABLES_BASE, e.g. index
  // 2 lands at (2 << 16) | PYX_JPEGTABLES_BASE; vt defaults to 65, the type every passing case
  // uses.
  void setTables(int index, std::vector<uint8_t> bytes, uint16_t vt = 65) {
    props[(uint32_t(index) << 16) | PYX_JPEGTABLES_BASE] = {vt, std::move(bytes)};
  }
  // Counts every call, misses included; an unknown id returns false and leaves vt and bytes
  // untouched.
  bool readTableProperty(uint32_t id, uint16_t& vt, std::vector<uint8_t>& bytes) override {
    ++reads;
    auto it = props.find(id);
    if (it == props.end()) return false;
    vt = it->second.vt;
    bytes = it->second.bytes;
    return true;
  }
};

// Plain libjpeg decode of a complete stream: the reference the codec must match.
std::vector<uint8_t> referenceDecode(const std::vector<uint8_t>& stream, J_COLOR_SPACE stored, J_COLOR_SPACE out,
                                     J_DCT_METHOD dct = JDCT_FLOAT) {
  // Same steps as fixture::referenceDecode, but typed with libjpeg enums and defaulting to the
  // float DCT; the error handler throws the library's formatted message.
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  err.error_exit = [](j_common_ptr c) {
    char text[JMSG_LENGTH_MAX];
    c->err->format_message(c, text);
    throw std::runtime_error(text);
  };
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, stream.data(), static_cast<unsigned long>(stream.size()));
  jpeg_read_header(&d, TRUE);
  // Overrides what the header implied, since the fixture writes neither JFIF nor Adobe markers.
  d.jpeg_color_space = stored;
  d.out_color_space = out;
  d.dct_method = dct;
  jpeg_start_decompress(&d);
  size_t stride = size_t{d.output_width} * d.output_components;
  std::vector<uint8_t> pixels(stride * d.output_height);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = pixels.data() + stride * d.output_scanline;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return pixels;
}

// Result of one decompressTile call: code 0 and an empty message on success, otherwise the error's
// code and message.
struct Decoded {
  int code = 0;
  std::string message;
  std::vector<uint8_t> pixels;
};

Decoded decode(PYXJPEGer& codec, const std::vector<uint8_t>& tile, PYXJPEGTileInfo info, int components,
               int resolution = 0) {
  Decoded d;
  // Prefilled with 0xEE so a pixel the codec fails to write differs from a reference decode; the
  // row stride is 64 * components, e.g. 192 for three channels.
  d.pixels.assign(64 * 64 * size_t(components), 0xEE);
  PYXOLEError* e = codec.decompressTile(resolution, d.pixels.data(), d.pixels.size(), 64 * size_t(components), info,
                                        tile.data(), tile.size());
  // The codec returns a heap error object that the caller deletes once its code and message are
  // copied out.
  if (e) {
    d.code = e->Code();
    d.message = e->Message();
    delete e;
  }
  return d;
}

// Tile info naming the shared table group (0 in these tests for tiles that carry their own tables)
// and the conversion byte.
PYXJPEGTileInfo withTable(uint8_t table, uint8_t conversion) {
  PYXJPEGTileInfo i;
  i.jpegTableIndex = table;
  i.internalColorConversion = conversion;
  return i;
}

TEST(JPEGer, RgbImageDecodesYCbCrTilesWithSharedTablesLikeThePlainLibrary) {
  JpegParams p;  // RGB pixels stored as YCbCr, 2x2 chroma subsampling
  p.hSamp = p.vSamp = 2;
  CountingTables tables;
  tables.setTables(1, fixture::encodeTables(p));
  auto pixels = fixture::testPixels(64, 64, 3, 1);
  // The same pixels coded abbreviated for the codec and complete for the reference, so both
  // decodes use identical tables.
  auto tile = fixture::encodeTile(p, pixels, true);
  auto full = fixture::encodeTile(p, pixels, false);

  PYXJPEGer codec(&tables, 64, 64);
  ASSERT_EQ(codec.setDecompressionParameters(0x30000102, 0x30000102), nullptr);
  Decoded d = decode(codec, tile, withTable(1, 1), 3);
  ASSERT_EQ(d.code, 0) << d.message;
  EXPECT_EQ(d.pixels, referenceDecode(full, JCS_YCbCr, JCS_RGB));

  // Each DCT method is honoured per resolution.
  ASSERT_EQ(codec.setJPEGDCTMethod(3, 0), nullptr);
  // Resolution 3 now uses method 0, which the test pairs with libjpeg's JDCT_ISLOW; resolution 29
  // is refused with code 10.
  Decoded slow = decode(codec, tile, withTable(1, 1), 3, 3);
  ASSERT_EQ(slow.code, 0) << slow.message;
  EXPECT_EQ(slow.pixels, referenceDecode(full, JCS_YCbCr, JCS_RGB, JDCT_ISLOW));
  { PYXOLEError* e = codec.setJPEGDCTMethod(29, 0); ASSERT_NE(e, nullptr); EXPECT_EQ(e->Code(), 10); delete e; }
}

TEST(JPEGer, TablesAreReadOncePerIndexAndParsedOnlyWhenTheIndexChanges) {
  JpegParams p1, p2;
  p2.quality = 40;
  CountingTables tables;
  tables.setTables(1, fixture::encodeTables(p1));
  tables.setTables(2, fixture::encodeTables(p2));
  auto pixels = fixture::testPixels(64, 64, 3, 2);
  PYXJPEGer codec(&tables, 64, 64);
  ASSERT_EQ(codec.setDecompressionParameters(0x30000102, 0x30000102), nullptr);
  auto t1 = fixture::encodeTile(p1, pixels, true);
  auto t2 = fixture::encodeTile(p2, pixels, true);
  // Two decodes from group 1 and one from group 2 fetch and parse each group once, so reads and
  // parses both end at 2.
  EXPECT_EQ(decode(codec, t1, withTable(1, 1), 3).code, 0);
  EXPECT_EQ(decode(codec, t1, withTable(1, 1), 3).code, 0);
  Decoded d2 = decode(codec, t2, withTable(2, 1), 3);
  ASSERT_EQ(d2.code, 0) << d2.message;
  EXPECT_EQ(d2.pixels, referenceDecode(fixture::encodeTile(p2, pixels, false), JCS_YCbCr, JCS_RGB));
  EXPECT_EQ(tables.reads, 2);
  EXPECT_EQ(codec.tableParses(), 2);
  // Index 0: the tile carries its own tables, which replace the loaded ones:
  // afterwards no group counts as loaded, and the next tile of group 2 parses
  // its tables again and decodes with them.
  Decoded own = decode(codec, fixture::encodeTile(p1, pixels, false), withTable(0, 1), 3);
  ASSERT_EQ(own.code, 0) << own.message;
  EXPECT_EQ(codec.loadedTableIndex(), -1);
  Decoded again = decode(codec, t2, withTable(2, 1), 3);
  ASSERT_EQ(again.code, 0) << again.message;
  EXPECT_EQ(again.pixels, d2.pixels);
  EXPECT_EQ(codec.tableParses(), 3);
  EXPECT_EQ(tables.reads, 2) << "the stream read once stays cached";
}

// Tiles of one group around a tile with its own tables at another quality, as
// a whole-image read meets them: each decodes exactly as when read alone.
TEST(JPEGer, TileWithItsOwnTablesDoesNotLeaveThemForTheNextGroupTile) {
  JpegParams shared, own;
  own.quality = 20;
  CountingTables tables;
  tables.setTables(1, fixture::encodeTables(shared));
  struct Tile {
    std::vector<uint8_t> stream;
    uint8_t table;
  };
  std::vector<Tile> tiles;
  // Five tiles with different seeds; only index 2 is complete, coded at quality 20 and given table
  // byte 0.
  for (int i = 0; i < 5; ++i) {
    auto pixels = fixture::testPixels(64, 64, 3, 20 + i);
    const bool carriesTables = i == 2;  // the middle tile brings its own
    tiles.push_back({fixture::encodeTile(carriesTables ? own : shared, pixels, !carriesTables),
                     uint8_t(carriesTables ? 0 : 1)});
  }
  PYXJPEGer sequence(&tables, 64, 64);
  ASSERT_EQ(sequence.setDecompressionParameters(0x30000102, 0x30000102), nullptr);
  for (size_t i = 0; i < tiles.size(); ++i) {
    SCOPED_TRACE(i);
    Decoded inSequence = decode(sequence, tiles[i].stream, withTable(tiles[i].table, 1), 3);
    ASSERT_EQ(inSequence.code, 0) << inSequence.message;
    // A fresh codec per tile gives the result free of any state left by earlier tiles.
    PYXJPEGer alone(&tables, 64, 64);
    ASSERT_EQ(alone.setDecompressionParameters(0x30000102, 0x30000102), nullptr);
    Decoded single = decode(alone, tiles[i].stream, withTable(tiles[i].table, 1), 3);
    ASSERT_EQ(single.code, 0) << single.message;
    EXPECT_EQ(inSequence.pixels, single.pixels);
  }
}

// A group whose tables fail to load is not remembered as loaded: reading the
// same tile again fails again instead of decoding with another group's tables.
TEST(JPEGer, FailedTableLoadLeavesNoGroupLoaded) {
  JpegParams good;
  JpegParams tiny;
  tiny.width = tiny.height = 8;
  tiny.components = 1;
  tiny.inSpace = tiny.jpegSpace = JCS_GRAYSCALE;
  auto goodTables = fixture::encodeTables(good);
  // Half of a valid table stream, so its segments run past the end.
  auto truncatedTables = std::vector<uint8_t>(goodTables.begin(), goodTables.begin() + goodTables.size() / 2);
  struct Case {
    const char* name;
    bool present;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"missing property", false, {}},
      {"not a table stream", true, fixture::encodeTile(tiny, fixture::testPixels(8, 8, 1, 3), false)},
      {"table stream cut short", true, truncatedTables},
      {"too large", true, std::vector<uint8_t>(1401, 0xFF)},
  };
  auto pixels = fixture::testPixels(64, 64, 3, 9);
  auto tile = fixture::encodeTile(good, pixels, true);
  // Each case gets fresh tables and a fresh codec; group 1 loads first, so the failed load of
  // group 2 must also drop it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingTables tables;
    tables.setTables(1, goodTables);
    if (c.present) tables.setTables(2, c.bytes);
    PYXJPEGer codec(&tables, 64, 64);
    ASSERT_EQ(codec.setDecompressionParameters(0x30000102, 0x30000102), nullptr);
    ASSERT_EQ(decode(codec, tile, withTable(1, 1), 3).code, 0);
    // Both attempts must fail the same way; a second success would mean group 1's tables were
    // reused.
    for (int attempt = 0; attempt < 2; ++attempt) {
      Decoded d = decode(codec, tile, withTable(2, 1), 3);
      EXPECT_EQ(d.code, 19) << "attempt " << attempt;
      EXPECT_EQ(codec.loadedTableIndex(), -1);
    }
    // Group 1 still reloads and decodes after the failures.
    Decoded back = decode(codec, tile, withTable(1, 1), 3);
    ASSERT_EQ(back.code, 0) << back.message;
  }
}

// Pads a table stream with a comment segment to exactly `size` bytes.
std::vector<uint8_t> padTables(std::vector<uint8_t> tables, size_t size) {
  // Precondition: size is at least tables.size() + 4. The length field counts itself and the body,
  // so a 1000-byte stream padded to 1400 gives extra 400, length 398 and a 396-byte body; the
  // segment goes in before the final EOI.
  size_t extra = size - tables.size();  // segment: FF FE, 2-byte length, body
  std::vector<uint8_t> com = {0xFF, 0xFE, uint8_t((extra - 2) >> 8), uint8_t((extra - 2) & 0xFF)};
  com.resize(extra, 'x');
  tables.insert(tables.end() - 2, com.begin(), com.end());
  return tables;
}

TEST(JPEGer, TableStreamLimitsAndPropertyFailures) {
  JpegParams p;
  auto base = fixture::encodeTables(p);
  // Leaves room for the comment segment padTables adds in the 1400- and 1401-byte cases.
  ASSERT_LT(base.size(), 1300u);
  auto tile = fixture::encodeTile(p, fixture::testPixels(64, 64, 3, 3), true);
  JpegParams tiny;
  tiny.width = tiny.height = 8;
  tiny.components = 1;
  tiny.inSpace = tiny.jpegSpace = JCS_GRAYSCALE;
  auto tinyImage = fixture::encodeTile(tiny, fixture::testPixels(8, 8, 1, 3), false);
  // Within the size limit, so the image case fails for not being a table stream rather than for
  // its size.
  ASSERT_LE(tinyImage.size(), 1400u);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint16_t vt;
    bool present;
    int code;
    std::string message;
  } cases[] = {
      {"1400 bytes", padTables(base, 1400), 65, true, 0, ""},
      {"1401 bytes", padTables(base, 1401), 65, true, 19,
       "JPEG Table Stream larger than PYX_MAX_TABLE_STREAM_SIZE in  PYXJPEGer::decompressTile.\n"},
      {"empty", {}, 65, true, 19, "Zero length JPEG Table stream in  PYXJPEGer::decompressTile.\n"},
      {"not a blob", base, 19, true, 19, " PYX_JPEGTABLES property is wrong VT_TYPE in  PYXJPEGer::decompressTile.\n"},
      {"missing", base, 65, false, 19, "Failed to get PYX_JPEGTABLES property in PYXJPEGer::decompressTile.\n"},
      {"image instead of tables", tinyImage, 65, true, 19,
       "JBad return value from jpeg_read_header in  PYXJPEGer::decompressTile.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingTables tables;
    // With present false no property exists, and the source returns false.
    if (c.present) tables.setTables(7, c.bytes, c.vt);
    PYXJPEGer codec(&tables, 64, 64);
    ASSERT_EQ(codec.setDecompressionParameters(0x30000102, 0x30000102), nullptr);
    Decoded d = decode(codec, tile, withTable(7, 1), 3);
    EXPECT_EQ(d.code, c.code) << d.message;
    // Messages are compared byte for byte, spacing and trailing newline included.
    if (c.code) {
      EXPECT_EQ(d.message, c.message);
    }
  }
  CountingTables none;
  // No table source at all: a tile naming group 1 is refused with its own message.
  PYXJPEGer orphan(nullptr, 64, 64);
  ASSERT_EQ(orphan.setDecompressionParameters(0x30000102, 0x30000102), nullptr);
  Decoded d = decode(orphan, tile, withTable(1, 1), 3);
  EXPECT_EQ(d.code, 19);
  EXPECT_EQ(d.message, "NULL image contents prop section in PYXJPEGer::decompressTile\n");
}

TEST(JPEGer, ColourPairsByImageCode) {
  // A pair with different codes in the two slots is refused with 19.
  EXPECT_EQ([] {
    PYXJPEGer c(nullptr, 64, 64);
    PYXOLEError* e = c.setDecompressionParameters(0x30000102, 0x20000102);
    int code = e ? e->Code() : 0;
    delete e;
    return code;
  }(), 19);
  struct Case {
    uint32_t code;
    int components;  // 0: refused
  } cases[] = {{0x30000102, 3}, {0x80000102, 3}, {0x30017FFE, 4}, {0x80017FFE, 4}, {0x20000102, 3},
               {0x90000102, 3}, {0x20017FFE, 4}, {0x90017FFE, 4}, {0x60010203, 4}, {0x40000102, 3},
               {0x50000102, 3}, {0x70000102, 3}, {0x40017FFE, 4}, {0x50017FFE, 4}, {0x70017FFE, 4},
               {0x10007FFE, 2}, {0xA0007FFE, 2}, {0x10000000, 1}, {0xA0000000, 1}, {0x00007FFE, 1},
               {0x12345678, 0}, {0, 0}};
  // Each listed code, passed in both slots, is accepted with the given output component count or,
  // where that is 0, refused with code 19 and this exact message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    PYXJPEGer codec(nullptr, 64, 64);
    PYXOLEError* e = codec.setDecompressionParameters(c.code, c.code);
    if (c.components) {
      EXPECT_EQ(e, nullptr);
      EXPECT_EQ(codec.outputComponents(), c.components);
    } else {
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->Code(), 19);
      EXPECT_STREQ(e->Message(), "Odd target color space in PYXJPEGer::setCompressionParameters\n");
    }
    delete e;
  }
}

TEST(JPEGer, YccImagesKeepStoredValuesAndRefuseInternalConversion) {
  JpegParams p;
  p.inSpace = JCS_YCbCr;
  p.jpegSpace = JCS_YCbCr;  // stored as is
  auto pixels = fixture::testPixels(64, 64, 3, 4);
  auto full = fixture::encodeTile(p, pixels, false);
  PYXJPEGer codec(nullptr, 64, 64);
  ASSERT_EQ(codec.setDecompressionParameters(0x20000102, 0x20000102), nullptr);
  // Conversion byte 0 returns the stored YCbCr samples, matching libjpeg with no colour
  // conversion.
  Decoded d = decode(codec, full, withTable(0, 0), 3);
  ASSERT_EQ(d.code, 0) << d.message;
  EXPECT_EQ(d.pixels, referenceDecode(full, JCS_YCbCr, JCS_YCbCr));
  Decoded bad = decode(codec, full, withTable(0, 1), 3);
  EXPECT_EQ(bad.code, 19);
  EXPECT_EQ(bad.message, "Trying to internallyConvert a color that's not appropriate. PYXJPEGer::decompressTile\n");
  // The codec stays usable after the refusal.
  EXPECT_EQ(decode(codec, full, withTable(0, 0), 3).code, 0);
}

TEST(JPEGer, OwnYCbCrConversionEqualsTheLibrarys) {
  JpegParams p;
  p.inSpace = JCS_YCbCr;
  p.jpegSpace = JCS_YCbCr;
  auto pixels = fixture::testPixels(64, 64, 3, 5);
  auto full = fixture::encodeTile(p, pixels, false);
  auto raw = referenceDecode(full, JCS_YCbCr, JCS_YCbCr);
  auto library = referenceDecode(full, JCS_YCbCr, JCS_RGB);
  // Converts in place over 64*64 pixels of 3 channels; equality shows the codec's own conversion
  // matches libjpeg's.
  pyxYCbCrToRGB(raw.data(), 64 * 64, 3, false);
  EXPECT_EQ(raw, library);
}

TEST(JPEGer, FourChannelTilesByConversionByte) {
  // Four raw channels: Y, Cb, Cr and opacity.
  JpegParams p;
  p.components = 4;
  // JCS_UNKNOWN on both sides makes libjpeg store and return the four channels without conversion.
  p.inSpace = JCS_UNKNOWN;
  p.jpegSpace = JCS_UNKNOWN;
  p.hSamp = p.vSamp = 1;
  auto pixels = fixture::testPixels(64, 64, 4, 6);
  auto tile = fixture::encodeTile(p, pixels, false);
  auto raw = referenceDecode(tile, JCS_UNKNOWN, JCS_UNKNOWN);
  PYXJPEGer codec(nullptr, 64, 64);
  ASSERT_EQ(codec.setDecompressionParameters(0x30017FFE, 0x30017FFE), nullptr);

  Decoded stored = decode(codec, tile, withTable(0, 0), 4);
  ASSERT_EQ(stored.code, 0) << stored.message;
  EXPECT_EQ(stored.pixels, raw);

  auto rgb = raw;
  pyxYCbCrToRGB(rgb.data(), 64 * 64, 4, false);
  // Byte 2 converts the colour channels to RGB just as pyxYCbCrToRGB does.
  Decoded converted = decode(codec, tile, withTable(0, 2), 4);
  ASSERT_EQ(converted.code, 0) << converted.message;
  EXPECT_EQ(converted.pixels, rgb);

  // Byte 1 gives 255 minus each converted colour value, e.g. 200 becomes 55, while the fourth
  // channel keeps its raw value.
  Decoded inverted = decode(codec, tile, withTable(0, 1), 4);
  ASSERT_EQ(inverted.code, 0) << inverted.message;
  for (size_t i = 0; i < rgb.size(); ++i) {
    uint8_t want = (i % 4 == 3) ? raw[i] : uint8_t(255 - rgb[i]);
    ASSERT_EQ(inverted.pixels[i], want) << i;
  }

  // The same stream in a YCC-with-opacity image comes out as stored.
  PYXJPEGer ycc(nullptr, 64, 64);
  ASSERT_EQ(ycc.setDecompressionParameters(0x20017FFE, 0x20017FFE), nullptr);
  Decoded y = decode(ycc, tile, withTable(0, 0), 4);
  ASSERT_EQ(y.code, 0) << y.message;
  EXPECT_EQ(y.pixels, raw);
  // Three channels in a four-channel image are refused.
  auto three = fixture::encodeTile(JpegParams{}, fixture::testPixels(64, 64, 3, 1), false);
  EXPECT_EQ(decode(ycc, three, withTable(0, 0), 4).code, 19);
}

TEST(JPEGer, MonochromeTiles) {
  JpegParams p;
  p.components = 1;
  p.inSpace = JCS_GRAYSCALE;
  p.jpegSpace = JCS_GRAYSCALE;
  auto tile = fixture::encodeTile(p, fixture::testPixels(64, 64, 1, 7), false);
  PYXJPEGer codec(nullptr, 64, 64);
  // One-channel tile: the codec and libjpeg both decode with no colour conversion.
  ASSERT_EQ(codec.setDecompressionParameters(0x10000000, 0x10000000), nullptr);
  Decoded d = decode(codec, tile, withTable(0, 0), 1);
  ASSERT_EQ(d.code, 0) << d.message;
  EXPECT_EQ(d.pixels, referenceDecode(tile, JCS_GRAYSCALE, JCS_GRAYSCALE));
}

TEST(JPEGer, DamagedTilesFailWithTheLibraryMessageAndTheCodecRecovers) {
  JpegParams p;
  CountingTables tables;
  tables.setTables(1, fixture::encodeTables(p));
  auto pixels = fixture::testPixels(64, 64, 3, 8);
  auto tile = fixture::encodeTile(p, pixels, true);
  PYXJPEGer codec(&tables, 64, 64);
  ASSERT_EQ(codec.setDecompressionParameters(0x30000102, 0x30000102), nullptr);

  // Truncated: fewer lines than the tile height.
  std::vector<uint8_t> shortTile(tile.begin(), tile.begin() + tile.size() / 2);
  // Half the bytes: libjpeg's own warning text reaches the message.
  Decoded t = decode(codec, shortTile, withTable(1, 1), 3);
  EXPECT_EQ(t.code, 19);
  EXPECT_NE(t.message.find("Premature end of JPEG file"), std::string::npos) << t.message;

  // Corrupt entropy-coded data.
  auto corrupt = tile;
  size_t sos = 0;
  // Finds the last start-of-scan marker; the data after it then gets 0xFF every 7 bytes from 20
  // bytes in, stopping short of the final 2 bytes.
  for (size_t i = 0; i + 1 < corrupt.size(); ++i)
    if (corrupt[i] == 0xFF && corrupt[i + 1] == 0xDA) sos = i;
  ASSERT_GT(sos, 0u);
  for (size_t i = sos + 20; i < corrupt.size() - 2; i += 7) corrupt[i] = 0xFF;
  Decoded c = decode(codec, corrupt, withTable(1, 1), 3);
  EXPECT_EQ(c.code, 19);
  EXPECT_FALSE(c.message.empty());

  // Not JPEG at all.
  std::vector<uint8_t> junk(300, 0x42);
  // 300 bytes of 0x42 hold no SOI marker.
  EXPECT_EQ(decode(codec, junk, withTable(1, 1), 3).code, 19);

  // A frame of another size than the tile.
  JpegParams small;
  small.width = 32;
  small.height = 64;
  auto narrow = fixture::encodeTile(small, fixture::testPixels(32, 64, 3, 1), false);
  // A complete 32x64 stream with its own tables, decoded by a codec set up for 64x64 tiles.
  EXPECT_EQ(decode(codec, narrow, withTable(0, 1), 3).code, 19);

  // After all four failures the codec still decodes the shared-table tile exactly like the
  // reference.
  Decoded good = decode(codec, tile, withTable(1, 1), 3);
  ASSERT_EQ(good.code, 0) << good.message;
  EXPECT_EQ(good.pixels, referenceDecode(fixture::encodeTile(p, pixels, false), JCS_YCbCr, JCS_RGB));
}

}  // namespace
