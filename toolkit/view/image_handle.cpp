/*
 * Implements the state behind one toolkit handle: a signature at the start of the object, an
 * optional view object, the image object that reads or writes pixels, and the storages that a
 * storage open or a view create needs. An open builds a view from a file name or from a wrapped
 * caller storage. finishOpen then uses the view's status to decide whether the image is taken from
 * the view or opened directly. A create builds a writable image, either alone or inside the image
 * store of a new view file. openState_ gates every later call, and teardown always deletes the
 * image first, then the view, then the storages.
 */
#include "toolkit/view/image_handle.h"

#include <sys/stat.h>

#include <cstring>
#include <new>
#include <vector>

#include "toolkit/image/image_write.h"
#include "toolkit/storage/ole_file.h"
#include "toolkit/storage/ole_storage.h"
#include "toolkit/view/view_image.h"
#include "toolkit/view/view_write.h"
#include "toolkit/storage/out_of_memory.h"

// Stamps the signature so that isValid accepts a pointer to this object from now on; the other
// members start from their in-class defaults, including open state 3 (no image).
PYXInternalImageHandle::PYXInternalImageHandle() { std::memcpy(handleSignature_, kSignature, 16); }

PYXInternalImageHandle::~PYXInternalImageHandle() {
  // The image lives in a storage of the view's file: it goes first.
  delete image_;
  // Only a view this handle built is deleted; setCreatedByViewLayer clears ownsView_ when the view
  // layer keeps it.
  if (ownsView_) delete view_;
  // The storages are released after the image and view, which were built on them.
  releaseStorages();
  // A stale pointer to this memory must no longer pass as a handle. Written
  // through volatile: a plain store to a dying object may be dropped.
  volatile uint8_t* signature = handleSignature_;
  for (size_t i = 0; i < sizeof handleSignature_; ++i) signature[i] = 0;
}

// Compares the first 16 bytes at p with kSignature, so p must point to at least 16 readable bytes;
// the destructor zeroes these bytes, so a destroyed handle fails the check.
bool PYXInternalImageHandle::isValid(const void* p) {
  return p && std::memcmp(p, kSignature, sizeof kSignature) == 0;
}

int PYXInternalImageHandle::openImageByFilename(uint32_t* width, uint32_t* height, uint32_t* tileWidth,
                                                uint32_t* tileHeight, PYXColorSpace_T* colorSpace,
                                                const char* fileName, const char* storagePath, int mode) {
  // A handle opens at most once: any state other than 3 (no image) is refused with PYX_RC_STATE.
  if (openState_ != 3) return PYX_RC_STATE;
  // The state is set before any argument check, so a failed open still moves the handle out of
  // state 3 and closeImage will accept it; mode 1 gives state 2 (update), and any other mode gives
  // state 1 (read-only).
  openState_ = mode == 1 ? 2 : 1;
  // A storage path inside the named file is refused; a sub-storage can only be reached through
  // openImageByIStoragePointer.
  if (storagePath) return PYX_RC_NOT_IMPLEMENTED;
  if (!width || !height || !tileWidth || !tileHeight || !colorSpace) return PYX_RC_NULL_OUT;

  int status = 0;
  // The view object reads the file and reports in status what it found; finishOpen turns that
  // status into the handle's image.
  view_ = new (pyxNoThrow) PYXX_Image(fileName, mode, status);
  if (!view_) return PYX_RC_MEMORY;
  return finishOpen(status, width, height, tileWidth, tileHeight, colorSpace, fileName, nullptr, mode);
}

