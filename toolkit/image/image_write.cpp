/*
 * Collects a whole image in memory and writes it to a structured storage as a tiled,
 * multi-resolution image with an Image Contents property set. create sizes the pixel buffer,
 * counts resolutions by halving until one tile holds the image, and fills a per-resolution record.
 * The set methods adjust that record and the JPEG table groups, and the writeImage methods copy
 * pixels into the buffer. flush runs once: it builds missing table streams, then from the full
 * resolution down encodes each resolution's tiles on helper threads while decimating the next, and
 * finally writes the property set, the CompObj and summary streams, and commits the storage.
 */
#include "toolkit/image/image_write.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <thread>

#include "toolkit/image/decimation.h"
#include "toolkit/image/thread_setting.h"
#include "toolkit/image/tiler.h"
#include "toolkit/storage/compobj_stream.h"
#include "toolkit/storage/headered_stream.h"
#include "toolkit/storage/ole_storage.h"
#include "toolkit/storage/property_set.h"
#include "toolkit/storage/resolutionary.h"
#include "toolkit/storage/summary_info.h"
#include "toolkit/storage/out_of_memory.h"

namespace {

// Both identifiers used here share every field but the first.
constexpr GUID fpxGuid(uint32_t data1) {
  return GUID{data1, 0xC154, 0x11CE, {0x85, 0x53, 0x00, 0xAA, 0x00, 0xA1, 0xF9, 0x5B}};
}

const GUID kImageClass = fpxGuid(0x56616000);
const GUID kImageContentsFmtid = fpxGuid(0x56616400);

constexpr uint32_t PYX_NUMRES = 0x01000000;
constexpr uint32_t PYX_FULLRESWIDTH = 0x01000002;
constexpr uint32_t PYX_FULLRESHEIGTH = 0x01000003;
// Matches the size of PYXResolution::entries.
constexpr uint32_t kMaxResolutions = 29;

struct ErrorDeleter {
  void operator()(PYXOLEError* e) const { delete e; }
};
using ErrorPtr = std::unique_ptr<PYXOLEError, ErrorDeleter>;

}  // namespace

// One table slot per group index 0 to 255; index 0 is never filled, because every path that builds
// tables rejects it.
PYXImageWriter::PYXImageWriter() : tables_(256) {}
PYXImageWriter::~PYXImageWriter() = default;

int PYXImageWriter::fail(int code, const std::string& message) {
  message_ = message;
  return code;
}

// Takes ownership of error and deletes it; a null error gives 7, and an error whose code is 0
// gives 1.
int PYXImageWriter::fail(PYXOLEError* error) {
  ErrorPtr owned(error);
  if (!error) return 7;
  message_ = error->Message();
  return error->Code() ? static_cast<int>(error->Code()) : 1;
}

int PYXImageWriter::create(PYXOLEStorage* storage, uint32_t width, uint32_t height, const PYXColorSpace_T& space,
                           uint32_t tileWidth, uint32_t tileHeight) {
  // A writer holds one image, so a second create fails with 100 and changes nothing.
  if (storage_) return fail(PYX_RC_STATE, "Image already created in PYXImageWriter::create.");
  if (!storage || width == 0 || height == 0 || tileWidth == 0 || tileHeight == 0)
    return fail(1, "Bad storage or size in PYXImageWriter::create.");

  uint32_t flag = 0;
  if (space.componentCount < 1 || space.componentCount > 4 || PYXDeriveConciseColor(space, concise_, flag) != 0)
    return fail(1, "Inconsistent color components in  PYXImageWriter::create.");
  {
    // The resolution object checks the description the way it will store it.
    const unsigned char none[4] = {0, 0, 0, 0};
    PYXOLEError* e = nullptr;
    // A throwaway level 0 of 1 x 1 pixels with one-pixel tiles; only the error it reports is used,
    // and it is destroyed at the end of the block.
    PYXResolutionary probe(0, 1, 1, 1, 1, space, none, storage, e);
    if (e) return fail(e);
  }
  // Halves, rounding up, until the image fits one tile: 1000 x 600 with 256 x 256 tiles goes to
  // 500 x 300, then 250 x 150, so count ends at 3.
  uint32_t count = 1, w = width, h = height;
  while (h > tileHeight || w > tileWidth) {
    w = (w + 1) / 2, h = (h + 1) / 2, ++count;
    if (count > kMaxResolutions) return fail(8, "numResolutions too large in PYXTiler constructor.");
  }
  // A file the reader would call damaged is never written.
  if (!PYXIsSupportedTileSize(tileWidth, tileHeight))
    return fail(1, "Unsupported tile size " + std::to_string(tileWidth) + " x " + std::to_string(tileHeight) +
                       " (tiles are " + std::to_string(PYX_TILE_WIDTH) + " x " + std::to_string(PYX_TILE_HEIGHT) +
                       ") in PYXImageWriter::create.");
  // One byte per component, pixels interleaved, lines packed without padding; the product is taken
  // in size_t so it does not wrap at 32 bits.
  const size_t bytes = size_t{width} * height * space.componentCount;
  try {
    pixels_.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    PYXNoteOutOfMemory();
    return fail(7, "Can't allocate the image buffer in PYXImageWriter::create.");
  }
  // storage_ is still null here, so a failure leaves the writer uncreated and create can be called
  // again.
  if (PYXOLEError* e = storage->SetClass(kImageClass)) return fail(e);
  storage_ = storage;
  width_ = width, height_ = height, tileWidth_ = tileWidth, tileHeight_ = tileHeight;
  space_ = space;
  channels_ = space.componentCount;
  resolutions_ = static_cast<int>(count);
  record_ = PYXResolution{};
  record_.numberOfResolutions = static_cast<uint16_t>(count);
  w = width, h = height;
  // Entry 0 is the smallest resolution and entry resolutions_ - 1 the full size, so the loop walks
  // down from full size, halving as it goes. The full resolution has decimation 0, and every lower
  // one 8, which selects the 9-tap kernel.
  for (int r = resolutions_ - 1; r >= 0; --r) {
    PYXResolutionEntry& e = record_.entries[r];
    e.compressionOption = 4;
    e.jpegQuality = 90;
    e.jpegTableGroup = 1;
    e.dctMethod = 2;
    e.horizontalSubsampling = 1;
    e.verticalSubsampling = 1;
    e.decimation = r == resolutions_ - 1 ? 0 : 8;
    e.width = w, e.height = h;
    e.present = 1;
    w = (w + 1) / 2, h = (h + 1) / 2;
  }
  // The top four bits of the concise colour code give the family; families 3 and 8 turn colour
  // conversion on by default.
  const uint32_t family = concise_ >> 28;
  convert_ = (family == 3 || family == 8) ? 1 : 0;
  // Quality 90 on every resolution, each in quality mode on group 255.
  return setJPEGCompression(90);
}

