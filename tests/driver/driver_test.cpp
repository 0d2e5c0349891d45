// The ten driver functions through the library's exported C interface.
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>

#include "tests/driver/driver_fixture.h"

namespace {

// Only stdout is captured, the command's exit status is ignored, and an empty string is returned
// if popen fails.
std::string exec_output(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

// Collects every reported value. The callback returns 0 to abandon the transfer once a value
// reaches stop_at, and 1 to go on. The default of 1000 is never reached, because the values run
// from 0 to 100.
struct Progress {
  std::vector<int> values;
  int stop_at = 1000;  // abandon once this value is reported
  static int32_t cb(int32_t kind, int16_t value, void* user) {
    auto* p = static_cast<Progress*>(user);
    EXPECT_EQ(kind, VX410_PROGRESS_PERCENT);
    p->values.push_back(value);
    return value >= p->stop_at ? 0 : 1;
  }
};

// Average colour of thumbnail pixels (x0..x1, picture row y, top-down) as BGR.
std::array<int, 3> thumb_bgr(const std::vector<uint8_t>& px, int x, int y) {
  // Rows are 288 bytes, which is 96 pixels of 3 bytes each, stored bottom-up, so picture row y is
  // buffer row 71 - y. The function reads the one pixel at column x and returns its three bytes in
  // stored order, which is B, G, R.
  const uint8_t* p = &px[static_cast<size_t>(71 - y) * 288 + x * 3];
  return {p[0], p[1], p[2]};
}

// The tolerance of 24 per channel allows for JPEG loss and scaling.
void expect_near_bgr(std::array<int, 3> got, int b, int g, int r, const char* what) {
  EXPECT_NEAR(got[0], b, 24) << what;
  EXPECT_NEAR(got[1], g, 24) << what;
  EXPECT_NEAR(got[2], r, 24) << what;
}

}  // namespace

TEST_F(DriverTest, ExportsExactlyTheDriverInterface) {
  // nm -D --defined-only prints one "address type name" line per defined dynamic symbol. Comparing
  // the sets fails both on a missing name and on any extra export.
  std::string out = exec_output(std::string("nm -D --defined-only ") + VX410DRV_PATH);
  std::set<std::string> names;
  std::istringstream in(out);
  std::string addr, type, name;
  while (in >> addr >> type >> name) names.insert(name);
  std::set<std::string> want = {"VX410_OpenCamera",   "VX410_CloseCamera",      "VX410_ResetCamera",
                                "VX410_GetStatus",    "VX410_GetConfig",        "VX410_SetConfig",
                                "VX410_GetCameraPictInfo", "VX410_GetNativePicture", "VX410_TakePicture",
                                "VX410_DeletePicture", "VX410SIM_SetFault",     "VX410SIM_AddFaults",
                                "VX410SIM_ClearFaults", "VX410SIM_StoreFaults", "VX410SIM_PendingFaults"};
  EXPECT_EQ(names, want) << out;
}

TEST_F(DriverTest, DefaultStateIsCreatedPrivately) {
  VX410_CONNECTION* h = open();
  struct stat sb;
  ASSERT_EQ(stat(home.c_str(), &sb), 0);
  // Only the permission bits are compared: the state directory must be owner-only, 0700.
  EXPECT_EQ(sb.st_mode & 0777, 0700u);
  EXPECT_EQ(picture_count(h), 3);
  VX410_PICTINFO i1, i2, i3;
  VX410_PICTURE p1 = info(h, 1, &i1), p2 = info(h, 2, &i2), p3 = info(h, 3, &i3);
  EXPECT_EQ(p1.width, 640);
  EXPECT_EQ(p2.height, 480);
  EXPECT_EQ(p3.width, 1152);
  EXPECT_EQ(p3.height, 864);
  EXPECT_EQ(i1.resolution, 0);
  EXPECT_EQ(i3.resolution, 1);
  EXPECT_STREQ(i1.name, "PIC00001.JPG");
}

TEST_F(DriverTest, StateFollowsXdgStateHomeWithoutSimHome) {
  unsetenv("VX410_SIM_HOME");
  // With VX410_SIM_HOME unset, the driver must keep its state under XDG_STATE_HOME/vx410-sim. The
  // variables are restored at the end so TearDown and later tests see the fixture's values again.
  setenv("XDG_STATE_HOME", scratch.c_str(), 1);
  VX410_CONNECTION c{};
  EXPECT_EQ(open_rc(&c, 1), 0);
  EXPECT_EQ(d.Close(&c), 0);
  EXPECT_TRUE(std::filesystem::exists(scratch + "/vx410-sim/cameras.conf"));
  unsetenv("XDG_STATE_HOME");
  setenv("VX410_SIM_HOME", home.c_str(), 1);
}

TEST_F(DriverTest, OpenWritesBackPortSpeedAndModel) {
  // The connection record is handled as five 32-bit fields at offsets 0, 4, 8, 12 and 16, so the
  // test checks the byte layout and not just the C struct.
  Raw<20> rec;
  // 515 is the version word this test passes, and the next test shows 514 being refused.
  const int32_t version = 515;
  rec.set32(0, 1);
  rec.set32(4, 0);
  rec.set32(8, 105);
  rec.set32(12, 0);
  rec.set32(16, 0);
  auto* c = rec.as<VX410_CONNECTION>();
  ASSERT_EQ(d.Open(&version, c), 0);
  EXPECT_EQ(rec.i32(0), 1);
  EXPECT_EQ(rec.i32(4), 5);  // the camera's 115200 baud
  // The open replaces the requested model 105 with 106, the model of the default camera on port 1,
  // and puts 1 in the field at offset 12.
  EXPECT_EQ(rec.i32(8), 106);
  EXPECT_EQ(rec.i32(12), 1);
  EXPECT_EQ(rec.i32(16), 0);
  EXPECT_EQ(d.Close(c), 0);

  rec.set32(4, 2);  // an explicit speed is kept
  ASSERT_EQ(d.Open(&version, c), 0);
  EXPECT_EQ(rec.i32(4), 2);
  EXPECT_EQ(d.Close(c), 0);

  // A camera added as VX400 at 9600 baud opens with model 105 and speed code 1, which shows that
  // 9600 baud maps to code 1.
  ASSERT_EQ(sim("camera add 4 VX400 9600"), 0);
  VX410_CONNECTION* vx400 = open(4);
  EXPECT_EQ(vx400->model, 105);
  EXPECT_EQ(vx400->speed, 1);
}

TEST_F(DriverTest, OpenRefusesBadArguments) {
  const int32_t good = 515, bad = 514;
  VX410_CONNECTION c{1, 0, 105, 0, 0};
  // Null pointers are refused before the version is checked.
  EXPECT_EQ(d.Open(nullptr, &c), VX410_E_BAD_ARGUMENT);
  EXPECT_EQ(d.Open(&good, nullptr), VX410_E_BAD_ARGUMENT);
  EXPECT_EQ(d.Open(&bad, &c), VX410_E_VERSION);
  struct Case {
    int port, speed;
    int16_t rc;
  } cases[] = {{0, 0, VX410_E_BAD_ARGUMENT}, {10, 0, VX410_E_BAD_ARGUMENT}, {-1, 0, VX410_E_BAD_ARGUMENT},
               {1, 6, VX410_E_BAD_ARGUMENT}, {1, -1, VX410_E_BAD_ARGUMENT}, {2, 0, VX410_E_NOT_CONNECTED},
               {9, 3, VX410_E_NOT_CONNECTED}};
  for (const auto& k : cases) {
    VX410_CONNECTION r{};
    EXPECT_EQ(open_rc(&r, k.port, k.speed), k.rc) << "port " << k.port << " speed " << k.speed;
    EXPECT_EQ(r.present, 0);
    EXPECT_EQ(d.Close(&r), VX410_E_NOT_OPEN);
  }
  VX410_CONNECTION* h = open();
  VX410_CONNECTION before = *h;
  // Opening a record that is already open is refused, changes none of its bytes, and leaves the
  // link working.
  EXPECT_EQ(d.Open(&good, h), VX410_E_REOPEN);
  EXPECT_EQ(std::memcmp(&before, h, sizeof before), 0);
  EXPECT_EQ(d.GetStatus(h, nullptr, nullptr), 0) << "a refused reopen leaves the link open";
  // Memory of a record freed without a close, filled afresh, opens again.
  EXPECT_EQ(open_rc(h, 1, 3), 0);
  EXPECT_EQ(h->speed, 3);
  EXPECT_EQ(d.Close(h), 0);
  EXPECT_EQ(h->present, 0);
  EXPECT_EQ(d.Close(h), VX410_E_NOT_OPEN);
}

TEST_F(DriverTest, HandlesThatAreNotOpenAreRefused) {
  // The record claims to be open, with 1 in its fourth field, but was never opened by the driver.
  // The driver must still answer VX410_E_NOT_OPEN, so the flag alone is not taken as proof of an
  // open link.
  VX410_CONNECTION never{1, 0, 106, 1, 0};
  VX410_STATUS1 s1;
  VX410_STATUS2 s2;
  VX410_CONFIG3 c3{};
  char id[33];
  VX410_CONFIG1 c1{};
  c1.identifier = id;
  VX410_CONFIG2 c2{0, &c3};
  VX410_PICTURE p{};
  p.number = 1;
  std::vector<uint8_t> data(100000);
  VX410_BUFFER buf{data.data(), 100000};
  for (VX410_CONNECTION* h : {&never, static_cast<VX410_CONNECTION*>(nullptr)}) {
    // Every function checks the handle first: a null handle is a bad argument, and a never-opened
    // record is not open.
    int16_t want = h ? VX410_E_NOT_OPEN : VX410_E_BAD_ARGUMENT;
    EXPECT_EQ(d.Close(h), want);
    EXPECT_EQ(d.Reset(h), want);
    EXPECT_EQ(d.GetStatus(h, &s1, &s2), want);
    EXPECT_EQ(d.GetConfig(h, &c1, &c2), want);
    EXPECT_EQ(d.SetConfig(h, &c1, &c2), want);
    EXPECT_EQ(d.PictInfo(h, 1, 0, nullptr, &p, nullptr), want);
    EXPECT_EQ(d.Native(h, &p, &buf, nullptr), want);
    EXPECT_EQ(d.Take(h, 0, 0, &p, 0), want);
    EXPECT_EQ(d.Delete(h, 1), want);
  }
  VX410_CONNECTION* h = open();
  EXPECT_EQ(d.Reset(h), 0);
  EXPECT_EQ(d.Close(h), 0);
  EXPECT_EQ(d.Close(h), VX410_E_NOT_OPEN);
  EXPECT_EQ(d.GetStatus(h, &s1, &s2), VX410_E_NOT_OPEN);
  EXPECT_EQ(d.Delete(h, 1), VX410_E_NOT_OPEN);
}

TEST_F(DriverTest, StatusRecordsToTheByte) {
  VX410_CONNECTION* h = open();
  // Raw fills both records with 0xAA, so every byte checked as zero was actually written by the
  // driver.
  Raw<48> r1;
  Raw<32> r2;
  ASSERT_EQ(d.GetStatus(h, r1.as<VX410_STATUS1>(), r2.as<VX410_STATUS2>()), 0);
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(r1.b[i], 0) << "status 1 +" << i;
  // Firmware 1.24: one byte per digit group, lowest first.
  EXPECT_EQ(r1.b[20], 4);
  EXPECT_EQ(r1.b[21], 2);
  EXPECT_EQ(r1.b[22], 1);
  EXPECT_EQ(r1.b[23], 0);
  EXPECT_EQ(r1.i16(24), 3);
  EXPECT_EQ(r1.i16(26), 37);
  for (size_t i = 28; i < 40; ++i) EXPECT_EQ(r1.b[i], 0) << "status 1 +" << i;
  EXPECT_EQ(r1.i32(40), 40);
  long long used = 0;
  for (auto& e : std::filesystem::directory_iterator(home + "/port1"))
    if (e.path().extension() == ".JPG" || e.path().extension() == ".FPX")
      used += static_cast<long long>(e.file_size());
  // The used-bytes field must equal the summed sizes of the .JPG and .FPX files in the port
  // directory.
  EXPECT_EQ(r1.i32(44), used);

  EXPECT_EQ(r2.i32(0), 100);
  EXPECT_EQ(r2.i32(4), 0);
  EXPECT_EQ(r2.i32(8), 1);
  EXPECT_EQ(r2.i32(12), 1);
  EXPECT_EQ(r2.i32(16), 1);
  EXPECT_EQ(r2.i16(20), 3);
  for (size_t i = 22; i < 28; ++i) EXPECT_EQ(r2.b[i], 0) << "status 2 +" << i;
  EXPECT_EQ(r2.i32(28), 0);

  // Either record may be left out.
  Raw<48> only1;
  EXPECT_EQ(d.GetStatus(h, only1.as<VX410_STATUS1>(), nullptr), 0);
  EXPECT_EQ(only1.i16(24), 3);

  // Each tool setting must show up at its byte offset: battery at 0 and mains at 4 in the second
  // record, flash_charged at 16, connection_type at 28, and the firmware as the 32-bit value at
  // offset 20 of the first record.
  ASSERT_EQ(sim("set 1 battery 35"), 0);
  ASSERT_EQ(sim("set 1 mains 1"), 0);
  ASSERT_EQ(sim("set 1 firmware 0x00000102"), 0);
  ASSERT_EQ(sim("set 1 connection_type 2"), 0);
  ASSERT_EQ(sim("set 1 flash_charged 0"), 0);
  ASSERT_EQ(d.GetStatus(h, r1.as<VX410_STATUS1>(), r2.as<VX410_STATUS2>()), 0);
  EXPECT_EQ(r1.i32(20), 0x102);
  EXPECT_EQ(r2.i32(0), 35);
  EXPECT_EQ(r2.i32(4), 1);
  EXPECT_EQ(r2.i32(16), 0);
  EXPECT_EQ(r2.i32(28), 2);
}

TEST_F(DriverTest, ConfigurationRecordsRoundTrip) {
  VX410_CONNECTION* h = open();
  char id[33];
  std::memset(id, 'Z', sizeof id);
  Raw<32> c1, c3;
  Raw<16> c2;
  // The identifier pointer sits at offset 24 of the first config record, and the third record's
  // pointer at offset 8 of the second. Both must come back unchanged, because the driver writes
  // through them.
  c1.setptr(24, id);
  c2.setptr(8, c3.b);
  ASSERT_EQ(d.GetConfig(h, c1.as<VX410_CONFIG1>(), c2.as<VX410_CONFIG2>()), 0);
  EXPECT_STREQ(id, "VX410 on port 1");
  EXPECT_EQ(c1.ptr(24), id);
  EXPECT_EQ(c2.ptr(8), c3.b);
  // The camera clock starts at the host's local time.
  time_t now = time(nullptr);
  struct tm lt;
  localtime_r(&now, &lt);
  lt.tm_isdst = 0;
  struct tm cam {};
  cam.tm_sec = c1.i16(0);
  cam.tm_min = c1.i16(2);
  cam.tm_hour = c1.i16(4);
  cam.tm_mday = c1.i16(6);
  cam.tm_mon = c1.i16(8);
  cam.tm_year = c1.i16(10);
  // Both broken-down times go through timegm, so no time-zone conversion takes place and only the
  // field values are compared, within 5 seconds.
  EXPECT_LE(std::llabs(static_cast<long long>(timegm(&cam) - timegm(&lt))), 5);
  EXPECT_EQ(c1.i16(12), lt.tm_wday);
  EXPECT_EQ(c1.i16(14), lt.tm_yday);
  EXPECT_EQ(c3.i32(0), 3);
  EXPECT_EQ(c3.i32(4), 0);
  EXPECT_EQ(c3.i32(8), 2);

  // Set everything: 2030-02-28 12:34:56, 32-character identifier.
  const int16_t when[7] = {56, 34, 12, 28, 1, 130, 0};
  for (int i = 0; i < 7; ++i) c1.set16(static_cast<size_t>(i) * 2, when[i]);
  std::string long_id(32, 'q');
  // Copying 33 bytes moves the 32 'q' characters and the terminator.
  std::memcpy(id, long_id.c_str(), 33);
  // Every remaining field is given a new value, including a negative 16-bit value at offset 16 of
  // the third record, and each must read back unchanged.
  c2.set32(0, 77);
  c3.set32(0, 4);
  c3.set32(4, 1);
  c3.set32(8, 3);
  c3.set32(12, 4);
  c3.set16(16, -20);
  c3.set32(20, 1);
  c3.set32(24, 2);
  c3.set32(28, 4);
  ASSERT_EQ(d.SetConfig(h, c1.as<VX410_CONFIG1>(), c2.as<VX410_CONFIG2>()), 0);

  Raw<32> g1, g3;
  Raw<16> g2;
  char got_id[33];
  g1.setptr(24, got_id);
  g2.setptr(8, g3.b);
  ASSERT_EQ(d.GetConfig(h, g1.as<VX410_CONFIG1>(), g2.as<VX410_CONFIG2>()), 0);
  EXPECT_EQ(std::string(got_id), long_id);
  EXPECT_EQ(g2.i32(0), 77);
  EXPECT_EQ(g3.i32(0), 4);
  EXPECT_EQ(g3.i32(4), 1);
  EXPECT_EQ(g3.i32(8), 3);
  EXPECT_EQ(g3.i32(12), 4);
  EXPECT_EQ(g3.i16(16), -20);
  EXPECT_EQ(g3.i32(20), 1);
  EXPECT_EQ(g3.i32(24), 2);
  EXPECT_EQ(g3.i32(28), 4);
  // The clock runs on from the set time.
  EXPECT_EQ(g1.i16(10), 130);
  EXPECT_EQ(g1.i16(8), 1);
  EXPECT_EQ(g1.i16(6), 28);
  EXPECT_EQ(g1.i16(4), 12);
  EXPECT_EQ(g1.i16(2), 34);
  // The seconds may have moved on from 56 while the test ran, but the checks above assume they
  // have not rolled over into the next minute.
  EXPECT_GE(g1.i16(0), 56);
  EXPECT_LE(g1.i16(0), 59);
  EXPECT_EQ(g1.i16(12), 4);   // 2030-02-28 is a Thursday
  // Day of year counts from 0: the 31 days of January plus 27 gives 58 for 28 February.
  EXPECT_EQ(g1.i16(14), 58);  // day of the year
}

TEST_F(DriverTest, SetConfigRefusesBadValuesAndKeepsTheOldOnes) {
  VX410_CONNECTION* h = open();
  // The buffer has 40 bytes, so the 33-character case below fits in memory while still going over
  // the 32-character limit.
  char id[40];
  VX410_CONFIG3 c3{};
  VX410_CONFIG1 c1{};
  c1.identifier = id;
  VX410_CONFIG2 c2{0, &c3};
  ASSERT_EQ(d.GetConfig(h, &c1, &c2), 0);
  const VX410_CONFIG1 good1 = c1;
  const VX410_CONFIG3 good3 = c3;
  struct Case {
    const char* what;
    void (*spoil)(VX410_CONFIG1&, VX410_CONFIG3&, char*);
  } cases[] = {
      {"33-character identifier", [](VX410_CONFIG1&, VX410_CONFIG3&, char* s) { std::memset(s, 'x', 33); s[33] = 0; }},
      {"file type 2", [](VX410_CONFIG1&, VX410_CONFIG3& c, char*) { c.file_type = 2; }},
      {"resolution 2", [](VX410_CONFIG1&, VX410_CONFIG3& c, char*) { c.resolution = 2; }},
      {"quality 0", [](VX410_CONFIG1&, VX410_CONFIG3& c, char*) { c.quality = 0; }},
      {"quality 4", [](VX410_CONFIG1&, VX410_CONFIG3& c, char*) { c.quality = 4; }},
      {"flash mode 5", [](VX410_CONFIG1&, VX410_CONFIG3& c, char*) { c.flash_mode = 5; }},
      {"exposure 21", [](VX410_CONFIG1&, VX410_CONFIG3& c, char*) { c.exposure_comp = 21; }},
      {"delay 2", [](VX410_CONFIG1&, VX410_CONFIG3& c, char*) { c.capture_delay = 2; }},
      {"focus 3", [](VX410_CONFIG1&, VX410_CONFIG3& c, char*) { c.focus_mode = 3; }},
      {"zoom 5", [](VX410_CONFIG1&, VX410_CONFIG3& c, char*) { c.zoom = 5; }},
      {"30 February", [](VX410_CONFIG1& c, VX410_CONFIG3&, char*) { c.datetime[3] = 30; c.datetime[4] = 1; }},
      {"month 12", [](VX410_CONFIG1& c, VX410_CONFIG3&, char*) { c.datetime[4] = 12; }},
      {"hour 24", [](VX410_CONFIG1& c, VX410_CONFIG3&, char*) { c.datetime[2] = 24; }},
  };
  for (const auto& k : cases) {
    // Each case starts again from the values read back, with the identifier reset to "kept", so
    // exactly one field is wrong at a time.
    VX410_CONFIG1 b1 = good1;
    VX410_CONFIG3 b3 = good3;
    std::strcpy(id, "kept");
    k.spoil(b1, b3, id);
    VX410_CONFIG2 b2{0, &b3};
    EXPECT_EQ(d.SetConfig(h, &b1, &b2), VX410_E_BAD_ARGUMENT) << k.what;
  }
  // A null third-record pointer and a null first record are both refused, and GetConfig refuses a
  // null second record.
  VX410_CONFIG2 no3{0, nullptr};
  EXPECT_EQ(d.SetConfig(h, &c1, &no3), VX410_E_BAD_ARGUMENT);
  EXPECT_EQ(d.SetConfig(h, nullptr, &c2), VX410_E_BAD_ARGUMENT);
  EXPECT_EQ(d.GetConfig(h, &c1, nullptr), VX410_E_BAD_ARGUMENT);
  VX410_CONFIG3 after{};
  VX410_CONFIG2 a2{0, &after};
  ASSERT_EQ(d.GetConfig(h, &c1, &a2), 0);
  // After every refusal the identifier and the third record read back exactly as before, so a
  // refused set changes nothing.
  EXPECT_STREQ(id, "VX410 on port 1");
  EXPECT_EQ(std::memcmp(&after, &good3, sizeof after), 0);

  // Focus and zoom belong to the VX410 only.
  ASSERT_EQ(sim("camera add 3 VX400"), 0);
  VX410_CONNECTION* v4 = open(3);
  VX410_CONFIG3 v3{};
  VX410_CONFIG2 v2{0, &v3};
  ASSERT_EQ(d.GetConfig(v4, &c1, &v2), 0);
  v3.zoom = 2;
  // The VX400 refuses a nonzero zoom with VX410_E_NOT_SUPPORTED but accepts the same record once
  // zoom is 0.
  EXPECT_EQ(d.SetConfig(v4, &c1, &v2), VX410_E_NOT_SUPPORTED);
  v3.zoom = 0;
  v3.quality = 3;
  EXPECT_EQ(d.SetConfig(v4, &c1, &v2), 0);
}

TEST_F(DriverTest, TakePictureDescribesTheNewPictureTruthfully) {
  VX410_CONNECTION* h = open();
  int sentinel;
  Raw<56> rec;
  // The pixel pointer at offset 8 is set to a sentinel, and the take must leave it as it is.
  rec.setptr(8, &sentinel);
  ASSERT_EQ(d.Take(h, 0, 0, rec.as<VX410_PICTURE>(), 0), 0);
  EXPECT_EQ(rec.i16(0), 4);
  EXPECT_EQ(rec.i16(2), 96);
  EXPECT_EQ(rec.i16(4), 72);
  EXPECT_EQ(rec.ptr(8), &sentinel) << "the pixel pointer is the caller's";
  EXPECT_EQ(rec.i32(16), 640);
  EXPECT_EQ(rec.i32(20), 480);
  EXPECT_EQ(rec.i32(24), 0);
  EXPECT_EQ(rec.i32(28), 0);
  int32_t size = rec.i32(32);
  // native_size at offset 32 must equal the size of the new file on disk, PIC00004.JPG.
  EXPECT_EQ(size, static_cast<int32_t>(std::filesystem::file_size(home + "/port1/PIC00004.JPG")));

  Raw<72> inf;
  Raw<56> again;
  again.setptr(8, nullptr);
  ASSERT_EQ(d.PictInfo(h, 4, 0, nullptr, again.as<VX410_PICTURE>(), inf.as<VX410_PICTINFO>()), 0);
  // The 38 bytes from offset 16 hold the dimensions, the two zero fields, the size and the capture
  // time, and PictInfo must report them exactly as the take did.
  EXPECT_EQ(std::memcmp(again.b + 16, rec.b + 16, 40 - 2), 0) << "same size, time and dimensions";
  EXPECT_EQ(inf.i32(0), 3);
  EXPECT_EQ(inf.i32(4), 0);
  EXPECT_EQ(inf.i32(8), 2);
  EXPECT_EQ(inf.i32(12), 0);
  EXPECT_EQ(inf.i32(16), 0);
  EXPECT_EQ(inf.i32(20), 0);
  EXPECT_DOUBLE_EQ(inf.f64(24), 11.5);
  EXPECT_EQ(inf.i16(32), 28);
  EXPECT_EQ(inf.i32(36), 100);
  EXPECT_EQ(inf.i32(40), 8);
  EXPECT_EQ(inf.i16(44), 0);
  // The name starts at offset 56 as a NUL-terminated 12-character string, and the bytes after it
  // up to 71 must be zero.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(inf.b + 56)), "PIC00004.JPG");
  for (size_t i = 56 + 12; i < 72; ++i) EXPECT_EQ(inf.b[i], 0);

  // Capture time is the camera clock.
  VX410_CONFIG3 c3{};
  char id[33];
  VX410_CONFIG1 c1{};
  c1.identifier = id;
  VX410_CONFIG2 c2{0, &c3};
  ASSERT_EQ(d.GetConfig(h, &c1, &c2), 0);
  // The capture date, 16-bit fields from offset 36, matches the camera clock's year, month and
  // day.
  EXPECT_EQ(rec.i16(36 + 10), c1.datetime[5]);
  EXPECT_EQ(rec.i16(36 + 8), c1.datetime[4]);
  EXPECT_EQ(rec.i16(36 + 6), c1.datetime[3]);

  // High resolution, best quality, forced flash, exposure and zoom recorded;
  // a FlashPix setting still gives a JPEG picture, and says so.
  c3.resolution = 1;
  c3.quality = 3;
  c3.flash_mode = 1;
  c3.exposure_comp = -5;
  c3.focus_mode = 2;
  c3.zoom = 3;
  // With the FlashPix file type set, the new picture is named .FPX, its bytes start with the
  // compound-file signature, and decode_rgb reads it through its compound branch at 1152x864.
  c3.file_type = VX410_FILE_FLASHPIX;
  ASSERT_EQ(d.SetConfig(h, &c1, &c2), 0);
  VX410_PICTURE p{};
  ASSERT_EQ(d.Take(h, 0, 0, &p, 0), 0);
  EXPECT_EQ(p.number, 5);
  EXPECT_EQ(p.width, 1152);
  EXPECT_EQ(p.height, 864);
  VX410_PICTINFO pi;
  info(h, 5, &pi);
  EXPECT_EQ(pi.file_type, VX410_FILE_FLASHPIX);
  EXPECT_EQ(pi.resolution, 1);
  EXPECT_EQ(pi.quality, 3);
  EXPECT_EQ(pi.flash_used, 1);
  EXPECT_EQ(pi.flash_mode, 1);
  EXPECT_EQ(pi.exposure_comp, -5);
  EXPECT_EQ(pi.focus_mode, 2);
  EXPECT_EQ(pi.zoom, 3);
  EXPECT_STREQ(pi.name, "PIC00005.FPX");
  // A FlashPix picture is a compound file.
  std::vector<uint8_t> fpx = native(h, 5);
  ASSERT_GE(fpx.size(), 512u);
  EXPECT_EQ(fpx[0], 0xD0);
  EXPECT_EQ(fpx[1], 0xCF);
  int fw = 0, fh = 0;
  std::vector<uint8_t> frgb;
  ASSERT_TRUE(decode_rgb(fpx, fw, fh, frgb));
  EXPECT_EQ(fw, 1152);
  EXPECT_EQ(fh, 864);

  // A null picture record, or a nonzero second argument, is refused.
  EXPECT_EQ(d.Take(h, 0, 0, nullptr, 0), VX410_E_BAD_ARGUMENT);
  EXPECT_EQ(d.Take(h, 1, 0, &p, 0), VX410_E_BAD_ARGUMENT);
}

TEST_F(DriverTest, QualityChangesTheJpegFile) {
  VX410_CONNECTION* h = open();
  VX410_CONFIG3 c3{};
  char id[33];
  VX410_CONFIG1 c1{};
  c1.identifier = id;
  VX410_CONFIG2 c2{0, &c3};
  int32_t sizes[4] = {};
  for (int q = 1; q <= 3; ++q) {
    // The configuration is read again in each round so that only the quality changes between
    // takes.
    ASSERT_EQ(d.GetConfig(h, &c1, &c2), 0);
    c3.quality = q;
    ASSERT_EQ(d.SetConfig(h, &c1, &c2), 0);
    VX410_PICTURE p{};
    ASSERT_EQ(d.Take(h, 0, 0, &p, 0), 0);
    sizes[q] = p.native_size;
  }
  EXPECT_LT(sizes[1], sizes[2]);
  // With the same scene, the file size must grow with quality: q1 < q2 < q3.
  EXPECT_LT(sizes[2], sizes[3]);
}

TEST_F(DriverTest, NativePicturesAreRealJpegFiles) {
  VX410_CONNECTION* h = open();
  for (int n = 1; n <= 3; ++n) {
    VX410_PICTURE p = info(h, n);
    std::vector<uint8_t> jpeg = native(h, n);
    ASSERT_EQ(jpeg.size(), static_cast<size_t>(p.native_size));
    int w = 0, ht = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(decode_rgb(jpeg, w, ht, rgb)) << "picture " << n;
    EXPECT_EQ(w, p.width);
    EXPECT_EQ(ht, p.height);
    // Colour bars: white first, yellow second, blue seventh.
    auto px = [&](int x, int y) { return &rgb[(static_cast<size_t>(y) * w + x) * 3]; };
    int y = ht / 4;
    EXPECT_GT(px(w / 16, y)[0], 230);
    EXPECT_GT(px(w / 16, y)[2], 230);
    EXPECT_GT(px(w * 3 / 16, y)[1], 230);
    EXPECT_LT(px(w * 3 / 16, y)[2], 30);
    EXPECT_LT(px(w * 13 / 16, y)[0], 30);
    EXPECT_GT(px(w * 13 / 16, y)[2], 230);
  }
  // An independent reader agrees on the format and size.
  std::vector<uint8_t> jpeg = native(h, 3);
  std::string path = scratch + "/p3.jpg";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fwrite(jpeg.data(), 1, jpeg.size(), f);
  std::fclose(f);
  std::string ppm = exec_output("djpeg -pnm " + path);
  ASSERT_GT(ppm.size(), 20u);
  // djpeg's header is "P6\n1152 864\n255\n", 16 bytes, followed by 1152 * 864 * 3 bytes of pixels.
  EXPECT_EQ(ppm.substr(0, 15), "P6\n1152 864\n255");
  EXPECT_EQ(ppm.size(), 16u + 1152u * 864u * 3u);
}

TEST_F(DriverTest, ThumbnailsArePackedBottomUpBgr) {
  VX410_CONNECTION* h = open();
  // The 64 guard bytes past VX410_THUMB_BYTES must keep their 0xCD fill, which proves the driver
  // writes no more than one thumbnail.
  std::vector<uint8_t> buf(VX410_THUMB_BYTES + 64, 0xCD);
  for (int n : {1, 3}) {
    std::fill(buf.begin(), buf.end(), 0xCD);
    VX410_THUMBREQ req{0, 1, 0};
    VX410_PICTURE p{};
    p.pixels = buf.data();
    // Mode 1 with a request asks for a thumbnail to be written through p.pixels, and the pointer
    // must come back unchanged.
    ASSERT_EQ(d.PictInfo(h, static_cast<int16_t>(n), 1, &req, &p, nullptr), 0);
    EXPECT_EQ(p.thumb_width, 96);
    EXPECT_EQ(p.thumb_height, 72);
    EXPECT_EQ(p.pixels, buf.data());
    for (size_t i = VX410_THUMB_BYTES; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xCD) << "overrun at " << i;
    // Top of the picture (last rows in the buffer): white, yellow, cyan ... black.
    expect_near_bgr(thumb_bgr(buf, 6, 10), 255, 255, 255, "white bar");
    expect_near_bgr(thumb_bgr(buf, 18, 10), 0, 255, 255, "yellow bar");
    expect_near_bgr(thumb_bgr(buf, 30, 10), 255, 255, 0, "cyan bar");
    expect_near_bgr(thumb_bgr(buf, 66, 10), 0, 0, 255, "red bar");
    expect_near_bgr(thumb_bgr(buf, 78, 10), 255, 0, 0, "blue bar");
    expect_near_bgr(thumb_bgr(buf, 90, 10), 0, 0, 0, "black bar");
    // Bottom (first rows in the buffer): the dark caption band.
    expect_near_bgr(thumb_bgr(buf, 90, 70), 40, 40, 40, "caption band");
  }
  // The thumbnail matches the decoded picture scaled down.
  std::vector<uint8_t> jpeg = native(h, 2);
  int w, ht;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(decode_rgb(jpeg, w, ht, rgb));
  VX410_THUMBREQ req{0, 1, 0};
  VX410_PICTURE p{};
  p.pixels = buf.data();
  ASSERT_EQ(d.PictInfo(h, 2, 1, &req, &p, nullptr), 0);
  double err = 0;
  for (int ty = 0; ty < 72; ++ty)
    for (int tx = 0; tx < 96; ++tx) {
      // Each thumbnail pixel is compared with the picture pixel at the middle of its block. For
      // 640x480 that is row ty * 480 / 72 + 3 and column tx * 640 / 96 + 3. The channels are
      // swapped because the thumbnail is BGR and the decode is RGB.
      const uint8_t* s = &rgb[(static_cast<size_t>(ty * ht / 72 + ht / 144) * w + tx * w / 96 + w / 192) * 3];
      auto t = thumb_bgr(buf, tx, ty);
      err += std::abs(t[0] - s[2]) + std::abs(t[1] - s[1]) + std::abs(t[2] - s[0]);
    }
  // The mean absolute difference per channel over all 96 * 72 pixels must stay below 20.
  EXPECT_LT(err / (96 * 72 * 3), 20.0);

  // Malformed thumbnail requests.
  VX410_THUMBREQ wrong{0, 2, 0};
  // A missing request, a request with 2 in its second field, a null pixel pointer and mode 2 are
  // each refused.
  EXPECT_EQ(d.PictInfo(h, 1, 1, nullptr, &p, nullptr), VX410_E_BAD_ARGUMENT);
  EXPECT_EQ(d.PictInfo(h, 1, 1, &wrong, &p, nullptr), VX410_E_BAD_ARGUMENT);
  p.pixels = nullptr;
  EXPECT_EQ(d.PictInfo(h, 1, 1, &req, &p, nullptr), VX410_E_BAD_ARGUMENT);
  EXPECT_EQ(d.PictInfo(h, 1, 2, &req, &p, nullptr), VX410_E_BAD_ARGUMENT);
}

TEST_F(DriverTest, PictureNumbersOutOfRangeAreRefused) {
  VX410_CONNECTION* h = open();
  VX410_PICTURE p{};
  std::vector<uint8_t> data(1 << 20);
  VX410_BUFFER buf{data.data(), static_cast<int32_t>(data.size())};
  // Valid numbers run from 1 to the picture count, here 3. The list tests just past each end and
  // both 16-bit extremes, for information, transfer and delete.
  for (int16_t n : {int16_t(0), int16_t(-1), int16_t(4), int16_t(32767), int16_t(-32768)}) {
    EXPECT_EQ(d.PictInfo(h, n, 0, nullptr, &p, nullptr), VX410_E_BAD_ARGUMENT) << n;
    p.number = n;
    EXPECT_EQ(d.Native(h, &p, &buf, nullptr), VX410_E_BAD_ARGUMENT) << n;
    EXPECT_EQ(d.Delete(h, n), VX410_E_BAD_ARGUMENT) << n;
  }
  EXPECT_EQ(d.PictInfo(h, 1, 0, nullptr, nullptr, nullptr), VX410_E_BAD_ARGUMENT);
  // None of the refused deletes removed a picture.
  EXPECT_EQ(picture_count(h), 3);
}

TEST_F(DriverTest, TransferReportsProgressAndCanBeAbandoned) {
  VX410_CONNECTION* h = open();
  VX410_PICTURE p = info(h, 3);
  std::vector<uint8_t> data(static_cast<size_t>(p.native_size));
  VX410_BUFFER buf{data.data(), p.native_size};
  Progress prog;
  VX410_PROGRESS rec{&Progress::cb, &prog};
  ASSERT_EQ(d.Native(h, &p, &buf, &rec), 0);
  ASSERT_GT(prog.values.size(), 3u);
  // A full transfer reports 0 first and 100 last, never goes backwards, and calls back more than
  // three times.
  EXPECT_EQ(prog.values.front(), 0);
  EXPECT_EQ(prog.values.back(), 100);
  for (size_t i = 1; i < prog.values.size(); ++i) EXPECT_GE(prog.values[i], prog.values[i - 1]);
  EXPECT_EQ(data, native(h, 3));

  Progress stop;
  stop.stop_at = 40;
  VX410_PROGRESS rec2{&Progress::cb, &stop};
  EXPECT_EQ(d.Native(h, &p, &buf, &rec2), VX410_E_CANCELLED);
  ASSERT_FALSE(stop.values.empty());
  EXPECT_GE(stop.values.back(), 40);
  EXPECT_LT(stop.values.back(), 100);
  // Exactly one value of 40 or more means no callback came after the one that returned 0.
  EXPECT_EQ(std::count_if(stop.values.begin(), stop.values.end(), [](int v) { return v >= 40; }), 1)
      << "no callback after the abandon";

  // A callback-less progress record is fine.
  VX410_PROGRESS none{nullptr, nullptr};
  EXPECT_EQ(d.Native(h, &p, &buf, &none), 0);
}

TEST_F(DriverTest, TransferRefusesASmallBufferWithoutWritingIt) {
  VX410_CONNECTION* h = open();
  VX410_PICTURE p = info(h, 1);
  std::vector<uint8_t> data(static_cast<size_t>(p.native_size) + 16, 0x5A);
  VX410_BUFFER small{data.data(), p.native_size - 1};
  // A buffer one byte short is refused before anything is written, and the 0x5A fill shows that no
  // byte changed.
  EXPECT_EQ(d.Native(h, &p, &small, nullptr), VX410_E_BAD_ARGUMENT);
  EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0x5A; }));
  VX410_BUFFER null_buf{nullptr, 1 << 20};
  EXPECT_EQ(d.Native(h, &p, &null_buf, nullptr), VX410_E_BAD_ARGUMENT);
  VX410_BUFFER exact{data.data(), p.native_size};
  EXPECT_EQ(d.Native(h, &p, nullptr, nullptr), VX410_E_BAD_ARGUMENT);
  EXPECT_EQ(d.Native(h, nullptr, &exact, nullptr), VX410_E_BAD_ARGUMENT);
  EXPECT_EQ(d.Native(h, &p, &exact, nullptr), 0);
  // An exact-size buffer is filled without touching the byte just past native_size.
  EXPECT_EQ(data[static_cast<size_t>(p.native_size)], 0x5A);
}

