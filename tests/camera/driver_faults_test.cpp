// Driver faults at every call site: each of the ten driver functions answers
// each of its result codes at its first, second, ... call over a workload
// that connects, reads and sets attributes, selects, captures, transfers
// (synchronously and queued), deletes, resets and closes. The failure is reported once with
// the code's message, the operation that met it fails (or, where the camera
// absorbs it by design, says so), the same operation done again succeeds,
// the operations after it work, and no output or temporary file is left by
// a failed transfer.
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "transfer_fixture.h"

namespace camtest {
namespace {

constexpr int kNoFault = -1;

// Result codes each driver function gives, besides success.
struct FunctionCodes {
  const char* function;
  std::vector<int> codes;
};
const FunctionCodes kFunctionCodes[] = {
    {"VX410_OpenCamera", {-1000, -1002, -1006, -1011, -1016, -1019, -1020}},
    {"VX410_CloseCamera", {-1000, -1006, -1013}},
    {"VX410_ResetCamera", {-1000, -1002, -1006, -1011, -1013, -1020}},
    {"VX410_GetStatus", {-1000, -1002, -1006, -1011, -1013, -1020}},
    {"VX410_GetConfig", {-1000, -1002, -1006, -1011, -1013, -1020}},
    {"VX410_SetConfig", {-1000, -1002, -1003, -1006, -1011, -1013, -1020}},
    {"VX410_GetCameraPictInfo", {-1000, -1002, -1006, -1011, -1013, -1020, -1027}},
    {"VX410_GetNativePicture", {-1000, -1002, -1004, -1006, -1011, -1013, -1020, -1027}},
    {"VX410_TakePicture", {-1000, -1002, -1006, -1011, -1013, -1020, -1022, -1027}},
    {"VX410_DeletePicture", {-1000, -1002, -1006, -1011, -1013, -1020, -1027}},
};

LONG MessageId(int code) {
  static const std::map<int, LONG> ids = {{-1000, 1500}, {-1002, 1502}, {-1003, 1504}, {-1004, 1506},
                                          {-1006, 1510}, {-1011, 1512}, {-1013, 1516}, {-1016, 1518},
                                          {-1019, 1520}, {-1020, 1522}, {-1022, 1514}, {-1027, 1508}};
  return ids.at(code);
}

class DriverFaultsTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    if (HasFatalFailure()) return;
    unsetenv("VX410_SIM_LINE_DELAY");
    pending_ = reinterpret_cast<VX410SIM_PendingFaults_fn>(dlsym(driver_, "VX410SIM_PendingFaults"));
    addFaults_ = reinterpret_cast<VX410SIM_AddFaults_fn>(dlsym(driver_, "VX410SIM_AddFaults"));
    ASSERT_TRUE(pending_ && addFaults_);
    // The embedded default camera (three pictures, JPEG and FlashPix) is
    // made once and copied afresh for every run.
    std::filesystem::remove(home_ + "/sim/cameras.conf");
    { ComPtr<IUnknown> first = OpenCamera(); }
    template_ = home_ + "/template";
    std::filesystem::copy(home_ + "/sim", template_, std::filesystem::copy_options::recursive);
    out_ = home_ + "/out";
    ASSERT_EQ(mkdir(out_.c_str(), 0700), 0);
  }

  void FreshState() {
    std::filesystem::remove_all(home_ + "/sim");
    std::filesystem::copy(template_, home_ + "/sim", std::filesystem::copy_options::recursive);
    std::filesystem::remove_all(out_);
    std::filesystem::create_directory(out_);
  }

  // One run of the workload; the fault (unless kNoFault) is the (skip+1)th
  // call of function. Returns false when the fault was never met.
  struct Outcome {
    bool met = false;
    std::string step;
  };
  Outcome Run(const char* function, int code, int skip);

  VX410SIM_PendingFaults_fn pending_ = nullptr;
  VX410SIM_AddFaults_fn addFaults_ = nullptr;
  std::string template_, out_;
};

struct Step {
  Step(const char* n, std::function<HRESULT()> r, std::string f = {}, std::string a = {})
      : name(n), run(std::move(r)), file(std::move(f)), absorbs(std::move(a)) {}
  const char* name;
  // The step's result; a step whose output is a file names it in `file`.
  std::function<HRESULT()> run;
  std::string file;
  // The driver function whose failure this step answers with success by
  // design: the picture count poll (VX410_GetStatus) answers 9999, which
  // the count reports, an open keeps as its count and a delete checks
  // the picture number against.
  std::string absorbs;
};

