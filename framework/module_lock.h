// The lock count of the module that links this library: one lock per live
// broker, camera object and control, per class-factory LockServer(TRUE) and
// per class object a client holds. The module can be unloaded when it is 0.
// Changed only with interlocked operations, from any thread.
#pragma once

#include "platform/wintypes.h"

void VX410LockModule();
void VX410UnlockModule();
LONG VX410ModuleLocks();

// Holds one lock for its own lifetime: a member of an object that keeps the
// module loaded while it lives.
class CModuleLockHolder {
 public:
  CModuleLockHolder() { VX410LockModule(); }
  ~CModuleLockHolder() { VX410UnlockModule(); }
  CModuleLockHolder(const CModuleLockHolder&) = delete;
  CModuleLockHolder& operator=(const CModuleLockHolder&) = delete;
};
