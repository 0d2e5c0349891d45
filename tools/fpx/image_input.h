// Pictures people have, read for fpx encode: PNG (libpng), BMP, PPM/PGM and
// JPEG (libjpeg), recognised by their first bytes, with one wording for what
// is wrong with a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What a file is, by its first bytes.
enum class FpxFileKind { Empty, CompoundFile, Jpeg, Png, Bmp, Pnm, Gif, Tiff, Unknown };
FpxFileKind FpxDetectKind(const uint8_t* data, size_t size);
// "a JPEG picture", "a compound file", ... for messages.
const char* FpxKindName(FpxFileKind kind);

// Reads a whole input file. On failure the reason is one of "not found",
// "is a directory", "permission denied" or the system's text.
bool FpxReadInputFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& reason);

struct FpxPicture {
  uint32_t width = 0, height = 0;
  int channels = 3;  // 3 RGB or 1 grey
  std::vector<uint8_t> pixels;  // top line first
};

// Reads a picture line by line without holding the file and the whole
// picture at once: binary PGM/PPM files are read straight from the file, other
// kinds are decoded whole (and released after their last line). Refusals as
// for FpxReadPicture.
class FpxPictureReader {
 public:
  FpxPictureReader() = default;
  ~FpxPictureReader();
  FpxPictureReader(const FpxPictureReader&) = delete;
  FpxPictureReader& operator=(const FpxPictureReader&) = delete;

  bool Open(const std::string& path, std::string& why);
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  int channels() const { return channels_; }
  // The next `count` lines, top first: count x width x channels bytes.
  bool ReadLines(uint8_t* out, uint32_t count, std::string& why);

 private:
  int fd_ = -1;
  bool streaming_ = false;
  uint32_t width_ = 0, height_ = 0, max_ = 255, next_ = 0;
  int channels_ = 3;
  FpxPicture whole_;
};

// Decodes a picture file. Refused with a reason: empty files, files of other
// kinds, CMYK and 1-bit pictures, truncated ("truncated (N of M bytes)" where
// the size is known) and damaged ones ("damaged (what)").
bool FpxReadPicture(const std::vector<uint8_t>& bytes, FpxPicture& picture, std::string& reason);
