// Drawing of the module's square 24-bit pictures: a packed DIB (the 40-byte
// header, then rows bottom-up in blue-green-red order) filled from a shading
// function.
#pragma once

#include <cstddef>

#include "platform/wintypes.h"

struct DibRgb {
  BYTE r, g, b;
};

// Bytes of a side x side picture; the row length is kept a multiple of 4.
constexpr std::size_t Dib24Size(int side) {
  return 40 + static_cast<std::size_t>((side * 3 + 3) / 4 * 4) * side;
}

// Writes the picture into out (Dib24Size(side) bytes); shade(x, y) gives the
// colour of a pixel, y counted from the top.
void DrawDib24(BYTE* out, int side, DibRgb (*shade)(int x, int y));
