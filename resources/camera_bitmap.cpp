// The camera picture, drawn once: a dark camera body with a lens, a flash
// window and a shutter button on a light background.
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>

#include "resources/vx410_resources.h"

namespace {

constexpr int kSide = kCameraBitmapSide;
constexpr int kStride = kSide * 3;  // already a multiple of 4
constexpr DWORD kSize = 40 + kStride * kSide;

std::array<BYTE, kSize> g_bytes;
std::once_flag g_once;

void Put32(BYTE* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

void Put16(BYTE* p, uint16_t v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}

struct Rgb {
  BYTE r, g, b;
};

// Colour of pixel (x, y), y counted from the top.
Rgb Shade(int x, int y) {
  const Rgb background{236, 236, 236}, body{48, 52, 60}, top{70, 74, 84}, lensRing{160, 164, 172},
      lens{20, 40, 90}, glint{200, 220, 255}, flash{250, 240, 200}, button{200, 40, 40};
  double dx = x - 40.0, dy = y - 46.0, r = std::sqrt(dx * dx + dy * dy);
  if (x >= 52 && x < 64 && y >= 14 && y < 20) return button;
  if (x >= 16 && x < 36 && y >= 18 && y < 26) return top;
  if (x >= 8 && x < 72 && y >= 24 && y < 68) {
    if (r < 9 && dx < -2 && dy < -2 && r > 4) return glint;
    if (r < 12) return lens;
    if (r < 16) return lensRing;
    if (x >= 58 && x < 68 && y >= 28 && y < 34) return flash;
    return body;
  }
  return background;
}

void Draw() {
  BYTE* p = g_bytes.data();
  std::memset(p, 0, 40);
  Put32(p + 0, 40);
  Put32(p + 4, kSide);
  Put32(p + 8, kSide);  // positive: rows bottom-up
  Put16(p + 12, 1);
  Put16(p + 14, 24);
  for (int row = 0; row < kSide; ++row) {
    BYTE* line = p + 40 + row * kStride;
    int y = kSide - 1 - row;
    for (int x = 0; x < kSide; ++x) {
      Rgb c = Shade(x, y);
      line[x * 3 + 0] = c.b;
      line[x * 3 + 1] = c.g;
      line[x * 3 + 2] = c.r;
    }
  }
}

}  // namespace

const BYTE* CameraBitmapBytes(DWORD* size) {
  std::call_once(g_once, Draw);
  if (size) *size = kSize;
  return g_bytes.data();
}
