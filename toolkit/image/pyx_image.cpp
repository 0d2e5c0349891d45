/*
 * Opens or creates a FlashPix image in an OLE compound storage, then serves its tiles decoded or
 * as stored bytes. Opening runs openFromStorage, which checks the class, reads the CompObj stream
 * and summary info, then loadImage builds the tiler and the per-resolution record; creating hands
 * everything to writer_. readRegion validates a request, sizes decodeBuffer_ and passes the image
 * itself to reader_. decodedTile then serves each tile, either from the worker pool when the tile
 * is the next one in the sequence announced by beginTiles, or by readAndDecompressTile on the
 * calling thread. replay_ keeps the calling thread's codec holding the same JPEG tables it would
 * hold had it decoded the pool's tiles itself.
 */
#include "toolkit/image/pyx_image.h"

#include <cstring>
#include <new>

#include "platform/combase.h"
#include "toolkit/image/image_contents.h"
#include "toolkit/image/image_write.h"
#include "toolkit/image/jpeger.h"
#include "toolkit/image/thread_setting.h"
#include "toolkit/image/tile_decoder_pool.h"
#include "toolkit/image/tiler.h"
#include "toolkit/storage/compobj_stream.h"
#include "toolkit/storage/ole_file.h"
#include "toolkit/storage/ole_storage.h"
#include "toolkit/storage/summary_info.h"
#include "toolkit/storage/out_of_memory.h"

namespace {

// Largest stored JPEG tile accepted: far above any real 64 x 64 tile, and it
// keeps a damaged tile table from asking for gigabytes.
constexpr ULONG kMaxStoredTile = 1u << 20;

// Fewer tiles than this are decoded on the calling thread: starting workers
// would cost more than they save.
constexpr size_t kMinParallelTiles = 8;
// Tiles in flight per worker: enough that no worker waits while the calling
// thread copies one tile and reads the next.
constexpr size_t kSlotsPerWorker = 3;

// Takes ownership of `e` and turns it into a return code; a null error means success and gives 0.
int codeOf(PYXOLEError* e) {
  int code = e ? static_cast<int>(e->Code()) : 0;
  delete e;
  return code;
}

}  // namespace

// The opening constructors delegate to this one first, so that an exception
// from their bodies (memory exhausted) runs the destructor, which closes what
// they had opened.
PYXImage::PYXImage() : colorSpace_(PYXEmptyColorSpace()) {}

// Opens an image file: `mode` 1 opens it read-write, any other value read-only. `result` gets 0 or
// an error code, and the out parameters are written only on success.
PYXImage::PYXImage(const char* fileName, int mode, uint32_t* width, uint32_t* height, uint32_t* tileWidth,
                   uint32_t* tileHeight, PYXColorSpace_T* colorSpace, int* result)
    : PYXImage() {
  int rc = 0;
  if (!fileName) {
    rc = PYX_RC_GENERIC;
  } else {
    fileName_ = fileName;
    // Internal open mode: 2 for read-write, 1 for read-only; openFromStorage accepts only these
    // two.
    openMode_ = mode == 1 ? 2 : 1;
    // The open calls get a writable, NUL-terminated copy of the name.
    std::vector<char> name(fileName_.begin(), fileName_.end());
    name.push_back('\0');
    PYXOLEError* err = nullptr;
    int ok = mode == 1 ? OpenOLEFileReadWrite(name.data(), &root_, &err)
                       : OpenOLEFileReadOnly(name.data(), &root_, &err);
    if (!ok) {
      // A failure may come with no error object, so a generic code stands in for it.
      rc = err ? static_cast<int>(err->Code()) : PYX_RC_GENERIC;
      delete err;
      root_ = nullptr;
    } else {
      // A successful open may still hand back an error object; it carries nothing the image needs.
      delete err;
      rc = openFromStorage(root_);
    }
  }
  if (rc == 0) reportOut(width, height, tileWidth, tileHeight, colorSpace);
  if (result) *result = rc;
}

// Opens the image held in substorage `storageName` of `parent`; the storage opened here becomes
// root_.
PYXImage::PYXImage(PYXOLEStorage* parent, const char* storageName, int mode, uint32_t* width, uint32_t* height,
                   uint32_t* tileWidth, uint32_t* tileHeight, PYXColorSpace_T* colorSpace, int* result)
    : PYXImage() {
  int rc = 0;
  openMode_ = mode == 1 ? 2 : 1;
  parentOfRoot_ = parent;
  if (!parent || !storageName) {
    rc = PYX_RC_GENERIC;
  } else {
    GUID clsid = GUID_NULL;
    PYXOLEError* e = parent->OpenStorage(storageName, &root_, &clsid);
    if (e) {
      rc = codeOf(e);
      root_ = nullptr;
    } else {
      rc = openFromStorage(root_);
    }
  }
  if (rc == 0) reportOut(width, height, tileWidth, tileHeight, colorSpace);
  if (result) *result = rc;
}

