// Shared set-up for the camera object tests: a private state directory for
// the simulated camera, the real driver library, and sinks that record what
// the camera sends them.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/osr_interfaces.h"
#include "camera/vx410_camera.h"
#include "driver/vx410drv.h"
#include "platform/com.h"
#include "platform/comptr.h"
#include "platform/kernel.h"
#include "platform/marshal.h"
#include "platform/winuser.h"

namespace camtest {

// An error sink that records every report and answers as told.
class RecordingErrorSink final : public IOSRErrorSink {
 public:
  // How ReportError finishes each report: DoneAtOnce and the three Choose answers end with Done.
  // Refuse returns E_FAIL without calling Done. ThroughQueue calls Done later, from the reporting
  // thread's message queue.
  enum class Answer { DoneAtOnce, Choose1, Choose2, Choose3, Refuse, ThroughQueue };
  // One recorded ReportError call. kind starts at -1 and messageId at 0, so a getter that writes
  // nothing leaves those values for the test to see.
  struct Report {
    CLSID reporter;
    LONG context;
    LONG kind;
    GUID source;
    LONG messageId;
    std::string text1;
    std::string text2;
    // Id of the thread ReportError ran on, so a test can check which thread delivered a report.
    DWORD thread;
  };

  // The object starts with one reference, which Attach takes over without an AddRef, so the
  // returned ComPtr holds the only reference.
  static ComPtr<RecordingErrorSink> Make(Answer answer = Answer::DoneAtOnce) {
    auto* sink = new RecordingErrorSink();
    sink->answer = answer;
    return ComPtr<RecordingErrorSink>::Attach(sink);
  }

  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Only IUnknown and IOSRErrorSink are answered, both with the same pointer; any other IID
    // leaves *ppv null.
    if (riid != IID_IUnknown && riid != IID_IOSRErrorSink) return E_NOINTERFACE;
    *ppv = static_cast<IOSRErrorSink*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  // Deletes the sink when the count reaches zero, so a connection point still holding the sink
  // keeps it alive after the test's ComPtr goes.
  STDMETHOD_(ULONG, Release)() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  STDMETHOD(ReportError)(REFCLSID reporter, LONG context, IOSRErrorCorrection* error) override {
    // Fields that the getters below do not fill keep these initial values.
    Report r{reporter, context, -1, GUID_NULL, 0, {}, {}, GetCurrentThreadId()};
    error->GetKind(&r.kind);
    error->GetSourceID(&r.source);
    error->GetMessageID(&r.messageId);
    // Both buffers are OSR_ERROR_TEXT_CHARS long, the size GetTexts writes into; each is copied
    // into a std::string up to its first null.
    char t1[OSR_ERROR_TEXT_CHARS], t2[OSR_ERROR_TEXT_CHARS];
    error->GetTexts(t1, t2);
    r.text1 = t1;
    r.text2 = t2;
    reports.push_back(r);
    switch (answer) {
      // A refused report is still recorded above, but Done is never called for it.
      case Answer::Refuse:
        return E_FAIL;
      case Answer::Choose1:
        error->ChooseResponse1();
        break;
      case Answer::Choose2:
        error->ChooseResponse2();
        break;
      case Answer::Choose3:
        error->ChooseResponse3();
        break;
      case Answer::ThroughQueue: {
        // Answer later, from this thread's message queue.
        error->AddRef();
        bool posted = vx410::PostToThread(GetCurrentThreadId(), [error] {
          error->Done();
          error->Release();
        });
        // The lambda was never queued, so the reference it would have released is dropped here.
        if (!posted) error->Release();
        return posted ? S_OK : E_FAIL;
      }
      case Answer::DoneAtOnce:
        break;
    }
    error->Done();
    return S_OK;
  }

  // Public so a test can change the answer between reports.
  Answer answer = Answer::DoneAtOnce;
  // Filled in the order the reports arrive.
  std::vector<Report> reports;

 private:
  RecordingErrorSink() = default;
  ~RecordingErrorSink() = default;
  // Starts at 1 to stand for the reference that Make hands out.
  std::atomic<ULONG> refs_{1};
};

// An input-event sink that records progress.
class RecordingEventSink final : public IOSRInputEventSink {
 public:
  static ComPtr<RecordingEventSink> Make() { return ComPtr<RecordingEventSink>::Attach(new RecordingEventSink()); }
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
  STDMETHOD(OperationStart)(LONG) override { return S_OK; }
  // Records each Progress call as a pair at the same index in contexts and progress;
  // OperationStart and OperationComplete are accepted but not recorded.
  STDMETHOD(Progress)(LONG context, SHORT percent) override {
    contexts.push_back(context);
    progress.push_back(percent);
    return S_OK;
  }
  STDMETHOD(OperationComplete)(LONG) override { return S_OK; }