TEST_F(DriverTest, LineDelayMakesTransfersTakeTheLineTime) {
  // 9600 baud at a tenth of real time: the 10 KB picture takes about 1 s at
  // full time, so at least a tenth of that here.
  setenv("VX410_SIM_LINE_DELAY", "0.1", 1);
  VX410_CONNECTION* h = open(1, 1);
  VX410_PICTURE p = info(h, 1);
  std::vector<uint8_t> data(static_cast<size_t>(p.native_size));
  VX410_BUFFER buf{data.data(), p.native_size};
  Progress prog;
  VX410_PROGRESS rec{&Progress::cb, &prog};
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(d.Native(h, &p, &buf, &rec), 0);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Each byte takes ten line bits. For example, a 9600-byte picture needs 9600 * 10 / 9600 * 0.1 =
  // 1 s, and at least 0.9 s must pass.
  double line = p.native_size * 10.0 / 9600 * 0.1;
  EXPECT_GE(secs, line * 0.9);
  EXPECT_EQ(prog.values.back(), 100);
}

TEST_F(DriverTest, DeleteShiftsLaterPicturesDown) {
  VX410_CONNECTION* h = open();
  VX410_PICTINFO before3;
  VX410_PICTURE p3 = info(h, 3, &before3);
  std::vector<uint8_t> bytes3 = native(h, 3);
  ASSERT_EQ(d.Delete(h, 2), 0);
  EXPECT_EQ(picture_count(h), 2);
  // Deleting removes the picture's file, and the later pictures move down one number, keeping
  // their names and bytes.
  EXPECT_FALSE(std::filesystem::exists(home + "/port1/PIC00002.JPG"));
  VX410_PICTINFO now2;
  VX410_PICTURE p2 = info(h, 2, &now2);
  EXPECT_STREQ(now2.name, before3.name);
  EXPECT_EQ(p2.number, 2);
  EXPECT_EQ(p2.width, p3.width);
  EXPECT_EQ(p2.native_size, p3.native_size);
  EXPECT_EQ(native(h, 2), bytes3);
  VX410_PICTURE gone{};
  EXPECT_EQ(d.PictInfo(h, 3, 0, nullptr, &gone, nullptr), VX410_E_BAD_ARGUMENT);
  // A new picture takes the next number and a fresh file name.
  VX410_PICTURE p{};
  ASSERT_EQ(d.Take(h, 0, 0, &p, 0), 0);
  EXPECT_EQ(p.number, 3);
  VX410_PICTINFO pi;
  info(h, 3, &pi);
  // The new picture gets number 3 but the name PIC00004.JPG: file names are not reused after a
  // delete.
  EXPECT_STREQ(pi.name, "PIC00004.JPG");
  ASSERT_EQ(d.Delete(h, 1), 0);
  ASSERT_EQ(d.Delete(h, 1), 0);
  ASSERT_EQ(d.Delete(h, 1), 0);
  EXPECT_EQ(picture_count(h), 0);
  // Once the card is empty, picture 1 no longer exists, so deleting it is refused.
  EXPECT_EQ(d.Delete(h, 1), VX410_E_BAD_ARGUMENT);
}

