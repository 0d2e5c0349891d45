// Writes a whole picture as a FlashPix file: either as an image view (the
// form readers of the image-view format open) holding the image in its first
// data-object store, or as a plain image file.
//
// Image-view layout written:
//   root storage, class {56616700-C154-11CE-8553-00AA00A1F95B}
//     "\001CompObj"              the view class, "VORN_Toolkit", "FlashPix Image View"
//     "\005SummaryInformation"   code page 1252 and the creation time
//     "\005Global Info"          FMTID {56616F00-C154-11CE-8553-00AA00A1F95B}:
//                                  locked properties (VT_VECTOR|VT_UI4, empty),
//                                  visible outputs (VT_VECTOR|VT_UI4: 1),
//                                  maximum image index 1, maximum transform
//                                  and operation indices 0 (VT_UI4)
//     "\005Data Object 000001"   FMTID {56616080-C154-11CE-8553-00AA00A1F95B}:
//                                  data object ID (VT_CLSID: the image class),
//                                  creating transform 0 (VT_UI4)
//   (identifiers as the view layer reads them, view_image.h)
//     "Data Object Store 000001" class {56616000-...}: the image itself.
#pragma once

#include <cstdint>
#include <string>

#include "toolkit/image/color_codes.h"
#include "toolkit/image/image_desc.h"

struct PYXWriteOptions {
  bool view = true;          // image view (true) or plain image file
  int compression = 4;       // 0 none, 3 or 4 JPEG
  int quality = 90;          // 0-100
  int hSub = 1, vSub = 1;    // chroma subsampling
  int convert = -1;          // internal colour conversion; -1: yes for RGB(A), no otherwise
  bool hierarchical = true;  // every resolution, or the full one only
  bool singleColorTiles = true;  // one-colour tiles as single-colour tiles
  int decimation = 8;        // decimation setting of the lower resolutions
  // Creation time of the picture as a FILETIME (100 ns units since 1601,
  // UTC): written to the summary information and to the storages' times.
  // 0: the time of writing.
  uint64_t creationTime = 0;
  PYXProgressFunction progress = nullptr;
  void* progressUser = nullptr;
};

// Writes `pixels` (width x height, interleaved in the colour space's channel
// order, one byte per channel) to `path`, replacing any file there. Answers a
// toolkit code (0 success); `message` receives the text of a failure and
// `fileSize` the size of the written file.
int PYXWriteFlashPixFile(const char* path, uint32_t width, uint32_t height, const PYXColorSpace_T& space,
                         const uint8_t* pixels, const PYXWriteOptions& options, uint32_t* fileSize,
                         std::string* message);

class PYXOLEStorage;
// Name of the sub-storage that holds the image of a view written here.
inline constexpr char PYX_VIEW_IMAGE_STORE[] = "Data Object Store 000001";
// Makes `root` an image view whose primary output is the image in the
// sub-storage PYX_VIEW_IMAGE_STORE: class, CompObj stream, summary
// information (creation time `creationTime`, a FILETIME; 0: now), Global Info
// and the data-object node. The caller creates the sub-storage and the image
// in it.
int PYXWriteViewParts(PYXOLEStorage* root, std::string* message, uint64_t creationTime = 0);

// A colour space of `count` channels with the given colour codes.
PYXColorSpace_T PYXMakeColorSpace(std::initializer_list<uint32_t> colors);
