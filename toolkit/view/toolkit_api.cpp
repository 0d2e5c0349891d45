#include "toolkit/view/toolkit_api.h"

#include <new>

#include "toolkit/image/thread_setting.h"
#include "toolkit/image/toolkit_manager.h"
#include "toolkit/view/image_handle.h"

namespace {

// The toolkit check, then the handle check.
int guard(PYXImageHandle* handle) {
  if (!PYX_ToolkitManager::getTheManager()) return PYX_RC_NOT_INITIALISED;
  if (!handle || !PYXInternalImageHandle::isValid(*handle)) return PYX_RC_HANDLE;
  return 0;
}

// Getters need an open image as well.
int guardImage(PYXImageHandle* handle, PYXImage*& image) {
  if (int rc = guard(handle)) return rc;
  image = (*handle)->image();
  if ((*handle)->openState() == 3 || !image) return PYX_RC_STATE;
  return 0;
}

}  // namespace

int PYX_InitToolkit() { return PYX_ToolkitManager::initialize() == -1 ? PYX_RC_INIT : 0; }

int PYX_ExitToolkit() { return PYX_ToolkitManager::close() > 0 ? PYX_RC_INIT : 0; }

int PYX_OpenImageByFilename(uint32_t* width, uint32_t* height, uint32_t* tileWidth, uint32_t* tileHeight,
                            PYXColorSpace_T* colorSpace, const char* fileName, const char* storagePath,
                            PYXImageHandle* handle, PYXOpenMode mode) {
  if (!PYX_ToolkitManager::getTheManager()) return PYX_RC_NOT_INITIALISED;
  if (!handle) return PYX_RC_HANDLE;
  PYXInternalImageHandle* h = new (std::nothrow) PYXInternalImageHandle();
  *handle = h;
  if (!h) return PYX_RC_MEMORY;
  return h->openImageByFilename(width, height, tileWidth, tileHeight, colorSpace, fileName, storagePath, mode);
}

int PYX_OpenImageByStorage(uint32_t* width, uint32_t* height, uint32_t* tileWidth, uint32_t* tileHeight,
                           PYXColorSpace_T* colorSpace, IStorage* storage, const char* storageName,
                           PYXImageHandle* handle, PYXOpenMode mode) {
  if (!PYX_ToolkitManager::getTheManager()) return PYX_RC_NOT_INITIALISED;
  if (!handle) return PYX_RC_HANDLE;
  PYXInternalImageHandle* h = new (std::nothrow) PYXInternalImageHandle();
  *handle = h;
  if (!h) return PYX_RC_MEMORY;
  return h->openImageByIStoragePointer(width, height, tileWidth, tileHeight, colorSpace, storage, storageName, mode);
}

int PYX_CreateImageByFilename(uint32_t width, uint32_t height, uint32_t tileWidth, uint32_t tileHeight,
                              const PYXColorSpace_T* colorSpace, const char* fileName, PYXImageHandle* handle,
                              int writeView) {
  if (!PYX_ToolkitManager::getTheManager()) return PYX_RC_NOT_INITIALISED;
  if (!handle) return PYX_RC_HANDLE;
  PYXInternalImageHandle* h = new (std::nothrow) PYXInternalImageHandle();
  *handle = h;
  if (!h) return PYX_RC_MEMORY;
  return h->createImageByFilename(width, height, tileWidth ? tileWidth : 64, tileHeight ? tileHeight : 64,
                                  colorSpace, fileName, writeView != 0);
}

int PYX_WriteImageRectangle(PYXImageHandle* handle, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                            const PYXImageDesc* desc) {
  if (int rc = guard(handle)) return rc;
  return (*handle)->writeImageRectangle(x0, y0, x1, y1, desc);
}

int PYX_WriteImageLine(PYXImageHandle* handle, uint32_t line, const uint8_t* pixels) {
  if (int rc = guard(handle)) return rc;
  return (*handle)->writeImageLine(line, pixels);
}

int PYX_SetJPEGCompression(PYXImageHandle* handle, int resolution, int quality) {
  if (int rc = guard(handle)) return rc;
  return (*handle)->setJPEGCompression(resolution, quality);
}

int PYX_SetJPEGDCTMethod(PYXImageHandle* handle, int method) {
  if (int rc = guard(handle)) return rc;
  return (*handle)->setJPEGDCTMethod(method);
}

