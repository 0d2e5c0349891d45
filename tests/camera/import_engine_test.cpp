// The import engine end to end: queued imports and acquires, their
// notifications on the caller's thread, cancel, driver faults, file
// failures, two cameras at once, the worker's stop, and the host calling in
// while the worker raises an error.
#include <cstdlib>
#include <thread>

#include "transfer_fixture.h"

namespace camtest {
namespace {

constexpr int kJpeg = 3, kFlashPix = 4;

class ImportEngineTest : public TransferTest {
 protected:
  // Clears the simulator variables that tests set with setenv, so a line delay or fault script
  // from one test never reaches the next. This also covers a test whose assertion returned early.
  // The base TearDown runs last.
  void TearDown() override {
    unsetenv("VX410_SIM_LINE_DELAY");
    unsetenv("VX410_SIM_FAULTS");
    TransferTest::TearDown();
  }

  // The notifications of one request: start, rising percentages ending at
  // 100, complete; every one on this thread with the request's context.
  static void ExpectOrderedOnThisThread(const EventLog& log, LONG context, bool progress = true) {
    // A start and a complete are both needed before the front and back checks mean anything. A
    // failing ASSERT here returns only from this helper, not from the calling test.
    ASSERT_GE(log.events.size(), 2u);
    EXPECT_EQ(log.events.front().what, 's');
    EXPECT_EQ(log.events.back().what, 'c');
    for (const auto& e : log.events) {
      EXPECT_EQ(e.thread, GetCurrentThreadId());
      EXPECT_EQ(e.context, context);
    }
    // Callers pass false where the request has no percentages that must end at 100, as for capture
    // and the driver-fault cases.
    if (!progress) return;
    std::vector<SHORT> p = log.Percentages();
    ASSERT_FALSE(p.empty());
    // The rise must be strict, so a repeat fails as well as a drop: {0, 50, 100} passes, {0, 50,
    // 50, 100} fails.
    for (size_t i = 1; i < p.size(); ++i) EXPECT_GT(p[i], p[i - 1]);
    EXPECT_EQ(p.back(), 100);
  }
};

// An error sink that answers from a script of responses (1, 2 or 3; 0 for
// "done" alone), then done; the last answer repeats.
class ScriptedErrorSink final : public IOSRErrorSink {
 public:
  // The sink starts with one reference counted, and Attach hands that reference to the returned
  // pointer. The private constructor and destructor keep the object on the heap, where Release can
  // delete it.
  static ComPtr<ScriptedErrorSink> Make(std::vector<int> answers) {
    auto* s = new ScriptedErrorSink();
    s->answers_ = std::move(answers);
    return ComPtr<ScriptedErrorSink>::Attach(s);
  }
  // Only IUnknown and IOSRErrorSink are answered, both with the same pointer. A successful query
  // adds a reference that the caller must release.
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IOSRErrorSink) return E_NOINTERFACE;
    *ppv = static_cast<IOSRErrorSink*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  // The new count is copied into n before delete this, so the return value doesn't read the freed
  // object.
  STDMETHOD_(ULONG, Release)() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  // Records what the engine offered before answering. The context and thread are kept so tests can
  // check that queued reports arrive on the caller's thread with the request's context, and
  // synchronous ones with -1.
  STDMETHOD(ReportError)(REFCLSID, LONG context, IOSRErrorCorrection* error) override {
    Report r;
    r.context = context;
    r.thread = GetCurrentThreadId();
    error->GetMessageID(&r.messageId);
    // Both texts are fetched into buffers of OSR_ERROR_TEXT_CHARS, but only the second is kept,
    // since the tests compare only that one.
    char t1[OSR_ERROR_TEXT_CHARS], t2[OSR_ERROR_TEXT_CHARS];
    error->GetTexts(t1, t2);
    r.text2 = t2;
    // Each offered response sets one bit (1, 2 or 4), so all three offered gives 7, which the
    // missing-directory test expects.
    r.offered = (error->IsResponse1Offered() == S_OK ? 1 : 0) | (error->IsResponse2Offered() == S_OK ? 2 : 0) |
                (error->IsResponse3Offered() == S_OK ? 4 : 0);
    reports.push_back(r);
    ++calls_;
    // calls_ already counts this report, and min clamps it to the script's length, so the last
    // answer repeats. For {1, 3}: call 1 answers 1, call 2 answers 3, and call 3 gives min(3, 2) -
    // 1 = index 1, which is 3 again. An empty script answers 0.
    int answer = answers_.empty() ? 0 : answers_[std::min(calls_, answers_.size()) - 1];
    if (answer == 1) error->ChooseResponse1();
    if (answer == 2) error->ChooseResponse2();
    if (answer == 3) error->ChooseResponse3();
    // Done follows every answer, including 0, which closes the report with no response chosen.
    error->Done();
    return S_OK;
  }
  struct Report {
    LONG context = 0;
    DWORD thread = 0;
    LONG messageId = 0;
    std::string text2;
    int offered = 0;
  };
  // Public so tests can read it and clear it between cases. Clearing does not reset calls_, so the
  // script position carries across the clears.
  std::vector<Report> reports;

