// Rectangle reads with one, two and four decoding threads give the same
// pixels in every layout and colour space, the same error codes, the same
// progress sequence, the same cancel point and the same cache state; and the
// thread setting's entry functions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fpx_fixture.h"
#include "toolkit/image/pyx_image.h"
#include "toolkit/image/thread_setting.h"
#include "toolkit/view/toolkit_api.h"

namespace {

using fixture::BuildOptions;
using fixture::Colour;
using fixture::TileKind;

constexpr int kThreadCounts[] = {1, 2, 4};

class ThreadsTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(PYX_InitToolkit(), 0); }
  void TearDown() override {
    PYXResetThreadSetting();
    PYX_ExitToolkit();
  }
  std::string write(const fixture::ImageFile& f, const std::string& name) {
    std::string path = tmp.path(name);
    EXPECT_TRUE(fixture::writeImageFile(path, f));
    return path;
  }
  fixture::TempDir tmp;
};

std::unique_ptr<PYXImage> open(const std::string& path) {
  uint32_t w, h, tw, th;
  PYXColorSpace_T space;
  int rc = -1;
  auto image = std::make_unique<PYXImage>(path.c_str(), 0, &w, &h, &tw, &th, &space, &rc);
  EXPECT_EQ(rc, 0);
  return image;
}

// A caller's memory layout: where each component of pixel (x, y) lives.
struct Layout {
  const char* name;
  std::vector<uint32_t> colours;
  // Bytes per pixel and per line, a component's offset in the pixel, or a
  // plane per component when planar; bottom-up walks the lines backwards.
  uint32_t pixel;
  uint32_t padding;
  bool planar;
  bool bottomUp;
};

// A buffer laid out as asked, filled with a marker so untouched bytes show.
struct Target {
  std::vector<uint8_t> bytes;
  PYXImageDesc desc;
  Target(const Layout& l, uint32_t w, uint32_t h) {
    const uint32_t n = uint32_t(l.colours.size());
    const uint32_t line = l.planar ? w : w * l.pixel + l.padding;
    const size_t plane = size_t{line} * h;
    bytes.assign(l.planar ? plane * n : plane, 0xCD);
    desc.numberOfComponents = n;
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t* base = l.planar ? bytes.data() + plane * i : bytes.data() + i;
      int32_t lineStride = int32_t(line);
      if (l.bottomUp) {
        base += size_t{line} * (h - 1);
        lineStride = -lineStride;
      }
      desc.components[i] = PYXImageComponentDesc{l.colours[i], 0, 1, 1, int32_t(l.planar ? 1 : l.pixel), lineStride,
                                                 base};
    }
  }
};

// Everything a read leaves behind that a caller can see.
struct Outcome {
  int rc = -1;
  std::vector<uint8_t> bytes;
  std::vector<std::pair<int32_t, int32_t>> progress;
  int tilesDecoded = 0;
  ULONG cacheInUse = 0;
  bool operator==(const Outcome& o) const {
    return rc == o.rc && bytes == o.bytes && progress == o.progress && tilesDecoded == o.tilesDecoded &&
           cacheInUse == o.cacheInUse;
  }
};

struct Progress {
  std::vector<std::pair<int32_t, int32_t>> calls;
  int stopAfter = -1;  // calls before a cancel
  static int16_t record(int32_t total, int32_t done, void* user) {
    auto* p = static_cast<Progress*>(user);
    p->calls.emplace_back(total, done);
    return p->stopAfter >= 0 && int(p->calls.size()) > p->stopAfter ? 1 : 0;
  }
};

