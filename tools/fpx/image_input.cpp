/*
 * Turns the bytes of a PNG, BMP, binary PGM/PPM or JPEG file into an FpxPicture of 8-bit lines,
 * top line first, with one or three channels, and words each refusal the same way. FpxReadPicture
 * recognises the kind with FpxDetectKind and hands the bytes to one reader per format. For PNG and
 * JPEG, library errors longjmp back into small run functions, which return an Outcome for the
 * reader to word. FpxPictureReader::Open parses a binary PGM/PPM header from the first 64 KiB and
 * then streams its pixels straight from the file. For any other kind, Open loads and decodes the
 * whole file, and ReadLines copies lines from memory.
 */
#include "tools/fpx/image_input.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include "tools/fpx/fpx_system.h"

namespace {

// 2^28 = 268435456 pixels, the number quoted in tooLarge's message; each reader checks it before
// allocating pixels.
constexpr uint64_t kMaxPixels = uint64_t{1} << 28;  // 16384 x 16384

const char kOneBitText[] = "1-bit (black and white) pictures are not supported: convert it to 8-bit grey first";

// Little-endian reads for BMP headers; callers must know that at+3 (or at+1) lies inside b, which
// readBmp's 54-byte minimum guarantees for every offset it reads.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// For example, truncated(100, 154) gives "truncated (100 of 154 bytes)".
std::string truncated(uint64_t have, uint64_t need) {
  return "truncated (" + std::to_string(have) + " of " + std::to_string(need) + " bytes)";
}

// Both sides are 64-bit values taken from 32-bit ones, so the product cannot overflow; why is
// written only when refusing.
bool tooLarge(uint64_t width, uint64_t height, std::string& why) {
  if (width * height <= kMaxPixels) return false;
  why = "picture too large (" + std::to_string(width) + " x " + std::to_string(height) +
        "; at most 268435456 pixels, for example 16384 x 16384)";
  return true;
}

// Decodes an uncompressed 8-, 24- or 32-bit BMP with an info header of at least 40 bytes into
// 3-channel RGB, returning false with why set at the first check that fails.
bool readBmp(const std::vector<uint8_t>& f, FpxPicture& p, std::string& why) {
  if (f.size() < 54) return why = truncated(f.size(), 54), false;
  // The pixel data offset is at 10 and the info header size at 14, and the info header starts
  // after the 14-byte file header.
  const uint32_t dataOffset = le32(f, 10), infoSize = le32(f, 14);
  // The palette is taken from right after the info header, so the info header must fit inside the
  // file.
  if (infoSize < 40 || 14 + uint64_t{infoSize} > f.size()) return why = "damaged (unsupported BMP header)", false;
  const int32_t w = static_cast<int32_t>(le32(f, 18)), h = static_cast<int32_t>(le32(f, 22));
  const uint16_t planes = le16(f, 26), bpp = le16(f, 28);
  const uint32_t compression = le32(f, 30);
  if (planes != 1) return why = "damaged (BMP with more than one plane)", false;
  if (bpp == 1) return why = kOneBitText, false;
  // Compression 3 is accepted only at 32 bits and is read with the same byte order as plain 32-bit
  // data.
  if (compression != 0 && !(compression == 3 && bpp == 32))
    return why = "compressed (RLE) BMP pictures are not supported: save it uncompressed", false;
  if (bpp != 24 && bpp != 32 && bpp != 8)
    return why = "BMP of " + std::to_string(bpp) + " bits per pixel is not supported (8, 24 or 32)", false;
  // A negative h marks top-down rows; zero, INT32_MIN and non-positive widths are refused.
  if (w <= 0 || h == 0 || h == INT32_MIN) return why = "damaged (BMP with a bad size)", false;
  const bool topDown = h < 0;
  const uint32_t height = static_cast<uint32_t>(topDown ? -static_cast<int64_t>(h) : h), width = static_cast<uint32_t>(w);
  if (tooLarge(width, height, why)) return false;
  // Rows are padded to a multiple of 4 bytes: width 5 at 24 bits gives (120 + 31) / 32 * 4 = 16
  // bytes.
  const uint64_t stride = ((uint64_t{width} * bpp + 31) / 32) * 4;
  // Computed in 64 bits, so the check below covers every row the loop reads.
  const uint64_t need = uint64_t{dataOffset} + stride * height;
  if (need > f.size()) return why = truncated(f.size(), need), false;
  std::vector<uint8_t> palette;
  if (bpp == 8) {
    // The count of colours used is at 46, and zero means the full 256.
    uint32_t colours = le32(f, 46);
    if (colours == 0) colours = 256;
    if (colours > 256 || 14 + uint64_t{infoSize} + 4ull * colours > dataOffset)
      return why = "damaged (bad BMP palette)", false;
    palette.assign(f.begin() + 14 + infoSize, f.begin() + 14 + infoSize + 4 * colours);
    // Padding to 256 entries keeps every index a byte can hold inside the table; entries the file
    // does not list read as black.
    palette.resize(1024, 0);
  }
  p.width = width, p.height = height, p.channels = 3;
  p.pixels.resize(size_t{width} * height * 3);
  for (uint32_t y = 0; y < height; ++y) {
    // Bottom-up files store the last picture line first, so output line y comes from file row
    // height-1-y.
    const uint8_t* row = &f[dataOffset + stride * (topDown ? y : height - 1 - y)];
    uint8_t* out = &p.pixels[size_t{y} * width * 3];
    for (uint32_t x = 0; x < width; ++x, out += 3) {
      // Palette entries and pixels are both stored blue, green, red; the fourth byte of 32-bit
      // pixels and of palette entries is skipped.
      const uint8_t* bgr = bpp == 8 ? &palette[4 * row[x]] : row + x * (bpp / 8);
      out[0] = bgr[2], out[1] = bgr[1], out[2] = bgr[0];
    }
  }
  return true;
}

// What parsePnm reports: the size, the sample maximum, 1 channel (P5) or 3 (P6), and where the
// samples begin.
struct PnmHeader {
  uint32_t width = 0, height = 0, max = 0;
  int channels = 3;
  size_t at = 0;  // first pixel byte
};

// NeedMore lets FpxPictureReader::Open fall back to the whole-file path when the header runs past
// the bytes it sampled.
enum class Parse { Ok, Failed, NeedMore };

// The header of a binary PGM/PPM from the file's first `size` bytes (of
// `fileSize`). NeedMore when the header runs past what was given.
Parse parsePnm(const uint8_t* f, size_t size, uint64_t fileSize, PnmHeader& hd, std::string& why) {
  // f[1] is read unchecked because callers get here only after FpxDetectKind has matched 'P' and a
  // digit, so at least two bytes exist.
  const char type = static_cast<char>(f[1]);
  if (type == '1' || type == '4') return why = kOneBitText, Parse::Failed;
  if (type == '2' || type == '3')
    return why = "plain (text) PGM/PPM files are not supported: save it as binary (P5 or P6)", Parse::Failed;
  size_t at = 2;
  // Skips whitespace and '#' comments up to the end of the line, then reads decimal digits,
  // stopping and failing at 1000000000, so v always fits 32 bits.
  auto number = [&](uint32_t& v) {
    while (at < size) {
      if (f[at] == '#') {
        while (at < size && f[at] != '\n') ++at;
      } else if (std::isspace(f[at])) {
        ++at;
      } else {
        break;
      }
    }
    if (at >= size || !std::isdigit(f[at])) return false;
    uint64_t n = 0;
    while (at < size && std::isdigit(f[at]) && n < 1000000000) n = n * 10 + (f[at++] - '0');
    v = static_cast<uint32_t>(n);
    return n < 1000000000;
  };
  uint32_t w = 0, h = 0, max = 0;
  // Exactly one whitespace byte must follow the maximum, and the byte after it is the first
  // sample.
  if (!number(w) || !number(h) || !number(max) || at >= size || !std::isspace(f[at])) {
    // Only a header cut off by the sample window, not by the end of the file, asks for more bytes.
    if (at >= size && size < fileSize) return Parse::NeedMore;
    return why = at >= size ? "truncated (the header is not complete)" : "damaged (bad PPM header)", Parse::Failed;
  }
  ++at;
  if (w == 0 || h == 0) return why = "damaged (PPM with a zero size)", Parse::Failed;
  if (max == 0 || max > 255) return why = "16-bit PGM/PPM files are not supported: save it with 8 bits", Parse::Failed;
  if (tooLarge(w, h, why)) return Parse::Failed;
  const int ch = type == '6' ? 3 : 1;
  const uint64_t bytes = uint64_t{w} * h * ch;
  // at never exceeds size, which is at most fileSize, so the subtraction cannot wrap.
  if (fileSize - at < bytes) return why = truncated(fileSize, at + bytes), Parse::Failed;
  hd.width = w, hd.height = h, hd.max = max, hd.channels = ch, hd.at = at;
  return Parse::Ok;
}

// Samples of a PGM/PPM whose maximum is not 255 are scaled to 0-255.
void scalePnm(uint8_t* v, size_t n, uint32_t max) {
  if (max == 255) return;
  // Rounds to nearest: with max 15, a sample of 7 becomes (1785 + 7) / 15 = 119 and 15 becomes
  // 255; min clamps samples above max.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(std::min<uint32_t>(255, (v[i] * 255u + max / 2) / max));
}

// The whole file is passed as both window and file size, so parsePnm cannot answer NeedMore here;
// the samples are copied as they are and then scaled.
bool readPnm(const std::vector<uint8_t>& f, FpxPicture& p, std::string& why) {
  PnmHeader hd;
  if (parsePnm(f.data(), f.size(), f.size(), hd, why) != Parse::Ok) return false;
  const size_t bytes = size_t{hd.width} * hd.height * hd.channels;
  p.width = hd.width, p.height = hd.height, p.channels = hd.channels;
  p.pixels.assign(f.begin() + hd.at, f.begin() + hd.at + bytes);
  scalePnm(p.pixels.data(), p.pixels.size(), hd.max);
  return true;
}

// pub must stay the first member, because the handlers cast the jpeg_error_mgr pointer libjpeg
// hands them back to the whole JpegError.
struct JpegError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool endOfFile = false;
};

