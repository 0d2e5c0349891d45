/*
 * Reads a rectangle, or one whole tile, of a resolution into the caller's component buffers.
 * computeFilling runs first: it fills one record per tile with the covered part and its place in
 * the region, and sets the first and last tile and the region size that read relies on. plan
 * matches the caller's colours against the image's, choosing a mapping and a source channel for
 * each component. read then walks the used tiles in index order between beginTiles and endTiles,
 * converts a tile's colours when the plan asks, copies its covered part by a copy plan fixed once,
 * and may convert the finished region as a whole.
 */
#include "toolkit/image/rect_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

#include "toolkit/image/color_conv.h"
#include "toolkit/image/toolkit_manager.h"
#include "toolkit/storage/out_of_memory.h"

namespace {

// Colours 20-22 are read like red, green and blue.
uint32_t readAs(uint32_t color) { return (color >= 20 && color <= 22) ? color - 17 : color; }

// Index of the first of at most four image components whose colour, with 20-22 read as 3-5, equals
// `color`; -1 when none matches.
int findChannel(const PYXColorSpace_T& image, uint32_t color) {
  for (int i = 0; i < image.componentCount && i < 4; ++i)
    if (readAs(image.components[i].color) == color) return i;
  return -1;
}

// Where a colour sits in a tile that was colour-converted inside the decoder: colours 0 and 3 at
// byte 0, 1 and 4 at byte 1, 2 and 5 at byte 2, 27 at byte 3. Any other colour keeps the channel
// found by colour.
int canonicalOf(uint32_t color, int fallback) {
  switch (color) {
    case 0:
    case 3: return 0;
    case 1:
    case 4: return 1;
    case 2:
    case 5: return 2;
    case 27: return 3;
    default: return fallback;
  }
}

// Normalises the colours through readAs before deriving the concise code, which is written through
// `concise`. The derived flags are dropped and only the result code is returned.
int derive(uint32_t count, const uint32_t* colors, uint32_t& concise) {
  uint32_t flags = 0;
  uint32_t normal[4];
  for (uint32_t i = 0; i < count && i < 4; ++i) normal[i] = readAs(colors[i]);
  return PYXDeriveConciseColor(count, normal, concise, flags);
}


// How the covered part of a tile reaches the caller's components, chosen once
// per read so the per-tile work is straight copies.
struct CopyPlan {
  // PerComponent is the default, so every early return from planCopy leaves the general path that
  // honours each component's own strides.
  enum Kind { Rows, Packed3, Packed, PerComponent } kind = PerComponent;
  uint32_t n = 0;           // caller components
  uint32_t channels = 0;    // image channels per decoded pixel
  uint8_t* base = nullptr;  // Rows, Packed3, Packed: first byte of the caller's pixel
  ptrdiff_t pixel = 0;      // their column stride
  ptrdiff_t line = 0;       // their line stride
  // Offset of component i from `base`, always inside one pixel of `pixel` bytes.
  int dest[4] = {0, 0, 0, 0};  // byte of component i inside the caller's pixel
};

// Interleaved destinations: every component with the same strides, all
// inside one pixel of `pixel` bytes, each at its own byte, lines apart (so
// the order of the writes cannot matter).
CopyPlan planCopy(const PYXImageDesc& desc, uint32_t channels, uint32_t regionWidth) {
  CopyPlan p;
  p.n = desc.numberOfComponents;
  p.channels = channels;
  const PYXImageComponentDesc* c = desc.components;
  // Component 0's strides are the reference; any component with different strides leaves the plan
  // PerComponent.
  const int32_t col = c[0].columnStride, line = c[0].lineStride;
  uint8_t* lowest = c[0].theData;
  // The lowest start address becomes the pixel's first byte, so offsets from it are never negative
  // for a valid layout.
  for (uint32_t i = 1; i < p.n; ++i) {
    if (c[i].columnStride != col || c[i].lineStride != line) return p;
    lowest = std::min(lowest, c[i].theData);
  }
  // The pixel must hold all n components and be at most 4 bytes. A negative column stride also
  // fails here, being below n.
  if (col < static_cast<int32_t>(p.n) || col > 4) return p;
  // Whole region lines must not overlap. Example: a 3-byte pixel and a 100-pixel region need
  // |line| >= 300; a negative line stride (bottom-up) is allowed.
  if (std::abs(int64_t{line}) < int64_t{col} * regionWidth) return p;
  bool seen[4] = {false, false, false, false};
  for (uint32_t i = 0; i < p.n; ++i) {
    const ptrdiff_t d = c[i].theData - lowest;
    // Offsets must lie inside the pixel and be distinct. Example: three components starting at
    // lowest+2, +1 and +0 give dest {2, 1, 0}.
    if (d < 0 || d >= col || seen[d]) return p;
    seen[d] = true;
    p.dest[i] = static_cast<int>(d);
  }
  p.base = lowest;
  p.pixel = col;
  p.line = line;
  // Packed3 only when exactly three components fill a 3-byte pixel; Packed covers the other
  // interleaved layouts.
  p.kind = col == 3 && p.n == 3 ? CopyPlan::Packed3 : CopyPlan::Packed;
  return p;
}

// Sources per component for one tile; whole-row copies when the caller's
// pixel is the tile's pixel byte for byte.
CopyPlan::Kind kindFor(const CopyPlan& p, const int* source) {
  // Only an interleaved plan can become whole-row copies.
  if (p.kind != CopyPlan::Packed && p.kind != CopyPlan::Packed3) return p.kind;
  // Decided per tile because `source` is either the found channels or the canonical positions.
  // Example: a 3-channel tile, caller pixel of 3 bytes, dest {0,1,2} and source {0,1,2} give Rows,
  // so each line is one memcpy.
  if (p.pixel == static_cast<ptrdiff_t>(p.channels) && p.n == p.channels) {
    bool same = true;
    for (uint32_t i = 0; i < p.n; ++i) same = same && p.dest[i] == source[i];
    if (same) return CopyPlan::Rows;
  }
  return p.kind;
}

// The bitmap layout from three-channel tiles: each pixel's bytes reversed.
// Five pixels per step through a byte shuffle where the processor has one.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PYX_HAVE_SHUFFLE 1
__attribute__((target("ssse3"))) void reverseRowsShuffle(const uint8_t* src, ptrdiff_t srcLine, uint8_t* dst,
                                                          ptrdiff_t dstLine, uint32_t width, uint32_t height) {
  // Swaps bytes 0 and 2 of each of the five 3-byte pixels in 16 bytes; byte 15 keeps its place.
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  for (uint32_t y = 0; y < height; ++y, src += srcLine, dst += dstLine) {
    uint32_t x = 0;
    // 16 bytes read and written per step, 15 of them whole pixels: the 16th
    // byte is the next pixel's and is written again by the next step; the
    // last steps stay inside the line.
    for (; x + 6 <= width; x += 5) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + size_t{x} * 3));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + size_t{x} * 3), _mm_shuffle_epi8(v, order));
    }
    // The remaining pixels, up to five, are done one by one.
    for (; x < width; ++x) {
      const uint8_t a = src[x * 3], b = src[x * 3 + 1], c = src[x * 3 + 2];
      dst[x * 3] = c;
      dst[x * 3 + 1] = b;
      dst[x * 3 + 2] = a;
    }
  }
}