// Reads rectangles one after the other on a freshly opened image, so the
// cache and the codecs carry from one read to the next as in a real caller.
struct Read {
  uint32_t x0, y0, x1, y1;
};
Outcome readAll(const std::string& path, int threads, int resolution, const Layout& layout,
                const std::vector<Read>& reads, int stopAfter = -1) {
  EXPECT_TRUE(PYXSetThreadSetting(threads));
  std::unique_ptr<PYXImage> image = open(path);
  Outcome out;
  if (!image) return out;
  for (const Read& r : reads) {
    Target t(layout, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1);
    Progress p;
    p.stopAfter = stopAfter;
    out.rc = image->readImageRectangle(r.x0, r.y0, r.x1, r.y1, resolution, &t.desc, Progress::record, &p);
    out.bytes.insert(out.bytes.end(), t.bytes.begin(), t.bytes.end());
    out.progress.insert(out.progress.end(), p.calls.begin(), p.calls.end());
    out.progress.emplace_back(-1, out.rc);  // where each read ended
  }
  out.tilesDecoded = image->tilesDecoded();
  out.cacheInUse = image->getTileCacheMemoryInUse();
  return out;
}

// The same reads give the same outcome with every thread count; with one
// thread the pixels are also checked against an independent decode where the
// layout allows a direct comparison.
void expectSameForAllThreadCounts(const std::string& path, int resolution, const Layout& layout,
                                  const std::vector<Read>& reads, int stopAfter = -1) {
  const Outcome one = readAll(path, 1, resolution, layout, reads, stopAfter);
  for (int threads : kThreadCounts) {
    if (threads == 1) continue;
    SCOPED_TRACE("threads " + std::to_string(threads));
    const Outcome many = readAll(path, threads, resolution, layout, reads, stopAfter);
    EXPECT_EQ(many.rc, one.rc);
    EXPECT_EQ(many.progress, one.progress);
    EXPECT_EQ(many.tilesDecoded, one.tilesDecoded);
    EXPECT_EQ(many.cacheInUse, one.cacheInUse);
    EXPECT_TRUE(many.bytes == one.bytes) << "pixels differ";
  }
}

// 600 x 400: 10 x 7 tiles at full size, edges partly covered; the reads are
// the whole picture, an unaligned inner rectangle (cache hits from the first
// read), and the whole picture again.
const std::vector<Read> kReads = {{0, 0, 599, 399}, {37, 70, 530, 333}, {0, 0, 599, 399}};

