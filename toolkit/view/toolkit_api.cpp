/*
 * Exposes the image handle as C-style entry functions. Each call first checks that the toolkit is
 * initialised and that the caller's variable names a live handle, then forwards to that handle;
 * getters also need an opened image. Apart from PYX_SetThreads and PYX_GetThreads, every call does
 * its work inside Shielded, which turns escaping exceptions into codes and reports a failure that
 * follows an out-of-memory report as 7. The opens and the create store the new handle in the
 * caller's variable before using it, and PYX_CloseImage deletes the handle and nulls the variable
 * whatever the close returns.
 */
#include "toolkit/view/toolkit_api.h"

#include <new>

#include "toolkit/image/thread_setting.h"
#include "toolkit/image/toolkit_manager.h"
#include "toolkit/view/image_handle.h"
#include "toolkit/storage/out_of_memory.h"

namespace {

// The toolkit check, then the handle check.
int guard(PYXImageHandle* handle) {
  // Initialisation is checked first, so without a toolkit every guarded call reports
  // PYX_RC_NOT_INITIALISED, whatever the handle.
  if (!PYX_ToolkitManager::getTheManager()) return PYX_RC_NOT_INITIALISED;
  // Both the caller's variable and the handle it holds must be non-null; isValid then compares the
  // first 16 bytes at the handle with the signature.
  if (!handle || !PYXInternalImageHandle::isValid(*handle)) return PYX_RC_HANDLE;
  return 0;
}

// Getters need an open image as well.
int guardImage(PYXImageHandle* handle, PYXImage*& image) {
  if (int rc = guard(handle)) return rc;
  // The image pointer is read before the state check, and the caller uses it only when 0 is
  // returned.
  image = (*handle)->image();
  if ((*handle)->openState() == 3 || !image) return PYX_RC_STATE;
  return 0;
}

// Success, including the opens' kinds of success.
bool Succeeded(int rc) { return rc == 0 || rc == 9000 || rc == 9001 || rc == 9002; }

// No C++ exception leaves the toolkit, and a call that failed after memory
// ran out anywhere below it answers 7 (memory exhausted).
template <class F>
int Shielded(F&& f) noexcept {
  // The result of this first call is dropped, so only a report raised while f runs affects the
  // mapping below.
  PYXTakeOutOfMemory();
  int rc;
  try {
    rc = f();
  } catch (const std::bad_alloc&) {
    rc = PYX_RC_MEMORY;
  } catch (...) {
    // Any other exception becomes PYX_RC_GENERIC.
    rc = PYX_RC_GENERIC;
  }
  // For example, if an allocation failed somewhere below and f still returns 9001, that is a
  // success and stays 9001; if f returns any failure code instead, the answer becomes 7.
  if (PYXTakeOutOfMemory() && !Succeeded(rc)) rc = PYX_RC_MEMORY;
  return rc;
}

}  // namespace

int PYX_InitToolkit() {
  // Only a return of -1 from initialize counts as failure.
  return Shielded([] { return PYX_ToolkitManager::initialize() == -1 ? PYX_RC_INIT : 0; });
}

int PYX_ExitToolkit() {
  // A positive return from close is reported as PYX_RC_INIT.
  return Shielded([] { return PYX_ToolkitManager::close() > 0 ? PYX_RC_INIT : 0; });
}

int PYX_OpenImageByFilename(uint32_t* width, uint32_t* height, uint32_t* tileWidth, uint32_t* tileHeight,
                            PYXColorSpace_T* colorSpace, const char* fileName, const char* storagePath,
                            PYXImageHandle* handle, PYXOpenMode mode) {
  return Shielded([&]() -> int {
    if (!PYX_ToolkitManager::getTheManager()) return PYX_RC_NOT_INITIALISED;
    // There is no handle guard here: the variable only receives a new handle, so its old content
    // is never checked.
    if (!handle) return PYX_RC_HANDLE;
    // The handle is stored before the open, and null is stored if allocation fails, so a failed
    // open still leaves a handle that the caller must close.
    PYXInternalImageHandle* h = new (pyxNoThrow) PYXInternalImageHandle();
    *handle = h;
    if (!h) return PYX_RC_MEMORY;
    return h->openImageByFilename(width, height, tileWidth, tileHeight, colorSpace, fileName, storagePath, mode);
  });
}

