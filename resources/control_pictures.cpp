// The control's icon (a small camera with a round lens; the corners outside
// the rounded body are transparent) and its toolbox bitmap (the same camera,
// smaller, on the toolbox's grey).
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "resources/control_resources.h"
#include "resources/dib24.h"

namespace {

constexpr int kSide = kControlIconSide;
constexpr size_t kStride = kSide * 3;                 // 96, a multiple of 4
constexpr size_t kMaskStride = (kSide + 31) / 32 * 4;  // 4
constexpr DWORD kImageSize = static_cast<DWORD>(40 + kStride * kSide + kMaskStride * kSide);
constexpr DWORD kGroupSize = 6 + 14;
constexpr DWORD kToolboxSize = static_cast<DWORD>(Dib24Size(kToolboxBitmapSide));

std::array<BYTE, kImageSize> g_image;
std::array<BYTE, kGroupSize> g_group;
std::array<BYTE, kToolboxSize> g_toolbox;
std::once_flag g_once;

void Put32(BYTE* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
void Put16(BYTE* p, std::uint16_t v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}

// The camera at `side` pixels: whether (x, y) is part of it and its colour.
bool Camera(int x, int y, int side, DibRgb* c) {
  const DibRgb body{48, 52, 60}, lens{20, 40, 90}, ring{160, 164, 172}, flash{250, 240, 200}, button{200, 40, 40};
  // Coordinates scaled to a 32-pixel design.
  double u = (x + 0.5) * 32.0 / side, v = (y + 0.5) * 32.0 / side;
  if (u >= 22 && u < 27 && v >= 5 && v < 8) {
    *c = button;
    return true;
  }
  if (u < 2 || u >= 30 || v < 8 || v >= 27) return false;
  double dx = u - 16, dy = v - 17.5, r2 = dx * dx + dy * dy;
  if (r2 < 25) *c = lens;
  else if (r2 < 42) *c = ring;
  else if (u >= 23 && u < 28 && v >= 10 && v < 13) *c = flash;
  else *c = body;
  return true;
}

DibRgb Toolbox(int x, int y) {
  DibRgb c{192, 192, 192};
  Camera(x, y, kToolboxBitmapSide, &c);
  return c;
}

void Draw() {
  // Group: reserved 0, type 1 (icon), one entry.
  Put16(g_group.data(), 0);
  Put16(g_group.data() + 2, 1);
  Put16(g_group.data() + 4, 1);
  BYTE* e = g_group.data() + 6;
  e[0] = kSide;  // width
  e[1] = kSide;  // height
  e[2] = 0;      // colour count: none below 8 bits
  e[3] = 0;
  Put16(e + 4, 1);   // planes
  Put16(e + 6, 24);  // bits
  Put32(e + 8, kImageSize);
  Put16(e + 12, IDI_VX410_IMAGE);

  BYTE* h = g_image.data();
  std::memset(h, 0, kImageSize);
  Put32(h, 40);
  Put32(h + 4, kSide);
  Put32(h + 8, 2 * kSide);  // colour and mask
  Put16(h + 12, 1);
  Put16(h + 14, 24);
  Put32(h + 20, static_cast<std::uint32_t>(kStride * kSide + kMaskStride * kSide));
  BYTE* colours = h + 40;
  BYTE* mask = colours + kStride * kSide;
  for (int row = 0; row < kSide; ++row) {
    int y = kSide - 1 - row;  // rows bottom-up
    for (int x = 0; x < kSide; ++x) {
      DibRgb c{0, 0, 0};
      if (Camera(x, y, kSide, &c)) {
        BYTE* p = colours + row * kStride + x * 3;
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
      } else {
        // Transparent: AND keeps the surface, a black colour leaves it.
        mask[row * kMaskStride + x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
      }
    }
  }
  DrawDib24(g_toolbox.data(), kToolboxBitmapSide, Toolbox);
}

}  // namespace

const BYTE* ControlIconGroupBytes(DWORD* size) {
  std::call_once(g_once, Draw);
  if (size) *size = kGroupSize;
  return g_group.data();
}

const BYTE* ControlIconImageBytes(DWORD* size) {
  std::call_once(g_once, Draw);
  if (size) *size = kImageSize;
  return g_image.data();
}

const BYTE* ToolboxBitmapBytes(DWORD* size) {
  std::call_once(g_once, Draw);
  if (size) *size = kToolboxSize;
  return g_toolbox.data();
}

bool ControlIconPixel(int x, int y, DWORD* colour) {
  DibRgb c{0, 0, 0};
  if (x < 0 || y < 0 || x >= kSide || y >= kSide || !Camera(x, y, kSide, &c)) return false;
  if (colour) *colour = static_cast<DWORD>(c.r) | static_cast<DWORD>(c.g) << 8 | static_cast<DWORD>(c.b) << 16;
  return true;
}
