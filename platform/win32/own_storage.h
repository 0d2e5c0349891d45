// This project's compound-file engine on a caller's ILockBytes, under names
// of its own: on Windows the Stg* names belong to the system.
#pragma once

#include "platform/objidl.h"

STDAPI VX410StgCreateDocfileOnILockBytes(ILockBytes* lkbyt, DWORD grfMode, DWORD reserved, IStorage** ppstg);
STDAPI VX410StgOpenStorageOnILockBytes(ILockBytes* lkbyt, DWORD grfMode, IStorage** ppstg);
