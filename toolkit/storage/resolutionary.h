// One resolution level of a FlashPix image: its properties in the Image
// Contents section, its storage with the subimage header and data streams,
// the tile table, single tiles as stored (still compressed) and a cache of
// decoded tiles for the tiler.
#pragma once

#include "platform/wintypes.h"
#include "toolkit/image/color_codes.h"
#include "toolkit/storage/ole_error.h"
#include "toolkit/storage/subimage_records.h"

class PYXOLEStorage;
class PYXOLEHeaderedStream;
class PYXOLEPropSection;
class PYXStorage;

// Class identifiers of a resolution's elements.
inline constexpr GUID PYX_CLSID_RESOLUTION_STORAGE = {
    0x56616100, 0xC154, 0x11CE, {0x85, 0x53, 0x00, 0xAA, 0x00, 0xA1, 0xF9, 0x5B}};
inline constexpr GUID PYX_CLSID_SUBIMAGE_HEADER = {
    0x00010000, 0xC154, 0x11CE, {0x85, 0x53, 0x00, 0xAA, 0x00, 0xA1, 0xF9, 0x5B}};
inline constexpr GUID PYX_CLSID_SUBIMAGE_DATA = {
    0x00010100, 0xC154, 0x11CE, {0x85, 0x53, 0x00, 0xAA, 0x00, 0xA1, 0xF9, 0x5B}};

// Per-resolution property identifiers: base 0x02000000 + resolution x 0x10000.
inline constexpr ULONG PYX_SUBIMAGE_PROPERTY_BASE = 0x02000000;
inline constexpr ULONG PYX_SUBIWIDTH = 0;
inline constexpr ULONG PYX_SUBIHEIGHT = 1;
inline constexpr ULONG PYX_SUBICOLOR = 2;
inline constexpr ULONG PYX_SUBINUMERICALFORMAT = 3;
inline constexpr ULONG PYX_DECIMATION_METHOD = 4;
inline constexpr ULONG PYX_SUBIICC = 7;
inline constexpr ULONG PYXSubimageProperty(ULONG resolution, ULONG property) {
  return PYX_SUBIMAGE_PROPERTY_BASE + resolution * 0x10000 + property;
}

// Stored compression types of a tile entry.
enum : ULONG {
  PYX_STORED_UNCOMPRESSED = 0,
  PYX_STORED_SINGLE_COLOR = 1,
  PYX_STORED_JPEG = 2,
};

// The toolkit's compression types (tile descriptors, writeTile): JPEG is 4
// here but 2 in the file, as every FlashPix writer stores it.
enum : ULONG {
  PYX_TILE_UNCOMPRESSED = 0,
  PYX_TILE_SINGLE_COLOR = 1,
  PYX_TILE_JPEG = 4,
};

// Colour word bits.
inline constexpr ULONG PYX_COLORWORD_UNCALIBRATED = 0x80000000u;
inline constexpr ULONG PYX_COLORWORD_PREMULTIPLIED = 0x8000u;
inline constexpr ULONG PYX_COLORWORD_OPACITY_CHANNEL = 0x7FFEu;

// Error codes of this layer beyond the container's own.
enum : LONG {
  PYX_ERR_NO_WIDTH = 34,
  PYX_ERR_WIDTH_TYPE = 35,
  PYX_ERR_NO_HEIGHT = 36,
  PYX_ERR_HEIGHT_TYPE = 37,
  PYX_ERR_NO_DECIMATION = 38,
  PYX_ERR_TILE_NUMBER = 40,
  PYX_ERR_TILE_SIZE = 41,
  PYX_ERR_STORAGE_NAME = 67,
};