DriverFaultsTest::Outcome DriverFaultsTest::Run(const char* function, int code, int skip) {
  FreshState();
  ComPtr<RecordingErrorSink> errors = RecordingErrorSink::Make();
  ComPtr<IUnknown> camera = NewCamera();
  AdviseErrorSink(camera, errors.Get());
  auto object = As<IOSRInputObject2>(camera, IID_IOSRInputObject2);
  auto attributes = As<IOSRAttributes>(camera, IID_IOSRAttributes);
  auto select = As<IOSRSelectImage>(camera, IID_IOSRSelectImage);
  auto resolution = As<IOSRFixedResolution>(camera, IID_IOSRFixedResolution);
  auto format = As<IOSRImageFormat>(camera, IID_IOSRImageFormat);
  auto capture = As<IOSRCaptureImage>(camera, IID_IOSRCaptureImage);
  auto file = As<IOSRImportImage>(camera, IID_IOSRImportImage);
  auto memory = As<IOSRImportImagePtr>(camera, IID_IOSRImportImagePtr);
  EXPECT_EQ(As<IOSRBindCOMPortDevice>(camera, IID_IOSRBindCOMPortDevice)->BindCOMPort(1, 0, "1VX410CAMERA"), S_OK);

  auto read = [&](LONG tag) -> HRESULT {
    OSRATTRIBUTE value{0, nullptr};
    HRESULT hr = attributes->GetAttribute(tag, &value);
    if (SUCCEEDED(hr)) {
      EXPECT_GT(value.lSize, 0);
    }
    CoTaskMemFree(value.pData);
    return hr;
  };
  auto toMemory = [&]() -> HRESULT {
    OSRIMAGEBUFFER result{0, nullptr};
    HRESULT hr = memory->ImportToMemory(&result);
    if (SUCCEEDED(hr)) {
      EXPECT_GT(result.lSize, 0);
    }
    CoTaskMemFree(result.pData);
    return hr;
  };
  // A queued operation on a connection of its own (whose cookie is the
  // context): its failure shows as a missing result or file.
  auto queued = [&](const std::function<HRESULT(LONG)>& start, const std::function<HRESULT(LONG)>& result) {
    ComPtr<EventLog> events = EventLog::Make();
    const LONG context = static_cast<LONG>(AdviseEvents(camera, events.Get()));
    if (HRESULT hr = start(context); FAILED(hr)) return hr;
    PumpUntil([&] { return events->completed; });
    return result(context);
  };
  const std::string bmp = out_ + "/sync.bmp", native = out_ + "/queued.fpx";
  std::vector<Step> steps = {
      {"open", [&] { return object->OpenObject(); }, {}, "VX410_GetStatus"},
      {"count", [&] {
         LONG n = 0;
         HRESULT hr = select->GetImageCount(&n);
         return SUCCEEDED(hr) && n != 3 && n != 9999 ? E_UNEXPECTED : hr;
       }, {}, "VX410_GetStatus"},
      {"read battery", [&] { return read(1001); }},
      {"read identifier", [&] { return read(1006); }},
      {"read picture file type", [&] { return read(1056); }},
      {"set file type", [&] {
         LONG jpeg = 0;
         OSRATTRIBUTE value{4, reinterpret_cast<BYTE*>(&jpeg)};
         return attributes->SetAttribute(1038, &value);
       }},
      {"select", [&] {
         HRESULT hr = select->SetCurrentImageNum(2);
         if (SUCCEEDED(hr)) hr = resolution->SetCurrentResolution(1);
         if (SUCCEEDED(hr)) hr = format->SetCurrentFormat(OSR_FORMAT_BITMAP);
         return hr;
       }},
      {"to file", [&] { return file->ImportToFile(bmp.c_str()); }, bmp},
      {"to memory", toMemory},
      {"thumbnail", [&] {
         HRESULT hr = resolution->SetCurrentResolution(0);
         if (SUCCEEDED(hr)) hr = toMemory();
         if (SUCCEEDED(hr)) hr = resolution->SetCurrentResolution(1);
         return hr;
       }},
      {"queued to file", [&] {
         if (HRESULT hr = format->SetCurrentFormat(OSR_FORMAT_FLASHPIX); FAILED(hr)) return hr;
         return queued([&](LONG context) { return file->ImportToFileAsync(native.c_str(), context); },
                       [&](LONG) { return std::filesystem::exists(native) ? S_OK : E_FAIL; });
       }, native},
      {"queued to memory", [&] {
         if (HRESULT hr = format->SetCurrentFormat(OSR_FORMAT_BITMAP); FAILED(hr)) return hr;
         return queued([&](LONG context) { return memory->ImportToMemoryAsync(context); },
                       [&](LONG context) {
                         OSRIMAGEBUFFER result{0, nullptr};
                         HRESULT hr = memory->GetImportResult(&result, context);
                         CoTaskMemFree(result.pData);
                         return hr;
                       });
       }},
      {"capture", [&] {
         LONG number = 0;
         return capture->TakePicture(&number);
       }},
      {"queued capture", [&] {
         LONG before = 0, after = 0;
         select->GetImageCount(&before);
         return queued([&](LONG context) { return capture->TakePictureAsync(context); },
                       [&](LONG) {
                         select->GetImageCount(&after);
                         return after == before + 1 ? S_OK : E_FAIL;
                       });
       }},
      {"delete", [&] {
         if (HRESULT hr = select->SetCurrentImageNum(1); FAILED(hr)) return hr;
         return select->DeleteCurrentImage();
       }, {}, "VX410_GetStatus"},
      {"reset", [&] { return object->ResetObject(); }},
      {"close", [&] { return object->CloseObject(); }},  // a closed object stays closed
  };

  Outcome outcome;
  if (function) {
    std::string fault = std::string(function) + "+" + std::to_string(skip) + "=" + std::to_string(code) +
                        (code == -1006 ? "x3" : "");  // three answers make a communication error final
    EXPECT_EQ(addFaults_(fault.c_str()), 0);
  }
  for (Step& step : steps) {
    SCOPED_TRACE(step.name);
    const size_t reportsBefore = errors->reports.size();
    const bool armed = pending_() > 0;
    HRESULT hr = step.run();
    const bool met = armed && pending_() == 0;
    if (!met) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(errors->reports.size(), reportsBefore);
      continue;
    }
    outcome.met = true;
    outcome.step = step.name;
    // Reported once, with the code's message, on this thread.
    if (errors->reports.size() != reportsBefore + 1) {
      ADD_FAILURE() << "reported " << errors->reports.size() - reportsBefore << " times";
      continue;
    }
    const auto& report = errors->reports.back();
    EXPECT_EQ(report.messageId, MessageId(code));
    EXPECT_EQ(report.thread, GetCurrentThreadId());
    if (step.absorbs == function) {
      EXPECT_EQ(hr, S_OK);
      continue;
    }
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    if (!step.file.empty()) {
      EXPECT_FALSE(std::filesystem::exists(step.file)) << "no output from a failed transfer";
    }
    // The object stays usable: the same operation now succeeds.
    EXPECT_EQ(step.run(), S_OK) << "done again";
    EXPECT_EQ(errors->reports.size(), reportsBefore + 1);
  }
  // The release closes the link; a close failure there is reported too.
  const size_t reportsBefore = errors->reports.size();
  const bool armed = pending_() > 0;
  attributes.Reset(), select.Reset(), resolution.Reset(), format.Reset(), capture.Reset(), file.Reset(),
      memory.Reset(), object.Reset();
  camera.Reset();
  if (armed && pending_() == 0) {
    outcome.met = true;
    outcome.step = "release";
    EXPECT_EQ(errors->reports.size(), reportsBefore + 1);
    if (errors->reports.size() == reportsBefore + 1) {
      EXPECT_EQ(errors->reports.back().messageId, MessageId(code));
    }
  }
  // The outputs of the successful transfers, nothing else.
  std::set<std::string> left;
  for (const std::string& name : FilesIn(out_)) left.insert(name);
  EXPECT_EQ(left, (std::set<std::string>{"sync.bmp", "queued.fpx"}));
  EXPECT_TRUE(FilesIn(home_ + "/tmp").empty());
  clearFaults_();
  return outcome;
}

TEST_F(DriverFaultsTest, WorkloadWithoutFaultsRunsClean) {
  Outcome o = Run(nullptr, kNoFault, 0);
  EXPECT_FALSE(o.met);
}

TEST_F(DriverFaultsTest, EveryFunctionEveryCodeAtEveryCall) {
  size_t runs = 0;
  for (const FunctionCodes& f : kFunctionCodes) {
    std::set<std::string> stepsMet;
    for (int code : f.codes) {
      int skip = 0;
      for (;; ++skip) {
        SCOPED_TRACE(std::string(f.function) + "+" + std::to_string(skip) + "=" + std::to_string(code));
        Outcome o = Run(f.function, code, skip);
        ++runs;
        if (HasFatalFailure() || !o.met) break;
        stepsMet.insert(o.step);
        ASSERT_LT(skip, 200) << "the workload should make far fewer calls";
      }
      if (HasFatalFailure()) return;
      EXPECT_GT(skip, 0) << f.function << " is called by the workload";
    }
    std::string where;
    for (const std::string& s : stepsMet) where += " [" + s + "]";
    std::printf("%s: met at%s\n", f.function, where.c_str());
  }
  std::printf("%zu runs\n", runs);
}

}  // namespace
}  // namespace camtest