bool haveShuffle() {
  // The processor feature is queried once; the static local is initialised once even with several
  // threads.
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}
#endif

// Three bytes out per pixel, from a tile of S channels; the order in the
// caller's pixel (d0, d1, d2 take channels s0, s1, s2) is fixed for the read.
template <int S>
void copyPacked3(const uint8_t* src, ptrdiff_t srcLine, uint8_t* dst, ptrdiff_t dstLine, uint32_t width,
                 uint32_t height, const int* dest, const int* source) {
  // The caller's byte k takes channel m[k].
  int m[3];
  // Inverts the component-to-byte map into byte-to-channel. Example: dest {2,1,0} with source
  // {0,1,2} gives m = {2,1,0}.
  for (int i = 0; i < 3; ++i) m[dest[i]] = source[i];
  // With a 3-channel tile this is a plain reversal of each pixel's bytes, taken by the shuffle
  // when available, else by the loop below.
  if (S == 3 && m[0] == 2 && m[1] == 1 && m[2] == 0) {  // the bitmap layout: reversed
#ifdef PYX_HAVE_SHUFFLE
    if (haveShuffle()) return reverseRowsShuffle(src, srcLine, dst, dstLine, width, height);
#endif
    for (uint32_t y = 0; y < height; ++y, src += srcLine, dst += dstLine) {
      const uint8_t* s = src;
      uint8_t* d = dst;
      for (uint32_t x = 0; x < width; ++x, s += 3, d += 3) {
        const uint8_t a = s[0], b = s[1], c = s[2];
        d[0] = c;
        d[1] = b;
        d[2] = a;
      }
    }
    return;
  }
  // General order: each output byte reads its channel at a fixed offset within an S-byte tile
  // pixel.
  const int m0 = m[0], m1 = m[1], m2 = m[2];
  for (uint32_t y = 0; y < height; ++y, src += srcLine, dst += dstLine) {
    const uint8_t* s = src;
    uint8_t* d = dst;
    for (uint32_t x = 0; x < width; ++x, s += S, d += 3) {
      const uint8_t a = s[m0], b = s[m1], c = s[m2];
      d[0] = a;
      d[1] = b;
      d[2] = c;
    }
  }
}