TEST_F(DriverTest, CardFullMissingAndUnformatted) {
  VX410_CONNECTION* h = open();
  ASSERT_EQ(sim("set 1 card_capacity 4"), 0);
  VX410_STATUS1 s1;
  ASSERT_EQ(d.GetStatus(h, &s1, nullptr), 0);
  // A capacity of 4 with three pictures leaves one free slot. The next take fills it, and the one
  // after fails with VX410_E_MEMORY_FULL until a delete frees a slot.
  EXPECT_EQ(s1.remaining, 1);
  VX410_PICTURE p{};
  ASSERT_EQ(d.Take(h, 0, 0, &p, 0), 0);
  ASSERT_EQ(d.GetStatus(h, &s1, nullptr), 0);
  EXPECT_EQ(s1.remaining, 0);
  EXPECT_EQ(s1.pictures, 4);
  EXPECT_EQ(d.Take(h, 0, 0, &p, 0), VX410_E_MEMORY_FULL);
  EXPECT_EQ(picture_count(h), 4);
  ASSERT_EQ(d.Delete(h, 4), 0);
  EXPECT_EQ(d.Take(h, 0, 0, &p, 0), 0);

  ASSERT_EQ(sim("set 1 card_formatted 0"), 0);
  ASSERT_EQ(sim("set 1 card_capacity 40"), 0);
  // An unformatted card also reports VX410_E_MEMORY_FULL, even with capacity to spare.
  EXPECT_EQ(d.Take(h, 0, 0, &p, 0), VX410_E_MEMORY_FULL);
  ASSERT_EQ(sim("set 1 card_formatted 1"), 0);

  ASSERT_EQ(sim("set 1 card_present 0"), 0);
  VX410_STATUS2 s2;
  ASSERT_EQ(d.GetStatus(h, &s1, &s2), 0);
  EXPECT_EQ(s2.card_present, 0);
  // With no card, the status shows no pictures and no room, and picture calls answer
  // VX410_E_NO_CARD. The pictures come back when the card does.
  EXPECT_EQ(s2.picture_count, 0);
  EXPECT_EQ(s1.remaining, 0);
  EXPECT_EQ(d.Take(h, 0, 0, &p, 0), VX410_E_NO_CARD);
  EXPECT_EQ(d.PictInfo(h, 1, 0, nullptr, &p, nullptr), VX410_E_NO_CARD);
  EXPECT_EQ(d.Delete(h, 1), VX410_E_NO_CARD);
  ASSERT_EQ(sim("set 1 card_present 1"), 0);
  EXPECT_EQ(picture_count(h), 4) << "the pictures come back with the card";
}

