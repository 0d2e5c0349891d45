// An open FlashPix image: its Image Contents, colour space, resolutions and
// tile layout; owns the tiler, the JPEG codec and the decoded-tile cache, and
// reads rectangles and single tiles into a caller's layout.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "toolkit/image/color_codes.h"
#include "toolkit/image/image_contents.h"
#include "toolkit/image/image_desc.h"
#include "toolkit/image/rect_reader.h"
#include "toolkit/storage/ole_error.h"
#include "toolkit/storage/resolutionary.h"

class PYXOLEStorage;
class PYXTiler;
class PYXJPEGer;
class PYXImageContents;
class PYXSummaryInfoWrapper;
class PYXImageWriter;
class PYXSharedJPEGTables;
class PYXTileDecoderPool;
struct PYXTileJob;

// Class of the root storage of a FlashPix image.
inline constexpr GUID PYX_CLSID_IMAGE = {0x56616000, 0xC154, 0x11CE, {0x85, 0x53, 0x00, 0xAA, 0x00, 0xA1, 0xF9, 0x5B}};
inline constexpr char PYX_COMPOBJ_NAME[] = "\001CompObj";

inline constexpr ULONG PYX_NUMRES = 0x01000000;
inline constexpr ULONG PYX_FULLRESWIDTH = 0x01000002;
inline constexpr ULONG PYX_FULLRESHEIGTH = 0x01000003;

inline constexpr ULONG PYX_DEFAULT_TILE_CACHE_LIMIT = 0x200000;

// Compressed tile as stored, handed to a caller.
struct PYXTileDesc {
  uint32_t compressionType = 0;  // 0 none, 1 single colour, 2-4 JPEG
  uint32_t colorValues[4] = {0, 0, 0, 0};
  uint8_t interleave = 0;
  uint8_t internalColorConversion = 0;
  uint8_t jpegTableIndex = 0;
  uint8_t horizontalSubsampling = 0;
  uint8_t verticalSubsampling = 0;
  uint32_t dataSize = 0;
  uint32_t bufferCapacity = 0;  // below 1: the toolkit allocates (CoTaskMemFree)
  uint8_t* buffer = nullptr;
};

class PYXImage : private PYXDecodedTileSource {
public:
  // Opens a FlashPix file by name; mode 0 read-only, 1 update. `result`
  // receives 0 or a toolkit code.
  PYXImage(const char* fileName, int mode, uint32_t* width, uint32_t* height, uint32_t* tileWidth,
           uint32_t* tileHeight, PYXColorSpace_T* colorSpace, int* result);
  // Opens the image in the named sub-storage of an open storage.
  PYXImage(PYXOLEStorage* parent, const char* storageName, int mode, uint32_t* width, uint32_t* height,
           uint32_t* tileWidth, uint32_t* tileHeight, PYXColorSpace_T* colorSpace, int* result);
  // Opens the image held by a storage the caller keeps open (not owned).
  PYXImage(PYXOLEStorage* storage, int mode, uint32_t* width, uint32_t* height, uint32_t* tileWidth,
           uint32_t* tileHeight, PYXColorSpace_T* colorSpace, int* result);
  // Creates a new image for writing: in a new file `fileName` (replacing any
  // file there), or in a storage the caller keeps open (not owned). The image
  // is written through writer() and reaches the file on flushCreated().
  PYXImage(const char* fileName, uint32_t width, uint32_t height, uint32_t tileWidth, uint32_t tileHeight,
           const PYXColorSpace_T& colorSpace, int* result);
  PYXImage(PYXOLEStorage* storage, uint32_t width, uint32_t height, uint32_t tileWidth, uint32_t tileHeight,
           const PYXColorSpace_T& colorSpace, int* result);
  virtual ~PYXImage();
  PYXImage(const PYXImage&) = delete;
  PYXImage& operator=(const PYXImage&) = delete;

  int readImageRectangle(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, int resolution,
                         const PYXImageDesc* desc, PYXProgressFunction progress, void* userData);
  int readImageTile(int resolution, uint32_t tile, const PYXImageDesc* desc, PYXProgressFunction progress,
                    void* userData);
  int readImageCompressedTile(int resolution, uint32_t tile, PYXTileDesc* desc, PYXProgressFunction progress,
                              void* userData);

  // Decoded tile of a resolution, from the cache or freshly decoded.
  PYXOLEError* readAndDecompressTile(uint32_t tile, int resolution, uint32_t lineStride, uint32_t tileWidth,
                                     uint32_t tileHeight, uint32_t channels, bool& convertedInside,
                                     const unsigned char*& decoded);

  ULONG getTileCacheMemoryLimit() const { return cacheLimit_; }
  ULONG getTileCacheMemoryInUse() const { return cacheInUse_; }
  void setTileCacheMemoryLimit(ULONG limit);
  void purgeTileCacheMemory();

