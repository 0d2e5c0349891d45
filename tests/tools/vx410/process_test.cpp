// vx410 as a process against the simulated camera, through the real control
// and module found in the registry store.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/com.h"
#include "platform/kernel.h"
#include "tests/tools/vx410/process_fixture.h"
#include "tools/vx410/automation.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

uint32_t Le32(const std::string& b, size_t at) {
  // Reads a little-endian 32-bit value at the offset, e.g. bytes 36 00 00 00 give 54; the last
  // byte is widened to uint32 before the 24-bit shift so the top bit does not land in a signed
  // int.
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 | static_cast<uint8_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// Holds a camera's port lock in a child process until the holder goes.
struct PortHolder {
  // The child creates a mutex named from the port number and a fixed suffix, reports over the pipe
  // whether the creation succeeded with no error, then sleeps until killed; the constructor blocks
  // on that single byte, so held is settled when it returns.
  explicit PortHolder(int port) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid = fork();
    if (pid == 0) {
      std::string name = std::to_string(port) + "VX410CAMERA";
      HANDLE h = CreateMutexA(nullptr, FALSE, name.c_str());
      // Any last error other than ERROR_SUCCESS, such as a name that already exists, is reported
      // as 'n'.
      char ok = h && GetLastError() == ERROR_SUCCESS ? 'y' : 'n';
      (void)!write(ready[1], &ok, 1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char ok = 0;
    // If the child dies without writing, the read fails and held stays false.
    held = read(ready[0], &ok, 1) == 1 && ok == 'y';
    close(ready[0]);
  }
  // pause() never returns on its own, so the holder kills the child and reaps it.
  ~PortHolder() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  pid_t pid = -1;
  bool held = false;
};

class Vx410 : public Vx410Process {
 protected:
  // Maps a 1-based picture number to the simulator's file for port 1, through the name vx410
  // lists, so downloads can be compared with the camera's own bytes.
  std::string SimFile(int number) {
    json list = Run({"--json", "list"}).Json();
    return (sim / "port1" / list["pictures"][number - 1]["name"].get<std::string>()).string();
  }
};

// ---- registration, detect, summary --------------------------------------------------

TEST_F(Vx410, RegistersTheModuleOnFirstUseAndOnRequest) {
  // With no registry file yet, the first run must register the control itself and say so on
  // standard error; the second run stays silent.
  EXPECT_FALSE(fs::exists(env.Registry()));
  RunResult first = Run({"--json", "summary"});
  ASSERT_EQ(first.exit, 0) << first.err;
  EXPECT_NE(first.err.find("registered the camera control"), std::string::npos) << first.err;
  EXPECT_NE(ReadFile(env.Registry()).find("VX410Camera.VX410Camera"), std::string::npos);
  RunResult second = Run({"summary"});
  ASSERT_EQ(second.exit, 0);
  EXPECT_EQ(second.err.find("registered"), std::string::npos) << second.err;

  // unregister reports the module it removed; register reports a path that must exist.
  RunResult gone = Run({"--json", "unregister"});
  ASSERT_EQ(gone.exit, 0) << gone.err;
  EXPECT_NE(gone.Json()["unregistered"].get<std::string>().find("VX410.ocx"), std::string::npos);
  EXPECT_EQ(ReadFile(env.Registry()).find("VX410Camera.VX410Camera"), std::string::npos);
  RunResult again = Run({"--json", "register"});
  ASSERT_EQ(again.exit, 0) << again.err;
  EXPECT_TRUE(fs::exists(again.Json()["registered"].get<std::string>()));
  EXPECT_NE(ReadFile(env.Registry()).find("VX410Camera.VX410Camera"), std::string::npos);
}

TEST_F(Vx410, SummaryReadsTheCamerasStatus) {
  RunResult r = Run({"--json", "summary"});
  ASSERT_EQ(r.exit, 0) << r.err;
  json j = r.Json();
  // These are the default simulated camera's values; it has two resolutions, the second 1152 wide.
  EXPECT_EQ(j["CameraType"], "OSTREL VX410");
  EXPECT_EQ(j["TotalImages"], 3);
  EXPECT_EQ(j["BatteryLevel"], 100);
  EXPECT_EQ(j["SerialPortNumber"], 1);
  EXPECT_EQ(j["SerialPortSpeed"], 115200);
  EXPECT_EQ(j["NumImagesRemainingOnPCCard"], 37);
  EXPECT_TRUE(j["DateTime"].is_string());
  ASSERT_EQ(j["resolutions"].size(), 2u);
  EXPECT_EQ(j["resolutions"][1]["width"], 1152);
  RunResult text = Run({"summary"});
  EXPECT_NE(text.out.find("OSTREL VX410"), std::string::npos) << text.out;
}

TEST_F(Vx410, DetectListsCamerasAndNamesTheProcessHoldingOne) {
  // The first run creates the default camera on port 1; the simulator then adds a second camera on
  // port 3, which the holder locks.
  ASSERT_EQ(Run({"summary"}).exit, 0);  // creates the default camera on port 1
  ASSERT_EQ(Sim({"camera", "add", "3", "VX400", "57600"}).exit, 0);
  PortHolder holder(3);
  ASSERT_TRUE(holder.held);
  RunResult r = Run({"--json", "detect"});
  ASSERT_EQ(r.exit, 0) << r.err;
  json cameras = r.Json()["cameras"];
  // Cameras come in port order; the held one is unavailable and names the holder's process id.
  ASSERT_EQ(cameras.size(), 2u) << r.out;
  EXPECT_EQ(cameras[0]["port"], 1);
  EXPECT_EQ(cameras[0]["available"], true);
  EXPECT_EQ(cameras[0]["type"], "OSTREL VX410");
  EXPECT_EQ(cameras[0]["description"], "Ostrel VX410 Digital Camera attached to serial port 1");
  EXPECT_EQ(cameras[1]["port"], 3);
  EXPECT_EQ(cameras[1]["available"], false);
  EXPECT_EQ(cameras[1]["description"], "Ostrel VX400 Digital Camera attached to serial port 3");
  EXPECT_NE(cameras[1]["held_by"].get<std::string>().find(std::to_string(holder.pid)), std::string::npos);

  // Opening the held camera names the holder; the free one is still used
  // without --port, and the others are named.
  RunResult busy = Run({"--port", "3", "summary"});
  EXPECT_EQ(busy.exit, 3);
  EXPECT_NE(busy.err.find("process " + std::to_string(holder.pid)), std::string::npos) << busy.err;
  RunResult free = Run({"--json", "summary"});
  ASSERT_EQ(free.exit, 0) << free.err;
  EXPECT_EQ(free.Json()["SerialPortNumber"], 1);
  EXPECT_NE(free.err.find("2 cameras found"), std::string::npos) << free.err;
  EXPECT_NE(free.err.find("serial port 3"), std::string::npos) << free.err;
}

TEST_F(Vx410, CameraNotFoundOrBusyEndsWithStatusThree) {
  // Three cases all end with status 3: an empty port, a held port and no camera at all.
  ASSERT_EQ(Run({"summary"}).exit, 0);
  RunResult none = Run({"--port", "5", "list"});
  EXPECT_EQ(none.exit, 3);
  // One line with the control's text and code, then the hint.
  EXPECT_NE(none.err.find("(control error 113)\n"), std::string::npos) << none.err;
  EXPECT_NE(none.err.find("Attempt to initialize camera with provided parameters failed."), std::string::npos);
  EXPECT_NE(none.err.find("hint: check the port and the simulated camera's state folder " + sim.string()),
            std::string::npos)
      << none.err;
  // In JSON the error carries both the control's code and the exit status.
  RunResult json = Run({"--json", "--port", "5", "list"});
  EXPECT_EQ(json.exit, 3);
  EXPECT_EQ(json.Json()["error"]["code"], 113);
  EXPECT_EQ(json.Json()["error"]["exit_code"], 3);

  {
    PortHolder holder(1);
    ASSERT_TRUE(holder.held);
    RunResult busy = Run({"list"});
    EXPECT_EQ(busy.exit, 3);
    EXPECT_NE(busy.err.find("every camera found is in use: port 1 in use by process " + std::to_string(holder.pid)),
              std::string::npos)
        << busy.err;
  }
  ASSERT_EQ(Sim({"camera", "remove", "1"}).exit, 0);
  RunResult empty = Run({"list"});
  EXPECT_EQ(empty.exit, 3);
  EXPECT_NE(empty.err.find("no camera found on serial ports 1-9"), std::string::npos) << empty.err;
}

// ---- config ------------------------------------------------------------------------------

TEST_F(Vx410, ConfigListsGetsAndSetsCheckingValuesFirst) {
  RunResult list = Run({"--json", "config", "list"});
  ASSERT_EQ(list.exit, 0) << list.err;
  // Finds FlashMode in the property list and checks its type and allowed values.
  json flash, all = list.Json();
  for (const json& p : all["properties"])
    if (p["name"] == "FlashMode") flash = p;
  ASSERT_FALSE(flash.is_null());
  EXPECT_EQ(flash["settable"], true);
  EXPECT_EQ(flash["type"], "int16");
  EXPECT_EQ(flash["range"], "0, 1, 2, 4 or 5");

  RunResult set = Run({"config", "set", "FlashMode", "2"});
  ASSERT_EQ(set.exit, 0) << set.err;
  EXPECT_EQ(set.out, "FlashMode = 2\n");
  // A lowercase name still finds FlashMode, and the value is read back in a new process.
  EXPECT_EQ(Run({"--json", "config", "get", "flashmode"}).Json()["value"], 2);  // kept by the camera

  struct Refused {
    std::vector<std::string> args;
    const char* message;
  } refused[] = {
      {{"config", "set", "FlashMode", "3"}, "FlashMode accepts 0, 1, 2, 4 or 5, not '3'"},
      {{"config", "set", "ExposureCompValue", "21"}, "accepts -20..20"},
      {{"config", "set", "CameraID", std::string(33, 'a')}, "at most 32 bytes"},
      {{"config", "set", "CaptureFileType", "png"}, "jpg or fpx"},
      {{"config", "set", "DateTime", "yesterday"}, "YYYY-MM-DD"},
      {{"config", "set", "CameraType", "x"}, "CameraType cannot be set"},
      {{"config", "get", "NoSuchThing"}, "no property named 'NoSuchThing'"},
  };
  // Every refusal ends with status 2; the FlashMode check after the loop shows the refused values
  // never reached the camera.
  for (const Refused& r : refused) {
    RunResult out = Run(r.args);
    EXPECT_EQ(out.exit, 2) << r.message;
    EXPECT_NE(out.err.find(r.message), std::string::npos) << out.err;
  }
  EXPECT_EQ(Run({"--json", "config", "get", "FlashMode"}).Json()["value"], 2);

  // 32 bytes, the limit itself, is accepted and read back whole.
  ASSERT_EQ(Run({"config", "set", "CameraID", std::string(32, 'b')}).exit, 0);
  EXPECT_EQ(Run({"config", "get", "CameraID"}).out, std::string(32, 'b') + "\n");
  ASSERT_EQ(Run({"config", "set", "DateTime", "2023-04-05 06:07:08"}).exit, 0);
  std::string now = Run({"config", "get", "DateTime"}).out;
  // Only the date, hours and minutes are compared, since the seconds may have advanced by the time
  // the clock is read.
  EXPECT_EQ(now.substr(0, 16), "2023-04-05 06:07") << now;
}

// ---- list ----------------------------------------------------------------------------------

TEST_F(Vx410, ListShowsEveryPictureAsTableAndJson) {
  // The default camera holds three pictures: the second stored as fpx, the third at high
  // resolution.
  RunResult r = Run({"--json", "list"});
  ASSERT_EQ(r.exit, 0) << r.err;
  json pictures = r.Json()["pictures"];
  ASSERT_EQ(pictures.size(), 3u);
  EXPECT_EQ(pictures[0]["format"], "jpg");
  EXPECT_EQ(pictures[1]["format"], "fpx");
  EXPECT_EQ(pictures[0]["width"], 640);
  EXPECT_EQ(pictures[0]["resolution"], "standard");
  EXPECT_EQ(pictures[2]["width"], 1152);
  EXPECT_EQ(pictures[2]["height"], 864);
  EXPECT_EQ(pictures[2]["resolution"], "high");
  for (const json& p : pictures) {
    EXPECT_TRUE(fs::exists(sim / "port1" / p["name"].get<std::string>())) << p;
    EXPECT_TRUE(p["taken"].is_string());
    EXPECT_TRUE(p["quality"].is_number());
    EXPECT_TRUE(p["flash_used"].is_boolean());
  }
  RunResult text = Run({"list"});
  ASSERT_EQ(text.exit, 0);
  EXPECT_NE(text.out.find("1152x864"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("#  name"), std::string::npos) << text.out;
}

// ---- get -----------------------------------------------------------------------------------

TEST_F(Vx410, GetWritesBmpEqualToTheControlsSynchronousCopy) {
  // The default format is BMP; 640×480 at 3 bytes per pixel plus the 54-byte header gives 921654
  // bytes, with the pixels at offset 54.
  RunResult r = Run({"--json", "get", "1"});
  ASSERT_EQ(r.exit, 0) << r.err;
  json file = r.Json()["files"][0];
  EXPECT_EQ(file["status"], "saved");
  EXPECT_EQ(file["width"], 640);
  std::string name = file["file"];
  std::string ours = ReadFile(work / name);
  ASSERT_EQ(ours.size(), 14u + 40 + 640 * 480 * 3);
  EXPECT_EQ(ours.substr(0, 2), "BM");
  EXPECT_EQ(Le32(ours, 10), 54u);
  EXPECT_EQ(static_cast<int>(file["bytes"]), static_cast<int>(ours.size()));
  EXPECT_EQ(FilesIn(work), std::vector<std::string>{name});  // nothing else left

  // The control in this process, driven the same way, copies synchronously.
  fs::path reference = env.Dir() / "sync.bmp";
  // COM is initialised before the block and uninitialised after it, so the control object and its
  // wrapper are released first.
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  {
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"VX410Camera.VX410Camera", &clsid), S_OK);
    ComPtr<IDispatch> object;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               object.ReleaseAndGetVoidAddressOf()),
              S_OK);
    vx410tool::Automation control(object);
    using vx410tool::Variant;
    // Calls in order: initialise the control, pick camera 1, open it, select picture 1, then copy
    // it synchronously.
    ASSERT_EQ(control.Invoke("InitControl", DISPATCH_METHOD, {}, nullptr), S_OK);
    ASSERT_EQ(control.Invoke("CurCamera", DISPATCH_PROPERTYPUT, {Variant::I4(1)}, nullptr), S_OK);
    ASSERT_EQ(control.Invoke("InitCurCamera", DISPATCH_METHOD, {}, nullptr), S_OK);
    ASSERT_EQ(control.Invoke("CurrentImage", DISPATCH_PROPERTYPUT, {Variant::I4(1)}, nullptr), S_OK);
    ASSERT_EQ(control.Invoke("CopyCurImageToBMPFileSync", DISPATCH_METHOD,
                             {Variant::I4(2), Variant::Str(reference.string())}, nullptr),
              S_OK);
    // The result is not checked; closing lets go of the camera.
    control.Invoke("CloseCurCamera", DISPATCH_METHOD, {}, nullptr);
  }
  CoUninitialize();
  EXPECT_TRUE(ReadFile(reference) == ours) << "vx410's BMP differs from the control's synchronous copy";
}