int PYX_SelectJPEGTableGroup(PYXImageHandle* handle, int resolution, int index) {
  if (int rc = guard(handle)) return rc;
  return (*handle)->selectJPEGTableGroup(resolution, index);
}

int PYX_CreateJPEGTableGroupByGroupID(PYXImageHandle* handle, int index, int quality) {
  if (int rc = guard(handle)) return rc;
  return (*handle)->createJPEGTableGroupByGroupID(index, quality);
}

int PYX_SetDecimationQuality(PYXImageHandle* handle, int setting) {
  if (int rc = guard(handle)) return rc;
  return (*handle)->setDecimationQuality(setting);
}

int PYX_SetResolutionInfo(PYXImageHandle* handle, const PYXResolution* record) {
  if (int rc = guard(handle)) return rc;
  return (*handle)->setResolutionInfo(record);
}

int PYX_SetCompressionParameters(PYXImageHandle* handle, int hSub, int vSub, int convert) {
  if (int rc = guard(handle)) return rc;
  return (*handle)->setCompressionParameters(hSub, vSub, convert);
}

int PYX_MakeNonHierarchical(PYXImageHandle* handle) {
  if (int rc = guard(handle)) return rc;
  return (*handle)->makeNonHierarchical();
}

int PYX_SetSingleColorTiles(PYXImageHandle* handle, int allowed) {
  if (int rc = guard(handle)) return rc;
  return (*handle)->setSingleColorTiles(allowed != 0);
}

int PYX_ReadImageRectangle(PYXImageHandle* handle, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                           int resolution, const PYXImageDesc* desc, PYXProgressFunction progress, void* userData) {
  if (int rc = guard(handle)) return rc;
  return (*handle)->readImageRectangle(x0, y0, x1, y1, resolution, desc, progress, userData);
}

int PYX_ReadImageTile(PYXImageHandle* handle, int resolution, uint32_t tile, const PYXImageDesc* desc,
                      PYXProgressFunction progress, void* userData) {
  if (int rc = guard(handle)) return rc;
  return (*handle)->readImageTile(resolution, tile, desc, progress, userData);
}

int PYX_ReadImageCompressedTile(PYXImageHandle* handle, int resolution, uint32_t tile, PYXTileDesc* desc,
                                PYXProgressFunction progress, void* userData) {
  if (int rc = guard(handle)) return rc;
  return (*handle)->readImageCompressedTile(resolution, tile, desc, progress, userData);
}

int PYX_CloseImage(PYXImageHandle* handle, PYXProgressFunction progress, uint32_t* fileSize, void* userData) {
  if (int rc = guard(handle)) return rc;
  if (fileSize) *fileSize = 0;
  int rc = (*handle)->closeImage(progress, fileSize, userData);
  delete *handle;
  *handle = nullptr;
  return rc;
}

int PYX_GetResolutionInfo(PYXImageHandle* handle, PYXResolution* record) {
  PYXImage* image = nullptr;
  if (int rc = guardImage(handle, image)) return rc;
  return image->getResolutionInfo(record);
}

#define PYX_GETTER(name, type, expr)                          \
  int name(PYXImageHandle* handle, type* out) {               \
    PYXImage* image = nullptr;                                \
    if (int rc = guardImage(handle, image)) return rc;        \
    if (!out) return PYX_RC_NULL_OUT;                         \
    *out = expr;                                              \
    return 0;                                                 \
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
  if (int rc = guard(handle)) return rc;
  return (*handle)->setTileCacheMemoryLimit(limit);
}

int PYX_PurgeTileCacheMemory(PYXImageHandle* handle) {
  if (int rc = guard(handle)) return rc;
  return (*handle)->purgeTileCacheMemory();
}

int PYX_SetThreads(int threads) {
  if (!PYX_ToolkitManager::getTheManager()) return PYX_RC_NOT_INITIALISED;
  return PYXSetThreadSetting(threads) ? 0 : PYX_RC_BAD_ARGUMENT;
}

int PYX_GetThreads(int* threads) {
  if (!PYX_ToolkitManager::getTheManager()) return PYX_RC_NOT_INITIALISED;
  if (!threads) return PYX_RC_NULL_OUT;
  *threads = PYXThreadCount();
  return 0;
}
