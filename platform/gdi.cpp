// Device contexts, bitmap surfaces and icons. Handles are tokens looked up in
// one table, so a stale or foreign handle is refused instead of followed.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/oleidl.h"
#include "platform/combase.h"
#include "platform/ole2.h"
#include "platform/resources.h"

namespace {

// Returned for LOGPIXELSX and LOGPIXELSY until VX410SetScreenPixelsPerInch sets a positive value.
constexpr int kDefaultPixelsPerInch = 96;
constexpr int kIconSide = 32;

// A bitmap's pixels, stored blue, green, red per pixel (with a fourth byte at 32 bits), each row
// padded to a multiple of 4 bytes.
struct Surface {
  LONG width = 0;
  LONG height = 0;  // positive
  bool bottomUp = true;
  WORD bits = 24;
  size_t stride = 0;
  BYTE* pixels = nullptr;  // owned, malloc'd
  // While this is above 0, DeleteObject refuses the surface; SelectObject and DeleteDC keep the
  // count.
  int selections = 0;      // contexts it is selected into

  BYTE* At(LONG x, LONG y) const {
    // y counts from the top, so on a bottom-up surface of height 4, y = 0 is stored in row 3.
    LONG row = bottomUp ? height - 1 - y : y;
    return pixels + static_cast<size_t>(row) * stride + static_cast<size_t>(x) * (bits / 8);
  }
};

// screen marks contexts from GetDC, which ReleaseDC frees; all others come from CreateCompatibleDC
// and go through DeleteDC.
struct Context {
  bool screen = false;
  HGDIOBJ selected = nullptr;  // a surface handle
};

struct Icon {
  LONG width = 0;
  LONG height = 0;
  std::vector<COLORREF> colour;  // top-down, width * height
  // A mask of 1 keeps the surface pixel under the colour and 0 replaces it; see DrawIcon.
  std::vector<BYTE> mask;        // top-down, 1 per pixel: keep the surface
};

enum class Kind { Context, Surface, Icon };

// Only the pointer matching kind is set; the other two stay null.
struct Object {
  Kind kind;
  std::unique_ptr<Context> context;
  std::unique_ptr<Surface> surface;
  std::unique_ptr<Icon> icon;
};

std::mutex& GdiMutex() {
  static auto* m = new std::mutex;
  return *m;
}
// Every live handle is a key here, namely its token's address. The table and the state it holds
// are only touched under GdiMutex.
std::unordered_map<void*, Object>& Objects() {
  static auto* o = new std::unordered_map<void*, Object>;
  return *o;
}
int g_dpiX = 0;
int g_dpiY = 0;

// Each token is a fresh heap allocation, so no two live handles share a value. The token is
// deleted when its entry is erased.
void* NewToken() { return new char; }

template <class H>
Object* Find(H handle, Kind kind) {
  // A handle of the wrong kind is refused like an unknown one, so a bitmap cannot pass as a
  // context.
  auto it = Objects().find(reinterpret_cast<void*>(handle));
  if (it == Objects().end() || it->second.kind != kind) return nullptr;
  return &it->second;
}

Surface* SelectedSurface(HDC dc) {
  Object* c = Find(dc, Kind::Context);
  if (!c || !c->context->selected) return nullptr;
  Object* s = Find(c->context->selected, Kind::Surface);
  return s ? s->surface.get() : nullptr;
}

// Little-endian reads that do not depend on the host's byte order.
std::uint32_t Get32(const BYTE* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t Get16(const BYTE* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Reads one RT_ICON image; false when the bytes do not hold what the header
// declares.
bool ParseIconImage(const BYTE* data, DWORD size, Icon* icon) {
  if (size < 40) return false;
  std::uint32_t headerSize = Get32(data);
  auto width = static_cast<std::int32_t>(Get32(data + 4));
  // The header height counts the colour rows and the mask rows together. It must therefore be
  // even, and the image is half as tall.
  auto doubled = static_cast<std::int32_t>(Get32(data + 8));
  std::uint16_t bits = Get16(data + 14);
  std::uint32_t compression = Get32(data + 16);
  std::uint32_t used = Get32(data + 32);
  if (headerSize < 40 || headerSize > size || compression != BI_RGB) return false;
  if (width <= 0 || width > 256 || doubled <= 0 || doubled % 2 != 0 || doubled / 2 > 256) return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;
  const std::int32_t height = doubled / 2;
  // Palette images take used entries, or 2^bits when used is 0. So 8 bits with used 0 gives 256
  // entries of 4 bytes each.
  size_t colours = bits <= 8 ? (used ? used : (1u << bits)) : 0;
  if (colours > 256) return false;
  size_t tableAt = headerSize;
  size_t xorAt = tableAt + colours * 4;
  // Rows are padded to 4 bytes: width 32 at 4 bits gives 16 bytes, and a 1-bit mask of width 20
  // gives 4.
  size_t xorStride = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
  size_t andAt = xorAt + xorStride * static_cast<size_t>(height);
  size_t andStride = (static_cast<size_t>(width) + 31) / 32 * 4;
  // Both pixel blocks must fit within size before any byte is read. andAt > size is tested first
  // so the subtraction cannot wrap.
  if (andAt > size || size - andAt < andStride * static_cast<size_t>(height)) return false;

  icon->width = width;
  icon->height = height;
  icon->colour.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  icon->mask.assign(icon->colour.size(), 0);
  for (std::int32_t y = 0; y < height; ++y) {
    // Stored rows run bottom-up, so top-down row y comes from stored row height - 1 - y.
    const BYTE* xorRow = data + xorAt + xorStride * static_cast<size_t>(height - 1 - y);
    const BYTE* andRow = data + andAt + andStride * static_cast<size_t>(height - 1 - y);
    for (std::int32_t x = 0; x < width; ++x) {
      COLORREF c = 0;
      if (bits >= 24) {
        const BYTE* p = xorRow + static_cast<size_t>(x) * (bits / 8);
        c = RGB(p[2], p[1], p[0]);
      } else {
        size_t bit = static_cast<size_t>(x) * bits;
        // Pixels fill each byte from its high bits. At 4 bits, x = 0 shifts by 4 for the high
        // nibble and x = 1 by 0 for the low one.
        unsigned index = (xorRow[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        // An index past the palette rejects the whole image.
        if (index >= colours) return false;
        const BYTE* q = data + tableAt + index * 4;
        c = RGB(q[2], q[1], q[0]);
      }
      size_t i = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
      icon->colour[i] = c;
      // The mask has 1 bit per pixel, also filled high bit first.
      icon->mask[i] = (andRow[x / 8] >> (7 - x % 8)) & 1;
    }
  }
  return true;
}

}  // namespace

STDAPI_(void) VX410SetScreenPixelsPerInch(int x, int y) {
  std::lock_guard lock(GdiMutex());
  // Values of 0 or below leave the default of 96 in force.
  g_dpiX = x;
  g_dpiY = y;
}

STDAPI_(HDC) GetDC(HWND window) {
  if (window) {
    SetLastError(ERROR_INVALID_HANDLE);  // there are no windows
    return nullptr;
  }
  void* token = NewToken();
  Object object{Kind::Context, std::make_unique<Context>(), nullptr, nullptr};
  object.context->screen = true;
  std::lock_guard lock(GdiMutex());
  Objects().emplace(token, std::move(object));
  return static_cast<HDC>(token);
}

STDAPI_(int) ReleaseDC(HWND, HDC dc) {
  std::lock_guard lock(GdiMutex());
  Object* c = Find(dc, Kind::Context);
  // Only screen contexts are released here; other contexts go through DeleteDC, and 0 reports
  // failure.
  if (!c || !c->context->screen) return 0;
  Objects().erase(reinterpret_cast<void*>(dc));
  delete reinterpret_cast<char*>(dc);
  return 1;
}

STDAPI_(HDC) CreateCompatibleDC(HDC dc) {
  std::lock_guard lock(GdiMutex());
  // A null dc is accepted; a non-null one must be a live context.
  if (dc && !Find(dc, Kind::Context)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  void* token = NewToken();
  Objects().emplace(token, Object{Kind::Context, std::make_unique<Context>(), nullptr, nullptr});
  return static_cast<HDC>(token);
}

STDAPI_(BOOL) DeleteDC(HDC dc) {
  std::lock_guard lock(GdiMutex());
  Object* c = Find(dc, Kind::Context);
  if (!c || c->context->screen) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The selected surface's count drops so that it can be deleted afterwards.
  if (Object* s = c->context->selected ? Find(c->context->selected, Kind::Surface) : nullptr) --s->surface->selections;
  Objects().erase(reinterpret_cast<void*>(dc));
  delete reinterpret_cast<char*>(dc);
  return TRUE;
}

STDAPI_(int) GetDeviceCaps(HDC dc, int index) {
  std::lock_guard lock(GdiMutex());
  Object* c = Find(dc, Kind::Context);
  // An unknown context or an unknown index yields 0.
  if (!c) return 0;
  switch (index) {
    case LOGPIXELSX: return g_dpiX > 0 ? g_dpiX : kDefaultPixelsPerInch;
    case LOGPIXELSY: return g_dpiY > 0 ? g_dpiY : kDefaultPixelsPerInch;
    case BITSPIXEL: return 24;
    case PLANES: return 1;
    case HORZRES: return 1024;
    case VERTRES: return 768;
    default: return 0;
  }
}

STDAPI_(HBITMAP) CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
  if (bits) *bits = nullptr;
  if (!info || usage != DIB_RGB_COLORS || section) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // A negative height means top-down rows; each side is capped at 0x8000.
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 || h.biPlanes != 1 ||
      (h.biBitCount != 24 && h.biBitCount != 32) || h.biCompression != BI_RGB || h.biWidth > 0x8000 ||
      h.biHeight > 0x8000 || h.biHeight < -0x8000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto surface = std::make_unique<Surface>();
  surface->width = h.biWidth;
  surface->height = h.biHeight > 0 ? h.biHeight : -h.biHeight;
  surface->bottomUp = h.biHeight > 0;
  surface->bits = h.biBitCount;
  // Width 3 at 24 bits is 72 bits, which rounds up to 96 and gives a stride of 12 bytes.
  surface->stride = (static_cast<size_t>(surface->width) * h.biBitCount + 31) / 32 * 4;
  surface->pixels = static_cast<BYTE*>(std::calloc(surface->stride * static_cast<size_t>(surface->height), 1));
  if (!surface->pixels) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The caller writes pixels directly through *bits, while the surface keeps owning the memory.
  if (bits) *bits = surface->pixels;
  void* token = NewToken();
  std::lock_guard lock(GdiMutex());
  Objects().emplace(token, Object{Kind::Surface, nullptr, std::move(surface), nullptr});
  return static_cast<HBITMAP>(token);
}

STDAPI_(HGDIOBJ) SelectObject(HDC dc, HGDIOBJ object) {
  std::lock_guard lock(GdiMutex());
  Object* c = Find(dc, Kind::Context);
  Object* s = Find(object, Kind::Surface);
  // Screen contexts have nothing to draw on, so they refuse selection.
  if (!c || c->context->screen || !s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HGDIOBJ previous = c->context->selected;
  // The previous surface, if still present, loses one selection. It is returned, or null on a
  // context's first selection.
  if (Object* old = previous ? Find(previous, Kind::Surface) : nullptr) --old->surface->selections;
  c->context->selected = object;
  ++s->surface->selections;
  return previous;
}

STDAPI_(BOOL) DeleteObject(HGDIOBJ object) {
  std::lock_guard lock(GdiMutex());
  Object* s = Find(object, Kind::Surface);
  // A surface selected into any context stays until every such context is deleted or selects
  // another surface.
  if (!s || s->surface->selections > 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::free(s->surface->pixels);
  Objects().erase(reinterpret_cast<void*>(object));
  delete reinterpret_cast<char*>(object);
  return TRUE;
}

STDAPI_(COLORREF) GetPixel(HDC dc, int x, int y) {
  std::lock_guard lock(GdiMutex());
  Surface* s = SelectedSurface(dc);
  if (!s || x < 0 || y < 0 || x >= s->width || y >= s->height) return CLR_INVALID;
  const BYTE* p = s->At(x, y);
  // COLORREF holds red in its low byte, while pixels store blue first.
  return RGB(p[2], p[1], p[0]);
}

STDAPI_(COLORREF) SetPixel(HDC dc, int x, int y, COLORREF colour) {
  std::lock_guard lock(GdiMutex());
  Surface* s = SelectedSurface(dc);
  if (!s || x < 0 || y < 0 || x >= s->width || y >= s->height) return CLR_INVALID;
  BYTE* p = s->At(x, y);
  p[0] = GetBValue(colour);
  p[1] = GetGValue(colour);
  p[2] = GetRValue(colour);
  return colour;
}

// ---- icons -------------------------------------------------------------------------

STDAPI_(int) GetSystemMetrics(int index) {
  return index == SM_CXICON || index == SM_CYICON ? kIconSide : 0;
}

STDAPI_(HICON) LoadIconA(HINSTANCE instance, LPCSTR name) {
  auto module = reinterpret_cast<HMODULE>(instance);
  HRSRC group = FindResourceA(module, name, RT_GROUP_ICON);
  if (!group) return nullptr;
  const auto* dir = static_cast<const BYTE*>(LockResource(LoadResource(module, group)));
  DWORD dirSize = SizeofResource(module, group);
  // Directory: reserved, type 1, count; then 14-byte entries.
  if (!dir || dirSize < 6 || Get16(dir) != 0 || Get16(dir + 2) != 1) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  // dirSize >= 6 was checked above, so dirSize - 6 cannot wrap.
  size_t count = Get16(dir + 4);
  if (count == 0 || dirSize - 6 < count * 14) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  // The entry nearest 32 x 32 (a 0 width byte means 256).
  size_t best = 0;
  int bestDistance = 1 << 30;
  for (size_t i = 0; i < count; ++i) {
    const BYTE* e = dir + 6 + i * 14;
    int w = e[0] ? e[0] : 256;
    // Ties keep the earlier entry: widths 16 and 48 are each 16 away from 32, so the first one
    // wins.
    int distance = w > kIconSide ? w - kIconSide : kIconSide - w;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  // Byte 12 of the chosen entry holds the image's resource id.
  WORD imageId = Get16(dir + 6 + best * 14 + 12);
  HRSRC image = FindResourceA(module, MAKEINTRESOURCEA(imageId), RT_ICON);
  if (!image) return nullptr;
  const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module, image)));
  auto icon = std::make_unique<Icon>();
  if (!bytes || !ParseIconImage(bytes, SizeofResource(module, image), icon.get())) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  void* token = NewToken();
  std::lock_guard lock(GdiMutex());
  Objects().emplace(token, Object{Kind::Icon, nullptr, nullptr, std::move(icon)});
  return static_cast<HICON>(token);
}

STDAPI_(BOOL) DestroyIcon(HICON icon) {
  std::lock_guard lock(GdiMutex());
  if (!Find(icon, Kind::Icon)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Objects().erase(reinterpret_cast<void*>(icon));
  delete reinterpret_cast<char*>(icon);
  return TRUE;
}

STDAPI_(BOOL) DrawIcon(HDC dc, int x, int y, HICON handle) {
  std::lock_guard lock(GdiMutex());
  Object* c = Find(dc, Kind::Context);
  Object* i = Find(handle, Kind::Icon);
  if (!c || !i) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Surface* s = SelectedSurface(dc);
  if (!s) return TRUE;  // the screen, or a context without a surface: nothing to see
  const Icon& icon = *i->icon;
  for (LONG row = 0; row < icon.height; ++row) {
    long long ty = static_cast<long long>(y) + row;
    // Pixels outside the surface are clipped one at a time, in 64-bit arithmetic so y + row and x
    // + col cannot overflow.
    if (ty < 0 || ty >= s->height) continue;
    for (LONG col = 0; col < icon.width; ++col) {
      long long tx = static_cast<long long>(x) + col;
      if (tx < 0 || tx >= s->width) continue;
      size_t k = static_cast<size_t>(row) * static_cast<size_t>(icon.width) + static_cast<size_t>(col);
      BYTE* p = s->At(static_cast<LONG>(tx), static_cast<LONG>(ty));
      // With mask 1, the surface is ANDed with 0xFF and then XORed with the colour; mask 1 over
      // black leaves the pixel unchanged. With mask 0, the pixel is cleared and the result is
      // exactly the colour.
      BYTE keep = icon.mask[k] ? 0xFF : 0x00;
      COLORREF colour = icon.colour[k];
      p[0] = static_cast<BYTE>((p[0] & keep) ^ GetBValue(colour));
      p[1] = static_cast<BYTE>((p[1] & keep) ^ GetGValue(colour));
      p[2] = static_cast<BYTE>((p[2] & keep) ^ GetRValue(colour));
    }
  }
  return TRUE;
}

// ---- storage media -------------------------------------------------------------------

STDAPI_(void) ReleaseStgMedium(LPSTGMEDIUM medium) {
  if (!medium) return;
  if (medium->pUnkForRelease) {
    // The giver frees the data when its object goes.
    medium->pUnkForRelease->Release();
  } else {
    switch (medium->tymed) {
      case TYMED_HGLOBAL:
        if (medium->hGlobal) GlobalFree(medium->hGlobal);
        break;
      case TYMED_ISTREAM:
        if (medium->pstm) medium->pstm->Release();
        break;
      case TYMED_ISTORAGE:
        if (medium->pstg) medium->pstg->Release();
        break;
      case TYMED_GDI:
        // The surface is freed only if no context holds it; DeleteObject refuses otherwise.
        if (medium->hBitmap) DeleteObject(reinterpret_cast<HGDIOBJ>(medium->hBitmap));
        break;
      case TYMED_FILE:
        if (medium->lpszFileName) CoTaskMemFree(medium->lpszFileName);
        break;
      default:
        break;
    }
  }
  // Reset so that a second call frees nothing: TYMED_NULL matches no case and pUnkForRelease is
  // null.
  medium->tymed = TYMED_NULL;
  medium->hGlobal = nullptr;
  medium->pUnkForRelease = nullptr;
}
