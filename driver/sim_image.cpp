// Pictures of the simulated camera: synthesised test pictures, JPEG encoding
// and decoding with libjpeg, and thumbnails.
#include "driver/sim.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace vx410sim {
namespace {

// 5 x 7 glyphs, one row per byte, bit 4 leftmost.
struct Glyph {
  char c;
  uint8_t rows[7];
};
const Glyph kFont[] = {
    {'0', {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e}}, {'1', {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e}},
    {'2', {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f}}, {'3', {0x1f, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0e}},
    {'4', {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02}}, {'5', {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e}},
    {'6', {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e}}, {'7', {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e}}, {'9', {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c}},
    {'-', {0x00, 0x00, 0x00, 0x1f, 0x00, 0x00, 0x00}}, {':', {0x00, 0x0c, 0x0c, 0x00, 0x0c, 0x0c, 0x00}},
    {'#', {0x0a, 0x0a, 0x1f, 0x0a, 0x1f, 0x0a, 0x0a}},
};

void draw_text(Image& img, int x, int y, int scale, const char* text) {
  for (; *text; ++text, x += 6 * scale) {
    const Glyph* g = nullptr;
    for (const auto& f : kFont)
      if (f.c == *text) g = &f;
    if (!g) continue;
    for (int r = 0; r < 7; ++r)
      for (int c = 0; c < 5; ++c) {
        if (!(g->rows[r] & (0x10 >> c))) continue;
        for (int dy = 0; dy < scale; ++dy)
          for (int dx = 0; dx < scale; ++dx) {
            int px = x + c * scale + dx, py = y + r * scale + dy;
            if (px < 0 || py < 0 || px >= img.width || py >= img.height) continue;
            uint8_t* p = &img.rgb[(static_cast<size_t>(py) * img.width + px) * 3];
            p[0] = p[1] = p[2] = 255;
          }
      }
  }
}

struct ErrorMgr {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

void on_error(j_common_ptr cinfo) {
  // Abandon the whole encode or decode; the caller cleans up after setjmp.
  longjmp(reinterpret_cast<ErrorMgr*>(cinfo->err)->jump, 1);
}

void on_message(j_common_ptr) {}  // corrupt-data warnings are not ours to print

struct VectorDest {
  jpeg_destination_mgr mgr;
  std::vector<uint8_t>* out;
  uint8_t buf[16384];
};

void dest_init(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<VectorDest*>(cinfo->dest);
  d->mgr.next_output_byte = d->buf;
  d->mgr.free_in_buffer = sizeof d->buf;
}

boolean dest_empty(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<VectorDest*>(cinfo->dest);
  d->out->insert(d->out->end(), d->buf, d->buf + sizeof d->buf);
  d->mgr.next_output_byte = d->buf;
  d->mgr.free_in_buffer = sizeof d->buf;
  return TRUE;
}

void dest_term(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<VectorDest*>(cinfo->dest);
  d->out->insert(d->out->end(), d->buf, d->buf + (sizeof d->buf - d->mgr.free_in_buffer));
}

// FlashPix pictures need the FlashPix writer. Until it is built in this
// returns false, and a FlashPix capture is stored (and recorded) as JPEG.
bool produce_flashpix(const Image&, int /*quality*/, std::vector<uint8_t>& /*out*/) { return false; }

}  // namespace

int jpeg_quality_for(int quality) { return quality <= 1 ? 60 : quality == 2 ? 75 : 90; }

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
        const uint8_t* c = bars[x * 8 / width];
        p[0] = c[0];
        p[1] = c[1];
        p[2] = c[2];
      } else {
        p[0] = p[1] = p[2] = 40;
      }
    }
  int scale = height / 120 > 0 ? height / 120 : 1;
  char line1[16], line2[40];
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
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_error;
  err.mgr.output_message = on_message;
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
  jpeg_set_quality(&cinfo, jpeg_quality_for(quality), TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&img.rgb[static_cast<size_t>(cinfo.next_scanline) * img.width * 3]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

bool decode_jpeg(const uint8_t* data, size_t size, Image& out, int min_w, int min_h) {
  out = Image{};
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
    for (unsigned denom : {8u, 4u, 2u}) {
      if ((cinfo.image_width + denom - 1) / denom >= static_cast<unsigned>(min_w) &&
          (cinfo.image_height + denom - 1) / denom >= static_cast<unsigned>(min_h)) {
        cinfo.scale_num = 1;
        cinfo.scale_denom = denom;
        break;
      }
    }
  }
  jpeg_start_decompress(&cinfo);
  // Pictures are at most a few megapixels; anything larger is not ours.
  if (cinfo.output_components != 3 || cinfo.output_width == 0 || cinfo.output_height == 0 ||
      cinfo.output_width > 16384 || cinfo.output_height > 16384) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  out.width = static_cast<int>(cinfo.output_width);
  out.height = static_cast<int>(cinfo.output_height);
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = &out.rgb[static_cast<size_t>(cinfo.output_scanline) * out.width * 3];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

bool make_thumbnail(const std::vector<uint8_t>& jpeg, uint8_t* out) {
  const int tw = 96, th = 72, stride = 288;
  Image img;
  if (!decode_jpeg(jpeg.data(), jpeg.size(), img, tw, th)) return false;
  // Box filter: every thumbnail pixel averages the source pixels it covers.
  for (int ty = 0; ty < th; ++ty) {
    int y0 = ty * img.height / th, y1 = (ty + 1) * img.height / th;
    if (y1 <= y0) y1 = y0 + 1;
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
      row[tx * 3 + 0] = static_cast<uint8_t>((sum[2] + n / 2) / n);
      row[tx * 3 + 1] = static_cast<uint8_t>((sum[1] + n / 2) / n);
      row[tx * 3 + 2] = static_cast<uint8_t>((sum[0] + n / 2) / n);
    }
  }
  return true;
}

bool produce_native(int wanted_type, const Image& img, int quality, std::vector<uint8_t>& out,
                    int& produced_type) {
  if (wanted_type == 4 && produce_flashpix(img, quality, out)) {
    produced_type = 4;
    return true;
  }
  produced_type = 3;
  return encode_jpeg(img, quality, out);
}

}  // namespace vx410sim
