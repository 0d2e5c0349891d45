// The module as the device objects see it: its lock count and its resources.
#pragma once

#include "platform/wintypes.h"

// Routines that take and give back one lock on the module that serves an
// object (null: none). Each broker and camera object takes the lock once in
// its constructor and gives it back once when it is destroyed, so the module
// stays loaded while any of them lives.
struct OSRModuleLock {
  void (*lock)();
  void (*release)();
};

// LoadString semantics on the module's string table: copies string id,
// truncated to bufferMax - 1 characters and a NUL; returns the characters
// copied, 0 when there is no such string.
int VX410LoadString(UINT id, LPSTR buffer, int bufferMax);

// Finds a bitmap resource of the module; null when there is none.
const BYTE* VX410FindBitmap(UINT id, DWORD* size);
