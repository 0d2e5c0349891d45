// fpx encode: writes a BMP, PPM/PGM or JPEG picture as a FlashPix file.
#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Before the JPEG library, whose TRUE and FALSE macros would clash with the
// platform's constants.
#include "toolkit/view/toolkit_api.h"

#include <jpeglib.h>

#include "toolkit/image/color_conv.h"
#include "toolkit/view/view_write.h"
#include "tools/fpx/commands.h"

namespace {

constexpr uint64_t kMaxPixels = uint64_t{1} << 28;  // 16384 x 16384

struct Picture {
  uint32_t width = 0, height = 0;
  int channels = 3;  // 3 RGB or 1 grey
  std::vector<uint8_t> pixels;
};

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

bool readBmp(const std::vector<uint8_t>& f, Picture& p, std::string& why) {
  if (f.size() < 54) return why = "BMP file too short", false;
  const uint32_t dataOffset = le32(f, 10), infoSize = le32(f, 14);
  if (infoSize < 40 || 14 + uint64_t{infoSize} > f.size()) return why = "unsupported BMP header", false;
  const int32_t w = static_cast<int32_t>(le32(f, 18)), h = static_cast<int32_t>(le32(f, 22));
  const uint16_t planes = le16(f, 26), bpp = le16(f, 28);
  const uint32_t compression = le32(f, 30);
  if (planes != 1) return why = "BMP with more than one plane", false;
  if (compression != 0 && !(compression == 3 && bpp == 32)) return why = "compressed BMP is not supported", false;
  if (bpp != 24 && bpp != 32 && bpp != 8) return why = "BMP of " + std::to_string(bpp) + " bits per pixel is not supported", false;
  if (w <= 0 || h == 0 || h == INT32_MIN) return why = "BMP with a bad size", false;
  const bool topDown = h < 0;
  const uint32_t height = static_cast<uint32_t>(topDown ? -h : h), width = static_cast<uint32_t>(w);
  if (uint64_t{width} * height > kMaxPixels) return why = "picture too large", false;
  const uint64_t stride = ((uint64_t{width} * bpp + 31) / 32) * 4;
  if (dataOffset > f.size() || stride * height > f.size() - dataOffset) return why = "BMP pixel data truncated", false;
  std::vector<uint8_t> palette;
  if (bpp == 8) {
    uint32_t colours = le32(f, 46);
    if (colours == 0) colours = 256;
    if (colours > 256 || 14 + uint64_t{infoSize} + 4ull * colours > dataOffset) return why = "bad BMP palette", false;
    palette.assign(f.begin() + 14 + infoSize, f.begin() + 14 + infoSize + 4 * colours);
    palette.resize(1024, 0);
  }
  p.width = width, p.height = height, p.channels = 3;
  p.pixels.resize(size_t{width} * height * 3);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = &f[dataOffset + stride * (topDown ? y : height - 1 - y)];
    uint8_t* out = &p.pixels[size_t{y} * width * 3];
    for (uint32_t x = 0; x < width; ++x, out += 3) {
      const uint8_t* bgr = bpp == 8 ? &palette[4 * row[x]] : row + x * (bpp / 8);
      out[0] = bgr[2], out[1] = bgr[1], out[2] = bgr[0];
    }
  }
  return true;
}

bool readPnm(const std::vector<uint8_t>& f, Picture& p, std::string& why) {
  size_t at = 2;
  auto number = [&](uint32_t& v) {
    while (at < f.size()) {
      if (f[at] == '#') {
        while (at < f.size() && f[at] != '\n') ++at;
      } else if (std::isspace(f[at])) {
        ++at;
      } else {
        break;
      }
    }
    if (at >= f.size() || !std::isdigit(f[at])) return false;
    uint64_t n = 0;
    while (at < f.size() && std::isdigit(f[at]) && n < 1000000000) n = n * 10 + (f[at++] - '0');
    v = static_cast<uint32_t>(n);
    return n < 1000000000;
  };
  uint32_t w = 0, h = 0, max = 0;
  if (!number(w) || !number(h) || !number(max)) return why = "bad PPM header", false;
  if (at >= f.size() || !std::isspace(f[at])) return why = "bad PPM header", false;
  ++at;
  if (w == 0 || h == 0 || max == 0 || max > 255) return why = "unsupported PPM size or depth (8-bit only)", false;
  if (uint64_t{w} * h > kMaxPixels) return why = "picture too large", false;
  const int ch = f[1] == '6' ? 3 : 1;
  const uint64_t bytes = uint64_t{w} * h * ch;
  if (f.size() - at < bytes) return why = "PPM pixel data truncated", false;
  p.width = w, p.height = h, p.channels = ch;
  p.pixels.assign(f.begin() + at, f.begin() + at + bytes);
  if (max != 255)
    for (uint8_t& v : p.pixels) v = static_cast<uint8_t>(std::min<uint32_t>(255, (v * 255u + max / 2) / max));
  return true;
}

