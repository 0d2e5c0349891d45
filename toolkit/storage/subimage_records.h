// Records of a resolution's subimage header stream; every field is 32-bit and
// stored low byte first.
#pragma once

#include "platform/wintypes.h"

struct PYXSubImageHeaderFixedPortion {
  ULONG headerLength = 36;
  ULONG width = 0;
  ULONG height = 0;
  ULONG numberOfTiles = 0;
  ULONG tileWidth = 0;
  ULONG tileHeight = 0;
  ULONG numberOfChannels = 0;
  ULONG tileHeaderTableOffset = 36;
  ULONG tileHeaderLength = 16;
};
constexpr LONG PYX_SUBIMAGE_FIXED_PORTION_SIZE = 36;

struct PYXTileHeader {
  ULONG tileOffset = 0;
  ULONG tileSize = 0;
  ULONG compressionType = 0;
  ULONG compressionSubtype = 0;
};
constexpr LONG PYX_TILE_HEADER_SIZE = 16;
