// Binding, the port lock, opening, resetting, closing, description, picture,
// the port probe and the picture-count poll.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "camera/attributes.h"
#include "framework/driver_adaptor.h"
#include "camera_fixture.h"

// The process environment, passed to posix_spawn so the child sees the same VX410 variables that
// SetUp set.
extern char** environ;

namespace camtest {
namespace {

// Gives the connection tests CameraTest's private directory, driver hooks and COM set-up.
class ConnectionTest : public CameraTest {};

// SpeedCodeFromBaud100 takes the baud rate divided by 100: 96 (for 9600) gives 1, up to 1152 (for
// 115200) giving 5. Zero, values between the steps, negatives and an undivided 9600 all give 0.
TEST(BindSpeed, BaudDividedBy100GivesTheSpeedCode) {
  const std::pair<LONG, LONG> cases[] = {{0, 0}, {96, 1}, {192, 2}, {384, 3}, {576, 4}, {1152, 5},
                                         {100, 0}, {-96, 0}, {9600, 0}};
  for (auto [speed, code] : cases) EXPECT_EQ(SpeedCodeFromBaud100(speed), code) << speed;
  // Each code from 0 to 5 survives a round trip through Baud100FromSpeedCode; code 6 is past the
  // table and maps to 0.
  for (LONG code = 0; code <= 5; ++code) EXPECT_EQ(SpeedCodeFromBaud100(Baud100FromSpeedCode(code)), code);
  EXPECT_EQ(Baud100FromSpeedCode(6), 0);
}

// Net count of LockModule calls minus ReleaseModule calls.
std::atomic<int> g_moduleLocks{0};
void LockModule() { ++g_moduleLocks; }
void ReleaseModule() { --g_moduleLocks; }

// Each camera object holds one module lock from its construction to its
// destruction; a creation that fails gives back what it took.
TEST_F(ConnectionTest, ModuleLockIsHeldOncePerLiveObject) {
  // The callbacks travel in the lock value, so only objects created with counting touch
  // g_moduleLocks.
  const OSRModuleLock counting = {&LockModule, &ReleaseModule};
  g_moduleLocks = 0;
  ComPtr<IUnknown> a, b;
  ASSERT_EQ(CVX410Camera::CreateInstance(counting, IID_IUnknown, a.ReleaseAndGetVoidAddressOf()), S_OK);
  EXPECT_EQ(g_moduleLocks, 1);
  // Creating through an interface other than IUnknown also takes exactly one lock.
  ASSERT_EQ(CVX410Camera::CreateInstance(counting, IID_IOSRSelectImage, b.ReleaseAndGetVoidAddressOf()), S_OK);
  EXPECT_EQ(g_moduleLocks, 2);

  // An interface the camera does not offer: the new object goes at once.
  void* refused = reinterpret_cast<void*>(1);
  EXPECT_EQ(CVX410Camera::CreateInstance(counting, IID_IClassFactory, &refused), E_NOINTERFACE);
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(g_moduleLocks, 2);
  // A null out-pointer fails before any object is made, so the count does not move.
  EXPECT_EQ(CVX410Camera::CreateInstance(counting, IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(g_moduleLocks, 2);

  // Opened, closed and released: the lock goes with the last reference.
  std::string lock = "1VX410CAMERA";
  ASSERT_EQ(As<IOSRBindCOMPortDevice>(a, IID_IOSRBindCOMPortDevice)->BindCOMPort(1, 0, lock.c_str()), S_OK);
  auto input = As<IOSRInputObject2>(a, IID_IOSRInputObject2);
  ASSERT_EQ(input->OpenObject(), S_OK);
  // Closing does not give the lock back; only destruction does.
  ASSERT_EQ(input->CloseObject(), S_OK);
  EXPECT_EQ(g_moduleLocks, 2);
  a.Reset();
  EXPECT_EQ(g_moduleLocks, 2) << "still referenced through its input interface";
  input.Reset();
  EXPECT_EQ(g_moduleLocks, 1);
  b.Reset();
  EXPECT_EQ(g_moduleLocks, 0);
}

TEST_F(ConnectionTest, SecondObjectCannotBindTheSamePort) {
  ComPtr<IUnknown> a = NewCamera(), b = NewCamera();
  auto bindA = As<IOSRBindCOMPortDevice>(a, IID_IOSRBindCOMPortDevice);
  auto bindB = As<IOSRBindCOMPortDevice>(b, IID_IOSRBindCOMPortDevice);
  // The name is held from the first successful bind, so no object may bind it again, not even the
  // one holding it.
  EXPECT_EQ(bindA->BindCOMPort(1, 1152, "1VX410CAMERA"), S_OK);
  EXPECT_EQ(bindB->BindCOMPort(1, 1152, "1VX410CAMERA"), E_FAIL);
  EXPECT_EQ(bindA->BindCOMPort(1, 1152, "1VX410CAMERA"), E_FAIL) << "the name is held, also by the same object";
  EXPECT_EQ(bindB->BindCOMPort(2, 1152, "2VX410CAMERA"), S_OK);
  // A null name is refused with E_POINTER, and a 1025-character name is refused as invalid.
  EXPECT_EQ(bindB->BindCOMPort(1, 1152, nullptr), E_POINTER);
  EXPECT_EQ(bindB->BindCOMPort(1, 1152, std::string(1025, 'p').c_str()), E_INVALIDARG);
  // Destroying the holder frees the name.
  bindA.Reset();
  a.Reset();
  ComPtr<IUnknown> c = NewCamera();
  EXPECT_EQ(As<IOSRBindCOMPortDevice>(c, IID_IOSRBindCOMPortDevice)->BindCOMPort(1, 0, "1VX410CAMERA"), S_OK);
}

TEST_F(ConnectionTest, CrossProcessBind) {
  // toChild feeds the helper's standard input and fromChild carries its standard output. Each
  // process closes the pipe ends it does not use, so end-of-file can reach the other side.
  int toChild[2], fromChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(fromChild), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  posix_spawn_file_actions_addclose(&actions, toChild[1]);
  posix_spawn_file_actions_addclose(&actions, fromChild[0]);
  // The helper program gets the lock name as its only argument; the test expects it to print bound
  // once it holds the name, or refused.
  char holder[] = VX410_TEST_PORT_HOLDER;
  char name[] = "3VX410CAMERA";
  char* argv[] = {holder, name, nullptr};
  pid_t child = 0;
  int spawned = posix_spawn(&child, holder, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its copies of the child's ends; otherwise reading fromChild[0] would never
  // see end-of-file after the child exits.
  close(toChild[0]);
  close(fromChild[1]);
  ASSERT_EQ(spawned, 0);

  // Wait for the child's word.
  std::string out;
  char buffer[256];
  // Reads until either word arrives or the pipe closes. A read of 0 or an error ends the loop, and
  // the assertion below then shows what was read.
  while (out.find("bound\n") == std::string::npos && out.find("refused\n") == std::string::npos) {
    ssize_t n = read(fromChild[0], buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ASSERT_NE(out.find("bound\n"), std::string::npos) << out;

  ComPtr<IUnknown> camera = NewCamera();
  auto bind = As<IOSRBindCOMPortDevice>(camera, IID_IOSRBindCOMPortDevice);
  EXPECT_EQ(bind->BindCOMPort(3, 0, "3VX410CAMERA"), E_FAIL) << "held by the other process";

  // Closing the helper's standard input gives it end-of-file. Its remaining output is then drained
  // until the pipe closes, and the child is reaped.
  close(toChild[1]);
  int status = 0;
  while (read(fromChild[0], buffer, sizeof buffer) > 0) {
  }
  close(fromChild[0]);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The helper must exit normally, with status 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(bind->BindCOMPort(3, 0, "3VX410CAMERA"), S_OK) << "free once the other process has ended";
}

TEST_F(ConnectionTest, OpenRetriesCommunicationErrorsAtMostThreeCalls) {
  {
    ComPtr<RecordingErrorSink> sink = RecordingErrorSink::Make();
    // Two failing opens with communication error -1006 are retried away: the third call succeeds
    // and nothing is reported.
    SetFault("VX410_OpenCamera", -1006, 2);
    ComPtr<IUnknown> camera = OpenCamera(sink.Get());
    EXPECT_TRUE(sink->reports.empty());
    ComPtr<IOSRAttributes> attributes = As<IOSRAttributes>(camera, IID_IOSRAttributes);
    OSRATTRIBUTE value{0, nullptr};
    // GetAttribute allocates pData, which the caller frees with CoTaskMemFree; attribute 1000
    // reads 1 here.
    ASSERT_EQ(attributes->GetAttribute(1000, &value), S_OK);
    EXPECT_EQ(*reinterpret_cast<LONG*>(value.pData), 1);
    CoTaskMemFree(value.pData);
  }
  {
    // Clears the faults left by the first block, so the count of 3 below is exact.
    clearFaults_();
    ComPtr<RecordingErrorSink> sink = RecordingErrorSink::Make();
    // Three failures use up all three calls, so OpenObject gives up with E_UNEXPECTED. It reports
    // once, with context -1 and the driver's code in text2.
    SetFault("VX410_OpenCamera", -1006, 3);
    ComPtr<IUnknown> camera = NewCamera();
    AdviseErrorSink(camera, sink.Get());
    ASSERT_EQ(As<IOSRBindCOMPortDevice>(camera, IID_IOSRBindCOMPortDevice)->BindCOMPort(1, 0, "1VX410CAMERA"), S_OK);
    auto input = As<IOSRInputObject2>(camera, IID_IOSRInputObject2);
    EXPECT_EQ(input->OpenObject(), E_UNEXPECTED);
    ASSERT_EQ(sink->reports.size(), 1u);
    EXPECT_EQ(sink->reports[0].messageId, 1510);
    EXPECT_EQ(sink->reports[0].text2, "Error: VX410 SDK: Communication Error (-1006)");
    EXPECT_EQ(sink->reports[0].kind, OSR_ERROR_INFORMATION);
    EXPECT_EQ(sink->reports[0].context, -1);
    // Nothing was opened: the object is still closed.
    LONG count = 0;
    EXPECT_EQ(As<IOSRSelectImage>(camera, IID_IOSRSelectImage)->GetImageCount(&count), E_UNEXPECTED);
    // The fault is used up; the open can be tried again.
    EXPECT_EQ(input->OpenObject(), S_OK);
  }
}

TEST_F(ConnectionTest, OpenCloseLifecycle) {
  // Two pictures, so after opening the count is 2 and the current picture is 1.
  WriteCameraState(1, "", Pictures(2));
  ComPtr<IUnknown> camera = NewCamera();
  auto input = As<IOSRInputObject2>(camera, IID_IOSRInputObject2);
  auto select = As<IOSRSelectImage>(camera, IID_IOSRSelectImage);
  LONG value = 0;
  // Before binding, reset, close and picture queries all fail with E_UNEXPECTED.
  EXPECT_EQ(input->ResetObject(), E_UNEXPECTED);
  EXPECT_EQ(input->CloseObject(), E_UNEXPECTED);
  EXPECT_EQ(select->GetCurrentImageNum(&value), E_UNEXPECTED);
  ASSERT_EQ(As<IOSRBindCOMPortDevice>(camera, IID_IOSRBindCOMPortDevice)->BindCOMPort(1, 0, "1VX410CAMERA"), S_OK);
  ASSERT_EQ(input->OpenObject(), S_OK);
  EXPECT_EQ(input->OpenObject(), E_UNEXPECTED) << "an object opens once";
  // Binding is allowed only before opening; an open object keeps its port.
  EXPECT_EQ(As<IOSRBindCOMPortDevice>(camera, IID_IOSRBindCOMPortDevice)->BindCOMPort(2, 0, "2VX410CAMERA"),
            E_UNEXPECTED);
  EXPECT_EQ(select->GetCurrentImageNum(&value), S_OK);
  EXPECT_EQ(value, 1) << "picture 1 is selected after opening";
  EXPECT_EQ(select->GetImageCount(&value), S_OK);
  EXPECT_EQ(value, 2);
  // Reset may be repeated on an open object.
  EXPECT_EQ(input->ResetObject(), S_OK);
  EXPECT_EQ(input->ResetObject(), S_OK);
  EXPECT_EQ(input->CloseObject(), S_OK);
  // After the first close every call below fails, including OpenObject. Another session needs a
  // new object.
  EXPECT_EQ(input->CloseObject(), E_UNEXPECTED);
  EXPECT_EQ(input->ResetObject(), E_UNEXPECTED);
  EXPECT_EQ(input->OpenObject(), E_UNEXPECTED) << "a closed object stays closed";
  EXPECT_EQ(select->GetImageCount(&value), E_UNEXPECTED);
  OSRATTRIBUTE attribute{0, nullptr};
  // Attribute reads after closing fail with E_FAIL, not E_UNEXPECTED.
  EXPECT_EQ(As<IOSRAttributes>(camera, IID_IOSRAttributes)->GetAttribute(1001, &attribute), E_FAIL);
}

// On Linux, /proc/self/task holds one entry per thread of this process.
size_t ThreadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Threads that have ended may leave the process a little later: waits (at
// most two seconds) until the count is `expected`, or is stable when 0.
size_t SettledThreadCount(size_t expected = 0) {
  // Polls every 10 ms for at most 200 rounds, i.e. two seconds. With expected 0, the count counts
  // as settled after 5 unchanged polls in a row, about 50 ms.
  size_t last = ThreadCount();
  int stable = 0;
  for (int i = 0; i < 200; ++i) {
    usleep(10000);
    size_t now = ThreadCount();
    // With a non-zero expected value, returns as soon as the count matches. Otherwise it returns
    // the last count after two seconds, and the caller's comparison fails.
    if (expected && now == expected) return now;
    stable = now == last ? stable + 1 : 0;
    last = now;
    if (!expected && stable >= 5) break;
  }
  return last;
}

// One import worker per object: started at open, replaced at every reset,
// stopped when the object goes.
TEST_F(ConnectionTest, ImportWorkerLivesFromOpenToDestruction) {
  // A first camera is opened and dropped, so any thread made only once per process already exists
  // when the baseline is taken.
  ComPtr<IUnknown> warmUp = OpenCamera();
  warmUp.Reset();
  size_t before = SettledThreadCount();
  ComPtr<IUnknown> camera = OpenCamera();
  EXPECT_EQ(SettledThreadCount(before + 1), before + 1);
  auto input = As<IOSRInputObject2>(camera, IID_IOSRInputObject2);
  // After twenty resets the count is still one worker above the baseline, so each reset replaces
  // the worker rather than adding one.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(input->ResetObject(), S_OK);
  EXPECT_EQ(SettledThreadCount(before + 1), before + 1);
  // Both references go before the check, because the worker stops only when the object is
  // destroyed.
  input.Reset();
  camera.Reset();
  EXPECT_EQ(SettledThreadCount(before), before);
}

TEST_F(ConnectionTest, NoPicturesMeansNoCurrentImage) {
  // An empty picture list writes next_number = 1 and no picture lines.
  WriteCameraState(1, "", {});
  ComPtr<IUnknown> camera = OpenCamera();
  auto select = As<IOSRSelectImage>(camera, IID_IOSRSelectImage);
  // Preset to -1 so the test sees that GetCurrentImageNum wrote 0 rather than leaving the value
  // alone.
  LONG value = -1;
  EXPECT_EQ(select->GetCurrentImageNum(&value), S_OK);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(select->GetImageCount(&value), S_OK);
  EXPECT_EQ(value, 0);
}

TEST_F(ConnectionTest, CloseFailureIsReported) {
  ComPtr<RecordingErrorSink> sink = RecordingErrorSink::Make();
  ComPtr<IUnknown> camera = OpenCamera(sink.Get());
  // Only the next VX410_CloseCamera call fails, with code -1020.
  SetFault("VX410_CloseCamera", -1020, 1);
  EXPECT_EQ(As<IOSRInputObject2>(camera, IID_IOSRInputObject2)->CloseObject(), E_FAIL);
  ASSERT_EQ(sink->reports.size(), 1u);
  EXPECT_EQ(sink->reports[0].messageId, 1522);
  // The link is kept, so the close can be tried again.
  LONG count = 0;
  EXPECT_EQ(As<IOSRSelectImage>(camera, IID_IOSRSelectImage)->GetImageCount(&count), S_OK);
  EXPECT_EQ(As<IOSRInputObject2>(camera, IID_IOSRInputObject2)->CloseObject(), S_OK);
}

TEST_F(ConnectionTest, ResetFailureIsReported) {
  ComPtr<RecordingErrorSink> sink = RecordingErrorSink::Make();
  ComPtr<IUnknown> camera = OpenCamera(sink.Get());
  SetFault("VX410_ResetCamera", -1003, 1);
  // A failed reset returns E_FAIL and reports once. The object stays open, and the next reset
  // succeeds because the single fault is used up.
  EXPECT_EQ(As<IOSRInputObject2>(camera, IID_IOSRInputObject2)->ResetObject(), E_FAIL);
  ASSERT_EQ(sink->reports.size(), 1u);
  EXPECT_EQ(sink->reports[0].messageId, 1504);
  EXPECT_EQ(As<IOSRInputObject2>(camera, IID_IOSRInputObject2)->ResetObject(), S_OK);
}

TEST_F(ConnectionTest, ChangedPortTakesEffectAtReset) {
  // The extra text begins with a blank line and adds a second section: a VX400 on port 4 at 9600.
  WriteConf(1, "VX410", 115200, "\n[port 4]\nmodel = VX400\nspeed = 9600\n");
  ComPtr<RecordingErrorSink> sink = RecordingErrorSink::Make();
  ComPtr<IUnknown> camera = OpenCamera(sink.Get());
  auto attributes = As<IOSRAttributes>(camera, IID_IOSRAttributes);
  LONG four = 4;
  // The value is a 4-byte LONG passed by pointer; the new setting is not applied until
  // ResetObject.
  OSRATTRIBUTE value{4, reinterpret_cast<BYTE*>(&four)};
  ASSERT_EQ(attributes->SetAttribute(1025, &value), S_OK);
  ASSERT_EQ(As<IOSRInputObject2>(camera, IID_IOSRInputObject2)->ResetObject(), S_OK);
  OSRATTRIBUTE model{0, nullptr};
  ASSERT_EQ(attributes->GetAttribute(1105, &model), S_OK);
  // Attribute 1105 answers 105, the model value that the probe test also gets for a configured
  // VX400.
  EXPECT_EQ(*reinterpret_cast<LONG*>(model.pData), 105) << "now talking to the VX400 on port 4";
  CoTaskMemFree(model.pData);
  // Moving to port 4 raised no error report.
  EXPECT_TRUE(sink->reports.empty());
}

TEST_F(ConnectionTest, MissingDriverLibraryFailsAsNotConnected) {
  // VX410_DRIVER points at a file that does not exist, so the driver library cannot be loaded;
  // SetUp sets the variable again for the next test.
  setenv("VX410_DRIVER", (home_ + "/no-such-driver.so").c_str(), 1);
  ComPtr<RecordingErrorSink> sink = RecordingErrorSink::Make();
  ComPtr<IUnknown> camera = NewCamera();
  AdviseErrorSink(camera, sink.Get());
  ASSERT_EQ(As<IOSRBindCOMPortDevice>(camera, IID_IOSRBindCOMPortDevice)->BindCOMPort(1, 0, "1VX410CAMERA"), S_OK);
  // Binding works without the library. The failure shows at open and is reported with the driver's
  // not-connected code -1002.
  EXPECT_EQ(As<IOSRInputObject2>(camera, IID_IOSRInputObject2)->OpenObject(), E_UNEXPECTED);
  ASSERT_EQ(sink->reports.size(), 1u);
  EXPECT_EQ(sink->reports[0].messageId, 1502);
  EXPECT_EQ(sink->reports[0].text2, "Error: VX410 SDK: Camera Not Connected (-1002)");

  SHORT port = 1, model = 0;
  LONG baud = 9600;
  // The static ProbePort also needs the library, and it fails the same way.
  EXPECT_EQ(CVX410Camera::ProbePort(&port, &baud, &model), E_UNEXPECTED);
}

// A plain TEST without the fixture, so it saves and restores VX410_DRIVER itself; if the variable
// was unset before, it stays unset afterwards.
TEST(DriverLibraryPath, EnvironmentElseBesideTheModule) {
  const char* saved = std::getenv("VX410_DRIVER");
  std::string keep = saved ? saved : "";
  setenv("VX410_DRIVER", "/some/where/libx.so", 1);
  // A set VX410_DRIVER is returned as given, even for a file that does not exist.
  EXPECT_EQ(CVX410Driver::LibraryPath(), "/some/where/libx.so");
  unsetenv("VX410_DRIVER");
  char self[4096];
  // readlink adds no terminating null, so the string is built from the length n, with one byte of
  // the buffer left spare.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  std::string exe(self, static_cast<size_t>(n));
  std::string expected = exe.substr(0, exe.rfind('/') + 1) + "libvx410drv.so";
  std::string got = CVX410Driver::LibraryPath();
  // dladdr may name the program by the path it was started with.
  EXPECT_EQ(got.substr(got.rfind('/')), "/libvx410drv.so");
  EXPECT_EQ(std::filesystem::weakly_canonical(got.substr(0, got.rfind('/'))),
            std::filesystem::weakly_canonical(expected.substr(0, expected.rfind('/'))));
  if (saved) setenv("VX410_DRIVER", keep.c_str(), 1);
}

TEST_F(ConnectionTest, ProbePortWritesBackWhatTheDriverReports) {
  // Only port 2 is configured here: a VX400 at 38400.
  WriteConf(2, "VX400", 38400);
  SHORT port = 2, model = 0;
  LONG baud = 0;
  // ProbePort reads and writes through all three pointers. A baud of 0 asks for the camera's own
  // speed, which comes back as 38400, and the model comes back as 105.
  ASSERT_EQ(CVX410Camera::ProbePort(&port, &baud, &model), S_OK);
  EXPECT_EQ(port, 2);
  EXPECT_EQ(baud, 38400) << "automatic speed: the camera's own";
  EXPECT_EQ(model, 105);

  port = 2;
  baud = 9600;
  // A non-zero baud is kept as given.
  ASSERT_EQ(CVX410Camera::ProbePort(&port, &baud, &model), S_OK);
  EXPECT_EQ(baud, 9600);

  port = 20;  // not a port: 0, which the driver refuses
  baud = 9600;
  EXPECT_EQ(CVX410Camera::ProbePort(&port, &baud, &model), E_UNEXPECTED);
  port = 5;  // no camera there
  EXPECT_EQ(CVX410Camera::ProbePort(&port, &baud, &model), E_UNEXPECTED);
  // A null port pointer is refused before the driver is called.
  EXPECT_EQ(CVX410Camera::ProbePort(nullptr, &baud, &model), E_POINTER);
}

TEST_F(ConnectionTest, DescriptionAndPicture) {
  // Description and picture need no binding or opening.
  ComPtr<IUnknown> camera = NewCamera();
  auto input = As<IOSRInputObject2>(camera, IID_IOSRInputObject2);
  char text[OSR_DESCRIPTION_CHARS];
  ASSERT_EQ(input->GetDescription(text), S_OK);
  EXPECT_STREQ(text, "OSTREL VX400/VX410");
  EXPECT_EQ(input->GetDescription(nullptr), E_POINTER);
  LPOLESTR wide = nullptr;
  // GetDescriptionW allocates the wide string, and the caller frees it with CoTaskMemFree.
  ASSERT_EQ(input->GetDescriptionW(&wide), S_OK);
  EXPECT_EQ(std::u16string(wide), u"OSTREL VX400/VX410");
  CoTaskMemFree(wide);
  EXPECT_EQ(input->GetDescriptionW(nullptr), E_POINTER);

  // The buffer is 16 bytes longer than the picture and filled with 0xAB, so any write past
  // OSR_PICTURE_BYTES shows up as a changed byte.
  std::vector<BYTE> dib(OSR_PICTURE_BYTES + 16, 0xAB);
  ASSERT_EQ(input->GetPicture(dib.data()), S_OK);
  // Reads a little-endian 32-bit value at the given offset.
  auto get32 = [&](size_t at) { return dib[at] | dib[at + 1] << 8 | dib[at + 2] << 16 | dib[at + 3] << 24; };
  // The picture starts with a BITMAPINFOHEADER: size 40, width 80, height 80, one plane, 24 bits
  // per pixel. 80 rows of 240 bytes plus the 40-byte header give 19240 bytes.
  EXPECT_EQ(get32(0), 40);
  EXPECT_EQ(get32(4), 80);
  EXPECT_EQ(get32(8), 80);
  EXPECT_EQ(dib[12] | dib[13] << 8, 1);
  EXPECT_EQ(dib[14] | dib[15] << 8, 24);
  // Compression, image size, resolutions and colour counts in the header are all zero.
  for (size_t i = 16; i < 40; ++i) EXPECT_EQ(dib[i], 0) << i;
  // Something is drawn: not every pixel is the same.
  bool varied = false;
  // Each pixel byte from offset 43 is compared with the same colour byte of the first pixel at
  // offsets 40 to 42, e.g. offset 46 with 40 and offset 47 with 41.
  for (size_t i = 43; i < OSR_PICTURE_BYTES && !varied; ++i) varied = dib[i] != dib[40 + (i - 40) % 3];
  EXPECT_TRUE(varied);
  EXPECT_EQ(dib[OSR_PICTURE_BYTES], 0xAB) << "nothing written past 19240 bytes";
  EXPECT_EQ(input->GetPicture(nullptr), E_POINTER);
  // ConfigureObject on an object that was never opened fails with E_UNEXPECTED, even with a null
  // argument.
  EXPECT_EQ(input->ConfigureObject(nullptr), E_UNEXPECTED);
}

TEST_F(ConnectionTest, PictureCountPollAnswers9999OnFailure) {
  WriteCameraState(1, "", Pictures(3));
  ComPtr<RecordingErrorSink> sink = RecordingErrorSink::Make();
  ComPtr<IUnknown> camera = OpenCamera(sink.Get());
  auto select = As<IOSRSelectImage>(camera, IID_IOSRSelectImage);
  LONG count = 0;
  // One failing status call makes GetImageCount answer 9999 with S_OK and report once; the next
  // call reads the real count of 3.
  SetFault("VX410_GetStatus", -1020, 1);
  ASSERT_EQ(select->GetImageCount(&count), S_OK);
  EXPECT_EQ(count, 9999);
  ASSERT_EQ(sink->reports.size(), 1u);
  EXPECT_EQ(sink->reports[0].messageId, 1522);
  ASSERT_EQ(select->GetImageCount(&count), S_OK);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(select->GetImageCount(nullptr), E_POINTER);
}

TEST_F(ConnectionTest, QueryInterfaceAnswersTheCameraInterfaces) {
  ComPtr<IUnknown> camera = NewCamera();
  // The twelve interfaces the camera answers. Each returned pointer is released at once, so the
  // object's reference count is left unchanged.
  const IID* iids[] = {&IID_IUnknown,         &IID_IOSRInputObject,    &IID_IOSRInputObject2,
                       &IID_IOSRBindCOMPortDevice, &IID_IOSRAttributes, &IID_IOSRProperties,
                       &IID_IOSRSelectImage,  &IID_IOSRFixedResolution, &IID_IOSRImageFormat,
                       &IID_IOSRCaptureImage, &IID_IConnectionPointContainer, &IID_ISupportErrorInfo};
  for (const IID* iid : iids) {
    void* p = nullptr;
    EXPECT_EQ(camera->QueryInterface(*iid, &p), S_OK);
    ASSERT_NE(p, nullptr);
    static_cast<IUnknown*>(p)->Release();
  }
  void* p = reinterpret_cast<void*>(1);
  // An interface the camera does not offer gives E_NOINTERFACE and sets the out-pointer, preset to
  // non-null, to null.
  EXPECT_EQ(camera->QueryInterface(IID_IDispatch, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  // Every interface leads back to the same identity.
  ComPtr<IUnknown> a, b;
  // COM identity: asking any interface for IUnknown gives the same pointer, which is what makes
  // comparing objects by pointer meaningful.
  As<IOSRAttributes>(camera, IID_IOSRAttributes)->QueryInterface(IID_IUnknown, a.ReleaseAndGetVoidAddressOf());
  As<IOSRSelectImage>(camera, IID_IOSRSelectImage)->QueryInterface(IID_IUnknown, b.ReleaseAndGetVoidAddressOf());
  EXPECT_EQ(a.Get(), b.Get());
}

}  // namespace
}  // namespace camtest
