#include "toolkit/view/image_handle.h"

#include <cstring>
#include <new>

#include "toolkit/storage/ole_storage.h"
#include "toolkit/view/view_image.h"

PYXInternalImageHandle::PYXInternalImageHandle() { std::memcpy(handleSignature_, kSignature, 16); }

PYXInternalImageHandle::~PYXInternalImageHandle() {
  // The image lives in a storage of the view's file: it goes first.
  delete image_;
  if (ownsView_) delete view_;
  releaseStorages();
  // A stale pointer to this memory must no longer pass as a handle. Written
  // through volatile: a plain store to a dying object may be dropped.
  volatile uint8_t* signature = handleSignature_;
  for (size_t i = 0; i < sizeof handleSignature_; ++i) signature[i] = 0;
}

bool PYXInternalImageHandle::isValid(const void* p) {
  return p && std::memcmp(p, kSignature, sizeof kSignature) == 0;
}

int PYXInternalImageHandle::openImageByFilename(uint32_t* width, uint32_t* height, uint32_t* tileWidth,
                                                uint32_t* tileHeight, PYXColorSpace_T* colorSpace,
                                                const char* fileName, const char* storagePath, int mode) {
  if (openState_ != 3) return PYX_RC_STATE;
  openState_ = mode == 1 ? 2 : 1;
  if (storagePath) return PYX_RC_NOT_IMPLEMENTED;
  if (!width || !height || !tileWidth || !tileHeight || !colorSpace) return PYX_RC_NULL_OUT;

  int status = 0;
  view_ = new (std::nothrow) PYXX_Image(fileName, mode, status);
  if (!view_) return PYX_RC_MEMORY;
  return finishOpen(status, width, height, tileWidth, tileHeight, colorSpace, fileName, nullptr, mode);
}

int PYXInternalImageHandle::openImageByIStoragePointer(uint32_t* width, uint32_t* height, uint32_t* tileWidth,
                                                       uint32_t* tileHeight, PYXColorSpace_T* colorSpace,
                                                       IStorage* storage, const char* storageName, int mode) {
  if (openState_ != 3) return PYX_RC_STATE;
  openState_ = mode == 1 ? 2 : 1;
  if (!width || !height || !tileWidth || !tileHeight || !colorSpace || !storage) return PYX_RC_NULL_OUT;
  callerStorage_ = new (std::nothrow) PYXOLEStorage(storage);
  if (!callerStorage_) return PYX_RC_MEMORY;
  PYXOLEStorage* root = callerStorage_;
  if (storageName) {
    GUID clsid = GUID_NULL;
    if (PYXOLEError* e = callerStorage_->OpenStorage(storageName, &subStorage_, &clsid)) {
      int code = static_cast<int>(e->Code());
      delete e;
      subStorage_ = nullptr;
      releaseStorages();
      return code;
    }
    root = subStorage_;
  }
  int status = 0;
  view_ = new (std::nothrow) PYXX_Image(root, mode, status);
  if (!view_) return PYX_RC_MEMORY;
  return finishOpen(status, width, height, tileWidth, tileHeight, colorSpace, nullptr, root, mode);
}

void PYXInternalImageHandle::releaseStorages() {
  delete subStorage_;
  subStorage_ = nullptr;
  delete callerStorage_;
  callerStorage_ = nullptr;
}