// n bytes of a P-byte caller pixel from a tile of S channels.
template <int S, int P>
void copyPacked(const uint8_t* src, ptrdiff_t srcLine, uint8_t* dst, ptrdiff_t dstLine, uint32_t width,
                uint32_t height, uint32_t n, const int* dest, const int* source) {
  // Component by component within each line. S and P are compile-time, so both strides are
  // constants.
  for (uint32_t y = 0; y < height; ++y, src += srcLine, dst += dstLine) {
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* s = src + source[i];
      uint8_t* d = dst + dest[i];
      for (uint32_t x = 0; x < width; ++x) d[size_t{x} * P] = s[size_t{x} * S];
    }
  }
}

// planCopy bounds the pixel to 1-4 bytes, so the default case is the 4-byte pixel.
template <int S>
void copyPackedTo(ptrdiff_t pixel, const uint8_t* src, ptrdiff_t srcLine, uint8_t* dst, ptrdiff_t dstLine,
                  uint32_t width, uint32_t height, uint32_t n, const int* dest, const int* source) {
  switch (pixel) {
    case 1: return copyPacked<S, 1>(src, srcLine, dst, dstLine, width, height, n, dest, source);
    case 2: return copyPacked<S, 2>(src, srcLine, dst, dstLine, width, height, n, dest, source);
    case 3: return copyPacked<S, 3>(src, srcLine, dst, dstLine, width, height, n, dest, source);
    default: return copyPacked<S, 4>(src, srcLine, dst, dstLine, width, height, n, dest, source);
  }
}

// One component with the caller's own strides (planar, reversed, sparse).
template <int S>
void copyComponent(const uint8_t* src, ptrdiff_t srcLine, uint8_t* dst, ptrdiff_t dstCol, ptrdiff_t dstLine,
                   uint32_t width, uint32_t height) {
  for (uint32_t y = 0; y < height; ++y, src += srcLine, dst += dstLine) {
    // A contiguous destination takes the index form; otherwise the signed column stride steps the
    // pointer, which covers reversed layouts.
    if (dstCol == 1) {
      for (uint32_t x = 0; x < width; ++x) dst[x] = src[size_t{x} * S];
    } else {
      uint8_t* d = dst;
      for (uint32_t x = 0; x < width; ++x, d += dstCol) *d = src[size_t{x} * S];
    }
  }
}

// read admits only 1-4 channels, so the default case is four channels.
void copyComponentFrom(uint32_t channels, const uint8_t* src, ptrdiff_t srcLine, uint8_t* dst, ptrdiff_t dstCol,
                       ptrdiff_t dstLine, uint32_t width, uint32_t height) {
  switch (channels) {
    case 1: return copyComponent<1>(src, srcLine, dst, dstCol, dstLine, width, height);
    case 2: return copyComponent<2>(src, srcLine, dst, dstCol, dstLine, width, height);
    case 3: return copyComponent<3>(src, srcLine, dst, dstCol, dstLine, width, height);
    default: return copyComponent<4>(src, srcLine, dst, dstCol, dstLine, width, height);
  }
}

