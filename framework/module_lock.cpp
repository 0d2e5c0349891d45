#include "framework/module_lock.h"

#include "platform/kernel.h"

namespace {

LONG volatile g_locks = 0;

}  // namespace

void VX410LockModule() { InterlockedIncrement(&g_locks); }

void VX410UnlockModule() { InterlockedDecrement(&g_locks); }

LONG VX410ModuleLocks() { return InterlockedCompareExchange(&g_locks, 0, 0); }