int PYX_OpenImageByStorage(uint32_t* width, uint32_t* height, uint32_t* tileWidth, uint32_t* tileHeight,
                           PYXColorSpace_T* colorSpace, IStorage* storage, const char* storageName,
                           PYXImageHandle* handle, PYXOpenMode mode) {
  return Shielded([&]() -> int {
    if (!PYX_ToolkitManager::getTheManager()) return PYX_RC_NOT_INITIALISED;
    if (!handle) return PYX_RC_HANDLE;
    PYXInternalImageHandle* h = new (pyxNoThrow) PYXInternalImageHandle();
    *handle = h;
    if (!h) return PYX_RC_MEMORY;
    return h->openImageByIStoragePointer(width, height, tileWidth, tileHeight, colorSpace, storage, storageName, mode);
  });
}

int PYX_CreateImageByFilename(uint32_t width, uint32_t height, uint32_t tileWidth, uint32_t tileHeight,
                              const PYXColorSpace_T* colorSpace, const char* fileName, PYXImageHandle* handle,
                              int writeView) {
  return Shielded([&]() -> int {
    if (!PYX_ToolkitManager::getTheManager()) return PYX_RC_NOT_INITIALISED;
    if (!handle) return PYX_RC_HANDLE;
    PYXInternalImageHandle* h = new (pyxNoThrow) PYXInternalImageHandle();
    *handle = h;
    if (!h) return PYX_RC_MEMORY;
    // Tile sizes of 0 become 64, so (0, 128) is passed on as (64, 128); writeView is reduced to a
    // bool.
    return h->createImageByFilename(width, height, tileWidth ? tileWidth : 64, tileHeight ? tileHeight : 64,
                                    colorSpace, fileName, writeView != 0);
  });
}

int PYX_WriteImageRectangle(PYXImageHandle* handle, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                            const PYXImageDesc* desc) {
  return Shielded([&]() -> int {
    if (int rc = guard(handle)) return rc;
    return (*handle)->writeImageRectangle(x0, y0, x1, y1, desc);
  });
}

int PYX_WriteImageLine(PYXImageHandle* handle, uint32_t line, const uint8_t* pixels) {
  return Shielded([&]() -> int {
    if (int rc = guard(handle)) return rc;
    return (*handle)->writeImageLine(line, pixels);
  });
}

int PYX_SetJPEGCompression(PYXImageHandle* handle, int resolution, int quality) {
  return Shielded([&]() -> int {
    if (int rc = guard(handle)) return rc;
    return (*handle)->setJPEGCompression(resolution, quality);
  });
}

int PYX_SetJPEGDCTMethod(PYXImageHandle* handle, int method) {
  return Shielded([&]() -> int {
    if (int rc = guard(handle)) return rc;
    return (*handle)->setJPEGDCTMethod(method);
  });
}

int PYX_SelectJPEGTableGroup(PYXImageHandle* handle, int resolution, int index) {
  return Shielded([&]() -> int {
    if (int rc = guard(handle)) return rc;
    return (*handle)->selectJPEGTableGroup(resolution, index);
  });
}

int PYX_CreateJPEGTableGroupByGroupID(PYXImageHandle* handle, int index, int quality) {
  return Shielded([&]() -> int {
    if (int rc = guard(handle)) return rc;
    return (*handle)->createJPEGTableGroupByGroupID(index, quality);
  });
}

int PYX_SetDecimationQuality(PYXImageHandle* handle, int setting) {
  return Shielded([&]() -> int {
    if (int rc = guard(handle)) return rc;
    return (*handle)->setDecimationQuality(setting);
  });
}

int PYX_SetResolutionInfo(PYXImageHandle* handle, const PYXResolution* record) {
  return Shielded([&]() -> int {
    if (int rc = guard(handle)) return rc;
    return (*handle)->setResolutionInfo(record);
  });
}

int PYX_SetCompressionParameters(PYXImageHandle* handle, int hSub, int vSub, int convert) {
  return Shielded([&]() -> int {
    if (int rc = guard(handle)) return rc;
    return (*handle)->setCompressionParameters(hSub, vSub, convert);
  });
}

int PYX_MakeNonHierarchical(PYXImageHandle* handle) {
  return Shielded([&]() -> int {
    if (int rc = guard(handle)) return rc;
    return (*handle)->makeNonHierarchical();
  });
}

int PYX_SetSingleColorTiles(PYXImageHandle* handle, int allowed) {
  return Shielded([&]() -> int {
    if (int rc = guard(handle)) return rc;
    // Any non-zero value allows single-colour tiles.
    return (*handle)->setSingleColorTiles(allowed != 0);
  });
}

