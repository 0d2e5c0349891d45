// Contact sheets: thumbnails in a grid with each picture's number under it,
// written as PNG.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vx410tool {

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // rows top-down, three bytes a pixel, red first
};

// Reads an uncompressed 24-bit BMP file (bottom-up or top-down rows).
// False with a message for anything else or a truncated file.
bool DecodeBmp24(const std::vector<uint8_t>& file, RgbImage* image, std::string* error);

// Sheet geometry: cells as large as the largest thumbnail, at most
// kSheetColumns a row, kSheetMargin pixels around and between them, and a
// label band of kSheetLabel pixels under each thumbnail.
constexpr int kSheetColumns = 6;
constexpr int kSheetMargin = 8;
constexpr int kSheetLabel = 18;

struct SheetItem {
  int number;
  RgbImage thumbnail;
};

// Places the thumbnails row by row on a white sheet, item i in column
// i % columns and row i / columns, the top-left corner of its thumbnail at
// (margin + column * (cellWidth + margin), margin + row * (cellHeight + label + margin)),
// its number in black digits centred in the band below.
RgbImage ComposeSheet(const std::vector<SheetItem>& items);

// Writes the image as an 8-bit RGB PNG. False with a message.
bool WritePng(FILE* file, const RgbImage& image, std::string* error);

}  // namespace vx410tool
