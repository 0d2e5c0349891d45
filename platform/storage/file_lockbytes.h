// ILockBytes over an open file descriptor: the byte array under compound files
// on disk. Takes ownership of the descriptor (and any lock held on it).
#pragma once

#include <atomic>
#include <string>

#include "platform/objidl.h"

namespace vx410::storage {

class FileLockBytes final : public ILockBytes {
 public:
  FileLockBytes(int fd, std::u16string name, DWORD mode) : fd_(fd), name_(std::move(name)), mode_(mode) {}

  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override;
  STDMETHOD(ReadAt)(ULARGE_INTEGER offset, void* pv, ULONG cb, ULONG* pcbRead) override;
  STDMETHOD(WriteAt)(ULARGE_INTEGER offset, const void* pv, ULONG cb, ULONG* pcbWritten) override;
  STDMETHOD(Flush)() override;
  STDMETHOD(SetSize)(ULARGE_INTEGER cb) override;
  STDMETHOD(LockRegion)(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) override;
  STDMETHOD(UnlockRegion)(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) override;
  STDMETHOD(Stat)(STATSTG* statstg, DWORD grfStatFlag) override;

 private:
  ~FileLockBytes();
  std::atomic<ULONG> refs_{1};
  int fd_;
  std::u16string name_;
  DWORD mode_;
};

// errno of a failed file call as a structured-storage result.
HRESULT StgErrorFromErrno(int err);

}  // namespace vx410::storage
