// JPEG tile codec of an open FlashPix image: decodes stored tiles (usually
// abbreviated JPEG streams whose tables live in the Image Contents property
// set) into interleaved tiles of the image's channel layout.
#pragma once

#include <array>
#include <csetjmp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/image/image_error.h"

struct jpeg_decompress_struct;

// Where the codec finds the JPEG table streams of an image. The image hands
// over a source reading its Image Contents section; tests hand over others.
class PYXJPEGTableSource {
public:
  virtual ~PYXJPEGTableSource() = default;
  // Reads property `id`: false when it is missing, else its variant type and,
  // for blobs, the bytes.
  virtual bool readTableProperty(uint32_t id, uint16_t& vt, std::vector<uint8_t>& bytes) = 0;
};

// Tile information the codec needs from the tile layer.
struct PYXJPEGTileInfo {
  uint8_t interleave = 0;
  uint8_t chromaSubsampling = 0x11;  // horizontal high nibble, vertical low nibble
  uint8_t internalColorConversion = 0;
  uint8_t jpegTableIndex = 0;
};

// Colour spaces as this codec numbers them (stored in the stream, produced).
enum PYXJPEGColorSpace : int {
  PYX_JCS_UNKNOWN = 0,
  PYX_JCS_GRAYSCALE = 1,
  PYX_JCS_RGB = 2,
  PYX_JCS_YCbCr = 3,
  PYX_JCS_CMYK = 4,
  PYX_JCS_YCC = 5,
  PYX_JCS_RGBA = 6,
  PYX_JCS_YCbCrA = 7,
  PYX_JCS_INVERTED_RGBA = 8,
  PYX_JCS_YCbCrA_TO_INVERTED = 9,
  PYX_JCS_YCCA = 10,
  PYX_JCS_YCCK = 11,
};

inline constexpr uint32_t PYX_JPEGTABLES_BASE = 0x03000001;
inline constexpr uint32_t PYX_MAX_JPEG_TABLE_INDEX = 0x03000002;
inline constexpr size_t PYX_MAX_TABLE_STREAM_SIZE = 1400;
inline constexpr int PYX_MAX_RESOLUTIONS = 29;

class PYXJPEGer {
public:
  // The table source is not owned; it must outlive the codec.
  PYXJPEGer(PYXJPEGTableSource* tables, uint32_t tileWidth, uint32_t tileHeight);
  virtual ~PYXJPEGer();
  PYXJPEGer(const PYXJPEGer&) = delete;
  PYXJPEGer& operator=(const PYXJPEGer&) = delete;

  // Writing-side choices; the read path keeps them for the writer.
  virtual PYXOLEError* selectJPEGTableGroup(int resolution, int tableIndex);
  virtual PYXOLEError* selectJPEGTableGroup(int tableIndex);
  virtual PYXOLEError* resetJPEGTableGroup(int resolution);
  virtual PYXOLEError* setJPEGCompression(int resolution, int quality);
  virtual PYXOLEError* setJPEGCompression(int quality);
  virtual PYXOLEError* setJPEGDCTMethod(int resolution, int method);
  virtual PYXOLEError* setJPEGDCTMethod(int method);

  // Chooses the colour-space pairs for the image's concise colour code.
  virtual PYXOLEError* setDecompressionParameters(uint32_t sourceColor, uint32_t targetColor);

  // Decodes one stored tile into tile-height rows of `lineStride` bytes.
  virtual PYXOLEError* decompressTile(int resolution, uint8_t* out, size_t outSize, size_t lineStride,
                                      const PYXJPEGTileInfo& info, const uint8_t* data, size_t size);

  // Creates the decompressor on first use.
  virtual PYXOLEError* createDecompressor();

  // Leaves the decompressor's tables as decoding this tile would leave them
  // (its table group loaded, then the tables inside its stream), without
  // decoding it: another codec of the image decoded it, and a following tile
  // that relies on tables already loaded must see the same ones. Failures
  // leave what they leave in a decode too and are not reported.
  void adoptTablesOf(const PYXJPEGTileInfo& info, const uint8_t* data, size_t size);

  int outputComponents() const { return outComponents_; }
  int loadedTableIndex() const { return loadedTable_; }
  int dctMethod(int resolution) const { return dctMethod_[resolution]; }
  int tableParses() const { return tableParses_; }

  // Called by the library's error hooks; public only for them.
  // Never returns: jumps back to the recovery point. Nothing with a
  // destructor may live on the stack between the two.
  [[noreturn]] void raise(int code, const char* message);
  struct ErrorManager;

private:
  struct Pair {
    int stored;
    int produced;
  };
  struct TableSlot {
    uint16_t length = 0;
    uint8_t bytes[PYX_MAX_TABLE_STREAM_SIZE] = {};
  };

  void pointSource(const uint8_t* data, size_t size);
  // Makes table group t (1-255; 0 keeps what is loaded) the decompressor's.
  PYXOLEError* loadTableGroup(int t);
  PYXOLEError* libraryFailure();
  void convertAfterDecode(int stored, int produced, uint8_t* out, size_t lineStride);

  PYXJPEGTableSource* tables_;
  uint32_t tileWidth_;
  uint32_t tileHeight_;
  int loadedTable_ = -1;
  std::array<std::unique_ptr<TableSlot>, 256> slots_;
  std::array<uint8_t, PYX_MAX_RESOLUTIONS> tableMode_{};
  std::array<uint8_t, PYX_MAX_RESOLUTIONS> tableIndex_{};
  std::array<uint8_t, PYX_MAX_RESOLUTIONS> quality_{};
  std::array<int, PYX_MAX_RESOLUTIONS> dctMethod_{};

  std::unique_ptr<jpeg_decompress_struct> dinfo_;
  std::unique_ptr<ErrorManager> errorManager_;
  int createState_ = 0;  // 0 none yet, 2 created, 1 creation failed

  Pair pairs_[3] = {{0, 0}, {0, 0}, {0, 0}};  // internal conversion byte 0, 1, other
  bool conversionForbidden_ = true;
  bool parametersSet_ = false;
  int outComponents_ = 0;

  std::jmp_buf recovery_;
  int lastCode_ = 0;
  char lastMessage_[200] = {};  // the library's longest message fits
  std::vector<uint8_t*> rows_;
  int tableParses_ = 0;
};

// Whether decoding this tile depends on tables an earlier tile left in the
// decompressor: table index 0 (its own tables) but a stream without both
// quantisation and entropy tables.
bool pyxTileNeedsLoadedTables(const PYXJPEGTileInfo& info, const uint8_t* data, size_t size);

// Same arithmetic as the library's YCbCr to RGB conversion, for channels the
// library hands back unconverted.
void pyxYCbCrToRGB(uint8_t* pixels, size_t count, int stride, bool invert);
