// The one holder of a critical section for a scope: entered on construction,
// left on destruction, so no return path can leave a section held.
#pragma once

#include "platform/kernel.h"

class CCriticalSectionLock {
 public:
  explicit CCriticalSectionLock(CRITICAL_SECTION* section) : section_(section) { EnterCriticalSection(section_); }
  ~CCriticalSectionLock() { LeaveCriticalSection(section_); }
  CCriticalSectionLock(const CCriticalSectionLock&) = delete;
  CCriticalSectionLock& operator=(const CCriticalSectionLock&) = delete;

 private:
  CRITICAL_SECTION* section_;
};
