// The import-engine lock: serialises every operation that talks to the camera
// between the host's thread and the import worker.
//
// The worker holds it across calls into sinks that live on the host's thread
// (progress, completion, error raises wait there until the host answers), so
// a thread that waits for this lock keeps dispatching its messages: the host
// blocked here still runs the worker's calls, and neither waits for the other
// for ever. Recursive, like a critical section.
#pragma once

#include "platform/kernel.h"

class CImportLock {
 public:
  CImportLock();
  ~CImportLock();
  CImportLock(const CImportLock&) = delete;
  CImportLock& operator=(const CImportLock&) = delete;

  // Enters, dispatching this thread's messages while another thread holds
  // the lock. With `abandon`, gives up and returns false once that event is
  // set (the worker passes its exit event).
  bool Enter(HANDLE abandon = nullptr);
  void Leave();

 private:
  CRITICAL_SECTION section_;
  HANDLE released_;  // auto-reset; set after every Leave
};

// Holds the import lock for a scope.
class CImportLockHolder {
 public:
  explicit CImportLockHolder(CImportLock& lock) : lock_(lock) { held_ = lock_.Enter(); }
  CImportLockHolder(CImportLock& lock, HANDLE abandon) : lock_(lock) { held_ = lock_.Enter(abandon); }
  ~CImportLockHolder() {
    if (held_) lock_.Leave();
  }
  CImportLockHolder(const CImportLockHolder&) = delete;
  CImportLockHolder& operator=(const CImportLockHolder&) = delete;

  bool Held() const { return held_; }

 private:
  CImportLock& lock_;
  bool held_ = false;
};
