// The control's strings and pictures, gathered into the module's tables by
// resources/vx410_resources.cpp: the texts of its error codes (string 10176 +
// code), the camera model names, the icon it draws where a container shows it
// and the bitmap a container's toolbox shows for it.
#pragma once

#include <cstddef>

#include "platform/wintypes.h"

struct VX410StringResource;

// Strings: the text of error code c is string IDS_CONTROL_ERROR_BASE + c.
constexpr UINT IDS_CONTROL_ERROR_BASE = 10176;
// Camera model names (41252, "OSTREL VX400/VX410", is IDS_CAMERA_DESCRIPTION).
constexpr UINT IDS_CAMERA_TYPE_VX400 = 41255;
constexpr UINT IDS_CAMERA_TYPE_VX410 = 41256;

// The strings above, for the module's table (control_strings.cpp).
const VX410StringResource* ControlStrings(std::size_t* count);

// Icons: the group (RT_GROUP_ICON) and its one 32 x 32 image (RT_ICON).
constexpr UINT IDI_VX410 = 204;
constexpr UINT IDI_VX410_IMAGE = 1;  // the RT_ICON id the group names
constexpr int kControlIconSide = 32;

// Bitmaps: the toolbox picture (16 x 16, 24-bit packed DIB).
constexpr UINT IDB_TOOLBOX = 1;
constexpr int kToolboxBitmapSide = 16;

// The group directory of icon 204.
const BYTE* ControlIconGroupBytes(DWORD* size);
// Its image: a 40-byte header with the doubled height, 32 x 32 pixels of 24
// bits, then the 1-bit AND mask (set where the container shows through).
const BYTE* ControlIconImageBytes(DWORD* size);
// Bitmap 1.
const BYTE* ToolboxBitmapBytes(DWORD* size);

// Whether pixel (x, y) of the icon, y counted from the top, is opaque, and
// its colour as 0x00BBGGRR; for tests that look at what was drawn.
bool ControlIconPixel(int x, int y, DWORD* colour);