// Resets all 29 slots to quality mode on group 255, even those past the resolution count, and
// gives every existing resolution this quality; tables already built stay in tables_.
int PYXImageWriter::setJPEGCompression(int quality) {
  if (quality < 0 || quality > 100) return fail(19, "JPEG quality above 100 in PYXJPEGer::setJPEGCompression.");
  for (int r = 0; r < static_cast<int>(kMaxResolutions); ++r) {
    tableMode_[r] = 1;
    tableIndex_[r] = 255;
    if (r < resolutions_) record_.entries[r].jpegQuality = static_cast<uint8_t>(quality);
  }
  for (int r = 0; r < resolutions_; ++r) record_.entries[r].jpegTableGroup = 255;
  return 0;
}

// The resolution first reuses the group of the lowest earlier resolution in quality mode with the
// same quality, else it takes 254 - resolution; with no match, resolution 2 gets 252.
int PYXImageWriter::setJPEGCompression(int resolution, int quality) {
  if (resolution < 0 || resolution >= resolutions_) return fail(10, "Invalid resolution in PYXJPEGer::setJPEGCompression.");
  if (quality < 0 || quality > 100) return fail(19, "JPEG quality above 100 in PYXJPEGer::setJPEGCompression.");
  int index = 254 - resolution;
  for (int r = 0; r < resolution; ++r)
    if (tableMode_[r] == 1 && record_.entries[r].jpegQuality == quality) {
      index = tableIndex_[r];
      break;
    }
  tableMode_[resolution] = 1;
  setTableGroup(resolution, index);
  record_.entries[resolution].jpegQuality = static_cast<uint8_t>(quality);
  // A table group created with another quality is not this resolution's.
  if (groupConflict(resolution, index, quality, true)) setTableGroup(resolution, freeGroupFor(resolution, quality));
  // This resolution keeps its group; other quality-mode resolutions that now share it with a
  // different quality are moved out.
  separateTableGroups(resolution);
  return 0;
}

// Keeps the writer's index and the stored record in step.
void PYXImageWriter::setTableGroup(int resolution, int index) {
  tableIndex_[resolution] = index;
  record_.entries[resolution].jpegTableGroup = static_cast<uint8_t>(index);
}

// True when the group already holds tables of another quality or, unless builtOnly, another
// resolution in mode 1 or 2 points to it with another quality. Indexes outside 1 to 255, including
// the 0 freeGroupFor may return, never conflict.
bool PYXImageWriter::groupConflict(int resolution, int index, int quality, bool builtOnly) const {
  if (index < 1 || index > 255) return false;
  if (!tables_[index].empty() && tableQuality_[index] != quality) return true;
  if (builtOnly) return false;
  for (int r = 0; r < resolutions_; ++r)
    if (r != resolution && tableMode_[r] != 0 && tableMode_[r] != 3 && tableIndex_[r] == index &&
        record_.entries[r].jpegQuality != quality)
      return true;
  return false;
}

// A group counts as used when it holds tables or another resolution in mode 1 or 2 points to it.
// With three resolutions and no reusable group, resolution 1 tries 253, then 254, 252 and so on
// downward.
int PYXImageWriter::freeGroupFor(int resolution, int quality) const {
  auto used = [&](int index) {
    if (!tables_[index].empty()) return true;
    for (int r = 0; r < resolutions_; ++r)
      if (r != resolution && tableMode_[r] != 0 && tableMode_[r] != 3 && tableIndex_[r] == index) return true;
    return false;
  };
  // Another resolution's group of the same quality first, then the usual
  // 254 - r, then the highest index nobody holds.
  for (int r = 0; r < resolutions_; ++r)
    if (r != resolution && tableMode_[r] == 1 && record_.entries[r].jpegQuality == quality &&
        !groupConflict(resolution, tableIndex_[r], quality, false))
      return tableIndex_[r];
  if (!used(254 - resolution)) return 254 - resolution;
  for (int index = 254; index >= 1; --index)
    if (!used(index)) return index;
  return 0;  // no group left: the tiles carry their own tables
}