// Fatal error handler for libjpeg: it keeps the formatted text for readJpeg and jumps back to
// jpegRun's setjmp instead of exiting.
void jpegFail(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegError*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}

// A warning means libjpeg made up data: the input is cut short or damaged.
void jpegWarn(j_common_ptr c, int level) {
  // libjpeg passes -1 for warnings and 0 or more for trace messages; trace messages are ignored.
  if (level >= 0) return;
  auto* e = reinterpret_cast<JpegError*>(c->err);
  // Records a premature end of data so that readJpeg can say truncated rather than damaged.
  e->endOfFile = e->endOfFile || c->err->msg_code == JWRN_JPEG_EOF;
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}

// Outcomes of the library runs below; the messages are made by their callers.
enum Outcome { kDecoded, kFailed, kCmyk, kOneBit, kTooLarge };

// The libjpeg run behind its setjmp: the frame makes no C++ object that a
// longjmp could skip or clobber.
Outcome jpegRun(const std::vector<uint8_t>& f, JpegError& err, FpxPicture& p) {
  jpeg_decompress_struct d{};
  d.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = jpegFail;
  err.pub.emit_message = jpegWarn;
  // Every libjpeg error, and every warning, from here on lands here, where the decompressor is
  // destroyed.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return kFailed;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, f.data(), static_cast<unsigned long>(f.size()));
  jpeg_read_header(&d, TRUE);
  // CMYK and YCCK are refused before decompression starts.
  if (d.jpeg_color_space == JCS_CMYK || d.jpeg_color_space == JCS_YCCK) {
    jpeg_destroy_decompress(&d);
    return kCmyk;
  }
  const bool grey = d.jpeg_color_space == JCS_GRAYSCALE;
  // Grey stays one channel; every other colour space is requested from libjpeg as RGB.
  d.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&d);
  p.width = d.output_width, p.height = d.output_height, p.channels = grey ? 1 : 3;
  // Checked after jpeg_start_decompress, which fills in output_width and output_height, and before
  // any pixels are allocated.
  if (uint64_t{p.width} * p.height > kMaxPixels) {
    jpeg_destroy_decompress(&d);
    return kTooLarge;
  }
  // Grows with the lines really decoded, not with the size the header claims.
  const size_t row = size_t{p.width} * p.channels;
  p.pixels.clear();
  while (d.output_scanline < d.output_height) {
    p.pixels.resize(p.pixels.size() + row);
    JSAMPROW line = p.pixels.data() + p.pixels.size() - row;
    // Decodes one line into the slot just added; a stream that is cut short raises a warning,
    // which jumps out of the loop instead.
    jpeg_read_scanlines(&d, &line, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return kDecoded;
}

// Words jpegRun's outcome; for kTooLarge, tooLarge is called only to word the refusal, and it
// returns true, so the result is false.
bool readJpeg(const std::vector<uint8_t>& f, FpxPicture& p, std::string& why) {
  JpegError err{};
  switch (jpegRun(f, err, p)) {
    case kDecoded: return true;
    case kCmyk:
      why = "a CMYK JPEG (print colours) cannot be stored: FlashPix holds RGB, YCC or grey; convert it to RGB first";
      return false;
    case kTooLarge: return !tooLarge(p.width, p.height, why);
    default:
      // err.message holds the text formatted by whichever handler jumped.
      why = err.endOfFile ? "truncated (the JPEG data ends before the end of the picture)"
                          : std::string("damaged (") + err.message + ")";
      return false;
  }
}

// Read cursor over the in-memory file for libpng; shortRead tells truncation apart from other
// errors, and error keeps libpng's message.
struct PngSource {
  const std::vector<uint8_t>* bytes;
  size_t at;
  bool shortRead;
  std::string error;
};

void pngRead(png_structp png, png_bytep out, png_size_t length) {
  auto* s = static_cast<PngSource*>(png_get_io_ptr(png));
  // at never passes the size, so comparing against the remaining bytes avoids overflow in at +
  // length.
  if (s->bytes->size() - s->at < length) {
    s->shortRead = true;
    // png_error does not return: it reaches pngFail, which jumps back to pngRun.
    png_error(png, "unexpected end of file");
  }
  std::memcpy(out, s->bytes->data() + s->at, length);
  s->at += length;
}

void pngFail(png_structp png, png_const_charp message) {
  static_cast<PngSource*>(png_get_error_ptr(png))->error = message;
  png_longjmp(png, 1);
}

// Warnings are dropped so that decoding carries on silently.
void pngWarn(png_structp, png_const_charp) {}

// The libpng run behind its setjmp; rows is the caller's (interlaced pictures).
Outcome pngRun(png_structp png, png_infop info, PngSource& src, FpxPicture& p, std::vector<png_bytep>& rows) {
  // libpng errors raised anywhere below, including those from the read callback and the png_error
  // call further down, return kFailed.
  if (setjmp(png_jmpbuf(png))) return kFailed;
  png_set_read_fn(png, &src, pngRead);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  // Set before the refusals so that readPng can word kTooLarge with the real size.
  p.width = width, p.height = height;
  // Depth 1 is refused for every colour type, grey and palette alike.
  if (depth == 1) return kOneBit;
  if (uint64_t{width} * height > kMaxPixels) return kTooLarge;
  // Everything becomes 8-bit grey or RGB; transparency is dropped.
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (depth == 16) png_set_strip_16(png);
  if (colour & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
  // Makes png_read_row and png_read_image combine the seven Adam7 passes of an interlaced picture.
  png_set_interlace_handling(png);
  // Applies the transforms, so png_get_channels reports what will be delivered: grey with alpha
  // gives 1 channel and RGB with alpha gives 3.
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  if (channels != 1 && channels != 3) png_error(png, "unexpected channel layout");
  p.channels = channels;
  const size_t row = size_t{width} * channels;
  if (interlace == PNG_INTERLACE_NONE) {
    // Grows with the rows really decoded, not with the size the header claims.
    p.pixels.clear();
    for (png_uint_32 y = 0; y < height; ++y) {
      p.pixels.resize(p.pixels.size() + row);
      png_read_row(png, p.pixels.data() + p.pixels.size() - row, nullptr);
    }
  } else {
    // Every pass revisits the rows, so the whole buffer is allocated up front and the row pointers
    // point into it.
    p.pixels.assign(row * height, 0);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = p.pixels.data() + row * y;
    png_read_image(png, rows.data());
  }
  // Reads the chunks after the image data; errors there also end in kFailed.
  png_read_end(png, nullptr);
  return kDecoded;
}

bool readPng(const std::vector<uint8_t>& f, FpxPicture& p, std::string& why) {
  PngSource src{&f, 0, false, {}};
  // src is the error pointer for pngFail, and once pngRun sets the read function it is also the
  // I/O pointer for pngRead.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, pngFail, pngWarn);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return why = "out of memory", false;
  }
  std::vector<png_bytep> rows;
  const Outcome outcome = pngRun(png, info, src, p, rows);
  // The structs are destroyed after pngRun returns, whatever the outcome, outside the frame its
  // setjmp belongs to.
  png_destroy_read_struct(&png, &info, nullptr);
  switch (outcome) {
    case kDecoded: return true;
    case kOneBit: return why = kOneBitText, false;
    case kTooLarge: return !tooLarge(p.width, p.height, why);
    default:
      why = src.shortRead ? "truncated (the PNG data ends before the end of the picture)" : "damaged (" + src.error + ")";
      return false;
  }
}

}  // namespace

