// Entry functions of the FlashPix toolkit: plain integers and pointers, every
// call guarded by the toolkit and handle checks.
#pragma once

#include <cstdint>

#include "toolkit/image/color_codes.h"
#include "toolkit/image/image_desc.h"
#include "toolkit/image/pyx_image.h"

class PYXInternalImageHandle;
// The caller's handle variable: opaque.
using PYXImageHandle = PYXInternalImageHandle*;
struct IStorage;

enum PYXOpenMode : int { PYX_OPEN_READ_ONLY = 0, PYX_OPEN_UPDATE = 1 };

int PYX_InitToolkit();
int PYX_ExitToolkit();
int PYX_OpenImageByFilename(uint32_t* width, uint32_t* height, uint32_t* tileWidth, uint32_t* tileHeight,
                            PYXColorSpace_T* colorSpace, const char* fileName, const char* storagePath,
                            PYXImageHandle* handle, PYXOpenMode mode);
int PYX_OpenImageByStorage(uint32_t* width, uint32_t* height, uint32_t* tileWidth, uint32_t* tileHeight,
                           PYXColorSpace_T* colorSpace, IStorage* storage, const char* storageName,
                           PYXImageHandle* handle, PYXOpenMode mode);
int PYX_ReadImageRectangle(PYXImageHandle* handle, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                           int resolution, const PYXImageDesc* desc, PYXProgressFunction progress, void* userData);
int PYX_ReadImageTile(PYXImageHandle* handle, int resolution, uint32_t tile, const PYXImageDesc* desc,
                      PYXProgressFunction progress, void* userData);
int PYX_ReadImageCompressedTile(PYXImageHandle* handle, int resolution, uint32_t tile, PYXTileDesc* desc,
                                PYXProgressFunction progress, void* userData);
int PYX_CloseImage(PYXImageHandle* handle, PYXProgressFunction progress, uint32_t* fileSize, void* userData);
int PYX_GetResolutionInfo(PYXImageHandle* handle, PYXResolution* record);
int PYX_GetImageWidth(PYXImageHandle* handle, uint32_t* width);
int PYX_GetImageHeight(PYXImageHandle* handle, uint32_t* height);
int PYX_GetTileWidth(PYXImageHandle* handle, uint32_t* width);
int PYX_GetTileHeight(PYXImageHandle* handle, uint32_t* height);
int PYX_GetColorspace(PYXImageHandle* handle, PYXColorSpace_T* colorSpace);
int PYX_GetTileCacheMemoryLimit(PYXImageHandle* handle, ULONG* limit);
int PYX_SetTileCacheMemoryLimit(PYXImageHandle* handle, ULONG limit);
int PYX_GetTileCacheMemoryInUse(PYXImageHandle* handle, ULONG* inUse);
int PYX_PurgeTileCacheMemory(PYXImageHandle* handle);