// The tables stored under an index are those its tiles are quantised with:
// a resolution whose group now holds another quality (the one that changed
// keeps it) moves to a group of its own quality.
void PYXImageWriter::separateTableGroups(int keep) {
  // A keep of -1 rechecks every resolution; only quality-mode ones move, while selected groups
  // stay as they are.
  for (int r = 0; r < resolutions_; ++r) {
    if (r == keep || tableMode_[r] != 1) continue;
    const int quality = record_.entries[r].jpegQuality;
    if (groupConflict(r, tableIndex_[r], quality, false)) setTableGroup(r, freeGroupFor(r, quality));
  }
}

int PYXImageWriter::setJPEGDCTMethod(int method) {
  // Any value other than 0 or 1 is stored as 2.
  for (int r = 0; r < resolutions_; ++r) record_.entries[r].dctMethod = (method == 0 || method == 1) ? method : 2;
  return 0;
}

int PYXImageWriter::setCompression(int option) {
  // Only 0 (none) and 3 or 4 (JPEG) are accepted; any other value fails with 9 and changes no
  // entry.
  if (option != 0 && option != 3 && option != 4) return fail(9, "Invalid compression option in PYXImage::setResolutionInfo.");
  for (int r = 0; r < resolutions_; ++r) record_.entries[r].compressionOption = option;
  return 0;
}

int PYXImageWriter::setCompressionParameters(int hSub, int vSub, int convert) {
  // Checked now so that a bad combination fails before any tile is written.
  PYXJPEGCompressor probe(tileWidth_, tileHeight_);
  // A throwaway compressor only checks the combination against the concise colour code; the
  // writer's own compressor is made in flush.
  if (PYXOLEError* e = probe.setCompressionParameters(hSub, vSub, convert, concise_)) return fail(e);
  for (int r = 0; r < resolutions_; ++r) {
    // Zero subsampling is stored as 1.
    record_.entries[r].horizontalSubsampling = hSub ? hSub : 1;
    record_.entries[r].verticalSubsampling = vSub ? vSub : 1;
  }
  // Any non-zero convert is stored as 1.
  convert_ = convert ? 1 : 0;
  return 0;
}

int PYXImageWriter::setDecimationQuality(int setting) {
  // The last entry, the full resolution, keeps decimation 0; the setting applies to each lower
  // one.
  for (int r = 0; r + 1 < resolutions_; ++r) record_.entries[r].decimation = setting;
  return 0;
}

int PYXImageWriter::setResolutionInfo(const PYXResolution& info) {
  // Every entry is validated before any is copied, so a bad record leaves the writer as it was.
  if (info.numberOfResolutions != resolutions_)
    return fail(10, "Resolution count differs from the image's in PYXImage::setResolutionInfo.");
  for (int r = 0; r < resolutions_; ++r) {
    const PYXResolutionEntry& e = info.entries[r];
    const int option = e.compressionOption;
    const int h = e.horizontalSubsampling ? e.horizontalSubsampling : 1;
    const int v = e.verticalSubsampling ? e.verticalSubsampling : 1;
    // Subsampling must be 1 or 2 once 0 is taken as 1, and quality at most 100.
    if ((option != 0 && option != 3 && option != 4) || e.jpegQuality > 100 || (h != 1 && h != 2) || (v != 1 && v != 2))
      return fail(9, "Invalid resolution record in PYXImage::setResolutionInfo.");
  }
  for (int r = 0; r < resolutions_; ++r) {
    const PYXResolutionEntry& e = info.entries[r];
    PYXResolutionEntry& mine = record_.entries[r];
    mine.compressionOption = e.compressionOption;
    mine.dctMethod = (e.dctMethod == 0 || e.dctMethod == 1) ? e.dctMethod : 2;
    mine.horizontalSubsampling = e.horizontalSubsampling ? e.horizontalSubsampling : 1;
    mine.verticalSubsampling = e.verticalSubsampling ? e.verticalSubsampling : 1;
    if (r + 1 < resolutions_) mine.decimation = e.decimation;
    // Quality goes through the per-resolution setter so table groups are reassigned; the record's
    // table group, width, height and present fields are not copied.
    if (mine.jpegQuality != e.jpegQuality) setJPEGCompression(r, e.jpegQuality);
  }
  return 0;
}

// Builds the table stream for quality now and stores it under index, replacing any earlier stream
// there.
int PYXImageWriter::createJPEGTableGroupByGroupID(int index, int quality) {
  if (index < 1 || index > 255) return fail(19, "Invalid JPEG table group in PYXJPEGer::createJPEGTableGroupByGroupID.");
  if (quality < 0 || quality > 100) return fail(19, "JPEG quality above 100 in PYXJPEGer::createJPEGTableGroupByGroupID.");
  PYXJPEGCompressor builder(tileWidth_, tileHeight_);
  std::vector<uint8_t> stream;
  if (PYXOLEError* e = builder.buildTableStream(quality, stream)) return fail(e);
  tables_[index] = std::move(stream);
  tableQuality_[index] = quality;
  // Resolutions that selected this group follow its new tables; those that
  // only derived tables from a quality move away from it.
  for (int r = 0; r < resolutions_; ++r)
    if (tableMode_[r] == 2 && tableIndex_[r] == index) record_.entries[r].jpegQuality = static_cast<uint8_t>(quality);
  // A keep of -1 rechecks every quality-mode resolution against the new tables.
  separateTableGroups(-1);
  return 0;
}

