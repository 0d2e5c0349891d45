#include "framework/module_lock.h"

#include "platform/kernel.h"

namespace {

LONG volatile g_locks = 0;

// Filled from any thread: a slot is claimed by an interlocked count, then
// its routine is stored.
void* volatile g_unload[kModuleUnloadRoutines] = {};
LONG volatile g_unloadCount = 0;

}  // namespace

void VX410LockModule() { InterlockedIncrement(&g_locks); }

void VX410UnlockModule() { InterlockedDecrement(&g_locks); }

LONG VX410ModuleLocks() { return InterlockedCompareExchange(&g_locks, 0, 0); }

void VX410AtModuleUnload(void (*release)()) {
  LONG slot = InterlockedIncrement(&g_unloadCount) - 1;
  // Beyond the table the state stays, as it would in a program.
  if (slot < kModuleUnloadRoutines)
    InterlockedExchangePointer(&g_unload[slot], reinterpret_cast<void*>(release));
}

void VX410RunModuleUnload() {
  for (int i = kModuleUnloadRoutines - 1; i >= 0; --i) {
    void* routine = InterlockedExchangePointer(&g_unload[i], nullptr);
    if (routine) reinterpret_cast<void (*)()>(routine)();
  }
}
