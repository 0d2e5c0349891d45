// Many processes at once on the simulated cameras: the real vx410 program
// taking, listing, downloading and deleting pictures, registering and
// unregistering the control, and probes holding the port locks, in twelve
// lanes that run side by side. Every process has a time limit and the lanes
// a fixed number of rounds, so the test ends by itself. Afterwards: no two
// holders of a port lock overlapped, every snapshot of the registry store
// taken during the run was a whole file (registrations change it key by
// key, each change whole), the store still reads and registers whole, and each camera holds exactly the
// pictures the successful commands leave, every one with its file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

const std::string kBin = std::string(VX410_TEST_BUILD_DIR) + "/bin/";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Outcome {
  int status = -1;  // exit status; 128 + signal; 999 when killed for taking too long
  std::string out, err;
};

// Runs argv with the given environment; killed after a minute.
Outcome Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& scratch) {
  static std::atomic<int> serial{0};
  const std::string base = scratch + "/out" + std::to_string(serial++);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (base + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  Outcome o;
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return o;
  int status = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  bool killed = false;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      killed = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  o.status = killed ? 999 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  o.out = ReadFile(base + ".out");
  o.err = ReadFile(base + ".err");
  fs::remove(base + ".out");
  fs::remove(base + ".err");
  return o;
}

// A whole store file: the header, then only key lines, value lines and
// blank lines, ending with a line feed (a cut file ends part-way through).
bool WholeStore(const std::string& text) {
  if (text.rfind("REGEDIT4\n", 0) != 0 || text.back() != '\n') return false;
  std::istringstream lines(text.substr(9));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    const bool key = line.front() == '[' && line.back() == ']';
    const bool value = (line.front() == '"' || line.front() == '@') && line.find('=') != std::string::npos;
    if (!key && !value) return false;
  }
  return true;
}

class ConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vx410-many-XXXXXX";
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    root_ = templ;
    for (const char* d : {"/run", "/tmp", "/out", "/state", "/config"}) fs::create_directories(root_ + d);
    // Children see this environment only (no user settings, no faults).
    const std::map<std::string, std::string> vars = {
        {"VX410_SIM_HOME", root_ + "/sim"},      {"VX410_REGISTRY", root_ + "/registry.reg"},
        {"XDG_RUNTIME_DIR", root_ + "/run"},     {"TMPDIR", root_ + "/tmp"},
        {"XDG_STATE_HOME", root_ + "/state"},    {"XDG_CONFIG_HOME", root_ + "/config"},
        {"HOME", root_},                         {"PATH", "/usr/bin:/bin"},
        {"VX410_DRIVER", kBin + "../lib/libvx410drv.so"}};
    for (const auto& [k, v] : vars) env_.push_back(k + "=" + v);
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
      if (const char* v = std::getenv(keep)) env_.push_back(std::string(keep) + "=" + v);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  Outcome Run(const std::vector<std::string>& argv) { return Spawn(argv, env_, root_ + "/tmp"); }

  // How many pictures a camera holds as vx410sim lists them, and whether
  // any of their files is missing.
  size_t Pictures(int port, bool* anyMissing) {
    Outcome o = Run({kBin + "vx410sim", "--json", "list", std::to_string(port)});
    EXPECT_EQ(o.status, 0) << o.err;
    *anyMissing = o.out.find("\"missing\": true") != std::string::npos;
    size_t n = 0;
    for (size_t at = o.out.find("\"number\""); at != std::string::npos; at = o.out.find("\"number\"", at + 1)) ++n;
    return n;
  }

  std::string root_;
  std::vector<std::string> env_;
};