// Stops at the first failing resolution; those before it keep the new group.
int PYXImageWriter::selectJPEGTableGroup(int index) {
  for (int r = 0; r < resolutions_; ++r)
    if (int rc = selectJPEGTableGroup(r, index)) return rc;
  return 0;
}

int PYXImageWriter::selectJPEGTableGroup(int resolution, int index) {
  if (resolution < 0 || resolution >= resolutions_) return fail(10, "Invalid resolution in PYXJPEGer::selectJPEGTableGroup.");
  // Only a group already built by createJPEGTableGroupByGroupID can be selected.
  if (index < 1 || index > 255 || tables_[index].empty())
    return fail(19, "JPEG table group not loaded in PYXJPEGer::selectJPEGTableGroup.");
  // Mode 2: the resolution follows the group's tables and takes their quality.
  tableMode_[resolution] = 2;
  tableIndex_[resolution] = index;
  record_.entries[resolution].jpegTableGroup = static_cast<uint8_t>(index);
  record_.entries[resolution].jpegQuality = static_cast<uint8_t>(tableQuality_[index]);
  return 0;
}

// Tiles are numbered row by row over the full resolution; the input is a whole tile of packed
// pixels, and only the part inside the image is copied. With width 1000 and 256-pixel tiles,
// across is 4, tile 5 starts at 256, 256, and tile 3 copies 1000 - 768 = 232 columns.
int PYXImageWriter::writeImageTile(uint32_t tile, const uint8_t* pixels) {
  if (!storage_ || flushed_) return fail(PYX_RC_STATE, "Image not writable in PYXImageWriter::writeImageTile.");
  const uint32_t across = (width_ + tileWidth_ - 1) / tileWidth_, down = (height_ + tileHeight_ - 1) / tileHeight_;
  if (!pixels || tile >= across * down) return fail(40, "Tile number out of range in PYXImageWriter::writeImageTile.");
  const uint32_t x0 = (tile % across) * tileWidth_, y0 = (tile / across) * tileHeight_;
  const uint32_t cw = std::min(tileWidth_, width_ - x0), chgt = std::min(tileHeight_, height_ - y0);
  const size_t ch = static_cast<size_t>(channels_);
  for (uint32_t y = 0; y < chgt; ++y)
    std::memcpy(&pixels_[((size_t{y0} + y) * width_ + x0) * ch], pixels + size_t{y} * tileWidth_ * ch, cw * ch);
  return 0;
}

// Clears every entry except the full resolution; flush then writes only that one, and the property
// set reports one resolution.
int PYXImageWriter::makeNonHierarchical() {
  nonHierarchical_ = true;
  for (int r = 0; r + 1 < resolutions_; ++r) record_.entries[r] = PYXResolutionEntry{};
  return 0;
}

// pixels must hold width_ * channels_ bytes in the image's component order.
int PYXImageWriter::writeImageLine(uint32_t line, const uint8_t* pixels) {
  if (!storage_ || flushed_) return fail(PYX_RC_STATE, "Image not writable in PYXImageWriter::writeImageLine.");
  if (line >= height_ || !pixels) return fail(57, "Line outside the image in PYXImageWriter::writeImageLine.");
  const size_t row = size_t{width_} * channels_;
  std::memcpy(&pixels_[row * line], pixels, row);
  return 0;
}

int PYXImageWriter::writeImageRectangle(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, const PYXImageDesc* desc) {
  if (!storage_ || flushed_) return fail(PYX_RC_STATE, "Image not writable in PYXImageWriter::writeImageRectangle.");
  if (!desc) return fail(87, "NULL image descriptor in PYXImageWriter::writeImageRectangle.");
  if (x0 > x1 || y0 > y1 || x1 >= width_ || y1 >= height_)
    return fail(57, "Rectangle outside the image in PYXImageWriter::writeImageRectangle.");
  if (desc->numberOfComponents < 1 || desc->numberOfComponents > 4)
    return fail(50, "Bad component count in PYXImageWriter::writeImageRectangle.");
  // Maps each caller component to the image channel of the same colour; when colours repeat, the
  // last match wins.
  int channelOf[4];
  for (uint32_t i = 0; i < desc->numberOfComponents; ++i) {
    channelOf[i] = -1;
    for (int c = 0; c < channels_; ++c)
      if (space_.components[c].color == desc->components[i].myColorType) channelOf[i] = c;
    if (channelOf[i] < 0 || !desc->components[i].theData)
      return fail(19, "Component colour absent from the image in PYXImageWriter::writeImageRectangle.");
  }
  for (uint32_t i = 0; i < desc->numberOfComponents; ++i) {
    const PYXImageComponentDesc& comp = desc->components[i];
    for (uint32_t y = y0; y <= y1; ++y) {
      const uint8_t* src = comp.theData + static_cast<ptrdiff_t>(comp.lineStride) * (y - y0);
      uint8_t* dst = &pixels_[(size_t{y} * width_ + x0) * channels_ + channelOf[i]];
      // Source strides are signed, so rectangles may run right to left or bottom to top; each
      // destination step moves one whole pixel.
      for (uint32_t x = x0; x <= x1; ++x, src += comp.columnStride, dst += channels_) *dst = *src;
    }
  }
  return 0;
}

