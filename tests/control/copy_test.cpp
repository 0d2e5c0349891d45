// Copies of the current picture through the control: BMP file, clipboard,
// global memory and native file, synchronous and in the background with
// their events, compared with what the camera object itself delivers.
#include <sys/resource.h>

#include <csignal>

#include <filesystem>
#include <string>

#include "control_fixture.h"

namespace controltest {
namespace {

LONG Get32(const BYTE* p) {
  return static_cast<LONG>(static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
                           static_cast<DWORD>(p[3]) << 24);
}

enum class Kind { Bmp, Clipboard, Global, Native };

struct KindName {
  Kind kind;
  const char16_t* async;
  const char16_t* sync;
};
const KindName kKinds[] = {{Kind::Bmp, u"CopyCurImageToBMPFile", u"CopyCurImageToBMPFileSync"},
                           {Kind::Clipboard, u"CopyCurImageToClipboard", u"CopyCurImageToClipboardSync"},
                           {Kind::Global, u"CopyCurImageToHGLOBAL", u"CopyCurImageToHGLOBALSync"},
                           {Kind::Native, u"CopyCurImageToNativeFile", u"CopyCurImageToNativeFileSync"}};

// The simulator's default camera: 640 x 480 JPEG, 640 x 480 FlashPix,
// 1152 x 864 JPEG.
class Copies : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    OpenBroker();
    Result hub = host.Call(u"GetHubObject");
    ASSERT_EQ(hub.hr, S_OK);
    IUnknown* camera = (*hub.value).punkVal;
    ASSERT_EQ(camera->QueryInterface(IID_IOSRImportImagePtr, import_.ReleaseAndGetVoidAddressOf()), S_OK);
    ASSERT_EQ(camera->QueryInterface(IID_IOSRFixedResolution, fixed_.ReleaseAndGetVoidAddressOf()), S_OK);
    ASSERT_EQ(camera->QueryInterface(IID_IOSRImageFormat, format_.ReleaseAndGetVoidAddressOf()), S_OK);
  }
  void TearDown() override {
    import_.Reset();
    fixed_.Reset();
    format_.Reset();
    ControlTest::TearDown();
  }

  // What the camera object itself delivers for the current picture at its
  // resolution index and output format.
  std::vector<BYTE> CameraDelivers(LONG index, LONG format) {
    EXPECT_EQ(fixed_->SetCurrentResolution(static_cast<ULONG>(index)), S_OK);
    EXPECT_EQ(format_->SetCurrentFormat(format), S_OK);
    OSRIMAGEBUFFER result{0, nullptr};
    EXPECT_EQ(import_->ImportToMemory(&result), S_OK);
    std::vector<BYTE> bytes(result.pData, result.pData + (result.pData ? result.lSize : 0));
    CoTaskMemFree(result.pData);
    EXPECT_EQ(format_->SetCurrentFormat(OSR_FORMAT_BITMAP), S_OK);
    return bytes;
  }

  // The camera's own file of picture n.
  std::vector<BYTE> NativeFile(int n) {
    static const char* const names[] = {"PIC00001.JPG", "PIC00002.FPX", "PIC00003.JPG"};
    return FileBytes((home_ / "sim" / "port1" / names[n - 1]).string());
  }

  // What a copy of `kind` left where the host finds it.
  std::vector<BYTE> Delivered(Kind kind, const std::string& file) {
    switch (kind) {
      case Kind::Bmp:
      case Kind::Native: return FileBytes(file);
      case Kind::Clipboard: {
        std::vector<BYTE> out;
        EXPECT_TRUE(OpenClipboard(nullptr));
        HANDLE data = GetClipboardData(CF_DIB);
        if (data) {
          const BYTE* p = static_cast<const BYTE*>(GlobalLock(data));
          out.assign(p, p + GlobalSize(data));
          GlobalUnlock(data);
        }
        EmptyClipboard();
        CloseClipboard();
        return out;
      }
      case Kind::Global: {
        Result r = host.Get(u"ImageHandle");
        EXPECT_EQ(r.hr, S_OK);
        HGLOBAL block = reinterpret_cast<HGLOBAL>(static_cast<intptr_t>(r.value.Long()));
        std::vector<BYTE> out;
        if (const BYTE* p = static_cast<const BYTE*>(GlobalLock(block))) {
          out.assign(p, p + GlobalSize(block));
          GlobalUnlock(block);
        }
        EXPECT_EQ(GlobalFree(block), nullptr);
        // Handed over: the control has it no more.
        EXPECT_EQ(host.Get(u"ImageHandle").hr, E_FAIL);
        EXPECT_EQ(host.LastError(), 22);
        return out;
      }
    }
    return {};
  }

