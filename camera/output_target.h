// Where an import puts the picture: a task-allocator block, or a file written
// through a mapping. Both are given their size only once it is known (an
// acquire knows it after the capture) and make room then.
#pragma once

#include <string>

#include "platform/wintypes.h"

class CVX410Camera;

class COutputTarget {
 public:
  virtual ~COutputTarget() = default;
  // Makes room for size bytes; raises its failures to the error sink.
  virtual HRESULT Prepare(LONG size) = 0;
  BYTE* Data() const { return data_; }
  size_t Size() const { return size_; }

 protected:
  BYTE* data_ = nullptr;
  size_t size_ = 0;
};

// A block from the task allocator, freed unless handed out.
class CMemoryTarget final : public COutputTarget {
 public:
  // retry: a failed allocation is raised with responses 1 and 3 offered and
  // tried again while response 1 is chosen (synchronous calls); otherwise
  // raised once with response 3 offered. source names the interface.
  CMemoryTarget(CVX410Camera* owner, LONG context, REFIID source, bool retry)
      : owner_(owner), context_(context), source_(source), retry_(retry) {}
  ~CMemoryTarget() override;
  HRESULT Prepare(LONG size) override;
  // Hands the block over; the target forgets it.
  BYTE* Detach();

 private:
  CVX410Camera* owner_;
  LONG context_;
  IID source_;
  bool retry_;
};

// A file written through a writable mapping of exactly the size. The
// mapping is of a private temporary file beside the target, renamed onto the
// target by Commit; any other way out removes it, so a failed or cancelled
// transfer leaves no file and does not touch a file already there.
class CFileTarget final : public COutputTarget {
 public:
  CFileTarget(CVX410Camera* owner, LONG context, std::string fileName)
      : owner_(owner), context_(context), fileName_(std::move(fileName)) {}
  ~CFileTarget() override { Discard(); }
  // Raises failures with responses 1, 2 and 3 offered (message id by system
  // error: 109, 115, 103, 117; 105 for the mapping) and starts again while
  // response 1 is chosen.
  HRESULT Prepare(LONG size) override;
  // Unmaps, closes and puts the file in place.
  HRESULT Commit();
  // Unmaps, closes and removes the temporary file.
  void Discard();

 private:
  HRESULT TryCreate(LONG size, DWORD* error, LONG* messageId);
  void Release();

  CVX410Camera* owner_;
  LONG context_;
  std::string fileName_;
  std::string tempName_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  HANDLE mapping_ = nullptr;
};
