// The lock count of the module that links this library: one lock per live
// broker, camera object and control, per class-factory LockServer(TRUE) and
// per class object a client holds. The module can be unloaded when it is 0.
// Changed only with interlocked operations, from any thread.
#pragma once

#include "platform/wintypes.h"

void VX410LockModule();
void VX410UnlockModule();
LONG VX410ModuleLocks();
