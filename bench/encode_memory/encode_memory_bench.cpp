// bench_encode_memory [RUNS]: peak memory (maximum resident set) of
// `fpx encode` writing a 3000 x 2000 RGB picture (18 MB of pixels, given as a
// binary PPM) as FlashPix, against the size of that picture. The process runs
// RUNS times (default 3); the median ratio is reported with its spread. The
// peak includes the program itself (a few MB), as a user would see it.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/ratio_stats.h"

namespace {

constexpr uint32_t kW = 3000, kH = 2000;

bool WritePpm(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%u %u\n255\n", kW, kH);
  std::vector<uint8_t> row(size_t{kW} * 3);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c)
        row[x * 3 + c] = static_cast<uint8_t>(
            std::lround(100 + 60 * std::sin((x + 40 * c) / 23.0) + 40 * std::cos((y + x / 3) / 17.0)));
    if (std::fwrite(row.data(), 1, row.size(), f) != row.size()) return std::fclose(f), false;
  }
  return std::fclose(f) == 0;
}

// Peak resident bytes of one `fpx encode IN OUT --force`; 0 on failure.
double EncodePeak(const std::string& in, const std::string& out) {
  const pid_t pid = fork();
  if (pid < 0) return 0;
  if (pid == 0) {
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, 1);
    execl(BENCH_FPX, "fpx", "encode", in.c_str(), out.c_str(), "--force", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
  return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool help = argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
  const int runs = argc > 1 && !help ? std::atoi(argv[1]) : 3;
  if (help || argc > 2 || runs < 1 || runs > 100) {
    std::fprintf(help ? stdout : stderr,
                 "Usage: bench_encode_memory [RUNS]\n"
                 "Runs `fpx encode` (%s) RUNS times (default 3) on a 3000 x 2000\n"
                 "RGB picture given as a binary PPM and prints the median and spread of its\n"
                 "peak resident memory over the picture's size (18 000 000 bytes), and:\n"
                 "  RATIO encode_peak_memory <ratio> goal 1.6\n",
                 BENCH_FPX);
    return help ? 0 : 2;
  }
  std::string dir = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + std::string("/vx410-encmem-XXXXXX");
  if (!mkdtemp(dir.data())) return 1;
  const std::string in = dir + "/in.ppm", out = dir + "/out.fpx";
  int status = 0;
  benchstats::Paired peaks;
  if (!WritePpm(in)) status = 1;
  for (int i = 0; status == 0 && i < runs; ++i) {
    const double peak = EncodePeak(in, out);
    if (peak <= 0) status = 1;
    else peaks.add(peak, double{kW} * kH * 3);
  }
  std::filesystem::remove_all(dir);
  if (status) return std::fprintf(stderr, "fpx encode failed\n"), status;
  benchstats::report("encode_peak_memory", "fpx encode peak memory / picture bytes", "MB", 1e-6, peaks, 1.6);
  return 0;
}
