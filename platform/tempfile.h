// A unique private temporary file in the temporary directory ($TMPDIR, else
// /tmp), made with GetTempFileNameA (mkstemp: mode 0600, a name nobody could
// take first) and removed when the holder goes. For code that needs a file
// path for a moment, such as a picture handed to a decoder.
#pragma once

#include <string>
#include <utility>

#include "platform/kernel.h"

namespace vx410 {

class TempFile {
 public:
  explicit TempFile(const char* prefix = "vx4") {
    char dir[MAX_PATH];
    DWORD n = GetTempPathA(MAX_PATH, dir);
    char name[MAX_PATH];
    if (n == 0 || n >= MAX_PATH || GetTempFileNameA(dir, prefix, 0, name) == 0) return;
    try {
      path_ = name;
    } catch (...) {
      DeleteFileA(name);  // made, but not held: removed before the failure goes on
      throw;
    }
  }
  ~TempFile() { Remove(); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  TempFile(TempFile&& o) noexcept : path_(std::exchange(o.path_, std::string())) {}
  TempFile& operator=(TempFile&& o) noexcept {
    if (this != &o) {
      Remove();
      path_ = std::exchange(o.path_, std::string());
    }
    return *this;
  }

  // False when no file could be made (GetLastError() says why).
  bool Ok() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }
  const char* c_str() const { return path_.c_str(); }

  void Remove() {
    if (!path_.empty()) DeleteFileA(path_.c_str());
    path_.clear();
  }

 private:
  std::string path_;
};

}  // namespace vx410
