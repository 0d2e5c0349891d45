/*
 * Serves a compound file's bytes from a caller's buffer that never grows. Reads and writes are
 * clipped at the capacity, and the high-water mark of written bytes is the size Stat reports. The
 * object starts with one reference and deletes itself when Release brings the count to zero.
 */
#include "toolkit/storage/memory_lock_bytes.h"

#include <algorithm>
#include <cstring>

MemoryLockBytes::MemoryLockBytes(unsigned char* buffer, ULONG capacity, ULONG initialSize)
    : buffer_(buffer), capacity_(buffer ? capacity : 0), highWater_(std::min(initialSize, capacity_)) {}

HRESULT MemoryLockBytes::QueryInterface(REFIID, void** ppv) {
  if (ppv) *ppv = nullptr;
  return STG_E_INVALIDFUNCTION;
}

ULONG MemoryLockBytes::AddRef() { return ++refs_; }

ULONG MemoryLockBytes::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT MemoryLockBytes::ReadAt(ULARGE_INTEGER offset, void* pv, ULONG cb, ULONG* pcbRead) {
  ULONG count = 0;
  if (cb != 0 && offset.QuadPart < capacity_) {
    // Reads are bounded by capacity, not the high-water mark: capacity 100, offset 90 and cb 20
    // copy 10 bytes and still succeed.
    count = static_cast<ULONG>(std::min<ULONGLONG>(cb, capacity_ - offset.QuadPart));
    std::memcpy(pv, buffer_ + offset.QuadPart, count);
  }
  if (pcbRead) *pcbRead = count;
  return S_OK;
}

HRESULT MemoryLockBytes::WriteAt(ULARGE_INTEGER offset, const void* pv, ULONG cb, ULONG* pcbWritten) {
  if (cb == 0) {
    if (pcbWritten) *pcbWritten = 0;
    return S_OK;
  }
  ULONG count = 0;
  if (offset.QuadPart < capacity_) {
    count = static_cast<ULONG>(std::min<ULONGLONG>(cb, capacity_ - offset.QuadPart));
    std::memcpy(buffer_ + offset.QuadPart, pv, count);
    highWater_ = std::max(highWater_, static_cast<ULONG>(offset.QuadPart + count));
  }
  if (pcbWritten) *pcbWritten = count;
  // A write cut short at the capacity reports the bytes it did copy and fails with a full medium.
  return count < cb ? STG_E_MEDIUMFULL : S_OK;
}

HRESULT MemoryLockBytes::Flush() { return S_OK; }

// Only checks the size against capacity; the reported size does not change.
HRESULT MemoryLockBytes::SetSize(ULARGE_INTEGER cb) { return cb.QuadPart > capacity_ ? STG_E_MEDIUMFULL : S_OK; }

HRESULT MemoryLockBytes::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }

HRESULT MemoryLockBytes::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }

HRESULT MemoryLockBytes::Stat(STATSTG* statstg, DWORD) {
  if (!statstg) return STG_E_INVALIDPOINTER;
  std::memset(statstg, 0, sizeof *statstg);
  statstg->type = STGTY_LOCKBYTES;
  statstg->cbSize.QuadPart = highWater_;
  statstg->grfMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
  return S_OK;
}
