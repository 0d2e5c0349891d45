// A private directory per test, with the registry, the runtime directory and
// the temporary directory pointed into it, removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>
#include <string>

// Saves TMPDIR, XDG_RUNTIME_DIR and VX410_REGISTRY before pointing them into a fresh mkdtemp
// directory, and its destructor puts each back, or unsets it if it was absent, so a test's own
// changes to these variables are undone too.
class PrivateEnv {
 public:
  PrivateEnv() {
    for (const char* name : kVariables) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    // temp_directory_path reads TMPDIR on POSIX, so an instance made while another exists creates
    // its directory inside the outer one's tmp.
    std::string pattern = (std::filesystem::temp_directory_path() / "vx410-test-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    dir_ = made;
    std::filesystem::create_directories(dir_ / "run");
    // owner_all replaces the permissions, giving mode 0700, the mode a runtime directory is
    // expected to have.
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(dir_ / "tmp");
    setenv("VX410_REGISTRY", (dir_ / "registry.reg").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
  }
  ~PrivateEnv() {
    for (auto& [name, value] : saved_) {
      if (value)
        setenv(name, value->c_str(), 1);
      else
        unsetenv(name);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& Dir() const { return dir_; }
  std::filesystem::path Registry() const { return dir_ / "registry.reg"; }

 private:
  static constexpr const char* kVariables[] = {"VX410_REGISTRY", "XDG_RUNTIME_DIR", "TMPDIR"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
  std::filesystem::path dir_;
};
