// Reads a 1152 x 864 JPEG-tiled FlashPix image (quality 90, 4:4:4, YCbCr
// stored, shared tables, the camera's layout) at full resolution the way the
// camera object does (init, open, read rectangle into a bottom-up bitmap's
// rows, close, exit) and compares it, in interleaved runs of the same
// process, with decoding the same tiles through libjpeg directly (the floor)
// and with Pillow's FlashPix reader on a 1152 x 832 file (Pillow reads whole
// tiles only). The decode thread count is chosen through VX410_FPX_THREADS,
// which the toolkit reads when it is initialised.
#include "toolkit/view/toolkit_api.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/ratio_stats.h"
#include "fpx_fixture.h"
#include "jpeg_fixture.h"

#include <jpeglib.h>

namespace {

using benchstats::cpuSeconds;
using benchstats::wallSeconds;

void setThreads(unsigned n) { setenv("VX410_FPX_THREADS", std::to_string(n).c_str(), 1); }

// The camera object's sequence, into a bottom-up 24-bit bitmap's rows.
__attribute__((noinline)) void readLikeTheCamera(const std::string& path, uint32_t width, uint32_t height, std::vector<uint8_t>& bits) {
  uint32_t stride = (width * 3 + 3) & ~3u;
  bits.resize(size_t{stride} * height);
  if (PYX_InitToolkit() != 0) throw std::runtime_error("init");
  PYXImageHandle h = nullptr;
  uint32_t w, hh, tw, th;
  PYXColorSpace_T space;
  int rc = PYX_OpenImageByFilename(&w, &hh, &tw, &th, &space, path.c_str(), nullptr, &h, PYX_OPEN_READ_ONLY);
  if (rc != 9000 && rc != 9001 && rc != 9002) throw std::runtime_error("open " + std::to_string(rc));
  PYXResolution rec;
  PYX_GetResolutionInfo(&h, &rec);
  PYXImageDesc d;
  d.numberOfComponents = 3;
  for (int i = 0; i < 3; ++i)
    d.components[i] = PYXImageComponentDesc{uint32_t(5 - i), 0, 1, 1, 3, int32_t(stride), bits.data() + i};
  rc = PYX_ReadImageRectangle(&h, 0, 0, width - 1, height - 1, rec.numberOfResolutions - 1, &d, nullptr, nullptr);
  if (rc != 0) throw std::runtime_error("read " + std::to_string(rc));
  PYX_CloseImage(&h, nullptr, nullptr, nullptr);
  PYX_ExitToolkit();
}

// The floor: the same abbreviated tiles through libjpeg, one decompressor,
// tables parsed once, float DCT as the toolkit's default, each tile's pixels
// copied into an RGB picture.
__attribute__((noinline)) void decodeTilesDirectly(const std::vector<uint8_t>& tables, const std::vector<fixture::Tile>& tiles, uint32_t width,
                         uint32_t height, std::vector<uint8_t>& rgb) {
  rgb.resize(size_t{width} * height * 3);
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, tables.data(), static_cast<unsigned long>(tables.size()));
  jpeg_read_header(&d, FALSE);
  std::vector<uint8_t> tile(64 * 64 * 3);
  JSAMPROW rows[64];
  for (int i = 0; i < 64; ++i) rows[i] = tile.data() + i * 64 * 3;
  const uint32_t across = (width + 63) / 64;
  for (size_t t = 0; t < tiles.size(); ++t) {
    jpeg_mem_src(&d, tiles[t].bytes.data(), static_cast<unsigned long>(tiles[t].bytes.size()));
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_RGB;
    d.dct_method = JDCT_FLOAT;
    jpeg_start_decompress(&d);
    while (d.output_scanline < 64) jpeg_read_scanlines(&d, rows + d.output_scanline, 64 - d.output_scanline);
    jpeg_finish_decompress(&d);
    uint32_t x0 = uint32_t(t % across) * 64, y0 = uint32_t(t / across) * 64;
    for (uint32_t y = 0; y < 64 && y0 + y < height; ++y) {
      uint32_t n = std::min(64u, width - x0);
      std::copy_n(tile.data() + y * 64 * 3, n * 3, rgb.data() + (size_t{y0 + y} * width + x0) * 3);
    }
  }
  jpeg_destroy_decompress(&d);
}

