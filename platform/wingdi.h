// Drawing with the real platform's names: device contexts, bitmap surfaces
// (DIB sections) and icons. There is no display: the screen context only
// answers its device capabilities (96 logical pixels per inch unless a test
// sets other values) and draws nothing; memory contexts draw into the bitmap
// surface selected into them.
#pragma once

#include "platform/kernel.h"

struct HGDIOBJ__;
using HGDIOBJ = HGDIOBJ__*;
struct HPALETTE__;
using HPALETTE = HPALETTE__*;
using COLORREF = DWORD;

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return static_cast<COLORREF>(r) | static_cast<COLORREF>(g) << 8 | static_cast<COLORREF>(b) << 16;
}
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>(c >> 8); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>(c >> 16); }
constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;

struct RECTL {
  LONG left, top, right, bottom;
};
using LPRECTL = RECTL*;
using LPCRECTL = const RECTL*;
using LPRECT = RECT*;
using LPCRECT = const RECT*;
using LPSIZEL = SIZEL*;
using POINTL = POINT;

struct PALETTEENTRY {
  BYTE peRed, peGreen, peBlue, peFlags;
};
struct LOGPALETTE {
  WORD palVersion;
  WORD palNumEntries;
  PALETTEENTRY palPalEntry[1];
};
using LPLOGPALETTE = LOGPALETTE*;

struct RGBQUAD {
  BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};
constexpr UINT DIB_RGB_COLORS = 0;

// GetDeviceCaps indexes.
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;

// The screen's context for a null window (the only one there is); released
// with ReleaseDC.
STDAPI_(HDC) GetDC(HWND window);
STDAPI_(int) ReleaseDC(HWND window, HDC dc);
// A memory context; a memory context draws into the surface selected into
// it and nowhere while none is.
STDAPI_(HDC) CreateCompatibleDC(HDC dc);
STDAPI_(BOOL) DeleteDC(HDC dc);
STDAPI_(int) GetDeviceCaps(HDC dc, int index);

// A bitmap surface of 24 or 32 bits per pixel, uncompressed (BI_RGB); rows
// bottom-up for a positive height, top-down for a negative one, each padded
// to 4 bytes. *bits receives the pixels, zeroed. Section must be null.
STDAPI_(HBITMAP) CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                                  DWORD offset);
// Selects a bitmap surface into a memory context and returns the one it
// replaces (null when none); null and ERROR_INVALID_HANDLE for anything else.
STDAPI_(HGDIOBJ) SelectObject(HDC dc, HGDIOBJ object);
// Deleting a surface that is selected into a context fails.
STDAPI_(BOOL) DeleteObject(HGDIOBJ object);
STDAPI_(COLORREF) GetPixel(HDC dc, int x, int y);
STDAPI_(COLORREF) SetPixel(HDC dc, int x, int y, COLORREF colour);

// Not of the platform: the screen's logical pixels per inch as a test wants
// them (0, 0 restores the default 96 x 96).
STDAPI_(void) VX410SetScreenPixelsPerInch(int x, int y);
