/*
 * Runs the built vx410 binary as a child process for the tests, capturing standard output and
 * error through pipes or, on a pseudo-terminal, everything the terminal showed, and runs the
 * simulator tool through a shell. SetUp points the simulator, configuration and state folders into
 * the test's private folder and clears variables that change the program's behaviour; children
 * inherit that environment and may add their own variables on top. Start forks with three pipes
 * and returns a Running handle, whose Finish drains both pipes until they close, then reaps the
 * child; Run is Start followed by Finish. Every exit status is normalised, so a child ended by a
 * signal reports 128 plus the signal number.
 */
#include "tests/tools/vx410/process_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

nlohmann::json RunResult::Json() const {
  // The input is parsed with exceptions off, so text that is not exactly one JSON document gives a
  // discarded value; the expectation then fails the test and shows both streams, and the discarded
  // value is still returned to the caller.
  nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << "not one JSON document:\n" << out << "\nstderr:\n" << err;
  return j;
}

// Both paths come from the build folder compiled in as VX410_TEST_BUILD_DIR, so the tests run the
// binaries of the same build.
std::string Vx410Process::Tool() { return std::string(VX410_TEST_BUILD_DIR) + "/bin/vx410"; }
std::string Vx410Process::SimTool() { return std::string(VX410_TEST_BUILD_DIR) + "/bin/vx410sim"; }

void Vx410Process::SetUp() {
  sim = env.Dir() / "sim";
  work = env.Dir() / "work";
  fs::create_directories(work);
  // Set in the test process itself, overwriting any earlier value, because the forked children
  // inherit this environment.
  setenv("VX410_SIM_HOME", sim.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (env.Dir() / "config").c_str(), 1);
  setenv("XDG_STATE_HOME", (env.Dir() / "state").c_str(), 1);
  // Removed so that values left in the caller's shell cannot slow, break or redirect the program
  // under test; a test passes them back explicitly through the env argument when it needs them.
  for (const char* v : {"VX410_SIM_FAULTS", "VX410_SIM_LINE_DELAY", "VX410_DEBUG", "VX410_DRIVER"}) unsetenv(v);
}

namespace {

// Runs in the child after fork, so it changes only that child's environment, and its values
// replace anything SetUp put there.
void SetChildEnvironment(const std::map<std::string, std::string>& env) {
  for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
}

// Returns false on end of file and on a read error alike; callers take either as the stream being
// closed.
bool Pump(int fd, std::string* into) {
  char buffer[4096];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) into->append(buffer, static_cast<size_t>(n));
  return n > 0;
}

}  // namespace

Running Vx410Process::Start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  int out[2], err[2], in[2];
  Running r;
  // If any pipe cannot be made, the returned Running keeps pid and descriptors at -1.
  if (pipe(out) != 0 || pipe(err) != 0 || pipe(in) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Only descriptors 0 to 2 survive into vx410, so none of the test process's other descriptors
    // reach it.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    // Exit codes 126 (working folder unusable) and 127 (exec failed) follow shell conventions, and
    // the parent sees them through Finish.
    if (chdir(work.c_str()) != 0) _exit(126);
    SetChildEnvironment(env);
    std::vector<char*> argv;
    std::string tool = Tool();
    argv.push_back(tool.data());
    // execv needs non-const char pointers, so the arguments are copied into strings that stay
    // alive until exec replaces the process.
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  close(in[0]);
  close(in[1]);  // no input: a terminal prompt must not wait
  r.pid = pid;
  r.outFd = out[0];
  r.errFd = err[0];
  return r;
}

// Standard output is drained as well while waiting, so the child cannot block on a full output
// pipe; a poll that times out after 60 seconds, or end of file on standard error, returns false.
bool Running::WaitForError(const std::string& text) {
  while (err.find(text) == std::string::npos) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    if (poll(fds, 2, 60000) <= 0) return false;
    if (fds[0].revents) Pump(outFd, &out);
    if (fds[1].revents && !Pump(errFd, &err)) return false;
  }
  return true;
}

RunResult Running::Finish() {
  RunResult result;
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    // A negative descriptor makes poll ignore that entry, so a closed stream is no longer polled.
    pollfd fds[2] = {{outOpen ? outFd : -1, POLLIN, 0}, {errOpen ? errFd : -1, POLLIN, 0}};
    // A poll error or 120 seconds without data stops reading; the child is still waited for below.
    if (poll(fds, 2, 120000) <= 0) break;
    if (fds[0].revents && !Pump(outFd, &out)) outOpen = false;
    if (fds[1].revents && !Pump(errFd, &err)) errOpen = false;
  }
  close(outFd);
  close(errFd);
  int status = 0;
  waitpid(pid, &status, 0);
  // A normal exit gives its status; a signal gives 128 plus its number, e.g. SIGINT (2) gives 130.
  result.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = out;
  result.err = err;
  return result;
}

RunResult Vx410Process::Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  return Start(args, env).Finish();
}

RunResult Vx410Process::RunOnTerminal(const std::vector<std::string>& args,
                                      const std::map<std::string, std::string>& env, const std::string& prompt,
                                      const std::string& answer) {
  RunResult result;
  int master = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 100;
  // forkpty puts the child on a new 100 by 24 terminal for standard input, output and error, so
  // output and error arrive mixed in out.
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return result;
  if (pid == 0) {
    if (chdir(work.c_str()) != 0) _exit(126);
    SetChildEnvironment(env);
    std::vector<char*> argv;
    std::string tool = Tool();
    argv.push_back(tool.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // With no prompt there is nothing to type and the output is only collected.
  bool answered = prompt.empty();
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, 120000) <= 0) break;
    char buffer[4096];
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child has gone
    result.out.append(buffer, static_cast<size_t>(n));
    // The search runs over all output gathered so far, so a prompt split across two reads is still
    // found; the answer is typed only once.
    if (!answered && result.out.find(prompt) != std::string::npos) {
      answered = true;
      std::string line = answer + "\n";
      if (write(master, line.data(), line.size()) < 0) break;
    }
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

RunResult Vx410Process::Sim(const std::vector<std::string>& args) {
  std::string command = SimTool();
  // Each argument is wrapped in single quotes for the shell, and standard error is merged into
  // out.
  for (const std::string& a : args) command += " '" + a + "'";
  command += " 2>&1";
  RunResult r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
  int status = pclose(p);
  // -1 when the simulator did not exit normally.
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string Vx410Process::ReadFile(const fs::path& path) const {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> Vx410Process::FilesIn(const fs::path& dir) const {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code form gives an empty list for a missing folder instead of throwing; names are
  // relative to dir and sorted, e.g. "cam/001-….jpg".
  for (const auto& e : fs::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file()) names.push_back(fs::relative(e.path(), dir).string());
  std::sort(names.begin(), names.end());
  return names;
}
