// Hand-assembles FlashPix files for the read-path tests: storages, raw
// headered streams written byte by byte, and property sets through the
// container layer's codec. Every part can be left out or spoiled, so damaged
// files can be made as easily as sound ones.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/wintypes.h"

class PYXOLEStorage;

namespace fixture {

GUID guidOf(uint32_t first);  // {xxxxxxxx-C154-11CE-8553-00AA00A1F95B}
inline const GUID kImageClass = guidOf(0x56616000);
inline const GUID kViewClass = guidOf(0x56616700);
inline const GUID kImageContentsFmtid = guidOf(0x56616400);

struct Tile {
  uint32_t storedType = 0;  // 0 uncompressed, 1 single colour, 2 JPEG
  uint32_t subtype = 0;
  std::vector<uint8_t> bytes;
  int64_t offsetOverride = -1;  // spoil the entry
  int64_t sizeOverride = -1;
};

struct Resolution {
  bool present = true;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> colorWords;
  std::vector<Tile> tiles;
  bool properties = true;       // the Image Contents properties of this resolution
  bool storage = true;          // the "Resolution %04d" storage
  GUID storageClass = guidOf(0x56616100);
  bool dataStream = true;
  int32_t tileCountOverride = -1;
  // Layout of the subimage header stream: the fixed portion's length, the
  // tile table's offset and the length of one tile entry. Longer lengths
  // are padded with 0xEE bytes.
  uint32_t headerLength = 36;
  uint32_t tableOffset = 36;
  uint32_t entryLength = 16;
};

struct ImageFile {
  GUID rootClass = kImageClass;
  bool compObj = true;
  GUID compObjClass = kImageClass;
  bool summaryInfo = true;
  bool imageContents = true;
  GUID contentsFmtid = kImageContentsFmtid;
  bool numResPresent = true;
  uint32_t numRes = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t widthType = 19;  // VT_UI4
  std::map<int, std::vector<uint8_t>> tables;
  std::vector<Resolution> resolutions;  // index = resolution number
};

struct ViewFile {
  GUID rootClass = kViewClass;
  bool globalInfo = true;
  std::vector<uint32_t> visibleOutputs{1};
  uint32_t maxImage = 1;
  uint32_t maxTransform = 0;
  uint32_t maxOperation = 0;
  std::map<int, ImageFile> stores;           // "Data Object Store %06d"
  std::map<int, uint32_t> dataObjects;       // index -> creating transform (0 none)
  std::map<int, std::vector<uint32_t>> transforms;  // index -> input data objects
};

// Writes the image into `storage` (its class, CompObj, Image Contents, resolutions).
void writeImage(PYXOLEStorage* storage, const ImageFile& image);
// Whole files on disk; false when the container layer refused.
bool writeImageFile(const std::string& path, const ImageFile& image);
bool writeViewFile(const std::string& path, const ViewFile& view);

// Images made from a test picture: every resolution decimated from the full
// one, tiles coded as asked. `expected` holds, per resolution number, the
// pixels an exact reader must produce (interleaved, the image's channels).
enum class TileKind { JpegSharedTables, JpegOwnTables, Uncompressed, SingleColour };
enum class Colour { RGB, YCC, RGBA, YCCA, Mono };
struct BuildOptions {
  TileKind kind = TileKind::JpegSharedTables;
  Colour colour = Colour::RGB;
  uint8_t conversion = 1;  // internal colour conversion byte of JPEG tiles (RGB)
  bool subsample = false;  // 2x2 chroma
  int quality = 90;
  int tableIndex = 1;
  bool hierarchical = true;  // false: only the full resolution, PYX_NUMRES 1
  int seed = 1;
};
struct Built {
  ImageFile file;
  int channels = 3;
  std::vector<std::vector<uint8_t>> expected;
};
Built buildImage(uint32_t width, uint32_t height, const BuildOptions& options);

// A private temporary directory for one test, removed by the destructor.
class TempDir {
public:
  TempDir();
  ~TempDir();
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

private:
  std::string dir_;
};

}  // namespace fixture
