// Transfers of the camera object against references measured in the same
// run; prints medians and ratios (ours : reference).
//   1. JPEG picture (1152 x 864) to packed DIB against libjpeg-turbo decoding
//      the same file in-process into a buffer.
//   2. FlashPix picture (1152 x 864) to packed DIB against `fpx decode` of the
//      same file (a process that writes a BMP).
//   3. A 1152 x 864 JPEG picture through the camera object to a BMP-layout
//      file (line delay off) against the driver's native transfer, a libjpeg
//      decode in memory and writing the bitmap to a file.
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "camera/fpx_to_dib.h"
#include "camera/jpeg_to_dib.h"
#include "camera/packed_dib.h"
#include "camera/vx410_camera.h"
#include "driver/vx410drv.h"
#include "platform/com.h"
#include "platform/comptr.h"

#include <jpeglib.h>

namespace {

// Takes a copy and sorts it, so the caller's order is kept. For even sizes it picks the upper
// middle: {1, 2, 3, 4} gives 3. Callers pass at least one value, because reps is at least 1.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs ours and the reference in turns, so that a busy machine slows both
// alike; the ratio is the median of the pairs' ratios.
struct Paired {
  double ours, reference, ratio, best;  // medians, median ratio, ratio of the fastest runs
};
// One untimed call of each warms both up first. Each timed repetition then runs ours and then the
// reference back to back. For example, a = {2, 3} and b = {1, 2} give ratios {2, 1.5}, a median of
// 2, and best = min(a) / min(b) = 2 / 1 = 2.
Paired TimePaired(int reps, const std::function<void()>& ours, const std::function<void()>& reference) {
  ours();
  reference();
  std::vector<double> a, b, r;
  for (int i = 0; i < reps; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    ours();
    auto t1 = std::chrono::steady_clock::now();
    reference();
    auto t2 = std::chrono::steady_clock::now();
    a.push_back(std::chrono::duration<double>(t1 - t0).count());
    b.push_back(std::chrono::duration<double>(t2 - t1).count());
    r.push_back(a.back() / b.back());
  }
  return {Median(a), Median(b), Median(r), *std::min_element(a.begin(), a.end()) / *std::min_element(b.begin(), b.end())};
}

// The exception ends the run at main's catch, which prints `what` and returns 1.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// A file that cannot be opened yields an empty vector rather than an error.
std::vector<BYTE> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// The reference decode: the library's stdio source, RGB, a few lines a call.
void LibjpegDecodeFile(const std::string& path, std::vector<BYTE>& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  Check(f != nullptr, "open");
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const size_t row = size_t{cinfo.output_width} * 3;
  out.resize(row * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[8];
    for (int i = 0; i < 8; ++i)
      rows[i] = out.data() + row * std::min<size_t>(cinfo.output_scanline + i, cinfo.output_height - 1);
    jpeg_read_scanlines(&cinfo, rows, 8);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(f);
}

// Decodes straight into DIB layout. JCS_EXT_BGR gives BGR byte order, and each scanline is placed
// bottom-up after the header.
void LibjpegDecodeMemory(const std::vector<BYTE>& jpeg, std::vector<BYTE>& dib, uint32_t* w, uint32_t* h) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&cinfo);
  *w = cinfo.output_width;
  *h = cinfo.output_height;
  const size_t stride = DibStride(*w);
  dib.resize(DibSize(*w, *h));
  WriteDibHeader(dib.data(), *w, *h);
  while (cinfo.output_scanline < *h) {
    // Scanline 0 goes to the last DIB row: with h = 864 it lands at row 863.
    JSAMPROW line = dib.data() + kDibHeaderBytes + stride * (*h - 1 - cinfo.output_scanline);
    jpeg_read_scanlines(&cinfo, &line, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
}

// Check throws when QueryInterface fails, so a returned pointer is never empty.
template <class T>
ComPtr<T> As(const ComPtr<IUnknown>& unk, REFIID iid) {
  ComPtr<T> out;
  Check(SUCCEEDED(unk->QueryInterface(iid, out.ReleaseAndGetVoidAddressOf())), "QueryInterface");
  return out;
}

// Times are given in seconds and printed as milliseconds; `goal` is appended as it is.
void Report(const char* what, const Paired& p, const char* goal) {
  std::printf("%-62s ours %7.2f ms  reference %7.2f ms  ratio %.3f (fastest runs %.3f)%s\n", what, p.ours * 1e3,
              p.reference * 1e3, p.ratio, p.best, goal);
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, and max turns that into one repetition.
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  char templ[] = "/tmp/vx410-bench-XXXXXX";
  Check(mkdtemp(templ) != nullptr, "mkdtemp");
  const std::string home = templ;
  // mkdir errors are ignored; a missing directory shows up later when something tries to use it.
  for (const char* sub : {"/sim", "/run", "/tmp"}) mkdir((home + sub).c_str(), 0700);
  // These variables are set before the first COM call, so they point the run at the scratch
  // directory for its whole length.
  setenv("VX410_SIM_HOME", (home + "/sim").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
  setenv("TMPDIR", (home + "/tmp").c_str(), 1);
  setenv("VX410_REGISTRY", (home + "/registry.reg").c_str(), 1);
  setenv("VX410_DRIVER", BENCH_DRIVER, 1);
  // Removed so that values inherited from the shell cannot change the simulated link. The header
  // asks for line delay off.
  unsetenv("VX410_SIM_LINE_DELAY");
  unsetenv("VX410_SIM_FAULTS");
  {
    // The block closes the stream, so the file is complete before the camera object is created.
    std::ofstream conf(home + "/sim/cameras.conf");
    conf << "[port 1]\nmodel = VX410\nspeed = 115200\n";
  }
  int rc = 0;
  try {
    Check(SUCCEEDED(CoInitialize(nullptr)), "CoInitialize");
    ComPtr<IUnknown> camera;
    Check(SUCCEEDED(CVX410Camera::CreateInstance({}, IID_IUnknown, camera.ReleaseAndGetVoidAddressOf())), "create");
    Check(As<IOSRBindCOMPortDevice>(camera, IID_IOSRBindCOMPortDevice)->BindCOMPort(1, 0, "1VX410CAMERA") == S_OK,
          "bind");
    Check(As<IOSRInputObject2>(camera, IID_IOSRInputObject2)->OpenObject() == S_OK, "open");
    // Picture 1: JPEG 1152 x 864; picture 2: FlashPix 1152 x 864.
    for (LONG type : {0, 1}) {
      // The attribute value points at the loop's own copy of `type`, which lives until the end of
      // the iteration.
      OSRATTRIBUTE value{4, reinterpret_cast<BYTE*>(&type)};
      Check(As<IOSRAttributes>(camera, IID_IOSRAttributes)->SetAttribute(1038, &value) == S_OK, "file type");
      Check(As<IOSRFixedResolution>(camera, IID_IOSRFixedResolution)->SetCurrentResolution(2) == S_OK, "resolution");
      LONG number = 0;
      Check(As<IOSRCaptureImage>(camera, IID_IOSRCaptureImage)->TakePicture(&number) == S_OK, "take");
    }
    std::string jpegPath, fpxPath;
    // If several files have the same extension, the last one listed wins.
    for (const auto& e : std::filesystem::directory_iterator(home + "/sim/port1")) {
      std::string name = e.path().string();
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".JPG") == 0) jpegPath = name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".FPX") == 0) fpxPath = name;
    }
    Check(!jpegPath.empty() && !fpxPath.empty(), "pictures");
    const size_t dibSize = DibSize(1152, 864);
    std::vector<BYTE> dib(dibSize), reference;

