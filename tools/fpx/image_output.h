// Writing decoded pixels for people: 24-bit BMP or binary PPM, chosen by the
// output file's extension.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class FpxImageFormat { None, Bmp, Ppm };

// By the extension (.bmp or .ppm, any case); None for anything else.
FpxImageFormat FpxImageFormatOf(const std::string& path);

// Writes width x height RGB pixels (top line first, 3 bytes per pixel).
// Answers false with the reason on failure.
bool FpxWriteImage(const std::string& path, FpxImageFormat format, uint32_t width, uint32_t height,
                   const std::vector<uint8_t>& rgb, std::string& reason);
