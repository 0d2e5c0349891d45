/*
 * Holds one PYXResolutionary per resolution of a stored image and forwards tile reads, filling
 * info and cache calls to it. The constructor checks that the stored resolution count matches the
 * pyramid the size implies and that all resolutions share one colour space. When only one
 * resolution is stored, only the full-size slot is filled. Every forwarding call first passes
 * through check, which turns a bad number or an empty slot into an error object.
 */
#include "toolkit/image/tiler.h"
#include "toolkit/storage/out_of_memory.h"

#include <new>
#include <string>

// Halves each side, rounding up, until the image fits one tile. Example with 64x64 tiles: 300x200
// gives 150x100, then 75x50, then 38x25, so the count is 4.
ULONG PYXExpectedResolutionCount(ULONG width, ULONG height, ULONG tileWidth, ULONG tileHeight) {
  ULONG count = 1;
  while (height > tileHeight || width > tileWidth) {
    width = (width + 1) / 2;
    height = (height + 1) / 2;
    ++count;
  }
  return count;
}

namespace {
// Compares at most four components' colours, after the component count and the calibration flag.
bool sameSpace(const PYXColorSpace_T& a, const PYXColorSpace_T& b) {
  if (a.componentCount != b.componentCount || a.uncalibrated != b.uncalibrated) return false;
  for (int i = 0; i < a.componentCount && i < 4; ++i)
    if (a.components[i].color != b.components[i].color) return false;
  return true;
}
}  // namespace

// Failure comes back through error after an early return. Resolutions built before the failure
// stay in resolutions_ and are freed by the destructor.
PYXTiler::PYXTiler(PYXOLEStorage* root, ULONG storedCount, PYXOLEPropSection* imageContents, ULONG width,
                   ULONG height, PYXColorSpace_T* colorSpace, PYXOLEError*& error)
    : root_(root) {
  error = nullptr;
  if (width == 0 || height == 0) {
    error = new PYXOLEError(19, "Zero sized image in PYXTiler::PYXTiler.");
    return;
  }
  ULONG expected = PYXExpectedResolutionCount(width, height, tileWidth_, tileHeight_);
  if (expected > static_cast<ULONG>(PYX_MAX_NUM_RESOLUTIONS)) {
    error = new PYXOLEError(8, "numResolutions too large in PYXTiler constructor.");
    return;
  }
  // One stored resolution where a pyramid is expected is read as a full-size-only image. Any other
  // mismatch is an error.
  if (storedCount != expected) {
    if (storedCount != 1) {
      error = new PYXOLEError(42, "Inconsistent number of resolutions in PYXTiler::PYXTiler.");
      return;
    }
    nonHierarchical_ = true;
  }
  count_ = static_cast<int>(expected);
  // The highest number is the full size, so a non-hierarchical image builds only that slot.
  const int lowest = nonHierarchical_ ? count_ - 1 : 0;
  PYXColorSpace_T spaces[PYX_MAX_NUM_RESOLUTIONS];
  for (int r = lowest; r < count_; ++r) {
    ULONG w = 0, h = 0;
    spaces[r] = PYXEmptyColorSpace();
    PYXOLEError* e = nullptr;
    // The no-throw allocation yields null instead of throwing.
    std::unique_ptr<PYXResolutionary> res(
        new (pyxNoThrow) PYXResolutionary(r, root, imageContents, w, h, &spaces[r], e));
    if (!res) {
      delete e;
      error = new PYXOLEError(7, "Can't allocate a PYXResolutionary in PYXTiler::PYXTiler.");
      return;
    }
    // The resolution's own error is passed on unchanged, and res is freed.
    if (e) {
      error = e;
      return;
    }
    resolutions_[r] = std::move(res);
  }
  // Every resolution must describe its pixels like the full size does.
  const PYXColorSpace_T& full = spaces[count_ - 1];
  for (int r = lowest; r < count_ - 1; ++r)
    if (!sameSpace(full, spaces[r])) {
      error = new PYXOLEError(1, "Resolutions don't share one color space in PYXTiler::PYXTiler.");
      return;
    }
  // Written only once every resolution has passed the colour-space check.
  if (colorSpace) *colorSpace = full;
}