// True means stop: the progress function returned non-zero. With no function set, nothing is ever
// cancelled.
bool PYXImageWriter::report(int32_t total, int32_t done) {
  return progress_ && progress_(total, done, progressUser_) != 0;
}

// One tile made ready for writing: its kind and bytes, or the failure.
struct PYXImageWriter::EncodedTile {
  // Set under work.mutex once the slot may be consumed by the writing thread.
  bool ready = false;
  int kind = 0;  // PYX_TILE_*
  unsigned char values[4] = {0, 0, 0, 0};
  std::vector<uint8_t> data;
  uint32_t subtype = 0;
  ErrorPtr error;
  bool outOfMemory = false;  // met on a helper thread, noted by the writing thread
};

// What every thread needs to encode the tiles of one resolution.
struct PYXImageWriter::TileWork {
  const uint8_t* plane = nullptr;
  uint32_t w = 0, h = 0, across = 0, tiles = 0;
  bool useJpeg = false;
  int quality = 0, dctMethod = 0, group = 0;

  std::mutex mutex;
  std::condition_variable changed;
  uint32_t nextClaim = 0;   // first tile nobody has taken
  uint32_t nextWrite = 0;   // first tile not yet written
  bool stop = false;
  std::vector<EncodedTile> slots;  // ring of kWindow tiles past nextWrite
};

namespace {
// Tiles encoded ahead of the one being written, at most: bounds the memory of
// waiting tiles (uncompressed ones are whole tiles).
constexpr uint32_t kWindow = 64;
}  // namespace

// Pads tile t (the covered part, then the last column and line repeated to
// the tile's edges) and stores it as a single colour, a JPEG stream or raw.
void PYXImageWriter::encodeTile(TileWork& work, uint32_t t, PYXJPEGCompressor* compressor, std::vector<uint8_t>& tile,
                                EncodedTile& out) const {
  const size_t ch = static_cast<size_t>(channels_);
  const size_t tileBytes = size_t{tileWidth_} * tileHeight_ * ch;
  tile.resize(tileBytes);
  const uint32_t tx = t % work.across, ty = t / work.across;
  const uint32_t x0 = tx * tileWidth_, y0 = ty * tileHeight_;
  const uint32_t cw = std::min(tileWidth_, work.w - x0), chgt = std::min(tileHeight_, work.h - y0);
  for (uint32_t y = 0; y < tileHeight_; ++y) {
    uint8_t* dst = &tile[size_t{y} * tileWidth_ * ch];
    if (y < chgt) {
      std::memcpy(dst, work.plane + ((size_t{y0} + y) * work.w + x0) * ch, cw * ch);
      // For a 232-pixel-wide edge tile, pixel 231 is copied into pixels 232 to 255 of each covered
      // line.
      for (uint32_t x = cw; x < tileWidth_; ++x) std::memcpy(dst + x * ch, dst + (cw - 1) * ch, ch);
    } else {
      // Lines below the image repeat the last covered line, which is already padded.
      std::memcpy(dst, &tile[size_t{chgt - 1} * tileWidth_ * ch], tileWidth_ * ch);
    }
  }
  bool single = singleColorTiles_;
  // Compares every byte with the same channel of the first pixel; stays false when single-colour
  // tiles are turned off.
  for (size_t i = ch; i < tileBytes && single; ++i) single = tile[i] == tile[i % ch];
  out.data.clear();
  out.subtype = 0;
  if (single) {
    out.kind = PYX_TILE_SINGLE_COLOR;
    for (size_t c = 0; c < ch; ++c) out.values[c] = tile[c];
  } else if (work.useJpeg) {
    out.kind = PYX_TILE_JPEG;
    // Any compressor error travels with the tile in out.error.
    out.error.reset(compressor->compressTile(tile.data(), work.quality, work.dctMethod, work.group, out.data, out.subtype));
  } else {
    out.kind = PYX_TILE_UNCOMPRESSED;
    out.data.assign(tile.begin(), tile.end());
  }
}

// Helpers take tiles in order while they are inside the window and encode them
// with their own compressor; the writing thread stores them in tile order.
void PYXImageWriter::helpEncode(TileWork& work, PYXJPEGCompressor* compressor) const {
  std::vector<uint8_t> tile;
  std::unique_lock<std::mutex> lock(work.mutex);
  for (;;) {
    // A helper waits while it is kWindow tiles ahead of the first unwritten tile, so the slot it
    // will fill is always empty.
    work.changed.wait(lock, [&] {
      return work.stop || work.nextClaim >= work.tiles || work.nextClaim < work.nextWrite + kWindow;
    });
    if (work.stop || work.nextClaim >= work.tiles) return;
    const uint32_t t = work.nextClaim++;
    lock.unlock();
    EncodedTile done;
    // Nothing may leave a helper thread: running out of memory travels with
    // the tile to the writing thread, which reports it in tile order.
    try {
      encodeTile(work, t, compressor, tile, done);
    } catch (const std::bad_alloc&) {
      done = EncodedTile{};
      done.outOfMemory = true;
    }
    lock.lock();
    done.ready = true;
    // Slot t % kWindow cannot hold an unwritten tile, because claims stay within kWindow of
    // nextWrite.
    work.slots[t % kWindow] = std::move(done);
    work.changed.notify_all();
  }
}