int PYXInternalImageHandle::openImageByIStoragePointer(uint32_t* width, uint32_t* height, uint32_t* tileWidth,
                                                       uint32_t* tileHeight, PYXColorSpace_T* colorSpace,
                                                       IStorage* storage, const char* storageName, int mode) {
  if (openState_ != 3) return PYX_RC_STATE;
  openState_ = mode == 1 ? 2 : 1;
  // Unlike the file open, this open also reports a null storage with the null-output code.
  if (!width || !height || !tileWidth || !tileHeight || !colorSpace || !storage) return PYX_RC_NULL_OUT;
  // The caller's storage is wrapped; this handle owns the wrapper and frees it in releaseStorages.
  callerStorage_ = new (pyxNoThrow) PYXOLEStorage(storage);
  if (!callerStorage_) return PYX_RC_MEMORY;
  PYXOLEStorage* root = callerStorage_;
  if (storageName) {
    GUID clsid = GUID_NULL;
    // On failure an error object comes back: its code becomes the result, and the object is
    // deleted here.
    if (PYXOLEError* e = callerStorage_->OpenStorage(storageName, &subStorage_, &clsid)) {
      int code = static_cast<int>(e->Code());
      delete e;
      // subStorage_ is cleared before the release, so nothing the failed call left in it is
      // deleted.
      subStorage_ = nullptr;
      releaseStorages();
      return code;
    }
    // With a storage name, the view and image work inside that sub-storage instead of the caller's
    // root.
    root = subStorage_;
  }
  int status = 0;
  view_ = new (pyxNoThrow) PYXX_Image(root, mode, status);
  if (!view_) return PYX_RC_MEMORY;
  // The storage is passed on instead of a file name, so finishOpen opens a plain image on that
  // storage.
  return finishOpen(status, width, height, tileWidth, tileHeight, colorSpace, nullptr, root, mode);
}

// Deletes the sub-storage before the wrapper of its parent and nulls both pointers, so a second
// call, for example from the destructor after closeImage, does nothing.
void PYXInternalImageHandle::releaseStorages() {
  delete subStorage_;
  subStorage_ = nullptr;
  delete callerStorage_;
  callerStorage_ = nullptr;
}

