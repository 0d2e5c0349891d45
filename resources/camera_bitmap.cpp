// The camera picture, drawn once: a dark camera body with a lens, a flash
// window and a shutter button on a light background.
#include <array>
#include <cmath>
#include <mutex>

#include "resources/dib24.h"
#include "resources/vx410_resources.h"

namespace {

constexpr int kSide = kCameraBitmapSide;
constexpr DWORD kSize = static_cast<DWORD>(Dib24Size(kSide));

std::array<BYTE, kSize> g_bytes;
std::once_flag g_once;

// Colour of pixel (x, y), y counted from the top.
DibRgb Shade(int x, int y) {
  const DibRgb background{236, 236, 236}, body{48, 52, 60}, top{70, 74, 84}, lensRing{160, 164, 172},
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

void Draw() { DrawDib24(g_bytes.data(), kSide, Shade); }

}  // namespace

const BYTE* CameraBitmapBytes(DWORD* size) {
  std::call_once(g_once, Draw);
  if (size) *size = kSize;
  return g_bytes.data();
}
