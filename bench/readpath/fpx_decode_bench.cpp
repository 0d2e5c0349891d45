// `fpx decode` as a process: its time against `djpeg` decoding the same
// picture stored as one JPEG (quality 90, 4:4:4, float DCT like the tiles),
// both writing a binary PPM, in interleaved runs; and its peak memory
// (maximum resident set) against the size of the decoded picture.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/common/ratio_stats.h"
#include "fpx_fixture.h"
#include "jpeg_fixture.h"

namespace {

// Outcome of one child process; status stays -1 when fork or wait fails or the child did not exit
// normally.
struct Run {
  double wall = 0;
  double cpu = 0;      // user + system of the child
  int status = -1;
};

// Runs a program with its output thrown away; standard error is kept.
Run run(const std::vector<std::string>& args) {
  // The pointers point into args, which outlives the execv call; execv needs the trailing null.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Run r;
  // The clock starts before fork, so wall time includes starting the process.
  const double start = benchstats::wallSeconds();
  pid_t pid = fork();
  // In the child, standard output goes to /dev/null. execv does not search PATH, so argv[0] must
  // be a full path, and 127 is the exit status when exec fails.
  if (pid == 0) {
    if (std::FILE* null = std::fopen("/dev/null", "w")) dup2(fileno(null), 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) return r;
  int status = 0;
  rusage use{};
  if (wait4(pid, &status, 0, &use) != pid) return r;
  r.wall = benchstats::wallSeconds() - start;
  // User plus system time of the waited child, from its rusage, in seconds.
  r.cpu = double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) * 1e-6;
  // A child killed by a signal also gives -1, which the caller treats as a failure.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The picture as a FlashPix image view and as one JPEG of the same pixels.
void makeFiles(uint32_t width, uint32_t height, const std::string& fpx, const std::string* jpeg) {
  // The FlashPix image goes in as store 1, data object 0, of a view file. The JPEG is encoded from
  // testPixels with the same seed as the build, so both files hold the same picture.
  fixture::BuildOptions o;
  o.quality = 90;
  fixture::Built built = fixture::buildImage(width, height, o);
  fixture::ViewFile v;
  v.stores[1] = built.file;
  v.dataObjects[1] = 0;
  if (!fixture::writeViewFile(fpx, v)) throw std::runtime_error("cannot write " + fpx);
  // A null jpeg skips the JPEG, as for the large picture, whose memory is the only thing measured.
  if (!jpeg) return;
  fixture::JpegParams p;
  p.width = int(width);
  p.height = int(height);
  p.quality = 90;
  const std::vector<uint8_t> bytes =
      fixture::encodeTile(p, fixture::testPixels(int(width), int(height), 3, o.seed), false);
  std::ofstream(*jpeg, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

int usage(std::FILE* to, int status) {
  std::fprintf(to,
               "Usage: bench_fpx_decode [RUNS]\n"
               "Runs `fpx decode` on a 1152 x 864 FlashPix image (quality 90, 4:4:4) and `djpeg`\n"
               "(float DCT) on the same picture as one JPEG, both writing PPM, in RUNS\n"
               "interleaved runs (default 15, at least 3), and measures the peak memory of\n"
               "`fpx decode` on that picture and on a 2304 x 1728 one:\n"
               "  fpx_decode_vs_djpeg            wall time of the processes\n"
               "  fpx_decode_cpu_vs_djpeg        their processor time (user + system)\n"
               "  fpx_decode_peak_vs_picture     what decoding adds to the peak (maximum resident\n"
               "                                 set of fpx decode less that of fpx info on the\n"
               "                                 same file) / width * height * 3, 1152 x 864\n"
               "  fpx_decode_peak_raw_vs_picture_2304x1728  maximum resident set of fpx decode,\n"
               "                                 everything counted / width * height * 3\n"
               "Prints the medians, the quartiles of the per-run ratios and one line per\n"
               "measure: RATIO <name> <value> goal <goal>. VX410_BENCH_FPX names another fpx\n"
               "to measure instead of this build's.\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // As in the other benchmarks, help is checked before RUNS is parsed.
  const std::string arg = argc > 1 ? argv[1] : "";
  if (arg == "--help" || arg == "-h") return usage(stdout, 0);
  const int reps = benchstats::runsFromArgs(argc, argv, 15);
  if (reps < 0) return usage(stderr, 2);
  const std::string djpeg = "/usr/bin/djpeg";
  // Another build's fpx may be measured instead (say, before a change).
  const char* other = std::getenv("VX410_BENCH_FPX");
  // An empty VX410_BENCH_FPX is ignored, so this build's FPX_PATH is used.
  const std::string fpxPath = other && *other ? other : FPX_PATH;
  // djpeg is checked before any file is built, so a missing tool fails at once.
  if (access(djpeg.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "bench_fpx_decode: %s is missing (libjpeg-turbo-progs)\n", djpeg.c_str());
    return 1;
  }

  fixture::TempDir dir;
  const std::string fpx = dir.path("camera.fpx"), jpeg = dir.path("camera.jpg"), big = dir.path("big.fpx");
  makeFiles(1152, 864, fpx, &jpeg);
  makeFiles(2304, 1728, big, nullptr);
  const std::string out1 = dir.path("fpx.ppm"), out2 = dir.path("djpeg.ppm");
  const std::vector<std::string> ours{fpxPath, "decode", fpx, out1};
  const std::vector<std::string> theirs{djpeg, "-dct", "float", "-ppm", "-outfile", out2, jpeg};

  benchstats::Paired wall, cpu;
  // fpx decode and djpeg run back to back in each round, so load on the machine affects both
  // alike. A failure of either ends the benchmark with status 1, and no ratios are reported.
  for (int i = 0; i < reps + 1; ++i) {  // the first round warms up and is not counted
    const Run a = run(ours), b = run(theirs);
    if (a.status != 0 || b.status != 0) {
      std::fprintf(stderr, "bench_fpx_decode: fpx decode exited %d, djpeg %d\n", a.status, b.status);
      return 1;
    }
    if (i == 0) continue;
    wall.add(a.wall, b.wall);
    cpu.add(a.cpu, b.cpu);
  }
  std::printf("fpx decode of 1152 x 864 to PPM against djpeg of the same picture as one JPEG, %d interleaved runs\n",
              reps);
  benchstats::report("fpx_decode_vs_djpeg", "fpx decode / djpeg, wall", "ms", 1e3, wall, 1.2);
  benchstats::report("fpx_decode_cpu_vs_djpeg", "fpx decode / djpeg, CPU", "ms", 1e3, cpu, 1.2);

  // Peak memory through /usr/bin/time, whose small process starts the
  // program: a child of this one would count the pictures held here. The
  // smallest of three runs, the least disturbed.
  const std::string timeOut = dir.path("time.txt");
  // /usr/bin/time -f %M -o writes the child's maximum resident set in KiB to timeOut. The smallest
  // positive value of three runs is kept; any failing run gives -1, and unreadable output leaves
  // best at -1.
  auto peakOf = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/time", "-f", "%M", "-o", timeOut});
    long best = -1;
    for (int i = 0; i < 3; ++i) {
      if (run(args).status != 0) return -1L;
      long kb = -1;
      std::ifstream(timeOut) >> kb;
      if (kb > 0) best = best < 0 ? kb : std::min(best, kb);
    }
    return best;
  };
  // The baseline peak of fpx info on the same file, which the 1152 x 864 ratio subtracts.
  const long base = peakOf({fpxPath, "info", fpx});
  std::printf("fpx info (the process and the open file, no pixels): peak %ld KiB\n", base);
  struct Picture {
    const char* name;
    std::string file;
    uint32_t width, height;
  } pictures[] = {{"fpx_decode_peak_vs_picture", fpx, 1152, 864},
                  {"fpx_decode_peak_raw_vs_picture_2304x1728", big, 2304, 1728}};
  for (const Picture& p : pictures) {
    const long peak = peakOf({fpxPath, "decode", p.file, out1});
    // This catches both -1 from a failed run and output that never gave a positive size.
    if (peak <= 0) {
      std::fprintf(stderr, "bench_fpx_decode: no peak memory for %s (is /usr/bin/time there?)\n", p.file.c_str());
      return 1;
    }
    // The decoded picture's bytes: 1152 x 864 x 3 = 2,985,984, or 2304 x 1728 x 3 = 11,943,936.
    const double picture = double(p.width) * p.height * 3;
    std::printf("fpx decode %u x %u: peak %ld KiB, decoded picture %.0f KiB, peak beyond fpx info %ld KiB\n",
                p.width, p.height, peak, picture / 1024, peak - base);
    // For 1152 x 864 the ratio uses the peak beyond fpx info; for the other picture it uses the
    // whole peak. Multiplying by 1024 turns KiB into bytes: a peak of 12000 KiB over a base of
    // 9000 KiB gives 3000 * 1024 / 2985984 ≈ 1.029, against the goal of 1.1.
    std::printf("RATIO %s %.3f goal %.2f\n", p.name, double(p.width == 1152 ? peak - base : peak) * 1024 / picture,
                1.1);
  }
  return 0;
}