TEST_F(DriverTest, CameraRemovedWhileOpenIsNotConnected) {
  VX410_CONNECTION* h = open();
  ASSERT_EQ(sim("camera remove 1"), 0);
  VX410_STATUS2 s2;
  // Once its camera is removed, an open link answers VX410_E_NOT_CONNECTED to other calls, but
  // still closes, and a new open is refused.
  EXPECT_EQ(d.GetStatus(h, nullptr, &s2), VX410_E_NOT_CONNECTED);
  EXPECT_EQ(d.Reset(h), VX410_E_NOT_CONNECTED);
  EXPECT_EQ(d.Close(h), 0) << "the link can always be let go";
  VX410_CONNECTION c{};
  EXPECT_EQ(open_rc(&c, 1), VX410_E_NOT_CONNECTED);
}

TEST_F(DriverTest, FaultsFromTheApiAnswerTheirCountThenClear) {
  // The count of 2 fails the next two opens, which leave the record closed; the third open
  // succeeds.
  ASSERT_EQ(d.SetFault("VX410_OpenCamera", -1006, 2), 0);
  VX410_CONNECTION c{};
  EXPECT_EQ(open_rc(&c, 1), VX410_E_COMMUNICATION);
  EXPECT_EQ(open_rc(&c, 1), VX410_E_COMMUNICATION);
  EXPECT_EQ(c.present, 0);
  ASSERT_EQ(open_rc(&c, 1), 0);

  // A count of -1 fails every call until ClearFaults.
  ASSERT_EQ(d.SetFault("VX410_GetStatus", -1027, -1), 0);  // every call
  for (int i = 0; i < 3; ++i) EXPECT_EQ(d.GetStatus(&c, nullptr, nullptr), VX410_E_NO_CARD);
  d.ClearFaults();
  EXPECT_EQ(d.GetStatus(&c, nullptr, nullptr), 0);

  // Port-bound: port 1 looks absent while port 2 answers.
  ASSERT_EQ(sim("camera add 2 VX410"), 0);
  // ':1' ties the entry to port 1 and x* repeats it without limit, so only port 1 looks absent.
  ASSERT_EQ(d.AddFaults("VX410_OpenCamera:1=-1002x*"), 0);
  VX410_CONNECTION c1{}, c2{};
  EXPECT_EQ(open_rc(&c1, 1), VX410_E_NOT_CONNECTED);
  EXPECT_EQ(open_rc(&c2, 2), 0);
  EXPECT_EQ(d.Close(&c2), 0);
  d.ClearFaults();
  EXPECT_EQ(d.Close(&c), 0);

  // Malformed requests are refused and change nothing.
  const char* bad[] = {"VX410_Open=-1006",         "VX410_OpenCamera=1006",       "VX410_OpenCamera",
                       "VX410_OpenCamera@50=-1005", "VX410_GetNativePicture@101=-1", "VX410_OpenCamera:0=-1",
                       "VX410_OpenCamera=-1006x0",  "VX410_OpenCamera=-99999"};
  for (const char* b : bad) EXPECT_EQ(d.AddFaults(b), VX410_E_BAD_ARGUMENT) << b;
  EXPECT_EQ(d.SetFault("VX410_Nothing", -1006, 1), VX410_E_BAD_ARGUMENT);
  EXPECT_EQ(d.SetFault("VX410_OpenCamera", 0, 1), VX410_E_BAD_ARGUMENT);
  EXPECT_EQ(d.SetFault(nullptr, -1006, 1), VX410_E_BAD_ARGUMENT);
  EXPECT_EQ(open_rc(&c1, 1), 0);
  EXPECT_EQ(d.Close(&c1), 0);
}