int PYXImageWriter::writeResolution(int r, const uint8_t* plane, uint32_t w, uint32_t h, uint32_t& tilesDone,
                                    uint32_t tilesTotal, const std::function<void()>& meanwhile) {
  // Writes every tile of resolution r in tile order through res, then adds its properties to the
  // section and flushes it. meanwhile runs on this thread once the helpers have started.
  const PYXResolutionEntry& entry = record_.entries[r];
  const unsigned char none[4] = {0, 0, 0, 0};
  PYXOLEError* created = nullptr;
  PYXResolutionary res(r, w, h, tileWidth_, tileHeight_, space_, none, storage_, created);
  if (created) return fail(created);
  res.setDecimationMethod(entry.decimation);

  TileWork work;
  work.plane = plane;
  work.w = w, work.h = h;
  work.across = (w + tileWidth_ - 1) / tileWidth_;
  work.tiles = work.across * ((h + tileHeight_ - 1) / tileHeight_);
  work.useJpeg = entry.compressionOption == 3 || entry.compressionOption == 4;
  // Quantised with the quality of the tables stored for its group.
  work.group = tableIndex_[r];
  // A group whose tables were built at 75 quantises at 75 whatever the record says; group 255
  // without tables falls back to the record.
  work.quality = (work.group >= 1 && work.group <= 255 && !tables_[work.group].empty()) ? tableQuality_[work.group]
                                                                                      : entry.jpegQuality;
  work.dctMethod = entry.dctMethod;
  // At most kWindow slots, fewer when the resolution has fewer tiles; tile numbers then stay below
  // the slot count.
  work.slots.resize(std::min(kWindow, work.tiles));

  // Helper threads, each with a compressor set up like the writer's own;
  // stopped and joined on every way out, an exception included.
  struct Helpers {
    TileWork& work;
    std::vector<std::thread> threads;
    void stop() {
      {
        std::lock_guard<std::mutex> lock(work.mutex);
        work.stop = true;
      }
      work.changed.notify_all();
      for (std::thread& t : threads) t.join();
      threads.clear();
    }
    ~Helpers() { stop(); }
  } helpers{work, {}};
  // threads_ counts the writing thread: 4 gives 3 helpers. One tile gets none, and helpers never
  // exceed tiles - 1.
  const uint32_t wanted = work.tiles > 1 ? static_cast<uint32_t>(std::max(1, threads_)) - 1 : 0;
  const PYXResolutionEntry& params = record_.entries[r];
  for (uint32_t i = 0; i < std::min(wanted, work.tiles - 1); ++i) {
    // Helper compressors persist across resolutions; only their parameters are set again here.
    if (helperCompressors_.size() <= i) helperCompressors_.push_back(nullptr);
    auto& c = helperCompressors_[i];
    if (work.useJpeg) {
      if (!c) c = std::make_unique<PYXJPEGCompressor>(tileWidth_, tileHeight_);
      if (PYXOLEError* e = c->setCompressionParameters(params.horizontalSubsampling, params.verticalSubsampling,
                                                         convert_, concise_)) {
        delete e;  // the writer's own compressor took these settings: never here
        break;
      }
    }
    try {
      helpers.threads.emplace_back([this, &work, compressor = c.get()] { helpEncode(work, compressor); });
    } catch (const std::exception&) {
      break;  // fewer threads (none could start): the writing thread encodes what is left
    }
  }
  // The next resolution's decimation runs while the helpers compress.
  if (meanwhile) meanwhile();

  std::vector<uint8_t> tile;
  int rc = 0;
  std::unique_lock<std::mutex> lock(work.mutex);
  // Takes tile nextWrite: encodes it here if no helper has claimed it, otherwise waits for its
  // slot.
  while (work.nextWrite < work.tiles) {
    const uint32_t t = work.nextWrite;
    EncodedTile& slot = work.slots[t % kWindow];
    if (!slot.ready) {
      if (work.nextClaim == t) {
        // Nobody has it yet: encode it here.
        ++work.nextClaim;
        lock.unlock();
        EncodedTile done;
        encodeTile(work, t, compressor_.get(), tile, done);
        lock.lock();
        done.ready = true;
        slot = std::move(done);
      } else {
        work.changed.wait(lock, [&] { return slot.ready; });
      }
    }
    // The slot is emptied before unlocking, so a helper waiting on the window can refill it.
    EncodedTile ready = std::move(slot);
    slot = EncodedTile{};
    ++work.nextWrite;
    lock.unlock();
    work.changed.notify_all();

    PYXOLEError* e = nullptr;
    // Failures met on any thread are reported when their tile's turn comes, so the first failing
    // tile in order decides the code.
    if (ready.outOfMemory) {
      PYXNoteOutOfMemory();
      rc = fail(7, "Out of memory compressing a tile in PYXImage::flush.");
    } else if (ready.error) {
      rc = fail(ready.error.release());
    } else {
      const unsigned char* data = ready.data.empty() ? nullptr : ready.data.data();
      if (ready.kind == PYX_TILE_SINGLE_COLOR) {
        e = res.writeTile(t, nullptr, 0, PYX_TILE_SINGLE_COLOR, ready.values, 0);
        ++counts_.singleColor;
      } else if (ready.kind == PYX_TILE_JPEG) {
        e = res.writeTile(t, data, static_cast<ULONG>(ready.data.size()), PYX_TILE_JPEG, none, ready.subtype);
        ++counts_.jpeg;
      } else {
        e = res.writeTile(t, data, static_cast<ULONG>(ready.data.size()), PYX_TILE_UNCOMPRESSED, none, 0);
        ++counts_.uncompressed;
      }
      if (e) rc = fail(e);
    }
    // tilesDone runs across resolutions, so the callback sees progress over the whole image.
    if (rc == 0) {
      ++tilesDone;
      if (report(static_cast<int32_t>(tilesTotal), static_cast<int32_t>(tilesDone)))
        rc = fail(PYX_RC_CANCELLED, "Cancelled in PYXImage::flush.");
    }
    if (rc) break;
    lock.lock();
  }
  if (lock.owns_lock()) lock.unlock();
  // Helpers are joined before res is used further and before work leaves scope; on an early return
  // the destructor does the same.
  helpers.stop();
  if (rc) return rc;
  if (PYXOLEError* e = res.contributeToImageContentsPSet(section_)) return fail(e);
  if (PYXOLEError* e = res.flush()) {
    const int code = fail(e);
    // A flush failure keeps code 19 when it carries it; any other code becomes PYX_ERR_COMMIT,
    // with the message kept.
    return code == 19 ? code : PYX_ERR_COMMIT;
  }
  return 0;
}

