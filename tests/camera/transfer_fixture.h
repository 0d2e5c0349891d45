// Set-up for the transfer and import-engine tests: pictures taken by the
// simulated camera (real JPEG and FlashPix files), sinks that record what
// arrives and on which thread, message pumping, and the reference decodes.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "camera/packed_dib.h"
#include "camera_fixture.h"

// After the platform's headers: the library defines TRUE and FALSE only when
// they are not yet names.
#include <jpeglib.h>

namespace camtest {

// Records start, progress and completion, each with the thread it ran on;
// hooks let a test act inside a notification (on the host's thread).
class EventLog final : public IOSRInputEventSink {
 public:
  struct Event {
    char what;  // 's' start, 'p' progress, 'c' complete
    LONG context;
    SHORT percent;
    DWORD thread;
  };
  static ComPtr<EventLog> Make() { return ComPtr<EventLog>::Attach(new EventLog()); }
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IOSRInputEventSink) return E_NOINTERFACE;
    *ppv = static_cast<IOSRInputEventSink*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  STDMETHOD(OperationStart)(LONG context) override {
    events.push_back({'s', context, 0, GetCurrentThreadId()});
    if (onStart) onStart();
    return S_OK;
  }
  STDMETHOD(Progress)(LONG context, SHORT percent) override {
    events.push_back({'p', context, percent, GetCurrentThreadId()});
    if (onProgress) onProgress(percent);
    return S_OK;
  }
  STDMETHOD(OperationComplete)(LONG context) override {
    events.push_back({'c', context, 0, GetCurrentThreadId()});
    completed = true;
    return S_OK;
  }
  std::vector<SHORT> Percentages() const {
    std::vector<SHORT> out;
    for (const Event& e : events)
      if (e.what == 'p') out.push_back(e.percent);
    return out;
  }

  std::vector<Event> events;
  bool completed = false;
  std::function<void()> onStart;
  std::function<void(SHORT)> onProgress;

 private:
  EventLog() = default;
  ~EventLog() = default;
  std::atomic<ULONG> refs_{1};
};

class TransferTest : public CameraTest {
 protected:
  // Takes pictures (file type 3 JPEG or 4 FlashPix, resolution index 1 or 2)
  // with the camera object itself.
  void TakePictures(const ComPtr<IUnknown>& camera, const std::vector<std::pair<int, int>>& pictures) {
    auto attributes = As<IOSRAttributes>(camera, IID_IOSRAttributes);
    auto resolution = As<IOSRFixedResolution>(camera, IID_IOSRFixedResolution);
    auto capture = As<IOSRCaptureImage>(camera, IID_IOSRCaptureImage);
    for (auto [type, index] : pictures) {
      LONG fileType = type - 3;
      OSRATTRIBUTE value{4, reinterpret_cast<BYTE*>(&fileType)};
      ASSERT_EQ(attributes->SetAttribute(1038, &value), S_OK);
      ASSERT_EQ(resolution->SetCurrentResolution(static_cast<ULONG>(index)), S_OK);
      LONG number = 0;
      ASSERT_EQ(capture->TakePicture(&number), S_OK);
    }
  }

  void Select(const ComPtr<IUnknown>& camera, LONG image, LONG resolution, LONG format) {
    ASSERT_EQ(As<IOSRSelectImage>(camera, IID_IOSRSelectImage)->SetCurrentImageNum(image), S_OK);
    ASSERT_EQ(As<IOSRFixedResolution>(camera, IID_IOSRFixedResolution)->SetCurrentResolution(resolution), S_OK);
    ASSERT_EQ(As<IOSRImageFormat>(camera, IID_IOSRImageFormat)->SetCurrentFormat(format), S_OK);
  }

