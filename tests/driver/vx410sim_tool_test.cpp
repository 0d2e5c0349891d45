// vx410sim run as a process: capture settings, JSON output, missing and
// refused pictures, option placement and a state directory that is not there.
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "tests/driver/driver_fixture.h"

#include <jpeglib.h>

namespace {

using nlohmann::json;

// A JPEG of the given colour space, written with libjpeg.
std::string make_jpeg(int w, int h, J_COLOR_SPACE space, int components) {
  // Uses libjpeg's standard error manager, so an encoding error goes to libjpeg's default handler
  // instead of being returned to the caller.
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // libjpeg allocates and grows buf itself; size holds the final length only after
  // jpeg_finish_compress, and the buffer is released with free once its bytes are copied out.
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = components;
  c.in_color_space = space;
  // jpeg_set_defaults picks its settings from in_color_space, so the colour space and component
  // count must be set before this call.
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<size_t>(w) * components);
  for (int y = 0; y < h; ++y) {
    // Each byte follows a pattern that changes along the row and between rows, so the picture is
    // not flat; for example, row 1 byte 2 is (2*13 + 1*7) % 251 = 33.
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<unsigned char>((i * 13 + y * 7) % 251);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  // Copies the encoded bytes before the compressor is destroyed and the buffer freed.
  std::string out(reinterpret_cast<char*>(buf), size);
  jpeg_destroy_compress(&c);
  free(buf);
  return out;
}

// Adds to DriverTest a way to run vx410sim and read its JSON output, and a check for whether a
// path exists.
class SimToolTest : public DriverTest {
 protected:
  // Runs vx410sim and parses its standard output as JSON.
  json sim_json(const std::string& args) {
    // The arguments go to the shell unquoted, so the paths the tests use must contain no spaces.
    std::string cmd = std::string(VX410SIM_PATH) + " " + args;
    FILE* f = popen(cmd.c_str(), "r");
    std::string text;
    char buf[4096];
    size_t n;
    while (f && (n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    // Counts a popen failure as -1, so that case also fails the expectation that the exit status
    // is zero.
    EXPECT_EQ(f ? pclose(f) : -1, 0) << args;
    // Parses without exceptions, so output that is not JSON gives a discarded value and shows up
    // as failed expectations instead of a thrown error.
    return json::parse(text, nullptr, false);
  }
  bool exists(const std::string& path) {
    struct stat sb;
    return stat(path.c_str(), &sb) == 0;
  }
};

// Each case runs set and then reads the value back with show; FlashPix and fpx both read back as
// flashpix, and resolution 0 reads back as standard.
TEST_F(SimToolTest, SetChangesCaptureSettingsAndCapturesFollowThem) {
  struct Case {
    const char* args;
    const char* field;
    json expected;
  } cases[] = {
      {"set 1 file_type FlashPix", "file_type", "flashpix"}, {"set 1 resolution high", "resolution", "high"},
      {"set 1 quality 3", "quality", 3},                    {"set 1 flash 2", "flash", 2},
      {"set 1 resolution 0", "resolution", "standard"},     {"set 1 file_type jpeg", "file_type", "jpeg"},
      {"set 1 file_type fpx", "file_type", "flashpix"},
  };
  // The cases run in order, and the last ones leave the camera at FlashPix, quality 3 and flash 2,
  // which the capture below relies on.
  for (const auto& c : cases) {
    ASSERT_EQ(sim(c.args), 0) << c.args;
    json show = sim_json("show --json");
    EXPECT_EQ(show["cameras"][0]["capture"][c.field], c.expected) << c.args;
  }
  // The camera now captures FlashPix pictures at quality 3, flash mode 2.
  VX410_CONNECTION* h = open();
  VX410_PICTURE p{};
  ASSERT_EQ(d.Take(h, 0, 0, &p, 0), 0);
  VX410_PICTINFO pi;
  info(h, p.number, &pi);
  EXPECT_EQ(pi.file_type, VX410_FILE_FLASHPIX);
  EXPECT_EQ(pi.quality, 3);
  EXPECT_EQ(pi.flash_mode, 2);
}

// Every bad argument exits with status 2; deleting a picture that does not exist exits with 1, and
// each message must name the valid choices.
TEST_F(SimToolTest, ErrorsNameTheValidValues) {
  struct Case {
    const char* args;
    int status;
    const char* says;
  } cases[] = {
      {"set 1 quality 4", 2, "valid: 1..3"},
      {"set 1 flash 9", 2, "valid: 0..4"},
      {"set 1 file_type gif", 2, "valid: jpeg or flashpix"},
      {"set 1 resolution huge", 2, "standard (640x480) or high (1152x864)"},
      {"set 1 battery 101", 2, "valid: 0..100"},
      {"set 1 speed 1200", 2, "9600, 19200, 38400, 57600 or 115200"},
      {"set 1 model VX500", 2, "VX400 or VX410"},
      {"set 1 colour 3", 2, "keys: file_type, resolution"},
      {"set 0 quality 1", 2, "PORT (1..9)"},
      {"add --quality 9 x.jpg", 2, "--quality needs 1..3"},
      {"delete 1 9", 1, "the camera on port 1 has pictures 1..3"},
      {"list 12", 2, "port 1..9"},
      {"--json delete 1 1", 2, "--json is for show and list"},
  };
  // Reset leaves port 1 with three pictures, which the delete case's message depends on.
  ASSERT_EQ(sim("reset"), 0);
  std::string out;
  for (const auto& c : cases) {
    EXPECT_EQ(sim(c.args, &out), c.status) << c.args;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.args << ": " << out;
  }
}

// The --home option is accepted before the command, as --home=, and between the command and its
// arguments.
TEST_F(SimToolTest, ModelNamesAreCaseInsensitiveAndHomeStandsAnywhere) {
  const std::string other = scratch + "/other";
  struct Case {
    std::string args;
  } cases[] = {{"camera add 2 vx400 --home " + other}, {"--home=" + other + " set 2 model Vx410"},
               {"set --home " + other + " 2 battery 50"}};
  // Reset creates the camera on port 1, so after adding port 2 the camera at index 1 is the one
  // that set changes.
  ASSERT_EQ(sim("--home " + other + " reset"), 0);
  for (const auto& c : cases) EXPECT_EQ(sim(c.args), 0) << c.args;
  json show = sim_json("show --home " + other + " --json");
  ASSERT_EQ(show["cameras"].size(), 2u) << show.dump();
  EXPECT_EQ(show["cameras"][1]["model"], "VX410");
  EXPECT_EQ(show["cameras"][1]["battery"], 50);
  EXPECT_EQ(show["state_directory"], other);
  // Every run above named another directory, so the default home must still not exist.
  EXPECT_FALSE(exists(home)) << "the default home was left alone";
}

TEST_F(SimToolTest, ShowAndListParseBackAsJson) {
  // After reset the default camera is on port 1 with three pictures and room for 37 more.
  ASSERT_EQ(sim("reset"), 0);
  json show = sim_json("--json show");
  ASSERT_TRUE(show.is_object());
  EXPECT_EQ(show["state"], true);
  const json& cam = show["cameras"][0];
  EXPECT_EQ(cam["port"], 1);
  EXPECT_EQ(cam["model"], "VX410");
  EXPECT_EQ(cam["baud"], 115200);
  EXPECT_EQ(cam["card"]["pictures"], 3);
  EXPECT_EQ(cam["card"]["room"], 37);
  EXPECT_EQ(cam["firmware"], "0x00010204");
  EXPECT_EQ(cam["firmware_version"], "1.24");

  json list = sim_json("list 1 --json");
  ASSERT_EQ(list["pictures"].size(), 3u) << list.dump();
  const json& second = list["pictures"][1];
  EXPECT_EQ(second["number"], 2);
  EXPECT_EQ(second["name"], "PIC00002.FPX");
  EXPECT_EQ(second["file_type"], "flashpix");
  EXPECT_EQ(second["time"], "2026-06-01T09:31:40");
  EXPECT_EQ(second["missing"], false);
  // The listed size must match the picture file's bytes on disk.
  EXPECT_EQ(second["size"], std::filesystem::file_size(home + "/port1/PIC00002.FPX"));
}

TEST_F(SimToolTest, APictureWhoseFileIsGoneIsShownAsMissing) {
  ASSERT_EQ(sim("reset"), 0);
  ASSERT_TRUE(std::filesystem::remove(home + "/port1/PIC00001.JPG"));
  std::string out;
  ASSERT_EQ(sim("list", &out), 0);
  // In the plain listing, the first line is picture 1.
  const std::string first = out.substr(0, out.find('\n'));
  EXPECT_NE(first.find("PIC00001.JPG"), std::string::npos) << out;
  EXPECT_NE(first.find("missing"), std::string::npos) << out;
  // The search starts after the first newline, so the size must appear in the lines of the
  // remaining pictures.
  EXPECT_EQ(out.find("bytes", out.find('\n')) != std::string::npos, true) << "the others show their size";
  json list = sim_json("list --json");
  EXPECT_EQ(list["pictures"][0]["missing"], true);
  // A missing picture has no size, so the JSON gives null there.
  EXPECT_TRUE(list["pictures"][0]["size"].is_null());
  EXPECT_EQ(list["pictures"][1]["missing"], false);
}

TEST_F(SimToolTest, AddRefusesPicturesTheCameraCannotHoldAndSaysWhy) {
  // A valid 640x480 RGB JPEG is added at the end to show that the refusals depend on the content,
  // not on the command.
  const std::string good = make_jpeg(640, 480, JCS_RGB, 3);
  struct Case {
    const char* name;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"truncated", good.substr(0, good.size() / 2), "is truncated"},
      {"cmyk", make_jpeg(640, 480, JCS_CMYK, 4), "is a CMYK JPEG"},
      {"grey", make_jpeg(640, 480, JCS_GRAYSCALE, 1), "has 1 colour channel"},
      {"empty", "", "is empty"},
      {"gif", "GIF89a....", "is not a JPEG file"},
      {"small", make_jpeg(100, 80, JCS_RGB, 3), "is 100x80; the camera holds 640x480 or 1152x864"},
  };
  ASSERT_EQ(sim("reset"), 0);
  std::string out;
  for (const auto& c : cases) {
    // Each file is named after its case, so the error message must begin with that path.
    const std::string file = scratch + "/" + c.name + ".jpg";
    write_file(file, c.bytes);
    EXPECT_EQ(sim("add " + file, &out), 1) << c.name;
    EXPECT_NE(out.find(file + " " + c.says), std::string::npos) << c.name << ": " << out;
  }
  json list = sim_json("list --json");
  // None of the refused files was added, so the three sample pictures remain.
  EXPECT_EQ(list["pictures"].size(), 3u) << "nothing was added";
  const std::string file = scratch + "/good.jpg";
  write_file(file, good);
  EXPECT_EQ(sim("add " + file, &out), 0) << out;
}

// Reading commands must not create the state directory; show and fault show succeed, while list
// exits with 1.
TEST_F(SimToolTest, LookingAtAFolderWithoutStateCreatesNothing) {
  const std::string empty = scratch + "/nothing-here";
  std::string out;
  EXPECT_EQ(sim("--home " + empty + " show", &out), 0);
  EXPECT_NE(out.find("no simulated cameras yet"), std::string::npos) << out;
  EXPECT_EQ(sim("--home " + empty + " list", &out), 1);
  EXPECT_NE(out.find(empty + " holds no simulated cameras yet"), std::string::npos) << out;
  EXPECT_EQ(sim("--home " + empty + " fault show", &out), 0);
  json show = sim_json("--home " + empty + " show --json");
  EXPECT_EQ(show["state"], false);
  EXPECT_TRUE(show["cameras"].empty());
  EXPECT_FALSE(exists(empty));
  // A change makes the default.
  EXPECT_EQ(sim("--home " + empty + " set 1 quality 1"), 0);
  EXPECT_TRUE(exists(empty + "/cameras.conf"));
}

// Seconds since 1970 of a camera time, read as the host's local time.
long long local_epoch(int y, int mo, int d, int h, int mi, int s) {
  // Sets tm_isdst to -1 so mktime decides whether daylight saving applies; years count from 1900
  // and months from 0, so 2026-06-01 becomes tm_year 126 and tm_mon 5.
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  t.tm_isdst = -1;
  return static_cast<long long>(mktime(&t));
}

// Each picture file's modification time must equal its capture time.
TEST_F(SimToolTest, PicturesCarryTheirCaptureTime) {
  ASSERT_EQ(sim("reset"), 0);
  // The sample pictures were taken on 2026-06-01 at 09:30:15, 09:31:40 (the
  // FlashPix one) and 09:45:05.
  const long long taken[] = {local_epoch(2026, 6, 1, 9, 30, 15), local_epoch(2026, 6, 1, 9, 31, 40),
                             local_epoch(2026, 6, 1, 9, 45, 5)};
  const char* names[] = {"PIC00001.JPG", "PIC00002.FPX", "PIC00003.JPG"};
  for (int i = 0; i < 3; ++i) {
    struct stat sb;
    ASSERT_EQ(stat((home + "/port1/" + names[i]).c_str(), &sb), 0);
    EXPECT_EQ(static_cast<long long>(sb.st_mtime), taken[i]) << names[i];
  }
  // olefile reads the summary information's creation time and the storages'
  // times of the FlashPix picture (as seconds since 1970, UTC).
  const std::string script =
      "import olefile, sys, calendar\n"
      "o = olefile.OleFileIO(sys.argv[1])\n"
      "t = lambda d: calendar.timegm(d.timetuple())\n"
      "print(t(o.get_metadata().create_time), t(o.root.getmtime()))\n"
      "for e in o.listdir(streams=False, storages=True): print(t(o.getctime(e)), t(o.getmtime(e)))\n";
  write_file(scratch + "/times.py", script);
  // The script receives the FlashPix picture's path; every number it prints must equal that
  // picture's capture time.
  FILE* f = popen(("/usr/bin/python3 " + scratch + "/times.py " + home + "/port1/PIC00002.FPX").c_str(), "r");
  ASSERT_NE(f, nullptr);
  long long v;
  int count = 0;
  // Reads the numbers until fscanf fails: two from the first line, then two for each storage.
  while (fscanf(f, "%lld", &v) == 1) {
    EXPECT_EQ(v, taken[1]) << "time " << count;
    ++count;
  }
  // A zero status means the script ran to the end, including the olefile import.
  EXPECT_EQ(pclose(f), 0);
  EXPECT_GE(count, 4) << "summary, root, data-object store and at least one resolution";
}

}  // namespace