    // 1. JPEG file to DIB.
    Paired p = TimePaired(
        reps,
        [&] {
          std::string message;
          Check(JpegToDib(jpegPath.c_str(), dib.data(), dib.size(), &message) == S_OK, "JpegToDib");
        },
        [&] { LibjpegDecodeFile(jpegPath, reference); });
    Report("JPEG 1152x864 to DIB : libjpeg-turbo decode of the file", p, "  (goal <= 1.05)");

    // 2. FlashPix file to DIB.
    const std::string command = std::string(BENCH_FPX) + " decode " + fpxPath + " " + home + "/fpx.bmp >/dev/null";
    p = TimePaired(
        reps,
        [&] {
          Check(FlashPixToDib(fpxPath.c_str(), 1152, 864, 5, dibSize, dib.data(), dib.size()) == S_OK,
                "FlashPixToDib");
        },
        [&] { Check(std::system(command.c_str()) == 0, "fpx decode"); });
    Report("FlashPix 1152x864 to DIB : fpx decode of the file (a process)", p, "");

    // 3. Through the engine to a file, against the parts by hand on a link
    // of the driver's own (the camera object holds port 1, so the reference
    // uses a second simulated camera holding the same picture).
    As<IOSRSelectImage>(camera, IID_IOSRSelectImage)->SetCurrentImageNum(1);
    As<IOSRImageFormat>(camera, IID_IOSRImageFormat)->SetCurrentFormat(OSR_FORMAT_BITMAP);
    auto import = As<IOSRImportImage2>(camera, IID_IOSRImportImage2);
    const std::string out = home + "/engine.bmp";

