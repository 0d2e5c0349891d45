// fpx info and fpx decode: a FlashPix image through the toolkit's entry
// functions, the same calls the camera object makes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "toolkit/image/color_codes.h"
#include "toolkit/view/toolkit_api.h"
#include "tools/fpx/commands.h"
#include "tools/fpx/fpx_util.h"
#include "tools/fpx/image_output.h"

namespace {

std::string CodeText(int code) {
  switch (code) {
    case 1: return "not a FlashPix image, or a generic failure";
    case 3: return "a tile could not be decoded";
    case 4: return "file not found";
    case 5: return "the image's colours cannot be shown as RGB";
    case 6: return "toolkit initialisation failed";
    case 7: return "out of memory";
    case 9: return "unknown tile compression";
    case 10: return "no such resolution";
    case 19: return "the image is missing from the view, or a storage or property failure";
    case 24: return "the CompObj stream names another class";
    case 25: return "the CompObj stream is missing";
    case 33: return "cancelled";
    case 40: return "tile number out of range";
    case 57: return "rectangle outside the resolution";
    case 90: return "the Image Contents property set is missing or damaged";
    case 101: return "access denied";
    case 10220: return "not a FlashPix file (the root storage has no FlashPix view class)";
    case 10222: return "no file name";
    default: return "FlashPix toolkit error";
  }
}

int ToolkitFail(const char* command, const std::string& file, int code) {
  return FpxFail(std::string(command) + ": " + file, CodeText(code) + " (toolkit code " + std::to_string(code) + ")");
}

// Why an open (or a read) failed, as a person needs to hear it: the
// toolkit's code says little, so the file itself is looked at.
int OpenFail(const char* command, const std::string& file, int code) {
  const std::string problem = FpxDiagnoseImageFile(file);
  if (problem.empty()) return ToolkitFail(command, file, code);
  return FpxFail(std::string(command) + ": " + file, problem + " (toolkit code " + std::to_string(code) + ")");
}

// Largest picture decode writes unless told otherwise (--max-pixels): about
// 150 MB of output, far beyond the camera's pictures.
constexpr uint64_t kDefaultMaxPixels = 50000000;

bool IsOpened(int rc) { return rc == 9000 || rc == 9001 || rc == 9002; }

// Keeps the toolkit initialised and a handle closed on every way out.
struct Session {
  PYXImageHandle handle = nullptr;
  uint32_t width = 0, height = 0, tileWidth = 0, tileHeight = 0;
  PYXColorSpace_T space{};
  int initResult = PYX_InitToolkit();
  int open(const std::string& file) {
    return PYX_OpenImageByFilename(&width, &height, &tileWidth, &tileHeight, &space, file.c_str(), nullptr, &handle,
                                   PYX_OPEN_READ_ONLY);
  }
  ~Session() {
    if (handle) PYX_CloseImage(&handle, nullptr, nullptr, nullptr);
    if (initResult == 0) PYX_ExitToolkit();
  }
};

bool ParseUnsigned(const std::string& text, uint32_t& value) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (v > 0xFFFFFFFFull) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

bool ParseRect(const std::string& text, uint32_t r[4]) {
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    size_t comma = text.find(',', start);
    if ((i < 3) != (comma != std::string::npos)) return false;
    if (!ParseUnsigned(text.substr(start, i < 3 ? comma - start : std::string::npos), r[i])) return false;
    start = comma + 1;
  }
  return true;
}

}  // namespace

int RunInfo(const FpxArgs& args) {
  bool json = false;
  FpxArgs positional;
  if (!FpxParseOptions("info", args, json, positional)) return 2;
  if (positional.size() != 1) return FpxUsage("info");
  const std::string& file = positional[0];
  Session s;
  if (s.initResult != 0) return ToolkitFail("info", file, s.initResult);
  int rc = s.open(file);
  if (!IsOpened(rc)) return OpenFail("info", file, rc == 0 ? 19 : rc);
  PYXResolution rec;
  if (int e = PYX_GetResolutionInfo(&s.handle, &rec)) return ToolkitFail("info", file, e);
  uint32_t concise = 0, flags = 0;
  PYXDeriveConciseColor(s.space, concise, flags);

  nlohmann::ordered_json j;
  j["open_result"] = rc;
  j["width"] = s.width;
  j["height"] = s.height;
  j["tile_width"] = s.tileWidth;
  j["tile_height"] = s.tileHeight;
  j["concise_color"] = concise;
  j["uncalibrated"] = s.space.uncalibrated != 0;
  j["colours"] = nlohmann::ordered_json::array();
  for (int i = 0; i < s.space.componentCount && i < 4; ++i) j["colours"].push_back(s.space.components[i].color);
  j["resolutions"] = nlohmann::ordered_json::array();
  for (int r = 0; r < rec.numberOfResolutions && r < 29; ++r) {
    const PYXResolutionEntry& e = rec.entries[r];
    if (!e.present) continue;
    uint32_t across = (e.width + s.tileWidth - 1) / s.tileWidth, down = (e.height + s.tileHeight - 1) / s.tileHeight;
    j["resolutions"].push_back({{"number", r}, {"width", e.width}, {"height", e.height}, {"tiles", across * down}});
  }
  if (json) {
    std::printf("%s\n", j.dump(2).c_str());
    return 0;
  }
  std::printf("open result   %d (%s)\n", rc,
              rc == 9000 ? "image without a view" : (rc == 9001 ? "image view" : "image view with a transform"));
  std::printf("size          %u x %u\n", s.width, s.height);
  std::printf("tiles         %u x %u\n", s.tileWidth, s.tileHeight);
  std::printf("colour        0x%08X%s, colours", concise, s.space.uncalibrated ? " (uncalibrated)" : "");
  for (const auto& c : j["colours"]) std::printf(" %u", c.get<unsigned>());
  std::printf("\nresolutions   %d\n", rec.numberOfResolutions);
  for (const auto& r : j["resolutions"])
    std::printf("  %2d  %5u x %-5u  %u tiles\n", r["number"].get<int>(), r["width"].get<unsigned>(),
                r["height"].get<unsigned>(), r["tiles"].get<unsigned>());
  return 0;
}