TEST_F(DriverTest, FaultsCanLetCallsThroughFirstAndTellWhetherTheyWereMet) {
  VX410_CONNECTION c{};
  ASSERT_EQ(open_rc(&c, 1), 0);
  EXPECT_EQ(d.PendingFaults(), 0);
  // The third and fourth status requests fail; others and other functions do not.
  ASSERT_EQ(d.AddFaults("VX410_GetStatus+2=-1020x2"), 0);
  EXPECT_EQ(d.PendingFaults(), 1);
  EXPECT_EQ(d.GetStatus(&c, nullptr, nullptr), 0);
  EXPECT_EQ(d.Reset(&c), 0);
  EXPECT_EQ(d.GetStatus(&c, nullptr, nullptr), 0);
  // PendingFaults stays at 1 until the entry's failures are used up, and drops to 0 after the
  // second failure.
  EXPECT_EQ(d.PendingFaults(), 1);
  EXPECT_EQ(d.GetStatus(&c, nullptr, nullptr), VX410_E_SYSTEM);
  EXPECT_EQ(d.PendingFaults(), 1);
  EXPECT_EQ(d.GetStatus(&c, nullptr, nullptr), VX410_E_SYSTEM);
  EXPECT_EQ(d.PendingFaults(), 0);
  EXPECT_EQ(d.GetStatus(&c, nullptr, nullptr), 0);

  // Stored in the state directory, the calls to let through survive the
  // round trip through the file.
  ASSERT_EQ(d.StoreFaults("VX410_GetStatus:1+1=-1027"), 0);
  // The stored list is kept apart from this process's own list, so nothing is pending, yet its
  // '+1' still lets the first status call through.
  EXPECT_EQ(d.PendingFaults(), 0) << "stored faults are not this process's";
  EXPECT_EQ(d.GetStatus(&c, nullptr, nullptr), 0);
  EXPECT_EQ(d.GetStatus(&c, nullptr, nullptr), VX410_E_NO_CARD);
  EXPECT_EQ(d.GetStatus(&c, nullptr, nullptr), 0);

  // A '+' must be followed by a non-negative number.
  for (const char* b : {"VX410_GetStatus+=-1", "VX410_GetStatus+-1=-1", "VX410_GetStatus+x=-1"})
    EXPECT_EQ(d.AddFaults(b), VX410_E_BAD_ARGUMENT) << b;
  EXPECT_EQ(d.PendingFaults(), 0);
  EXPECT_EQ(d.Close(&c), 0);
}

