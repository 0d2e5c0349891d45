// A byte array over a caller's fixed buffer, for compound files kept in memory.
#pragma once

#include <atomic>

#include "platform/objidl.h"

class MemoryLockBytes final : public ILockBytes {
 public:
  // The buffer is not owned and never reallocated. initialSize is the part of
  // it that already holds data (the size reported before anything is written).
  MemoryLockBytes(unsigned char* buffer, ULONG capacity, ULONG initialSize = 0);

  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  STDMETHOD(ReadAt)(ULARGE_INTEGER offset, void* pv, ULONG cb, ULONG* pcbRead) override;
  STDMETHOD(WriteAt)(ULARGE_INTEGER offset, const void* pv, ULONG cb, ULONG* pcbWritten) override;
  STDMETHOD(Flush)() override;
  STDMETHOD(SetSize)(ULARGE_INTEGER cb) override;
  STDMETHOD(LockRegion)(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) override;
  STDMETHOD(UnlockRegion)(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) override;
  STDMETHOD(Stat)(STATSTG* statstg, DWORD grfStatFlag) override;

  ULONG HighWaterMark() const { return highWater_; }
  // Treats the whole buffer as data, for opening a file the buffer already holds.
  void MarkFilled() { highWater_ = capacity_; }

 private:
  ~MemoryLockBytes() = default;

  std::atomic<ULONG> refs_{1};
  unsigned char* buffer_;
  ULONG capacity_;
  ULONG highWater_;
};
