/*
 * Serves the module's strings and bitmaps; each call first runs VX410EnsureResources, then looks
 * the resource up in VX410ResourceModule().
 */
#include "framework/module.h"

#include "platform/winuser.h"
#include "resources/vx410_resources.h"

int VX410LoadString(UINT id, LPSTR buffer, int bufferMax) {
  VX410EnsureResources();
  return LoadStringA(reinterpret_cast<HINSTANCE>(VX410ResourceModule()), id, buffer, bufferMax);
}

const BYTE* VX410FindBitmap(UINT id, DWORD* size) {
  VX410EnsureResources();
  HMODULE module = VX410ResourceModule();
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), RT_BITMAP);
  if (!found) return nullptr;
  HGLOBAL data = LoadResource(module, found);
  if (!data) return nullptr;
  *size = SizeofResource(module, found);
  return static_cast<const BYTE*>(LockResource(data));
}
