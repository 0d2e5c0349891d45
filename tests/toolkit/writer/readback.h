// Test-side reader of the files the writer makes: walks the compound file with
// the container layer, decodes every tile of every stored resolution with the
// toolkit's tile decoder, and hands back the pixels and the tile kinds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ReadLevel {
  int number = 0;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;  // width x height x channels
  uint32_t jpegTiles = 0, singleTiles = 0, rawTiles = 0;
  std::vector<uint32_t> subtypes;  // of the JPEG tiles
  int32_t decimation = -1;
};

struct ReadBack {
  uint32_t numres = 0, width = 0, height = 0, channels = 0, maxTableIndex = 0;
  std::vector<uint32_t> colorWords;
  std::vector<ReadLevel> levels;  // stored resolutions, smallest first
};

// `concise` is the image's concise colour code (chooses the decoder's colour
// handling). Answers false with a reason in `error`.
bool ReadFlashPix(const std::string& path, bool view, uint32_t concise, ReadBack& out, std::string& error);

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// A private folder for a test's files, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
