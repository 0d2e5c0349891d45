// The simulated cameras' state files, as the driver reads them: cameras.conf,
// a camera's camera.state and the stored faults. A file that declares many
// sections, pictures or faults is read within a few times its size, and the
// counts the simulator has limits for are refused.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bounds.h"
#include "driver/sim.h"

namespace {

class SimStateMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string d = std::filesystem::temp_directory_path().string() + "/sim-memory-XXXXXX";
    ASSERT_NE(mkdtemp(d.data()), nullptr);
    dir_ = d;
    std::string err;
    ASSERT_TRUE(vx410sim::make_dirs(vx410sim::camera_dir(dir_, 1), err)) << err;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  size_t Put(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    return text.size();
  }
  std::string dir_;
};

const char kPicture[] =
    "picture = PIC%05d.JPG type=3 resolution=0 width=640 height=480 quality=2 flash_used=0 flash_mode=0 "
    "light=11.5 aperture=28 battery=100 exposure_ms=8 exposure_comp=0 focus=0 zoom=0 time=2026-06-01T09:30:15\n";

std::string Pictures(int count) {
  std::string s;
  char line[512];
  for (int i = 1; i <= count; ++i) {
    std::snprintf(line, sizeof line, kPicture, i % 100000);
    s += line;
  }
  return s;
}

TEST_F(SimStateMemory, ManyPicturesSectionsAndFaultsAreReadWithinAFewTimesTheFile) {
  vx410sim::CameraHw hw;
  vx410sim::CameraState st;
  std::string err;

  // 32767 pictures, the most a camera holds: read.
  size_t size = Put("port1/camera.state", Pictures(32767));
  bool ok = false;
  memcount::Usage u = memcount::Measure([&] { ok = vx410sim::load_camera(dir_, hw, st, err); });
  EXPECT_TRUE(ok) << err;
  EXPECT_EQ(st.pictures.size(), 32767u);
  ExpectWithin(u, 16 * size + kMiB, "32767 pictures");

  // One more is refused.
  size = Put("port1/camera.state", Pictures(32768));
  u = memcount::Measure([&] { ok = vx410sim::load_camera(dir_, hw, st, err); });
  EXPECT_FALSE(ok);
  EXPECT_NE(err.find("too many pictures"), std::string::npos) << err;
  ExpectWithin(u, 16 * size + kMiB, "32768 pictures");

  // 100000 sections for ports the configuration allows once each.
  std::string conf;
  for (int i = 0; i < 100000; ++i) conf += "[port " + std::to_string(1 + i % 9) + "]\nbattery = 50\n";
  size = Put("cameras.conf", conf);
  vx410sim::Conf c;
  u = memcount::Measure([&] { ok = vx410sim::load_conf(dir_, c, err); });
  EXPECT_FALSE(ok);
  EXPECT_NE(err.find("appears twice"), std::string::npos) << err;
  ExpectWithin(u, 16 * size + kMiB, "100000 sections");

  // 200000 stored faults.
  std::string faults;
  for (int i = 0; i < 200000; ++i) faults += "VX410_OpenCamera:" + std::to_string(1 + i % 9) + "=-1006x2\n";
  size = Put("faults", faults);
  std::vector<vx410sim::Fault> read;
  u = memcount::Measure([&] { ok = vx410sim::load_stored_faults(dir_, read, err); });
  EXPECT_TRUE(ok) << err;
  EXPECT_EQ(read.size(), 200000u);
  ExpectWithin(u, 16 * size + kMiB, "200000 faults");
}

// A raw NUL in the identifier is refused when read: written back it would be
// %00, which no reader accepts, and the camera's state would be lost.
TEST_F(SimStateMemory, ARawNulInTheIdentifierIsRefused) {
  vx410sim::CameraHw hw;
  vx410sim::CameraState st;
  std::string err;
  Put("port1/camera.state", std::string("identifier = VX410\0on port 1\n", 29));
  EXPECT_FALSE(vx410sim::load_camera(dir_, hw, st, err));
  EXPECT_NE(err.find("line 1"), std::string::npos) << err;

  // Every other byte survives a save and a read.
  Put("port1/camera.state", "identifier = a%01b%25c%7F\xff\n");
  ASSERT_TRUE(vx410sim::load_camera(dir_, hw, st, err)) << err;
  EXPECT_EQ(st.identifier, "a\x01" "b%c\x7f\xff");
  ASSERT_TRUE(vx410sim::save_camera(dir_, 1, st, err)) << err;
  vx410sim::CameraState again;
  ASSERT_TRUE(vx410sim::load_camera(dir_, hw, again, err)) << err;
  EXPECT_EQ(again.identifier, st.identifier);
}

}  // namespace
