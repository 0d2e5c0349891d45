// Helpers of the structure tests: a private temporary folder per test and
// compound files on disk in it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "toolkit/storage/ole_error.h"
#include "toolkit/storage/ole_file.h"
#include "toolkit/storage/ole_storage.h"
#include "toolkit/storage/ole_stream.h"

// Deleter that lets ErrorHolder delete a PYXOLEError returned by the storage layer once the holder
// goes out of scope.
struct ErrorFree {
  void operator()(PYXOLEError* e) const { delete e; }
};
using ErrorHolder = std::unique_ptr<PYXOLEError, ErrorFree>;

// A null error prints as "(no error)", so the helper can go into assertion messages whether or not
// a call failed.
inline std::string messageOf(const PYXOLEError* e) { return e != nullptr ? e->Message() : "(no error)"; }

// A private folder per test, also TMPDIR while the test runs.
class PrivateDir {
 public:
  PrivateDir() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern is copied into a writable,
    // NUL-terminated buffer; a failure throws, which fails the fixture that holds this object.
    std::string pattern = std::filesystem::temp_directory_path().string() + "/structures-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
    // Any earlier TMPDIR is remembered so the destructor can put it back; when there was none, the
    // destructor unsets the variable instead.
    if (const char* old = getenv("TMPDIR")) {
      oldTmp_ = old;
      hadTmp_ = true;
    }
    setenv("TMPDIR", path_.c_str(), 1);
  }
  ~PrivateDir() {
    if (hadTmp_)
      setenv("TMPDIR", oldTmp_.c_str(), 1);
    else
      unsetenv("TMPDIR");
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string oldTmp_;
  bool hadTmp_ = false;
};

// A compound file on disk; `root` is valid between create/open and close.
class DiskFile {
 public:
  explicit DiskFile(std::string path) : path_(std::move(path)) {}
  ~DiskFile() { close(); }

  bool create() {
    PYXOLEError* error = nullptr;
    // Any error object is deleted unread; success needs both a nonzero return and a non-null root.
    const int ok = CreateOLEFile(path_.data(), &root_, &error, 0);
    delete error;
    return ok != 0 && root_ != nullptr;
  }
  bool open(bool writable) {
    PYXOLEError* error = nullptr;
    const int ok = writable ? OpenOLEFileReadWrite(path_.data(), &root_, &error)
                            : OpenOLEFileReadOnly(path_.data(), &root_, &error);
    delete error;
    return ok != 0 && root_ != nullptr;
  }
  // Commits (when writable) and closes.
  void close() {
    if (root_ == nullptr) return;
    // Only a writable root is committed before it is deleted, and whatever Commit returns is
    // deleted unread.
    if (!root_->IsReadOnly()) delete root_->Commit();
    delete root_;
    root_ = nullptr;
  }
  PYXOLEStorage* root() const { return root_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  PYXOLEStorage* root_ = nullptr;
};

// Little-endian: the low byte of x goes first and only the low 32 bits are kept; get32 reads them
// back, and its at() calls throw std::out_of_range when fewer than four bytes follow the offset.
inline void put32(std::vector<unsigned char>& v, unsigned long x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<unsigned char>(x >> (8 * i)));
}
inline unsigned long get32(const std::vector<unsigned char>& v, std::size_t at) {
  return static_cast<unsigned long>(v.at(at)) | static_cast<unsigned long>(v.at(at + 1)) << 8 |
         static_cast<unsigned long>(v.at(at + 2)) << 16 | static_cast<unsigned long>(v.at(at + 3)) << 24;
}