// Opens an image inside a storage the caller keeps: with ownsRoot_ false the destructor neither
// deletes it and flushCreated never commits it.
PYXImage::PYXImage(PYXOLEStorage* storage, int mode, uint32_t* width, uint32_t* height, uint32_t* tileWidth,
                   uint32_t* tileHeight, PYXColorSpace_T* colorSpace, int* result)
    : PYXImage() {
  openMode_ = mode == 1 ? 2 : 1;
  root_ = storage;
  ownsRoot_ = false;
  int rc = storage ? openFromStorage(storage) : PYX_RC_GENERIC;
  if (rc == 0) reportOut(width, height, tileWidth, tileHeight, colorSpace);
  if (result) *result = rc;
}

// Creates a new image file; an empty name is rejected like a null one.
PYXImage::PYXImage(const char* fileName, uint32_t width, uint32_t height, uint32_t tileWidth, uint32_t tileHeight,
                   const PYXColorSpace_T& colorSpace, int* result)
    : PYXImage() {
  int rc = 0;
  if (!fileName || !*fileName) {
    rc = PYX_RC_GENERIC;
  } else {
    fileName_ = fileName;
    std::vector<char> name(fileName_.begin(), fileName_.end());
    name.push_back('\0');
    PYXOLEError* err = nullptr;
    // A call that reports success but yields no storage also counts as a failure; a partial
    // storage is deleted, and an error code of 0 becomes the generic code.
    if (!CreateOLEFile(name.data(), &root_, &err, 0) || !root_) {
      rc = err && err->Code() ? static_cast<int>(err->Code()) : PYX_RC_GENERIC;
      delete err;
      delete root_;
      root_ = nullptr;
    } else {
      delete err;
      rc = createIn(root_, width, height, tileWidth, tileHeight, colorSpace);
    }
  }
  if (result) *result = rc;
}

PYXImage::PYXImage(PYXOLEStorage* storage, uint32_t width, uint32_t height, uint32_t tileWidth, uint32_t tileHeight,
                   const PYXColorSpace_T& colorSpace, int* result)
    : PYXImage() {
  root_ = storage;
  ownsRoot_ = false;
  int rc = storage ? createIn(storage, width, height, tileWidth, tileHeight, colorSpace) : PYX_RC_GENERIC;
  if (result) *result = rc;
}

// The writer creates the image; the size, colour space, concise colour and resolution count are
// copied only once it has succeeded, so a failed creation leaves them at their defaults.
int PYXImage::createIn(PYXOLEStorage* storage, uint32_t width, uint32_t height, uint32_t tileWidth,
                       uint32_t tileHeight, const PYXColorSpace_T& colorSpace) {
  writer_.reset(new (pyxNoThrow) PYXImageWriter());
  if (!writer_) return PYX_RC_MEMORY;
  if (int rc = writer_->create(storage, width, height, colorSpace, tileWidth, tileHeight)) return rc;
  width_ = width;
  height_ = height;
  tileWidth_ = tileWidth;
  tileHeight_ = tileHeight;
  colorSpace_ = colorSpace;
  concise_ = writer_->conciseColor();
  numResolutions_ = writer_->numberOfResolutions();
  return 0;
}

// Writes out a created image; an opened image has no writer and gets PYX_RC_STATE. The root
// storage is committed only after a successful flush and only when the image owns it, and a failed
// commit is reported as PYX_ERR_COMMIT.
int PYXImage::flushCreated(PYXProgressFunction progress, void* userData) {
  if (!writer_) return PYX_RC_STATE;
  writer_->setProgress(progress, userData);
  int rc = writer_->flush();
  if (rc == 0 && ownsRoot_ && root_) {
    if (PYXOLEError* e = root_->Commit()) {
      delete e;
      rc = PYX_ERR_COMMIT;
    }
  }
  return rc;
}

PYXImage::~PYXImage() {
  // Cached tiles, resolutions and the codec go before the storages they read.
  endTiles();
  // Worker codecs read from sharedTables_ and jpeger_ reads from contents_, and a codec's table
  // source must outlive it, so each codec goes before its source.
  writer_.reset();
  workerCodecs_.clear();
  sharedTables_.reset();
  jpeger_.reset();
  tiler_.reset();
  contents_.reset();
  summary_.reset();
  if (ownsRoot_) delete root_;
}