// The covered part of one tile into the caller's components.
void copyTile(const CopyPlan& p, const PYXImageDesc& desc, const int* source, const uint8_t* tile, uint32_t tileWidth,
              const tileFillingRecord& r) {
  // Records of tiles outside the region stay zero and copy nothing.
  if (r.width == 0 || r.height == 0) return;
  // The decoded tile is always the full tile width wide with `channels` bytes per pixel, so edge
  // tiles use the same line stride.
  const ptrdiff_t srcLine = ptrdiff_t{tileWidth} * p.channels;
  // Skips to the covered part's corner, which is nonzero only for tiles on the region's top or
  // left edge.
  const uint8_t* src = tile + srcLine * r.yStart + ptrdiff_t{r.xStart} * p.channels;
  switch (kindFor(p, source)) {
    case CopyPlan::Rows: {
      // The record's destination is in region pixels, relative to the caller's first pixel.
      uint8_t* dst = p.base + p.pixel * r.destX + p.line * r.destY;
      const size_t bytes = size_t{r.width} * p.channels;
      for (uint32_t y = 0; y < r.height; ++y) std::memcpy(dst + p.line * y, src + srcLine * y, bytes);
      return;
    }
    case CopyPlan::Packed3:
    case CopyPlan::Packed: {
      uint8_t* dst = p.base + p.pixel * r.destX + p.line * r.destY;
      if (p.pixel == 3 && p.n == 3) {
        switch (p.channels) {
          case 1: return copyPacked3<1>(src, srcLine, dst, p.line, r.width, r.height, p.dest, source);
          case 2: return copyPacked3<2>(src, srcLine, dst, p.line, r.width, r.height, p.dest, source);
          case 3: return copyPacked3<3>(src, srcLine, dst, p.line, r.width, r.height, p.dest, source);
          default: return copyPacked3<4>(src, srcLine, dst, p.line, r.width, r.height, p.dest, source);
        }
      }
      switch (p.channels) {
        case 1: return copyPackedTo<1>(p.pixel, src, srcLine, dst, p.line, r.width, r.height, p.n, p.dest, source);
        case 2: return copyPackedTo<2>(p.pixel, src, srcLine, dst, p.line, r.width, r.height, p.n, p.dest, source);
        case 3: return copyPackedTo<3>(p.pixel, src, srcLine, dst, p.line, r.width, r.height, p.n, p.dest, source);
        default: return copyPackedTo<4>(p.pixel, src, srcLine, dst, p.line, r.width, r.height, p.n, p.dest, source);
      }
    }
    case CopyPlan::PerComponent:
      // Each component through its own strides; source[i] picks that component's byte inside the
      // tile pixel.
      for (uint32_t i = 0; i < p.n; ++i) {
        const PYXImageComponentDesc& c = desc.components[i];
        uint8_t* dst = c.theData + ptrdiff_t{c.columnStride} * r.destX + ptrdiff_t{c.lineStride} * r.destY;
        copyComponentFrom(p.channels, src + source[i], srcLine, dst, c.columnStride, c.lineStride, r.width, r.height);
      }
      return;
  }
}

// Ends a read's bracket on every way out.
struct TileBracket {
  // Its destructor runs endTiles on every return after beginTiles, including error and cancel
  // returns.
  PYXDecodedTileSource& tiles;
  ~TileBracket() { tiles.endTiles(); }
};

}  // namespace