  uint32_t getWidth() const { return width_; }
  uint32_t getHeight() const { return height_; }
  uint32_t getTileWidth() const { return tileWidth_; }
  uint32_t getTileHeight() const { return tileHeight_; }
  const PYXColorSpace_T& getColorSpace() const { return colorSpace_; }
  uint32_t conciseColor() const { return concise_; }
  int getResolutionInfo(PYXResolution* record) const;
  int numberOfResolutions() const { return numResolutions_; }
  bool isNonHierarchical() const { return nonHierarchical_; }
  const std::string& userType() const { return userType_; }
  const std::string& programId() const { return programId_; }
  // The writing side of a created image; null for an opened one.
  PYXImageWriter* writer() const { return writer_.get(); }
  // Writes every resolution and the properties of a created image and commits
  // its storage (and its file when the image owns it). Progress and cancel
  // (33) through the callback.
  int flushCreated(PYXProgressFunction progress, void* userData);
  const std::string& fileName() const { return fileName_; }
  // Counters for the decode and cache behaviour.
  int tilesDecoded() const { return tilesDecoded_; }

private:
  PYXImage();
  int openFromStorage(PYXOLEStorage* storage);
  int createIn(PYXOLEStorage* storage, uint32_t width, uint32_t height, uint32_t tileWidth, uint32_t tileHeight,
               const PYXColorSpace_T& colorSpace);
  int loadCompObj(PYXOLEStorage* storage);
  int loadSummaryInfo(PYXOLEStorage* storage);
  int loadImage(PYXOLEStorage* storage);
  int geometry(int resolution, PYXTileGeometry& g);
  int prepareDecodeBuffer();
  int readRegion(bool singleTile, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t tile,
                 int resolution, const PYXImageDesc* desc, PYXProgressFunction progress, void* userData);
  void reportOut(uint32_t* width, uint32_t* height, uint32_t* tileWidth, uint32_t* tileHeight,
                 PYXColorSpace_T* colorSpace) const;
  int decodedTile(uint32_t tile, const uint8_t*& data, bool& convertedInside) override;
  void beginTiles(const std::vector<uint32_t>& tiles) override;
  void endTiles() override;
  // Parallel reads: the calling thread's part of one tile ahead of its turn,
  // and the finish of a worker's tile in its turn.
  void prepareJob(size_t slot);
  int finishJob(size_t slot, const uint8_t*& data, bool& convertedInside);
  PYXOLEError* makeWorkerCodec(std::unique_ptr<PYXJPEGer>& codec);

  int numResolutions_ = 0;
  bool nonHierarchical_ = false;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t tileWidth_ = 64;
  uint32_t tileHeight_ = 64;
  PYXColorSpace_T colorSpace_;
  uint32_t concise_ = 0;
  uint32_t conciseFlags_ = 0;
  std::string fileName_;
  int openMode_ = 0;  // 1 read-only, 2 update
  PYXOLEStorage* root_ = nullptr;
  bool ownsRoot_ = true;
  PYXOLEStorage* parentOfRoot_ = nullptr;  // storage form: not owned
  std::unique_ptr<PYXImageContents> contents_;
  std::unique_ptr<PYXSummaryInfoWrapper> summary_;
  std::unique_ptr<PYXTiler> tiler_;
  std::unique_ptr<PYXJPEGer> jpeger_;
  std::unique_ptr<PYXImageWriter> writer_;
  std::string userType_;
  std::string programId_;
  bool strict_ = true;
  PYXResolution resolution_;

  std::vector<unsigned char> decodeBuffer_;
  std::vector<unsigned char> compressedBuffer_;
  ULONG cacheLimit_ = PYX_DEFAULT_TILE_CACHE_LIMIT;
  ULONG cacheInUse_ = 0;
  PYXRectReader reader_;
  int readingResolution_ = 0;
  int tilesDecoded_ = 0;

  // Parallel decoding of a rectangle's tiles (see beginTiles). A slot is one
  // tile of the sequence in flight: decoded by a worker, or left to the
  // calling thread (`local`) when the sequential path must do it.
  struct Slot {
    uint32_t tile = 0;
    bool local = true;
    PYXTileInfo info;
  };
  std::unique_ptr<PYXSharedJPEGTables> sharedTables_;
  std::vector<std::unique_ptr<PYXJPEGer>> workerCodecs_;
  std::vector<PYXTileJob> jobs_;
  std::vector<Slot> slots_;
  std::vector<uint32_t> sequence_;
  size_t submitted_ = 0;
  size_t consumed_ = 0;
  std::unique_ptr<PYXTileDecoderPool> pool_;
  // The last tile a worker decoded: the one codec of the calling thread takes
  // over its tables before it decodes again, as if it had decoded that tile.
  struct Replay {
    bool pending = false;
    PYXJPEGTileInfo info;
    std::vector<uint8_t> bytes;
  } replay_;
};