void PYXImage::reportOut(uint32_t* width, uint32_t* height, uint32_t* tileWidth, uint32_t* tileHeight,
                         PYXColorSpace_T* colorSpace) const {
  if (width) *width = width_;
  if (height) *height = height_;
  if (tileWidth) *tileWidth = tileWidth_;
  if (tileHeight) *tileHeight = tileHeight_;
  if (colorSpace) *colorSpace = colorSpace_;
}

// A storage whose class is not the image class is rejected before any stream is read; CompObj and
// summary problems matter only in strict mode.
int PYXImage::openFromStorage(PYXOLEStorage* storage) {
  GUID clsid = GUID_NULL;
  if (PYXOLEError* e = storage->GetClass(clsid)) return codeOf(e);
  if (!IsEqualGUID(clsid, PYX_CLSID_IMAGE)) return PYX_RC_GENERIC;
  if (int rc = loadCompObj(storage)) return rc;
  if (int rc = loadSummaryInfo(storage)) return rc;
  // Extension lists carry nothing the read path uses; the open mode must
  // still be one this image knows.
  if (openMode_ != 1 && openMode_ != 2) return PYX_RC_COLOR_ABSENT;
  return loadImage(storage);
}

// The stream is owned by holder from here on, whether or not the open failed. The two strings are
// copied into members and then freed with delete[], on both paths.
int PYXImage::loadCompObj(PYXOLEStorage* storage) {
  PYXOLECompObjStream* stream = nullptr;
  GUID clsid = GUID_NULL;
  char* programId = nullptr;
  char* userType = nullptr;
  PYXOLEError* e = storage->OpenStream(PYX_COMPOBJ_NAME, &stream, &clsid, programId, userType);
  std::unique_ptr<PYXOLECompObjStream> holder(stream);
  if (e) {
    delete e;
    delete[] programId;
    delete[] userType;
    return strict_ ? PYX_RC_COMPOBJ_MISSING : 0;
  }
  if (programId) programId_ = programId;
  if (userType) userType_ = userType;
  delete[] programId;
  delete[] userType;
  // A CompObj class other than the image class fails only in strict mode.
  if (!IsEqualGUID(clsid, PYX_CLSID_IMAGE) && strict_) return PYX_RC_COMPOBJ_CLASS;
  return 0;
}

// The wrapper reports failure through `error`. A failed or unallocated wrapper is dropped, so
// summary_ is null afterwards, and only strict mode turns that into an error.
int PYXImage::loadSummaryInfo(PYXOLEStorage* storage) {
  int error = 0;
  summary_.reset(new (pyxNoThrow) PYXSummaryInfoWrapper(storage, error));
  if (!summary_ || error) {
    summary_.reset();
    if (strict_) return PYX_RC_SUMMARY;
  }
  return 0;
}

// Builds the tiler from the resolution count and full-resolution size in Image Contents, derives
// the concise colour code, and fills resolution_ for each resolution the image exposes.
int PYXImage::loadImage(PYXOLEStorage* storage) {
  int code = 0;
  contents_.reset(PYXImageContents::open(storage, code));
  // Failing with no code of its own still reports PYX_RC_IMAGE_CONTENTS.
  if (!contents_) return code ? code : PYX_RC_IMAGE_CONTENTS;
  ULONG count = 0, width = 0, height = 0;
  if (!contents_->getUI4(PYX_NUMRES, count) || !contents_->getUI4(PYX_FULLRESWIDTH, width) ||
      !contents_->getUI4(PYX_FULLRESHEIGTH, height))
    return PYX_RC_IMAGE_CONTENTS;

  PYXOLEError* e = nullptr;
  PYXColorSpace_T space = PYXEmptyColorSpace();
  tiler_.reset(new (pyxNoThrow) PYXTiler(storage, count, contents_->section(), width, height, &space, e));
  // When allocation fails the tiler never ran, so `e` is still null and deleting it does nothing.
  if (!tiler_) {
    delete e;
    return PYX_RC_MEMORY;
  }
  if (e) {
    delete e;
    return PYX_RC_IMAGE_CONTENTS;
  }
  numResolutions_ = tiler_->numberOfResolutions();
  nonHierarchical_ = tiler_->isNonHierarchical();
  width_ = width;
  height_ = height;
  tileWidth_ = tiler_->tileWidth();
  tileHeight_ = tiler_->tileHeight();
  colorSpace_ = space;
  if (int rc = PYXDeriveConciseColor(colorSpace_, concise_, conciseFlags_)) return rc;

  resolution_ = PYXResolution{};
  resolution_.numberOfResolutions = static_cast<uint16_t>(numResolutions_);
  // A non-hierarchical image exposes only its last resolution: with 5 resolutions only entry 4 is
  // filled, and entries 0 to 3 keep their zeroed defaults.
  for (int r = nonHierarchical_ ? numResolutions_ - 1 : 0; r < numResolutions_; ++r) {
    ULONG w = 0, h = 0, tw = 0, th = 0, across = 0, remW = 0, down = 0, remH = 0;
    LONG decimation = 0;
    if (PYXOLEError* ge = tiler_->getTileFillingInfo(r, w, h, tw, th, across, remW, down, remH, decimation))
      return codeOf(ge);
    // Every resolution must hold the tile size of the image and fit in it.
    if (tw != tileWidth_ || th != tileHeight_ || w == 0 || h == 0 || w > width_ || h > height_)
      return PYX_RC_IMAGE_CONTENTS;
    PYXResolutionEntry& entry = resolution_.entries[r];
    entry.width = w;
    entry.height = h;
    entry.decimation = decimation;
    entry.present = 1;
  }
  return 0;
}

