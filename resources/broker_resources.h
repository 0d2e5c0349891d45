// The device broker's strings and picture, gathered into the module's tables
// by resources/vx410_resources.cpp.
#pragma once

#include <cstddef>

#include "platform/wintypes.h"

struct VX410StringResource;

// Strings.
constexpr UINT IDS_BROKER_VX410_DEVICE = 41249;  // default description of a VX410; "%d" is the port
constexpr UINT IDS_BROKER_NAME = 41250;
constexpr UINT IDS_BROKER_VX400_DEVICE = 41254;  // default description of a VX400; "%d" is the port

// Bitmaps: packed 24-bit DIBs, 80 x 80.
constexpr UINT IDB_BROKER = 201;

const VX410StringResource* BrokerStrings(std::size_t* count);
// The broker picture (bitmap 201): the 40-byte header and 80 x 80 pixels.
const BYTE* BrokerBitmapBytes(DWORD* size);
