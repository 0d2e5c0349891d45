// Builds JPEG tile streams with the real libjpeg for the tile-codec tests:
// abbreviated tiles whose tables are a separate stream, or full tiles.
#pragma once

#include <cstdint>
#include <vector>

namespace fixture {

struct JpegParams {
  int width = 64;
  int height = 64;
  int components = 3;
  int inSpace = 2;     // J_COLOR_SPACE of the given pixels
  int jpegSpace = 3;   // J_COLOR_SPACE stored in the stream
  int quality = 90;
  int hSamp = 1;       // sampling of the first component (chroma 1)
  int vSamp = 1;
};

// The table-only stream (quantisation and Huffman tables) for `p`.
std::vector<uint8_t> encodeTables(const JpegParams& p);
// One tile: interleaved pixels of p.width x p.height x p.components.
// abbreviated: no tables in the stream (they come from encodeTables).
std::vector<uint8_t> encodeTile(const JpegParams& p, const std::vector<uint8_t>& pixels, bool abbreviated);
// Plain libjpeg decode of a complete stream (float DCT unless told), the
// reference our tile codec must match. stored/out are J_COLOR_SPACE values.
std::vector<uint8_t> referenceDecode(const std::vector<uint8_t>& stream, int stored, int out, int dct = 2);
// A complete stream from a table-only stream and an abbreviated tile.
std::vector<uint8_t> splice(const std::vector<uint8_t>& tables, const std::vector<uint8_t>& tile);
// Deterministic test picture: smooth gradients plus a pattern per channel.
std::vector<uint8_t> testPixels(int width, int height, int components, int seed);

}  // namespace fixture