TEST_F(Vx410, GetRangesFormatsPatternsAndResolutions) {
  // Native copies named by pattern: "cam/", a three-digit number and "-" take 8 characters, the
  // four-digit year follows, and the camera's extension starts at offset 12.
  RunResult native = Run({"--json", "get", "all", "--format", "native", "--output", "cam/%3n-%Y.%f"});
  ASSERT_EQ(native.exit, 0) << native.err;
  json files = native.Json()["files"];
  ASSERT_EQ(files.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    std::string file = files[i]["file"];
    // cam/<three-digit number>-<capture year>.<camera's extension>
    std::string year = file.substr(8, 4);
    EXPECT_EQ(file.substr(0, 8), "cam/00" + std::to_string(i + 1) + "-") << file;
    EXPECT_TRUE(year.size() == 4 && year.find_first_not_of("0123456789") == std::string::npos) << file;
    EXPECT_EQ(file.substr(12), i == 1 ? ".fpx" : ".jpg") << file;
    // The camera's own file, byte for byte.
    EXPECT_TRUE(ReadFile(work / file) == ReadFile(SimFile(i + 1))) << file;
  }
  EXPECT_EQ(files[1]["format"], "fpx");

  RunResult thumbs = Run({"--json", "get", "1,3", "--format", "thumbnail", "--output", "t%n.bmp"});
  ASSERT_EQ(thumbs.exit, 0) << thumbs.err;
  // Only pictures 1 and 3 are written; a 96×72 thumbnail is 54 + 96 × 72 × 3 = 20790 bytes, with
  // no row padding since 288 is a multiple of 4.
  EXPECT_EQ(ReadFile(work / "t3.bmp").size(), 54u + 96 * 72 * 3);
  EXPECT_FALSE(fs::exists(work / "t2.bmp"));

  // The high-resolution picture offers its thumbnail and its full size.
  RunResult small = Run({"get", "3", "--resolution", "96x72", "--output", "small.bmp"});
  ASSERT_EQ(small.exit, 0) << small.err;
  // --resolution takes a size or a 1-based index; offset 18 of a BMP holds its width.
  EXPECT_EQ(Le32(ReadFile(work / "small.bmp"), 18), 96u);
  RunResult numbered = Run({"get", "3", "--resolution", "2", "--output", "big.bmp"});
  ASSERT_EQ(numbered.exit, 0) << numbered.err;
  EXPECT_EQ(Le32(ReadFile(work / "big.bmp"), 18), 1152u);
  // The message must start at offset 7 of standard error, right after a fixed prefix.
  EXPECT_EQ(Run({"get", "3", "--resolution", "640x480"}).err.find("picture 3 has no resolution 640x480"), 7u);

  struct Bad {
    std::vector<std::string> args;
    const char* message;
  } bad[] = {
      {{"get", "4"}, "picture 4 does not exist: the camera holds 3 pictures"},
      {{"get", "2-1"}, "runs backwards"},
      {{"get", "1", "--format", "gif"}, "--format takes bmp, native or thumbnail"},
      {{"get", "1", "--format", "native", "--resolution", "1"}, "--resolution applies to bmp copies"},
      {{"get", "1", "--resolution", "9"}, "--resolution for picture 1 must be"},
      {{"get", "all", "--output", "same.bmp"}, "gives same.bmp for more than one picture"},
      {{"get", "1", "--output", "%x"}, "unknown sequence '%x'"},
      {{"get", "1", "--skip-existing", "--force"}, "exclude each other"},
      {{"get", "1", "--bogus"}, "unknown option --bogus"},
  };
  // Every bad usage ends with status 2 and names the problem.
  for (const Bad& b : bad) {
    RunResult r = Run(b.args);
    EXPECT_EQ(r.exit, 2) << b.message << "\n" << r.err;
    EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
  }
}