struct JpegError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpegFail(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegError*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}

bool readJpeg(const std::vector<uint8_t>& f, Picture& p, std::string& why) {
  jpeg_decompress_struct d{};
  JpegError err{};
  d.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = jpegFail;
  std::vector<uint8_t>* pixels = &p.pixels;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    why = std::string("JPEG: ") + err.message;
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, f.data(), static_cast<unsigned long>(f.size()));
  jpeg_read_header(&d, TRUE);
  const bool grey = d.jpeg_color_space == JCS_GRAYSCALE;
  d.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&d);
  if (uint64_t{d.output_width} * d.output_height > kMaxPixels) {
    jpeg_destroy_decompress(&d);
    why = "picture too large";
    return false;
  }
  p.width = d.output_width, p.height = d.output_height, p.channels = grey ? 1 : 3;
  pixels->resize(size_t{p.width} * p.height * p.channels);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = pixels->data() + size_t{d.output_scanline} * p.width * p.channels;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

bool readPicture(const std::string& path, Picture& p, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return why = std::strerror(errno), false;
  std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (f.size() >= 2 && f[0] == 'B' && f[1] == 'M') return readBmp(f, p, why);
  if (f.size() >= 2 && f[0] == 'P' && (f[1] == '6' || f[1] == '5')) return readPnm(f, p, why);
  if (f.size() >= 3 && f[0] == 0xFF && f[1] == 0xD8 && f[2] == 0xFF) return readJpeg(f, p, why);
  return why = "not a BMP, PPM/PGM or JPEG picture", false;
}

struct ProgressState {
  bool show = false;
  int lastPercent = -1;
};

short showProgress(int32_t total, int32_t done, void* user) {
  auto* s = static_cast<ProgressState*>(user);
  if (!s->show || total <= 5) return 0;  // the closing steps report (5, k)
  const int percent = static_cast<int>(int64_t{done} * 100 / total);
  if (percent != s->lastPercent) {
    s->lastPercent = percent;
    std::fprintf(stderr, "\rwriting tiles: %3d%%", percent);
    if (done == total) std::fprintf(stderr, "\n");
  }
  return 0;
}

// What a toolkit code means to the user of this command.
std::string codeText(int rc) {
  switch (rc) {
    case 1: return "the picture cannot be stored in this colour space or size";
    case 2: return "the file could not be committed";
    case 7: return "out of memory";
    case 8: return "too many resolutions";
    case 19: return "JPEG parameters refused";
    case 33: return "cancelled";
    default: return "";
  }
}

// Creates the file through the toolkit's entry functions: one handle created
// for writing, its settings, the lines, and the close that writes and commits.
int writeThroughToolkit(const std::string& path, uint32_t width, uint32_t height, const PYXColorSpace_T& space,
                        const std::vector<uint8_t>& pixels, const PYXWriteOptions& o, bool rgb, uint32_t* size) {
  if (PYX_InitToolkit() != 0) return 6;
  PYXImageHandle h = nullptr;
  int rc = PYX_CreateImageByFilename(width, height, 64, 64, &space, path.c_str(), &h, o.view ? 1 : 0);
  if (rc == 0 && o.compression != 4) {
    PYXResolution rec;
    rc = PYX_GetResolutionInfo(&h, &rec);
    for (int r = 0; rc == 0 && r < rec.numberOfResolutions; ++r) rec.entries[r].compressionOption = o.compression;
    if (rc == 0) rc = PYX_SetResolutionInfo(&h, &rec);
  }
  if (rc == 0) rc = PYX_SetJPEGCompression(&h, PYX_ALL_RESOLUTIONS, o.quality);
  if (rc == 0 && o.compression != 0)
    rc = PYX_SetCompressionParameters(&h, o.hSub, o.vSub, o.convert >= 0 ? o.convert : (rgb ? 1 : 0));
  const size_t row = size_t{width} * space.componentCount;
  for (uint32_t y = 0; rc == 0 && y < height; ++y) rc = PYX_WriteImageLine(&h, y, pixels.data() + row * y);
  // The handle is closed in any case; after a failure the caller removes the
  // file, so the flush runs without progress.
  const int closeRc = PYX_CloseImage(&h, rc == 0 ? o.progress : nullptr, size, o.progressUser);
  if (rc == 0) rc = closeRc;
  PYX_ExitToolkit();
  return rc;
}

}  // namespace