// Eight-byte signatures are tested before the shorter ones; P1 to P6 all count as PGM/PPM here, so
// that parsePnm can name the unsupported ones.
FpxFileKind FpxDetectKind(const uint8_t* d, size_t n) {
  static const uint8_t kCompound[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (n == 0) return FpxFileKind::Empty;
  if (n >= 8 && std::memcmp(d, kCompound, 8) == 0) return FpxFileKind::CompoundFile;
  if (n >= 8 && std::memcmp(d, kPng, 8) == 0) return FpxFileKind::Png;
  if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return FpxFileKind::Jpeg;
  if (n >= 2 && d[0] == 'B' && d[1] == 'M') return FpxFileKind::Bmp;
  if (n >= 2 && d[0] == 'P' && d[1] >= '1' && d[1] <= '6') return FpxFileKind::Pnm;
  if (n >= 4 && std::memcmp(d, "GIF8", 4) == 0) return FpxFileKind::Gif;
  if (n >= 4 && (std::memcmp(d, "II*\0", 4) == 0 || std::memcmp(d, "MM\0*", 4) == 0)) return FpxFileKind::Tiff;
  return FpxFileKind::Unknown;
}

// Text meant to follow "is" in messages; Unknown gives "of an unknown kind".
const char* FpxKindName(FpxFileKind kind) {
  switch (kind) {
    case FpxFileKind::Empty: return "an empty file";
    case FpxFileKind::CompoundFile: return "a compound file";
    case FpxFileKind::Jpeg: return "a JPEG picture";
    case FpxFileKind::Png: return "a PNG picture";
    case FpxFileKind::Bmp: return "a BMP picture";
    case FpxFileKind::Pnm: return "a PGM/PPM picture";
    case FpxFileKind::Gif: return "a GIF picture";
    case FpxFileKind::Tiff: return "a TIFF picture";
    case FpxFileKind::Unknown: break;
  }
  return "of an unknown kind";
}

// A read shorter than asked is treated as the end of the file; bytes is cleared first, and the
// descriptor is closed on every path once it is open.
bool FpxReadInputFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& reason) {
  bytes.clear();
  FpxFileInfo st;
  const int fd = FpxOpenInput(path, st, reason);
  if (fd < 0) return false;
  // The size the file says it has, read in one piece; a file that grows or is
  // not a regular file is read on to its end.
  size_t got = 0;
  if (st.regular && st.size > 0) {
    bytes.resize(static_cast<size_t>(st.size));
    if (!FpxReadFully(fd, bytes.data(), bytes.size(), got, reason)) return FpxClose(fd), false;
    bytes.resize(got);
  }
  for (;;) {
    const size_t at = bytes.size();
    // Reads in 64 KiB steps until one comes back short; after a full first read of a regular file,
    // this normally costs one more read that returns nothing.
    bytes.resize(at + 65536);
    if (!FpxReadFully(fd, bytes.data() + at, 65536, got, reason)) return FpxClose(fd), false;
    bytes.resize(at + got);
    if (got < 65536) break;
  }
  FpxClose(fd);
  return true;
}