TEST_F(Vx410, ExistingFilesAreNeverOverwrittenWithoutForce) {
  std::ofstream(work / "p2.bmp") << "mine";
  RunResult refused = Run({"--json", "get", "1-2", "--output", "p%n.bmp"});
  // Status 5 for a file that would be overwritten; every target is checked before any transfer
  // starts.
  EXPECT_EQ(refused.exit, 5);
  EXPECT_EQ(refused.Json()["error"]["exit_code"], 5);
  EXPECT_NE(refused.err.find("p2.bmp exists; not overwritten"), std::string::npos) << refused.err;
  // Stopped before transferring anything: p1 was not written either.
  EXPECT_EQ(FilesIn(work), std::vector<std::string>{"p2.bmp"});
  EXPECT_EQ(ReadFile(work / "p2.bmp"), "mine");

  RunResult skipped = Run({"--json", "get", "1-2", "--output", "p%n.bmp", "--skip-existing"});
  // With --skip-existing picture 1 is saved, picture 2 is skipped and the run succeeds.
  ASSERT_EQ(skipped.exit, 0) << skipped.err;
  json files = skipped.Json()["files"];
  EXPECT_EQ(files[0]["status"], "saved");
  EXPECT_EQ(files[1]["status"], "skipped");
  EXPECT_EQ(ReadFile(work / "p2.bmp"), "mine");

  RunResult forced = Run({"get", "2", "--output", "p%n.bmp", "--force"});
  ASSERT_EQ(forced.exit, 0) << forced.err;
  EXPECT_EQ(ReadFile(work / "p2.bmp").substr(0, 2), "BM");
  // Exactly two files means the forced replace left no temporary file behind.
  EXPECT_EQ(FilesIn(work), (std::vector<std::string>{"p1.bmp", "p2.bmp"}));
}