// A created image reports the writer's current record; an opened one reports the record built by
// loadImage.
int PYXImage::getResolutionInfo(PYXResolution* record) const {
  if (!record) return PYX_RC_BAD_ARGUMENT;
  // A created image's record changes with every setting until it is flushed.
  *record = writer_ ? writer_->resolutionInfo() : resolution_;
  return 0;
}

// Lowering the limit below what is in use drops the whole cache, not just the excess.
void PYXImage::setTileCacheMemoryLimit(ULONG limit) {
  cacheLimit_ = limit;
  if (cacheInUse_ > cacheLimit_) purgeTileCacheMemory();
}

// The tiler's cached tiles are dropped and the count starts over; any error from the tiler is
// discarded.
void PYXImage::purgeTileCacheMemory() {
  cacheInUse_ = 0;
  if (tiler_) delete tiler_->purgeTileCacheMemory();
}

// Fetches one resolution's size and tile size, rejecting a tile size other than the image's, an
// empty resolution, or one with more tiles than a 32-bit tile number can hold.
int PYXImage::geometry(int resolution, PYXTileGeometry& g) {
  ULONG w = 0, h = 0, tw = 0, th = 0, across = 0, remW = 0, down = 0, remH = 0;
  LONG decimation = 0;
  if (PYXOLEError* e = tiler_->getTileFillingInfo(resolution, w, h, tw, th, across, remW, down, remH, decimation))
    return codeOf(e);
  if (tw != tileWidth_ || th != tileHeight_ || w == 0 || h == 0) return PYX_RC_IMAGE_CONTENTS;
  // Tile numbers are 32-bit all the way through the reader.
  if (uint64_t{(w + tw - 1) / tw} * ((h + th - 1) / th) > 0xFFFFFFFFu) return PYX_RC_IMAGE_CONTENTS;
  g.width = w;
  g.height = h;
  g.tileWidth = tw;
  g.tileHeight = th;
  return 0;
}

// Gives decodeBuffer_ room for one tile with a one-sample border: 3 components and 64-wide tiles
// need 3 x 66 x 66 = 13068 bytes. The buffer only grows, and its size is also the unit the tile
// cache counts in.
int PYXImage::prepareDecodeBuffer() {
  size_t want = size_t{colorSpace_.componentCount} * (tileWidth_ + 2) * (tileWidth_ + 2);
  try {
    if (decodeBuffer_.size() < want) decodeBuffer_.resize(want);
  } catch (const std::bad_alloc&) {
    PYXNoteOutOfMemory();
    return PYX_RC_MEMORY;
  }
  return 0;
}

// Checks run before any tile is read: image loaded, resolution in range and exposed, descriptor
// present, geometry sane, buffer ready, region or tile valid. readingResolution_ is set before
// reading because decodedTile decodes at that resolution.
int PYXImage::readRegion(bool singleTile, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t tile,
                         int resolution, const PYXImageDesc* desc, PYXProgressFunction progress, void* userData) {
  if (!tiler_) return PYX_RC_STATE;
  if (resolution < 0 || resolution >= numResolutions_) return PYX_RC_RESOLUTION;
  if (nonHierarchical_ && resolution != numResolutions_ - 1) return PYX_RC_RESOLUTION;
  if (!desc) return PYX_RC_BAD_ARGUMENT;
  PYXTileGeometry g;
  if (int rc = geometry(resolution, g)) return rc;
  if (int rc = prepareDecodeBuffer()) return rc;
  if (int rc = reader_.computeFilling(g, singleTile, x0, y0, x1, y1, tile)) return rc;
  readingResolution_ = resolution;
  return reader_.read(g, colorSpace_, concise_, desc, *this, progress, userData);
}

