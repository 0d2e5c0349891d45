// The rectangle reader of an image: works out which tiles a rectangle (or a
// single tile) touches, maps the image's channels onto the caller's
// components, copies the covered parts of the decoded tiles and converts
// colour where the caller asked for another space.
#pragma once

#include <cstdint>
#include <vector>

#include "toolkit/image/color_codes.h"
#include "toolkit/image/image_desc.h"

// Geometry of one resolution.
struct PYXTileGeometry {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t tileWidth = 64;
  uint32_t tileHeight = 64;
  uint32_t across() const { return tileWidth ? width / tileWidth + (width % tileWidth ? 1 : 0) : 0; }
  uint32_t down() const { return tileHeight ? height / tileHeight + (height % tileHeight ? 1 : 0) : 0; }
  uint32_t tileCount() const { return across() * down(); }
};

struct tileFillingRecord {
  uint32_t used = 0;
  uint32_t xStart = 0;
  uint32_t yStart = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t destX = 0;
  uint32_t destY = 0;
};

// Hands out one decoded tile: interleaved channels in the image's order (or
// the canonical order when the codec converted colour inside the tile).
class PYXDecodedTileSource {
public:
  virtual ~PYXDecodedTileSource() = default;
  // Tiles are asked for in increasing order; the data stays valid until the
  // next call or the end of the read.
  virtual int decodedTile(uint32_t tile, const uint8_t*& data, bool& convertedInside) = 0;
  // Brackets one read: the tiles it will ask for, in order, so a source may
  // decode ahead. endTiles comes on every way out of a read that began.
  virtual void beginTiles(const std::vector<uint32_t>& /*tiles*/) {}
  virtual void endTiles() {}
};

// How image channels reach the caller's components.
enum class PYXReadMapping { Direct, MonochromeToThree, MonochromeToYCC, YCCToRGB, RGBToYCC };

struct PYXReadPlan {
  PYXReadMapping mapping = PYXReadMapping::Direct;
  int channel[4] = {0, 0, 0, 0};    // image channel per caller component
  int canonical[4] = {0, 0, 0, 0};  // its place in a tile converted by the codec
  bool perTileConversion = false;   // four-channel conversion of each tile
  int wholeConversion = 0;          // 0 none, else the converter type
  uint32_t descConcise = 0;
};

class PYXRectReader {
public:
  // Rectangle mode when singleTile is false (inclusive corners), else the
  // tile number `tile`. Returns a toolkit code.
  int computeFilling(const PYXTileGeometry& g, bool singleTile, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                     uint32_t tile);
  // Chooses the channel mapping; 0, 5, 19, 50 or 51.
  static int plan(const PYXColorSpace_T& image, uint32_t imageConcise, const PYXImageDesc& desc, PYXReadPlan& out);
  // The whole read after computeFilling.
  int read(const PYXTileGeometry& g, const PYXColorSpace_T& image, uint32_t imageConcise, const PYXImageDesc* desc,
           PYXDecodedTileSource& tiles, PYXProgressFunction progress, void* userData);

  const std::vector<tileFillingRecord>& records() const { return records_; }
  uint32_t firstTile() const { return first_; }
  uint32_t lastTile() const { return last_; }

private:
  int convertWhole(const PYXImageDesc& desc, const PYXReadPlan& plan, uint32_t width, uint32_t height);
  int convertTile(const PYXColorSpace_T& image, uint32_t imageConcise, const uint8_t* tile, bool convertedInside,
                  const PYXTileGeometry& g, const uint8_t*& out);

  std::vector<tileFillingRecord> records_;
  std::vector<uint32_t> usedTiles_;
  std::vector<uint8_t> scratch_;
  uint32_t first_ = 0;
  uint32_t last_ = 0;
  uint32_t regionWidth_ = 0;
  uint32_t regionHeight_ = 0;
};