int PYX_ReadImageRectangle(PYXImageHandle* handle, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                           int resolution, const PYXImageDesc* desc, PYXProgressFunction progress, void* userData) {
  return Shielded([&]() -> int {
    if (int rc = guard(handle)) return rc;
    return (*handle)->readImageRectangle(x0, y0, x1, y1, resolution, desc, progress, userData);
  });
}

int PYX_ReadImageTile(PYXImageHandle* handle, int resolution, uint32_t tile, const PYXImageDesc* desc,
                      PYXProgressFunction progress, void* userData) {
  return Shielded([&]() -> int {
    if (int rc = guard(handle)) return rc;
    return (*handle)->readImageTile(resolution, tile, desc, progress, userData);
  });
}

int PYX_ReadImageCompressedTile(PYXImageHandle* handle, int resolution, uint32_t tile, PYXTileDesc* desc,
                                PYXProgressFunction progress, void* userData) {
  return Shielded([&]() -> int {
    if (int rc = guard(handle)) return rc;
    return (*handle)->readImageCompressedTile(resolution, tile, desc, progress, userData);
  });
}

int PYX_CloseImage(PYXImageHandle* handle, PYXProgressFunction progress, uint32_t* fileSize, void* userData) {
  // The guard runs outside Shielded, so a call on an invalid handle leaves both the variable and
  // fileSize untouched.
  if (int rc = guard(handle)) return rc;
  // fileSize is zeroed before the close, so it stays 0 even if an exception escapes closeImage.
  if (fileSize) *fileSize = 0;
  int rc = Shielded([&] { return (*handle)->closeImage(progress, fileSize, userData); });
  // The handle is deleted and the variable nulled whatever the close returned, and the destructor
  // zeroes the signature.
  delete *handle;
  *handle = nullptr;
  return rc;
}

int PYX_GetResolutionInfo(PYXImageHandle* handle, PYXResolution* record) {
  return Shielded([&]() -> int {
    PYXImage* image = nullptr;
    if (int rc = guardImage(handle, image)) return rc;
    // Unlike the generated getters, this passes record on without a null check.
    return image->getResolutionInfo(record);
  });
}

// Defines one getter entry: guard the handle and its image, check the output pointer, then store
// expr, which may use image.
#define PYX_GETTER(name, type, expr)                          \
  int name(PYXImageHandle* handle, type* out) {               \
    return Shielded([&]() -> int {                            \
      PYXImage* image = nullptr;                              \
      if (int rc = guardImage(handle, image)) return rc;      \
      if (!out) return PYX_RC_NULL_OUT;                       \
      *out = expr;                                            \
      return 0;                                               \
    });                                                       \
  }

PYX_GETTER(PYX_GetImageWidth, uint32_t, image->getWidth())
PYX_GETTER(PYX_GetImageHeight, uint32_t, image->getHeight())
PYX_GETTER(PYX_GetTileWidth, uint32_t, image->getTileWidth())
PYX_GETTER(PYX_GetTileHeight, uint32_t, image->getTileHeight())
PYX_GETTER(PYX_GetColorspace, PYXColorSpace_T, image->getColorSpace())
PYX_GETTER(PYX_GetTileCacheMemoryLimit, ULONG, image->getTileCacheMemoryLimit())
PYX_GETTER(PYX_GetTileCacheMemoryInUse, ULONG, image->getTileCacheMemoryInUse())
#undef PYX_GETTER

int PYX_SetTileCacheMemoryLimit(PYXImageHandle* handle, ULONG limit) {
  // Unlike the getters, set and purge use only guard; the handle itself refuses a missing image
  // with PYX_RC_STATE.
  return Shielded([&]() -> int {
    if (int rc = guard(handle)) return rc;
    return (*handle)->setTileCacheMemoryLimit(limit);
  });
}

int PYX_PurgeTileCacheMemory(PYXImageHandle* handle) {
  return Shielded([&]() -> int {
    if (int rc = guard(handle)) return rc;
    return (*handle)->purgeTileCacheMemory();
  });
}

int PYX_SetThreads(int threads) {
  // Not shielded and not tied to a handle, this changes a setting for the whole process; a count
  // that PYXSetThreadSetting rejects gives PYX_RC_BAD_ARGUMENT.
  if (!PYX_ToolkitManager::getTheManager()) return PYX_RC_NOT_INITIALISED;
  return PYXSetThreadSetting(threads) ? 0 : PYX_RC_BAD_ARGUMENT;
}

int PYX_GetThreads(int* threads) {
  if (!PYX_ToolkitManager::getTheManager()) return PYX_RC_NOT_INITIALISED;
  if (!threads) return PYX_RC_NULL_OUT;
  *threads = PYXThreadCount();
  return 0;
}
