// Pictures of the simulated camera: synthesised test pictures, JPEG encoding
// and decoding with libjpeg, and thumbnails.
#include "driver/sim.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

// The toolkit's headers go before the JPEG library's, whose TRUE and FALSE
// macros would otherwise rewrite the platform's constants.
#include "toolkit/image/image_contents.h"
#include "toolkit/image/jpeger.h"
#include "toolkit/storage/ole_file.h"
#include "toolkit/storage/ole_storage.h"
#include "toolkit/storage/resolutionary.h"
#include "toolkit/view/view_write.h"

#include <jpeglib.h>
#include <jerror.h>

namespace vx410sim {
namespace {

// 5 x 7 glyphs, one row per byte, bit 4 leftmost.
struct Glyph {
  // The character this pattern draws; draw_text looks glyphs up by it.
  char c;
  uint8_t rows[7];
};
// The font holds the digits, '-', ':' and '#': every character synthesize writes except the space.
const Glyph kFont[] = {
    {'0', {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e}}, {'1', {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e}},
    {'2', {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f}}, {'3', {0x1f, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0e}},
    {'4', {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02}}, {'5', {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e}},
    {'6', {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e}}, {'7', {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e}}, {'9', {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c}},
    {'-', {0x00, 0x00, 0x00, 0x1f, 0x00, 0x00, 0x00}}, {':', {0x00, 0x0c, 0x0c, 0x00, 0x0c, 0x0c, 0x00}},
    {'#', {0x0a, 0x0a, 0x1f, 0x0a, 0x1f, 0x0a, 0x0a}},
};

// Draws text in white, each lit font dot as a scale x scale block, starting at x, y for the top
// left; nothing is drawn outside the picture.
void draw_text(Image& img, int x, int y, int scale, const char* text) {
  // Each cell is six dots wide, five for the glyph and one for the gap; with scale 4 the
  // characters are 24 pixels apart.
  for (; *text; ++text, x += 6 * scale) {
    const Glyph* g = nullptr;
    for (const auto& f : kFont)
      if (f.c == *text) g = &f;
    // A character with no glyph still moves x on, leaving a blank cell such as the one between the
    // date and the time.
    if (!g) continue;
    for (int r = 0; r < 7; ++r)
      for (int c = 0; c < 5; ++c) {
        // Column c tests bit 4 - c: column 0 tests 0x10 and column 4 tests 0x01.
        if (!(g->rows[r] & (0x10 >> c))) continue;
        for (int dy = 0; dy < scale; ++dy)
          for (int dx = 0; dx < scale; ++dx) {
            int px = x + c * scale + dx, py = y + r * scale + dy;
            // Dots outside the picture are dropped, so text near an edge is cut off rather than
            // written out of bounds.
            if (px < 0 || py < 0 || px >= img.width || py >= img.height) continue;
            uint8_t* p = &img.rgb[(static_cast<size_t>(py) * img.width + px) * 3];
            p[0] = p[1] = p[2] = 255;
          }
      }
  }
}

// mgr comes first, so the pointer libjpeg keeps in cinfo->err can be cast back to the whole
// ErrorMgr.
struct ErrorMgr {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// This replaces libjpeg's default error_exit, which would end the whole process.
void on_error(j_common_ptr cinfo) {
  // Abandon the whole encode or decode; the caller cleans up after setjmp.
  longjmp(reinterpret_cast<ErrorMgr*>(cinfo->err)->jump, 1);
}

void on_message(j_common_ptr) {}  // corrupt-data warnings are not ours to print

// mgr comes first for the same cast as ErrorMgr. out is not owned and must outlive the
// compression.
struct VectorDest {
  jpeg_destination_mgr mgr;
  std::vector<uint8_t>* out;
  uint8_t buf[16384];
};

// jpeg_start_compress calls this; it hands libjpeg the whole local buffer.
void dest_init(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<VectorDest*>(cinfo->dest);
  d->mgr.next_output_byte = d->buf;
  d->mgr.free_in_buffer = sizeof d->buf;
}

// libjpeg calls this when the buffer is full. Here the whole buffer is written no matter what
// free_in_buffer says, and TRUE tells libjpeg that room was made.
boolean dest_empty(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<VectorDest*>(cinfo->dest);
  d->out->insert(d->out->end(), d->buf, d->buf + sizeof d->buf);
  d->mgr.next_output_byte = d->buf;
  d->mgr.free_in_buffer = sizeof d->buf;
  return TRUE;
}

// jpeg_finish_compress calls this to append the part of the buffer in use. A 20000-byte JPEG, for
// example, arrives as one full flush of 16384 bytes and then these final 3616.
void dest_term(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<VectorDest*>(cinfo->dest);
  d->out->insert(d->out->end(), d->buf, d->buf + (sizeof d->buf - d->mgr.free_in_buffer));
}

// A FlashPix image view of the picture with every resolution, JPEG tiles at
// the camera's quality. The toolkit writes files, so the picture goes through
// a private temporary file that is removed at once.
bool produce_flashpix(const Image& img, int quality, const CamTime& time, std::vector<uint8_t>& out) {
  // out is emptied first, so any false return leaves it empty.
  out.clear();
  // The pixel buffer must hold exactly width * height * 3 bytes, one RGB triple per pixel.
  if (img.width <= 0 || img.height <= 0 ||
      img.rgb.size() != static_cast<size_t>(img.width) * img.height * 3)
    return false;
  std::string path;
  if (!make_temp_file("vx410sim-fpx-", path)) return false;
  PYXWriteOptions options;
  options.quality = jpeg_quality_for(quality);
  const long long secs = capture_epoch(time);
  // The creation time is stored as 100 ns ticks since 1601, and only for moments after 1601;
  // otherwise the option keeps its default.
  if (secs > -11644473600LL) options.creationTime = static_cast<uint64_t>(secs + 11644473600LL) * 10000000u;
  std::string err;
  // A write answering 0 counts as success; only then is the temporary file read back.
  const bool ok = PYXWriteFlashPixFile(path.c_str(), static_cast<uint32_t>(img.width), static_cast<uint32_t>(img.height),
                                       PYXMakeColorSpace({PYX_COLOR_RED, PYX_COLOR_GREEN, PYX_COLOR_BLUE}),
                                       img.rgb.data(), options, nullptr, nullptr) == 0 &&
                  read_file(path, out, err);
  // The temporary file is removed whether or not the write and read worked, and a failed removal
  // is ignored.
  remove_file(path, err);
  return ok && !out.empty();
}

// delete on a null pointer does nothing, so drop can take the error slot of a call that reported
// none.
void drop(PYXOLEError* e) { delete e; }

// Decodes the smallest resolution of a FlashPix picture that is at least
// min_w x min_h (the full one when none is), through the toolkit's resolution
// objects and tile decoder.
bool decode_flashpix(const std::vector<uint8_t>& file, Image& out, int min_w, int min_h) {
  out = Image{};
  // The upper bound keeps the size within the ULONG passed to the memory-file opener.
  if (file.size() < 512 || file.size() > 0x7fffffff) return false;
  // The opener takes a non-const char buffer, so the bytes are copied first; buffer lives until
  // the end of the function, after every storage opened on it.
  std::vector<char> buffer(file.begin(), file.end());
  PYXOLEStorage* rootRaw = nullptr;
  PYXOLEError* e = nullptr;
  if (!OpenOLEMemoryFile(buffer.data(), static_cast<ULONG>(buffer.size()), &rootRaw, &e) || !rootRaw) {
    drop(e);
    delete rootRaw;
    return false;
  }
  drop(e);
  // root is declared before store and is therefore destroyed after it, so the inner storage goes
  // before the one that holds it; image never owns what it points to.
  std::unique_ptr<PYXOLEStorage> root(rootRaw), store;
  PYXOLEStorage* image = root.get();
  PYXOLEStorage* storeRaw = nullptr;
  GUID clsid{};
  if (PYXOLEError* se = root->OpenStorage("Data Object Store 000001", &storeRaw, &clsid)) {
    drop(se);  // a plain image file: the image is the root
  } else {
    store.reset(storeRaw);
    image = storeRaw;
  }
  int code = 0;
  std::unique_ptr<PYXImageContents> contents(PYXImageContents::open(image, code));
  ULONG numres = 0, width = 0, height = 0;
  // A missing property, a zero size, or a size over 16384 in either direction rejects the file.
  if (!contents || !contents->getUI4(0x01000000, numres) || !contents->getUI4(0x01000002, width) ||
      !contents->getUI4(0x01000003, height) || width == 0 || height == 0 || width > 16384 || height > 16384)
    return false;
  // Halving, rounded up, until both sides fit in 64 gives the expected number of resolutions. For
  // 640 x 480, that is 320 x 240, 160 x 120, 80 x 60 and 40 x 30, so count = 5.
  ULONG count = 1, w = width, h = height;
  while (w > 64 || h > 64) w = (w + 1) / 2, h = (h + 1) / 2, ++count;
  // Resolution count - 1 is full size; walk down while the next one is still large enough.
  LONG r = static_cast<LONG>(count) - 1;
  w = width, h = height;
  // The walk down happens only when the file holds exactly the expected resolutions; otherwise the
  // full size is decoded. With 640 x 480 and a minimum of 96 x 72, it stops at r = 2 (160 x 120),
  // because 80 x 60 would be too small.
  if (numres == count) {
    while (r > 0 && static_cast<int>((w + 1) / 2) >= min_w && static_cast<int>((h + 1) / 2) >= min_h)
      w = (w + 1) / 2, h = (h + 1) / 2, --r;
  }
  ULONG rw = 0, rh = 0;
  PYXColorSpace_T space{};
  PYXOLEError* re = nullptr;
  // The resolution object reports its own size and colour space. Below, these must match the size
  // computed here and have three components.
  PYXResolutionary res(r, image, contents->section(), rw, rh, &space, re);
  if (re) {
    drop(re);
    return false;
  }
  if (rw != w || rh != h || space.componentCount != 3) return false;
  if (PYXOLEError* le = res.loadTileHeaderTable()) {
    drop(le);
    return false;
  }
  PYXJPEGer jpeger(contents.get(), 64, 64);
  if (PYXOLEError* pe = jpeger.setDecompressionParameters(0x30000102, 0x30000102)) {
    drop(pe);
    return false;
  }
  out.width = static_cast<int>(w);
  out.height = static_cast<int>(h);
  out.rgb.assign(size_t{w} * h * 3, 0);
  // Tiles cover the picture in 64-pixel steps, rounded up; 160 x 120 takes 3 across and 2 down,
  // six tiles in all.
  const ULONG across = (w + 63) / 64, down = (h + 63) / 64;
  std::vector<uint8_t> tile(64 * 64 * 3), bytes;
  for (ULONG t = 0; t < across * down; ++t) {
    PYXTileInfo info;
    ULONG size = 0;
    // The first read fetches only the tile's description and byte size; the second fetches the
    // bytes.
    if (PYXOLEError* ie = res.readTile(t, info, size)) {
      drop(ie);
      return false;
    }
    // The buffer keeps at least one byte even for a tile that has none.
    bytes.resize(size ? size : 1);
    if (PYXOLEError* te = res.readTile(t, bytes.data(), static_cast<ULONG>(bytes.size()), size, info)) {
      drop(te);
      return false;
    }
    if (info.compressionType == PYX_TILE_SINGLE_COLOR) {
      // A single-colour tile carries one value per channel, repeated over every pixel.
      for (size_t i = 0; i < tile.size(); ++i) tile[i] = static_cast<uint8_t>(info.channelValues[i % 3]);
    } else if (info.compressionType == PYX_TILE_UNCOMPRESSED && size == tile.size()) {
      std::memcpy(tile.data(), bytes.data(), tile.size());
    } else if (info.compressionType == PYX_TILE_JPEG) {
      PYXJPEGTileInfo j;
      j.interleave = info.interleave;
      j.chromaSubsampling = info.chromaSubsampling;
      j.internalColorConversion = info.internalColorConversion;
      j.jpegTableIndex = info.jpegTableIndex;
      if (PYXOLEError* de = jpeger.decompressTile(r, tile.data(), tile.size(), 64 * 3, j, bytes.data(), size)) {
        drop(de);
        return false;
      }
    } else {
      return false;
    }
    const ULONG x0 = (t % across) * 64, y0 = (t / across) * 64;
    // Edge tiles are clipped; in a 160-pixel-wide picture, the third column starts at 128 and
    // copies 32 pixels per row.
    const ULONG cw = std::min<ULONG>(64, w - x0), ch = std::min<ULONG>(64, h - y0);
    for (ULONG y = 0; y < ch; ++y)
      std::memcpy(&out.rgb[((y0 + y) * size_t{w} + x0) * 3], &tile[y * 64 * 3], cw * 3);
  }
  return true;
}

// Tells the compound-file FlashPix container from a plain JPEG by comparing the first eight bytes
// with the container's signature.
bool is_compound_file(const std::vector<uint8_t>& data) {
  static const uint8_t kMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  return data.size() >= 8 && std::memcmp(data.data(), kMagic, 8) == 0;
}

}  // namespace

// The camera's quality setting maps onto JPEG quality: 1 or less gives 60, 2 gives 75, and
// anything higher gives 90.
int jpeg_quality_for(int quality) { return quality <= 1 ? 60 : quality == 2 ? 75 : 90; }

// Makes a test picture: colour bars over the top two thirds, and a dark band below with the
// picture number and the time in white.
Image synthesize(int width, int height, int number, const CamTime& t) {
  static const uint8_t bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                     {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
  Image img;
  img.width = width;
  img.height = height;
  img.rgb.assign(static_cast<size_t>(width) * height * 3, 0);
  int bar_rows = height * 2 / 3;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &img.rgb[(static_cast<size_t>(y) * width + x) * 3];
      if (y < bar_rows) {
        // x * 8 / width picks one of the eight bars; at width 640, x = 80 falls in bar 1.
        const uint8_t* c = bars[x * 8 / width];
        p[0] = c[0];
        p[1] = c[1];
        p[2] = c[2];
      } else {
        p[0] = p[1] = p[2] = 40;
      }
    }
  // Text grows with the picture, one scale step per 120 rows; a 480-row picture gets scale 4.
  int scale = height / 120 > 0 ? height / 120 : 1;
  char line1[16], line2[40];
  // Only the last four digits are kept: number 12345 is drawn as "#2345".
  std::snprintf(line1, sizeof line1, "#%04d", number % 10000);
  std::snprintf(line2, sizeof line2, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  draw_text(img, 4 * scale, bar_rows + 4 * scale, scale, line1);
  draw_text(img, 4 * scale, bar_rows + 14 * scale, scale, line2);
  return img;
}

bool encode_jpeg(const Image& img, int quality, std::vector<uint8_t>& out) {
  out.clear();
  if (img.width <= 0 || img.height <= 0 ||
      img.rgb.size() != static_cast<size_t>(img.width) * img.height * 3)
    return false;
  jpeg_compress_struct cinfo;
  ErrorMgr err;
  VectorDest dest;
  // The struct is zeroed so that a jump before jpeg_create_compress gives jpeg_destroy_compress
  // nothing to free.
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_error;
  err.mgr.output_message = on_message;
  // setjmp returns nonzero when on_error jumps back from inside libjpeg; the partial output is
  // then dropped.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    out.clear();
    return false;
  }
  jpeg_create_compress(&cinfo);
  dest.out = &out;
  dest.mgr.init_destination = dest_init;
  dest.mgr.empty_output_buffer = dest_empty;
  dest.mgr.term_destination = dest_term;
  cinfo.dest = &dest.mgr;
  cinfo.image_width = static_cast<JDIMENSION>(img.width);
  cinfo.image_height = static_cast<JDIMENSION>(img.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // TRUE forces baseline-compatible quantisation tables.
  jpeg_set_quality(&cinfo, jpeg_quality_for(quality), TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // Rows are handed over one at a time straight from the picture; libjpeg only reads them, which
    // is why the const_cast is acceptable here.
    JSAMPROW row = const_cast<JSAMPROW>(&img.rgb[static_cast<size_t>(cinfo.next_scanline) * img.width * 3]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

bool decode_jpeg(const uint8_t* data, size_t size, Image& out, int min_w, int min_h) {
  out = Image{};
  // The upper bound keeps the size within the unsigned long that jpeg_mem_src takes.
  if (!data || size == 0 || size > 0x7fffffff) return false;
  jpeg_decompress_struct cinfo;
  ErrorMgr err;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_error;
  err.mgr.output_message = on_message;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    out = Image{};
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, const_cast<unsigned char*>(data), static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  if (min_w > 0 && min_h > 0) {
    // The smallest reduction that still meets the minimum is chosen. A 640 x 480 picture with a
    // minimum of 96 x 72 skips 1/8 (80 x 60) and decodes at 1/4 (160 x 120). With no minimum, or
    // with none of the reductions big enough, it decodes at full size.
    for (unsigned denom : {8u, 4u, 2u}) {
      if ((cinfo.image_width + denom - 1) / denom >= static_cast<unsigned>(min_w) &&
          (cinfo.image_height + denom - 1) / denom >= static_cast<unsigned>(min_h)) {
        cinfo.scale_num = 1;
        cinfo.scale_denom = denom;
        break;
      }
    }
  }
  // output_width, output_height and output_components are only known after this call, which
  // applies the chosen scale.
  jpeg_start_decompress(&cinfo);
  // Pictures are at most a few megapixels; anything larger is not ours.
  if (cinfo.output_components != 3 || cinfo.output_width == 0 || cinfo.output_height == 0 ||
      cinfo.output_width > 16384 || cinfo.output_height > 16384) {
    // Decoding is abandoned here without finishing; destroying the decompressor frees everything
    // libjpeg allocated.
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  out.width = static_cast<int>(cinfo.output_width);
  out.height = static_cast<int>(cinfo.output_height);
  // Rows are decoded straight into the picture, each at its own offset.
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = &out.rgb[static_cast<size_t>(cinfo.output_scanline) * out.width * 3];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

namespace {

// Keeps the last warning: a truncated or damaged file decodes "successfully"
// with libjpeg filling in the rest, which a camera picture must not be.
struct CheckingErrorMgr {
  // base comes first so that cinfo->err can be cast back to the whole struct; through base it also
  // carries the jump target.
  ErrorMgr base;
  int warnings = 0;
  int lastCode = 0;
  // Stays true once any warning reports that the data ended early, even if later warnings differ.
  bool endOfFile = false;
  // format_message writes up to JMSG_LENGTH_MAX characters, so the buffer is exactly that size.
  char lastText[JMSG_LENGTH_MAX] = {};
};

// Stands in for emit_message: libjpeg passes level -1 for a warning and 0 or more for trace
// output.
void on_check_message(j_common_ptr cinfo, int level) {
  auto* m = reinterpret_cast<CheckingErrorMgr*>(cinfo->err);
  if (level >= 0) return;  // trace messages
  ++m->warnings;
  m->lastCode = cinfo->err->msg_code;
  m->endOfFile = m->endOfFile || m->lastCode == JWRN_JPEG_EOF;
  cinfo->err->format_message(cinfo, m->lastText);
}

// The fatal message is kept before the jump, so the setjmp branch of jpeg_problem can report it.
void on_check_error(j_common_ptr cinfo) {
  auto* m = reinterpret_cast<CheckingErrorMgr*>(cinfo->err);
  m->lastCode = cinfo->err->msg_code;
  cinfo->err->format_message(cinfo, m->lastText);
  longjmp(m->base.jump, 1);
}

}  // namespace

// Answers "" for a picture the camera can hold, and otherwise a phrase meant to follow the file's
// name; width and height are filled in whenever the header can be read.
std::string jpeg_problem(const uint8_t* data, size_t size, int& width, int& height) {
  width = height = 0;
  // The first two bytes are checked before libjpeg sees the data, so unrelated files get a plain
  // answer.
  if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return "is not a JPEG file";
  if (size > 0x7fffffff) return "is too large";
  jpeg_decompress_struct cinfo;
  CheckingErrorMgr err;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.base.mgr);
  err.base.mgr.error_exit = on_check_error;
  // Replacing emit_message is what lets warnings be counted; error_exit is replaced so that a
  // fatal error jumps back here instead of ending the process.
  err.base.mgr.emit_message = on_check_message;
  err.base.mgr.output_message = on_message;
  std::vector<uint8_t> row;
  if (setjmp(err.base.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return std::string("is a damaged JPEG file (") + err.lastText + ")";
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, const_cast<unsigned char*>(data), static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  // The size is set before the colour checks, so a rejected picture still reports its dimensions.
  width = static_cast<int>(cinfo.image_width);
  height = static_cast<int>(cinfo.image_height);
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
    jpeg_destroy_decompress(&cinfo);
    return "is a CMYK JPEG (print colours); the camera holds colour (YCbCr) pictures: "
           "convert it to RGB first";
  }
  // Pictures with a channel count other than three, such as greyscale with one, are refused.
  if (cinfo.num_components != 3) {
    jpeg_destroy_decompress(&cinfo);
    return "has " + std::to_string(cinfo.num_components) +
           " colour channel(s); the camera holds colour (YCbCr) pictures of 3";
  }
  // Decodes the whole picture, so that a short or broken scan is found.
  jpeg_start_decompress(&cinfo);
  // One reused row buffer is enough, because the pixels are only decoded to find problems.
  row.resize(static_cast<size_t>(cinfo.output_width) * cinfo.output_components);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  // Without warnings the picture is sound. A warning that the data ended early is reported as
  // truncation, and any other warning as damage with its last text.
  if (err.warnings == 0) return "";
  if (err.endOfFile)
    return "is truncated (the picture data stops before the end of the image)";
  return std::string("is a damaged JPEG file (") + err.lastText + ")";
}

bool decode_native(const std::vector<uint8_t>& file, Image& out) {
  // A minimum of 1 << 30 can never be met by a halved size, so the FlashPix walk stays at full
  // resolution.
  return is_compound_file(file) ? decode_flashpix(file, out, 1 << 30, 1 << 30)
                                : decode_jpeg(file.data(), file.size(), out);
}

// Fills out with a 96 x 72 thumbnail, 3 bytes per pixel in blue, green, red order, with rows
// stored bottom-up. out must hold 72 * 288 bytes.
bool make_thumbnail(const std::vector<uint8_t>& jpeg, uint8_t* out) {
  // The stride is 96 * 3 = 288, so rows have no padding.
  const int tw = 96, th = 72, stride = 288;
  Image img;
  // Decoding asks for at least the thumbnail's size, so a large picture arrives already reduced.
  const bool decoded = is_compound_file(jpeg) ? decode_flashpix(jpeg, img, tw, th)
                                              : decode_jpeg(jpeg.data(), jpeg.size(), img, tw, th);
  if (!decoded) return false;
  // Box filter: every thumbnail pixel averages the source pixels it covers.
  for (int ty = 0; ty < th; ++ty) {
    // Source rows ty * height / th up to (ty + 1) * height / th feed thumbnail row ty; from 120
    // rows, row 0 takes row 0 and row 1 takes rows 1 to 2. A picture smaller than the thumbnail
    // still gets one source row, and the same holds for columns.
    int y0 = ty * img.height / th, y1 = (ty + 1) * img.height / th;
    if (y1 <= y0) y1 = y0 + 1;
    // Thumbnail row 0 is written last in out, which makes the stored rows bottom-up.
    uint8_t* row = out + static_cast<size_t>(th - 1 - ty) * stride;
    for (int tx = 0; tx < tw; ++tx) {
      int x0 = tx * img.width / tw, x1 = (tx + 1) * img.width / tw;
      if (x1 <= x0) x1 = x0 + 1;
      unsigned long sum[3] = {0, 0, 0}, n = 0;
      for (int y = y0; y < y1 && y < img.height; ++y)
        for (int x = x0; x < x1 && x < img.width; ++x) {
          const uint8_t* p = &img.rgb[(static_cast<size_t>(y) * img.width + x) * 3];
          sum[0] += p[0];
          sum[1] += p[1];
          sum[2] += p[2];
          ++n;
        }
      if (n == 0) n = 1;
      // Each average is rounded to the nearest value, and the channels are written in reverse,
      // blue first.
      row[tx * 3 + 0] = static_cast<uint8_t>((sum[2] + n / 2) / n);
      row[tx * 3 + 1] = static_cast<uint8_t>((sum[1] + n / 2) / n);
      row[tx * 3 + 2] = static_cast<uint8_t>((sum[0] + n / 2) / n);
    }
  }
  return true;
}

// Type 4 is tried as FlashPix first. If that fails, or any other type is asked for, the picture is
// encoded as a JPEG, and produced_type says which of the two was made.
bool produce_native(int wanted_type, const Image& img, int quality, const CamTime& time,
                    std::vector<uint8_t>& out, int& produced_type) {
  if (wanted_type == 4 && produce_flashpix(img, quality, time, out)) {
    produced_type = 4;
    return true;
  }
  produced_type = 3;
  return encode_jpeg(img, quality, out);
}

}  // namespace vx410sim
