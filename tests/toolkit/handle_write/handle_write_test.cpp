// Creating FlashPix images through the toolkit's entry functions: a handle in
// open state 0 takes rectangles or lines and settings, its close writes and
// commits the file with progress, and the file reads back through the read
// path at every resolution.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "readback.h"
#include "toolkit/image/decimation.h"
#include "toolkit/image/pyx_image.h"
#include "toolkit/view/toolkit_api.h"
#include "toolkit/view/view_write.h"

namespace {

// A private temporary folder per test, made by mkdtemp under the system temp path and removed with
// everything in it when the test ends, so files from different tests never meet.
struct Dir {
  std::string path;
  Dir() {
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated char
    // buffer rather than the string's own data.
    std::string base = std::filesystem::temp_directory_path().string() + "/fpxhandle-XXXXXX";
    std::vector<char> b(base.begin(), base.end());
    b.push_back('\0');
    // path is set only when mkdtemp succeeds.
    if (mkdtemp(b.data())) path = b.data();
  }
  ~Dir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path, ec);
  }
  std::string File(const char* name) const { return path + "/" + name; }
};

// Keeps the toolkit initialised for one test.
struct Toolkit {
  // The result of PYX_InitToolkit, kept so tests can assert on it; PYX_ExitToolkit runs in the
  // destructor whatever that result was.
  int rc;
  Toolkit() : rc(PYX_InitToolkit()) {}
  ~Toolkit() { PYX_ExitToolkit(); }
};

// A deterministic interleaved test picture of w x h pixels, 3 bytes each: components 0 and 2 ramp
// down the lines, component 1 across them, and every component carries a sine ripple shifted by 7
// pixels per component, so it has both smooth gradients and texture.
std::vector<uint8_t> Picture(uint32_t w, uint32_t h) {
  std::vector<uint8_t> v(size_t{w} * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        // Odd c uses x and w, even c uses y and h; for c = 1, x = 150, w = 300 the ramp gives 50 +
        // 70 = 120 before the ripple of 25 * sin(157 / 11) is added.
        double value = 50 + 140.0 * (c % 2 ? x : y) / (c % 2 ? w : h) + 25 * std::sin((x + 7 * c) / 11.0);
        v[(size_t{y} * w + x) * 3 + c] = static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 255.0)));
      }
  return v;
}

// The colour codes 3, 4 and 5 that every descriptor in these tests uses for an RGB image.
const PYXColorSpace_T kRGB = PYXMakeColorSpace({3, 4, 5});

// A descriptor over an interleaved RGB buffer of `w` pixels a line, whose
// components are named in `order` (colour codes) starting at `origin`.
PYXImageDesc Desc(uint8_t* origin, uint32_t w, std::vector<uint32_t> order) {
  // Each component steps 3 bytes to the next pixel and w * 3 bytes to the next line.
  PYXImageDesc d;
  d.numberOfComponents = static_cast<uint32_t>(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    d.components[i].myColorType = order[i];
    d.components[i].columnStride = 3;
    d.components[i].lineStride = static_cast<int32_t>(w * 3);
    // The byte within a pixel follows the colour code, not the component's place in the list, so
    // {5, 4, 3} describes the same buffer as {3, 4, 5}: component 0 (colour 5) starts at origin +
    // 2.
    d.components[i].theData = origin + (order[i] - 3);  // colour 3 at byte 0
  }
  return d;
}

// Reference pyramid, full resolution first, made with the writer's default
// (9-tap) filter.
std::vector<std::vector<uint8_t>> Pyramid(const std::vector<uint8_t>& px, uint32_t w, uint32_t h, int levels) {
  // Each level is decimated from the previous level, not from the full picture; for 300 x 200 and
  // 4 levels the sizes are 300 x 200, 150 x 100, 75 x 50 and 38 x 25.
  std::vector<std::vector<uint8_t>> pyramid{px};
  PYXDecimationFilter f(9);
  for (int i = 1; i < levels; ++i) {
    std::vector<uint8_t> next;
    f.decimate(pyramid.back().data(), w, h, 3, next);
    pyramid.push_back(std::move(next));
    // Halving rounds up, so an odd 75 becomes 38.
    w = (w + 1) / 2, h = (h + 1) / 2;
  }
  return pyramid;
}