  // The BMP file of a packed bitmap: the 14-byte header, then the bitmap.
  static std::vector<BYTE> BmpOf(const std::vector<BYTE>& dib) {
    const DWORD size = static_cast<DWORD>(dib.size() + 14);
    std::vector<BYTE> file(14 + dib.size());
    file[0] = 'B';
    file[1] = 'M';
    for (int i = 0; i < 4; ++i) file[2 + i] = static_cast<BYTE>(size >> (8 * i));
    file[10] = 54;
    std::copy(dib.begin(), dib.end(), file.begin() + 14);
    return file;
  }

  // The events of one background operation, as a host must see them.
  void ExpectEventsOfOneOperation() {
    ASSERT_GE(host.events.size(), 4u);
    EXPECT_EQ(host.events.front().dispid, DISPID_VX410_OPERATIONSTART);
    EXPECT_EQ(host.events.back().dispid, DISPID_VX410_OPERATIONCOMPLETE);
    std::vector<int> progress;
    for (size_t i = 0; i < host.events.size(); ++i) {
      const Event& e = host.events[i];
      EXPECT_EQ(e.thread, GetCurrentThreadId()) << "event " << i;
      if (e.dispid == DISPID_VX410_PROGRESS) progress.push_back(e.percent);
      if (i > 0 && i + 1 < host.events.size()) {
        EXPECT_EQ(e.dispid, DISPID_VX410_PROGRESS) << "event " << i;
      }
    }
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i], progress[i - 1]) << "rising, no repeats";
  }

  ComPtr<IOSRImportImagePtr> import_;
  ComPtr<IOSRFixedResolution> fixed_;
  ComPtr<IOSRImageFormat> format_;
};

// Every copy, synchronous and in the background, of each picture at each of
// its resolutions, equals what the camera object delivers.
TEST_F(Copies, EveryCopyDeliversWhatTheCameraDelivers) {
  struct Picture {
    int number;
    LONG fullIndex;  // the camera's resolution index of the picture's full size
    LONG width;
    LONG height;
  };
  const Picture pictures[] = {{1, 1, 640, 480}, {2, 1, 640, 480}, {3, 2, 1152, 864}};
  const std::string file = Path("out/copy.bmp");
  for (const Picture& p : pictures) {
    ASSERT_EQ(host.Put(u"CurrentImage", p.number), S_OK);
    const std::vector<BYTE> native = NativeFile(p.number);
    ASSERT_FALSE(native.empty());
    EXPECT_EQ(CameraDelivers(p.fullIndex, p.number == 2 ? OSR_FORMAT_FLASHPIX : OSR_FORMAT_JPEG), native);
    for (LONG resolution : {1, 2}) {
      const std::vector<BYTE> dib = CameraDelivers(resolution == 1 ? 0 : p.fullIndex, OSR_FORMAT_BITMAP);
      ASSERT_GE(dib.size(), 40u);
      EXPECT_EQ(Get32(dib.data() + 4), resolution == 1 ? 96 : p.width);
      EXPECT_EQ(Get32(dib.data() + 8), resolution == 1 ? 72 : p.height);
      for (const KindName& k : kKinds) {
        if (k.kind == Kind::Native && resolution == 1) continue;  // always the full size
        const std::vector<BYTE> expected =
            k.kind == Kind::Native ? native : k.kind == Kind::Bmp ? BmpOf(dib) : dib;
        for (bool async : {false, true}) {
          std::filesystem::remove(file);
          host.ClearEvents();
          const char16_t* name = async ? k.async : k.sync;
          Result r = k.kind == Kind::Native ? host.Call(name, {std::u16string(file.begin(), file.end())})
                     : k.kind == Kind::Bmp  ? host.Call(name, {resolution, std::u16string(file.begin(), file.end())})
                                            : host.Call(name, {resolution});
          ASSERT_EQ(r.hr, S_OK) << host.LastError();
          if (async) {
            ASSERT_TRUE(host.WaitForComplete());
            ExpectEventsOfOneOperation();
          } else {
            EXPECT_TRUE(host.events.empty());
          }
          EXPECT_EQ(host.LastError(), 0);
          EXPECT_EQ(Delivered(k.kind, file), expected)
              << "picture " << p.number << " resolution " << resolution << (async ? " async " : " sync ")
              << static_cast<int>(k.kind);
        }
      }
    }
    // The output format is the camera's bitmap again after native copies.
    LONG format = -1;
    EXPECT_EQ(format_->GetCurrentFormat(&format), S_OK);
    EXPECT_EQ(format, OSR_FORMAT_BITMAP);
  }
}

