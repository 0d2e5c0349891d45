// Caller-side descriptions of where decoded pixels go, the progress callback
// and the per-resolution record of an image.
#pragma once

#include <cstdint>

#include "toolkit/image/color_codes.h"

// One component of a caller's pixel layout.
struct PYXImageComponentDesc {
  uint32_t myColorType = PYX_COLOR_FAMILY_A;
  uint32_t myDataType = 0;  // 0: one unsigned byte per sample
  uint32_t horzSubSampFactor = 1;
  uint32_t vertSubSampFactor = 1;
  int32_t columnStride = 0;  // bytes to the same sample of the next pixel
  int32_t lineStride = 0;    // bytes to the same sample of the line below
  uint8_t* theData = nullptr;  // sample of the rectangle's top-left pixel
};

struct PYXImageDesc {
  uint32_t numberOfComponents = 0;  // 1 to 4
  uint32_t reserved1 = 0;
  uint32_t reserved2 = 0;
  uint8_t reserved3 = 0;
  PYXImageComponentDesc components[4];
};

// Returns non-zero to stop the running operation (which then returns 33).
using PYXProgressFunction = short (*)(int32_t total, int32_t done, void* userData);

// Per-resolution record of an image.
struct PYXResolutionEntry {
  int32_t compressionOption = 0;  // 0 none, 3 or 4 JPEG
  uint8_t jpegQuality = 0;
  uint8_t jpegTableGroup = 0;
  int32_t dctMethod = 2;
  int32_t horizontalSubsampling = 1;
  int32_t verticalSubsampling = 1;
  int32_t decimation = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t present = 0;
};

struct PYXResolution {
  uint16_t numberOfResolutions = 0;
  PYXResolutionEntry entries[29];
};

// Toolkit result codes used by the image engine.
enum : int {
  PYX_RC_OK = 0,
  PYX_RC_GENERIC = 1,
  PYX_RC_TILE_DECODE = 3,
  PYX_RC_NO_MAPPING = 5,
  PYX_RC_INIT = 6,
  PYX_RC_MEMORY = 7,
  PYX_RC_TOO_MANY_RESOLUTIONS = 8,
  PYX_RC_RESOLUTION = 10,
  PYX_RC_HANDLE = 11,
  PYX_RC_COLOR_ABSENT = 19,
  PYX_RC_NOT_IMPLEMENTED = 20,
  PYX_RC_NULL_OUT = 21,
  PYX_RC_COMPOBJ_CLASS = 24,
  PYX_RC_COMPOBJ_MISSING = 25,
  PYX_RC_SUMMARY = 26,
  PYX_RC_CANCELLED = 33,
  PYX_RC_TILE_NUMBER = 40,
  PYX_RC_RESOLUTION_COUNT = 42,
  PYX_RC_TILE_BUFFER = 46,
  PYX_RC_NO_CONVERTER = 52,
  PYX_RC_NO_MANAGER_FOR_CONVERSION = 53,
  PYX_RC_NOT_INITIALISED = 55,
  PYX_RC_RECTANGLE = 57,
  PYX_RC_BAD_ARGUMENT = 87,
  PYX_RC_IMAGE_CONTENTS = 90,
  PYX_RC_STATE = 100,
  PYX_RC_OPEN_IMAGE = 9000,
  PYX_RC_OPEN_VIEW = 9001,
  PYX_RC_OPEN_VIEW_TRANSFORM = 9002,
  PYX_RC_NOT_A_VIEW = 10220,
  PYX_RC_NULL_FILE_NAME = 10222,
};
