// Three-component YCC-to-RGB and RGB-to-YCC conversion of a full-size camera
// picture (interleaved, converted in place) against a plain copy of the same
// buffer, in interleaved runs of the same process.
#include "toolkit/image/color_conv.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/common/ratio_stats.h"

namespace {

constexpr std::uint32_t kWidth = 1152, kHeight = 864;
constexpr std::size_t kBytes = std::size_t{kWidth} * kHeight * 3;

std::vector<unsigned char> makePicture() {
  std::vector<unsigned char> buf(kBytes);
  for (std::size_t i = 0; i < kBytes; ++i) buf[i] = static_cast<unsigned char>((i * 2654435761u) >> 24);
  return buf;
}

int usage(std::FILE* to, int status) {
  std::fprintf(to,
               "Usage: bench_color_conv [RUNS]\n"
               "Converts a 1152 x 864 interleaved picture in place, YCC to RGB and RGB to YCC,\n"
               "against memcpy of the same bytes, in RUNS interleaved runs (default 25, at\n"
               "least 3). Prints the medians, the quartiles of the per-run ratios and one line\n"
               "per measure: RATIO <name> <time / memcpy time> goal <goal>.\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // The help check comes before runsFromArgs, which would take "--help" for a bad RUNS value and
  // return -1, printing usage to standard error with status 2 instead of 0.
  const std::string arg = argc > 1 ? argv[1] : "";
  if (arg == "--help" || arg == "-h") return usage(stdout, 0);
  const int reps = benchstats::runsFromArgs(argc, argv, 25);
  if (reps < 0) return usage(stderr, 2);

  // Both converters are built once, outside every timed region.
  const PYXColorConv toRgb(PYX_COCO_YCC_TO_RGB), toYcc(PYX_COCO_RGB_TO_YCC);
  // The same fixed bytes on every run, so each conversion starts from identical input.
  const std::vector<unsigned char> source = makePicture();
  std::vector<unsigned char> copy(kBytes), buf(kBytes);
  // CPU seconds of the whole process spent in fn, so time while the process is not running is not
  // counted.
  auto timed = [](auto&& fn) {
    const double start = benchstats::cpuSeconds();
    fn();
    return benchstats::cpuSeconds() - start;
  };
  // The conversion is in place, so buf is restored from source before each call. The three
  // component pointers start one byte apart, with a pixel step of 3 and a row step of kWidth * 3
  // (3456), which describes the interleaved layout.
  auto convert = [&](const PYXColorConv& c) {
    std::memcpy(buf.data(), source.data(), kBytes);  // same input every run, outside the clock
    return timed([&] {
      c.colorConvert(kWidth, kHeight, &buf[0], 3, kWidth * 3, &buf[1], 3, kWidth * 3, &buf[2], 3, kWidth * 3);
    });
  };
  benchstats::Paired ycc, rgb;
  // After each measure a byte of both its result buffers is folded into this volatile, so the copy
  // and the conversion have an observable use; the index moves each round.
  volatile unsigned char sink = 0;
  // Each round times a conversion and then a copy of the same size, so each ratio pairs two
  // measures taken moments apart.
  for (int i = 0; i < reps + 1; ++i) {  // the first round warms up and is not counted
    const double a = convert(toRgb);
    const double m1 = timed([&] { std::memcpy(copy.data(), source.data(), kBytes); });
    sink = sink + copy[i % kBytes] + buf[i % kBytes];
    const double b = convert(toYcc);
    const double m2 = timed([&] { std::memcpy(copy.data(), source.data(), kBytes); });
    sink = sink + copy[(i * 7) % kBytes] + buf[(i * 7) % kBytes];
    if (i == 0) continue;
    // ycc pairs the YCC-to-RGB time with the copy that followed it, and rgb pairs the RGB-to-YCC
    // time with its copy.
    ycc.add(a, m1);
    rgb.add(b, m2);
  }
  std::printf("Colour conversion of 1152 x 864 in place against memcpy, %d interleaved runs (CPU time)\n", reps);
  // A scale of 1e3 prints the median times in milliseconds; 8.0 is only printed as the goal on the
  // RATIO line.
  benchstats::report("color_ycc_to_rgb_vs_memcpy", "YCC to RGB / memcpy", "ms", 1e3, ycc, 8.0);
  benchstats::report("color_rgb_to_ycc_vs_memcpy", "RGB to YCC / memcpy", "ms", 1e3, rgb, 8.0);
  return 0;
}