TEST_F(Copies, ABmpFileHasTheFileHeader) {
  const std::string file = Path("out/picture.bmp");
  ASSERT_EQ(host.Call(u"CopyCurImageToBMPFileSync", {2, std::u16string(file.begin(), file.end())}).hr, S_OK);
  const std::vector<BYTE> bytes = FileBytes(file);
  ASSERT_EQ(bytes.size(), 14u + 40 + 640 * 480 * 3);
  EXPECT_EQ(bytes[0], 'B');
  EXPECT_EQ(bytes[1], 'M');
  EXPECT_EQ(static_cast<size_t>(Get32(bytes.data() + 2)), bytes.size());
  EXPECT_EQ(Get32(bytes.data() + 6), 0);
  EXPECT_EQ(Get32(bytes.data() + 10), 54);
  EXPECT_EQ(Get32(bytes.data() + 14), 40);
}

// The resolution given as -1 is the ImportResolutionSetting.
TEST_F(Copies, ResolutionMinusOneIsTheImportResolution) {
  const std::string file = Path("out/import.bmp");
  const std::u16string name(file.begin(), file.end());
  EXPECT_EQ(host.Call(u"CopyCurImageToBMPFileSync", {-1, name}).hr, E_FAIL);
  EXPECT_EQ(host.LastError(), 11);
  EXPECT_FALSE(std::filesystem::exists(file));
  ASSERT_EQ(host.Put(u"ImportResolutionSetting", 1), S_OK);
  ASSERT_EQ(host.Call(u"CopyCurImageToBMPFileSync", {-1, name}).hr, S_OK);
  EXPECT_EQ(FileBytes(file).size(), 14u + 40 + 96 * 72 * 3);
  EXPECT_EQ(host.Call(u"CopyCurImageToClipboard", {0}).hr, E_FAIL);
  EXPECT_EQ(host.LastError(), 11);
}

// Copies that cannot be made or delivered, each with its code.
TEST_F(Copies, FailuresAndTheirCodes) {
  const std::string missingDir = Path("nodir/x.bmp");
  const std::u16string missing(missingDir.begin(), missingDir.end());
  // The file cannot be created: the synchronous call still succeeds.
  EXPECT_EQ(host.Call(u"CopyCurImageToBMPFileSync", {1, missing}).hr, S_OK);
  EXPECT_EQ(host.LastError(), 19);
  EXPECT_EQ(host.Call(u"CopyCurImageToNativeFileSync", {missing}).hr, S_OK);
  EXPECT_EQ(host.LastError(), 19);
  EXPECT_EQ(host.Call(u"CopyCurImageToBMPFileSync", {1, u""}).hr, S_OK);
  EXPECT_EQ(host.LastError(), 19);
  // In the background the host learns it at completion.
  ASSERT_EQ(host.Call(u"CopyCurImageToBMPFile", {1, missing}).hr, S_OK);
  ASSERT_TRUE(host.WaitForComplete());
  EXPECT_EQ(host.LastError(), 19);

  // The transfer fails.
  SetFault("VX410_GetNativePicture", -1002, 1);
  EXPECT_EQ(host.Call(u"CopyCurImageToClipboardSync", {2}).hr, E_FAIL);
  EXPECT_EQ(host.LastError(), 13);
  SetFault("VX410_GetNativePicture", -1002, 1);
  host.ClearEvents();
  ASSERT_EQ(host.Call(u"CopyCurImageToHGLOBAL", {2}).hr, S_OK);
  ASSERT_TRUE(host.WaitForComplete());
  EXPECT_EQ(host.LastError(), 16);
  EXPECT_EQ(host.Get(u"ImageHandle").hr, E_FAIL);
  EXPECT_EQ(host.LastError(), 22);
  ExpectEventsOfOneOperation();

  // The picture's resolutions cannot be read.
  SetFault("VX410_GetCameraPictInfo", -1002, 1);
  EXPECT_EQ(host.Call(u"CopyCurImageToClipboardSync", {2}).hr, E_FAIL);
  EXPECT_EQ(host.LastError(), 100);
  SetFault("VX410_GetCameraPictInfo", -1002, 1);
  EXPECT_EQ(host.Call(u"CopyCurImageToNativeFile", {u"x"}).hr, E_FAIL);
  EXPECT_EQ(host.LastError(), 100);

  // Without a picture there is nothing to copy.
  ASSERT_EQ(host.Call(u"DeleteAllImages").hr, S_OK);
  ASSERT_TRUE(host.WaitForComplete(2));
  EXPECT_EQ(host.Call(u"CopyCurImageToHGLOBALSync", {2}).hr, E_FAIL);
  EXPECT_EQ(host.LastError(), 100);
}

