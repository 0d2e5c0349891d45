// A FlashPix picture file read through the toolkit's entry functions into a
// packed 24-bit bitmap.
#pragma once

#include <cstddef>

#include "platform/wintypes.h"

// Reads the rectangle (0, 0)-(width - 1, height - 1) of toolkit resolution
// `resolution` of the FlashPix file at `path` into a scratch block of
// `scratchSize` bytes (at least the bitmap's size), then lays it out bottom-up
// in `output` (capacity bytes, at least the bitmap's size). E_FAIL when the
// open is refused or the read fails, even part-way (`toolkitResult`, if
// given, receives the toolkit's code). Toolkit use is serialised in the
// process: the toolkit keeps process-wide state without locks.
HRESULT FlashPixToDib(const char* path, LONG width, LONG height, int resolution, size_t scratchSize, BYTE* output,
                      size_t capacity, int* toolkitResult = nullptr);
