// The image handle behind the toolkit's entry functions: a signature that
// marks live handles, the view object (if the file has one) and the image
// object that does the reading.
#pragma once

#include <cstdint>
#include <string>

#include "toolkit/image/color_codes.h"
#include "toolkit/image/image_desc.h"
#include "toolkit/image/pyx_image.h"

class PYXX_Image;
class PYXImageWriter;
class PYXOLEStorage;
struct IStorage;

class PYXInternalImageHandle {
public:
  static constexpr uint8_t kSignature[16] = {0x20, 0x0F, 0xA7, 0x1A, 0x3D, 0xD2, 0xD2, 0x18,
                                             0x12, 0x7D, 0x08, 0x00, 0x20, 0x0F, 0x1C, 0x72};

  PYXInternalImageHandle();
  ~PYXInternalImageHandle();
  PYXInternalImageHandle(const PYXInternalImageHandle&) = delete;
  PYXInternalImageHandle& operator=(const PYXInternalImageHandle&) = delete;

  // True when the 16 bytes at `p` carry the signature of a live handle.
  static bool isValid(const void* p);

  int openImageByFilename(uint32_t* width, uint32_t* height, uint32_t* tileWidth, uint32_t* tileHeight,
                          PYXColorSpace_T* colorSpace, const char* fileName, const char* storagePath, int mode);
  // The same over an open platform storage, or its sub-storage `storageName`.
  int openImageByIStoragePointer(uint32_t* width, uint32_t* height, uint32_t* tileWidth, uint32_t* tileHeight,
                                 PYXColorSpace_T* colorSpace, IStorage* storage, const char* storageName, int mode);
  // Creates a new image for writing (open state 0) in the file `fileName`,
  // replacing any file there: an image view whose image lies in its
  // data-object store (`view`), or a plain image.
  int createImageByFilename(uint32_t width, uint32_t height, uint32_t tileWidth, uint32_t tileHeight,
                            const PYXColorSpace_T* colorSpace, const char* fileName, bool view);
  // A created image is flushed and committed here; `fileSize` receives the
  // size of the written file.
  int closeImage(PYXProgressFunction progress, uint32_t* fileSize, void* userData);

  // Writing a created image; 100 on a handle that was not created for writing.
  // A resolution of -1 means every resolution.
  int writeImageRectangle(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, const PYXImageDesc* desc);
  int writeImageLine(uint32_t line, const uint8_t* pixels);
  int setJPEGCompression(int resolution, int quality);
  int setJPEGDCTMethod(int method);
  int selectJPEGTableGroup(int resolution, int index);
  int createJPEGTableGroupByGroupID(int index, int quality);
  int setDecimationQuality(int setting);
  int setResolutionInfo(const PYXResolution* info);
  int setCompressionParameters(int hSub, int vSub, int convert);
  int makeNonHierarchical();
  int setSingleColorTiles(bool allowed);
  // Text of the last failure of the writing side (empty when none).
  std::string lastWriteMessage() const;

  int readImageRectangle(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, int resolution,
                         const PYXImageDesc* desc, PYXProgressFunction progress, void* userData);
  int readImageTile(int resolution, uint32_t tile, const PYXImageDesc* desc, PYXProgressFunction progress,
                    void* userData);
  int readImageCompressedTile(int resolution, uint32_t tile, PYXTileDesc* desc, PYXProgressFunction progress,
                              void* userData);
  int getTileCacheMemoryLimit(ULONG* limit);
  int getTileCacheMemoryInUse(ULONG* inUse);
  int setTileCacheMemoryLimit(ULONG limit);
  int purgeTileCacheMemory();

  void setCreatedByViewLayer() { ownsView_ = 0; }
  int viewKind() const { return viewKind_; }
  int openState() const { return openState_; }
  PYXImage* image() const { return image_; }

private:
  // In this order: the signature first, so a handle is recognised by its
  // first 16 bytes.
  uint8_t handleSignature_[16];
  int32_t viewKind_ = 0;
  uint8_t ownsView_ = 1;
  uint8_t writeBack_ = 0;
  PYXX_Image* view_ = nullptr;
  PYXImage* image_ = nullptr;
  int32_t openState_ = 3;  // 3 no image, 0 created, 1 read-only, 2 update
  // Storage form: the wrapper of the caller's storage and the opened one.
  PYXOLEStorage* callerStorage_ = nullptr;
  PYXOLEStorage* subStorage_ = nullptr;

  int finishOpen(int status, uint32_t* width, uint32_t* height, uint32_t* tileWidth, uint32_t* tileHeight,
                 PYXColorSpace_T* colorSpace, const char* fileName, PYXOLEStorage* storage, int mode);
  void releaseStorages();
  PYXImageWriter* writable() const;
  // File of a created image, for its size after the flush.
  std::string createdPath_;
};
