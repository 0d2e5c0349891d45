// Compiled-in resources of a module: a string table keyed by 16-bit ids and
// typed binary resources (RT_BITMAP packed DIBs, icons, anything else). A
// module registers its tables under its module handle when it is loaded and
// removes them before it is unloaded; LoadStringA/W (platform/winuser.h) and
// FindResourceA/LoadResource/LockResource/SizeofResource (platform/kernel.h)
// then find them through that handle.
//
// A shared object (the module) registers from its load-time code, e.g.
//
//   static const VX410StringResource kStrings[] = {{41250, "Name"}, ...};
//   static const VX410BinaryResource kItems[] = {{RT_BITMAP, 202, bytes, sizeof bytes}};
//   static const VX410ResourceTable kTable = {kStrings, std::size(kStrings), kItems, std::size(kItems)};
//   static HMODULE self;
//   __attribute__((constructor)) static void Attach() {
//     GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&kTable), &self);
//     VX410RegisterResources(self, &kTable);
//   }
//   __attribute__((destructor)) static void Detach() { VX410UnregisterResources(self); }
//
// A static library linked into a test program does the same (the handle is
// then the program's, GetModuleHandleA(nullptr)); keep the registration in a
// file the program references, or call it from the test's set-up, because
// the linker drops unreferenced objects of a static library.
// The tables are not copied: they must outlive the registration.
#pragma once

#include "platform/kernel.h"

struct VX410StringResource {
  WORD id;
  const char* text;  // UTF-8
};

struct VX410BinaryResource {
  LPCSTR type;  // RT_BITMAP, RT_ICON, RT_GROUP_ICON, RT_RCDATA or MAKEINTRESOURCEA(n)
  WORD id;
  const BYTE* data;
  DWORD size;
};

struct VX410ResourceTable {
  const VX410StringResource* strings;
  SIZE_T stringCount;
  const VX410BinaryResource* items;
  SIZE_T itemCount;
};

// Replaces any table registered for the module. FALSE for a null module or
// table (ERROR_INVALID_PARAMETER).
STDAPI_(BOOL) VX410RegisterResources(HMODULE module, const VX410ResourceTable* table);
STDAPI_(void) VX410UnregisterResources(HMODULE module);
