// Input/output failures, one at a time: the real programs run with a
// preloaded shim that fails their Nth read, write, flush or rename of a
// regular file, for every N until a run no longer meets it, and once more
// on a disk that fills up at the Nth write. After every run: a failure is
// reported (non-zero exit, a message), a success delivered the same output
// as a clean run, an existing output is never damaged or half replaced, and
// no temporary file is left.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kBin = std::string(VX410_TEST_BUILD_DIR) + "/bin/";

// Every Nth call is failed in turn; the Release build (optimised like the
// others, run as a third pass in CI) takes every VX410_IO_FAULT_STRIDE-th.
#ifndef VX410_IO_FAULT_STRIDE
#define VX410_IO_FAULT_STRIDE 1
#endif
// A full disk is the same failure of every later write: a sample of the
// places where the disk fills up is enough.
constexpr long kDiskFullStride = 10;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<absent>";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

struct Result {
  int status = -1;  // exit status, or 128 + signal
  std::string err;
};

// Runs argv in cwd with extra environment variables; a run that takes more
// than a minute is killed (and fails the test through its status).
Result RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
           const std::string& cwd) {
  const std::string errPath = cwd + "/.stderr";
  pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    // Descriptors only: this process's unwritten stdio buffers stay unwritten.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int out = open("/dev/null", O_WRONLY);
    if (err < 0 || out < 0 || dup2(err, 2) < 0 || dup2(out, 1) < 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  Result r;
  if (pid < 0) return r;
  int status = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.err = ReadFile(errPath);
  fs::remove(errPath);
  return r;
}

// Every file under dir (relative names) with its content.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = ReadFile(e.path().string());
  return files;
}

class IoFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vx410-io-XXXXXX";
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    root_ = templ;
    work_ = root_ + "/work";
    base_ = root_ + "/base";
    fs::create_directories(base_);
    env_ = {{"VX410_SIM_HOME", work_ + "/sim"},      {"VX410_REGISTRY", work_ + "/registry.reg"},
            {"XDG_RUNTIME_DIR", work_ + "/run"},     {"TMPDIR", work_ + "/tmp"},
            {"XDG_CONFIG_HOME", work_ + "/config"}, {"XDG_STATE_HOME", work_ + "/state"},
            {"HOME", work_},                         {"VX410_DRIVER", kBin + "../lib/libvx410drv.so"}};
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The shim comes before the sanitizer's run-time in the preload order.
    env_["ASAN_OPTIONS"] = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The work directory made afresh from base.
  void Fresh() {
    fs::remove_all(work_);
    fs::copy(base_, work_, fs::copy_options::recursive);
    for (const char* d : {"/run", "/tmp"}) fs::create_directories(work_ + d);
  }

  Result Clean(const std::vector<std::string>& argv) { return RunProgram(argv, env_, work_); }

  struct Faulted {
    Result result;
    long calls = 0;
    long failed = 0;
  };
  Faulted WithFault(const std::vector<std::string>& argv, long n, bool diskFull) {
    std::map<std::string, std::string> env = env_;
    const std::string report = root_ + "/report";
    fs::remove(report);
    env["LD_PRELOAD"] = VX410_TEST_IOFAULT_SHIM;
    env["VX410_IOFAULT_AT"] = std::to_string(n);
    env["VX410_IOFAULT_REPORT"] = report;
    if (diskFull) {
      env["VX410_IOFAULT_OPS"] = "wf";
      env["VX410_IOFAULT_ERRNO"] = "ENOSPC";
      env["VX410_IOFAULT_FROM"] = "1";
    }
    Faulted f;
    f.result = RunProgram(argv, env, work_);
    std::istringstream(ReadFile(report)) >> f.calls >> f.failed;
    return f;
  }

  // The workload: base_ holds the state before (inputs, an existing output
  // or registry store), `outputs` names the files (relative to the work
  // directory) the command makes or replaces. A clean run gives the wanted
  // state; then every N, as a plain failure and as a full disk. `same`
  // compares an output with the clean run's (default: byte for byte).
  // `steps`: the command changes its output in several whole steps (the
  // registry store, key by key), so a failure may leave some made.
  void EveryCall(const std::string& what, const std::vector<std::string>& argv,
                 const std::vector<std::string>& outputs,
                 std::function<bool(const std::string& name, const std::string& got, const std::string& want)> same =
                     nullptr,
                 bool steps = false) {
    if (!same) same = [](const std::string&, const std::string& a, const std::string& b) { return a == b; };
    Fresh();
    std::map<std::string, std::string> before = Snapshot(work_);
    Result clean = Clean(argv);
    ASSERT_EQ(clean.status, 0) << what << ": " << clean.err;
    std::map<std::string, std::string> want = Snapshot(work_);
    for (bool diskFull : {false, true}) {
      const long stride = diskFull ? kDiskFullStride : VX410_IO_FAULT_STRIDE;
      long n = 1, runs = 0, calls = 0;
      for (;; n += stride, ++runs) {
        SCOPED_TRACE(what + (diskFull ? ", disk full from call " : ", call ") + std::to_string(n));
        Fresh();
        Faulted f = WithFault(argv, n, diskFull);
        ASSERT_LT(f.result.status, 128) << "killed by signal " << f.result.status - 128 << "\n" << f.result.err;
        ASSERT_GT(f.calls, 0) << "the shim was not loaded";
        std::map<std::string, std::string> after = Snapshot(work_);
        if (f.result.status == 0) {
          // Success despite the failure (a read retried, a failure that did
          // not matter): the whole output, as a clean run makes it.
          for (const std::string& o : outputs)
            EXPECT_TRUE(same(o, after[o], want[o])) << o << " differs from a clean run's";
        } else {
          EXPECT_GT(f.failed, 0) << "failed without a fault: " << f.result.err;
          EXPECT_NE(f.result.err, "") << "a failure comes with a message";
          for (const std::string& o : outputs) {
            const bool had = before.count(o) != 0;
            if (steps)
              continue;  // checked below
            else if (had)
              EXPECT_TRUE(after.count(o) && after[o] == before[o]) << o << " was damaged";
            else
              EXPECT_EQ(after.count(o), 0u) << o << " left by a failed run";
          }
          if (steps) {
            // A change made in steps, each one whole: the failed run may
            // have made some; running again finishes it.
            Result again = Clean(argv);
            EXPECT_EQ(again.status, 0) << again.err;
            std::map<std::string, std::string> finished = Snapshot(work_);
            for (const std::string& o : outputs) EXPECT_TRUE(same(o, finished[o], want[o])) << o << " after a rerun";
          }
        }
        // Nothing but the outputs and what was there before.
        for (const auto& [name, bytes] : after) {
          if (name.rfind("sim/", 0) == 0 || name.rfind("run/", 0) == 0) continue;
          bool known = before.count(name) || std::find(outputs.begin(), outputs.end(), name) != outputs.end();
          EXPECT_TRUE(known) << "left behind: " << name;
        }
        calls = f.calls;
        if (f.failed == 0) break;
        ASSERT_LT(n, 20000) << "the workload does not end";
      }
      std::printf("%s%s: %ld counted calls, %ld runs with a failure\n", what.c_str(), diskFull ? " (disk full)" : "",
                  calls, runs);
    }
  }

  std::string root_, work_, base_;
  std::map<std::string, std::string> env_;
};

