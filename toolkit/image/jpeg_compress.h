// JPEG tile compressor of the writing side: turns one full tile of
// interleaved 8-bit pixels into an abbreviated JPEG stream whose tables are a
// separate tables-only stream built from a quality, in the colour handling the
// tile decoder (PYXJPEGer) expects for the image's concise colour code.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/image/image_error.h"

struct jpeg_compress_struct;

class PYXJPEGCompressor {
 public:
  PYXJPEGCompressor(uint32_t tileWidth, uint32_t tileHeight);
  virtual ~PYXJPEGCompressor();
  PYXJPEGCompressor(const PYXJPEGCompressor&) = delete;
  PYXJPEGCompressor& operator=(const PYXJPEGCompressor&) = delete;

  // Chooses how tiles of `targetColor` are stored. `convert` asks for the
  // internal RGB to YCbCr conversion (RGB and RGB with opacity only); the
  // factors are the chroma subsampling (1 x 1, 2 x 1 or 2 x 2; 0 means 1).
  PYXOLEError* setCompressionParameters(int hSub, int vSub, int convert, uint32_t targetColor);

  // The tables-only stream (SOI, quantisation tables scaled by `quality`,
  // the standard Huffman tables, EOI).
  PYXOLEError* buildTableStream(int quality, std::vector<uint8_t>& out);

  // Compresses one tile of tileWidth x tileHeight pixels, `components()`
  // interleaved bytes per pixel, into an abbreviated stream (no tables).
  // `subtype` receives the tile's compression subtype word: interleave in the
  // low byte, then subsampling (horizontal high nibble), the internal
  // conversion flag and the table index.
  PYXOLEError* compressTile(const uint8_t* tile, int quality, int dctMethod, int tableIndex,
                            std::vector<uint8_t>& out, uint32_t& subtype);

  int components() const { return components_; }
  bool converts() const { return convert_ != 0; }

  // Called by the library's error hooks; public only for them.
  // Takes a plain text, copied into a member: nothing that owns memory may be
  // alive on the way to the longjmp, which skips destructors.
  void raise(int code, const char* message);
  struct ErrorManager;

 private:
  PYXOLEError* prepare(int quality);
  PYXOLEError* libraryFailure();
  PYXOLEError* create();

  uint32_t tileWidth_;
  uint32_t tileHeight_;
  std::unique_ptr<jpeg_compress_struct> cinfo_;
  std::unique_ptr<ErrorManager> errorManager_;
  bool created_ = false;
  bool parametersSet_ = false;

  int components_ = 0;
  int inSpace_ = 0;     // J_COLOR_SPACE handed to the library
  int storedSpace_ = 0; // J_COLOR_SPACE written to the stream
  int convert_ = 0;     // internal conversion byte of the subtype
  bool invertBeforeYCbCr_ = false;  // opacity images: YCbCr of inverted RGB
  bool chroma_ = false;             // channels 1 and 2 are chroma
  int hSub_ = 1;
  int vSub_ = 1;

  std::vector<uint8_t> scratch_;  // converted copy of a tile
  std::vector<uint8_t*> rows_;
  std::jmp_buf recovery_;
  int lastCode_ = 0;
  char lastMessage_[200] = {};  // the library's longest message (JMSG_LENGTH_MAX)
};
