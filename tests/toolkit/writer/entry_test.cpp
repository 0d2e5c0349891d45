// Files the writer makes, read back through the toolkit's own read path: the
// entry functions open an image view with 9001 and read every resolution in
// the caller's layout; a plain image file opens as a PYXImage by name.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "readback.h"
#include "toolkit/image/color_conv.h"
#include "toolkit/image/decimation.h"
#include "toolkit/image/pyx_image.h"
#include "toolkit/view/toolkit_api.h"
#include "toolkit/view/view_write.h"

namespace {

// Makes a unique temporary directory with mkdtemp; `path` stays empty if that fails. The
// destructor uses the error_code overload, so removing the directory never throws.
struct Dir {
  std::string path;
  Dir() {
    std::string base = std::filesystem::temp_directory_path().string() + "/fpxentry-XXXXXX";
    // mkdtemp rewrites its argument, so it needs a writable, NUL-terminated copy.
    std::vector<char> b(base.begin(), base.end());
    b.push_back('\0');
    if (mkdtemp(b.data())) path = b.data();
  }
  ~Dir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Even channels ramp with y and odd ones with x over 140 levels, plus a ripple; channel 3 is
// replaced by a ramp falling from 255. Each value is rounded and clamped to 0..255.
std::vector<uint8_t> Picture(uint32_t w, uint32_t h, int ch) {
  std::vector<uint8_t> v(size_t{w} * h * ch);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < ch; ++c) {
        double value = 50 + 140.0 * (c % 2 ? x : y) / (c % 2 ? w : h) + 25 * std::sin((x + 7 * c) / 11.0);
        if (c == 3) value = 255 - 90.0 * x / w;
        v[(size_t{y} * w + x) * ch + c] = static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 255.0)));
      }
  return v;
}

// Reads resolution r through a descriptor of the given colours, interleaved.
int ReadAll(PYXImageHandle* h, int r, uint32_t w, uint32_t ht, const std::vector<uint32_t>& colours,
            std::vector<uint8_t>& out) {
  // Builds one component per requested colour, all writing into `out`: component i starts at byte
  // i, with a column stride of n and a line stride of w·n, so the read fills an interleaved
  // buffer. The rectangle corners are inclusive, hence w - 1 and ht - 1.
  const int n = static_cast<int>(colours.size());
  out.assign(size_t{w} * ht * n, 0);
  PYXImageDesc d;
  d.numberOfComponents = static_cast<uint32_t>(n);
  for (int i = 0; i < n; ++i) {
    d.components[i].myColorType = colours[i];
    d.components[i].columnStride = n;
    d.components[i].lineStride = static_cast<int32_t>(w) * n;
    d.components[i].theData = out.data() + i;
  }
  return PYX_ReadImageRectangle(h, 0, 0, w - 1, ht - 1, r, &d, nullptr, nullptr);
}

struct EntryCase {
  const char* name;
  uint32_t width, height;
  std::vector<uint32_t> colours;
  int hSub;
  double minPsnr;
};

class EntryRead : public ::testing::TestWithParam<EntryCase> {};

TEST_P(EntryRead, ViewOpensWith9001AndEveryResolutionReads) {
  const EntryCase& c = GetParam();
  Dir dir;
  const std::string path = dir.path + "/v.fpx";
  const int ch = static_cast<int>(c.colours.size());
  const auto px = Picture(c.width, c.height, ch);
  PYXWriteOptions o;
  // The same factor is used in both directions.
  o.hSub = o.vSub = c.hSub;
  std::string message;
  // The first write uses an empty colour space and must return 1; the real write follows, to the
  // same path.
  ASSERT_EQ(PYXWriteFlashPixFile(path.c_str(), c.width, c.height, PYXMakeColorSpace({}), px.data(), o, nullptr, &message),
            1)
      << "an empty colour space is refused";
  PYXColorSpace_T space = PYXEmptyColorSpace();
  space.uncalibrated = 0;
  space.componentCount = static_cast<uint16_t>(ch);
  for (int i = 0; i < ch; ++i) space.components[i] = {c.colours[i], 0};
  ASSERT_EQ(PYXWriteFlashPixFile(path.c_str(), c.width, c.height, space, px.data(), o, nullptr, &message), 0) << message;

  ASSERT_EQ(PYX_InitToolkit(), 0);
  uint32_t w = 0, h = 0, tw = 0, th = 0;
  PYXColorSpace_T got{};
  PYXImageHandle handle = nullptr;
  // The view file must open with status 9001, not 0; the tile size comes back in tw and th.
  ASSERT_EQ(PYX_OpenImageByFilename(&w, &h, &tw, &th, &got, path.c_str(), nullptr, &handle, PYX_OPEN_READ_ONLY), 9001);
  EXPECT_EQ(w, c.width);
  EXPECT_EQ(h, c.height);
  EXPECT_EQ(tw, 64u);
  EXPECT_EQ(got.componentCount, ch);
  for (int i = 0; i < ch; ++i) EXPECT_EQ(got.components[i].color, c.colours[i]);
  PYXResolution rec{};
  ASSERT_EQ(PYX_GetResolutionInfo(&handle, &rec), 0);
  // Reference pyramid with the writer's filter.
  std::vector<std::vector<uint8_t>> pyramid{px};
  PYXDecimationFilter f(9);
  uint32_t rw = c.width, rh = c.height;
  for (int i = 1; i < rec.numberOfResolutions; ++i) {
    std::vector<uint8_t> next;
    f.decimate(pyramid.back().data(), rw, rh, ch, next);
    pyramid.push_back(next);
    // Sizes halve with rounding up, as the filter's output does: 129 → 65 → 33.
    rw = (rw + 1) / 2, rh = (rh + 1) / 2;
  }
  for (int r = rec.numberOfResolutions - 1; r >= 0; --r) {
    const PYXResolutionEntry& e = rec.entries[r];
    std::vector<uint8_t> out;
    ASSERT_EQ(ReadAll(&handle, r, e.width, e.height, c.colours, out), 0) << "resolution " << r;
    const double psnr = Psnr(out, pyramid[rec.numberOfResolutions - 1 - r]);
    std::printf("%s: resolution %d %ux%u PSNR %.2f dB\n", c.name, r, e.width, e.height, psnr);
    EXPECT_GE(psnr, c.minPsnr) << "resolution " << r;
  }
  // An RGB image read as blue, green, red receives the channels swapped.
  if (c.colours == std::vector<uint32_t>{3, 4, 5}) {
    std::vector<uint8_t> bgr;
    // Resolution n - 1 is full size, so w x h is read in reverse colour order.
    ASSERT_EQ(ReadAll(&handle, rec.numberOfResolutions - 1, w, h, {5, 4, 3}, bgr), 0);
    std::vector<uint8_t> swapped(bgr.size());
    // Swapping back to R, G, B order must give the source picture again.
    for (size_t i = 0; i < bgr.size(); i += 3) swapped[i] = bgr[i + 2], swapped[i + 1] = bgr[i + 1], swapped[i + 2] = bgr[i];
    EXPECT_GE(Psnr(swapped, px), c.minPsnr);
  }
  uint32_t size = 1;
  EXPECT_EQ(PYX_CloseImage(&handle, nullptr, &size, nullptr), 0);
  // Closing must clear the caller's handle.
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(PYX_ExitToolkit(), 0);
}

