// The tiler of an image: owns one resolution object per resolution number
// (0 smallest, count - 1 full size) and routes every per-resolution request
// to the right one after checking the number.
#pragma once

#include <array>
#include <memory>

#include "toolkit/image/color_codes.h"
#include "toolkit/storage/ole_error.h"
#include "toolkit/storage/resolutionary.h"

class PYXOLEStorage;
class PYXOLEPropSection;

inline constexpr int PYX_MAX_NUM_RESOLUTIONS = 29;
// The tile size the reader handles: every resolution of an image it opens
// must be cut into tiles of this size.
inline constexpr ULONG PYX_TILE_WIDTH = 64;
inline constexpr ULONG PYX_TILE_HEIGHT = 64;
inline bool PYXIsSupportedTileSize(ULONG tileWidth, ULONG tileHeight) {
  return tileWidth == PYX_TILE_WIDTH && tileHeight == PYX_TILE_HEIGHT;
}

// The resolution count a full-size image of width x height needs with tiles
// of the given size: halve (rounding up) until one tile holds it.
ULONG PYXExpectedResolutionCount(ULONG width, ULONG height, ULONG tileWidth = 64, ULONG tileHeight = 64);

class PYXTiler {
public:
  // Opens the resolutions of an existing image. A stored count of 1 for an
  // image that needs more makes it non-hierarchical; any other mismatch is 42.
  PYXTiler(PYXOLEStorage* root, ULONG storedCount, PYXOLEPropSection* imageContents, ULONG width, ULONG height,
           PYXColorSpace_T* colorSpace, PYXOLEError*& error);
  virtual ~PYXTiler();
  PYXTiler(const PYXTiler&) = delete;
  PYXTiler& operator=(const PYXTiler&) = delete;

  // Stored bytes of a tile (tile number first, resolution second).
  virtual PYXOLEError* readTile(ULONG tile, int resolution, unsigned char* buffer, ULONG capacity, ULONG& size,
                                PYXTileInfo& info);
  // Tile information without the data.
  virtual PYXOLEError* readTile(ULONG tile, int resolution, PYXTileInfo& info, ULONG& size);
  virtual PYXOLEError* getTileFillingInfo(int resolution, ULONG& width, ULONG& height, ULONG& tileWidth,
                                          ULONG& tileHeight, ULONG& wholeTilesAcross, ULONG& remainingWidth,
                                          ULONG& wholeTilesDown, ULONG& remainingHeight, LONG& decimation);
  virtual PYXOLEError* getCachedDecompressedTile(ULONG tile, int resolution, unsigned char*& buffer);
  virtual PYXOLEError* cacheDecompressedTile(ULONG tile, int resolution, const PYXTileInfo& info,
                                             const unsigned char* data, ULONG size);
  virtual PYXOLEError* purgeTileCacheMemory();
  virtual void makeNonHierarchical() { nonHierarchical_ = true; }
  virtual void makeHierarchical() { nonHierarchical_ = false; }
  // Releases every resolution object without flushing.
  virtual void releaseResolutions();

  int numberOfResolutions() const { return count_; }
  bool isNonHierarchical() const { return nonHierarchical_; }
  PYXOLEStorage* rootStorage() const { return root_; }
  ULONG tileWidth() const { return tileWidth_; }
  ULONG tileHeight() const { return tileHeight_; }
  PYXResolutionary* resolution(int r) const { return (r >= 0 && r < count_) ? resolutions_[r].get() : nullptr; }

private:
  PYXOLEError* check(int resolution, const char* operation, bool invalidWording) const;

  std::array<std::unique_ptr<PYXResolutionary>, PYX_MAX_NUM_RESOLUTIONS> resolutions_;
  int count_ = 0;
  PYXOLEStorage* root_;
  ULONG tileWidth_ = PYX_TILE_WIDTH;
  ULONG tileHeight_ = PYX_TILE_HEIGHT;
  bool nonHierarchical_ = false;
};
