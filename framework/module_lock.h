// The lock count of the module that links this library: one lock per live
// broker, camera object and control, per class-factory LockServer(TRUE) and
// per class object a client holds. The module can be unloaded when it is 0.
// Changed only with interlocked operations, from any thread.
#pragma once

#include "platform/wintypes.h"

void VX410LockModule();
void VX410UnlockModule();
LONG VX410ModuleLocks();

// State that a library of the module keeps for the module's whole life (the
// loaded driver's functions, process-wide locks) is never freed while the
// module may still be called. Each piece registers a routine that frees it;
// the module runs them when it is unloaded with no object of it alive. In a
// program that links the libraries directly nothing runs them and the state
// lives until the process ends. At most kModuleUnloadRoutines routines.
inline constexpr int kModuleUnloadRoutines = 16;
void VX410AtModuleUnload(void (*release)());
// Runs the registered routines, newest first, each once.
void VX410RunModuleUnload();

// Holds one lock for its own lifetime: a member of an object that keeps the
// module loaded while it lives.
class CModuleLockHolder {
 public:
  CModuleLockHolder() { VX410LockModule(); }
  ~CModuleLockHolder() { VX410UnlockModule(); }
  CModuleLockHolder(const CModuleLockHolder&) = delete;
  CModuleLockHolder& operator=(const CModuleLockHolder&) = delete;
};
