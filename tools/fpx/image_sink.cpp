/*
 * Writes an RGB picture to an open FILE as binary PPM, 24-bit BMP or PNG through libpng, one band
 * at a time. Begin records the format, the size and a next-line counter, then writes the header.
 * Write takes consecutive bands, top line first, and advances the counter. Finish checks that
 * every line arrived, ends a PNG and flushes. A BMP on a seekable stream is given its full length
 * and each line is seeked to its bottom-up place; on any other stream it is written top-down with
 * a negative height.
 */
#include "tools/fpx/image_sink.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <vector>

#include <png.h>

#include "tools/fpx/fpx_system.h"

namespace {

// Little-endian, the byte order of the BMP header fields: put16(v, 24) appends 0x18 then 0x00.
void put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// Each BMP line is padded to a multiple of 4 bytes: width 5 needs 15 bytes, and (15 + 3) & ~3
// gives 16.
uint32_t bmpStride(uint32_t width) { return (width * 3 + 3) & ~3u; }

// A zero size counts as written. When fwrite falls short and errno is unset, the reason is the
// text for EIO.
bool writeAll(FILE* f, const void* data, size_t size, std::string& reason) {
  if (size == 0 || std::fwrite(data, 1, size, f) == size) return true;
  reason = std::strerror(errno ? errno : EIO);
  return false;
}

}  // namespace

// Owns the libpng write and info structures of a PNG sink. error receives libpng's last error
// message through the error pointer registered at creation.
struct FpxImageSink::Png {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string error;
  ~Png() { png_destroy_write_struct(&png, &info); }
};

namespace {

// libpng's error callback stores the message in the registered string, then longjmps to the setjmp
// of whichever of pngStart, pngRows or pngEnd is running, and that function answers false.
void pngFail(png_structp png, png_const_charp message) {
  *static_cast<std::string*>(png_get_error_ptr(png)) = message;
  png_longjmp(png, 1);
}
// Warnings are dropped.
void pngWarn(png_structp, png_const_charp) {}

// The libpng calls, each behind its own setjmp in a frame that holds no C++
// object (a longjmp must not skip destructors or clobber locals).
bool pngStart(png_structp png, png_infop info, FILE* out, uint32_t width, uint32_t height) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, out);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  return true;
}

bool pngRows(png_structp png, const uint8_t* rgb, uint32_t rows, size_t line) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (uint32_t y = 0; y < rows; ++y) png_write_row(png, const_cast<uint8_t*>(rgb + line * y));
  return true;
}

bool pngEnd(png_structp png) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

// The name is lower-cased first, so "PNG" and "Png" both give Png.
FpxPictureFormat FpxPictureFormatNamed(const std::string& name) {
  std::string n = name;
  std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (n == "bmp") return FpxPictureFormat::Bmp;
  if (n == "ppm") return FpxPictureFormat::Ppm;
  if (n == "png") return FpxPictureFormat::Png;
  return FpxPictureFormat::None;
}

// Only a dot after the last '/' starts an extension: "out.d/picture" gives None, "a.BMP" gives
// Bmp, and "a." gives None through the empty name.
FpxPictureFormat FpxPictureFormatOf(const std::string& path) {
  const auto dot = path.find_last_of('.');
  const auto slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return FpxPictureFormat::None;
  return FpxPictureFormatNamed(path.substr(dot + 1));
}

FpxImageSink::FpxImageSink() = default;
FpxImageSink::~FpxImageSink() = default;