PYXTiler::~PYXTiler() { releaseResolutions(); }

void PYXTiler::releaseResolutions() {
  for (auto& r : resolutions_) r.reset();
}

// Code 10 means the number is out of range, and 23 means an empty slot, as below the full size of
// a non-hierarchical image. invalidWording only picks the message text.
PYXOLEError* PYXTiler::check(int resolution, const char* operation, bool invalidWording) const {
  if (resolution < 0 || resolution >= count_) {
    std::string m = invalidWording ? std::string("Invalid resolution in  PYXTiler::") + operation + "."
                                   : std::string("resNumber has gone off in PYXTiler::") + operation + ".";
    return new PYXOLEError(10, m.c_str());
  }
  if (!resolutions_[resolution]) {
    std::string m = invalidWording ? std::string("NULL resolution in  PYXTiler::") + operation + "."
                                   : std::string("NULL PYXResolution in PYXTiler::") + operation + ".";
    return new PYXOLEError(23, m.c_str());
  }
  return nullptr;
}

PYXOLEError* PYXTiler::readTile(ULONG tile, int resolution, unsigned char* buffer, ULONG capacity, ULONG& size,
                                PYXTileInfo& info) {
  if (PYXOLEError* e = check(resolution, "readTile", false)) return e;
  return resolutions_[resolution]->readTile(tile, buffer, capacity, size, info);
}

PYXOLEError* PYXTiler::readTile(ULONG tile, int resolution, PYXTileInfo& info, ULONG& size) {
  if (PYXOLEError* e = check(resolution, "readTile", false)) return e;
  return resolutions_[resolution]->readTile(tile, info, size);
}

PYXOLEError* PYXTiler::getTileFillingInfo(int resolution, ULONG& width, ULONG& height, ULONG& tileWidth,
                                          ULONG& tileHeight, ULONG& wholeTilesAcross, ULONG& remainingWidth,
                                          ULONG& wholeTilesDown, ULONG& remainingHeight, LONG& decimation) {
  if (PYXOLEError* e = check(resolution, "getTileFillingInfo", true)) return e;
  // The resolution takes width, height and decimation after the tile counts, unlike this method's
  // own order.
  return resolutions_[resolution]->getTileFillingInfo(tileWidth, tileHeight, wholeTilesAcross, remainingWidth,
                                                      wholeTilesDown, remainingHeight, width, height, decimation);
}

PYXOLEError* PYXTiler::getCachedDecompressedTile(ULONG tile, int resolution, unsigned char*& buffer) {
  // Cleared first so a failed check leaves no old pointer behind.
  buffer = nullptr;
  if (PYXOLEError* e = check(resolution, "getCachedDecompressedTile", false)) return e;
  return resolutions_[resolution]->getCachedDecompressedTile(tile, buffer);
}

PYXOLEError* PYXTiler::cacheDecompressedTile(ULONG tile, int resolution, const PYXTileInfo& info,
                                             const unsigned char* data, ULONG size) {
  if (PYXOLEError* e = check(resolution, "cacheDecompressedTile", false)) return e;
  return resolutions_[resolution]->cacheDecompressedTile(tile, info, data, size);
}

PYXOLEError* PYXTiler::purgeTileCacheMemory() {
  const int lowest = nonHierarchical_ ? count_ - 1 : 0;
  // Stops at the first empty slot, leaving higher resolutions' caches unfreed.
  for (int r = lowest; r < count_; ++r) {
    if (!resolutions_[r]) return new PYXOLEError(23, "NULL PYXResolution in PYXTiler::purgeTileCacheMemory.");
    resolutions_[r]->freeDecompressedTileCache();
  }
  return nullptr;
}