TEST_F(ThreadsTest, EveryColourSpaceAndLayoutReadsTheSame) {
  const Layout rgb{"interleaved RGB", {3, 4, 5}, 3, 0, false, false};
  const Layout bitmap{"bottom-up BGR bitmap", {5, 4, 3}, 3, 2, false, true};
  const Layout planar{"planar RGB", {3, 4, 5}, 1, 0, true, false};
  const Layout rgbx{"RGB in four-byte pixels", {3, 4, 5}, 4, 0, false, false};
  const Layout gbr{"GBR", {4, 5, 3}, 3, 0, false, false};
  const Layout rgba{"interleaved RGBA", {3, 4, 5, 27}, 4, 0, false, false};
  const Layout argb{"ARGB", {27, 3, 4, 5}, 4, 0, false, false};
  const Layout ycc{"interleaved YCC", {0, 1, 2}, 3, 0, false, false};
  const Layout ycca{"YCC with opacity", {0, 1, 2, 27}, 4, 0, false, false};
  const Layout mono{"monochrome", {6}, 1, 0, false, false};
  struct Case {
    const char* name;
    BuildOptions options;
    std::vector<Layout> layouts;
  } cases[] = {
      {"RGB stored YCbCr", {TileKind::JpegSharedTables, Colour::RGB, 1}, {rgb, bitmap, planar, rgbx, gbr, ycc}},
      {"RGB stored RGB", {TileKind::JpegSharedTables, Colour::RGB, 0}, {rgb, bitmap}},
      {"RGB 4:2:0 own tables", {TileKind::JpegOwnTables, Colour::RGB, 1, true}, {rgb, bitmap}},
      {"YCC", {TileKind::JpegSharedTables, Colour::YCC}, {ycc, rgb, bitmap}},
      {"RGB with opacity", {TileKind::JpegSharedTables, Colour::RGBA}, {rgba, argb, bitmap, ycca, ycc}},
      {"YCC with opacity", {TileKind::JpegSharedTables, Colour::YCCA}, {ycca, rgba, rgb}},
      {"monochrome", {TileKind::JpegSharedTables, Colour::Mono}, {mono, rgb, ycc}},
      {"uncompressed", {TileKind::Uncompressed, Colour::RGB}, {rgb, bitmap}},
      {"single colour", {TileKind::SingleColour, Colour::RGB}, {rgb, bitmap}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::Built b = fixture::buildImage(600, 400, c.options);
    const std::string path = write(b.file, "colours.fpx");
    const int full = int(b.file.resolutions.size()) - 1;
    for (const Layout& l : c.layouts) {
      SCOPED_TRACE(l.name);
      expectSameForAllThreadCounts(path, full, l, kReads);
    }
    // The interleaved read in the image's own colours is the exact decode.
    if (c.options.colour == Colour::RGB && c.options.kind != TileKind::SingleColour) {
      for (int threads : kThreadCounts) {
        Outcome o = readAll(path, threads, full, rgb, {{0, 0, 599, 399}});
        EXPECT_EQ(o.rc, 0);
        EXPECT_TRUE(o.bytes == b.expected[full]) << "threads " << threads;
      }
    }
  }
}

// A damaged tile in the middle of the read: the tiles before it arrive, its
// error code is the read's, the progress stops there, whatever the workers
// had decoded beyond it stays out of the caller's buffer and the cache.
TEST_F(ThreadsTest, DamagedTileInTheMiddle) {
  struct Case {
    const char* name;
    void (*spoil)(fixture::Tile&);
  } cases[] = {
      {"corrupt entropy data",
       [](fixture::Tile& t) {
         for (size_t i = t.bytes.size() / 3; i + 2 < t.bytes.size(); i += 5) t.bytes[i] = 0xFF;
       }},
      {"truncated", [](fixture::Tile& t) { t.sizeOverride = int64_t(t.bytes.size() / 3); }},
      {"not JPEG", [](fixture::Tile& t) { t.bytes.assign(t.bytes.size(), 0x5A); }},
      {"unknown table index", [](fixture::Tile& t) { t.subtype = (t.subtype & 0x00FFFFFF) | (9u << 24); }},
      {"offset beyond the data", [](fixture::Tile& t) { t.offsetOverride = 1 << 24; }},
      {"unknown stored type", [](fixture::Tile& t) { t.storedType = 3; }},
  };
  const Layout bitmap{"bottom-up BGR bitmap", {5, 4, 3}, 3, 2, false, true};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::Built b = fixture::buildImage(600, 400, {TileKind::JpegSharedTables, Colour::RGB});
    const int full = int(b.file.resolutions.size()) - 1;
    c.spoil(b.file.resolutions[full].tiles[34]);
    const std::string path = write(b.file, "damaged.fpx");
    const Outcome one = readAll(path, 1, full, bitmap, kReads);
    EXPECT_NE(one.rc, 0);
    expectSameForAllThreadCounts(path, full, bitmap, kReads);
  }
}

// A cancel from the progress callback after some tiles: the same tiles
// arrive, the same code, with every thread count.
TEST_F(ThreadsTest, CancelAfterSomeTiles) {
  fixture::Built b = fixture::buildImage(600, 400, {TileKind::JpegSharedTables, Colour::RGB});
  const int full = int(b.file.resolutions.size()) - 1;
  const std::string path = write(b.file, "cancel.fpx");
  const Layout rgb{"interleaved RGB", {3, 4, 5}, 3, 0, false, false};
  for (int stopAfter : {0, 1, 23, 69}) {
    SCOPED_TRACE("cancel after " + std::to_string(stopAfter + 1) + " tiles");
    const Outcome one = readAll(path, 1, full, rgb, {{0, 0, 599, 399}}, stopAfter);
    EXPECT_EQ(one.rc, 33);
    EXPECT_EQ(one.progress.size(), size_t(stopAfter) + 2);
    expectSameForAllThreadCounts(path, full, rgb, {{0, 0, 599, 399}}, stopAfter);
  }
}

