// Writing side of a FlashPix image: creates the image in a storage (the root
// of a plain image file, or a view's data-object store), takes pixels by
// rectangles or lines, and on flush makes every lower resolution with the 2:1
// decimation filters, cuts each resolution into tiles (edge tiles padded by
// repeating the last column and line, one-colour tiles stored as single-colour
// tiles, the others JPEG-compressed or uncompressed), and writes the
// resolution storages, the Image Contents property set with its JPEG table
// groups, the CompObj stream and the summary information.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/wintypes.h"

#include "toolkit/image/color_codes.h"
#include "toolkit/image/image_desc.h"
#include "toolkit/image/jpeg_compress.h"

class PYXOLEStorage;
class PYXOLEPropSection;
class PYXOLEPropertySet;

inline constexpr int PYX_ERR_COMMIT = 2;

class PYXImageWriter {
 public:
  PYXImageWriter();
  virtual ~PYXImageWriter();
  PYXImageWriter(const PYXImageWriter&) = delete;
  PYXImageWriter& operator=(const PYXImageWriter&) = delete;

  // Creates the image in `storage` (not owned; it must outlive the writer):
  // sets its class and the resolution geometry. 8 when more than 29
  // resolutions would be needed, 1 for an unusable colour space or size.
  int create(PYXOLEStorage* storage, uint32_t width, uint32_t height, const PYXColorSpace_T& space,
             uint32_t tileWidth = 64, uint32_t tileHeight = 64);

  // JPEG quality for every resolution (table group 255) or for one (table
  // group 254 - r unless an earlier resolution shares the quality). 19 when
  // the quality is above 100, 10 for a resolution number out of range.
  int setJPEGCompression(int quality);
  int setJPEGCompression(int resolution, int quality);
  int setJPEGDCTMethod(int method);
  // Compression option of every resolution: 0 none, 3 or 4 JPEG; 9 otherwise.
  int setCompression(int option);
  // Chroma subsampling (1 x 1, 2 x 1 or 2 x 2) and the internal RGB to YCbCr
  // conversion; checked against the colour space (19 with the message).
  int setCompressionParameters(int hSub, int vSub, int convert);
  int setDecimationQuality(int setting);
  // Validates and takes a whole resolution record: 10 when its count differs
  // from the image's, 9 for an entry with a compression option other than 0,
  // 3 or 4, a quality above 100 or a subsampling factor other than 1 or 2
  // (0 is taken as 1).
  int setResolutionInfo(const PYXResolution& info);
  // Builds the table stream of `quality` under table group `index` (1-255).
  int createJPEGTableGroupByGroupID(int index, int quality);
  // Selects a built table group for every resolution or for one: 19 when the
  // index is not 1-255 or its slot holds no table stream, 10 for a bad
  // resolution number.
  int selectJPEGTableGroup(int index);
  int selectJPEGTableGroup(int resolution, int index);
  // Keeps only the full resolution.
  int makeNonHierarchical();
  // Whether one-colour tiles are stored as single-colour tiles (the default)
  // or compressed like the others, for readers without single-colour tiles.
  void setSingleColorTiles(bool allowed) { singleColorTiles_ = allowed; }
  void setProgress(PYXProgressFunction progress, void* user) { progress_ = progress, progressUser_ = user; }

  // Pixels of the full resolution, read through the descriptor's components
  // (each component's colour must be one of the image's channels).
  int writeImageRectangle(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, const PYXImageDesc* desc);
  // One whole line of interleaved pixels in the image's channel order.
  int writeImageLine(uint32_t line, const uint8_t* pixels);
  // One tile of the full resolution: tileWidth x tileHeight interleaved pixels
  // in the image's channel order, of which the part inside the image is taken.
  int writeImageTile(uint32_t tile, const uint8_t* pixels);

  // Writes every resolution, the properties and the streams, and commits the
  // storage. Progress goes to the callback as (tiles of all resolutions, tiles
  // written) and then (5, 1) to (5, 5); a non-zero return cancels with 33.
  int flush();

  int numberOfResolutions() const { return resolutions_; }
  bool hierarchical() const { return !nonHierarchical_; }
  const PYXResolution& resolutionInfo() const { return record_; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  uint32_t conciseColor() const { return concise_; }
  const std::string& lastMessage() const { return message_; }
  // Tiles of each kind written by the last flush (tests and benchmarks).
  struct Counts {
    uint32_t jpeg = 0, singleColor = 0, uncompressed = 0;
  };
  const Counts& counts() const { return counts_; }

 private:
  int fail(int code, const std::string& message);
  int fail(PYXOLEError* error);
  struct TileWork;
  struct EncodedTile;
  // Writes one resolution's tiles in order; `meanwhile` runs on this thread
  // while helper threads start compressing.
  int writeResolution(int r, const uint8_t* plane, uint32_t w, uint32_t h, uint32_t& tilesDone, uint32_t tilesTotal,
                      const std::function<void()>& meanwhile);
  void encodeTile(TileWork& work, uint32_t t, PYXJPEGCompressor* compressor, std::vector<uint8_t>& tile,
                  EncodedTile& out) const;
  void helpEncode(TileWork& work, PYXJPEGCompressor* compressor) const;
  int createImageContents();
  int writeImageContents();
  int writeCompObjAndSummary();
  int tableIndexFor(int r) const { return tableIndex_[r]; }
  void setTableGroup(int resolution, int index);
  // Whether `index` holds tables of another quality: built ones, or (unless
  // builtOnly) another resolution's.
  bool groupConflict(int resolution, int index, int quality, bool builtOnly) const;
  int freeGroupFor(int resolution, int quality) const;
  void separateTableGroups(int keep);
  bool report(int32_t total, int32_t done);

  PYXOLEStorage* storage_ = nullptr;
  uint32_t width_ = 0, height_ = 0, tileWidth_ = 64, tileHeight_ = 64;
  PYXColorSpace_T space_{};
  uint32_t concise_ = 0;
  int channels_ = 0;
  int resolutions_ = 0;
  bool nonHierarchical_ = false;
  bool singleColorTiles_ = true;
  bool flushed_ = false;
  PYXResolution record_{};
  int tableMode_[29] = {};
  int tableIndex_[29] = {};
  std::vector<std::vector<uint8_t>> tables_;  // 256 slots
  int tableQuality_[256] = {};
  int convert_ = 1;
  std::vector<uint8_t> pixels_;  // full resolution, interleaved
  std::unique_ptr<PYXJPEGCompressor> compressor_;
  // One compressor per helper thread of the flush (threads_ - 1 of them).
  std::vector<std::unique_ptr<PYXJPEGCompressor>> helperCompressors_;
  int threads_ = 1;
  std::unique_ptr<PYXOLEPropertySet> contents_;  // Image Contents, open while writing
  PYXOLEPropSection* section_ = nullptr;
  PYXProgressFunction progress_ = nullptr;
  void* progressUser_ = nullptr;
  std::string message_;
  Counts counts_;
};

