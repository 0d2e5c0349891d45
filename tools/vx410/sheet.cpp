/*
 * Decodes 24-bit BMP thumbnails into top-down RGB rows, lays them out in a numbered grid on one
 * white image, and writes that image as PNG. DecodeBmp24 fills RgbImage values that go into
 * SheetItems for ComposeSheet. ComposeSheet draws each label with a small built-in bitmap font
 * through DrawNumber and PutPixel. WritePng then streams the finished sheet to an already opened
 * stdio file.
 */
#include "tools/vx410/sheet.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>

namespace vx410tool {

namespace {

// Bytes are little-endian. The top byte is widened to uint32_t before its shift by 24, so a value
// of 0x80 or more does not shift into the sign of an int.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// 5 x 7 digits, one row a byte, the high of the five bits on the left.
constexpr uint8_t kDigits[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
};
// Each font bit becomes a 2 x 2 block, so a digit is 10 x 14 pixels with a 2-pixel gap between
// digits.
constexpr int kScale = 2;
constexpr int kGlyphWidth = 5 * kScale;
constexpr int kGlyphHeight = 7 * kScale;
constexpr int kGlyphGap = kScale;

// Pixels outside the image are dropped, so a label that runs past the sheet's edge is clipped
// rather than written out of bounds.
void PutPixel(RgbImage* image, int x, int y, uint8_t value) {
  if (x < 0 || y < 0 || x >= image->width || y >= image->height) return;
  size_t at = (static_cast<size_t>(y) * image->width + x) * 3;
  image->rgb[at] = image->rgb[at + 1] = image->rgb[at + 2] = value;
}

void DrawNumber(RgbImage* image, int number, int centreX, int top) {
  std::string text = std::to_string(number);
  // The width counts a gap only between digits: for 12 it is 2 * (10 + 2) - 2 = 22, so x starts 11
  // pixels left of the centre.
  int width = static_cast<int>(text.size()) * (kGlyphWidth + kGlyphGap) - kGlyphGap;
  int x = centreX - width / 2;
  for (char c : text) {
    const uint8_t* glyph = kDigits[c - '0'];
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col)
        if (glyph[row] & (0x10 >> col))
          for (int dy = 0; dy < kScale; ++dy)
            for (int dx = 0; dx < kScale; ++dx) PutPixel(image, x + col * kScale + dx, top + row * kScale + dy, 0);
    x += kGlyphWidth + kGlyphGap;
  }
}

}  // namespace

bool DecodeBmp24(const std::vector<uint8_t>& file, RgbImage* image, std::string* error) {
  // 54 bytes cover the 14-byte file header and a 40-byte info header, so every field read below
  // lies inside the file.
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') {
    *error = "not a BMP file";
    return false;
  }
  // Pixel data starts at offset 10, the header size is at 14, width at 18, height at 22, bits per
  // pixel at 28 and compression at 30.
  uint32_t offset = U32(file, 10);
  uint32_t headerSize = U32(file, 14);
  int32_t width = static_cast<int32_t>(U32(file, 18));
  int32_t height = static_cast<int32_t>(U32(file, 22));
  uint16_t bits = U16(file, 28);
  uint32_t compression = U32(file, 30);
  // A negative height marks top-down rows. The 65535 limits keep the row and size arithmetic below
  // small enough for size_t.
  if (headerSize < 40 || bits != 24 || compression != 0 || width <= 0 || height == 0 || width > 65535 ||
      height > 65535 || height < -65535) {
    *error = "only uncompressed 24-bit BMP pictures are read";
    return false;
  }
  bool bottomUp = height > 0;
  size_t rows = static_cast<size_t>(bottomUp ? height : -height);
  // Each stored row is padded to a multiple of 4 bytes: a width of 5 gives 15 bytes, which rounds
  // up to 16.
  size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
  // Dividing instead of multiplying rows by stride cannot overflow when a header claims a huge
  // height.
  if (offset > file.size() || (file.size() - offset) / stride < rows) {
    *error = "the BMP file is truncated";
    return false;
  }
  image->width = width;
  image->height = static_cast<int>(rows);
  image->rgb.assign(rows * width * 3, 0);
  for (size_t y = 0; y < rows; ++y) {
    // Bottom-up files store the picture's last row first, so output row y reads stored row rows -
    // 1 - y.
    const uint8_t* src = file.data() + offset + (bottomUp ? rows - 1 - y : y) * stride;
    uint8_t* dst = image->rgb.data() + y * width * 3;
    for (int x = 0; x < width; ++x) {
      // BMP stores each pixel as blue, green, red; the bytes are swapped so that red comes first.
      dst[x * 3] = src[x * 3 + 2];
      dst[x * 3 + 1] = src[x * 3 + 1];
      dst[x * 3 + 2] = src[x * 3];
    }
  }
  return true;
}

RgbImage ComposeSheet(const std::vector<SheetItem>& items) {
  RgbImage sheet;
  // An empty list yields a 0 x 0 image with no pixel bytes.
  if (items.empty()) return sheet;
  int cellWidth = 0, cellHeight = 0;
  for (const SheetItem& item : items) {
    cellWidth = std::max(cellWidth, item.thumbnail.width);
    cellHeight = std::max(cellHeight, item.thumbnail.height);
  }
  int count = static_cast<int>(items.size());
  // With 14 items the sheet has 6 columns and (14 + 5) / 6 = 3 rows. With 80-pixel cells it is 8 +
  // 6 * 88 = 536 pixels wide.
  int columns = std::min(count, kSheetColumns);
  int rows = (count + columns - 1) / columns;
  sheet.width = kSheetMargin + columns * (cellWidth + kSheetMargin);
  sheet.height = kSheetMargin + rows * (cellHeight + kSheetLabel + kSheetMargin);
  // Filling with 255 makes the sheet white, so a thumbnail smaller than its cell leaves white
  // space at the cell's right and bottom.
  sheet.rgb.assign(static_cast<size_t>(sheet.width) * sheet.height * 3, 255);
  for (int i = 0; i < count; ++i) {
    const RgbImage& t = items[i].thumbnail;
    int left = kSheetMargin + i % columns * (cellWidth + kSheetMargin);
    int top = kSheetMargin + i / columns * (cellHeight + kSheetLabel + kSheetMargin);
    for (int y = 0; y < t.height; ++y)
      std::copy_n(t.rgb.data() + static_cast<size_t>(y) * t.width * 3, static_cast<size_t>(t.width) * 3,
                  sheet.rgb.data() + (static_cast<size_t>(top + y) * sheet.width + left) * 3);
    // The label band is 18 pixels high and a digit is 14, so the digits start (18 - 14) / 2 = 2
    // pixels below the cell.
    DrawNumber(&sheet, items[i].number, left + cellWidth / 2, top + cellHeight + (kSheetLabel - kGlyphHeight) / 2);
  }
  return sheet;
}

bool WritePng(FILE* file, const RgbImage& image, std::string* error) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) {
    *error = "cannot start the PNG writer";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    *error = "cannot start the PNG writer";
    return false;
  }
  // libpng reports failures by jumping back here; nothing with a destructor
  // lives between here and the calls below.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    *error = "the PNG file could not be written";
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y)
    png_write_row(png, image.rgb.data() + static_cast<size_t>(y) * image.width * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // PNG bytes pass through the stdio buffer, so some write failures appear only when it is
  // flushed.
  if (std::fflush(file) != 0 || std::ferror(file)) {
    *error = "the PNG file could not be written";
    return false;
  }
  return true;
}

}  // namespace vx410tool