// Pillow in a process of its own that decodes one file per request, so its
// runs interleave with ours and the interpreter start is left out.
class Pillow {
public:
  Pillow() {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      close(toChild[1]);
      close(fromChild[0]);
      execl("/usr/bin/python3", "python3", READPATH_PILLOW_SCRIPT, "--serve", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    to_ = fdopen(toChild[1], "w");
    from_ = fdopen(fromChild[0], "r");
  }
  ~Pillow() {
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  // Seconds of one decode, or a negative value when Pillow cannot.
  double decode(const std::string& path) {
    if (!to_ || !from_) return -1;
    std::fprintf(to_, "%s\n", path.c_str());
    std::fflush(to_);
    double s = -1;
    if (std::fscanf(from_, "%lf", &s) != 1) s = -1;
    return s;
  }

private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

struct Case {
  uint32_t width, height;
  std::string path;
  fixture::Built built;
};

void build(Case& c, const fixture::TempDir& dir, bool subsample) {
  fixture::BuildOptions camera;  // shared tables, YCbCr stored, internal conversion
  camera.quality = 90;
  camera.subsample = subsample;
  c.path = dir.path("read_" + std::to_string(c.width) + "x" + std::to_string(c.height) + (subsample ? "_420" : "") +
                    ".fpx");
  c.built = fixture::buildImage(c.width, c.height, camera);
  fixture::ViewFile v;
  v.stores[1] = c.built.file;
  v.dataObjects[1] = 0;
  if (!fixture::writeViewFile(c.path, v)) throw std::runtime_error("cannot write " + c.path);
}

// Instruction counts (valgrind's callgrind), which a busy machine cannot
// disturb: this program runs itself under callgrind once per side, counting
// only inside readLikeTheCamera (one thread) or decodeTilesDirectly. The
// tiles travel in a file so the counted run need not build the image.
void saveTiles(const std::string& file, const std::vector<uint8_t>& tables, const std::vector<fixture::Tile>& tiles) {
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + file);
  auto put = [&](const std::vector<uint8_t>& v) {
    const uint64_t n = v.size();
    std::fwrite(&n, sizeof n, 1, f);
    std::fwrite(v.data(), 1, v.size(), f);
  };
  put(tables);
  for (const fixture::Tile& t : tiles) put(t.bytes);
  std::fclose(f);
}

bool loadTiles(const std::string& file, std::vector<uint8_t>& tables, std::vector<fixture::Tile>& tiles) {
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return false;
  auto get = [&](std::vector<uint8_t>& v) {
    uint64_t n = 0;
    if (std::fread(&n, sizeof n, 1, f) != 1 || n > (1u << 24)) return false;
    v.resize(n);
    return std::fread(v.data(), 1, n, f) == n;
  };
  bool ok = get(tables);
  fixture::Tile t;
  while (ok && get(t.bytes)) tiles.push_back(t);
  std::fclose(f);
  return ok && !tiles.empty();
}

// The counted run: `side` is "ours" or "floor".
int countedRun(const std::string& side, const std::string& fpx, const std::string& tileFile) {
  std::vector<uint8_t> tables, bits, rgb;
  std::vector<fixture::Tile> tiles;
  if (!loadTiles(tileFile, tables, tiles)) return 1;
  setThreads(1);
  for (int i = 0; i < 3; ++i) {
    if (side == "ours") readLikeTheCamera(fpx, 1152, 864, bits);
    else decodeTilesDirectly(tables, tiles, 1152, 864, rgb);
  }
  return 0;
}

// Instructions of three runs of one side; negative when callgrind fails.
double instructions(const char* self, const std::string& side, const std::string& fpx, const std::string& tileFile,
                    const std::string& out) {
  const std::string function = side == "ours" ? "*readLikeTheCamera*" : "*decodeTilesDirectly*";
  const std::string cmd = "/usr/bin/valgrind --tool=callgrind --callgrind-out-file='" + out + "' --toggle-collect='" +
                          function + "' '" + self + "' --counted-run " + side + " '" + fpx + "' '" + tileFile +
                          "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return -1;
  FILE* f = std::fopen(out.c_str(), "r");
  if (!f) return -1;
  char line[512];
  double total = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "summary:", 8) == 0) total = std::strtod(line + 8, nullptr);
  std::fclose(f);
  return total;
}

