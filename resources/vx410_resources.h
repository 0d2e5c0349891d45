// Resource identifiers of the module and the call that registers its tables.
#pragma once

#include <vector>

#include "platform/wintypes.h"

struct VX410StringResource;
struct VX410BinaryResource;

// Strings.
constexpr UINT IDS_NO_INPUT_EVENT_SINK = 101;
constexpr UINT IDS_NOT_ENOUGH_MEMORY = 103;
constexpr UINT IDS_MAP_VIEW_FAILED = 105;
constexpr UINT IDS_CREATE_MAPPING_FILE_FAILED = 109;
constexpr UINT IDS_CREATE_FILE_ACCESS_DENIED = 115;
constexpr UINT IDS_CREATE_FILE_WRITE_PROTECTED = 117;
// The persistence stream.
constexpr UINT IDS_PERSIST_VERSION = 2804;
constexpr UINT IDS_PERSIST_WRONG_VERSION = 3100;
constexpr UINT IDS_PERSIST_CORRUPT = 3102;
constexpr UINT IDS_PERSIST_WRITE = 3104;
constexpr UINT IDS_PERSIST_READ = 3106;
constexpr UINT IDS_PERSIST_MEMORY = 3110;
constexpr UINT IDS_PERSIST_BAD_ATTRIBUTE = 3112;
constexpr UINT IDS_PERSIST_UNSPECIFIED = 3118;
constexpr UINT IDS_CAMERA_DESCRIPTION = 41252;

// Bitmaps: packed 24-bit DIBs.
constexpr UINT IDB_CAMERA = 202;
constexpr LONG kCameraBitmapSide = 80;

// Every string and every binary resource of the module (module_tables.cpp).
std::vector<VX410StringResource> VX410ModuleStrings();
std::vector<VX410BinaryResource> VX410ModuleItems();

// Makes the tables findable under the module that contains this library (the
// module, or a test program); later calls do nothing. Safe from any thread.
void VX410EnsureResources();

// The module that contains this library.
HMODULE VX410ResourceModule();

// The camera picture (bitmap 202): the 40-byte header and 80 x 80 pixels.
const BYTE* CameraBitmapBytes(DWORD* size);
