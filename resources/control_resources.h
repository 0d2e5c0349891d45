// The control's strings: the texts of its error codes (string 10176 + code)
// and the camera model names, gathered into the module's tables by
// resources/vx410_resources.cpp.
#pragma once

#include <cstddef>

#include "platform/wintypes.h"

struct VX410StringResource;

// The text of error code c is string IDS_CONTROL_ERROR_BASE + c.
constexpr UINT IDS_CONTROL_ERROR_BASE = 10176;
// Camera model names (41252, "OSTREL VX400/VX410", is IDS_CAMERA_DESCRIPTION).
constexpr UINT IDS_CAMERA_TYPE_VX400 = 41255;
constexpr UINT IDS_CAMERA_TYPE_VX410 = 41256;

const VX410StringResource* ControlStrings(std::size_t* count);