 private:
  ScriptedErrorSink() = default;
  ~ScriptedErrorSink() = default;
  std::vector<int> answers_;
  size_t calls_ = 0;  // every report so far, whatever the test cleared
  // Atomic, so the count stays consistent if references are taken or dropped on more than one
  // thread.
  std::atomic<ULONG> refs_{1};
};

// Each case first imports the selected picture synchronously to get reference bytes. It then
// imports the same picture through a queued request and compares the two results.
TEST_F(ImportEngineTest, QueuedTransfersReportInOrderOnTheCallersThread) {
  ComPtr<RecordingErrorSink> errors = RecordingErrorSink::Make();
  ComPtr<IUnknown> camera = OpenCamera(errors.Get());
  TakePictures(camera, {{kJpeg, 2}, {kFlashPix, 1}});
  auto memory = As<IOSRImportImagePtr>(camera, IID_IOSRImportImagePtr);
  auto file = As<IOSRImportImage2>(camera, IID_IOSRImportImage2);
  // toFile picks a file import over a memory import. wide picks the UTF-16 path entry point and
  // matters only together with toFile.
  struct Case {
    LONG picture, resolution, format;
    bool toFile, wide;
  };
  const Case cases[] = {
      {1, 2, OSR_FORMAT_BITMAP, false, false}, {1, 2, OSR_FORMAT_BITMAP, true, false},
      {1, 1, OSR_FORMAT_JPEG, true, true},     {2, 1, OSR_FORMAT_BITMAP, false, false},
      {2, 1, OSR_FORMAT_FLASHPIX, true, false}, {2, 1, OSR_FORMAT_FLASHPIX, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("picture " + std::to_string(c.picture) + " format " + std::to_string(c.format) +
                 (c.toFile ? " file" : " memory"));
    Select(camera, c.picture, c.resolution, c.format);
    OSRIMAGEBUFFER want{0, nullptr};
    ASSERT_EQ(memory->ImportToMemory(&want), S_OK);

    ComPtr<EventLog> log = EventLog::Make();
    // Each case advises a fresh log and uses the returned value as the request context, so no two
    // cases share a context.
    const LONG context = static_cast<LONG>(AdviseEvents(camera, log.Get()));
    std::string path = home_ + "/async.out";
    // Each char is widened to one char16_t, giving the same path for the wide entry point.
    std::u16string widePath(path.begin(), path.end());
    if (!c.toFile)
      ASSERT_EQ(memory->ImportToMemoryAsync(context), S_OK);
    else if (c.wide)
      ASSERT_EQ(file->ImportToFileAsyncW(widePath.c_str(), context), S_OK);
    else
      ASSERT_EQ(file->ImportToFileAsync(path.c_str(), context), S_OK);
    // PumpUntil runs on this thread while notifications are delivered, which is why the helper can
    // require this thread's id on every event.
    PumpUntil([&] { return log->completed; });
    ExpectOrderedOnThisThread(*log.Get(), context);

    std::vector<BYTE> got;
    if (c.toFile) {
      got = ReadAll(path);
      // Removing the output lets the next case write the same path fresh. It also keeps the
      // directory checks at the end unaffected.
      std::remove(path.c_str());
    } else {
      OSRIMAGEBUFFER result{0, nullptr};
      // The result buffer is handed over to the caller, who frees it with CoTaskMemFree. A second
      // request for the same context gets E_FAIL.
      ASSERT_EQ(memory->GetImportResult(&result, context), S_OK);
      got.assign(result.pData, result.pData + result.lSize);
      CoTaskMemFree(result.pData);
      EXPECT_EQ(memory->GetImportResult(&result, context), E_FAIL) << "handed out once";
    }
    EXPECT_EQ(got, std::vector<BYTE>(want.pData, want.pData + want.lSize));
    CoTaskMemFree(want.pData);
    // The request served its operation; the connection cannot start another.
    EXPECT_EQ(memory->ImportToMemoryAsync(context), E_FAIL);
  }
  // After all six cases, no error was raised and nothing was left in the tmp directory under home.
  EXPECT_TRUE(errors->reports.empty());
  EXPECT_TRUE(FilesIn(home_ + "/tmp").empty());
}

// Context 999 was never returned by AdviseEvents, so every queued entry point, as well as cancel
// and result, refuses it.
TEST_F(ImportEngineTest, ContextsThatNameNoRequest) {
  ComPtr<IUnknown> camera = OpenCamera();
  TakePictures(camera, {{kJpeg, 1}});
  auto memory = As<IOSRImportImagePtr>(camera, IID_IOSRImportImagePtr);
  auto file = As<IOSRImportImage2>(camera, IID_IOSRImportImage2);
  std::string path = home_ + "/never.bmp";
  EXPECT_EQ(memory->ImportToMemoryAsync(999), E_FAIL);
  EXPECT_EQ(file->ImportToFileAsync(path.c_str(), 999), E_FAIL);
  EXPECT_EQ(As<IOSRCaptureImage>(camera, IID_IOSRCaptureImage)->TakePictureAsync(999), E_FAIL);
  EXPECT_EQ(As<IOSRSelectImage>(camera, IID_IOSRSelectImage)->DeleteAllImagesAsync(999), E_FAIL);
  EXPECT_EQ(memory->CancelImport(999), E_FAIL);
  OSRIMAGEBUFFER result{0, nullptr};
  EXPECT_EQ(memory->GetImportResult(&result, 999), E_FAIL);
  // Nothing was queued: the count still holds the picture, no file appeared.
  LONG count = 0;
  EXPECT_EQ(As<IOSRSelectImage>(camera, IID_IOSRSelectImage)->GetImageCount(&count), S_OK);
  EXPECT_EQ(count, 1);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ImportEngineTest, CancelBeforeAndDuringEndsWithoutOutputAndStillCompletes) {
  // Slows each simulated line, so a cancel issued from the progress callback arrives well before
  // the transfer would end.
  setenv("VX410_SIM_LINE_DELAY", "0.02", 1);
  ComPtr<RecordingErrorSink> errors = RecordingErrorSink::Make();
  ComPtr<IUnknown> camera = OpenCamera(errors.Get());
  TakePictures(camera, {{kJpeg, 2}});
  Select(camera, 1, 2, OSR_FORMAT_BITMAP);
  auto memory = As<IOSRImportImagePtr>(camera, IID_IOSRImportImagePtr);
  auto file = As<IOSRImportImage2>(camera, IID_IOSRImportImage2);
  // Four runs: cancel before or during, each to memory and to a file.
  for (bool during : {false, true}) {
    for (bool toFile : {false, true}) {
      SCOPED_TRACE(std::string(during ? "during" : "before") + (toFile ? " to a file" : " to memory"));
      // Cleared so each run counts only its own reports.
      errors->reports.clear();
      ComPtr<EventLog> log = EventLog::Make();
      const LONG context = static_cast<LONG>(AdviseEvents(camera, log.Get()));
      if (during)
        log->onProgress = [&](SHORT percent) {
          if (percent > 0) {
            EXPECT_EQ(memory->CancelImport(context), S_OK);
          }
        };
      std::string path = home_ + "/cancelled.bmp";
      ASSERT_EQ(toFile ? file->ImportToFileAsync(path.c_str(), context) : memory->ImportToMemoryAsync(context), S_OK);
      // Here the cancel comes right after queuing and before any pumping, so the request is
      // expected to end before the driver starts.
      if (!during) {
        ASSERT_EQ(memory->CancelImport(context), S_OK);
      }
      PumpUntil([&] { return log->completed; });
      // A cancelled request still ends with its complete notification.
      EXPECT_EQ(log->events.back().what, 'c');
      EXPECT_FALSE(std::filesystem::exists(path));
      OSRIMAGEBUFFER result{0, nullptr};
      EXPECT_EQ(memory->GetImportResult(&result, context), E_FAIL);
      std::vector<SHORT> p = log->Percentages();
      if (during) {
        // The driver's callback abandoned the transfer: reported as -1004.
        ASSERT_FALSE(p.empty());
        EXPECT_LT(p.back(), 100);
        ASSERT_EQ(errors->reports.size(), 1u);
        EXPECT_EQ(errors->reports[0].messageId, 1506);
        EXPECT_EQ(errors->reports[0].context, context);
      } else {
        EXPECT_TRUE(p.empty()) << "the driver never started";
        EXPECT_TRUE(errors->reports.empty());
      }
      // The same three entries are expected as in the driver-fault test, so any partial or
      // temporary output from the import would raise the count.
      std::vector<std::string> left = FilesIn(home_);
      EXPECT_EQ(left.size(), 3u) << "no partial or temporary file beside the target";
    }
  }
}

TEST_F(ImportEngineTest, DriverFaultsAreReportedWithTheirMessageAndLeaveNoFile) {
  struct Case {
    const char* faults;
    LONG messageId;
    const char* text2;
  };
  const Case cases[] = {
      {"VX410_GetNativePicture@40=-1020", 1522, "Error: VX410 SDK: System Error (-1020)"},
      {"VX410_GetNativePicture=-1006x3", 1510, "Error: VX410 SDK: Communication Error (-1006)"},
      {"VX410_GetCameraPictInfo=-1027", 1508, "Error: VX410 SDK: Card Not Inserted (-1027)"},
      {"VX410_GetNativePicture=-1001", 1528, "Error: VX410: Unrecognized Error"},
  };
  // With an empty script every report ends with Done alone and no response chosen.
  ComPtr<ScriptedErrorSink> errors = ScriptedErrorSink::Make({});
  ComPtr<IUnknown> camera = OpenCamera(errors.Get());
  TakePictures(camera, {{kFlashPix, 1}});
  Select(camera, 1, 1, OSR_FORMAT_BITMAP);
  auto file = As<IOSRImportImage2>(camera, IID_IOSRImportImage2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    errors->reports.clear();
    // Set before queuing and unset once the request completes, so the next case and later opens
    // run without this fault.
    setenv("VX410_SIM_FAULTS", c.faults, 1);
    ComPtr<EventLog> log = EventLog::Make();
    const LONG context = static_cast<LONG>(AdviseEvents(camera, log.Get()));
    std::string path = home_ + "/faulty.bmp";
    ASSERT_EQ(file->ImportToFileAsync(path.c_str(), context), S_OK);
    PumpUntil([&] { return log->completed; });
    unsetenv("VX410_SIM_FAULTS");
    // Progress is not checked, because a faulted transfer need not reach 100.
    ExpectOrderedOnThisThread(*log.Get(), context, false);
    ASSERT_EQ(errors->reports.size(), 1u);
    EXPECT_EQ(errors->reports[0].messageId, c.messageId);
    EXPECT_EQ(errors->reports[0].text2, c.text2);
    EXPECT_EQ(errors->reports[0].context, context);
    EXPECT_EQ(errors->reports[0].thread, GetCurrentThreadId());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(FilesIn(home_).size(), 3u);
    EXPECT_TRUE(FilesIn(home_ + "/tmp").empty());
  }
}

TEST_F(ImportEngineTest, FileInAMissingDirectoryRaises109AndIsRetriedOnResponse1) {
  // The first report retries, the second gives up, and every later report also answers 3.
  ComPtr<ScriptedErrorSink> errors = ScriptedErrorSink::Make({1, 3});
  ComPtr<IUnknown> camera = OpenCamera(errors.Get());
  TakePictures(camera, {{kJpeg, 1}});
  Select(camera, 1, 1, OSR_FORMAT_BITMAP);
  std::string path = home_ + "/missing/dir/picture.bmp";
  const std::string text2 = "File name: " + path + ", OS Error code: 3";

  // Synchronous: response 1 tries again, response 3 gives up.
  EXPECT_EQ(As<IOSRImportImage2>(camera, IID_IOSRImportImage2)->ImportToFile(path.c_str()), E_FAIL);
  ASSERT_EQ(errors->reports.size(), 2u);
  for (const auto& r : errors->reports) {
    EXPECT_EQ(r.messageId, 109);
    EXPECT_EQ(r.text2, text2);
    EXPECT_EQ(r.offered, 7) << "responses 1, 2 and 3";
    EXPECT_EQ(r.context, -1);
  }

  // Queued: the same report reaches the caller's thread with the context.
  errors->reports.clear();
  ComPtr<EventLog> log = EventLog::Make();
  const LONG context = static_cast<LONG>(AdviseEvents(camera, log.Get()));
  ASSERT_EQ(As<IOSRImportImage2>(camera, IID_IOSRImportImage2)->ImportToFileAsync(path.c_str(), context), S_OK);
  PumpUntil([&] { return log->completed; });
  ASSERT_EQ(errors->reports.size(), 1u) << "the last answer (3) repeats";
  EXPECT_EQ(errors->reports[0].messageId, 109);
  EXPECT_EQ(errors->reports[0].text2, text2);
  EXPECT_EQ(errors->reports[0].context, context);
  EXPECT_EQ(errors->reports[0].thread, GetCurrentThreadId());
  // Neither attempt created the missing directories.
  EXPECT_FALSE(std::filesystem::exists(home_ + "/missing"));
}

TEST_F(ImportEngineTest, TwoCamerasTransferingAtOnceEachGetTheirOwnProgress) {
  setenv("VX410_SIM_LINE_DELAY", "0.05", 1);
  {
    // Written before the cameras open so that both ports exist in the simulator. trunc replaces
    // any earlier configuration.
    std::ofstream conf(home_ + "/sim/cameras.conf", std::ios::trunc);
    conf << "[port 1]\nmodel = VX410\nspeed = 115200\n[port 2]\nmodel = VX410\nspeed = 115200\n";
  }
  ComPtr<IUnknown> cameras[2] = {OpenCamera(nullptr, 1), OpenCamera(nullptr, 2)};
  ComPtr<EventLog> logs[2];
  size_t sizes[2];
  for (int i = 0; i < 2; ++i) {
    TakePictures(cameras[i], {{kJpeg, 1}});
    Select(cameras[i], 1, 1, OSR_FORMAT_JPEG);
    // The native file's byte count drives both the expected percentages and the expected result
    // size.
    sizes[i] = NativeFile(i + 1, 1).size();
    logs[i] = EventLog::Make();
  }
  LONG contexts[2];
  // Both requests are queued before any pumping, so the two transfers overlap.
  for (int i = 0; i < 2; ++i) {
    contexts[i] = static_cast<LONG>(AdviseEvents(cameras[i], logs[i].Get()));
    ASSERT_EQ(As<IOSRImportImagePtr>(cameras[i], IID_IOSRImportImagePtr)->ImportToMemoryAsync(contexts[i]), S_OK);
  }
  PumpUntil([&] { return logs[0]->completed && logs[1]->completed; });
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("camera " + std::to_string(i + 1));
    ExpectOrderedOnThisThread(*logs[i].Get(), contexts[i]);
    // Every percentage the driver reported for this transfer, none lost to
    // the other camera's.
    std::vector<SHORT> want{0};
    // Progress is expected after each 2048-byte chunk as a truncated percentage, with repeats
    // dropped. For 5000 bytes: 2048 gives 40, 4096 gives 81 and 5000 gives 100, so want is {0, 40,
    // 81, 100}.
    for (size_t done = 0; done < sizes[i];) {
      done = std::min(done + 2048, sizes[i]);
      SHORT p = static_cast<SHORT>(done * 100 / sizes[i]);
      if (p != want.back()) want.push_back(p);
    }
    EXPECT_EQ(logs[i]->Percentages(), want);
    OSRIMAGEBUFFER result{0, nullptr};
    ASSERT_EQ(As<IOSRImportImagePtr>(cameras[i], IID_IOSRImportImagePtr)->GetImportResult(&result, contexts[i]), S_OK);
    EXPECT_EQ(static_cast<size_t>(result.lSize), sizes[i]);
    CoTaskMemFree(result.pData);
  }
}

TEST_F(ImportEngineTest, QueuedCaptureDeleteAllAndAcquire) {
  ComPtr<RecordingErrorSink> errors = RecordingErrorSink::Make();
  ComPtr<IUnknown> camera = OpenCamera(errors.Get());
  TakePictures(camera, {{kJpeg, 1}, {kJpeg, 1}});
  auto select = As<IOSRSelectImage>(camera, IID_IOSRSelectImage);
  LONG count = 0;

  ComPtr<EventLog> take = EventLog::Make();
  // Each of the three requests below advises its own log, and context is reassigned for each one.
  LONG context = static_cast<LONG>(AdviseEvents(camera, take.Get()));
  ASSERT_EQ(As<IOSRCaptureImage>(camera, IID_IOSRCaptureImage)->TakePictureAsync(context), S_OK);
  PumpUntil([&] { return take->completed; });
  ExpectOrderedOnThisThread(*take.Get(), context, false);
  EXPECT_EQ(select->GetImageCount(&count), S_OK);
  // The two pictures taken earlier plus the queued capture.
  EXPECT_EQ(count, 3);

  // Acquire to memory: the new picture comes back and leaves the camera.
  ComPtr<EventLog> acquire = EventLog::Make();
  context = static_cast<LONG>(AdviseEvents(camera, acquire.Get()));
  Select(camera, 1, 1, OSR_FORMAT_JPEG);
  auto acquirePtr = As<IOSRAcquireImagePtr>(camera, IID_IOSRAcquireImagePtr);
  ASSERT_EQ(acquirePtr->AcquireToMemoryAsync(context), S_OK);
  PumpUntil([&] { return acquire->completed; });
  ExpectOrderedOnThisThread(*acquire.Get(), context);
  OSRIMAGEBUFFER result{0, nullptr};
  ASSERT_EQ(acquirePtr->GetAcquireResult(&result, context), S_OK);
  EXPECT_EQ(result.pData[0], 0xFF);
  // 0xFF 0xD8 is the JPEG start-of-image marker.
  EXPECT_EQ(result.pData[1], 0xD8) << "a JPEG file";
  CoTaskMemFree(result.pData);
  EXPECT_EQ(select->GetImageCount(&count), S_OK);
  EXPECT_EQ(count, 3);

  ComPtr<EventLog> del = EventLog::Make();
  context = static_cast<LONG>(AdviseEvents(camera, del.Get()));
  ASSERT_EQ(select->DeleteAllImagesAsync(context), S_OK);
  LONG current = -1;
  // Read before any pumping: queuing the delete already sets the current image to 0.
  EXPECT_EQ(select->GetCurrentImageNum(&current), S_OK);
  EXPECT_EQ(current, 0) << "the count is 0 at once";
  PumpUntil([&] { return del->completed; });
  ExpectOrderedOnThisThread(*del.Get(), context);
  // Three pictures give three steps below 100, followed by a separate final 100.
  EXPECT_EQ(del->Percentages(), (std::vector<SHORT>{0, 33, 66, 99, 100}));
  EXPECT_EQ(select->GetImageCount(&count), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(errors->reports.empty());
}

// The worker raises an error to the host's sink while holding the import
// lock, and the host calls into the object before it looked at its queue:
// the host's wait for the lock runs the worker's call, so both go on.
TEST_F(ImportEngineTest, HostCallingInWhileTheWorkerRaisesDoesNotDeadlock) {
  ComPtr<ScriptedErrorSink> errors = ScriptedErrorSink::Make({});
  ComPtr<IUnknown> camera = OpenCamera(errors.Get());
  TakePictures(camera, {{kJpeg, 1}});
  Select(camera, 1, 1, OSR_FORMAT_BITMAP);
  // The fault leads to one report with message 1508, the same message as the card case in the
  // driver-fault table.
  SetFault("VX410_GetCameraPictInfo", -1027, 1);
  ComPtr<EventLog> log = EventLog::Make();
  const LONG context = static_cast<LONG>(AdviseEvents(camera, log.Get()));
  ASSERT_EQ(As<IOSRImportImagePtr>(camera, IID_IOSRImportImagePtr)->ImportToMemoryAsync(context), S_OK);
  // Pumping stops once the start notification is delivered, so later messages stay queued and
  // undispatched.
  PumpUntil([&] { return !log->events.empty(); });  // start delivered; the worker goes on
  // Wait, without dispatching, until the worker's report is in this queue.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  MSG msg;
  // PM_NOREMOVE only peeks, so the report stays queued. The ASSERT ends the test if nothing
  // arrives within two minutes.
  while (!PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up);
    Sleep(1);
  }
  // Nothing has been dispatched, so the sink has not run yet.
  EXPECT_TRUE(errors->reports.empty());
  LONG count = 0;
  // This call waits for the import lock that the worker holds while it raises. It returns only
  // because that wait delivers the queued report, after which the worker releases the lock.
  EXPECT_EQ(As<IOSRSelectImage>(camera, IID_IOSRSelectImage)->GetImageCount(&count), S_OK);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(errors->reports.size(), 1u) << "answered while the host waited for the lock";
  EXPECT_EQ(errors->reports[0].messageId, 1508);
  // Drains the remaining notifications so the request finishes before teardown.
  PumpUntil([&] { return log->completed; });
}

// Destroying the camera during a long transfer cancels it and waits for the
// worker; a wait that runs out writes the time-out text.
TEST_F(ImportEngineTest, StoppingTheWorkerDuringALongTransferWaitsAndWritesTheTimeOutText) {
  setenv("VX410_SIM_LINE_DELAY", "2", 1);  // a 2048-byte chunk takes about 0.36 s
  // Collects debug output through the hook's context pointer.
  struct Captured {
    std::vector<std::string> texts;
  } captured;
  ComPtr<IUnknown> camera = OpenCamera();
  TakePictures(camera, {{kJpeg, 1}});
  Select(camera, 1, 1, OSR_FORMAT_BITMAP);
  // Shortens how long destruction waits for the worker, so the wait runs out while a slow chunk is
  // still in flight.
  Object(camera)->SetWorkerExitWait(1);
  ComPtr<EventLog> log = EventLog::Make();
  const LONG context = static_cast<LONG>(AdviseEvents(camera, log.Get()));
  std::string path = home_ + "/long.bmp";
  ASSERT_EQ(As<IOSRImportImage2>(camera, IID_IOSRImportImage2)->ImportToFileAsync(path.c_str(), context), S_OK);
  // The first percentage shows that the worker is inside the transfer.
  PumpUntil([&] { return !log->Percentages().empty(); });  // inside the transfer
  // The hook is installed only around the destruction, so captured texts come from it alone. The
  // previous hook is restored afterwards.
  VX410DebugHook previous = VX410SetDebugOutputHook(
      [](const char* text, void* c) { static_cast<Captured*>(c)->texts.push_back(text); }, &captured);
  // Releases the only reference, so the object is destroyed here, cancelling the transfer and
  // waiting for the worker.
  camera.Reset();
  VX410SetDebugOutputHook(previous, nullptr);
  EXPECT_EQ(captured.texts, std::vector<std::string>{"Timed out waiting for ExitEvent!\n"});
  EXPECT_TRUE(log->completed) << "the worker ended before the object went";
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace camtest