// Records every (total, done) pair that a close reports and answers 1 when the pair equals
// cancelAt, 0 otherwise; the cancel tests expect that 1 to stop the close with 33.
struct Progress {
  std::vector<std::pair<int32_t, int32_t>> calls;
  std::pair<int32_t, int32_t> cancelAt{-1, -1};
  // Static so its address passes as a plain function pointer; the Progress object travels through
  // the user argument.
  static short Call(int32_t total, int32_t done, void* user) {
    auto* p = static_cast<Progress*>(user);
    p->calls.emplace_back(total, done);
    return p->cancelAt == std::make_pair(total, done) ? 1 : 0;
  }
};

uint64_t SizeOnDisk(const std::string& path) {
  std::error_code ec;
  // With the error_code overload a missing file yields std::uintmax_t(-1) instead of throwing,
  // which the uint32_t sizes compared with it can never equal.
  return std::filesystem::file_size(path, ec);
}

// Creates a 300 x 200 RGB picture through the entry functions, written as two
// rectangles (the lower one given in blue-green-red order).
int CreateRGB(const std::string& path, bool view, const std::vector<uint8_t>& px, Progress* progress,
              uint32_t* size) {
  PYXImageHandle h = nullptr;
  // 64 x 64 tiles; view chooses between a view file and a plain image, both written the same way
  // afterwards.
  int rc = PYX_CreateImageByFilename(300, 200, 64, 64, &kRGB, path.c_str(), &h, view ? 1 : 0);
  if (rc) {
    // A failed create still stores a handle that has to be closed; the create's own code is
    // returned unchanged.
    PYX_CloseImage(&h, nullptr, nullptr, nullptr);
    return rc;
  }
  // A copy because Desc takes a non-const pointer.
  std::vector<uint8_t> src = px;
  PYXImageDesc top = Desc(src.data(), 300, {3, 4, 5});
  // The lower rectangle starts 120 lines down (300 * 3 * 120 bytes) and lists its components as
  // {5, 4, 3}; since Desc maps each colour code to the same byte, the written picture must be
  // identical to a {3, 4, 5} write.
  PYXImageDesc bottom = Desc(src.data() + 300 * 3 * 120, 300, {5, 4, 3});
  // The chain stops at the first failing call; adding 1000 keeps a failure of a setting or a write
  // apart from a create or close code. Quality 95 is set for every resolution.
  if ((rc = PYX_SetJPEGCompression(&h, PYX_ALL_RESOLUTIONS, 95)) || (rc = PYX_WriteImageRectangle(&h, 0, 0, 299, 119, &top)) ||
      (rc = PYX_WriteImageRectangle(&h, 0, 120, 299, 199, &bottom))) {
    PYX_CloseImage(&h, nullptr, nullptr, nullptr);
    return rc + 1000;
  }
  // The callback is passed only when a Progress is given; size receives the bytes reported by the
  // close.
  rc = PYX_CloseImage(&h, progress ? &Progress::Call : nullptr, size, progress);
  // Success needs both code 0 and a handle cleared to null by the close; a handle left behind
  // gives -1.
  return h == nullptr ? rc : -1;
}

// JPEG table group of the first stored tile of a resolution.
int TableGroupOfFirstTile(PYXImageHandle* h, int resolution) {
  PYXTileDesc tile;
  // A 64 KiB buffer, enough for one compressed 64 x 64 tile in these tests.
  std::vector<uint8_t> buffer(1 << 16);
  tile.bufferCapacity = static_cast<uint32_t>(buffer.size());
  tile.buffer = buffer.data();
  if (PYX_ReadImageCompressedTile(h, resolution, 0, &tile, nullptr, nullptr) != 0) return -1;
  // -1 when the tile cannot be read, -2 when its compression type is below 2 (the single-colour
  // tests expect type 1 for such tiles), otherwise the JPEG table group recorded for the tile.
  return tile.compressionType >= 2 ? tile.jpegTableIndex : -2;
}

// Reads every resolution of an open image into interleaved RGB and compares
// it with the reference pyramid.
template <class Read>
void ExpectPyramid(const PYXResolution& rec, const std::vector<uint8_t>& px, Read read) {
  // 300 x 200 with 64 x 64 tiles gives four resolutions.
  ASSERT_EQ(rec.numberOfResolutions, 4);
  const auto pyramid = Pyramid(px, 300, 200, rec.numberOfResolutions);
  // Entries run from the smallest at index 0 to the full resolution at the last index, while the
  // reference pyramid starts at full size, hence the reversed index: r = 3 compares with
  // pyramid[0] (300 x 200), r = 0 with pyramid[3] (38 x 25).
  for (int r = rec.numberOfResolutions - 1; r >= 0; --r) {
    const PYXResolutionEntry& e = rec.entries[r];
    std::vector<uint8_t> out(size_t{e.width} * e.height * 3);
    PYXImageDesc d = Desc(out.data(), e.width, {3, 4, 5});
    ASSERT_EQ(read(r, e.width, e.height, &d), 0) << "resolution " << r;
    const double psnr = Psnr(out, pyramid[rec.numberOfResolutions - 1 - r]);
    // 38 dB leaves room for JPEG loss at quality 95 and for decimation differing slightly from the
    // reference.
    EXPECT_GE(psnr, 38) << "resolution " << r << " " << e.width << "x" << e.height;
  }
}

