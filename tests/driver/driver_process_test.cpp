// The driver across processes and threads, and the vx410sim tool.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "tests/driver/driver_fixture.h"

namespace {

// Runs body in a child process; returns its exit status (body's result).
template <class F>
int in_child(F body) {
  // After fork, the child runs body and leaves with _exit, so it skips atexit handlers and gtest's
  // own shutdown. Only the low 8 bits of body's result survive as the exit status. The parent gets
  // -1 if fork or waitpid fails or the child was killed by a signal.
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each step has its own nonzero result, 10, 11 or 12, so a failing child shows which step went
// wrong. The function uses only its own local record, so it serves both forked children and
// threads.
int child_take(const DriverApi& d, int pictures) {
  const int32_t version = VX410_VERSION_WORD;
  VX410_CONNECTION c{1, 0, 105, 0, 0};
  if (d.Open(&version, &c) != 0) return 10;
  for (int i = 0; i < pictures; ++i) {
    VX410_PICTURE p{};
    if (d.Take(&c, 0, 0, &p, 0) != 0) return 11;
  }
  return d.Close(&c) == 0 ? 0 : 12;
}

}  // namespace

// The child changes the identifier, resolution and quality, takes a picture and exits. The parent
// then opens afresh and must see all of it, which shows that the settings and pictures live in the
// state directory rather than in the process. The new picture is number 4 because a fresh state
// holds three.
TEST_F(DriverTest, SettingsAndPicturesPersistAcrossProcesses) {
  int rc = in_child([&] {
    const int32_t version = VX410_VERSION_WORD;
    VX410_CONNECTION c{1, 0, 105, 0, 0};
    if (d.Open(&version, &c) != 0) return 1;
    char id[33];
    VX410_CONFIG3 c3{};
    VX410_CONFIG1 c1{};
    c1.identifier = id;
    // GetConfig writes the identifier into id, whose 33 bytes hold up to 32 characters plus the
    // terminator, and writes the third record through the pointer in c2.
    VX410_CONFIG2 c2{0, &c3};
    if (d.GetConfig(&c, &c1, &c2) != 0) return 2;
    std::strcpy(id, "set by the child");
    // Resolution 1 is what the parent's checks expect to give 1152x864.
    c3.resolution = 1;
    c3.quality = 1;
    if (d.SetConfig(&c, &c1, &c2) != 0) return 3;
    VX410_PICTURE p{};
    if (d.Take(&c, 0, 0, &p, 0) != 0) return 4;
    return d.Close(&c) == 0 ? 0 : 5;
  });
  ASSERT_EQ(rc, 0);
  VX410_CONNECTION* h = open();
  char id[33];
  VX410_CONFIG3 c3{};
  VX410_CONFIG1 c1{};
  c1.identifier = id;
  VX410_CONFIG2 c2{0, &c3};
  ASSERT_EQ(d.GetConfig(h, &c1, &c2), 0);
  EXPECT_STREQ(id, "set by the child");
  EXPECT_EQ(c3.resolution, 1);
  EXPECT_EQ(c3.quality, 1);
  EXPECT_EQ(picture_count(h), 4);
  VX410_PICTINFO pi;
  VX410_PICTURE p = info(h, 4, &pi);
  EXPECT_EQ(p.width, 1152);
  EXPECT_EQ(pi.quality, 1);
  int w, ht;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(decode_rgb(native(h, 4), w, ht, rgb));
  EXPECT_EQ(w, 1152);
  EXPECT_EQ(ht, 864);
  std::string out;
  ASSERT_EQ(sim("list", &out), 0);
  // The match includes the tool's exact column spacing, so any change in list formatting fails
  // here.
  EXPECT_NE(out.find("   4  PIC00004.JPG  JPEG  1152x864   q1"), std::string::npos) << out;
}

TEST_F(DriverTest, StoredFaultsReachOtherProcesses) {
  // Stored by another process through the C API ...
  ASSERT_EQ(in_child([&] { return d.StoreFaults("VX410_OpenCamera=-1006x2") == 0 ? 0 : 1; }), 0);
  VX410_CONNECTION c{};
  EXPECT_EQ(open_rc(&c, 1), VX410_E_COMMUNICATION);
  EXPECT_EQ(open_rc(&c, 1), VX410_E_COMMUNICATION);
  ASSERT_EQ(open_rc(&c, 1), 0);
  std::string out;
  ASSERT_EQ(sim("fault show", &out), 0);
  EXPECT_EQ(out, "no stored faults\n");

  // ... and through the tool, including a transfer stopped part-way.
  ASSERT_EQ(sim("fault set 'VX410_TakePicture=-1027;VX410_GetNativePicture:1@20=-1006x2'"), 0);
  ASSERT_EQ(sim("fault show", &out), 0);
  // A count left out in the request is shown as x1.
  EXPECT_EQ(out, "VX410_TakePicture=-1027x1\nVX410_GetNativePicture:1@20=-1006x2\n");
  VX410_PICTURE p{};
  EXPECT_EQ(d.Take(&c, 0, 0, &p, 0), VX410_E_NO_CARD);
  EXPECT_EQ(d.Take(&c, 0, 0, &p, 0), 0);
  int16_t rc;
  // The ':1' entry applies to port 1. After one failed transfer its count drops from 2 to 1, as
  // the next check shows, and fault clear then lets the transfer through.
  native(&c, 1, &rc);
  EXPECT_EQ(rc, VX410_E_COMMUNICATION);
  ASSERT_EQ(sim("fault show", &out), 0);
  EXPECT_EQ(out, "VX410_GetNativePicture:1@20=-1006x1\n");
  ASSERT_EQ(sim("fault clear"), 0);
  native(&c, 1, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(d.StoreFaults("VX410_DeletePicture=-1020"), 0);
  EXPECT_EQ(d.Delete(&c, 1), VX410_E_SYSTEM);
  // An unknown function name is refused with VX410_E_BAD_ARGUMENT, and a null list is accepted.
  EXPECT_EQ(d.StoreFaults("VX410_Delete=-1"), VX410_E_BAD_ARGUMENT);
  EXPECT_EQ(d.StoreFaults(nullptr), 0);
  EXPECT_EQ(d.Close(&c), 0);
}

TEST_F(DriverTest, ThreadsAndProcessesKeepTheStateConsistent) {
  // Opening first creates the default state with its three pictures before the workers run at the
  // same time.
  VX410_CONNECTION* h = open();  // creates the default before anyone races
  // Four workers take per_worker pictures each: two forked processes and two threads. With
  // per_worker 4, the final count must be 3 + 4 * 4 = 19.
  const int per_worker = 4;
  std::vector<pid_t> kids;
  for (int k = 0; k < 2; ++k) {
    pid_t pid = fork();
    if (pid == 0) _exit(child_take(d, per_worker));
    ASSERT_GT(pid, 0);
    kids.push_back(pid);
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      // Each thread opens its own connection record on port 1 while the test's handle h stays
      // open. A nonzero result is counted in the atomic so that it can be checked after the join.
      if (child_take(d, per_worker) != 0) ++failures;
    });
  // A reader keeps copying and reading pictures meanwhile.
  threads.emplace_back([&] {
    for (int i = 0; i < 10; ++i) {
      VX410_PICTURE p{};
      if (d.PictInfo(h, 1, 0, nullptr, &p, nullptr) != 0) ++failures;
      std::vector<uint8_t> data(static_cast<size_t>(p.native_size));
      VX410_BUFFER buf{data.data(), p.native_size};
      if (d.Native(h, &p, &buf, nullptr) != 0) ++failures;
    }
  });
  for (auto& t : threads) t.join();
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(failures.load(), 0);
  int count = picture_count(h);
  EXPECT_EQ(count, 3 + 4 * per_worker);
  std::set<std::string> names;
  for (int n = 1; n <= count; ++n) {
    VX410_PICTINFO pi;
    VX410_PICTURE p = info(h, n, &pi);
    names.insert(pi.name);
    int w, ht;
    std::vector<uint8_t> rgb;
    EXPECT_TRUE(decode_rgb(native(h, n), w, ht, rgb)) << n;
    EXPECT_EQ(w, p.width);
  }
  // A set of names as large as the picture count proves that no two takes, from any process or
  // thread, got the same file name.
  EXPECT_EQ(names.size(), static_cast<size_t>(count));
}

TEST_F(DriverTest, AKilledWriterLeavesNoHalfWrittenState) {
  VX410_CONNECTION* h = open();
  // The capacity is raised so the 1000-picture loop cannot stop on a full card before it is
  // killed.
  ASSERT_EQ(sim("set 1 card_capacity 32767"), 0);
  for (int round = 0; round < 6; ++round) {
    pid_t pid = fork();
    if (pid == 0) _exit(child_take(d, 1000));
    ASSERT_GT(pid, 0);
    // The kill comes later each round: after 20, 37, 54, 71, 88 and then 105 ms. This lands
    // SIGKILL at different points of a take.
    usleep(static_cast<useconds_t>(20000 + round * 17000));
    kill(pid, SIGKILL);
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
  }
  // Whatever was recorded is whole; a file left between writing and
  // recording does not get its name reused.
  int count = picture_count(h);
  ASSERT_GE(count, 3);
  std::set<std::string> names;
  for (int n = 1; n <= count; ++n) {
    VX410_PICTINFO pi;
    info(h, n, &pi);
    names.insert(pi.name);
    int w, ht;
    std::vector<uint8_t> rgb;
    std::vector<uint8_t> jpeg = native(h, n);
    ASSERT_TRUE(decode_rgb(jpeg, w, ht, rgb)) << n;
    // JPEG files must end with the FF D9 end-of-image marker, so a file cut short by the kill
    // would fail here.
    if (pi.file_type == VX410_FILE_JPEG) {
      EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
      EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9) << "complete file " << pi.name;
    }
  }
  write_file(home + "/port1/PIC09999.JPG", "orphan");
  std::string state = read_text(home + "/port1/camera.state");
  size_t at = state.find("next_number = ");
  ASSERT_NE(at, std::string::npos);
  // Only the value on the next_number line is replaced, up to the end of that line, so the rest of
  // the state file is kept.
  state.replace(at, state.find('\n', at) - at, "next_number = 9999");
  write_file(home + "/port1/camera.state", state);
  VX410_PICTURE p{};
  ASSERT_EQ(d.Take(h, 0, 0, &p, 0), 0);
  VX410_PICTINFO pi;
  info(h, p.number, &pi);
  // Because PIC09999.JPG already exists, the take moves on to PIC10000.JPG, and the orphan's bytes
  // are left untouched.
  EXPECT_STREQ(pi.name, "PIC10000.JPG");
  EXPECT_EQ(read_text(home + "/port1/PIC09999.JPG"), "orphan");
  for (auto& e : std::filesystem::directory_iterator(home + "/port1"))
    EXPECT_NE(e.path().filename().string().rfind(".tmp-", 0), 0u) << "stale " << e.path();
}