int PYXRectReader::computeFilling(const PYXTileGeometry& g, bool singleTile, uint32_t x0, uint32_t y0, uint32_t x1,
                                  uint32_t y1, uint32_t tile) {
  const uint32_t across = g.across(), down = g.down(), count = g.tileCount();
  // A resolution with no tiles has no rectangle to read.
  if (count == 0) return PYX_RC_RECTANGLE;
  try {
    // Records grow but never shrink; all are cleared below so no used flag from an earlier read
    // survives.
    if (records_.size() < count) records_.resize(count);
  } catch (const std::bad_alloc&) {
    PYXNoteOutOfMemory();
    return PYX_RC_MEMORY;
  }
  for (uint32_t t = 0; t < count; ++t) records_[t] = tileFillingRecord{};
  const uint32_t tw = g.tileWidth, th = g.tileHeight;

  if (singleTile) {
    if (tile >= count) return PYX_RC_TILE_NUMBER;
    tileFillingRecord& r = records_[tile];
    // A single tile is read whole; only the last column or row is cut to the remainder. Example:
    // width 200 and tile width 64 give 4 columns, the last 8 pixels wide; with width 192 the
    // remainder is 0 and the full 64 is kept.
    uint32_t col = tile % across, row = tile / across;
    r.used = 1;
    r.width = (col == across - 1 && g.width % tw) ? g.width % tw : tw;
    r.height = (row == down - 1 && g.height % th) ? g.height % th : th;
    first_ = last_ = tile;
    regionWidth_ = r.width;
    regionHeight_ = r.height;
    return PYX_RC_OK;
  }

  // Reversed corners are refused like corners outside the resolution.
  if (x0 >= g.width || x1 >= g.width || y0 >= g.height || y1 >= g.height || x0 > x1 || y0 > y1)
    return PYX_RC_RECTANGLE;
  // Tile columns and rows touched by the inclusive corners.
  uint32_t firstCol = x0 / tw, lastCol = x1 / tw, firstRow = y0 / th, lastRow = y1 / th;
  uint32_t first = 0x7FFFFFFF;
  int64_t last = -1;
  uint32_t destY = 0;
  for (uint32_t row = firstRow; row <= lastRow; ++row) {
    uint32_t destX = 0, rowHeight = 0;
    for (uint32_t col = firstCol; col <= lastCol; ++col) {
      uint32_t t = row * across + col;
      tileFillingRecord& r = records_[t];
      r.used = 1;
      // Only the first column and row start inside the tile; later tiles begin at or past x0 and
      // start at 0.
      r.xStart = x0 >= col * tw ? x0 % tw : 0;
      r.yStart = y0 >= row * th ? y0 % th : 0;
      // Example: tile width 64, x0 = 10, x1 = 140 cover columns 0-2 with xStart 10, 0, 0 and
      // widths 54, 64, 13 (140 % 64 + 1), destX 0, 54, 118; the sum 131 is x1 - x0 + 1.
      r.width = x1 < (col + 1) * tw ? x1 % tw - r.xStart + 1 : tw - r.xStart;
      r.height = y1 < (row + 1) * th ? y1 % th - r.yStart + 1 : th - r.yStart;
      r.destX = destX;
      r.destY = destY;
      destX += r.width;
      // Every tile of a row has the same covered height, so the last one sets how far the next row
      // lands.
      rowHeight = r.height;
      // first and last bound the tile indices read walks; tiles between them outside the rectangle
      // keep used = 0.
      if (t < first) first = t;
      if (static_cast<int64_t>(t) > last) last = t;
    }
    destY += rowHeight;
  }
  first_ = first;
  last_ = static_cast<uint32_t>(last);
  // Inclusive corners: both ends count.
  regionWidth_ = x1 - x0 + 1;
  regionHeight_ = y1 - y0 + 1;
  return PYX_RC_OK;
}

