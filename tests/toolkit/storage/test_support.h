// Shared helpers of the container-layer tests: a private temporary folder and
// in-memory compound files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/storage/ole_file.h"
#include "toolkit/storage/ole_storage.h"
#include "toolkit/storage/ole_stream.h"

// Lets ErrorPtr free a PYXOLEError with delete when it goes out of scope.
struct ErrorDeleter {
  void operator()(PYXOLEError* e) const { delete e; }
};
using ErrorPtr = std::unique_ptr<PYXOLEError, ErrorDeleter>;

// A private folder per test, also set as TMPDIR; removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string base = std::filesystem::temp_directory_path().string() + "/pyxole-XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy
    // of the path.
    std::vector<char> buffer(base.begin(), base.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
    // The previous TMPDIR is saved so the destructor can restore it; if there was none, the
    // destructor unsets the variable.
    const char* old = getenv("TMPDIR");
    if (old) oldTmp_ = old, hadTmp_ = true;
    setenv("TMPDIR", path_.c_str(), 1);
  }
  ~TempDir() {
    if (hadTmp_) setenv("TMPDIR", oldTmp_.c_str(), 1);
    else unsetenv("TMPDIR");
    std::error_code ec;
    // The error_code overload reports failures instead of throwing, so the destructor cannot
    // throw.
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::string oldTmp_;
  bool hadTmp_ = false;
};

// A compound file created in a memory buffer; the root is deleted with it.
class MemoryFile {
 public:
  // The compound file lives inside buffer_, whose capacity defaults to 1 MiB. Any creation error
  // is discarded and only ok() reports it. root_ is deleted in the destructor body, before buffer_
  // itself is destroyed.
  explicit MemoryFile(size_t capacity = 1 << 20) : buffer_(capacity) {
    PYXOLEError* error = nullptr;
    ok_ = CreateOLEMemoryFile(buffer_.data(), static_cast<ULONG>(buffer_.size()), &root_, &error);
    delete error;
  }
  ~MemoryFile() { delete root_; }
  bool ok() const { return ok_ != 0; }
  PYXOLEStorage* root() const { return root_; }

 private:
  std::vector<char> buffer_;
  PYXOLEStorage* root_ = nullptr;
  int ok_ = 0;
};

// Writes raw bytes as a new stream of the storage.
inline void PutStream(PYXOLEStorage* storage, const char* name, const std::vector<unsigned char>& bytes) {
  PYXOLEStream* stream = nullptr;
  ErrorPtr error(storage->CreateStream(name, &stream));
  // A failed ASSERT here only returns from this helper, so callers keep running after a failed
  // create.
  ASSERT_EQ(error, nullptr) << error->Message();
  // An empty vector writes nothing, leaving a zero-length stream.
  if (!bytes.empty()) {
    EXPECT_EQ(stream->WriteArray(bytes.data(), static_cast<LONG>(bytes.size())), 0);
  }
  delete stream;
}

// Reads a whole stream of the storage.
inline std::vector<unsigned char> GetStream(PYXOLEStorage* storage, const char* name) {
  PYXOLEStream* stream = nullptr;
  ErrorPtr error(storage->OpenStream(name, &stream));
  EXPECT_EQ(error, nullptr) << (error ? error->Message() : "");
  if (!stream) return {};
  // The vector is sized from the stream's end of file, so the whole stream is read in one call.
  std::vector<unsigned char> bytes(static_cast<size_t>(stream->GetEndOfFile()));
  if (!bytes.empty()) {
    EXPECT_EQ(stream->ReadArray(bytes.data(), static_cast<LONG>(bytes.size())), 0);
  }
  delete stream;
  return bytes;
}

// Little-endian byte builders for hand-made streams.
inline void Put16(std::vector<unsigned char>& v, unsigned x) {
  v.push_back(static_cast<unsigned char>(x));
  v.push_back(static_cast<unsigned char>(x >> 8));
}
inline void Put32(std::vector<unsigned char>& v, unsigned long x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<unsigned char>(x >> (8 * i)));
}
inline void PutGuid(std::vector<unsigned char>& v, const GUID& g) {
  // A GUID is laid out as Data1 in 32 bits, Data2 and Data3 in 16 bits each, then the 8 bytes of
  // Data4 unchanged.
  Put32(v, g.Data1);
  Put16(v, g.Data2);
  Put16(v, g.Data3);
  v.insert(v.end(), g.Data4, g.Data4 + 8);
}
inline unsigned long Get32(const std::vector<unsigned char>& v, size_t at) {
  // at() throws std::out_of_range when fewer than four bytes remain, rather than reading past the
  // vector.
  return static_cast<unsigned long>(v.at(at)) | static_cast<unsigned long>(v.at(at + 1)) << 8 |
         static_cast<unsigned long>(v.at(at + 2)) << 16 | static_cast<unsigned long>(v.at(at + 3)) << 24;
}

inline constexpr GUID kGuidA = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
inline constexpr GUID kGuidB = {0x56616100, 0xC154, 0x11CE, {0x85, 0x53, 0x00, 0xAA, 0x00, 0xA1, 0xF9, 0x5B}};