// What a stored tile is, as handed to the tile layer.
struct PYXTileInfo {
  ULONG compressionType = 0;  // PYX_TILE_*: 0 none, 1 single colour, 4 JPEG
  ULONG channelValues[4] = {0, 0, 0, 0};  // single colour
  // JPEG subtype bytes, low byte of the stored word first.
  unsigned char interleave = 0;
  unsigned char chromaSubsampling = 0;
  unsigned char internalColorConversion = 0;
  unsigned char jpegTableIndex = 0;
  ULONG dataSize = 0;
};

// Selects the writeTile form that appends at the data stream's end.
struct PYXAtStreamEnd {};

// The colour word of a colour code (bits 31 and 15 not included), and back;
// false for a code or word that has none.
bool PYXColorCodeToWord(ULONG colorCode, ULONG opacitySpace, ULONG& word);
bool PYXColorWordToCode(ULONG word, ULONG& colorCode);

// Every operation answering PYXOLEError* answers null on success or a new
// error that the caller deletes.
class PYXResolutionary {
 public:
  static constexpr int kMaxChannels = 4;

  // A new resolution; nothing is written until the first tile.
  PYXResolutionary(LONG resolution, ULONG width, ULONG height, ULONG tileWidth, ULONG tileHeight,
                   PYXColorSpace_T colorSpace, const unsigned char defaultValues[4], PYXOLEStorage* parent,
                   PYXOLEError*& error);
  // A resolution of a file: reads its properties from the Image Contents
  // section; storages and streams are opened on demand.
  PYXResolutionary(LONG resolution, PYXOLEStorage* parent, PYXOLEPropSection* imageContents, ULONG& width,
                   ULONG& height, PYXColorSpace_T* colorSpace, PYXOLEError*& error);
  virtual ~PYXResolutionary();
  PYXResolutionary(const PYXResolutionary&) = delete;
  PYXResolutionary& operator=(const PYXResolutionary&) = delete;

  // Stores one tile at the running data offset. compressionType is the
  // toolkit's (0, 1, 4); values are the single-colour channel values.
  virtual PYXOLEError* writeTile(ULONG tile, const unsigned char* data, ULONG size, ULONG compressionType,
                                 const unsigned char values[4], ULONG jpegSubtype);
  // The same, appending at the data stream's current end.
  virtual PYXOLEError* writeTile(PYXAtStreamEnd, ULONG tile, const unsigned char* data, ULONG size,
                                 ULONG compressionType, const unsigned char values[4], ULONG jpegSubtype);
  // Not implemented: code 20.
  virtual PYXOLEError* readTile(ULONG tile, unsigned char* buffer, ULONG capacity, ULONG& size);
  // One stored tile, still compressed.
  virtual PYXOLEError* readTile(ULONG tile, unsigned char* buffer, ULONG capacity, ULONG& size,
                                PYXTileInfo& info);
  virtual PYXOLEError* flush();
  virtual PYXOLEError* contributeToImageContentsPSet(PYXOLEPropSection* section);
  virtual PYXOLEError* getTileFillingInfo(ULONG& tileWidth, ULONG& tileHeight, ULONG& wholeTilesAcross,
                                          ULONG& remainingWidth, ULONG& wholeTilesDown, ULONG& remainingHeight,
                                          ULONG& width, ULONG& height, LONG& decimationMethod);
  virtual int setDecimationMethod(LONG method);
  // Tile information without the data.
  virtual PYXOLEError* readTile(ULONG tile, PYXTileInfo& info, ULONG& size);
  virtual int setICCProfile(unsigned short index);
  // The tile of the next smaller resolution that this tile decimates into
  // and its quadrant there (0 top left, 1 top right, 2 bottom left, 3 bottom right).
  virtual PYXOLEError* getParentTileQuadrant(ULONG tile, ULONG& parentTile, int& quadrant);
  virtual int getResolutionStorage(const char* name, PYXStorage*& storage);
  virtual PYXOLEError* getCachedDecompressedTile(ULONG tile, unsigned char*& buffer);
  virtual PYXOLEError* cacheDecompressedTile(ULONG tile, PYXTileInfo info, const unsigned char* data, ULONG size);
  virtual PYXOLEError* createDecompressedTileCacheTable();
  virtual void freeDecompressedTileCache();
  virtual PYXOLEError* openStoragesAndStreams();
  virtual void makeElementNames();
  virtual PYXOLEError* writeTileHeaderTable();
  virtual PYXOLEError* loadTileHeaderTable();
  virtual PYXOLEError* loadTileHeader(ULONG tile);
  virtual PYXOLEError* writeColorSpaceProperty(PYXOLEPropSection* section);
  virtual PYXOLEError* readColorSpaceProperty(PYXOLEPropSection* section, PYXColorSpace_T* colorSpace);
  virtual PYXOLEError* writeNumericalFormatProperty(PYXOLEPropSection* section);
  virtual PYXOLEError* readNumericalFormatProperty(PYXOLEPropSection* section);

