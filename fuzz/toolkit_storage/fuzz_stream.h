// Puts fuzzer input into a stream of an in-memory compound file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "toolkit/storage/ole_file.h"
#include "toolkit/storage/ole_storage.h"
#include "toolkit/storage/ole_stream.h"

// Holds a compound file in `buffer_`, sized 64 KiB above the input so the file's own structures
// fit. ok() is false when the file or the stream could not be created, and root() may then be
// null.
class FuzzFile {
 public:
  FuzzFile(const uint8_t* data, size_t size, const char* name) : buffer_(size + 64 * 1024) {
    PYXOLEError* error = nullptr;
    if (!CreateOLEMemoryFile(buffer_.data(), static_cast<ULONG>(buffer_.size()), &root_, &error)) {
      delete error;
      return;
    }
    PYXOLEStream* stream = nullptr;
    if (PYXOLEError* e = root_->CreateStream(name, &stream)) {
      delete e;
      return;
    }
    if (size) stream->WriteArray(data, static_cast<LONG>(size));
    // The stream is closed here, so a caller opens it again by name.
    delete stream;
    ok_ = true;
  }
  // The destructor body runs before the members are destroyed, so root_ is deleted while buffer_
  // still exists.
  ~FuzzFile() { delete root_; }
  bool ok() const { return ok_; }
  PYXOLEStorage* root() const { return root_; }

 private:
  std::vector<char> buffer_;
  PYXOLEStorage* root_ = nullptr;
  bool ok_ = false;
};