    // The same library named in VX410_DRIVER is opened again here, so the reference calls the
    // driver's own functions directly.
    void* driver = dlopen(BENCH_DRIVER, RTLD_NOW | RTLD_LOCAL);
    Check(driver != nullptr, "driver");
    auto open = reinterpret_cast<VX410_OpenCamera_fn>(dlsym(driver, "VX410_OpenCamera"));
    auto close = reinterpret_cast<VX410_CloseCamera_fn>(dlsym(driver, "VX410_CloseCamera"));
    auto info = reinterpret_cast<VX410_GetCameraPictInfo_fn>(dlsym(driver, "VX410_GetCameraPictInfo"));
    auto native = reinterpret_cast<VX410_GetNativePicture_fn>(dlsym(driver, "VX410_GetNativePicture"));
    {
      // A second simulated camera on port 2 gets a copy of port 1's files, so it holds the same
      // picture.
      std::ofstream conf(home + "/sim/cameras.conf", std::ios::app);
      conf << "[port 2]\nmodel = VX410\nspeed = 115200\n";
    }
    std::filesystem::copy(home + "/sim/port1", home + "/sim/port2");
    VX410_CONNECTION connection{2, 0, VX410_MODEL_VX400, 0, 0};
    const int32_t version = VX410_VERSION_WORD;
    Check(open(&version, &connection) == 0, "driver open");
    const std::string refOut = home + "/reference.bmp";
    p = TimePaired(
        reps,
        [&] {
          // Each run deletes its previous output first, so every repetition creates the file anew.
          std::remove(out.c_str());
          Check(import->ImportToFile(out.c_str()) == S_OK, "ImportToFile");
        },
        [&] {
          std::remove(refOut.c_str());
          VX410_PICTURE picture{};
          VX410_PICTINFO pictInfo{};
          // Picture 1's information supplies native_size, which sizes the buffer for the native
          // transfer.
          Check(info(&connection, 1, 0, nullptr, &picture, &pictInfo) == 0, "info");
          std::vector<BYTE> file(static_cast<size_t>(picture.native_size));
          VX410_BUFFER buffer{file.data(), picture.native_size};
          VX410_PROGRESS progress{nullptr, nullptr};
          Check(native(&connection, &picture, &buffer, &progress) == 0, "native");
          std::vector<BYTE> bitmap;
          uint32_t w = 0, h = 0;
          LibjpegDecodeMemory(file, bitmap, &w, &h);
          FILE* f = std::fopen(refOut.c_str(), "wb");
          // The conditions short-circuit: with no file nothing is written. The check passes only
          // if every byte is written and the close succeeds.
          Check(f && std::fwrite(bitmap.data(), 1, bitmap.size(), f) == bitmap.size() && std::fclose(f) == 0,
                "write");
        });
    // The driver connection is closed only after all the timed runs.
    close(&connection);
    // Byte-for-byte equality of the last two outputs shows that both timed paths produce the same
    // bitmap file.
    Check(ReadAll(out) == ReadAll(refOut), "the engine's file differs from the reference");
    Report("1152x864 transfer through the engine : native + decode + write", p, "  (goal <= 1.2)");
    // The camera object is released before the driver handle is closed and COM is uninitialized.
    camera.Reset();
    dlclose(driver);
    CoUninitialize();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_transfer: %s\n", e.what());
    rc = 1;
  }
  // The error_code overload keeps a failed cleanup from throwing after the result is known.
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return rc;
}
