// A program from outside the project: writes a FlashPix image through the
// installed toolkit's entry functions, opens it again and reads it back.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "toolkit/toolkit_version.h"
#include "toolkit/view/toolkit_api.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer FILE.fpx\n");
    return 2;
  }
  const uint32_t w = 128, h = 96;
  if (PYX_InitToolkit() != 0) return 1;
  PYXColorSpace_T space = PYXEmptyColorSpace();
  space.componentCount = 3;
  for (int i = 0; i < 3; ++i) space.components[i] = {uint32_t(PYX_COLOR_RED + i), 0};
  PYXImageHandle handle = nullptr;
  int rc = PYX_CreateImageByFilename(w, h, 0, 0, &space, argv[1], &handle, 1);
  std::vector<uint8_t> line(w * 3);
  for (uint32_t y = 0; rc == 0 && y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // Red is 2x and green 2y, each cut to a byte, and blue is fixed at 128, so pixel (100,50) is
      // written as 200, 100, 128, the values the check at the end looks for.
      line[x * 3] = uint8_t(x * 2), line[x * 3 + 1] = uint8_t(y * 2), line[x * 3 + 2] = 128;
    }
    // The row loop stops at the first nonzero result, which is then reported below.
    rc = PYX_WriteImageLine(&handle, y, line.data());
  }
  uint32_t size = 0;
  // If creation failed there is no handle to close, so closed stays 0 and rc alone carries the
  // failure.
  const int closed = handle ? PYX_CloseImage(&handle, nullptr, &size, nullptr) : 0;
  if (rc != 0 || closed != 0) {
    std::fprintf(stderr, "writing failed: %d %d\n", rc, closed);
    return 1;
  }
  uint32_t rw = 0, rh = 0, tw = 0, th = 0;
  PYXColorSpace_T got{};
  rc = PYX_OpenImageByFilename(&rw, &rh, &tw, &th, &got, argv[1], nullptr, &handle, PYX_OPEN_READ_ONLY);
  // Besides 0, the code 9001 is also let through to the read.
  if (rc != 0 && rc != 9001) {
    std::fprintf(stderr, "opening failed: %d\n", rc);
    return 1;
  }
  PYXResolution res;
  std::vector<uint8_t> rgb(size_t{rw} * rh * 3);
  PYXImageDesc d;
  d.numberOfComponents = 3;
  for (int i = 0; i < 3; ++i)
    d.components[i] = PYXImageComponentDesc{uint32_t(PYX_COLOR_RED + i), 0, 1, 1, 3, int32_t(rw * 3), rgb.data() + i};
  rc = PYX_GetResolutionInfo(&handle, &res);
  // The rectangle's corners are inclusive, so 0..rw-1 and 0..rh-1 cover the whole picture.
  if (rc == 0) rc = PYX_ReadImageRectangle(&handle, 0, 0, rw - 1, rh - 1, res.numberOfResolutions - 1, &d, nullptr, nullptr);
  // Handle and toolkit are released whether or not the read succeeded, before the result is
  // reported.
  PYX_CloseImage(&handle, nullptr, nullptr, nullptr);
  PYX_ExitToolkit();
  if (rc != 0) {
    std::fprintf(stderr, "reading failed: %d\n", rc);
    return 1;
  }
  // With rw = 128 this is byte (50*128+100)*3 = 19500.
  const uint8_t* p = &rgb[(size_t{50} * rw + 100) * 3];
  // Each channel may differ by up to 7 from what was written.
  const bool close = std::abs(p[0] - 200) < 8 && std::abs(p[1] - 100) < 8 && std::abs(p[2] - 128) < 8;
  std::printf("toolkit %s: %ux%u, %u resolutions, pixel (100,50) = %u %u %u\n", PYX_GetToolkitVersion(), rw, rh,
              unsigned(res.numberOfResolutions), p[0], p[1], p[2]);
  return close && rw == w && rh == h ? 0 : 1;
}