int PYXImage::readImageRectangle(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, int resolution,
                                 const PYXImageDesc* desc, PYXProgressFunction progress, void* userData) {
  return readRegion(false, x0, y0, x1, y1, 0, resolution, desc, progress, userData);
}

int PYXImage::readImageTile(int resolution, uint32_t tile, const PYXImageDesc* desc, PYXProgressFunction progress,
                            void* userData) {
  return readRegion(true, 0, 0, 0, 0, tile, resolution, desc, progress, userData);
}

// Returns one decoded tile, valid only until the next call. The pool path is taken only when
// `tile` is the next tile of the sequence; any other tile is decoded sequentially and leaves the
// sequence where it was.
int PYXImage::decodedTile(uint32_t tile, const uint8_t*& data, bool& convertedInside) {
  if (pool_ && consumed_ < sequence_.size() && sequence_[consumed_] == tile) {
    const size_t ring = slots_.size();
    while (submitted_ < sequence_.size() && submitted_ < consumed_ + ring) prepareJob(submitted_++ % ring);
    const size_t slot = consumed_++ % ring;
    // A slot left local was not submitted, so its tile falls through to the sequential decode
    // below.
    if (!slots_[slot].local) return finishJob(slot, data, convertedInside);
  }
  const uint32_t channels = colorSpace_.componentCount;
  PYXOLEError* e = readAndDecompressTile(tile, readingResolution_, tileWidth_ * channels, tileWidth_, tileHeight_,
                                         channels, convertedInside, data);
  return codeOf(e);
}

