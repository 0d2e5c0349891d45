// One stored JPEG tile: six bytes choose the image's colour, the tile's
// subtype, the table stream's length and the DCT method; the rest is the
// table stream followed by the tile.
#include <cstdint>
#include <cstring>
#include <vector>

#include "toolkit/image/jpeger.h"

namespace {

class OneTable : public PYXJPEGTableSource {
public:
  std::vector<uint8_t> bytes;
  bool readTableProperty(uint32_t, uint16_t& vt, std::vector<uint8_t>& out) override {
    vt = 65;
    out = bytes;
    return true;
  }
};

const uint32_t kColours[] = {0x30000102, 0x30017FFE, 0x20000102, 0x20017FFE, 0x60010203,
                             0x40000102, 0x40017FFE, 0x10007FFE, 0x10000000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const uint32_t colour = kColours[data[0] % (sizeof kColours / sizeof kColours[0])];
  PYXJPEGTileInfo info;
  info.internalColorConversion = data[1] % 3;
  info.jpegTableIndex = data[2] % 3;
  size_t split = std::min<size_t>(size - 6, size_t{data[3]} | size_t{data[4]} << 8);
  OneTable tables;
  tables.bytes.assign(data + 6, data + 6 + split);
  PYXJPEGer codec(&tables, 64, 64);
  if (PYXOLEError* e = codec.setDecompressionParameters(colour, colour)) {
    delete e;
    return 0;
  }
  delete codec.setJPEGDCTMethod(data[5] % 3);
  std::vector<uint8_t> out(64 * 64 * 4);
  const size_t stride = 64 * size_t(codec.outputComponents());
  const uint8_t* tile = data + 6 + split;
  // Twice: the second decode meets the state the first one left.
  for (int i = 0; i < 2; ++i)
    delete codec.decompressTile(0, out.data(), out.size(), stride, info, tile, size - 6 - split);
  return 0;
}