TEST_F(DriverTest, ToolUsageAndErrors) {
  std::string out;
  EXPECT_EQ(sim("", &out), 2);
  EXPECT_NE(out.find("no command"), std::string::npos);
  EXPECT_EQ(sim("--help", &out), 0);
  EXPECT_NE(out.find("Usage: vx410sim"), std::string::npos);
  struct Case {
    const char* args;
    int status;
  } cases[] = {{"frobnicate", 2},         {"list 0", 2},          {"list 1 2", 2},
               {"add", 2},                {"add --quality 4 x.jpg", 2}, {"delete 1", 2},
               {"set 1 battery", 2},      {"set 1 battery 101", 2},     {"set 1 colour 3", 2},
               {"fault set 'VX410_OpenCamera'", 2}, {"fault", 2},  {"camera add 1", 2},
               {"camera add 1 VX410", 1}, {"camera remove 5", 1}, {"list 7", 1},
               {"delete 1 9", 1},         {"add /nonexistent.jpg", 1}, {"--home", 2}};
  for (const auto& k : cases) EXPECT_EQ(sim(k.args, &out), k.status) << k.args << ": " << out;
  EXPECT_EQ(sim("home", &out), 0);
  EXPECT_EQ(out, home + "\n");
  // --home overrides the VX410_SIM_HOME set by SetUp for this one run, and "home" prints the
  // directory in use.
  EXPECT_EQ(sim("--home " + scratch + "/other home", &out), 0);
  EXPECT_EQ(out, scratch + "/other\n");
}