int PYXImageWriter::createImageContents() {
  PYXOLEPropertySet* setRaw = nullptr;
  if (PYXOLEError* e = storage_->CreatePropertySet(kImageContentsFmtid, "\005Image Contents", &setRaw)) {
    delete setRaw;
    return fail(e);
  }
  contents_.reset(setRaw);
  // section_ is kept for writeResolution and writeImageContents.
  if (contents_->NewSection(kImageContentsFmtid, &section_) != 1 || !section_)
    return fail(19, "Failed to create PYX_IMAGE_CONTENTS_CLSID Section in  PYXImage::createRequiredPropertySetsAndStorages.");
  return 0;
}

int PYXImageWriter::writeImageContents() {
  PYXOLEPropSection* s = section_;
  // On failure records the message and returns null; every caller then returns 19.
  auto add = [&](uint32_t id, uint32_t type, const char* name, const char* where) -> PYXOLEProperty* {
    PYXOLEProperty* p = nullptr;
    if (s->NewProperty(id, type, &p) != 1 || !p) {
      fail(19, std::string("Failed to create ") + name + " property in  " + where + ".");
      return nullptr;
    }
    return p;
  };
  PYXOLEProperty* p;
  if (!(p = add(PYX_NUMRES, VT_UI4, "PYX_NUMRES", "PYXImage::writeImageContentsPset"))) return 19;
  *p = static_cast<ULONG>(nonHierarchical_ ? 1 : resolutions_);
  if (!(p = add(PYX_FULLRESWIDTH, VT_UI4, "PYX_FULLRESWIDTH", "PYXImage::writeImageContentsPset"))) return 19;
  *p = static_cast<ULONG>(width_);
  if (!(p = add(PYX_FULLRESHEIGTH, VT_UI4, "PYX_FULLRESHEIGTH", "PYXImage::writeImageContentsPset"))) return 19;
  *p = static_cast<ULONG>(height_);

  // JPEG table groups that some written resolution uses.
  int last = 0;
  // Stores only groups with tables that some written, compressed resolution points to; last ends
  // as the highest such index.
  for (int t = 1; t < 256; ++t) {
    if (tables_[t].empty()) continue;
    bool used = false;
    for (int r = nonHierarchical_ ? resolutions_ - 1 : 0; r < resolutions_; ++r)
      used = used || (tableIndex_[r] == t && record_.entries[r].compressionOption != 0);
    if (!used) continue;
    // Group 1 gives id 0x03010001, group 255 gives 0x03FF0001.
    const uint32_t id = (static_cast<uint32_t>(t) << 16) | 0x03000001u;
    if (!(p = add(id, VT_BLOB, "PYX_JPEGTABLES", "PYXJPEGer::contributeToTheImageContentsSection"))) return 19;
    static_cast<PYXOLEBlobProperty*>(p)->setContents(reinterpret_cast<const char*>(tables_[t].data()),
                                                      static_cast<LONG>(tables_[t].size()));
    last = t;
  }
  if (last) {
    if (!(p = add(0x03000002, VT_UI4, "PYX_MAX_JPEG_TABLE_INDEX", "PYXJPEGer::contributeToTheImageContentsSection")))
      return 19;
    *p = static_cast<ULONG>(last);
  }
  PYXOLEError* commitError = nullptr;
  // A commit counts as failed on a non-zero result or an error object; either way PYX_ERR_COMMIT
  // is returned.
  if (contents_->Commit(commitError) || commitError) {
    if (commitError) fail(commitError);
    return PYX_ERR_COMMIT;
  }
  return 0;
}

// The CompObj stream is committed and released before the summary information is built.
int PYXImageWriter::writeCompObjAndSummary() {
  PYXOLECompObjStream* compRaw = nullptr;
  PYXOLEError* e = storage_->CreateStream("\001CompObj", &compRaw, kImageClass, "VORN_Toolkit", "FlashPix Object");
  std::unique_ptr<PYXOLECompObjStream> comp(compRaw);
  if (e) return fail(e);
  PYXOLEError* commitError = nullptr;
  if (comp->Commit(commitError) || commitError) {
    if (commitError) fail(commitError);
    return 2;
  }
  comp.reset();
  int error = 0;
  PYXSummaryInfoWrapper summary(storage_, 1, error);
  if (error)
    return fail(26, "Can't contruct summary info wrapper in PYXImage::createRequiredPropertySetsAndStorages.");
  if (summary.commit() != 0) return fail(PYX_ERR_COMMIT, "Failed to commit the summary information in PYXImage::flush.");
  return 0;
}