bool FpxImageSink::Begin(FILE* out, FpxPictureFormat format, uint32_t width, uint32_t height, std::string& reason) {
  out_ = out, format_ = format, width_ = width, height_ = height, next_ = 0;
  // A zero width or height is refused before any byte is written.
  if (width == 0 || height == 0) return reason = "empty picture", false;
  if (format == FpxPictureFormat::Ppm) {
    char header[64];
    const int n = std::snprintf(header, sizeof header, "P6\n%u %u\n255\n", width, height);
    return writeAll(out, header, static_cast<size_t>(n), reason);
  }
  if (format == FpxPictureFormat::Bmp) {
    // The width and height header fields are signed 32-bit and the file size field is 32-bit. For
    // width 5 and height 2 the stride is 16, imageSize is 32 and the file is 86 bytes; to pre-size
    // it, a zero is written at offset 85.
    const uint64_t imageSize = uint64_t{bmpStride(width)} * height;
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF || imageSize + 54 > 0xFFFFFFFFu)
      return reason = "too large for a BMP file (at most 4 GB): use PNG", false;
    // A regular file gets the positive, bottom-up height and is written with seeks. Any other
    // stream, such as a pipe, gets a negative height, so lines go out in the order they arrive.
    bottomUp_ = FpxIsRegularStream(out);
    std::vector<uint8_t> h;
    h.push_back('B');
    h.push_back('M');
    put32(h, static_cast<uint32_t>(54 + imageSize));
    put32(h, 0);
    put32(h, 54);
    put32(h, 40);
    put32(h, width);
    put32(h, bottomUp_ ? height : static_cast<uint32_t>(-static_cast<int32_t>(height)));
    put16(h, 1);
    put16(h, 24);
    for (int i = 0; i < 6; ++i) put32(h, 0);  // BI_RGB: the image size may be 0
    if (!writeAll(out, h.data(), h.size(), reason)) return false;
    // The lines arrive top first and go bottom up: the file gets its full
    // length now and each band is placed where it belongs.
    if (bottomUp_ && (!FpxSeekStream(out, 54 + imageSize - 1) || std::fputc(0, out) == EOF))
      return reason = std::strerror(errno ? errno : EIO), false;
    return true;
  }
  if (format == FpxPictureFormat::Png) {
    png_ = std::make_unique<Png>();
    // Registers png_->error as the error pointer that pngFail writes into.
    png_->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &png_->error, pngFail, pngWarn);
    if (!png_->png || !(png_->info = png_create_info_struct(png_->png))) return reason = "out of memory", false;
    if (!pngStart(png_->png, png_->info, out, width, height)) return reason = "PNG: " + png_->error, false;
    return true;
  }
  return reason = "no output format", false;
}

bool FpxImageSink::Write(const uint8_t* rgb, uint32_t rows, std::string& reason) {
  // next_ never exceeds height_, so the subtraction cannot wrap. A band that would run past the
  // last line is refused.
  if (rows > height_ - next_) return reason = "internal: more lines than the picture has", false;
  const size_t line = size_t{width_} * 3;
  if (format_ == FpxPictureFormat::Ppm) {
    next_ += rows;
    return writeAll(out_, rgb, line * rows, reason);
  }
  if (format_ == FpxPictureFormat::Png) {
    if (!pngRows(png_->png, rgb, rows, line)) return reason = "PNG: " + png_->error, false;
    next_ += rows;
    return true;
  }
  const uint32_t stride = bmpStride(width_);
  // The row is zero-filled once and only its first width * 3 bytes are overwritten, so the padding
  // stays zero on every line.
  std::vector<uint8_t> row(stride, 0);
  for (uint32_t y = 0; y < rows; ++y, ++next_) {
    const uint8_t* src = rgb + line * y;
    for (uint32_t x = 0; x < width_; ++x) {
      // BMP stores each pixel as blue, green, red.
      row[x * 3] = src[x * 3 + 2];
      row[x * 3 + 1] = src[x * 3 + 1];
      row[x * 3 + 2] = src[x * 3];
    }
    // The line that is next_ from the top sits height - 1 - next_ lines from the bottom. With
    // height 2 and stride 16, the first line goes to offset 54 + 16 = 70 and the second to 54.
    if (bottomUp_ &&
        !FpxSeekStream(out_, 54 + uint64_t{stride} * (height_ - 1 - next_)))
      return reason = std::strerror(errno ? errno : EIO), false;
    if (!writeAll(out_, row.data(), row.size(), reason)) return false;
  }
  return true;
}

bool FpxImageSink::Finish(std::string& reason) {
  // A picture with lines still missing is refused; a PNG's end is written before the flush.
  if (next_ != height_) return reason = "internal: picture not complete", false;
  if (format_ == FpxPictureFormat::Png) {
    if (!pngEnd(png_->png)) return reason = "PNG: " + png_->error, false;
  }
  if (std::fflush(out_) != 0) return reason = std::strerror(errno ? errno : EIO), false;
  return true;
}