  LONG resolutionNumber() const { return resolution_; }
  ULONG numberOfTiles() const { return fixed_.numberOfTiles; }
  ULONG numberOfChannels() const { return channelCount_; }
  const ULONG* colorWords() const { return colorWords_; }
  const PYXSubImageHeaderFixedPortion& fixedPortion() const { return fixed_; }
  // Entry of a tile as last loaded or written (null outside the table).
  const PYXTileHeader* tileHeader(ULONG tile) const;
  bool tileHeaderTableLoaded() const { return tileTableLoaded_; }
  bool hasStoragesAndStreams() const { return haveStreams_; }
  const char* resolutionStorageName() const { return storageName_; }
  const char* headerStreamName() const { return headerName_; }
  const char* dataStreamName() const { return dataName_; }

 private:
  PYXOLEError* createStoragesAndStreams();
  PYXOLEError* buildColorWords(const PYXColorSpace_T& colorSpace);
  PYXOLEError* readProperties(PYXOLEPropSection* section, ULONG& width, ULONG& height,
                              PYXColorSpace_T* colorSpace);
  PYXOLEError* allocateTileTable(ULONG tiles, ULONG defaultSubtype);
  PYXOLEError* readTileEntry(ULONG tile, PYXTileInfo& info, ULONG& size);
  LONG entryOffset(ULONG tile) const;
  PYXOLEError* prepareForWriting();
  PYXOLEError* storeTile(bool atStreamEnd, ULONG tile, const unsigned char* data, ULONG size,
                         ULONG compressionType, const unsigned char values[4], ULONG jpegSubtype);
  PYXOLEError* createProperty(PYXOLEPropSection* section, ULONG property, ULONG type, const char* name,
                              const char* operation, void* out);

  LONG resolution_ = 0;
  PYXOLEStorage* parent_ = nullptr;
  LONG decimationMethod_ = 0;

  ULONG subimageCount_ = 1;
  ULONG channelCount_ = 0;
  ULONG colorWords_[kMaxChannels] = {0, 0, 0, 0};

  PYXSubImageHeaderFixedPortion fixed_;
  PYXTileHeader* tiles_ = nullptr;
  unsigned char* present_ = nullptr;

  PYXOLEStorage* storage_ = nullptr;
  PYXOLEHeaderedStream* headerStream_ = nullptr;
  PYXOLEHeaderedStream* dataStream_ = nullptr;
  char storageName_[32] = {};
  char headerName_[32] = {};
  char dataName_[32] = {};

  ULONG dataOffset_ = 0;
  bool haveStreams_ = false;
  bool opened_ = false;  // openStoragesAndStreams ran (successfully or not)
  bool fromFile_ = false;
  bool tileTableLoaded_ = false;
  bool iccSet_ = false;
  unsigned short iccIndex_ = 0;
  // Width and height from the properties, to check the header stream against.
  ULONG propertyWidth_ = 0;
  ULONG propertyHeight_ = 0;

  unsigned char** cache_ = nullptr;
};
