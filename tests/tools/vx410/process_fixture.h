// vx410 run as a process, as people run it: each test gets private state
// folders (simulated cameras, registry store, runtime and temporary folders)
// and a working folder the program writes into.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../../platform/common/private_env.h"

struct RunResult {
  int exit = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
  nlohmann::json Json() const;
};

// A started process whose standard error is read as it comes.
struct Running {
  int pid = -1;
  int outFd = -1;
  int errFd = -1;
  std::string out, err;
  // Reads standard error until it contains `text` (true) or the process
  // closes it (false).
  bool WaitForError(const std::string& text);
  RunResult Finish();
};

class Vx410Process : public testing::Test {
 protected:
  void SetUp() override;

  // Runs vx410 with `args` in the working folder; `env` adds variables.
  RunResult Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {});
  // Runs vx410 on a pseudo-terminal (standard input, output and error);
  // when `prompt` appears on it, `answer` and a new line are typed. All the
  // terminal showed is in `out`.
  RunResult RunOnTerminal(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                          const std::string& prompt = {}, const std::string& answer = {});
  Running Start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {});
  RunResult Sim(const std::vector<std::string>& args);

  static std::string Tool();
  static std::string SimTool();
  std::string ReadFile(const std::filesystem::path& path) const;
  std::vector<std::string> FilesIn(const std::filesystem::path& dir) const;

  PrivateEnv env;
  std::filesystem::path sim, work;
};