// Reads the tile's header, answers from the tile cache when it can, and otherwise decodes into
// decodeBuffer_ by compression type. `convertedInside` is true for JPEG types 3 and 4 with
// internal colour conversion set.
PYXOLEError* PYXImage::readAndDecompressTile(uint32_t tile, int resolution, uint32_t lineStride, uint32_t tileWidth,
                                             uint32_t tileHeight, uint32_t channels, bool& convertedInside,
                                             const unsigned char*& decoded) {
  decoded = nullptr;
  convertedInside = false;
  if (!tiler_) return new PYXOLEError(19, "No image loaded in PYXImage::readAndDecompressTile.");
  PYXTileInfo info;
  ULONG size = 0;
  if (PYXOLEError* e = tiler_->readTile(tile, resolution, info, size)) return e;
  const ULONG type = info.compressionType;
  convertedInside = (type == 3 || type == 4) && info.internalColorConversion != 0;

  unsigned char* cached = nullptr;
  if (PYXOLEError* e = tiler_->getCachedDecompressedTile(tile, resolution, cached)) return e;
  if (cached) {
    decoded = cached;
    return nullptr;
  }
  // The last row needs only tileWidth x channels bytes, so the buffer must hold lineStride x
  // (tileHeight - 1) plus that; channel counts outside 1 to 4 are refused.
  const size_t tileBytes = size_t{tileWidth} * tileHeight * channels;
  if (decodeBuffer_.size() < size_t{lineStride} * (tileHeight - 1) + size_t{tileWidth} * channels ||
      channels == 0 || channels > 4)
    return new PYXOLEError(19, "Decode buffer too small in PYXImage::readAndDecompressTile.");
  unsigned char* out = decodeBuffer_.data();

  switch (type) {
    case PYX_TILE_UNCOMPRESSED: {
      // An uncompressed tile holds exactly one full tile of samples.
      if (size != tileBytes || lineStride != tileWidth * channels)
        return new PYXOLEError(19, "Uncompressed tile of the wrong size in PYXImage::readAndDecompressTile.");
      ULONG got = 0;
      PYXTileInfo again;
      if (PYXOLEError* e = tiler_->readTile(tile, resolution, out, static_cast<ULONG>(decodeBuffer_.size()), got, again))
        return e;
      break;
    }
    case PYX_TILE_SINGLE_COLOR:
      // Each sample of each pixel takes its channel's value from the tile header; nothing is read
      // from the stream.
      for (uint32_t y = 0; y < tileHeight; ++y) {
        unsigned char* row = out + size_t{y} * lineStride;
        for (uint32_t x = 0; x < tileWidth; ++x)
          for (uint32_t c = 0; c < channels; ++c) row[x * channels + c] = static_cast<unsigned char>(info.channelValues[c]);
      }
      break;
    case 3:
    case PYX_TILE_JPEG: {
      // The codec is made on the first JPEG tile, over the Image Contents tables, with the concise
      // colour as both source and target, and with each resolution's DCT method; errors from
      // setting DCT methods are ignored.
      if (!jpeger_) {
        jpeger_.reset(new (pyxNoThrow) PYXJPEGer(contents_.get(), tileWidth_, tileHeight_));
        if (!jpeger_) return new PYXOLEError(7, "Can't load JPEGer in  PYXImage::readAndDecompressTile.");
        if (PYXOLEError* e = jpeger_->setDecompressionParameters(concise_, concise_)) {
          jpeger_.reset();
          e->appendToMessage("Can't load JPEGer in  PYXImage::readAndDecompressTile.");
          return e;
        }
        for (int r = 0; r < numResolutions_ && r < PYX_MAX_RESOLUTIONS; ++r)
          delete jpeger_->setJPEGDCTMethod(r, resolution_.entries[r].dctMethod);
      }
      // The last tile handed back from a worker was never seen by this codec; adopting its tables
      // first means a tile that relies on tables left loaded decodes as it would sequentially.
      if (replay_.pending) {
        replay_.pending = false;
        jpeger_->adoptTablesOf(replay_.info, replay_.bytes.data(), replay_.bytes.size());
      }
      if (size == 0 || size > kMaxStoredTile)
        return new PYXOLEError(19, "Stored tile size out of range in PYXImage::readAndDecompressTile.");
      // The compressed buffer is reused across tiles and grows to the tile size plus 128 zero
      // bytes.
      if (size > compressedBuffer_.size()) {
        try {
          compressedBuffer_.assign(size_t{size} + 128, 0);
        } catch (const std::bad_alloc&) {
          PYXNoteOutOfMemory();
          return new PYXOLEError(7, "Can't allocate jpegBuffer in PYXImage::readAndDecompressTile");
        }
      }
      ULONG got = 0;
      PYXTileInfo again;
      if (PYXOLEError* e = tiler_->readTile(tile, resolution, compressedBuffer_.data(),
                                            static_cast<ULONG>(compressedBuffer_.size()), got, again))
        return e;
      PYXJPEGTileInfo j;
      j.interleave = info.interleave;
      j.chromaSubsampling = info.chromaSubsampling;
      j.internalColorConversion = info.internalColorConversion;
      j.jpegTableIndex = info.jpegTableIndex;
      if (PYXOLEError* e = jpeger_->decompressTile(resolution, out, decodeBuffer_.size(), lineStride, j,
                                                   compressedBuffer_.data(), got))
        return e;
      break;
    }
    default: return new PYXOLEError(1, "Unrecognized compression type in PYXImage::readAndDecompressTile.");
  }
  ++tilesDecoded_;
  decoded = out;

  // A tile is cached only while the whole decode buffer still fits the limit;
  // single-colour tiles are cheaper to refill than to keep.
  const ULONG bufferSize = static_cast<ULONG>(decodeBuffer_.size());
  // The cache counts whole decode buffers, and the check is strict: with 13068-byte buffers and a
  // 20000-byte limit the first tile is cached and the second is not, since 26136 is not below
  // 20000.
  if (type != PYX_TILE_SINGLE_COLOR && bufferSize + cacheInUse_ < cacheLimit_) {
    if (PYXOLEError* e = tiler_->cacheDecompressedTile(tile, resolution, info, out, bufferSize)) return e;
    cacheInUse_ += bufferSize;
  }
  return nullptr;
}

