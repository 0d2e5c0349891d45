// The packed bottom-up 24-bit bitmap every bitmap output of the camera uses:
// a 40-byte header (size 40, width, positive height, 1 plane, 24 bits, the
// other six fields 0), then the rows bottom-up, blue-green-red, each padded
// to a multiple of 4 bytes. No colour table, no file header.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kDibHeaderBytes = 40;

// Bytes of one row: width x 3 rounded up to a multiple of 4.
constexpr size_t DibStride(uint32_t width) { return (size_t{width} * 3 + 3) & ~size_t{3}; }

// Whole size of the bitmap; 0 when it would not fit a signed 32-bit size
// (the size travels as a LONG).
constexpr size_t DibSize(uint32_t width, uint32_t height) {
  size_t stride = DibStride(width);
  if (height != 0 && stride > (size_t{0x7FFFFFFF} - kDibHeaderBytes) / height) return 0;
  return kDibHeaderBytes + stride * height;
}

// Writes the 40-byte header, field by field, little-endian.
inline void WriteDibHeader(uint8_t* out, uint32_t width, uint32_t height) {
  auto put32 = [](uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
  };
  for (size_t i = 0; i < kDibHeaderBytes; ++i) out[i] = 0;
  put32(out, 40);
  put32(out + 4, width);
  put32(out + 8, height);
  out[12] = 1;   // planes
  out[14] = 24;  // bits per pixel
}