// A view created with progress reporting: the size given by the close matches the file, the close
// reports five closing steps after the tiles, and the file reopens read-only with code 9001 and
// reads back at all four resolutions.
TEST(HandleWrite, CreatedViewClosesWithProgressAndReopensWith9001) {
  Dir dir;
  Toolkit tk;
  ASSERT_EQ(tk.rc, 0);
  const std::string path = dir.File("v.fpx");
  const auto px = Picture(300, 200);
  Progress progress;
  uint32_t size = 0;
  ASSERT_EQ(CreateRGB(path, true, px, &progress, &size), 0);
  EXPECT_EQ(size, SizeOnDisk(path));
  EXPECT_GT(size, 0u);
  // The closing steps come last, after the tiles.
  ASSERT_GE(progress.calls.size(), 5u);
  // Only the last five reports are checked, since the tile reports before them depend on the tile
  // count.
  const std::vector<std::pair<int32_t, int32_t>> tail(progress.calls.end() - 5, progress.calls.end());
  EXPECT_EQ(tail, (std::vector<std::pair<int32_t, int32_t>>{{5, 1}, {5, 2}, {5, 3}, {5, 4}, {5, 5}}));

  uint32_t w = 0, h = 0, tw = 0, th = 0;
  PYXColorSpace_T space{};
  PYXImageHandle handle = nullptr;
  ASSERT_EQ(PYX_OpenImageByFilename(&w, &h, &tw, &th, &space, path.c_str(), nullptr, &handle, PYX_OPEN_READ_ONLY),
            9001);
  EXPECT_EQ(w, 300u);
  EXPECT_EQ(h, 200u);
  EXPECT_EQ(tw, 64u);
  EXPECT_EQ(th, 64u);
  // The colour space read back has the three components written.
  ASSERT_EQ(space.componentCount, 3);
  PYXResolution rec{};
  ASSERT_EQ(PYX_GetResolutionInfo(&handle, &rec), 0);
  // Quality for every resolution is table group 255.
  EXPECT_EQ(TableGroupOfFirstTile(&handle, 3), 255);
  EXPECT_EQ(TableGroupOfFirstTile(&handle, 0), 255);
  ExpectPyramid(rec, px, [&](int r, uint32_t rw, uint32_t rh, const PYXImageDesc* d) {
    return PYX_ReadImageRectangle(&handle, 0, 0, rw - 1, rh - 1, r, d, nullptr, nullptr);
  });
  // Preset to a non-zero value so the check proves the close wrote 0 rather than leaving the
  // variable alone.
  uint32_t readSize = 7;
  EXPECT_EQ(PYX_CloseImage(&handle, nullptr, &readSize, nullptr), 0);
  EXPECT_EQ(readSize, 0u) << "nothing is written on closing a read-only handle";
}