// Hands back a tile as stored, with its header fields, without decoding it.
int PYXImage::readImageCompressedTile(int resolution, uint32_t tile, PYXTileDesc* desc, PYXProgressFunction,
                                      void*) {
  if (!tiler_) return PYX_RC_STATE;
  if (!desc) return PYX_RC_BAD_ARGUMENT;
  if (resolution < 0 || resolution >= numResolutions_ ||
      (nonHierarchical_ && resolution != numResolutions_ - 1))
    return PYX_RC_RESOLUTION;
  PYXTileGeometry g;
  if (int rc = geometry(resolution, g)) return rc;
  if (tile >= g.tileCount()) return PYX_RC_TILE_NUMBER;
  PYXTileInfo info;
  ULONG size = 0;
  if (PYXOLEError* e = tiler_->readTile(tile, resolution, info, size)) return codeOf(e);
  if (info.compressionType > 4) return PYX_RC_COLOR_ABSENT;
  desc->compressionType = info.compressionType;
  for (int c = 0; c < 4; ++c) desc->colorValues[c] = info.channelValues[c];
  desc->interleave = info.interleave;
  desc->internalColorConversion = info.internalColorConversion;
  desc->jpegTableIndex = info.jpegTableIndex;
  // The subsampling byte holds horizontal in the high nibble and vertical in the low one: 0x21
  // gives 2 and 1.
  desc->horizontalSubsampling = info.chromaSubsampling >> 4;
  desc->verticalSubsampling = info.chromaSubsampling & 0x0F;
  // No bytes are copied for a single-colour or empty tile; the buffer is left untouched.
  if (info.compressionType == PYX_TILE_SINGLE_COLOR || size == 0) {
    desc->dataSize = 0;
    return 0;
  }
  if (size > kMaxStoredTile) return PYX_RC_COLOR_ABSENT;
  bool allocated = false;
  // A capacity below 1 means the caller gave no buffer: one of exactly the tile's size is
  // allocated with CoTaskMemAlloc and handed back in desc->buffer.
  if (desc->bufferCapacity < 1) {
    desc->buffer = static_cast<uint8_t*>(CoTaskMemAlloc(size));
    if (!desc->buffer) return PYX_RC_MEMORY;
    desc->bufferCapacity = size;
    allocated = true;
  } else if (desc->bufferCapacity < size) {
    desc->dataSize = 0;
    return PYX_RC_TILE_BUFFER;
  }
  ULONG got = 0;
  if (PYXOLEError* e = tiler_->readTile(tile, resolution, desc->buffer, desc->bufferCapacity, got, info)) {
    // A buffer the caller never received is not left behind.
    if (allocated) {
      CoTaskMemFree(desc->buffer);
      desc->buffer = nullptr;
      desc->bufferCapacity = 0;
    }
    desc->dataSize = 0;
    return codeOf(e);
  }
  desc->dataSize = got;
  return 0;
}

// Announces the tiles reader_ will ask for, in order, and starts workers for them. With fewer than
// 8 tiles, one thread, an unusual channel count or no tiler, pool_ stays null and decodedTile
// decodes everything sequentially.
void PYXImage::beginTiles(const std::vector<uint32_t>& tiles) {
  endTiles();
  const int threads = PYXThreadCount();
  const uint32_t channels = colorSpace_.componentCount;
  if (threads <= 1 || tiles.size() < kMinParallelTiles || channels == 0 || channels > 4 || !tiler_) return;
  // Three slots per decoding thread: 4 threads give a ring of 12 slots served by 3 workers, since
  // the calling thread decodes too.
  const size_t ring = size_t(threads) * kSlotsPerWorker;
  try {
    sequence_ = tiles;
    if (jobs_.size() < ring) jobs_.resize(ring);
    slots_.assign(ring, Slot{});
    // Jobs only grow in number, and each job's output takes the decode buffer's current size, so a
    // finished job can be cached the same way as decodeBuffer_.
    for (PYXTileJob& job : jobs_)
      if (job.decoded.size() != decodeBuffer_.size()) job.decoded.assign(decodeBuffer_.size(), 0);
    if (!sharedTables_) sharedTables_.reset(new PYXSharedJPEGTables(contents_.get()));
    // The calling thread decodes too (whatever no worker took yet), so
    // `threads` decoders need one worker fewer.
    pool_.reset(new PYXTileDecoderPool(static_cast<unsigned>(threads - 1), workerCodecs_,
                                       [this](std::unique_ptr<PYXJPEGer>& codec) { return makeWorkerCodec(codec); }));
  } catch (...) {
    // No memory or no threads: the calling thread decodes alone.
    pool_.reset();
    sequence_.clear();
    return;
  }
  submitted_ = consumed_ = 0;
}

// Resetting the pool first ensures no worker still writes a job's error while it is freed; the
// cleared sequence sends later tiles down the sequential path.
void PYXImage::endTiles() {
  pool_.reset();  // drops queued tiles, waits for those being decoded
  for (PYXTileJob& job : jobs_) {
    delete job.error;
    job.error = nullptr;
  }
  sequence_.clear();
  submitted_ = consumed_ = 0;
}