int PYXInternalImageHandle::finishOpen(int status, uint32_t* width, uint32_t* height, uint32_t* tileWidth,
                                       uint32_t* tileHeight, PYXColorSpace_T* colorSpace, const char* fileName,
                                       PYXOLEStorage* storage, int mode) {
  if (status == PYX_RC_OPEN_IMAGE) {
    // A plain image: no view object, the image is opened on the file itself.
    delete view_;
    view_ = nullptr;
    int rc = 0;
    image_ = storage ? new (std::nothrow)
                           PYXImage(storage, mode, width, height, tileWidth, tileHeight, colorSpace, &rc)
                     : new (std::nothrow)
                           PYXImage(fileName, mode, width, height, tileWidth, tileHeight, colorSpace, &rc);
    if (!image_) return PYX_RC_MEMORY;
    if (rc != 0) {
      delete image_;
      image_ = nullptr;
      return rc;
    }
    viewKind_ = 1;
    return PYX_RC_OPEN_IMAGE;
  }
  if (status == PYX_RC_OPEN_VIEW || status == PYX_RC_OPEN_VIEW_TRANSFORM) {
    PYXImage* image = view_->takeImageObject();
    if (!image) {
      delete view_;
      view_ = nullptr;
      return PYX_RC_COLOR_ABSENT;
    }
    image_ = image;
    *width = image->getWidth();
    *height = image->getHeight();
    *tileWidth = image->getTileWidth();
    *tileHeight = image->getTileHeight();
    *colorSpace = image->getColorSpace();
    viewKind_ = status == PYX_RC_OPEN_VIEW ? 2 : 3;
    return status;
  }
  // More than one transform opens without an image; an error discards the view.
  if (status != 0) {
    delete view_;
    view_ = nullptr;
  }
  return status;
}

int PYXInternalImageHandle::closeImage(PYXProgressFunction, uint32_t* fileSize, void*) {
  if (fileSize) *fileSize = 0;
  if (openState_ == 3) return PYX_RC_STATE;
  int rc = 0;
  if (view_ && (openState_ == 0 || openState_ == 2) && (ownsView_ || writeBack_)) rc = view_->writeBack();
  // Nothing of the read path is ever written, so there is no image to flush.
  // The image lives in a storage of the view's file: it goes first.
  delete image_;
  image_ = nullptr;
  if (view_ && ownsView_) delete view_;
  view_ = nullptr;
  releaseStorages();
  openState_ = 3;
  return rc;
}

int PYXInternalImageHandle::readImageRectangle(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, int resolution,
                                               const PYXImageDesc* desc, PYXProgressFunction progress,
                                               void* userData) {
  if (openState_ == 3 || !image_) return PYX_RC_STATE;
  return image_->readImageRectangle(x0, y0, x1, y1, resolution, desc, progress, userData);
}

int PYXInternalImageHandle::readImageTile(int resolution, uint32_t tile, const PYXImageDesc* desc,
                                          PYXProgressFunction progress, void* userData) {
  if (openState_ == 3 || !image_) return PYX_RC_STATE;
  return image_->readImageTile(resolution, tile, desc, progress, userData);
}

int PYXInternalImageHandle::readImageCompressedTile(int resolution, uint32_t tile, PYXTileDesc* desc,
                                                    PYXProgressFunction progress, void* userData) {
  if (openState_ == 3 || !image_) return PYX_RC_STATE;
  return image_->readImageCompressedTile(resolution, tile, desc, progress, userData);
}

int PYXInternalImageHandle::getTileCacheMemoryLimit(ULONG* limit) {
  if (openState_ == 3 || !image_) return PYX_RC_STATE;
  if (!limit) return PYX_RC_NULL_OUT;
  *limit = image_->getTileCacheMemoryLimit();
  return 0;
}

int PYXInternalImageHandle::getTileCacheMemoryInUse(ULONG* inUse) {
  if (openState_ == 3 || !image_) return PYX_RC_STATE;
  if (!inUse) return PYX_RC_NULL_OUT;
  *inUse = image_->getTileCacheMemoryInUse();
  return 0;
}

int PYXInternalImageHandle::setTileCacheMemoryLimit(ULONG limit) {
  if (openState_ == 3 || !image_) return PYX_RC_STATE;
  image_->setTileCacheMemoryLimit(limit);
  return 0;
}

int PYXInternalImageHandle::purgeTileCacheMemory() {
  if (openState_ == 3 || !image_) return PYX_RC_STATE;
  image_->purgeTileCacheMemory();
  return 0;
}
