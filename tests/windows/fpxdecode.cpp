// fpxdecode: decodes every resolution of a FlashPix file with the toolkit,
// opened through the system's StgOpenStorage, into binary PPM files
// OUT-PREFIX-N.ppm (N: 0 the smallest), so that a script can compare them
// with what `fpx decode` makes of the same file on Linux.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/olechar.h"
#include "platform/storage/storage.h"
#include "toolkit/view/toolkit_api.h"

namespace {

// Reports the step and its code on stderr and returns 1, so callers can write `return Fail(...)`.
int Fail(const char* what, long code) {
  std::fprintf(stderr, "fpxdecode: %s failed (%ld)\n", what, code);
  return 1;
}

// The first call only measures, counting the terminator, so n of 1 (empty input) or 0 (failed
// conversion) yields an empty string.
std::wstring Wide(const char* s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  if (n <= 1) return {};
  std::wstring out(static_cast<std::size_t>(n - 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s, -1, out.data(), n);
  return out;
}

bool WritePpm(const std::string& path, uint32_t w, uint32_t h, const std::vector<uint8_t>& rgb) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // Binary PPM with samples up to 255: rgb must hold exactly w * h * 3 bytes.
  bool ok = std::fprintf(f, "P6\n%u %u\n255\n", w, h) > 0 && std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fpxdecode FILE OUT-PREFIX\n");
    return 2;
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return Fail("CoInitializeEx", 0);
  IStorage* storage = nullptr;
  const std::wstring file = Wide(argv[1]);
  HRESULT hr = StgOpenStorage(file.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &storage);
  if (FAILED(hr)) return Fail("StgOpenStorage", hr);
  if (PYX_InitToolkit() != 0) return Fail("PYX_InitToolkit", 0);
  uint32_t w = 0, h = 0, tw = 0, th = 0;
  PYXColorSpace_T space{};
  PYXImageHandle handle = nullptr;
  int rc = PYX_OpenImageByStorage(&w, &h, &tw, &th, &space, storage, nullptr, &handle, PYX_OPEN_READ_ONLY);
  // Only these two open results count as success here.
  if (rc != 9000 && rc != 9001) return Fail("PYX_OpenImageByStorage", rc);
  PYXResolution info;
  rc = PYX_GetResolutionInfo(&handle, &info);
  if (rc != 0) return Fail("PYX_GetResolutionInfo", rc);
  int status = 0;
  for (int r = 0; r < info.numberOfResolutions; ++r) {
    // Each resolution halves the next larger one, rounding up.
    uint32_t rw = w, rh = h;
    // Index 0 is the smallest, so r is halved once per step below the largest: 100 x 75 with three
    // resolutions gives 25 x 19 at r = 0 and 50 x 38 at r = 1.
    for (int k = info.numberOfResolutions - 1; k > r; --k) rw = (rw + 1) / 2, rh = (rh + 1) / 2;
    std::vector<uint8_t> rgb(std::size_t{rw} * rh * 3);
    PYXImageDesc d;
    d.numberOfComponents = 3;
    // Each component starts c bytes into the one buffer, interleaving red, green and blue as the
    // PPM body needs; rw * 3 is one row's bytes.
    for (int c = 0; c < 3; ++c)
      d.components[c] = PYXImageComponentDesc{uint32_t(PYX_COLOR_RED + c), 0, 1, 1, 3, int32_t(rw * 3), rgb.data() + c};
    // The rectangle's corners are inclusive.
    rc = PYX_ReadImageRectangle(&handle, 0, 0, rw - 1, rh - 1, r, &d, nullptr, nullptr);
    if (rc != 0) {
      // Breaking rather than returning still releases the image, toolkit, storage and COM below.
      status = Fail("PYX_ReadImageRectangle", rc);
      break;
    }
    if (!WritePpm(std::string(argv[2]) + "-" + std::to_string(r) + ".ppm", rw, rh, rgb)) {
      status = Fail("writing the picture", r);
      break;
    }
  }
  PYX_CloseImage(&handle, nullptr, nullptr, nullptr);
  PYX_ExitToolkit();
  storage->Release();
  CoUninitialize();
  // Printed only on success, so the script knows how many files to compare.
  if (status == 0) std::printf("%d\n", info.numberOfResolutions);
  return status;
}
