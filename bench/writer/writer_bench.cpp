// Writing a 1152 x 864 picture as FlashPix with every resolution (quality 90,
// RGB with the internal YCbCr conversion, 4:4:4, the float DCT, written to a
// file) against libjpeg compressing the same picture once as one JPEG in
// memory with the same settings. Both run in alternation in this process; the
// ratios are the writer's cost over that of one JPEG:
//   write_cpu   CPU time of the writer on one thread / CPU time of the JPEG
//   write_wall  wall time of the writer with two threads / wall time of the JPEG
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/common/ratio_stats.h"
#include "toolkit/view/view_write.h"

#include <jpeglib.h>

namespace {

constexpr uint32_t kW = 1152, kH = 864;

std::vector<uint8_t> Picture() {
  std::vector<uint8_t> v(size_t{kW} * kH * 3);
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c)
        v[(size_t{y} * kW + x) * 3 + c] = static_cast<uint8_t>(
            std::lround(100 + 60 * std::sin((x + 40 * c) / 23.0) + 40 * std::cos((y + x / 3) / 17.0)));
  return v;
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

bool WriteFlashPix(const std::string& path, const std::vector<uint8_t>& px, int threads) {
  setenv("VX410_FPX_THREADS", std::to_string(threads).c_str(), 1);
  PYXWriteOptions o;
  uint32_t size = 0;
  return PYXWriteFlashPixFile(path.c_str(), kW, kH, PYXMakeColorSpace({3, 4, 5}), px.data(), o, &size, nullptr) == 0;
}

bool CompressOnce(const std::vector<uint8_t>& px) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&c, &out, &outSize);
  c.image_width = kW;
  c.image_height = kH;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  for (int i = 0; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  c.dct_method = JDCT_FLOAT;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < kH) {
    JSAMPROW row = const_cast<JSAMPROW>(&px[size_t{c.next_scanline} * kW * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  free(out);
  return outSize > 0;
}

struct Timing {
  double wall = 0, cpu = 0;
};

// Runs `work` once and times it; false when the work reported a failure.
template <typename Work>
bool Time(Work work, Timing& t) {
  const double w0 = benchstats::wallSeconds(), c0 = benchstats::cpuSeconds();
  const bool ok = work();
  t.cpu = benchstats::cpuSeconds() - c0;
  t.wall = benchstats::wallSeconds() - w0;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int pairs = 9;
  const bool help = argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
  if (argc > 1) {
    if (help || argc > 2 || (pairs = std::atoi(argv[1])) < 1 || pairs > 1000) {
      std::fprintf(help ? stdout : stderr,
                   "Usage: bench_writer [PAIRS]\n"
                   "Writes a 1152 x 864 picture as FlashPix with every resolution (quality 90,\n"
                   "4:4:4, YCbCr inside) and compresses the same picture once as one JPEG with\n"
                   "libjpeg, alternating PAIRS times (default 9). Prints the median and spread\n"
                   "of the per-pair ratios and one line per measure:\n"
                   "  RATIO write_cpu  <writer CPU on 1 thread / JPEG CPU>  goal 2.0\n"
                   "  RATIO write_wall <writer wall on 2 threads / JPEG wall> goal 1.2\n"
                   "The writer's thread count is set with VX410_FPX_THREADS.\n");
      return help ? 0 : 2;
    }
  }
  const std::vector<uint8_t> px = Picture();
  const std::string path = TempPath();
  // One round of each first, so that caches and the allocator are warm.
  if (!CompressOnce(px) || !WriteFlashPix(path, px, 1)) return std::fprintf(stderr, "warm-up failed\n"), 1;
  benchstats::Paired cpu, wall, cpuThreaded;
  for (int i = 0; i < pairs; ++i) {
    Timing jpeg, one, two;
    if (!Time([&] { return CompressOnce(px); }, jpeg) || !Time([&] { return WriteFlashPix(path, px, 1); }, one) ||
        !Time([&] { return WriteFlashPix(path, px, 2); }, two))
      return std::fprintf(stderr, "a run failed\n"), 1;
    cpu.add(one.cpu, jpeg.cpu);
    wall.add(two.wall, jpeg.wall);
    cpuThreaded.add(two.cpu, jpeg.cpu);
  }
  unlink(path.c_str());
  std::printf("(no goal) writer CPU on 2 threads / one JPEG: ratio %.3f\n", benchstats::median(cpuThreaded.ratios()));
  benchstats::report("write_cpu", "write all resolutions, CPU on 1 thread", "ms", 1e3, cpu, 2.0);
  benchstats::report("write_wall", "write all resolutions, wall on 2 threads", "ms", 1e3, wall, 1.2);
  return 0;
}
