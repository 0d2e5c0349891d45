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

// Creating and writing an image. PYX_CreateImageByFilename makes a new handle
// in open state 0 on a new file `fileName` (any file there is replaced): an
// image view (root class {56616700-...}, image in "Data Object Store 000001",
// reopened with 9001) when `writeView` is non-zero, else a plain image
// (reopened with 9000). Tile width and height of 0 mean 64. Like the opens,
// the handle is stored even when the create fails and must still be closed.
// The writing calls return 100 on a handle not created for writing; their
// other codes are those of the image writer (9, 10, 19, 57, 87). A resolution
// of PYX_ALL_RESOLUTIONS means every resolution. PYX_CloseImage of a created
// handle writes every resolution and the properties with progress (tiles
// written, then (5, 1) to (5, 5); a non-zero return cancels with 33), commits
// the file and returns its size through `fileSize`.
inline constexpr int PYX_ALL_RESOLUTIONS = -1;
int PYX_CreateImageByFilename(uint32_t width, uint32_t height, uint32_t tileWidth, uint32_t tileHeight,
                              const PYXColorSpace_T* colorSpace, const char* fileName, PYXImageHandle* handle,
                              int writeView);
// Pixels of the full resolution (inclusive corners) through the descriptor's
// components, whose colours must be channels of the image.
int PYX_WriteImageRectangle(PYXImageHandle* handle, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                            const PYXImageDesc* desc);
// One whole line of interleaved pixels in the image's channel order.
int PYX_WriteImageLine(PYXImageHandle* handle, uint32_t line, const uint8_t* pixels);
// JPEG quality 0-100 (19 above) of one resolution or of every one.
int PYX_SetJPEGCompression(PYXImageHandle* handle, int resolution, int quality);
// DCT method of every resolution: 0 or 1 kept, anything else taken as 2.
int PYX_SetJPEGDCTMethod(PYXImageHandle* handle, int method);
// Selects a table group built by PYX_CreateJPEGTableGroupByGroupID (index
// 1-255) for one resolution or every one.
int PYX_SelectJPEGTableGroup(PYXImageHandle* handle, int resolution, int index);
int PYX_CreateJPEGTableGroupByGroupID(PYXImageHandle* handle, int index, int quality);
// Decimation setting of the lower resolutions.
int PYX_SetDecimationQuality(PYXImageHandle* handle, int setting);
// Takes a whole record as PYX_GetResolutionInfo gives it: 10 for a count
// other than the image's, 9 for an invalid entry.
int PYX_SetResolutionInfo(PYXImageHandle* handle, const PYXResolution* record);
// Chroma subsampling (1 x 1, 2 x 1, 2 x 2) and the internal colour conversion.
int PYX_SetCompressionParameters(PYXImageHandle* handle, int hSub, int vSub, int convert);
// Keeps the full resolution only.
int PYX_MakeNonHierarchical(PYXImageHandle* handle);
// Non-zero (the default): a tile of one colour is stored as a single-colour
// tile; zero: compressed like every other tile, for readers that do not know
// single-colour tiles. 100 on a handle not created for writing.
int PYX_SetSingleColorTiles(PYXImageHandle* handle, int allowed);

// Threads a rectangle read may use to decode its tiles (and a flush to
// compress the tiles of an image being written), for the whole process: 0 automatic (one per processor, at most 8), 1 everything on the
// calling thread, 2 to 8 that many decoding threads. Until it is called the
// environment variable VX410_FPX_THREADS (same values) decides, else
// automatic. Results, error codes and the progress sequence are the same for
// every count. 87 for a count outside 0-8. PYX_GetThreads gives the count a
// read would use now.
int PYX_SetThreads(int threads);
int PYX_GetThreads(int* threads);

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