TEST_F(Vx410, CtrlCCancelsTheDownloadLeavesNoFileAndExits130) {
  ASSERT_EQ(Run({"list"}).exit, 0);
  // Slow enough that the interrupt arrives mid-transfer.
  Running r = Start({"get", "3", "--format", "native", "--output", "slow.%f"}, {{"VX410_SIM_LINE_DELAY", "1"}});
  ASSERT_TRUE(r.WaitForError("%")) << r.err;  // the first progress line
  // SIGINT goes to vx410 itself while the transfer is under way.
  kill(r.pid, SIGINT);
  RunResult done = r.Finish();
  // 130 is 128 plus SIGINT (2).
  EXPECT_EQ(done.exit, 130) << done.err;
  EXPECT_NE(done.err.find("cancelled; slow.jpg was not written"), std::string::npos) << done.err;
  EXPECT_EQ(done.err.find("100%"), std::string::npos) << done.err;
  EXPECT_TRUE(FilesIn(work).empty()) << FilesIn(work).size();
  // The camera is free again and still holds its pictures.
  EXPECT_EQ(Run({"--json", "list"}).Json()["pictures"].size(), 3u);
}

TEST_F(Vx410, ADriverFaultMidTransferIsReportedWithTheControlsText) {
  // The fault variable makes the simulated driver's native picture call fail during the transfer;
  // vx410 must report the control's text and code 16, end with status 4 and leave no file.
  RunResult r = Run({"--json", "get", "1", "--output", "broken.bmp"},
                    {{"VX410_SIM_FAULTS", "VX410_GetNativePicture@50=-1005"}});
  EXPECT_EQ(r.exit, 4) << r.err;
  json error = r.Json()["error"];
  EXPECT_EQ(error["code"], 16);
  EXPECT_EQ(error["text"], "The image buffer could not be returned.  A communications error may have occurred.");
  EXPECT_EQ(error["member"], "CopyCurImageToBMPFile");
  std::string line = "CopyCurImageToBMPFile: The image buffer could not be returned.  A communications error may have "
                     "occurred. (control error 16)\n";
  EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
  EXPECT_TRUE(FilesIn(work).empty());
}