int PYXRectReader::plan(const PYXColorSpace_T& image, uint32_t imageConciseIn, const PYXImageDesc& desc,
                        PYXReadPlan& out) {
  // A plan is reset first, so an error leaves no mapping from an earlier call.
  out = PYXReadPlan{};
  uint32_t n = desc.numberOfComponents;
  if (n == 0) return PYX_COLOR_ERR_NO_COMPONENT;
  if (n > 4) return PYX_COLOR_ERR_UNKNOWN;
  uint32_t colors[4];
  for (uint32_t i = 0; i < n; ++i) colors[i] = desc.components[i].myColorType;
  uint32_t dc = 0;
  // The caller's concise code; its nonzero result code is returned as the error.
  if (int rc = derive(n, colors, dc)) return rc;
  out.descConcise = dc;
  uint32_t imageColors[4];
  for (int i = 0; i < image.componentCount && i < 4; ++i) imageColors[i] = image.components[i].color;
  uint32_t ic = imageConciseIn;
  // The image's code is derived afresh from its colours when it has 1-4 components; otherwise the
  // passed code is used.
  if (image.componentCount >= 1 && image.componentCount <= 4) derive(image.componentCount, imageColors, ic);

  const bool monoImage = ic == PYX_CONCISE_MONOCHROME || ic == PYX_CONCISE_MONOCHROME_OPACITY;
  // Same family, or the caller leaves out the image's opacity: channels are copied as they are.
  if (ic == dc || (ic == PYX_CONCISE_RGB_OPACITY && dc == PYX_CONCISE_RGB) ||
      (ic == PYX_CONCISE_YCC_OPACITY && dc == PYX_CONCISE_YCC) ||
      (ic == PYX_CONCISE_MONOCHROME_OPACITY && dc == PYX_CONCISE_MONOCHROME)) {
    out.mapping = PYXReadMapping::Direct;
  } else if (monoImage && dc == PYX_CONCISE_RGB) {
    // The monochrome channel goes to each of the caller's three components with no conversion.
    out.mapping = PYXReadMapping::MonochromeToThree;
  } else if (monoImage && dc == PYX_CONCISE_YCC) {
    // The monochrome byte is copied into all three, then the region is converted as a whole.
    out.mapping = PYXReadMapping::MonochromeToYCC;
    out.wholeConversion = PYX_COCO_RGB_TO_YCC;
  } else if ((ic == PYX_CONCISE_YCC && dc == PYX_CONCISE_RGB) ||
             (ic == PYX_CONCISE_YCC_OPACITY && dc == PYX_CONCISE_RGB_OPACITY) ||
             (ic == PYX_CONCISE_YCC_OPACITY && dc == PYX_CONCISE_RGB)) {
    out.mapping = PYXReadMapping::YCCToRGB;
    // When the image has opacity but the caller does not, the four-channel conversion runs on each
    // tile, where the opacity channel still is; otherwise the copied region is converted once at
    // the end.
    out.perTileConversion = ic == PYX_CONCISE_YCC_OPACITY && dc == PYX_CONCISE_RGB;
    if (!out.perTileConversion) out.wholeConversion = PYX_COCO_YCC_TO_RGB;
  } else if ((ic == PYX_CONCISE_RGB && dc == PYX_CONCISE_YCC) ||
             (ic == PYX_CONCISE_RGB_OPACITY && dc == PYX_CONCISE_YCC_OPACITY) ||
             (ic == PYX_CONCISE_RGB_OPACITY && dc == PYX_CONCISE_YCC)) {
    out.mapping = PYXReadMapping::RGBToYCC;
    out.perTileConversion = ic == PYX_CONCISE_RGB_OPACITY && dc == PYX_CONCISE_YCC;
    if (!out.perTileConversion) out.wholeConversion = PYX_COCO_RGB_TO_YCC;
  } else {
    return PYX_RC_NO_MAPPING;
  }

  // Picks for each wanted colour the image colour its bytes come from.
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t want = readAs(colors[i]);
    uint32_t source = want;
    switch (out.mapping) {
      case PYXReadMapping::Direct: break;
      case PYXReadMapping::MonochromeToThree:
      case PYXReadMapping::MonochromeToYCC: source = PYX_COLOR_MONOCHROME; break;
      case PYXReadMapping::YCCToRGB:
        // Colours 3-5 are taken from image colours 0-2 at the same position, e.g. 4 from 1; the
        // bytes are converted later.
        if (want >= 3 && want <= 5) source = want - 3;
        break;
      case PYXReadMapping::RGBToYCC:
        if (want <= 2) source = want + 3;
        break;
    }
    int ch = findChannel(image, source);
    // A wanted colour the image lacks fails the whole plan.
    if (ch < 0) return PYX_RC_COLOR_ABSENT;
    out.channel[i] = ch;
    // Its position in a tile converted inside the decoder, used instead of `channel` for such
    // tiles.
    out.canonical[i] = canonicalOf(source, ch);
  }
  return PYX_RC_OK;
}