// A copy whose file cannot be written whole leaves the file it would have
// replaced as it was, and leaves nothing else behind. Here the writes stop
// at the process's file size limit, part-way through.
TEST_F(Copies, AFailedWriteKeepsTheOldFile) {
  const std::filesystem::path dir = home_ / "out";
  const std::string file = (dir / "keep.bmp").string();
  std::ofstream(file, std::ios::binary) << "old picture";
  const std::u16string name(file.begin(), file.end());

  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*savedSignal)(int) = signal(SIGXFSZ, SIG_IGN);
  auto limited = [&](rlim_t bytes, auto call) {
    struct rlimit small = saved;
    small.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const HRESULT hr = call();
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    return hr;
  };
  // Room for the camera's own work (the 10 KB picture it decodes), not for
  // the 900 KB bitmap; then not for the picture itself.
  const HRESULT bmp = limited(200000, [&] { return host.Call(u"CopyCurImageToBMPFileSync", {2, name}).hr; });
  const LONG bmpError = host.LastError();
  const HRESULT native = limited(4096, [&] { return host.Call(u"CopyCurImageToNativeFileSync", {name}).hr; });
  const LONG nativeError = host.LastError();
  signal(SIGXFSZ, savedSignal);

  EXPECT_EQ(bmp, S_OK);
  EXPECT_EQ(bmpError, 19);
  EXPECT_EQ(native, S_OK);
  EXPECT_EQ(nativeError, 19);
  const std::vector<BYTE> kept = FileBytes(file);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "old picture");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);

  // A copy that succeeds replaces it whole.
  EXPECT_EQ(host.Call(u"CopyCurImageToNativeFileSync", {name}).hr, S_OK);
  EXPECT_EQ(host.LastError(), 0);
  EXPECT_EQ(FileBytes(file), NativeFile(1));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

TEST_F(Copies, OneBackgroundOperationAtATime) {
  ASSERT_EQ(host.Call(u"CopyCurImageToClipboard", {2}).hr, S_OK);
  for (const KindName& k : kKinds) {
    Result r = k.kind == Kind::Native ? host.Call(k.async, {u"x"})
               : k.kind == Kind::Bmp  ? host.Call(k.async, {2, u"x"})
                                      : host.Call(k.async, {2});
    EXPECT_EQ(r.hr, E_FAIL);
    EXPECT_EQ(host.LastError(), 14);
  }
  for (const char16_t* del : {u"DeleteAllImages", u"DeleteCurrentImage"}) {
    EXPECT_EQ(host.Call(del).hr, E_FAIL);
    EXPECT_EQ(host.LastError(), 14);
  }
  // A synchronous copy is not held up: the camera serialises the two.
  EXPECT_EQ(host.Call(u"CopyCurImageToHGLOBALSync", {1}).hr, S_OK);
  EXPECT_EQ(host.LastError(), 0);
  ASSERT_TRUE(host.WaitForComplete());
  EXPECT_EQ(host.Call(u"CopyCurImageToClipboard", {2}).hr, S_OK);
  ASSERT_TRUE(host.WaitForComplete(2));
}

// Cancelling a slow transfer: the camera still completes, without a
// result; the file is not written and nothing is left behind.
TEST_F(Copies, CancellingASlowTransfer) {
  setenv("VX410_SIM_LINE_DELAY", "1", 1);
  const std::filesystem::path dir = home_ / "out";
  const std::string file = (dir / "slow.bmp").string();
  ASSERT_EQ(host.Call(u"CopyCurImageToBMPFile", {2, std::u16string(file.begin(), file.end())}).hr, S_OK);
  // Once the transfer runs.
  ASSERT_TRUE(ControlHost::PumpUntil([&] {
    for (const Event& e : host.events)
      if (e.dispid == DISPID_VX410_PROGRESS && e.percent > 0) return true;
    return false;
  }));
  EXPECT_EQ(host.Completions(), 0u);
  EXPECT_EQ(host.Call(u"CancelOperation").hr, S_OK);
  EXPECT_EQ(host.LastError(), 17);
  // Free at once for another operation; the cancelled one still completes.
  ASSERT_TRUE(host.WaitForComplete());
  unsetenv("VX410_SIM_LINE_DELAY");
  EXPECT_EQ(host.LastError(), 16);
  ASSERT_GE(host.events.size(), 3u);
  EXPECT_EQ(host.events[host.events.size() - 2].dispid, DISPID_VX410_PROGRESS);
  EXPECT_EQ(host.events[host.events.size() - 2].percent, 100);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 0);

  // Cancelling with nothing running only sets the code.
  EXPECT_EQ(host.Call(u"CancelOperation").hr, S_OK);
  EXPECT_EQ(host.LastError(), 17);
}

}  // namespace
}  // namespace controltest
