/*
 * Drives libjpeg to build the streams the tile-codec tests decode and the pixels they expect back.
 * setup gives every compressor the same parameters, so the tables from encodeTables match those an
 * abbreviated tile from encodeTile was coded with, and splice joins the two into one stream.
 * Library errors become std::runtime_error through fail.
 */
#include "jpeg_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <jpeglib.h>

namespace fixture {
namespace {

// in_color_space must be set before jpeg_set_defaults, and jpeg_set_colorspace resets the
// component info and marker flags, so the sampling factors and the flags are set after it.
void setup(jpeg_compress_struct& c, const JpegParams& p) {
  c.image_width = static_cast<JDIMENSION>(p.width);
  c.image_height = static_cast<JDIMENSION>(p.height);
  c.input_components = p.components;
  c.in_color_space = static_cast<J_COLOR_SPACE>(p.inSpace);
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, static_cast<J_COLOR_SPACE>(p.jpegSpace));
  jpeg_set_quality(&c, p.quality, TRUE);
  c.comp_info[0].h_samp_factor = p.hSamp;
  c.comp_info[0].v_samp_factor = p.vSamp;
  for (int i = 1; i < c.num_components; ++i) {
    c.comp_info[i].h_samp_factor = 1;
    c.comp_info[i].v_samp_factor = 1;
  }
  // Opacity (the fourth channel) is stored at full resolution like luminance.
  if (c.num_components == 4) {
    c.comp_info[3].h_samp_factor = p.hSamp;
    c.comp_info[3].v_samp_factor = p.vSamp;
  }
  // Without these markers nothing in the stream names its colour space, so referenceDecode sets it
  // itself.
  c.write_JFIF_header = FALSE;
  c.write_Adobe_marker = FALSE;
}

[[noreturn]] void fail(j_common_ptr c) {
  char text[JMSG_LENGTH_MAX];
  c->err->format_message(c, text);
  throw std::runtime_error(text);
}

struct Compressor {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // err must be attached before creation; with out null, jpeg_mem_dest lets the library malloc the
  // buffer, which the destructor frees.
  Compressor() {
    c.err = jpeg_std_error(&err);
    err.error_exit = [](j_common_ptr x) { fail(x); };
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &out, &size);
  }
  ~Compressor() {
    jpeg_destroy_compress(&c);
    std::free(out);
  }
  std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(out, out + size); }
};

}  // namespace

std::vector<uint8_t> encodeTables(const JpegParams& p) {
  Compressor k;
  setup(k.c, p);
  jpeg_write_tables(&k.c);
  return k.bytes();
}

std::vector<uint8_t> encodeTile(const JpegParams& p, const std::vector<uint8_t>& pixels, bool abbreviated) {
  Compressor k;
  setup(k.c, p);
  // Suppressed tables plus FALSE below leave the tables out of the stream; a full tile passes TRUE
  // and writes them all.
  if (abbreviated) jpeg_suppress_tables(&k.c, TRUE);
  jpeg_start_compress(&k.c, abbreviated ? FALSE : TRUE);
  while (k.c.next_scanline < k.c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + size_t{k.c.next_scanline} * p.width * p.components);
    jpeg_write_scanlines(&k.c, &row, 1);
  }
  jpeg_finish_compress(&k.c);
  return k.bytes();
}

std::vector<uint8_t> referenceDecode(const std::vector<uint8_t>& stream, int stored, int out, int dct) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  err.error_exit = [](j_common_ptr c) { fail(c); };
  jpeg_create_decompress(&d);
  struct Destroy {
    jpeg_decompress_struct* d;
    ~Destroy() { jpeg_destroy_decompress(d); }
  } destroy{&d};
  jpeg_mem_src(&d, stream.data(), static_cast<unsigned long>(stream.size()));
  jpeg_read_header(&d, TRUE);
  // Set between reading the header and starting, these override the colour space the library
  // guessed and pick the output conversion and the IDCT.
  d.jpeg_color_space = static_cast<J_COLOR_SPACE>(stored);
  d.out_color_space = static_cast<J_COLOR_SPACE>(out);
  d.dct_method = static_cast<J_DCT_METHOD>(dct);
  jpeg_start_decompress(&d);
  size_t stride = size_t{d.output_width} * d.output_components;
  std::vector<uint8_t> pixels(stride * d.output_height);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = pixels.data() + stride * d.output_scanline;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  return pixels;
}

std::vector<uint8_t> splice(const std::vector<uint8_t>& tables, const std::vector<uint8_t>& tile) {
  // tables must end with EOI and tile must begin with SOI, two bytes each, which leaves SOI, the
  // tables, then the tile's frame and scan.
  std::vector<uint8_t> out(tables.begin(), tables.end() - 2);  // without the end marker
  out.insert(out.end(), tile.begin() + 2, tile.end());          // without the start marker
  return out;
}

std::vector<uint8_t> testPixels(int width, int height, int components, int seed) {
  // E.g. seed 1, channel 1, x 8, y 0: 32 + 37 + 60 + 40 from the 8x8 checkerboard gives 169.
  std::vector<uint8_t> v(size_t(width) * height * components);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < components; ++c)
        v[(size_t(y) * width + x) * components + c] =
            static_cast<uint8_t>((x * (3 + c) + y * (5 - c) + seed * 37 + c * 60 + ((x / 8 + y / 8) % 2) * 40) & 0xFF);
  return v;
}

}  // namespace fixture