int PYXRectReader::convertTile(const PYXColorSpace_T& image, uint32_t imageConcise, const uint8_t* tile,
                               bool convertedInside, const PYXTileGeometry& g, const uint8_t*& out) {
  const bool ycc = imageConcise == PYX_CONCISE_YCC_OPACITY;
  // Only images with an opacity channel are converted per tile.
  if (!ycc && imageConcise != PYX_CONCISE_RGB_OPACITY) return PYX_RC_BAD_ARGUMENT;
  PYX_ToolkitManager* manager = PYX_ToolkitManager::getTheManager();
  if (!manager) return PYX_RC_NO_MANAGER_FOR_CONVERSION;
  PYXColorConv* conv = manager->getColorConverter(ycc ? PYX_COCO_YCC_TO_RGB : PYX_COCO_RGB_TO_YCC);
  if (!conv) return PYX_RC_NO_CONVERTER;
  const uint32_t channels = image.componentCount;
  const size_t bytes = size_t{g.tileWidth} * g.tileHeight * channels;
  try {
    // The scratch buffer is kept at least two pixels wider and taller and is reused across tiles.
    // Only the tile's own bytes are copied in, so the source tile stays as decoded.
    size_t want = size_t{g.tileWidth + 2} * (g.tileHeight + 2) * channels;
    if (scratch_.size() < want) scratch_.resize(want);
  } catch (const std::bad_alloc&) {
    PYXNoteOutOfMemory();
    return PYX_RC_MEMORY;
  }
  std::memcpy(scratch_.data(), tile, bytes);
  int pos[4];
  const uint32_t colors[4] = {ycc ? 0u : 3u, ycc ? 1u : 4u, ycc ? 2u : 5u, 27u};
  for (int k = 0; k < 4; ++k) {
    // A tile converted inside has its channels at 0-3; otherwise they are found by colour. All
    // four must lie within the tile's channels, so a tile with fewer than four is refused.
    pos[k] = convertedInside ? k : findChannel(image, colors[k]);
    if (pos[k] < 0 || pos[k] >= static_cast<int>(channels)) return PYX_RC_BAD_ARGUMENT;
  }
  uint8_t* s = scratch_.data();
  const uint32_t line = g.tileWidth * channels;
  // The four channels are converted in place in the scratch copy, each with the pixel size as
  // column stride.
  conv->colorConvert4Chan(g.tileWidth, g.tileHeight, s + pos[0], channels, line, s + pos[1], channels, line,
                          s + pos[2], channels, line, s + pos[3], channels, line);
  // `out` points into scratch_ and stays valid only until the next conversion.
  out = s;
  return PYX_RC_OK;
}

int PYXRectReader::convertWhole(const PYXImageDesc& desc, const PYXReadPlan& plan, uint32_t width, uint32_t height) {
  PYX_ToolkitManager* manager = PYX_ToolkitManager::getTheManager();
  if (!manager) return PYX_RC_NO_MANAGER_FOR_CONVERSION;
  PYXColorConv* conv = manager->getColorConverter(static_cast<PYX_COCO_TYPE>(plan.wholeConversion));
  if (!conv) return PYX_RC_NO_CONVERTER;
  // An empty region needs no conversion.
  if (width == 0 || height == 0) return PYX_RC_OK;
  // Components in the order of the target family's colours, opacity last.
  const bool toRgb = plan.wholeConversion == PYX_COCO_YCC_TO_RGB;
  const uint32_t order[4] = {toRgb ? 3u : 0u, toRgb ? 4u : 1u, toRgb ? 5u : 2u, 27u};
  const uint32_t n = desc.numberOfComponents;
  const PYXImageComponentDesc* c[4] = {};
  // For each position k of the target order, the caller component with that colour; a later
  // duplicate wins.
  for (uint32_t k = 0; k < n && k < 4; ++k)
    for (uint32_t i = 0; i < n; ++i)
      if (readAs(desc.components[i].myColorType) == order[k]) c[k] = &desc.components[i];
  // Three colours of the target family are required, plus opacity when the caller has four
  // components.
  if (!c[0] || !c[1] || !c[2] || (n == 4 && !c[3])) return PYX_RC_NO_MAPPING;

  // With no negative stride the converter works on the caller's buffers in place.
  bool positive = true;
  for (uint32_t k = 0; k < n; ++k) positive = positive && c[k]->columnStride >= 0 && c[k]->lineStride >= 0;
  if (positive) {
    if (n == 4)
      return conv->colorConvert4Chan(width, height, c[0]->theData, c[0]->columnStride, c[0]->lineStride,
                                     c[1]->theData, c[1]->columnStride, c[1]->lineStride, c[2]->theData,
                                     c[2]->columnStride, c[2]->lineStride, c[3]->theData, c[3]->columnStride,
                                     c[3]->lineStride);
    return conv->colorConvert(width, height, c[0]->theData, c[0]->columnStride, c[0]->lineStride, c[1]->theData,
                              c[1]->columnStride, c[1]->lineStride, c[2]->theData, c[2]->columnStride,
                              c[2]->lineStride);
  }
  // The converter walks forwards only: convert a packed copy and put it back.
  std::vector<uint8_t> packed;
  // Example: a bottom-up buffer with a negative line stride goes through this packed copy of width
  // × height × n bytes.
  try {
    packed.resize(size_t{width} * height * n);
  } catch (const std::bad_alloc&) {
    PYXNoteOutOfMemory();
    return PYX_RC_MEMORY;
  }
  auto at = [&](uint32_t k, uint32_t x, uint32_t y) {
    return c[k]->theData + static_cast<ptrdiff_t>(c[k]->columnStride) * x + static_cast<ptrdiff_t>(c[k]->lineStride) * y;
  };
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (uint32_t k = 0; k < n; ++k) packed[(size_t{y} * width + x) * n + k] = *at(k, x, y);
  uint8_t* p = packed.data();
  const uint32_t line = width * n;
  if (n == 4)
    conv->colorConvert4Chan(width, height, p, n, line, p + 1, n, line, p + 2, n, line, p + 3, n, line);
  else
    conv->colorConvert(width, height, p, n, line, p + 1, n, line, p + 2, n, line);
  // Scatter the converted bytes back through the caller's own strides.
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (uint32_t k = 0; k < n; ++k) *at(k, x, y) = packed[(size_t{y} * width + x) * n + k];
  return PYX_RC_OK;
}

