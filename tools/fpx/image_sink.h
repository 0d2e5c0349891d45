// Decoded pixels written for people band by band, so that memory holds one
// band and never the whole picture: 24-bit BMP, binary PPM or PNG (libpng).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

enum class FpxPictureFormat { None, Bmp, Ppm, Png };

// By the extension (.bmp, .ppm or .png, any case); None for anything else.
FpxPictureFormat FpxPictureFormatOf(const std::string& path);
// By name: "bmp", "ppm" or "png"; None for anything else.
FpxPictureFormat FpxPictureFormatNamed(const std::string& name);

class FpxImageSink {
 public:
  FpxImageSink();
  ~FpxImageSink();
  FpxImageSink(const FpxImageSink&) = delete;
  FpxImageSink& operator=(const FpxImageSink&) = delete;

  // Starts a width x height RGB picture on `out`. A seekable file gets a
  // bottom-up BMP (lines placed where they belong); a pipe a top-down one.
  bool Begin(FILE* out, FpxPictureFormat format, uint32_t width, uint32_t height, std::string& reason);
  // The next `rows` lines, top first, 3 bytes per pixel.
  bool Write(const uint8_t* rgb, uint32_t rows, std::string& reason);
  // After the last line: flushes what is buffered.
  bool Finish(std::string& reason);

 private:
  struct Png;
  FILE* out_ = nullptr;
  FpxPictureFormat format_ = FpxPictureFormat::None;
  uint32_t width_ = 0, height_ = 0, next_ = 0;
  bool bottomUp_ = false;
  std::unique_ptr<Png> png_;
};
