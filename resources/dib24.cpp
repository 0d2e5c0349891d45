/*
 * Writes a packed 24-bit DIB into a buffer of Dib24Size(side) bytes. The buffer is zeroed, the
 * little-endian header fields are filled in, and each stored row, kept bottom-up, takes shade's
 * colours for the matching top-down y.
 */
#include "resources/dib24.h"

#include <cstdint>
#include <cstring>

namespace {

void Put32(BYTE* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

void Put16(BYTE* p, std::uint16_t v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}

}  // namespace

void DrawDib24(BYTE* out, int side, DibRgb (*shade)(int x, int y)) {
  // Rows pad to a multiple of 4 bytes: a side of 5 gives 15 bytes, rounded up to 16.
  const std::size_t stride = static_cast<std::size_t>((side * 3 + 3) / 4 * 4);
  std::memset(out, 0, Dib24Size(side));
  Put32(out + 0, 40);
  Put32(out + 4, static_cast<std::uint32_t>(side));
  Put32(out + 8, static_cast<std::uint32_t>(side));  // positive: rows bottom-up
  Put16(out + 12, 1);
  Put16(out + 14, 24);
  for (int row = 0; row < side; ++row) {
    BYTE* line = out + 40 + row * stride;
    int y = side - 1 - row;
    for (int x = 0; x < side; ++x) {
      DibRgb c = shade(x, y);
      line[x * 3 + 0] = c.b;
      line[x * 3 + 1] = c.g;
      line[x * 3 + 2] = c.r;
    }
  }
}