int PYXRectReader::read(const PYXTileGeometry& g, const PYXColorSpace_T& image, uint32_t imageConcise,
                        const PYXImageDesc* desc, PYXDecodedTileSource& tiles, PYXProgressFunction progress,
                        void* userData) {
  if (!desc) return PYX_RC_BAD_ARGUMENT;
  PYXReadPlan plan;
  // The plan is checked before any tile is touched, so a mapping error leaves the caller's buffers
  // unchanged.
  if (int rc = PYXRectReader::plan(image, imageConcise, *desc, plan)) return rc;
  const uint32_t n = desc->numberOfComponents;
  for (uint32_t i = 0; i < n; ++i)
    if (!desc->components[i].theData) return PYX_RC_BAD_ARGUMENT;
  const uint32_t channels = image.componentCount;
  // The copy routines handle 1-4 channels per decoded pixel.
  if (channels < 1 || channels > 4) return PYX_RC_BAD_ARGUMENT;
  // Progress reports against every tile of the resolution, not only the used ones.
  const int32_t total = static_cast<int32_t>(g.tileCount());
  // The copy plan is fixed once for the whole read, using the region width from computeFilling.
  const CopyPlan copy = planCopy(*desc, channels, regionWidth_);
  uint32_t imageConciseForTiles = imageConcise;
  if (plan.perTileConversion) {
    uint32_t colors[4];
    for (uint32_t i = 0; i < channels; ++i) colors[i] = image.components[i].color;
    // The concise code is derived again from the image's own colours, so convertTile sees the
    // opacity family it accepts.
    derive(channels, colors, imageConciseForTiles);
  }

  try {
    usedTiles_.clear();
    // Used tiles in index order, which is row-major, from first_ to last_ and never past the
    // records.
    for (uint32_t t = first_; t <= last_ && t < records_.size(); ++t)
      if (records_[t].used) usedTiles_.push_back(t);
  } catch (const std::bad_alloc&) {
    return PYX_RC_MEMORY;
  }
  // The tile source gets the whole sequence before the first decodedTile call.
  tiles.beginTiles(usedTiles_);
  TileBracket bracket{tiles};
  for (uint32_t t : usedTiles_) {
    const tileFillingRecord& r = records_[t];
    const uint8_t* tile = nullptr;
    bool inside = false;
    int rc = tiles.decodedTile(t, tile, inside);
    // Code 19 from the tile source is reported as a tile decode failure; other codes pass through.
    if (rc) return rc == 19 ? PYX_RC_TILE_DECODE : rc;
    if (plan.perTileConversion)
      if (int cr = convertTile(image, imageConciseForTiles, tile, inside, g, tile)) return cr;
    // Tiles converted inside the decoder are read at the canonical positions, the others at the
    // channels found by colour.
    copyTile(copy, *desc, inside ? plan.canonical : plan.channel, tile, g.tileWidth, r);
    // The count passed is the tile index plus one. Example: tiles 5, 6, 9 and 10 of 20 report 6,
    // 7, 10 and 11 of 20; a nonzero return cancels the read.
    if (progress && progress(total, static_cast<int32_t>(t + 1), userData)) return PYX_RC_CANCELLED;
  }
  // The whole-region conversion runs once, after every tile is copied, over the region's width and
  // height.
  if (plan.wholeConversion) return convertWhole(*desc, plan, regionWidth_, regionHeight_);
  return PYX_RC_OK;
}
