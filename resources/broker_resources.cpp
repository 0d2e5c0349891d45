// The broker's strings and its picture: three small cameras wired to a hub
// on a light background.
#include "resources/broker_resources.h"

#include <array>
#include <cstdlib>
#include <iterator>
#include <mutex>

#include "platform/resources.h"
#include "resources/dib24.h"

namespace {

const VX410StringResource kStrings[] = {
    {IDS_BROKER_VX410_DEVICE, "Ostrel VX410 Digital Camera attached to serial port %d"},
    {IDS_BROKER_NAME, "OSTREL VX400/VX410"},
    {IDS_BROKER_VX400_DEVICE, "Ostrel VX400 Digital Camera attached to serial port %d"},
};

constexpr int kSide = 80;
constexpr DWORD kSize = static_cast<DWORD>(Dib24Size(kSide));

std::array<BYTE, kSize> g_bytes;
std::once_flag g_once;

// Whether (x, y) lies within `width` of the segment from (ax, ay) to (bx, by).
bool NearSegment(int x, int y, int ax, int ay, int bx, int by, int width) {
  long dx = bx - ax, dy = by - ay;
  long px = x - ax, py = y - ay;
  long length2 = dx * dx + dy * dy;
  long t = px * dx + py * dy;
  if (t < 0 || t > length2) return false;
  long cross = px * dy - py * dx;
  return cross * cross <= static_cast<long>(width) * width * length2;
}

// Colour of pixel (x, y), y counted from the top.
DibRgb Shade(int x, int y) {
  const DibRgb background{236, 236, 236}, body{48, 52, 60}, lens{20, 40, 90}, hub{40, 120, 60}, wire{120, 124, 132};
  struct Box {
    int x, y;
  };
  const Box cameras[] = {{6, 6}, {50, 6}, {28, 56}};
  for (const Box& c : cameras) {
    if (x >= c.x && x < c.x + 24 && y >= c.y && y < c.y + 16) {
      int lx = x - (c.x + 12), ly = y - (c.y + 8);
      return lx * lx + ly * ly <= 25 ? lens : body;
    }
  }
  int hx = x - 40, hy = y - 38;
  if (hx * hx + hy * hy <= 64) return hub;
  if (NearSegment(x, y, 40, 38, 18, 14, 1) || NearSegment(x, y, 40, 38, 62, 14, 1) ||
      NearSegment(x, y, 40, 38, 40, 64, 1))
    return wire;
  return background;
}

void Draw() { DrawDib24(g_bytes.data(), kSide, Shade); }

}  // namespace

const VX410StringResource* BrokerStrings(std::size_t* count) {
  *count = std::size(kStrings);
  return kStrings;
}

const BYTE* BrokerBitmapBytes(DWORD* size) {
  std::call_once(g_once, Draw);
  if (size) *size = kSize;
  return g_bytes.data();
}