TEST_F(ConcurrencyTest, ManyProcessesAtOnceKeepLocksStoreAndCamerasConsistent) {
  // Two cameras: the default one on port 1 (three pictures), a second on
  // port 2 with three (as many as its delete lane deletes at most); the
  // control registered.
  ASSERT_EQ(Run({kBin + "vx410sim", "camera", "add", "2", "VX410"}).status, 0);
  ASSERT_EQ(Run({kBin + "vx410", "--quiet", "register"}).status, 0);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(Run({kBin + "vx410", "--quiet", "--port", "2", "capture", "--keep"}).status, 0);
  bool missing = false;
  const size_t start1 = Pictures(1, &missing), start2 = Pictures(2, &missing);
  ASSERT_EQ(start1, 3u);
  ASSERT_EQ(start2, 3u);
  const std::string registry = root_ + "/registry.reg";
  const std::string registered = ReadFile(registry);
  auto occurrences = [](const std::string& text) {
    size_t n = 0;
    for (size_t at = text.find("VX410.ocx"); at != std::string::npos; at = text.find("VX410.ocx", at + 1)) ++n;
    return n;
  };
  const size_t whole = occurrences(registered);
  ASSERT_GT(whole, 0u);

  // Exit statuses every command may end with besides success: 3, the
  // camera is in use by another program; 6, the control is unregistered at
  // that moment by a registering lane.
  struct Lane {
    std::string name;
    std::vector<std::vector<std::string>> commands;
    int port = 0;          // captures (+1) and deletes (-1) count against this camera
    int effect = 0;
  };
  const std::string v = kBin + "vx410";
  const std::string probeLog = root_ + "/locks.log";
  std::vector<Lane> lanes;
  for (int i = 0; i < 2; ++i)
    lanes.push_back({"capture on 1", std::vector<std::vector<std::string>>(4, {v, "--quiet", "--port", "1", "capture", "--keep"}), 1, +1});
  lanes.push_back({"capture on 2", std::vector<std::vector<std::string>>(3, {v, "--quiet", "--port", "2", "capture", "--keep"}), 2, +1});
  lanes.push_back({"delete on 2", std::vector<std::vector<std::string>>(3, {v, "--quiet", "--port", "2", "delete", "1", "--yes"}), 2, -1});
  for (int i = 0; i < 2; ++i)
    lanes.push_back({"download from 1", std::vector<std::vector<std::string>>(3, {v, "--quiet", "--port", "1", "get", "1-3", "--format", "native", "--output", root_ + "/out/" + std::to_string(i) + "-%n.%f", "--force"})});
  lanes.push_back({"detect", std::vector<std::vector<std::string>>(4, {v, "--quiet", "detect"})});
  lanes.push_back({"list", std::vector<std::vector<std::string>>(4, {v, "--quiet", "list"})});
  lanes.push_back({"register", std::vector<std::vector<std::string>>(6, {v, "--quiet", "register"})});
  Lane cycle{"unregister and register", {}};
  for (int i = 0; i < 3; ++i) {
    cycle.commands.push_back({v, "--quiet", "unregister"});
    cycle.commands.push_back({v, "--quiet", "register"});
  }
  lanes.push_back(cycle);
  for (int i = 0; i < 2; ++i)
    lanes.push_back({"lock probe", {{std::string(VX410_TEST_BUILD_DIR) + "/tests/port_probe", "1", "10", probeLog}}});
  ASSERT_GE(lanes.size(), 8u);

  // Snapshots of the registry store while the lanes run.
  std::atomic<bool> running{true};
  std::vector<std::string> badSnapshots;
  size_t snapshots = 0;
  std::thread watcher([&] {
    while (running) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const std::string text = ReadFile(registry);
      if (text.empty()) continue;  // not there at that moment
      ++snapshots;
      if (!WholeStore(text)) badSnapshots.push_back(text);
    }
  });

  std::vector<std::vector<Outcome>> results(lanes.size());
  {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < lanes.size(); ++i)
      threads.emplace_back([&, i] {
        for (const auto& command : lanes[i].commands) results[i].push_back(Run(command));
      });
    for (std::thread& t : threads) t.join();
  }
  running = false;
  watcher.join();

  std::map<int, int> change;
  for (size_t i = 0; i < lanes.size(); ++i) {
    for (const Outcome& o : results[i]) {
      SCOPED_TRACE(lanes[i].name);
      EXPECT_TRUE(o.status == 0 || o.status == 3 || o.status == 6) << "status " << o.status << ": " << o.err;
      if (o.status == 0) change[lanes[i].port] += lanes[i].effect;
    }
  }

  // Port locks: the probes' holds never overlap.
  std::vector<std::pair<long long, long long>> holds;
  std::map<std::string, long long> open;
  std::istringstream log(ReadFile(probeLog));
  std::string pid, what;
  long long at = 0;
  while (log >> pid >> what >> at) {
    if (what == "in") open[pid] = at;
    if (what == "out" && open.count(pid)) holds.push_back({open[pid], at}), open.erase(pid);
  }
  EXPECT_TRUE(open.empty());
  EXPECT_GT(holds.size(), 0u);
  std::sort(holds.begin(), holds.end());
  for (size_t i = 1; i < holds.size(); ++i) EXPECT_LE(holds[i - 1].second, holds[i].first) << "two holders at once";

  // The registry store: whole at every look, and still read by the control.
  EXPECT_GT(snapshots, 0u);
  EXPECT_TRUE(badSnapshots.empty()) << badSnapshots.size() << " bad snapshots, first:\n" << badSnapshots.front();
  EXPECT_EQ(Run({v, "--quiet", "register"}).status, 0);
  EXPECT_EQ(occurrences(ReadFile(registry)), whole) << "the registration is whole again";
  Outcome list = Run({v, "--quiet", "--port", "1", "list"});
  EXPECT_EQ(list.status, 0) << list.err;

  // The cameras: exactly what the successful commands left, every file there.
  EXPECT_EQ(static_cast<long>(Pictures(1, &missing)), static_cast<long>(start1) + change[1]);
  EXPECT_FALSE(missing);
  EXPECT_EQ(static_cast<long>(Pictures(2, &missing)), static_cast<long>(start2) + change[2]);
  EXPECT_FALSE(missing);
  std::printf("%zu lanes, %zu registry snapshots, %zu lock holds; camera 1 %+d, camera 2 %+d pictures\n",
              lanes.size(), snapshots, holds.size(), change[1], change[2]);
}

}  // namespace