  std::vector<LONG> contexts;
  std::vector<SHORT> progress;

 private:
  RecordingEventSink() = default;
  ~RecordingEventSink() = default;
  std::atomic<ULONG> refs_{1};
};

// One simulated picture, as WriteCameraState writes it into camera.state. The defaults give a
// plain picture. resolution also picks the size that is written: 0 gives 640 by 480, and any other
// value gives 1152 by 864.
struct PictureSpec {
  std::string name = "PICT0001.JPG";
  int type = 3;
  int resolution = 0;
  int quality = 2;
  int flashUsed = 0;
  int flashMode = 0;
  double light = 11.5;
  int aperture = 28;
  int battery = 100;
  int exposureMs = 8;
  int exposureComp = 0;
  int focus = 0;
  int zoom = 0;
  std::string time = "2026-03-04T05:06:07";
  // Size of the picture's own file, which is filled with that many 'x' bytes.
  size_t bytes = 1000;
};

class CameraTest : public ::testing::Test {
 public:
  // Uses EXPECT_EQ, because gtest's ASSERT macros only work in functions returning void. On
  // failure the returned ComPtr is null.
  template <class T>
  static ComPtr<T> As(const ComPtr<IUnknown>& unk, REFIID iid) {
    ComPtr<T> out;
    EXPECT_EQ(unk->QueryInterface(iid, out.ReleaseAndGetVoidAddressOf()), S_OK);
    return out;
  }

 protected:
  void SetUp() override {
    // TMPDIR is replaced below, so its old value is kept for TearDown; an unset variable is saved
    // as an empty string.
    const char* tmp = std::getenv("TMPDIR");
    savedTmp_ = tmp ? tmp : "";
    std::string templ = (savedTmp_.empty() ? std::string("/tmp") : savedTmp_) + "/vx410-camera-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so templ then holds the created directory's name.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    home_ = templ;
    for (const char* sub : {"/sim", "/run", "/tmp"}) ASSERT_EQ(mkdir((home_ + sub).c_str(), 0700), 0);
    // Points the simulator, the runtime directory, temporary files and the registry file into the
    // private directory, so tests neither see nor leave state elsewhere.
    setenv("VX410_SIM_HOME", (home_ + "/sim").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home_ + "/run").c_str(), 1);
    setenv("TMPDIR", (home_ + "/tmp").c_str(), 1);
    setenv("VX410_REGISTRY", (home_ + "/registry.reg").c_str(), 1);
    // Faults come only from SetFault, not from the environment the test run started with.
    unsetenv("VX410_SIM_FAULTS");
    driverPath_ = VX410_TEST_DRIVER;
    setenv("VX410_DRIVER", driverPath_.c_str(), 1);
    // The driver is loaded here to reach its fault hooks; RTLD_LOCAL keeps its symbols out of the
    // global lookup scope.
    driver_ = dlopen(driverPath_.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(driver_, nullptr) << dlerror();
    setFault_ = reinterpret_cast<VX410SIM_SetFault_fn>(dlsym(driver_, "VX410SIM_SetFault"));
    clearFaults_ = reinterpret_cast<VX410SIM_ClearFaults_fn>(dlsym(driver_, "VX410SIM_ClearFaults"));
    // Both hooks are required; a driver without them stops the test here.
    ASSERT_TRUE(setFault_ && clearFaults_);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    // Every test starts with a VX410 on port 1 at 115200; a test that needs another set-up calls
    // WriteConf again.
    WriteConf(1, "VX410", 115200);
  }

