// Reads a 1152 x 864 JPEG-tiled FlashPix image at full resolution the way the
// camera object does (init, open, read rectangle, close, exit) and compares
// it, in the same run, with decoding the same tiles through libjpeg directly
// (the floor) and with Pillow's FlashPix reader on a file Pillow can read
// (whole tiles only: 1152 x 896). Prints medians and ratios.
#include "toolkit/view/toolkit_api.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fpx_fixture.h"
#include "jpeg_fixture.h"

#include <jpeglib.h>

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double timeIt(int reps, const std::function<void()>& fn) {
  fn();  // warm up: page cache, allocator
  std::vector<double> t;
  for (int i = 0; i < reps; ++i) {
    auto start = std::chrono::steady_clock::now();
    fn();
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return median(t);
}

// The camera object's sequence, into a bottom-up 24-bit bitmap's rows.
void readLikeTheCamera(const std::string& path, uint32_t width, uint32_t height, std::vector<uint8_t>& bits) {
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
// tables parsed once, float DCT as the toolkit's default.
void decodeTilesDirectly(const std::vector<uint8_t>& tables, const std::vector<fixture::Tile>& tiles, uint32_t width,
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

double pillowSeconds(const std::string& path, int reps) {
  std::string cmd = "/usr/bin/python3 '" READPATH_PILLOW_SCRIPT "' '" + path + "' " + std::to_string(reps);
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  double s = -1;
  if (std::fscanf(p, "%lf", &s) != 1) s = -1;
  pclose(p);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string arg = argc > 1 ? argv[1] : "";
  char* end = nullptr;
  const long asked = argc == 2 ? std::strtol(arg.c_str(), &end, 10) : 0;
  if (argc > 2 || arg == "--help" || arg == "-h" || (argc == 2 && (arg.empty() || *end || asked < 1))) {
    std::fprintf(argc > 2 || (arg != "--help" && arg != "-h") ? stderr : stdout,
                 "Usage: bench_readpath [RUNS]\n"
                 "Reads a 1152 x 864 FlashPix image at full resolution as the camera object does,\n"
                 "against decoding the same tiles with libjpeg directly and against Pillow's\n"
                 "FlashPix reader; prints the medians of RUNS runs (default 15, at least 3) and\n"
                 "the ratios.\n");
    return arg == "--help" || arg == "-h" ? 0 : 2;
  }
  int reps = argc > 1 ? std::max(3, static_cast<int>(std::min(asked, 10000L))) : 15;
  fixture::TempDir dir;
  fixture::BuildOptions camera;  // shared tables, YCbCr stored, internal conversion
  camera.subsample = true;
  camera.quality = 90;

  struct Case {
    uint32_t width, height;
    std::string path;
    fixture::Built built;
  } cases[] = {{1152, 864, dir.path("camera_1152x864.fpx"), {}}, {1152, 896, dir.path("whole_1152x896.fpx"), {}}};
  for (Case& c : cases) {
    c.built = fixture::buildImage(c.width, c.height, camera);
    fixture::ViewFile v;
    v.stores[1] = c.built.file;
    v.dataObjects[1] = 0;
    if (!fixture::writeViewFile(c.path, v)) throw std::runtime_error("cannot write " + c.path);
  }

  std::vector<uint8_t> bits, rgb;
  const Case& cam = cases[0];
  const auto& tables = cam.built.file.tables.at(1);
  const auto& tiles = cam.built.file.resolutions.back().tiles;
  double ours = timeIt(reps, [&] { readLikeTheCamera(cam.path, cam.width, cam.height, bits); });
  double floor = timeIt(reps, [&] { decodeTilesDirectly(tables, tiles, cam.width, cam.height, rgb); });

  const Case& whole = cases[1];
  double oursWhole = timeIt(reps, [&] { readLikeTheCamera(whole.path, whole.width, whole.height, bits); });
  double pillow = pillowSeconds(whole.path, reps);

  std::printf("FlashPix read at full resolution, median of %d runs (%zu tiles)\n", reps, tiles.size());
  std::printf("  1152 x 864  toolkit (camera sequence)   %8.3f ms\n", ours * 1e3);
  std::printf("  1152 x 864  libjpeg on the same tiles   %8.3f ms   toolkit / floor  = %.2f\n", floor * 1e3,
              ours / floor);
  std::printf("  1152 x 896  toolkit (camera sequence)   %8.3f ms\n", oursWhole * 1e3);
  if (pillow > 0)
    std::printf("  1152 x 896  Pillow FlashPix reader      %8.3f ms   toolkit / Pillow = %.2f\n", pillow * 1e3,
                oursWhole / pillow);
  else
    std::printf("  1152 x 896  Pillow FlashPix reader      unavailable\n");
  return 0;
}
