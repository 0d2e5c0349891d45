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

// Decodes a picture file. Refused with a reason: empty files, files of other
// kinds, CMYK and 1-bit pictures, truncated ("truncated (N of M bytes)" where
// the size is known) and damaged ones ("damaged (what)").
bool FpxReadPicture(const std::vector<uint8_t>& bytes, FpxPicture& picture, std::string& reason);
