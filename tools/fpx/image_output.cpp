#include "tools/fpx/image_output.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

void put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

std::vector<uint8_t> encodeBmp(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb) {
  const uint32_t stride = (width * 3 + 3) & ~3u;
  const uint32_t imageSize = stride * height;
  std::vector<uint8_t> out;
  out.reserve(54 + size_t{imageSize});
  out.push_back('B');
  out.push_back('M');
  put32(out, 54 + imageSize);
  put32(out, 0);
  put32(out, 54);
  put32(out, 40);
  put32(out, width);
  put32(out, height);
  put16(out, 1);
  put16(out, 24);
  for (int i = 0; i < 6; ++i) put32(out, 0);
  std::vector<uint8_t> row(stride, 0);
  for (uint32_t y = height; y-- > 0;) {
    const uint8_t* src = rgb.data() + size_t{y} * width * 3;
    for (uint32_t x = 0; x < width; ++x) {
      row[x * 3] = src[x * 3 + 2];
      row[x * 3 + 1] = src[x * 3 + 1];
      row[x * 3 + 2] = src[x * 3];
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

std::vector<uint8_t> encodePpm(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb) {
  char header[64];
  int n = std::snprintf(header, sizeof header, "P6\n%u %u\n255\n", width, height);
  std::vector<uint8_t> out(header, header + n);
  out.insert(out.end(), rgb.begin(), rgb.end());
  return out;
}

}  // namespace

FpxImageFormat FpxImageFormatOf(const std::string& path) {
  auto dot = path.find_last_of('.');
  if (dot == std::string::npos) return FpxImageFormat::None;
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (ext == "bmp") return FpxImageFormat::Bmp;
  if (ext == "ppm") return FpxImageFormat::Ppm;
  return FpxImageFormat::None;
}

bool FpxWriteImage(const std::string& path, FpxImageFormat format, uint32_t width, uint32_t height,
                   const std::vector<uint8_t>& rgb, std::string& reason) {
  if (rgb.size() != size_t{width} * height * 3) {
    reason = "internal: pixel buffer of the wrong size";
    return false;
  }
  std::vector<uint8_t> bytes = format == FpxImageFormat::Bmp ? encodeBmp(width, height, rgb)
                                                             : encodePpm(width, height, rgb);
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!f) {
    reason = std::strerror(errno);
    return false;
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) {
    reason = std::strerror(errno);
    return false;
  }
  if (std::fclose(f.release()) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  return true;
}