// A plain image carries the image class at its root: the view layer behind
// PYX_OpenImageByFilename refuses it (10220) and the image opens by name.
TEST(HandleWrite, CreatedPlainImageReadsBackAsAnImage) {
  Dir dir;
  Toolkit tk;
  const std::string path = dir.File("p.fpx");
  const auto px = Picture(300, 200);
  uint32_t size = 0;
  ASSERT_EQ(CreateRGB(path, false, px, nullptr, &size), 0);
  EXPECT_EQ(size, SizeOnDisk(path));

  uint32_t w = 0, h = 0, tw = 0, th = 0;
  PYXColorSpace_T space{};
  PYXImageHandle handle = nullptr;
  EXPECT_EQ(PYX_OpenImageByFilename(&w, &h, &tw, &th, &space, path.c_str(), nullptr, &handle, PYX_OPEN_READ_ONLY),
            10220);
  // The handle from the refused open still closes with 0.
  EXPECT_EQ(PYX_CloseImage(&handle, nullptr, nullptr, nullptr), 0);
  int rc = -1;
  // The image class opens the file directly and reports through rc instead of a return value.
  PYXImage image(path.c_str(), 0, &w, &h, &tw, &th, &space, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(w, 300u);
  EXPECT_EQ(h, 200u);
  PYXResolution rec{};
  ASSERT_EQ(image.getResolutionInfo(&rec), 0);
  ExpectPyramid(rec, px, [&](int r, uint32_t rw, uint32_t rh, const PYXImageDesc* d) {
    return image.readImageRectangle(0, 0, rw - 1, rh - 1, r, d, nullptr, nullptr);
  });
}

// Lines, settings and the getters on a created handle.
TEST(HandleWrite, LinesAndSettingsOnACreatedHandle) {
  Dir dir;
  Toolkit tk;
  const std::string path = dir.File("l.fpx");
  const auto px = Picture(300, 200);
  PYXImageHandle h = nullptr;
  // Tile sizes 0 x 0 ask for the default, which the getter reports as 64.
  ASSERT_EQ(PYX_CreateImageByFilename(300, 200, 0, 0, &kRGB, path.c_str(), &h, 1), 0);
  uint32_t v = 0;
  ASSERT_EQ(PYX_GetImageWidth(&h, &v), 0);
  EXPECT_EQ(v, 300u);
  ASSERT_EQ(PYX_GetTileHeight(&h, &v), 0);
  EXPECT_EQ(v, 64u) << "tile size 0 means 64";
  PYXResolution rec{};
  ASSERT_EQ(PYX_GetResolutionInfo(&h, &rec), 0);
  ASSERT_EQ(rec.numberOfResolutions, 4);
  // A fresh handle starts at quality 90 for the full resolution.
  EXPECT_EQ(rec.entries[3].jpegQuality, 90);

  // Quality 101 is out of range (19) and 29 is no resolution of a four-level image (10).
  EXPECT_EQ(PYX_SetJPEGCompression(&h, PYX_ALL_RESOLUTIONS, 101), 19);
  EXPECT_EQ(PYX_SetJPEGCompression(&h, 29, 50), 10);
  // Selecting a group fails until the group has been created; creating group 7 with quality 98
  // then makes the same selection succeed.
  EXPECT_EQ(PYX_SelectJPEGTableGroup(&h, 3, 7), 19) << "no table stream under group 7 yet";
  EXPECT_EQ(PYX_CreateJPEGTableGroupByGroupID(&h, 7, 98), 0);
  EXPECT_EQ(PYX_SelectJPEGTableGroup(&h, 3, 7), 0);
  EXPECT_EQ(PYX_SetJPEGDCTMethod(&h, 1), 0);
  EXPECT_EQ(PYX_SetDecimationQuality(&h, 8), 0);
  // Each bad record starts from a copy of the good one and changes one thing: a resolution count
  // that disagrees with the image (10), then an unsupported compression option on entry 1 (9); a
  // null record gives 87.
  PYXResolution bad = rec;
  bad.numberOfResolutions = 3;
  EXPECT_EQ(PYX_SetResolutionInfo(&h, &bad), 10);
  bad = rec;
  bad.entries[1].compressionOption = 2;
  EXPECT_EQ(PYX_SetResolutionInfo(&h, &bad), 9);
  EXPECT_EQ(PYX_SetResolutionInfo(&h, nullptr), 87);
  // The record as it stands now (the selected group brought its quality).
  ASSERT_EQ(PYX_GetResolutionInfo(&h, &rec), 0);
  EXPECT_EQ(rec.entries[3].jpegTableGroup, 7);
  EXPECT_EQ(rec.entries[3].jpegQuality, 98);
  // Only entry 0's quality changes; the other entries keep what the record already holds.
  PYXResolution lowQuality = rec;
  lowQuality.entries[0].jpegQuality = 40;
  EXPECT_EQ(PYX_SetResolutionInfo(&h, &lowQuality), 0);
  ASSERT_EQ(PYX_GetResolutionInfo(&h, &rec), 0);
  EXPECT_EQ(rec.entries[0].jpegQuality, 40);
  // (1, 2, 1) is refused with 19 and (1, 1, 1) accepted, and the handle stays usable afterwards.
  EXPECT_EQ(PYX_SetCompressionParameters(&h, 1, 2, 1), 19);
  EXPECT_EQ(PYX_SetCompressionParameters(&h, 1, 1, 1), 0);
  // Nothing is stored before the close: reading is refused.
  std::vector<uint8_t> out(300 * 3);
  PYXImageDesc rd = Desc(out.data(), 300, {3, 4, 5});
  // A created handle refuses reads with 100 until it has been closed and reopened.
  EXPECT_EQ(PYX_ReadImageRectangle(&h, 0, 0, 299, 0, 3, &rd, nullptr, nullptr), 100);

  // Lines run 0 to 199, so 200 is one past the last; a null line pointer gives the same 57.
  EXPECT_EQ(PYX_WriteImageLine(&h, 200, px.data()), 57) << "line below the image";
  EXPECT_EQ(PYX_WriteImageLine(&h, 0, nullptr), 57);
  std::vector<uint8_t> scratch = px;
  PYXImageDesc wd = Desc(scratch.data(), 300, {3, 4, 5});
  // x2 = 300 is one column past the last column, 299.
  EXPECT_EQ(PYX_WriteImageRectangle(&h, 0, 0, 300, 0, &wd), 57) << "one column past the edge";
  EXPECT_EQ(PYX_WriteImageRectangle(&h, 0, 0, 299, 0, nullptr), 87);
  // Only the type changes; the component still points at byte 0 of each pixel, so the refusal
  // comes from the colour code alone.
  wd.components[0].myColorType = 6;  // monochrome: not a channel of an RGB image
  EXPECT_EQ(PYX_WriteImageRectangle(&h, 0, 0, 299, 0, &wd), 19);
  // Every line is 300 * 3 = 900 bytes; all the calls above were refused, so these lines are the
  // first pixels the handle stores.
  for (uint32_t y = 0; y < 200; ++y) ASSERT_EQ(PYX_WriteImageLine(&h, y, px.data() + size_t{y} * 900), 0) << y;
  uint32_t size = 0;
  ASSERT_EQ(PYX_CloseImage(&h, nullptr, &size, nullptr), 0);
  EXPECT_EQ(size, SizeOnDisk(path));

  uint32_t w = 0, ht = 0, tw = 0, th = 0;
  PYXColorSpace_T space{};
  // h was cleared by the close, so the same variable takes the reopened handle.
  ASSERT_EQ(PYX_OpenImageByFilename(&w, &ht, &tw, &th, &space, path.c_str(), nullptr, &h, PYX_OPEN_READ_ONLY), 9001);
  ASSERT_EQ(PYX_GetResolutionInfo(&h, &rec), 0);
  // The selected group for the full resolution, a group of its own (254 - 0)
  // for the resolution whose quality changed, 255 for the others.
  EXPECT_EQ(TableGroupOfFirstTile(&h, 3), 7);
  EXPECT_EQ(TableGroupOfFirstTile(&h, 2), 255);
  EXPECT_EQ(TableGroupOfFirstTile(&h, 0), 254);
  std::vector<uint8_t> full(px.size());
  PYXImageDesc d = Desc(full.data(), 300, {3, 4, 5});
  ASSERT_EQ(PYX_ReadImageRectangle(&h, 0, 0, 299, 199, 3, &d, nullptr, nullptr), 0);
  EXPECT_GE(Psnr(full, px), 40);
  EXPECT_EQ(PYX_CloseImage(&h, nullptr, nullptr, nullptr), 0);
}

TEST(HandleWrite, NonHierarchicalImageKeepsTheFullResolution) {
  Dir dir;
  Toolkit tk;
  const std::string path = dir.File("n.fpx");
  const auto px = Picture(300, 200);
  PYXImageHandle h = nullptr;
  ASSERT_EQ(PYX_CreateImageByFilename(300, 200, 64, 64, &kRGB, path.c_str(), &h, 1), 0);
  // Switched before any pixels are written.
  ASSERT_EQ(PYX_MakeNonHierarchical(&h), 0);
  std::vector<uint8_t> src = px;
  PYXImageDesc d = Desc(src.data(), 300, {3, 4, 5});
  ASSERT_EQ(PYX_WriteImageRectangle(&h, 0, 0, 299, 199, &d), 0);
  uint32_t size = 0;
  ASSERT_EQ(PYX_CloseImage(&h, nullptr, &size, nullptr), 0);
  uint32_t hierarchicalSize = 0;
  ASSERT_EQ(CreateRGB(dir.File("h.fpx"), true, px, nullptr, &hierarchicalSize), 0);
  // Without its reduced resolutions the file is smaller than the four-level file CreateRGB writes.
  EXPECT_LT(size, hierarchicalSize);

  uint32_t w = 0, ht = 0, tw = 0, th = 0;
  PYXColorSpace_T space{};
  ASSERT_EQ(PYX_OpenImageByFilename(&w, &ht, &tw, &th, &space, path.c_str(), nullptr, &h, PYX_OPEN_READ_ONLY), 9001);
  PYXResolution rec{};
  ASSERT_EQ(PYX_GetResolutionInfo(&h, &rec), 0);
  std::vector<uint8_t> full(px.size());
  PYXImageDesc rd = Desc(full.data(), 300, {3, 4, 5});
  // The full resolution is the last entry, whatever the count reported for this file.
  ASSERT_EQ(PYX_ReadImageRectangle(&h, 0, 0, 299, 199, rec.numberOfResolutions - 1, &rd, nullptr, nullptr), 0);
  EXPECT_GE(Psnr(full, px), 38);
  EXPECT_EQ(PYX_CloseImage(&h, nullptr, nullptr, nullptr), 0);
}

// A one-colour picture: its tiles are single-colour tiles unless those are
// turned off, and then JPEG tiles that decode to the same colour.
TEST(HandleWrite, SingleColorTilesCanBeTurnedOff) {
  Dir dir;
  Toolkit tk;
  // 128 x 128 pixels, every byte 90: each 64 x 64 tile holds a single colour.
  const std::vector<uint8_t> px(128 * 128 * 3, 90);
  // Allowed first, then turned off, each in its own file.
  for (int allowed : {1, 0}) {
    const std::string path = dir.File(allowed ? "single.fpx" : "jpeg.fpx");
    PYXImageHandle h = nullptr;
    ASSERT_EQ(PYX_CreateImageByFilename(128, 128, 64, 64, &kRGB, path.c_str(), &h, 1), 0);
    ASSERT_EQ(PYX_SetSingleColorTiles(&h, allowed), 0);
    std::vector<uint8_t> src = px;
    PYXImageDesc d = Desc(src.data(), 128, {3, 4, 5});
    ASSERT_EQ(PYX_WriteImageRectangle(&h, 0, 0, 127, 127, &d), 0);
    ASSERT_EQ(PYX_CloseImage(&h, nullptr, nullptr, nullptr), 0);

    uint32_t w = 0, ht = 0, tw = 0, th = 0;
    PYXColorSpace_T space{};
    ASSERT_EQ(PYX_OpenImageByFilename(&w, &ht, &tw, &th, &space, path.c_str(), nullptr, &h, PYX_OPEN_READ_ONLY), 9001);
    PYXResolution rec{};
    ASSERT_EQ(PYX_GetResolutionInfo(&h, &rec), 0);
    for (int r = 0; r < rec.numberOfResolutions; ++r) {
      PYXTileDesc tile;
      std::vector<uint8_t> buffer(1 << 16);
      tile.bufferCapacity = static_cast<uint32_t>(buffer.size());
      tile.buffer = buffer.data();
      ASSERT_EQ(PYX_ReadImageCompressedTile(&h, r, 0, &tile, nullptr, nullptr), 0) << r;
      // Type 1 is expected for single-colour tiles, 2 or more for JPEG tiles.
      if (allowed)
        EXPECT_EQ(tile.compressionType, 1) << "resolution " << r;
      else
        EXPECT_GE(tile.compressionType, 2) << "resolution " << r;
    }
    std::vector<uint8_t> full(px.size());
    PYXImageDesc rd = Desc(full.data(), 128, {3, 4, 5});
    ASSERT_EQ(PYX_ReadImageRectangle(&h, 0, 0, 127, 127, rec.numberOfResolutions - 1, &rd, nullptr, nullptr), 0);
    // Either way the colour must come back within 40 dB.
    EXPECT_GE(Psnr(full, px), 40) << allowed;
    EXPECT_EQ(PYX_CloseImage(&h, nullptr, nullptr, nullptr), 0);
  }
}

// Every writing call, for the guard tables below.
const std::vector<std::pair<const char*, std::function<int(PYXImageHandle*)>>>& WritingCalls() {
  // Static so the descriptor's pointer into line, and the record, stay valid for every lambda on
  // every call in every test; the list itself is built once.
  static uint8_t line[900] = {};
  static PYXImageDesc desc = Desc(line, 300, {3, 4, 5});
  static PYXResolution rec{};
  static const std::vector<std::pair<const char*, std::function<int(PYXImageHandle*)>>> calls = {
      {"WriteImageRectangle", [](PYXImageHandle* h) { return PYX_WriteImageRectangle(h, 0, 0, 9, 0, &desc); }},
      {"WriteImageLine", [](PYXImageHandle* h) { return PYX_WriteImageLine(h, 0, line); }},
      {"SetJPEGCompression", [](PYXImageHandle* h) { return PYX_SetJPEGCompression(h, PYX_ALL_RESOLUTIONS, 50); }},
      {"SetJPEGDCTMethod", [](PYXImageHandle* h) { return PYX_SetJPEGDCTMethod(h, 1); }},
      {"SelectJPEGTableGroup", [](PYXImageHandle* h) { return PYX_SelectJPEGTableGroup(h, 0, 1); }},
      {"CreateJPEGTableGroupByGroupID", [](PYXImageHandle* h) { return PYX_CreateJPEGTableGroupByGroupID(h, 3, 50); }},
      {"SetDecimationQuality", [](PYXImageHandle* h) { return PYX_SetDecimationQuality(h, 5); }},
      {"SetResolutionInfo", [](PYXImageHandle* h) { return PYX_SetResolutionInfo(h, &rec); }},
      {"SetCompressionParameters", [](PYXImageHandle* h) { return PYX_SetCompressionParameters(h, 1, 1, 1); }},
      {"MakeNonHierarchical", [](PYXImageHandle* h) { return PYX_MakeNonHierarchical(h); }},
      {"SetSingleColorTiles", [](PYXImageHandle* h) { return PYX_SetSingleColorTiles(h, 0); }},
  };
  return calls;
}

TEST(HandleWrite, ReadOnlyHandleRefusesWritingWith100AndFileStaysUnchanged) {
  Dir dir;
  Toolkit tk;
  const std::string path = dir.File("r.fpx");
  const auto px = Picture(300, 200);
  ASSERT_EQ(CreateRGB(path, true, px, nullptr, nullptr), 0);
  const uint64_t before = SizeOnDisk(path);
  uint32_t w = 0, h = 0, tw = 0, th = 0;
  PYXColorSpace_T space{};
  PYXImageHandle handle = nullptr;
  ASSERT_EQ(PYX_OpenImageByFilename(&w, &h, &tw, &th, &space, path.c_str(), nullptr, &handle, PYX_OPEN_READ_ONLY),
            9001);
  // Every writing call and setting is refused with 100 on a read-only handle.
  for (const auto& [name, call] : WritingCalls()) EXPECT_EQ(call(&handle), 100) << name;
  // A handle whose open failed has no image at all.
  PYXImageHandle failed = nullptr;
  // Only a failed open is required, whatever its code.
  EXPECT_EQ(PYX_OpenImageByFilename(&w, &h, &tw, &th, &space, dir.File("missing.fpx").c_str(), nullptr, &failed,
                                    PYX_OPEN_READ_ONLY) == 0,
            false);
  // The handle stored by the failed open refuses the same calls with 100 and still closes with 0.
  for (const auto& [name, call] : WritingCalls()) EXPECT_EQ(call(&failed), 100) << name;
  EXPECT_EQ(PYX_CloseImage(&failed, nullptr, nullptr, nullptr), 0);
  // Preset to 9 so the check shows the close wrote 0.
  uint32_t size = 9;
  EXPECT_EQ(PYX_CloseImage(&handle, nullptr, &size, nullptr), 0);
  EXPECT_EQ(size, 0u);
  // Nothing refused above has touched the file on disk.
  EXPECT_EQ(SizeOnDisk(path), before);
}

TEST(HandleWrite, BadHandleGives11AndNoToolkitGives55) {
  Dir dir;
  // A buffer the toolkit never handed out, used as a forged handle.
  uint8_t garbage[64] = {0x20, 0x0F};
  PYXImageHandle fake = reinterpret_cast<PYXImageHandle>(garbage);
  PYXImageHandle null = nullptr;
  {
    Toolkit tk;
    for (const auto& [name, call] : WritingCalls()) {
      // With the toolkit running, a null handle pointer, a pointer to a null handle and a forged
      // handle each give 11.
      EXPECT_EQ(call(nullptr), 11) << name;
      EXPECT_EQ(call(&null), 11) << name;
      EXPECT_EQ(call(&fake), 11) << name;
    }
    // A null handle out-parameter also gives 11.
    EXPECT_EQ(PYX_CreateImageByFilename(8, 8, 64, 64, &kRGB, dir.File("x.fpx").c_str(), nullptr, 1), 11);
  }
  // Without the toolkit nothing is created and no handle is stored.
  PYXImageHandle h = fake;
  // tk has gone out of scope, so the toolkit has been exited; create gives 55.
  EXPECT_EQ(PYX_CreateImageByFilename(8, 8, 64, 64, &kRGB, dir.File("x.fpx").c_str(), &h, 1), 55);
  EXPECT_EQ(h, fake);
  EXPECT_FALSE(std::filesystem::exists(dir.File("x.fpx")));
  // The forged handle now gives 55 rather than 11, so the toolkit check comes before the handle
  // check.
  for (const auto& [name, call] : WritingCalls()) EXPECT_EQ(call(&fake), 55) << name;
}

// Bad create arguments: the handle is stored and must still be closed.
TEST(HandleWrite, FailedCreateLeavesAHandleToClose) {
  Dir dir;
  Toolkit tk;
  struct Case {
    const char* name;
    uint32_t width, height;
    const PYXColorSpace_T* space;
    std::string file;
    int view;
    int expected;
    // Defaults let most cases leave out the tile size.
    uint32_t tileWidth = 64, tileHeight = 64;
  };
  // A colour space with no components.
  const PYXColorSpace_T empty = PYXMakeColorSpace({});
  const std::vector<Case> cases = {
      {"no file name", 8, 8, &kRGB, "", 1, 10222},
      {"no colour space", 8, 8, nullptr, dir.File("a.fpx"), 1, 87},
      {"empty colour space", 8, 8, &empty, dir.File("b.fpx"), 0, 1},
      {"empty colour space in a view", 8, 8, &empty, dir.File("c.fpx"), 1, 1},
      {"folder missing", 8, 8, &kRGB, dir.File("none/d.fpx"), 1, -1},
      // Tile sizes the reader refuses are refused when writing too.
      {"tiles of 128 x 128", 300, 200, &kRGB, dir.File("e.fpx"), 0, 1, 128, 128},
      {"tiles of 32 x 32 in a view", 300, 200, &kRGB, dir.File("f.fpx"), 1, 1, 32, 32},
      {"tiles of 64 x 128", 300, 200, &kRGB, dir.File("g.fpx"), 0, 1, 64, 128},
      {"tiles of 1 x 1", 8, 8, &kRGB, dir.File("h.fpx"), 0, 1, 1, 1},
  };
  for (const Case& c : cases) {
    PYXImageHandle h = nullptr;
    const int rc =
        PYX_CreateImageByFilename(c.width, c.height, c.tileWidth, c.tileHeight, c.space, c.file.c_str(), &h, c.view);
    // A negative expectation means any non-zero code, for the missing folder whose code is not
    // pinned down.
    if (c.expected >= 0)
      EXPECT_EQ(rc, c.expected) << c.name;
    else
      EXPECT_NE(rc, 0) << c.name;
    // Every failed create still stores a handle.
    ASSERT_NE(h, nullptr) << c.name;
    // That handle refuses writing with 100.
    EXPECT_EQ(PYX_WriteImageLine(&h, 0, nullptr), 100) << c.name;
    // Preset to 5 so the check shows the close wrote 0.
    uint32_t size = 5;
    EXPECT_EQ(PYX_CloseImage(&h, nullptr, &size, nullptr), 0) << c.name;
    EXPECT_EQ(size, 0u) << c.name;
    EXPECT_EQ(h, nullptr) << c.name;
  }
}

struct CancelAt {
  const char* name;
  std::pair<int32_t, int32_t> call;  // the progress call (total, done) that answers "stop"
};

// Parameterised by the progress report at which the callback answers stop.
class HandleCancel : public ::testing::TestWithParam<CancelAt> {};

TEST_P(HandleCancel, ProgressCancelGives33AndClosesTheHandle) {
  Dir dir;
  Toolkit tk;
  const auto px = Picture(300, 200);
  for (bool view : {true, false}) {
    Progress progress;
    // 300 x 200 in 64 x 64 tiles gives 5 x 4 + 3 x 2 + 2 x 1 + 1 x 1 = 29 tiles, which is why the
    // first tile report in the instantiations is {29, 1}.
    progress.cancelAt = GetParam().call;
    uint32_t size = 3;
    // Both a view and a plain image are cancelled at the same report.
    EXPECT_EQ(CreateRGB(dir.File(view ? "v.fpx" : "p.fpx"), view, px, &progress, &size), 33) << view;
    // The size is 0 after a cancelled close.
    EXPECT_EQ(size, 0u);
    // The callback is not called again after it has answered 1.
    EXPECT_EQ(progress.calls.back(), GetParam().call) << "nothing is reported after the cancel";
  }
}

// The first tile, the first closing step and the last.
INSTANTIATE_TEST_SUITE_P(HandleWrite, HandleCancel,
                         ::testing::Values(CancelAt{"first_tile", {29, 1}}, CancelAt{"first_closing_step", {5, 1}},
                                           CancelAt{"last_closing_step", {5, 5}}),
                         [](const ::testing::TestParamInfo<CancelAt>& i) { return std::string(i.param.name); });

}  // namespace