// The descriptor is still open only while streaming, or after Open failed before switching to the
// whole-file path.
FpxPictureReader::~FpxPictureReader() {
  if (fd_ >= 0) FpxClose(fd_);
}

// Streams only when the input is a regular file, its first min(size, 64 KiB) bytes can all be
// read, and a PGM/PPM header lies within them. Otherwise the path is read again from the start
// through FpxReadInputFile and FpxReadPicture.
bool FpxPictureReader::Open(const std::string& path, std::string& why) {
  FpxFileInfo st;
  fd_ = FpxOpenInput(path, st, why);
  if (fd_ < 0) return false;
  // A binary PGM/PPM is read line by line from the file; everything else is
  // decoded whole first.
  if (st.regular) {
    std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(st.size, 65536)));
    size_t got = 0;
    if (!FpxReadFully(fd_, head.data(), head.size(), got, why)) return false;
    head.resize(got);
    PnmHeader hd;
    Parse parsed = Parse::NeedMore;
    // A read shorter than the stated size means the file changed, and the whole-file path then
    // handles it.
    if (got == head.size() && FpxDetectKind(head.data(), head.size()) == FpxFileKind::Pnm)
      parsed = parsePnm(head.data(), head.size(), st.size, hd, why);
    if (parsed == Parse::Failed) return false;
    // Reading the head moved the offset past the header, so the file is put back at hd.at; if that
    // seek fails, the whole-file path is used.
    if (parsed == Parse::Ok && FpxSeek(fd_, hd.at)) {
      width_ = hd.width, height_ = hd.height, channels_ = hd.channels, max_ = hd.max;
      streaming_ = true;
      return true;
    }
  }
  FpxClose(fd_);
  fd_ = -1;
  std::vector<uint8_t> bytes;
  // Reopens the file by path, so the descriptor above is closed first; failures carry
  // FpxReadPicture's wording.
  if (!FpxReadInputFile(path, bytes, why) || !FpxReadPicture(bytes, whole_, why)) return false;
  width_ = whole_.width, height_ = whole_.height, channels_ = whole_.channels;
  return true;
}