  // Undoes SetUp in order: the environment, the driver's faults, COM, the library handle, then the
  // directory.
  void TearDown() override {
    if (savedTmp_.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", savedTmp_.c_str(), 1);
    // Clears faults the test left unused, so they cannot affect the next test.
    if (clearFaults_) clearFaults_();
    CoUninitialize();
    if (driver_) dlclose(driver_);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    if (!home_.empty()) std::filesystem::remove_all(home_, ec);
  }

  // One camera on port with extra configuration lines.
  void WriteConf(int port, const std::string& model, int baud, const std::string& extra = "") {
    // Truncates the file, so each call replaces the whole configuration; a second camera must come
    // in extra as its own section.
    std::ofstream out(home_ + "/sim/cameras.conf", std::ios::trunc);
    out << "[port " << port << "]\nmodel = " << model << "\nspeed = " << baud << "\n" << extra;
  }

  // The camera's settings and pictures.
  void WriteCameraState(int port, const std::string& settings, const std::vector<PictureSpec>& pictures) {
    std::string dir = home_ + "/sim/port" + std::to_string(port);
    std::filesystem::create_directories(dir);
    std::ofstream out(dir + "/camera.state", std::ios::trunc);
    // settings is written verbatim before next_number, so non-empty settings must end with a
    // newline. next_number is one past the picture count, e.g. 3 for two pictures.
    out << settings << "next_number = " << pictures.size() + 1 << "\n";
    for (const PictureSpec& p : pictures) {
      char light[32];
      // %.17g prints enough digits for the double to read back unchanged, e.g. 11.5 stays 11.5.
      std::snprintf(light, sizeof light, "%.17g", p.light);
      out << "picture = " << p.name << " type=" << p.type << " resolution=" << p.resolution
          << " width=" << (p.resolution ? 1152 : 640) << " height=" << (p.resolution ? 864 : 480)
          << " quality=" << p.quality << " flash_used=" << p.flashUsed << " flash_mode=" << p.flashMode
          << " light=" << light << " aperture=" << p.aperture << " battery=" << p.battery
          << " exposure_ms=" << p.exposureMs << " exposure_comp=" << p.exposureComp << " focus=" << p.focus
          << " zoom=" << p.zoom << " time=" << p.time << "\n";
      std::ofstream file(dir + "/" + p.name, std::ios::binary | std::ios::trunc);
      file << std::string(p.bytes, 'x');
    }
  }

  // n plain pictures named PICT0001.JPG ...
  static std::vector<PictureSpec> Pictures(int n) {
    std::vector<PictureSpec> out;
    for (int i = 1; i <= n; ++i) {
      PictureSpec p;
      char name[32];
      std::snprintf(name, sizeof name, "PICT%04d.JPG", i);
      p.name = name;
      out.push_back(p);
    }
    return out;
  }

  // count is the number of coming calls to function that fail with code. The open-retry test shows
  // this: two failures let the third call succeed. Any non-zero return from the hook fails the
  // test.
  void SetFault(const char* function, int code, int count) { ASSERT_EQ(setFault_(function, code, count), 0); }

  static ComPtr<IUnknown> NewCamera() {
    ComPtr<IUnknown> unk;
    // Uses a value-initialized OSRModuleLock; only the module-lock test passes a counting one.
    EXPECT_EQ(CVX410Camera::CreateInstance(OSRModuleLock{}, IID_IUnknown, unk.ReleaseAndGetVoidAddressOf()), S_OK);
    return unk;
  }

  static CVX410Camera* Object(const ComPtr<IUnknown>& unk) {
    return static_cast<CVX410Camera*>(static_cast<IOSRInputObject2*>(unk.Get()));
  }

  // Connects sink to the camera's IOSRErrorSink connection point. The cookie is returned, but no
  // caller here unadvises, so the sink stays connected for the object's life.
  static DWORD AdviseErrorSink(const ComPtr<IUnknown>& camera, IOSRErrorSink* sink) {
    ComPtr<IConnectionPointContainer> container = As<IConnectionPointContainer>(camera, IID_IConnectionPointContainer);
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(IID_IOSRErrorSink, point.ReleaseAndGetAddressOf()), S_OK);
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(sink, &cookie), S_OK);
    return cookie;
  }

  // A camera bound to port 1 and opened, with sink (if any) connected first.
  ComPtr<IUnknown> OpenCamera(IOSRErrorSink* sink = nullptr, int port = 1) {
    ComPtr<IUnknown> camera = NewCamera();
    // The sink is connected before binding and opening, so errors raised while opening reach it.
    if (sink) AdviseErrorSink(camera, sink);
    // The lock name is the port number followed by VX410CAMERA, e.g. 1VX410CAMERA for port 1. The
    // speed passed is 0, which maps to speed code 0 in the BindSpeed table.
    std::string lock = std::to_string(port) + "VX410CAMERA";
    EXPECT_EQ(As<IOSRBindCOMPortDevice>(camera, IID_IOSRBindCOMPortDevice)->BindCOMPort(port, 0, lock.c_str()), S_OK);
    EXPECT_EQ(As<IOSRInputObject2>(camera, IID_IOSRInputObject2)->OpenObject(), S_OK);
    return camera;
  }

  // Private directory made by mkdtemp. It is empty if SetUp stopped before making it, which
  // TearDown checks.
  std::string home_;
  // Empty means TMPDIR was unset or empty, and TearDown then unsets it.
  std::string savedTmp_;
  std::string driverPath_;
  // dlopen handle for the fault hooks, closed in TearDown.
  void* driver_ = nullptr;
  VX410SIM_SetFault_fn setFault_ = nullptr;
  VX410SIM_ClearFaults_fn clearFaults_ = nullptr;
};

}  // namespace camtest
