// FlashPix writing of a 1152 x 864 picture (all six resolutions, quality 90,
// RGB with internal YCbCr conversion, written to a file) against libjpeg
// compressing the same 270 full-size tiles (18 x 15, edges padded) as
// standalone JPEG streams in memory. The ratio of the two times is the
// writer's overhead: decimation, the lower resolutions (about a third more
// tiles), tile padding and the compound file.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/view/view_write.h"

#include <jpeglib.h>

namespace {

constexpr uint32_t kW = 1152, kH = 864;

const std::vector<uint8_t>& Picture() {
  static const std::vector<uint8_t> px = [] {
    std::vector<uint8_t> v(size_t{kW} * kH * 3);
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x)
        for (int c = 0; c < 3; ++c)
          v[(size_t{y} * kW + x) * 3 + c] = static_cast<uint8_t>(
              std::lround(100 + 60 * std::sin((x + 40 * c) / 23.0) + 40 * std::cos((y + x / 3) / 17.0)));
    return v;
  }();
  return px;
}

std::string TempPath() {
  const char* tmp = std::getenv("TMPDIR");
  std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-writer-XXXXXX";
  std::vector<char> path(name.begin(), name.end());
  path.push_back('\0');
  const int fd = mkstemp(path.data());
  if (fd >= 0) close(fd);
  return path.data();
}

void BM_FlashPixWriteAllResolutions(benchmark::State& state) {
  const std::string path = TempPath();
  const auto& px = Picture();
  PYXWriteOptions o;
  uint32_t size = 0;
  for (auto _ : state) {
    if (PYXWriteFlashPixFile(path.c_str(), kW, kH, PYXMakeColorSpace({3, 4, 5}), px.data(), o, &size, nullptr) != 0)
      state.SkipWithError("write failed");
  }
  state.counters["file_bytes"] = size;
  unlink(path.c_str());
}
BENCHMARK(BM_FlashPixWriteAllResolutions)->Unit(benchmark::kMillisecond)->MinTime(2.0);

struct Dest {
  jpeg_destination_mgr mgr;
  std::vector<uint8_t> buf;
};

void BM_LibjpegFullSizeTiles(benchmark::State& state) {
  const auto& px = Picture();
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  std::vector<uint8_t> tile(64 * 64 * 3);
  size_t total = 0;
  for (auto _ : state) {
    total = 0;
    for (uint32_t ty = 0; ty < (kH + 63) / 64; ++ty)
      for (uint32_t tx = 0; tx < (kW + 63) / 64; ++tx) {
        for (uint32_t y = 0; y < 64; ++y)
          for (uint32_t x = 0; x < 64; ++x) {
            const uint32_t sx = std::min(kW - 1, tx * 64 + x), sy = std::min(kH - 1, ty * 64 + y);
            std::memcpy(&tile[(y * 64 + x) * 3], &px[(size_t{sy} * kW + sx) * 3], 3);
          }
        unsigned char* out = nullptr;
        unsigned long outSize = 0;
        jpeg_mem_dest(&c, &out, &outSize);
        c.image_width = 64;
        c.image_height = 64;
        c.input_components = 3;
        c.in_color_space = JCS_RGB;
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, 90, TRUE);
        for (int i = 0; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
        c.dct_method = JDCT_FLOAT;
        jpeg_start_compress(&c, TRUE);
        while (c.next_scanline < 64) {
          JSAMPROW row = &tile[c.next_scanline * 64 * 3];
          jpeg_write_scanlines(&c, &row, 1);
        }
        jpeg_finish_compress(&c);
        total += outSize;
        free(out);
      }
    benchmark::DoNotOptimize(total);
  }
  state.counters["jpeg_bytes"] = static_cast<double>(total);
  jpeg_destroy_compress(&c);
}
BENCHMARK(BM_LibjpegFullSizeTiles)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