// A small picture for the encoder: 100 x 70 binary PPM.
std::string Ppm() {
  std::string s = "P6\n100 70\n255\n";
  for (int y = 0; y < 70; ++y)
    for (int x = 0; x < 100; ++x) s += {char(x * 2), char(y * 3), char((x ^ y) & 0xFF)};
  return s;
}

TEST_F(IoFaultTest, FpxEncodeAndDecode) {
  WriteFile(base_ + "/in.ppm", Ppm());
  // An older file at the encoder's output, replaced with --force.
  Fresh();
  ASSERT_EQ(Clean({kBin + "fpx", "encode", "in.ppm", "old.fpx", "--quality", "50"}).status, 0);
  fs::copy(work_ + "/old.fpx", base_ + "/out.fpx");
  fs::copy(work_ + "/old.fpx", base_ + "/view.fpx");
  WriteFile(base_ + "/out.bmp", "an older picture");
  // The encoder's files carry their times: compare what they decode to.
  auto sameImage = [&](const std::string& name, const std::string& got, const std::string& want) {
    if (got == want) return true;
    WriteFile(root_ + "/a.fpx", got);
    WriteFile(root_ + "/b.fpx", want);
    Result a = RunProgram({kBin + "fpx", "decode", root_ + "/a.fpx", root_ + "/a.ppm"}, env_, root_);
    Result b = RunProgram({kBin + "fpx", "decode", root_ + "/b.fpx", root_ + "/b.ppm"}, env_, root_);
    return a.status == 0 && b.status == 0 && ReadFile(root_ + "/a.ppm") == ReadFile(root_ + "/b.ppm");
  };
  EveryCall("fpx encode (replacing)", {kBin + "fpx", "encode", "in.ppm", "out.fpx", "--force"}, {"out.fpx"},
            sameImage);
  EveryCall("fpx decode (replacing)", {kBin + "fpx", "decode", "view.fpx", "out.bmp"}, {"out.bmp"});
}

TEST_F(IoFaultTest, CameraTransfersAndRegistration) {
  // The default camera and a registry store that already holds the control
  // and a key of its own, which every save must keep.
  Fresh();
  ASSERT_EQ(Clean({kBin + "vx410", "--quiet", "register"}).status, 0);
  ASSERT_EQ(Clean({kBin + "vx410", "--quiet", "list"}).status, 0);
  fs::copy(work_, base_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  fs::remove_all(base_ + "/run");
  fs::remove_all(base_ + "/tmp");
  WriteFile(base_ + "/2.bmp", "an older picture");
  EveryCall("vx410 get bmp (replacing)", {kBin + "vx410", "--quiet", "get", "2", "--output", "%n.%f", "--force"},
            {"2.bmp"});
  EveryCall("vx410 get native", {kBin + "vx410", "--quiet", "get", "1", "--format", "native", "--output", "%n.%f"},
            {"1.jpg"});
  EveryCall("vx410 unregister", {kBin + "vx410", "--quiet", "unregister"}, {"registry.reg"}, nullptr, true);
}

}  // namespace