// Made by the pool for each worker, the same way as the calling thread's codec but over
// sharedTables_. On failure `codec` is left as it was.
PYXOLEError* PYXImage::makeWorkerCodec(std::unique_ptr<PYXJPEGer>& codec) {
  // As the calling thread's codec is made, over the tables fetched for it.
  std::unique_ptr<PYXJPEGer> made(new (std::nothrow) PYXJPEGer(sharedTables_.get(), tileWidth_, tileHeight_));
  if (!made) return new PYXOLEError(7, "Can't load JPEGer in  PYXImage::readAndDecompressTile.");
  if (PYXOLEError* e = made->setDecompressionParameters(concise_, concise_)) {
    e->appendToMessage("Can't load JPEGer in  PYXImage::readAndDecompressTile.");
    return e;
  }
  for (int r = 0; r < numResolutions_ && r < PYX_MAX_RESOLUTIONS; ++r)
    delete made->setJPEGDCTMethod(r, resolution_.entries[r].dctMethod);
  codec = std::move(made);
  return nullptr;
}

void PYXImage::prepareJob(size_t slot) {
  Slot& s = slots_[slot];
  PYXTileJob& job = jobs_[slot];
  s = Slot{};
  // The caller has already advanced submitted_ past this tile, hence the - 1.
  s.tile = sequence_[submitted_ - 1];
  // Anything out of the ordinary stays local: the sequential path meets it
  // in its turn and gives exactly its result.
  PYXTileInfo info;
  ULONG size = 0;
  // Each early return leaves the slot local; decodedTile then decodes that tile sequentially and
  // reports the sequential result.
  if (PYXOLEError* e = tiler_->readTile(s.tile, readingResolution_, info, size)) {
    delete e;
    return;
  }
  if (info.compressionType != 3 && info.compressionType != PYX_TILE_JPEG) return;
  unsigned char* cached = nullptr;
  if (PYXOLEError* e = tiler_->getCachedDecompressedTile(s.tile, readingResolution_, cached)) {
    delete e;
    return;
  }
  if (cached || size == 0 || size > kMaxStoredTile) return;
  try {
    if (job.compressed.size() < size) job.compressed.assign(size_t{size} + 128, 0);
  } catch (const std::bad_alloc&) {
    return;
  }
  ULONG got = 0;
  PYXTileInfo again;
  if (PYXOLEError* e = tiler_->readTile(s.tile, readingResolution_, job.compressed.data(),
                                        static_cast<ULONG>(job.compressed.size()), got, again)) {
    delete e;
    return;
  }
  job.info.interleave = info.interleave;
  job.info.chromaSubsampling = info.chromaSubsampling;
  job.info.internalColorConversion = info.internalColorConversion;
  job.info.jpegTableIndex = info.jpegTableIndex;
  // A tile that leans on tables left by the tile before it is decoded by the
  // calling thread's codec, which takes over those tables first.
  if (pyxTileNeedsLoadedTables(job.info, job.compressed.data(), got)) return;
  // The tile's table group is fetched before submission, so a worker finds it in the shared
  // tables: table index 2 gives property 0x03020001.
  if (info.jpegTableIndex != 0)
    sharedTables_->fetch((static_cast<uint32_t>(info.jpegTableIndex) << 16) | PYX_JPEGTABLES_BASE);
  job.resolution = readingResolution_;
  job.size = got;
  job.lineStride = size_t{tileWidth_} * colorSpace_.componentCount;
  delete job.error;
  job.error = nullptr;
  s.info = info;
  s.local = false;
  pool_->submit(&job);
}

// Waits for the slot's job and returns its output. The job's stream and tile info become replay_
// even when the decode failed, so the calling thread's codec adopts this tile's tables before its
// next decode.
int PYXImage::finishJob(size_t slot, const uint8_t*& data, bool& convertedInside) {
  Slot& s = slots_[slot];
  PYXTileJob& job = jobs_[slot];
  pool_->wait(&job);
  data = nullptr;
  convertedInside = s.info.internalColorConversion != 0;
  try {
    replay_.bytes.assign(job.compressed.begin(), job.compressed.begin() + static_cast<ptrdiff_t>(job.size));
    replay_.info = job.info;
    replay_.pending = true;
  } catch (const std::bad_alloc&) {
    return PYX_RC_MEMORY;
  }
  if (job.error) {
    // codeOf frees the error, so the pointer is cleared to keep endTiles from freeing it twice.
    const int code = codeOf(job.error);
    job.error = nullptr;
    return code;
  }
  ++tilesDecoded_;
  data = job.decoded.data();
  const ULONG bufferSize = static_cast<ULONG>(decodeBuffer_.size());
  // The same caching rule as the sequential path; only JPEG tiles reach a worker, so there is no
  // single-colour case.
  if (bufferSize + cacheInUse_ < cacheLimit_) {
    if (PYXOLEError* e = tiler_->cacheDecompressedTile(s.tile, readingResolution_, s.info, job.decoded.data(),
                                                       bufferSize))
      return codeOf(e);
    cacheInUse_ += bufferSize;
  }
  return 0;
}