  // The native file of picture n (1-based) as the simulated camera keeps it.
  std::vector<BYTE> NativeFile(int port, int n) {
    std::ifstream state(home_ + "/sim/port" + std::to_string(port) + "/camera.state");
    std::string line;
    int seen = 0;
    while (std::getline(state, line)) {
      if (line.rfind("picture = ", 0) != 0) continue;
      if (++seen != n) continue;
      std::string name = line.substr(10, line.find(' ', 10) - 10);
      return ReadAll(home_ + "/sim/port" + std::to_string(port) + "/" + name);
    }
    ADD_FAILURE() << "no picture " << n;
    return {};
  }

  static std::vector<BYTE> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
  }
  static void WriteAll(const std::string& path, const std::vector<BYTE>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // libjpeg's own decode as a packed DIB: channels swapped, rows flipped.
  static std::vector<BYTE> ReferenceJpegDib(const std::vector<BYTE>& jpeg) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const uint32_t w = cinfo.output_width, h = cinfo.output_height;
    std::vector<BYTE> rgb(size_t{w} * h * 3);
    while (cinfo.output_scanline < h) {
      JSAMPROW row = rgb.data() + size_t{cinfo.output_scanline} * w * 3;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return DibFromTopDownRgb(rgb, w, h);
  }

  static std::vector<BYTE> DibFromTopDownRgb(const std::vector<BYTE>& rgb, uint32_t w, uint32_t h) {
    std::vector<BYTE> dib(DibSize(w, h), 0);
    WriteDibHeader(dib.data(), w, h);
    const size_t stride = DibStride(w);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          dib[kDibHeaderBytes + stride * (h - 1 - y) + 3 * x + c] = rgb[(size_t{y} * w + x) * 3 + 2 - c];
    return dib;
  }

  // `fpx decode` of the file at toolkit resolution res, as a packed DIB (the
  // BMP it writes without its 14-byte file header).
  std::vector<BYTE> ReferenceFlashPixDib(const std::vector<BYTE>& fpx, int res) {
    std::string in = home_ + "/ref.fpx", out = home_ + "/ref.bmp";
    WriteAll(in, fpx);
    std::string command = std::string(VX410_TEST_BUILD_DIR) + "/bin/fpx decode " + in + " " + out + " --res " +
                          std::to_string(res) + " >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<BYTE> bmp = ReadAll(out);
    return bmp.size() > 14 ? std::vector<BYTE>(bmp.begin() + 14, bmp.end()) : std::vector<BYTE>();
  }

  // Pixels of two DIBs of the same size, fill bytes left out.
  static bool SamePixels(const std::vector<BYTE>& a, const BYTE* b, size_t bSize) {
    if (a.size() != bSize || a.size() < kDibHeaderBytes) return false;
    const uint32_t w = static_cast<uint32_t>(a[4] | a[5] << 8 | a[6] << 16 | a[7] << 24);
    const uint32_t h = static_cast<uint32_t>(a[8] | a[9] << 8 | a[10] << 16 | a[11] << 24);
    if (std::memcmp(a.data(), b, kDibHeaderBytes) != 0 || DibSize(w, h) != a.size()) return false;
    const size_t stride = DibStride(w);
    for (uint32_t y = 0; y < h; ++y)
      if (std::memcmp(a.data() + kDibHeaderBytes + stride * y, b + kDibHeaderBytes + stride * y, size_t{w} * 3) != 0)
        return false;
    return true;
  }

  // Dispatches this thread's messages until done() holds (a guard against a
  // hang, not a time limit on the code).
  static void PumpUntil(const std::function<bool()>& done) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!done()) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "nothing arrived";
      MSG msg;
      if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
      else
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
  }

  static DWORD AdviseEvents(const ComPtr<IUnknown>& camera, IOSRInputEventSink* sink) {
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(As<IConnectionPointContainer>(camera, IID_IConnectionPointContainer)
                  ->FindConnectionPoint(IID_IOSRInputEventSink, point.ReleaseAndGetAddressOf()),
              S_OK);
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(sink, &cookie), S_OK);
    return cookie;
  }

  // Files left in a directory (temporary files included).
  static std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    return out;
  }
};

}  // namespace camtest