TEST_F(DriverTest, ToolShowsAddsDeletesAndResets) {
  std::string out;
  // The reset runs first, so that show finds a camera to describe.
  ASSERT_EQ(sim("reset"), 0);  // show only looks: it makes no default camera
  ASSERT_EQ(sim("show", &out), 0);
  EXPECT_NE(out.find("port 1: VX410 at 115200 baud"), std::string::npos) << out;
  // Three default pictures plus 37 free slots match the capacity of 40 that the status test reads.
  EXPECT_NE(out.find("3 pictures, room for 37 more"), std::string::npos) << out;
  EXPECT_NE(out.find("firmware        0x00010204 (1.24)"), std::string::npos) << out;

  // A 640 x 480 JPEG from elsewhere becomes picture 4, delivered unchanged.
  std::vector<uint8_t> rgb(640 * 480 * 3);
  // The byte pattern, i * 7 mod 251, gives the encoder an image that is not flat.
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7 % 251);
  std::vector<uint8_t> jpeg;
  ASSERT_TRUE(encode_rgb(640, 480, rgb, jpeg));
  std::string file = scratch + "/mine.jpg";
  write_file(file, std::string(jpeg.begin(), jpeg.end()));
  ASSERT_EQ(sim("add --quality 3 " + file, &out), 0) << out;
  EXPECT_EQ(out, "picture 4: PIC00004.JPG\n");
  VX410_CONNECTION* h = open();
  VX410_PICTINFO pi;
  VX410_PICTURE p = info(h, 4, &pi);
  EXPECT_EQ(p.width, 640);
  EXPECT_EQ(pi.quality, 3);
  EXPECT_EQ(pi.resolution, 0);
  // The bytes come back identical to the added file, so the tool stores it without re-encoding.
  EXPECT_EQ(native(h, 4), jpeg);

  // Other sizes and non-JPEG files are refused.
  std::vector<uint8_t> small_rgb(100 * 80 * 3, 128), small;
  ASSERT_TRUE(encode_rgb(100, 80, small_rgb, small));
  write_file(file, std::string(small.begin(), small.end()));
  EXPECT_EQ(sim("add " + file, &out), 1);
  EXPECT_NE(out.find("100x80"), std::string::npos) << out;
  write_file(file, "GIF89a");
  EXPECT_EQ(sim("add " + file, &out), 1);

  ASSERT_EQ(sim("delete 1 1"), 0);
  EXPECT_EQ(picture_count(h), 3);
  ASSERT_EQ(sim("list", &out), 0);
  EXPECT_EQ(out.find("PIC00001.JPG"), std::string::npos) << out;

  // x* makes the fault apply to every call. The reset then restores the three default pictures, so
  // PIC00001 is back and the count is 3 again, and it also drops the stored fault, so the next
  // take succeeds.
  ASSERT_EQ(sim("fault set VX410_TakePicture=-1022x*"), 0);
  ASSERT_EQ(sim("reset", &out), 0);
  EXPECT_EQ(picture_count(h), 3);
  VX410_PICTINFO first;
  info(h, 1, &first);
  EXPECT_STREQ(first.name, "PIC00001.JPG");
  VX410_PICTURE np{};
  EXPECT_EQ(d.Take(h, 0, 0, &np, 0), 0) << "reset clears the stored faults";
}