TEST_F(DriverTest, FaultsFromTheEnvironmentStopATransferPartWay) {
  // Entries are separated by ';', and the space after it is accepted.
  setenv("VX410_SIM_FAULTS", "VX410_OpenCamera=-1006x2; VX410_GetNativePicture@50=-1005", 1);
  VX410_CONNECTION c{};
  EXPECT_EQ(open_rc(&c, 1), VX410_E_COMMUNICATION);
  EXPECT_EQ(open_rc(&c, 1), VX410_E_COMMUNICATION);
  ASSERT_EQ(open_rc(&c, 1), 0);
  VX410_PICTURE p{};
  ASSERT_EQ(d.PictInfo(&c, 3, 0, nullptr, &p, nullptr), 0);
  std::vector<uint8_t> data(static_cast<size_t>(p.native_size));
  VX410_BUFFER buf{data.data(), p.native_size};
  Progress prog;
  VX410_PROGRESS rec{&Progress::cb, &prog};
  EXPECT_EQ(d.Native(&c, &p, &buf, &rec), -1005);
  ASSERT_FALSE(prog.values.empty());
  EXPECT_GT(prog.values.back(), 30);
  // With @50 in effect, the transfer fails part-way: the last reported value is above 30 and below
  // 50.
  EXPECT_LT(prog.values.back(), 50);
  prog.values.clear();
  EXPECT_EQ(d.Native(&c, &p, &buf, &rec), 0) << "the fault was for one call";
  EXPECT_EQ(prog.values.back(), 100);
  EXPECT_EQ(d.Close(&c), 0);
  // Changing the variable brings in the new list.
  setenv("VX410_SIM_FAULTS", "VX410_TakePicture=-1022", 1);
  ASSERT_EQ(open_rc(&c, 1), 0);
  EXPECT_EQ(d.Take(&c, 0, 0, &p, 0), VX410_E_MEMORY_FULL);
  EXPECT_EQ(d.Take(&c, 0, 0, &p, 0), 0);
  EXPECT_EQ(d.Close(&c), 0);
}

