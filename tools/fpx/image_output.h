// Writing decoded pixels for people: 24-bit BMP or binary PPM, chosen by the
// output file's extension. Pictures are written in bands of lines, so memory
// stays that of one band whatever the picture's size, into a private
// temporary file beside the target that is renamed into place at the end.
#pragma once

#include <cstdint>
#include <string>

enum class FpxImageFormat { None, Bmp, Ppm };

// By the extension (.bmp or .ppm, any case); None for anything else.
FpxImageFormat FpxImageFormatOf(const std::string& path);

class FpxImageWriter {
 public:
  FpxImageWriter() = default;
  ~FpxImageWriter();  // removes the temporary file unless finish() succeeded
  FpxImageWriter(const FpxImageWriter&) = delete;
  FpxImageWriter& operator=(const FpxImageWriter&) = delete;

  // Creates the temporary file and writes the header of a width x height
  // picture. Answers false with the reason (a BMP above 4 GiB is refused).
  bool start(const std::string& path, FpxImageFormat format, uint32_t width, uint32_t height, std::string& reason);
  // Lines y .. y + count - 1 (top line first, 3 bytes per pixel RGB).
  bool writeLines(uint32_t y, uint32_t count, const uint8_t* rgb, std::string& reason);
  // Closes the temporary file and renames it to the target.
  bool finish(std::string& reason);

 private:
  void discard();

  std::string path_, temporary_;
  FpxImageFormat format_ = FpxImageFormat::None;
  uint32_t width_ = 0, height_ = 0;
  uint64_t dataOffset_ = 0, stride_ = 0;
  int fd_ = -1;
  std::string row_;
};