int RunEncode(const FpxArgs& args) {
  std::vector<std::string> positional;
  PYXWriteOptions options;
  std::string colour = "rgb";
  bool subsample = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--quality") {
      if (!value(v)) return FpxUsage("encode");
      char* end = nullptr;
      const long q = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end || q < 0 || q > 100) return FpxFail("encode", "quality must be 0 to 100: " + v);
      options.quality = static_cast<int>(q);
    } else if (a == "--colour" || a == "--color") {
      if (!value(colour)) return FpxUsage("encode");
      if (colour != "rgb" && colour != "ycc" && colour != "mono")
        return FpxFail("encode", "colour must be rgb, ycc or mono: " + colour);
    } else if (a == "--subsample") {
      subsample = true;
    } else if (a == "--compression") {
      if (!value(v)) return FpxUsage("encode");
      if (v == "jpeg") options.compression = 4;
      else if (v == "none") options.compression = 0;
      else return FpxFail("encode", "compression must be jpeg or none: " + v);
    } else if (a == "--plain") {
      options.view = false;
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      std::fprintf(stderr, "fpx encode: unknown option %s\n", a.c_str());
      return FpxUsage("encode");
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return FpxUsage("encode");
  const std::string& input = positional[0];
  const std::string& output = positional[1];
  if (subsample) {
    if (colour == "mono") return FpxFail("encode", "--subsample needs rgb or ycc colour");
    if (options.compression == 0) return FpxFail("encode", "--subsample needs JPEG compression");
    options.hSub = options.vSub = 2;
  }

  Picture pic;
  std::string why;
  if (!readPicture(input, pic, why)) return FpxFail(input, why);

  PYXColorSpace_T space;
  std::vector<uint8_t> pixels;
  const size_t n = size_t{pic.width} * pic.height;
  if (colour == "mono") {
    space = PYXMakeColorSpace({PYX_COLOR_MONOCHROME});
    if (pic.channels == 1) {
      pixels = std::move(pic.pixels);
    } else {
      pixels.resize(n);
      for (size_t i = 0; i < n; ++i) {
        const uint8_t* c = &pic.pixels[i * 3];
        pixels[i] = static_cast<uint8_t>((299 * c[0] + 587 * c[1] + 114 * c[2] + 500) / 1000);
      }
    }
  } else {
    if (pic.channels == 1) {
      pixels.resize(n * 3);
      for (size_t i = 0; i < n; ++i) pixels[3 * i] = pixels[3 * i + 1] = pixels[3 * i + 2] = pic.pixels[i];
    } else {
      pixels = std::move(pic.pixels);
    }
    if (colour == "ycc") {
      space = PYXMakeColorSpace({PYX_COLOR_LUMINANCE, PYX_COLOR_CHROMA1, PYX_COLOR_CHROMA2});
      PYXColorConv conv(PYX_COCO_RGB_TO_YCC);
      uint8_t* d = pixels.data();
      const uint32_t line = pic.width * 3;
      if (conv.colorConvert(pic.width, pic.height, d, 3, line, d + 1, 3, line, d + 2, 3, line) != 0)
        return FpxFail(input, "colour conversion to YCC failed");
    } else {
      space = PYXMakeColorSpace({PYX_COLOR_RED, PYX_COLOR_GREEN, PYX_COLOR_BLUE});
    }
  }

  ProgressState progress;
  progress.show = isatty(STDERR_FILENO) && n >= 1000000;
  options.progress = showProgress;
  options.progressUser = &progress;

  // Written beside the target under a private name, then moved over it, so a
  // failure never leaves a half-written file at OUT.
  std::string temp = output + ".XXXXXX";
  std::vector<char> tempName(temp.begin(), temp.end());
  tempName.push_back('\0');
  const int fd = mkstemp(tempName.data());
  if (fd < 0) return FpxFail(output, std::strerror(errno));
  close(fd);
  temp = tempName.data();
  uint32_t size = 0;
  const int rc = writeThroughToolkit(temp, pic.width, pic.height, space, pixels, options, colour == "rgb", &size);
  if (rc != 0) {
    unlink(temp.c_str());
    const std::string message = codeText(rc);
    return FpxFail(output, "writing failed (code " + std::to_string(rc) + ")" + (message.empty() ? "" : ": " + message));
  }
  // mkstemp made the file private; give it the usual permissions.
  const mode_t mask = umask(0);
  umask(mask);
  chmod(temp.c_str(), 0666 & ~mask);
  if (rename(temp.c_str(), output.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    unlink(temp.c_str());
    return FpxFail(output, reason);
  }
  std::printf("%s: %u x %u, %s, %s%s, %u bytes\n", output.c_str(), pic.width, pic.height, colour.c_str(),
              options.compression ? ("JPEG quality " + std::to_string(options.quality)).c_str() : "uncompressed",
              subsample ? ", subsampled" : "", size);
  return 0;
}
