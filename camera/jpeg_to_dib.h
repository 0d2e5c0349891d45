// A JPEG file decoded with libjpeg into a packed 24-bit bitmap.
#pragma once

#include <cstddef>
#include <string>

#include "platform/wintypes.h"

// Decodes the JPEG file at `path` into `output` (capacity bytes), scan line
// by scan line straight into each line's final row. E_FAIL when the file
// cannot be opened, the decoder gives up, the data is damaged (any warning
// of the library, such as a truncated file) or the picture does not fit the
// output; `message` then says why. Nothing of the process ends on bad data.
HRESULT JpegToDib(const char* path, BYTE* output, size_t capacity, std::string* message);