TEST_F(Vx410, ProgressBarOnATerminalReachesHundredPercent) {
  // On a pseudo-terminal the progress bar is redrawn in place; a short line delay gives several
  // drawings.
  RunResult r = RunOnTerminal({"get", "1", "--format", "native", "--output", "bar.%f"},
                              {{"VX410_SIM_LINE_DELAY", "0.05"}});
  ASSERT_EQ(r.exit, 0) << r.out;
  EXPECT_NE(r.out.find('\r'), std::string::npos) << r.out;  // redrawn in place
  // The last drawing: the label, a full bar, 100 %.
  size_t last = r.out.rfind("bar.jpg  [");
  ASSERT_NE(last, std::string::npos) << r.out;
  // Takes the last drawing up to the next carriage return or new line.
  std::string drawn = r.out.substr(last, r.out.find_first_of("\r\n", last) - last);
  size_t open = drawn.find('['), close = drawn.find(']');
  ASSERT_TRUE(open != std::string::npos && close != std::string::npos) << drawn;
  // At 100 columns the bar has at least 10 cells, and every one is '#'.
  EXPECT_GE(close - open - 1, 10u) << drawn;
  EXPECT_EQ(drawn.find_first_not_of('#', open + 1), close) << drawn;
  EXPECT_NE(drawn.find("100%", close), std::string::npos) << drawn;
  EXPECT_NE(r.out.find(" 0%"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(work / "bar.jpg"));
  // Not on a terminal: plain lines; with --quiet: nothing.
  RunResult plain = Run({"get", "1", "--format", "native", "--output", "plain.%f"});
  EXPECT_NE(plain.err.find("plain.jpg: 100%"), std::string::npos) << plain.err;
  EXPECT_EQ(plain.err.find('\r'), std::string::npos);
  RunResult quiet = Run({"--quiet", "get", "1", "--format", "native", "--output", "quiet.%f"});
  EXPECT_EQ(quiet.err, "");
}

// ---- thumbnails ---------------------------------------------------------------------------

TEST_F(Vx410, ContactSheetReadBackByPillow) {
  RunResult sheet = Run({"--json", "thumbnails", "--sheet", "sheet.png"});
  ASSERT_EQ(sheet.exit, 0) << sheet.err;
  json j = sheet.Json();
  // Three thumbnails in one row: 8 + 3 × (96 + 8) = 320 wide and 8 + 72 + 18 + 8 = 106 high.
  EXPECT_EQ(j["width"], 8 + 3 * (96 + 8));
  EXPECT_EQ(j["height"], 8 + 72 + 18 + 8);
  RunResult thumbs = Run({"thumbnails", "--output", "t%n.bmp"});
  ASSERT_EQ(thumbs.exit, 0) << thumbs.err;
  // An external Python script compares the sheet with the thumbnails saved separately; any
  // non-zero status fails the test.
  std::string command = "/usr/bin/python3 " + std::string(VX410_TEST_SOURCE_DIR) +
                        "/tests/tools/vx410/check_sheet.py " + (work / "sheet.png").string();
  for (int n = 1; n <= 3; ++n) command += " " + (work / ("t" + std::to_string(n) + ".bmp")).string();
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  // sheet.png already exists, so the second run refuses with status 5.
  RunResult again = Run({"thumbnails", "--sheet", "sheet.png"});
  EXPECT_EQ(again.exit, 5);
}

// ---- capture and delete --------------------------------------------------------------------

TEST_F(Vx410, CaptureTakesDownloadsAndDeletesUnlessKept) {
  RunResult taken = Run({"--json", "capture"});
  ASSERT_EQ(taken.exit, 0) << taken.err;
  // The camera held three pictures, so the new one is number 4.
  EXPECT_EQ(taken.Json()["captured"], 4);
  EXPECT_EQ(taken.Json()["pictures"], 4);

  // With --download the new picture is saved and then deleted from the camera, bringing the count
  // back to 4; the JPEG starts with bytes FF D8.
  RunResult fetched = Run({"--json", "capture", "--download", "--output", "new-%n.%f"});
  ASSERT_EQ(fetched.exit, 0) << fetched.err;
  json j = fetched.Json();
  EXPECT_EQ(j["captured"], 5);
  EXPECT_EQ(j["file"]["file"], "new-5.jpg");
  EXPECT_EQ(j["deleted"], true);
  EXPECT_EQ(j["pictures"], 4);
  EXPECT_EQ(ReadFile(work / "new-5.jpg").substr(0, 2), "\xFF\xD8");

  RunResult kept = Run({"--json", "capture", "--download", "--keep", "--format", "bmp", "--output", "kept.bmp"});
  ASSERT_EQ(kept.exit, 0) << kept.err;
  // --keep leaves the picture on the camera, so there are 5.
  EXPECT_EQ(kept.Json()["deleted"], false);
  EXPECT_EQ(kept.Json()["pictures"], 5);
  EXPECT_EQ(ReadFile(work / "kept.bmp").substr(0, 2), "BM");

  // With a card capacity of 5 and five pictures held, the next capture fails with control error 18
  // and status 4.
  ASSERT_EQ(Sim({"set", "1", "card_capacity", "5"}).exit, 0);
  RunResult full = Run({"capture"});
  EXPECT_EQ(full.exit, 4);
  EXPECT_NE(full.err.find("(control error 18)"), std::string::npos) << full.err;
}

TEST_F(Vx410, DeleteOneSeveralOrAllWithConfirmation) {
  std::string third = Run({"--json", "list"}).Json()["pictures"][2]["name"];
  RunResult one = Run({"--json", "delete", "1-2"});
  ASSERT_EQ(one.exit, 0) << one.err;
  // The report lists 2 before 1, and the former third picture becomes number 1.
  EXPECT_EQ(one.Json()["deleted"], json({2, 1}));
  EXPECT_EQ(one.Json()["pictures"], 1);
  EXPECT_EQ(Run({"--json", "list"}).Json()["pictures"][0]["name"], third);

  ASSERT_EQ(Run({"capture"}).exit, 0);
  // Without a terminal and without --yes, deleting everything is refused with status 2.
  RunResult unasked = Run({"delete", "all"});
  EXPECT_EQ(unasked.exit, 2);
  EXPECT_NE(unasked.err.find("--yes"), std::string::npos) << unasked.err;

  // Answering n ends with status 1 and removes nothing; answering y removes both pictures.
  RunResult declined = RunOnTerminal({"delete", "all"}, {}, "[y/N]", "n");
  EXPECT_EQ(declined.exit, 1) << declined.out;
  EXPECT_NE(declined.out.find("Delete all 2 pictures"), std::string::npos) << declined.out;
  EXPECT_EQ(Run({"--json", "list"}).Json()["pictures"].size(), 2u);
  RunResult confirmed = RunOnTerminal({"delete", "all"}, {}, "[y/N]", "y");
  EXPECT_EQ(confirmed.exit, 0) << confirmed.out;
  EXPECT_EQ(Run({"--json", "list"}).Json()["pictures"].size(), 0u);

  ASSERT_EQ(Run({"capture"}).exit, 0);
  RunResult yes = Run({"--json", "delete", "all", "--yes"});
  ASSERT_EQ(yes.exit, 0) << yes.err;
  // With --yes on a single picture, "deleted" reports the count 1.
  EXPECT_EQ(yes.Json()["deleted"], 1);
  EXPECT_EQ(yes.Json()["pictures"], 0);
  RunResult nothing = Run({"--json", "thumbnails", "--sheet", "none.png"});
  // A contact sheet of an empty camera ends with status 1.
  EXPECT_EQ(nothing.exit, 1);
}

// ---- call and the general options ----------------------------------------------------------

TEST_F(Vx410, CallReachesAnyMemberByName) {
  // --no-open calls the member without opening the camera; arguments are typed as in the
  // CallArguments cases.
  RunResult text = Run({"call", "--no-open", "LastErrorString", "16"});
  ASSERT_EQ(text.exit, 0) << text.err;
  EXPECT_EQ(text.out, "The image buffer could not be returned.  A communications error may have occurred.\n");
  RunResult total = Run({"--json", "call", "TotalImages"});
  ASSERT_EQ(total.exit, 0) << total.err;
  EXPECT_EQ(total.Json()["result"], 3);
  EXPECT_EQ(total.Json()["type"], "int32");
  RunResult width = Run({"call", "CameraHorzResolution", "2"});
  EXPECT_EQ(width.out, "1152\n");
  RunResult put = Run({"--json", "call", "--put", "ExposureCompValue", "-20"});
  ASSERT_EQ(put.exit, 0) << put.err;
  EXPECT_EQ(Run({"config", "get", "ExposureCompValue"}).out, "-20\n");

  // The control's own refusal: its text and code.
  RunResult refused = Run({"--json", "call", "--put", "FlashMode", "3"});
  // A refusal by the control ends with status 1 and carries its code and text.
  EXPECT_EQ(refused.exit, 1);
  EXPECT_EQ(refused.Json()["error"]["code"], 10);
  EXPECT_EQ(refused.Json()["error"]["text"], "The specified value is out of range.");
  // Success with a code left in LastError counts as a failure too.
  RunResult outside = Run({"call", "CurImageHorzResolution", "7"});
  EXPECT_EQ(outside.exit, 1);
  EXPECT_NE(outside.err.find("(control error 11)"), std::string::npos) << outside.err;

  RunResult unknown = Run({"call", "NoSuchMember"});
  EXPECT_EQ(unknown.exit, 2);
  EXPECT_NE(unknown.err.find("no member named 'NoSuchMember'"), std::string::npos) << unknown.err;
  // LastErrorString without its argument is a usage error, status 2.
  RunResult count = Run({"call", "LastErrorString"});
  EXPECT_EQ(count.exit, 2);

  // A direct native copy must equal the camera's own file byte for byte.
  RunResult copy = Run({"call", "CopyCurImageToNativeFile", (work / "direct.jpg").string()});
  ASSERT_EQ(copy.exit, 0) << copy.err;
  EXPECT_TRUE(ReadFile(work / "direct.jpg") == ReadFile(SimFile(1)));
}

TEST_F(Vx410, HelpVersionAndUsageErrors) {
  RunResult help = Run({"--help"});
  EXPECT_EQ(help.exit, 0);
  // Each command must appear indented by two spaces, and the table of exit statuses must list 130.
  for (const char* command : {"detect", "summary", "config", "list", "get", "thumbnails", "capture", "delete", "call",
                              "register", "unregister"})
    EXPECT_NE(help.out.find(std::string("  ") + command), std::string::npos) << command;
  EXPECT_NE(help.out.find("130  cancelled"), std::string::npos);
  for (const char* command : {"get", "thumbnails", "capture", "delete", "call", "config"}) {
    RunResult h = Run({command, "--help"});
    EXPECT_EQ(h.exit, 0) << command;
    // rfind at position 0 returning 0 means the help text starts with the usage line.
    EXPECT_EQ(h.out.rfind(std::string("usage: vx410 [options] ") + command, 0), 0u) << h.out;
  }
  EXPECT_EQ(Run({"--version"}).out, "vx410 1.0.0\n");
  EXPECT_EQ(Run({"--json", "--version"}).Json()["version"], "1.0.0");
  RunResult none = Run({});
  EXPECT_EQ(none.exit, 2);
  RunResult unknown = Run({"--json", "frobnicate"});
  EXPECT_EQ(unknown.exit, 2);
  EXPECT_EQ(unknown.Json()["error"]["exit_code"], 2);
  // Refused: port 12, a speed without a port, and speed 1234; a valid speed given with a port is
  // accepted and reported.
  EXPECT_EQ(Run({"--port", "12", "list"}).exit, 2);
  EXPECT_EQ(Run({"--speed", "9600", "list"}).exit, 2);
  EXPECT_EQ(Run({"--port", "1", "--speed", "1234", "list"}).exit, 2);
  RunResult direct = Run({"--json", "--port", "1", "--speed", "9600", "summary"});
  ASSERT_EQ(direct.exit, 0) << direct.err;
  EXPECT_EQ(direct.Json()["SerialPortSpeed"], 9600);
}

}  // namespace