// Lines come in order starting at next_; next_ never exceeds height_, so height_ - next_ cannot
// wrap.
bool FpxPictureReader::ReadLines(uint8_t* out, uint32_t count, std::string& why) {
  const size_t line = size_t{width_} * channels_;
  if (count > height_ - next_) return why = "read past the last line", false;
  if (streaming_) {
    size_t got = 0;
    if (!FpxReadFully(fd_, out, line * count, got, why)) return false;
    // The size was checked when opening: a shorter file now was cut meanwhile.
    if (got < line * count) return why = "truncated while reading", false;
    // Each call scales its own samples, since streaming keeps no copy of them.
    scalePnm(out, line * count, max_);
  } else {
    std::memcpy(out, whole_.pixels.data() + line * next_, line * count);
  }
  next_ += count;
  // Frees the decoded picture once its last line has been handed out.
  if (!streaming_ && next_ == height_) whole_.pixels = std::vector<uint8_t>();
  return true;
}

// Dispatches on the first bytes alone; the extension of the file name plays no part.
bool FpxReadPicture(const std::vector<uint8_t>& f, FpxPicture& p, std::string& why) {
  switch (FpxDetectKind(f.data(), f.size())) {
    case FpxFileKind::Empty: return why = "empty", false;
    case FpxFileKind::Png: return readPng(f, p, why);
    case FpxFileKind::Jpeg: return readJpeg(f, p, why);
    case FpxFileKind::Bmp: return readBmp(f, p, why);
    case FpxFileKind::Pnm: return readPnm(f, p, why);
    case FpxFileKind::CompoundFile:
      return why = "is a compound file (FlashPix?), not a picture to encode: use fpx decode first", false;
    case FpxFileKind::Gif:
    case FpxFileKind::Tiff:
      // FpxDetectKind runs again here to name GIF or TIFF, because the switch value is not kept.
      return why = std::string("is ") + FpxKindName(FpxDetectKind(f.data(), f.size())) +
                   ", which fpx does not read (PNG, BMP, PPM/PGM or JPEG)",
             false;
    case FpxFileKind::Unknown: break;
  }
  return why = "not a PNG, BMP, PPM/PGM or JPEG picture", false;
}
