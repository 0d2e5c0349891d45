// The module's resources as the device objects load them.
#pragma once

#include "platform/wintypes.h"

// LoadString semantics on the module's string table: copies string id,
// truncated to bufferMax - 1 characters and a NUL; returns the characters
// copied, 0 when there is no such string.
int VX410LoadString(UINT id, LPSTR buffer, int bufferMax);

// Finds a bitmap resource of the module; null when there is none.
const BYTE* VX410FindBitmap(UINT id, DWORD* size);