// flushed_ is set first, so even a failing flush makes later writes and flushes fail with 100.
int PYXImageWriter::flush() {
  if (!storage_ || flushed_) return fail(PYX_RC_STATE, "Image not writable in PYXImage::flush.");
  flushed_ = true;
  counts_ = Counts{};
  const int full = resolutions_ - 1;
  const int lowest = nonHierarchical_ ? full : 0;
  bool anyJpeg = false;
  for (int r = lowest; r <= full; ++r) {
    const int option = record_.entries[r].compressionOption;
    anyJpeg = anyJpeg || option == 3 || option == 4;
  }
  if (anyJpeg) {
    // Set up with the full resolution's subsampling first, so bad parameters fail before any tile
    // is made.
    compressor_ = std::make_unique<PYXJPEGCompressor>(tileWidth_, tileHeight_);
    const PYXResolutionEntry& e = record_.entries[full];
    if (PYXOLEError* err = compressor_->setCompressionParameters(e.horizontalSubsampling, e.verticalSubsampling,
                                                                 convert_, concise_))
      return fail(err);
    // Builds tables for quality-mode groups not yet built; a group whose tables hold another
    // quality is first swapped for a free one, and a second resolution on the same group finds it
    // built.
    for (int r = lowest; r <= full; ++r) {
      const int quality = record_.entries[r].jpegQuality;
      if (tableMode_[r] == 1 && groupConflict(r, tableIndex_[r], quality, true))
        setTableGroup(r, freeGroupFor(r, quality));
      const int t = tableIndex_[r];
      if (tableMode_[r] != 1 || t < 1 || t > 255 || !tables_[t].empty()) continue;
      if (PYXOLEError* err = compressor_->buildTableStream(quality, tables_[t])) return fail(err);
      tableQuality_[t] = quality;
      // A stream over 1400 bytes fails with 19.
      if (tables_[t].size() > 1400) return fail(19, "JPEG Table Stream larger than PYX_MAX_TABLE_STREAM_SIZE.");
    }
  }
  // Total tiles over all written resolutions: 1000 x 600 with 256-pixel tiles gives 4 x 3 + 2 x 2
  // + 1 x 1 = 17.
  uint32_t total = 0, done = 0;
  for (int r = lowest; r <= full; ++r) {
    const PYXResolutionEntry& e = record_.entries[r];
    total += ((e.width + tileWidth_ - 1) / tileWidth_) * ((e.height + tileHeight_ - 1) / tileHeight_);
  }
  if (int rc = createImageContents()) return rc;
  threads_ = PYXThreadCount();
  std::vector<uint8_t> current, next;
  const uint8_t* plane = pixels_.data();
  uint32_t w = width_, h = height_;
  // From full size down: plane is pixels_ at first, then current, which holds the previous
  // decimation's result.
  for (int r = full; r >= lowest; --r) {
    const PYXResolutionEntry& e = record_.entries[r];
    if (compressor_ && (e.compressionOption == 3 || e.compressionOption == 4))
      if (PYXOLEError* err = compressor_->setCompressionParameters(e.horizontalSubsampling, e.verticalSubsampling,
                                                                   convert_, concise_))
        return fail(err);
    // The next lower resolution is made from this one while its tiles are
    // compressed (by the helper threads, when there are any).
    const bool lower = r > lowest;
    // Captures r, plane, w and h by value; next is captured by reference and receives the lower
    // plane, made with the kernel that entry r - 1 selects.
    auto decimateNext = [&, r, plane, w, h] {
      PYXDecimationFilter filter(PYXDecimationFilter::tapsForSetting(record_.entries[r - 1].decimation));
      filter.decimate(plane, w, h, channels_, next);
    };
    if (int rc = writeResolution(r, plane, w, h, done, total, lower ? std::function<void()>(decimateNext) : nullptr))
      return rc;
    if (!lower) break;
    // current takes the new plane, and next keeps the old buffer to be overwritten.
    current.swap(next);
    plane = current.data();
    w = (w + 1) / 2, h = (h + 1) / 2;
    // The full resolution is not needed once the first lower one is made.
    if (r == full) std::vector<uint8_t>().swap(pixels_);
  }
  // Helper compressors are released only after the last resolution, and only on success.
  helperCompressors_.clear();
  if (int rc = writeImageContents()) return rc;
  // After the tiles, progress is reported as steps 1 to 5 of 5.
  if (report(5, 1)) return fail(PYX_RC_CANCELLED, "Cancelled in PYXImage::flush.");
  if (int rc = writeCompObjAndSummary()) return rc;
  if (report(5, 2)) return fail(PYX_RC_CANCELLED, "Cancelled in PYXImage::flush.");
  if (report(5, 3)) return fail(PYX_RC_CANCELLED, "Cancelled in PYXImage::flush.");
  if (PYXOLEError* e = storage_->Commit()) {
    fail(e);
    return 2;
  }
  if (report(5, 4)) return fail(PYX_RC_CANCELLED, "Cancelled in PYXImage::flush.");
  if (report(5, 5)) return fail(PYX_RC_CANCELLED, "Cancelled in PYXImage::flush.");
  return 0;
}