int usage(FILE* to, int status) {
  std::fprintf(to,
               "Usage: bench_readpath [--instructions] [RUNS]\n"
               "Reads a 1152 x 864 FlashPix image at full resolution as the camera object does and\n"
               "compares, in RUNS interleaved runs (default 15, at least 3):\n"
               "  read_cpu_vs_libjpeg       processor time of the read with one thread against\n"
               "                            libjpeg decoding the same tiles directly\n"
               "  read_wall_threads_vs_libjpeg  wall time of the read with one thread per core\n"
               "                            against that libjpeg decode (one thread)\n"
               "  read_wall_vs_pillow       wall time of the read (default threads) of a\n"
               "                            1152 x 832 file against Pillow's FlashPix reader\n"
               "each for 4:4:4 chroma and again for 4:2:0 (names ending in _420). With\n"
               "--instructions, also (4:4:4, valgrind's callgrind, immune to a busy machine):\n"
               "  read_instructions_vs_libjpeg  instructions of the read with one thread\n"
               "                            against those of the libjpeg decode\n"
               "Prints the medians, the quartiles of the per-run ratios and one line per\n"
               "measure: RATIO <name> <median ratio> goal <goal>.\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (first == "--help" || first == "-h") return usage(stdout, 0);
  if (first == "--counted-run" && argc == 5) return countedRun(argv[2], argv[3], argv[4]);
  bool counts = false;
  if (first == "--instructions") {
    counts = true;
    --argc;
    ++argv;
  }
  const int reps = benchstats::runsFromArgs(argc, argv, 15);
  if (reps < 0) return usage(stderr, 2);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  char selfPath[4096] = {};
  const ssize_t selfLength = readlink("/proc/self/exe", selfPath, sizeof selfPath - 1);
  const char* self = selfLength > 0 ? selfPath : argv[0];

  fixture::TempDir dir;
  Pillow pillow;
  std::printf("FlashPix read at full resolution (tiles of 64 x 64, quality 90), %d interleaved runs, %u cores\n",
              reps, cores);
  // 4:4:4 chroma (the camera's) first, then 4:2:0, where decoding is cheaper
  // and the toolkit's own share weighs more.
  for (bool subsample : {false, true}) {
    const std::string suffix = subsample ? "_420" : "";
    const std::string label = subsample ? " 4:2:0" : " 4:4:4";
    Case cam{1152, 864, {}, {}}, whole{1152, 832, {}, {}};
    build(cam, dir, subsample);
    build(whole, dir, subsample);
    const auto& tables = cam.built.file.tables.at(1);
    const auto& tiles = cam.built.file.resolutions.back().tiles;

    // Every way of reading must give the floor's pixels.
    std::vector<uint8_t> bits, rgb;
    decodeTilesDirectly(tables, tiles, cam.width, cam.height, rgb);
    for (unsigned threads : {1u, cores}) {
      setThreads(threads);
      readLikeTheCamera(cam.path, cam.width, cam.height, bits);
      const uint32_t stride = (cam.width * 3 + 3) & ~3u;
      for (uint32_t y = 0; y < cam.height; ++y)
        for (uint32_t x = 0; x < cam.width; ++x)
          for (int c = 0; c < 3; ++c)
            if (bits[size_t{y} * stride + x * 3 + c] != rgb[(size_t{y} * cam.width + x) * 3 + 2 - c]) {
              std::fprintf(stderr, "bench_readpath: pixels differ from libjpeg's at %u,%u (%u threads)\n", x, y,
                           threads);
              return 1;
            }
    }

    const bool havePillow = pillow.decode(whole.path) > 0;  // also its warm-up
    benchstats::Paired cpu, wallAll, vsPillow;
    // Each round runs every measure once, in forward order on even rounds
    // and backward on odd ones, so that the caches one run leaves behind
    // favour no measure.
    double oursCpu = 0, floorCpu = 0, floorWall = 0, oursWall = 0, oursWhole = 0, pillowWall = -1;
    const std::function<void()> steps[] = {
        [&] {
          setThreads(1);
          const double c0 = cpuSeconds();
          readLikeTheCamera(cam.path, cam.width, cam.height, bits);
          oursCpu = cpuSeconds() - c0;
        },
        [&] {
          const double w0 = wallSeconds(), c0 = cpuSeconds();
          decodeTilesDirectly(tables, tiles, cam.width, cam.height, rgb);
          floorCpu = cpuSeconds() - c0;
          floorWall = wallSeconds() - w0;
        },
        [&] {
          setThreads(cores);
          const double w0 = wallSeconds();
          readLikeTheCamera(cam.path, cam.width, cam.height, bits);
          oursWall = wallSeconds() - w0;
        },
        [&] {
          unsetenv("VX410_FPX_THREADS");
          const double w0 = wallSeconds();
          readLikeTheCamera(whole.path, whole.width, whole.height, bits);
          oursWhole = wallSeconds() - w0;
        },
        [&] { pillowWall = havePillow ? pillow.decode(whole.path) : -1; },
    };
    const size_t count = sizeof steps / sizeof steps[0];
    for (int i = 0; i < reps + 1; ++i) {  // the first round warms up and is not counted
      for (size_t k = 0; k < count; ++k) steps[i % 2 ? count - 1 - k : k]();
      if (i == 0) continue;
      cpu.add(oursCpu, floorCpu);
      wallAll.add(oursWall, floorWall);
      if (pillowWall > 0) vsPillow.add(oursWhole, pillowWall);
    }

    if (counts && !subsample) {
      const std::string tileFile = dir.path("tiles.bin");
      saveTiles(tileFile, tables, tiles);
      const double o = instructions(self, "ours", cam.path, tileFile, dir.path("ours.callgrind"));
      const double f = instructions(self, "floor", cam.path, tileFile, dir.path("floor.callgrind"));
      if (o > 0 && f > 0) {
        std::printf("%-44s ours %9.1f M    reference %9.1f M    ratio %.3f (instructions of 3 runs)\n",
                    "1152x864 4:4:4 instructions, 1 thread", o / 1e6, f / 1e6, o / f);
        std::printf("RATIO read_instructions_vs_libjpeg %.3f goal %.2f\n", o / f, 1.10);
      } else {
        std::printf("callgrind unavailable: read_instructions_vs_libjpeg not measured\n");
      }
    }
    benchstats::report("read_cpu_vs_libjpeg" + suffix, "1152x864" + label + " CPU, 1 thread / libjpeg", "ms", 1e3,
                       cpu, 1.10);
    benchstats::report("read_wall_threads_vs_libjpeg" + suffix,
                       "1152x864" + label + " wall, " + std::to_string(cores) + " threads / libjpeg", "ms", 1e3,
                       wallAll, 0.65);
    if (!vsPillow.ours.empty())
      benchstats::report("read_wall_vs_pillow" + suffix, "1152x832" + label + " wall, default threads / Pillow", "ms",
                         1e3, vsPillow, 0.5);
    else
      std::printf("Pillow's FlashPix reader unavailable: read_wall_vs_pillow%s not measured\n", suffix.c_str());
  }
  return 0;
}