// Three outcomes, chosen by status. The plain-image code drops the view and opens the image
// directly, on the storage if one is given and otherwise on the file name. The two view codes take
// the image out of the view and fill the outputs from it. Any other status is passed back, and the
// view is discarded unless the status is 0. viewKind_ records 1 for a plain image, 2 for the first
// view code and 3 for the other. Success codes are returned unchanged, so callers see which kind
// of image opened.
int PYXInternalImageHandle::finishOpen(int status, uint32_t* width, uint32_t* height, uint32_t* tileWidth,
                                       uint32_t* tileHeight, PYXColorSpace_T* colorSpace, const char* fileName,
                                       PYXOLEStorage* storage, int mode) {
  if (status == PYX_RC_OPEN_IMAGE) {
    // A plain image: no view object, the image is opened on the file itself.
    delete view_;
    view_ = nullptr;
    int rc = 0;
    // Here the outputs are handed to the PYXImage constructor, while the view branch fills them
    // from the image afterwards.
    image_ = storage ? new (pyxNoThrow)
                           PYXImage(storage, mode, width, height, tileWidth, tileHeight, colorSpace, &rc)
                     : new (pyxNoThrow)
                           PYXImage(fileName, mode, width, height, tileWidth, tileHeight, colorSpace, &rc);
    if (!image_) return PYX_RC_MEMORY;
    // An image whose constructor reported failure is deleted, so image_ never holds an image that
    // failed to open.
    if (rc != 0) {
      delete image_;
      image_ = nullptr;
      return rc;
    }
    viewKind_ = 1;
    return PYX_RC_OPEN_IMAGE;
  }
  if (status == PYX_RC_OPEN_VIEW || status == PYX_RC_OPEN_VIEW_TRANSFORM) {
    // The handle takes the image from the view and deletes it later; a null image means the view
    // has no colour image, which is reported as PYX_RC_COLOR_ABSENT.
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
  // Status 0 keeps the view with no image, so later reads and getters answer PYX_RC_STATE.
  return status;
}

int PYXInternalImageHandle::createImageByFilename(uint32_t width, uint32_t height, uint32_t tileWidth,
                                                  uint32_t tileHeight, const PYXColorSpace_T* space,
                                                  const char* fileName, bool view) {
  if (openState_ != 3) return PYX_RC_STATE;
  // State 0 is set at once, so even a failed create leaves a handle that closeImage accepts.
  openState_ = 0;
  // An empty name is refused in the same way as a null one.
  if (!fileName || !*fileName) return PYX_RC_NULL_FILE_NAME;
  if (!space) return PYX_RC_BAD_ARGUMENT;
  const PYXColorSpace_T& colorSpace = *space;
  createdPath_ = fileName;
  int rc = 0;
  if (!view) {
    // A plain image is written straight to the named file; rc is checked after the branch.
    image_ = new (pyxNoThrow) PYXImage(fileName, width, height, tileWidth, tileHeight, colorSpace, &rc);
    if (!image_) return PYX_RC_MEMORY;
    viewKind_ = 1;
  } else {
    // CreateOLEFile receives a writable, null-terminated copy of the path.
    std::vector<char> name(createdPath_.begin(), createdPath_.end());
    name.push_back('\0');
    PYXOLEError* err = nullptr;
    // The create has failed if the call returns false or leaves no storage; the error's code is
    // used when it is non-zero, otherwise PYX_RC_GENERIC.
    if (!CreateOLEFile(name.data(), &callerStorage_, &err, 0) || !callerStorage_) {
      rc = err && err->Code() ? static_cast<int>(err->Code()) : PYX_RC_GENERIC;
      delete err;
      delete callerStorage_;
      callerStorage_ = nullptr;
      return rc;
    }
    // An error object may exist even after success, so it is discarded.
    delete err;
    // The view's parts are written now; the image in its store on close.
    if ((rc = PYXWriteViewParts(callerStorage_, nullptr)) != 0) {
      releaseStorages();
      return rc;
    }
    static constexpr GUID kImageClass = PYX_CLSID_IMAGE;
    // The image store is created as a sub-storage of the new file, carrying the image class id,
    // and the image is then built inside it.
    if (PYXOLEError* e = callerStorage_->CreateStorage(PYX_VIEW_IMAGE_STORE, &subStorage_, &kImageClass)) {
      rc = e->Code() ? static_cast<int>(e->Code()) : PYX_RC_GENERIC;
      delete e;
      releaseStorages();
      return rc;
    }
    image_ = new (pyxNoThrow) PYXImage(subStorage_, width, height, tileWidth, tileHeight, colorSpace, &rc);
    if (!image_) {
      releaseStorages();
      return PYX_RC_MEMORY;
    }
    viewKind_ = 2;
  }
  // A constructor failure in either branch is undone: the image, the storages and viewKind_ go
  // back to empty, while openState_ stays 0.
  if (rc != 0) {
    delete image_;
    image_ = nullptr;
    releaseStorages();
    viewKind_ = 0;
  }
  return rc;
}

// The steps run in a fixed order: write back the view, flush a created image, delete the image
// before the view, close the created view's image store, commit the file, release the storages and
// return to state 3.
int PYXInternalImageHandle::closeImage(PYXProgressFunction progress, uint32_t* fileSize, void* userData) {
  // fileSize is zeroed first, so every failure path leaves it at 0.
  if (fileSize) *fileSize = 0;
  if (openState_ == 3) return PYX_RC_STATE;
  int rc = 0;
  // The view writes back only when the handle may change it (state 0 or 2), and only if the handle
  // owns the view or writeBack_ is set.
  if (view_ && (openState_ == 0 || openState_ == 2) && (ownsView_ || writeBack_)) rc = view_->writeBack();
  // created is true only in state 0 when the image has a writer, so a create whose image failed
  // skips both the flush and the commit.
  const bool created = openState_ == 0 && image_ && image_->writer();
  // The flush runs only if the write-back succeeded, and it reports through the caller's progress
  // callback.
  if (created && rc == 0) rc = image_->flushCreated(progress, userData);
  // The image lives in a storage of the view's file: it goes first.
  delete image_;
  image_ = nullptr;
  if (view_ && ownsView_) delete view_;
  view_ = nullptr;
  if (created && callerStorage_) {
    // A created view: its store is closed, then the file committed.
    delete subStorage_;
    subStorage_ = nullptr;
    // A failed flush skips the commit; a commit error becomes PYX_ERR_COMMIT.
    if (rc == 0)
      if (PYXOLEError* e = callerStorage_->Commit()) {
        delete e;
        rc = PYX_ERR_COMMIT;
      }
  }
  releaseStorages();
  // The handle is back in state 3, so the open and create methods accept it again.
  openState_ = 3;
  struct stat st;
  // The size comes from stat on the saved path, only after a successful create, and is cast to 32
  // bits.
  if (created && rc == 0 && fileSize && ::stat(createdPath_.c_str(), &st) == 0)
    *fileSize = static_cast<uint32_t>(st.st_size);
  createdPath_.clear();
  return rc;
}

// This gates every writing call: a writer is returned only for a created handle that has an image,
// and the callers turn null into PYX_RC_STATE.
PYXImageWriter* PYXInternalImageHandle::writable() const {
  return openState_ == 0 && image_ ? image_->writer() : nullptr;
}

std::string PYXInternalImageHandle::lastWriteMessage() const {
  // Unlike writable, this does not check the state; a message exists only while the image has a
  // writer.
  PYXImageWriter* w = image_ ? image_->writer() : nullptr;
  return w ? w->lastMessage() : std::string();
}

int PYXInternalImageHandle::writeImageRectangle(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                                                const PYXImageDesc* desc) {
  PYXImageWriter* w = writable();
  return w ? w->writeImageRectangle(x0, y0, x1, y1, desc) : PYX_RC_STATE;
}

int PYXInternalImageHandle::writeImageLine(uint32_t line, const uint8_t* pixels) {
  PYXImageWriter* w = writable();
  return w ? w->writeImageLine(line, pixels) : PYX_RC_STATE;
}

int PYXInternalImageHandle::setJPEGCompression(int resolution, int quality) {
  PYXImageWriter* w = writable();
  if (!w) return PYX_RC_STATE;
  // A negative resolution, such as PYX_ALL_RESOLUTIONS (-1), selects the writer's overload that
  // applies to every resolution.
  return resolution < 0 ? w->setJPEGCompression(quality) : w->setJPEGCompression(resolution, quality);
}

int PYXInternalImageHandle::setJPEGDCTMethod(int method) {
  PYXImageWriter* w = writable();
  return w ? w->setJPEGDCTMethod(method) : PYX_RC_STATE;
}

int PYXInternalImageHandle::selectJPEGTableGroup(int resolution, int index) {
  PYXImageWriter* w = writable();
  if (!w) return PYX_RC_STATE;
  // As in setJPEGCompression, a negative resolution applies the table group to every resolution.
  return resolution < 0 ? w->selectJPEGTableGroup(index) : w->selectJPEGTableGroup(resolution, index);
}

int PYXInternalImageHandle::createJPEGTableGroupByGroupID(int index, int quality) {
  PYXImageWriter* w = writable();
  return w ? w->createJPEGTableGroupByGroupID(index, quality) : PYX_RC_STATE;
}

int PYXInternalImageHandle::setDecimationQuality(int setting) {
  PYXImageWriter* w = writable();
  return w ? w->setDecimationQuality(setting) : PYX_RC_STATE;
}

int PYXInternalImageHandle::setResolutionInfo(const PYXResolution* info) {
  PYXImageWriter* w = writable();
  if (!w) return PYX_RC_STATE;
  // The state check comes before the null check, so a null record on a handle that was not created
  // gives PYX_RC_STATE.
  if (!info) return PYX_RC_BAD_ARGUMENT;
  return w->setResolutionInfo(*info);
}

int PYXInternalImageHandle::setCompressionParameters(int hSub, int vSub, int convert) {
  PYXImageWriter* w = writable();
  return w ? w->setCompressionParameters(hSub, vSub, convert) : PYX_RC_STATE;
}

int PYXInternalImageHandle::makeNonHierarchical() {
  PYXImageWriter* w = writable();
  return w ? w->makeNonHierarchical() : PYX_RC_STATE;
}

int PYXInternalImageHandle::setSingleColorTiles(bool allowed) {
  PYXImageWriter* w = writable();
  if (!w) return PYX_RC_STATE;
  // Once a writer exists, this setting cannot fail.
  w->setSingleColorTiles(allowed);
  return 0;
}

int PYXInternalImageHandle::readImageRectangle(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, int resolution,
                                               const PYXImageDesc* desc, PYXProgressFunction progress,
                                               void* userData) {
  // A created image has nothing stored to read until it is closed.
  if (openState_ == 3 || openState_ == 0 || !image_) return PYX_RC_STATE;
  return image_->readImageRectangle(x0, y0, x1, y1, resolution, desc, progress, userData);
}

int PYXInternalImageHandle::readImageTile(int resolution, uint32_t tile, const PYXImageDesc* desc,
                                          PYXProgressFunction progress, void* userData) {
  // A created image has nothing stored to read until it is closed.
  if (openState_ == 3 || openState_ == 0 || !image_) return PYX_RC_STATE;
  return image_->readImageTile(resolution, tile, desc, progress, userData);
}

int PYXInternalImageHandle::readImageCompressedTile(int resolution, uint32_t tile, PYXTileDesc* desc,
                                                    PYXProgressFunction progress, void* userData) {
  // A created image has nothing stored to read until it is closed.
  if (openState_ == 3 || openState_ == 0 || !image_) return PYX_RC_STATE;
  return image_->readImageCompressedTile(resolution, tile, desc, progress, userData);
}

int PYXInternalImageHandle::getTileCacheMemoryLimit(ULONG* limit) {
  // The cache calls work in any open state that has an image, including a created one.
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