// The subsampled case gets a lower floor. one_pixel must come back exact (PSNR 99), and large
// covers many tiles at full size.
INSTANTIATE_TEST_SUITE_P(Writer, EntryRead,
                         ::testing::Values(EntryCase{"rgb", 640, 480, {3, 4, 5}, 1, 40},
                                           EntryCase{"rgb_subsampled", 300, 200, {3, 4, 5}, 2, 34},
                                           EntryCase{"ycc", 200, 130, {0, 1, 2}, 1, 40},
                                           EntryCase{"mono", 129, 65, {6}, 1, 40},
                                           EntryCase{"rgb_opacity", 200, 100, {3, 4, 5, 27}, 1, 38},
                                           EntryCase{"mono_opacity", 70, 70, {6, 27}, 1, 40},
                                           EntryCase{"one_pixel", 1, 1, {3, 4, 5}, 1, 99},
                                           EntryCase{"large", 2000, 1500, {3, 4, 5}, 1, 40}),
                         [](const ::testing::TestParamInfo<EntryCase>& i) { return std::string(i.param.name); });

// A plain image file: the view open refuses it (10220), the image opens by name.
TEST(WriterEntry, PlainFileOpensAsAnImage) {
  Dir dir;
  const std::string path = dir.path + "/p.fpx";
  const auto px = Picture(300, 200, 3);
  PYXWriteOptions o;
  // With view off, a plain image file is written, which the view open below must refuse.
  o.view = false;
  std::string message;
  ASSERT_EQ(PYXWriteFlashPixFile(path.c_str(), 300, 200, PYXMakeColorSpace({3, 4, 5}), px.data(), o, nullptr, &message), 0);
  ASSERT_EQ(PYX_InitToolkit(), 0);
  uint32_t w = 0, h = 0, tw = 0, th = 0;
  PYXColorSpace_T space{};
  PYXImageHandle handle = nullptr;
  EXPECT_EQ(PYX_OpenImageByFilename(&w, &h, &tw, &th, &space, path.c_str(), nullptr, &handle, PYX_OPEN_READ_ONLY), 10220);
  // Close is called even though the open was refused.
  PYX_CloseImage(&handle, nullptr, nullptr, nullptr);
  int rc = -1;
  // The constructor reports its status through rc rather than by throwing.
  PYXImage image(path.c_str(), 0, &w, &h, &tw, &th, &space, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(w, 300u);
  EXPECT_EQ(h, 200u);
  std::vector<uint8_t> out(300 * 200 * 3);
  PYXImageDesc d;
  d.numberOfComponents = 3;
  for (int i = 0; i < 3; ++i) {
    d.components[i].myColorType = 3 + i;
    d.components[i].columnStride = 3;
    // The line stride is 900 = 300 pixels × 3 interleaved bytes.
    d.components[i].lineStride = 900;
    d.components[i].theData = out.data() + i;
  }
  PYXResolution rec{};
  ASSERT_EQ(image.getResolutionInfo(&rec), 0);
  ASSERT_EQ(rec.numberOfResolutions, 4);
  // Resolution 3, the last of the four, is full size, as with the view path.
  ASSERT_EQ(image.readImageRectangle(0, 0, 299, 199, 3, &d, nullptr, nullptr), 0);
  EXPECT_GE(Psnr(out, px), 40);
  EXPECT_EQ(PYX_ExitToolkit(), 0);
}

}  // namespace