TEST_F(DriverTest, DamagedStateIsASystemErrorNotACrash) {
  VX410_CONNECTION* h = open();
  // A truncated picture file: the thumbnail cannot be made.
  std::string pic = home + "/port1/PIC00001.JPG";
  std::filesystem::resize_file(pic, 600);
  VX410_THUMBREQ req{0, 1, 0};
  std::vector<uint8_t> px(VX410_THUMB_BYTES);
  VX410_PICTURE p{};
  p.pixels = px.data();
  int16_t rc = d.PictInfo(h, 1, 1, &req, &p, nullptr);
  // Either result is accepted for a truncated file: the thumbnail may be built from padded data or
  // refused.
  EXPECT_TRUE(rc == 0 || rc == VX410_E_SYSTEM) << rc;  // libjpeg pads a short file
  std::filesystem::remove(pic);
  EXPECT_EQ(d.PictInfo(h, 1, 0, nullptr, &p, nullptr), VX410_E_SYSTEM);
  write_file(pic, "not a jpeg at all");
  EXPECT_EQ(d.PictInfo(h, 1, 1, &req, &p, nullptr), VX410_E_SYSTEM);

  write_file(home + "/port1/camera.state", "quality = 9\n");
  // A state file with an out-of-range quality, or a camera list naming an unknown model, makes
  // calls fail with VX410_E_SYSTEM rather than crash. The tool then exits 1 and names the bad
  // line.
  EXPECT_EQ(d.GetStatus(h, nullptr, nullptr), VX410_E_SYSTEM);
  write_file(home + "/cameras.conf", "[port 1]\nmodel = VX999\n");
  EXPECT_EQ(d.GetStatus(h, nullptr, nullptr), VX410_E_SYSTEM);
  std::string out;
  EXPECT_EQ(sim("show", &out), 1);
  EXPECT_NE(out.find("cameras.conf line 2"), std::string::npos) << out;
}