// A tile with table index 0 and no tables of its own decodes with the tables
// the tile before it left; the reads that run on workers must hand those
// tables on as one decoder would.
TEST_F(ThreadsTest, TileLeaningOnTablesLeftByAnEarlierTile) {
  fixture::Built b = fixture::buildImage(600, 400, {TileKind::JpegSharedTables, Colour::RGB});
  const int full = int(b.file.resolutions.size()) - 1;
  for (int t : {20, 21, 50}) b.file.resolutions[full].tiles[size_t(t)].subtype &= 0x00FFFFFF;
  const std::string path = write(b.file, "leaning.fpx");
  const Layout rgb{"interleaved RGB", {3, 4, 5}, 3, 0, false, false};
  const Outcome one = readAll(path, 1, full, rgb, {{0, 0, 599, 399}});
  EXPECT_EQ(one.rc, 0);
  EXPECT_TRUE(one.bytes == b.expected[full]);
  // Small reads decode on the calling thread after large ones used workers.
  expectSameForAllThreadCounts(path, full, rgb, {{0, 0, 599, 399}, {0, 0, 63, 63}, {0, 128, 599, 255}});
  PYXSetThreadSetting(2);
  std::unique_ptr<PYXImage> image = open(path);
  image->setTileCacheMemoryLimit(0);
  Target big(rgb, 600, 400), small(rgb, 64, 64);
  ASSERT_EQ(image->readImageRectangle(0, 0, 599, 399, full, &big.desc, nullptr, nullptr), 0);
  EXPECT_TRUE(big.bytes == b.expected[full]);
  // Tile 50 alone, right after a read whose last tile a worker decoded.
  ASSERT_EQ(image->readImageRectangle(0, 320, 63, 383, full, &small.desc, nullptr, nullptr), 0);
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64 * 3; ++x)
      ASSERT_EQ(small.bytes[size_t{y} * 64 * 3 + x], b.expected[full][(size_t{320 + y} * 600) * 3 + x]);
}

TEST_F(ThreadsTest, EntryFunctions) {
  ASSERT_EQ(PYX_ExitToolkit(), 0);
  int n = -1;
  EXPECT_EQ(PYX_SetThreads(2), 55);
  EXPECT_EQ(PYX_GetThreads(&n), 55);
  ASSERT_EQ(PYX_InitToolkit(), 0);
  EXPECT_EQ(PYX_GetThreads(nullptr), 21);
  for (int bad : {-1, PYX_MAX_THREADS + 1}) EXPECT_EQ(PYX_SetThreads(bad), 87) << bad;
  for (int good : {1, 3, PYX_MAX_THREADS}) {
    EXPECT_EQ(PYX_SetThreads(good), 0);
    ASSERT_EQ(PYX_GetThreads(&n), 0);
    EXPECT_EQ(n, good);
  }
  EXPECT_EQ(PYX_SetThreads(0), 0);
  ASSERT_EQ(PYX_GetThreads(&n), 0);
  EXPECT_GE(n, 1);
  EXPECT_LE(n, PYX_MAX_THREADS);
  // Unset through the entry, the environment decides; a count set wins.
  PYXResetThreadSetting();
  struct Env {
    const char* text;
    int want;  // 0: automatic
  } envs[] = {{"1", 1}, {"3", 3}, {"100", PYX_MAX_THREADS}, {"0", 0}, {"two", 0}, {"-2", 0}, {"", 0}};
  int automatic = 0;
  ASSERT_EQ(unsetenv("VX410_FPX_THREADS"), 0);
  ASSERT_EQ(PYX_GetThreads(&automatic), 0);
  for (const Env& e : envs) {
    ASSERT_EQ(setenv("VX410_FPX_THREADS", e.text, 1), 0);
    ASSERT_EQ(PYX_GetThreads(&n), 0);
    EXPECT_EQ(n, e.want ? e.want : automatic) << e.text;
  }
  ASSERT_EQ(setenv("VX410_FPX_THREADS", "3", 1), 0);
  EXPECT_EQ(PYX_SetThreads(2), 0);
  ASSERT_EQ(PYX_GetThreads(&n), 0);
  EXPECT_EQ(n, 2);
  ASSERT_EQ(unsetenv("VX410_FPX_THREADS"), 0);
}

}  // namespace