int RunDecode(const FpxArgs& args) {
  FpxArgs positional;
  bool haveRes = false, haveRect = false;
  uint32_t res = 0, rect[4] = {0, 0, 0, 0};
  uint64_t maxPixels = kDefaultMaxPixels;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--res" || a == "--rect" || a == "--max-pixels") {
      if (i + 1 >= args.size()) return FpxUsage("decode");
      const std::string& v = args[++i];
      uint32_t limit = 0;
      const bool good = a == "--res" ? ParseUnsigned(v, res) : a == "--rect" ? ParseRect(v, rect) : ParseUnsigned(v, limit);
      if (!good) {
        std::fprintf(stderr, "fpx decode: bad value for %s: %s\n", a.c_str(), v.c_str());
        return FpxUsage("decode");
      }
      if (a == "--res") {
        haveRes = true;
      } else if (a == "--rect") {
        haveRect = true;
      } else {
        maxPixels = limit;
      }
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "fpx decode: unknown option %s\n", a.c_str());
      return FpxUsage("decode");
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return FpxUsage("decode");
  const std::string& file = positional[0];
  const std::string& out = positional[1];
  FpxImageFormat format = FpxImageFormatOf(out);
  if (format == FpxImageFormat::None) return FpxFail("decode: " + out, "the output must end in .bmp or .ppm");

  Session s;
  if (s.initResult != 0) return ToolkitFail("decode", file, s.initResult);
  int rc = s.open(file);
  if (!IsOpened(rc)) return OpenFail("decode", file, rc == 0 ? 19 : rc);
  PYXResolution rec;
  if (int e = PYX_GetResolutionInfo(&s.handle, &rec)) return ToolkitFail("decode", file, e);
  if (!haveRes) res = rec.numberOfResolutions ? rec.numberOfResolutions - 1u : 0u;
  if (res >= rec.numberOfResolutions || !rec.entries[res].present) return ToolkitFail("decode", file, 10);
  if (!haveRect) {
    rect[2] = rec.entries[res].width - 1;
    rect[3] = rec.entries[res].height - 1;
  }
  if (rect[0] > rect[2] || rect[1] > rect[3] || rect[2] >= rec.entries[res].width ||
      rect[3] >= rec.entries[res].height)
    return ToolkitFail("decode", file, 57);
  const uint32_t width = rect[2] - rect[0] + 1, height = rect[3] - rect[1] + 1;
  const uint64_t pixels = uint64_t{width} * height;
  // A small file may declare a huge picture: its size is checked before
  // anything is decoded or written.
  if (maxPixels != 0 && pixels > maxPixels)
    return FpxFail("decode: " + file, "the picture is " + std::to_string(width) + " x " + std::to_string(height) +
                                          " (" + std::to_string(pixels) + " pixels), more than the limit of " +
                                          std::to_string(maxPixels) +
                                          " pixels; --max-pixels N raises it (0: no limit)");

  // The picture goes out in bands of one tile row: memory is one band.
  const uint32_t bandHeight = s.tileHeight ? s.tileHeight : 64;
  std::vector<uint8_t> band;
  const uint64_t bandBytes = uint64_t{width} * bandHeight * 3;
  try {
    band.resize(static_cast<size_t>(bandBytes));
  } catch (const std::bad_alloc&) {
    return FpxFail("decode: " + file, "out of memory for a band of " + std::to_string(width) + " x " +
                                          std::to_string(bandHeight) + " pixels (" + std::to_string(bandBytes) +
                                          " bytes)");
  } catch (const std::length_error&) {
    return FpxFail("decode: " + file, "a band of " + std::to_string(width) + " x " + std::to_string(bandHeight) +
                                          " pixels is too large to allocate");
  }
  FpxImageWriter writer;
  std::string reason;
  if (!writer.start(out, format, width, height, reason)) return FpxFail("decode: " + out, reason);
  for (uint32_t y = 0; y < height; y += bandHeight) {
    const uint32_t lines = std::min(bandHeight, height - y);
    PYXImageDesc d;
    d.numberOfComponents = 3;
    for (int i = 0; i < 3; ++i)
      d.components[i] =
          PYXImageComponentDesc{uint32_t(PYX_COLOR_RED + i), 0, 1, 1, 3, int32_t(width * 3), band.data() + i};
    const uint32_t top = rect[1] + y;
    if (int e = PYX_ReadImageRectangle(&s.handle, rect[0], top, rect[2], top + lines - 1, int(res), &d, nullptr,
                                       nullptr)) {
      if (e == 7)
        return FpxFail("decode: " + file, "out of memory decoding lines " + std::to_string(top) + " to " +
                                              std::to_string(top + lines - 1) + " of resolution " +
                                              std::to_string(res) + " (toolkit code 7)");
      return e == 9 ? ToolkitFail("decode", file, e) : OpenFail("decode", file, e);
    }
    if (!writer.writeLines(y, lines, band.data(), reason)) return FpxFail("decode: " + out, reason);
  }
  uint32_t size = 0;
  const int closed = PYX_CloseImage(&s.handle, nullptr, &size, nullptr);
  if (closed != 0) return ToolkitFail("decode", file, closed);
  if (!writer.finish(reason)) return FpxFail("decode: " + out, reason);
  return 0;
}
