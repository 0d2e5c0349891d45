// fpx info and fpx decode: a FlashPix image through the toolkit's entry
// functions, the same calls the camera object makes; a plain image file (no
// view, which the entry functions refuse) through the image layer below.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "toolkit/image/color_codes.h"
#include "toolkit/image/pyx_image.h"
#include "toolkit/view/toolkit_api.h"
#include "tools/fpx/commands.h"
#include "tools/fpx/fpx_system.h"
#include "tools/fpx/fpx_util.h"
#include "tools/fpx/image_sink.h"
#include "tools/fpx/input_check.h"
#include "tools/vx410/safe_output.h"

namespace {

// What a toolkit code says about the file it was reading.
std::string CodeText(int code) {
  // Codes not listed are reported by number alone.
  switch (code) {
    case 1: return "the image cannot be read";
    case 3: return "a tile could not be decoded";
    case 5: return "the image's colours cannot be shown as RGB";
    case 7: return "out of memory";
    case 9: return "unknown tile compression";
    case 19: return "the image is missing from the view, or a storage or property is unreadable";
    case 24: return "the CompObj stream names another class";
    case 25: return "the CompObj stream is missing";
    case 40: return "tile number out of range";
    case 90: return "the Image Contents property set is missing or unreadable";
    case 101: return "access denied";
    default: return "toolkit code " + std::to_string(code);
  }
}

// Damaged(3) gives "damaged (a tile could not be decoded, toolkit code 3)".
std::string Damaged(int code) { return "damaged (" + CodeText(code) + ", toolkit code " + std::to_string(code) + ")"; }

// These are the three results from the entry functions and the plain path that open() treats as an
// opened image.
bool IsOpened(int rc) { return rc == 9000 || rc == 9001 || rc == 9002; }

// Largest picture decode writes unless told otherwise (--max-pixels): about
// 150 MB of output, far beyond the camera's pictures.
constexpr unsigned long long kDefaultMaxPixels = 50000000;

// Decode bands: at least this many tiles (so the decoding threads have work),
// at most this many bytes unless one tile row is larger.
constexpr uint64_t kBandTiles = 16;
// Bands are capped at 1 MiB of RGB bytes.
constexpr uint64_t kBandBytes = uint64_t{1} << 20;

const char* ColourName(uint32_t code) {
  switch (code) {
    case PYX_COLOR_LUMINANCE: return "luminance";
    case PYX_COLOR_CHROMA1: return "chroma 1";
    case PYX_COLOR_CHROMA2: return "chroma 2";
    case PYX_COLOR_RED: return "red";
    case PYX_COLOR_GREEN: return "green";
    case PYX_COLOR_BLUE: return "blue";
    case PYX_COLOR_MONOCHROME: return "monochrome";
    case PYX_COLOR_OPACITY: return "opacity";
    default: return "other";
  }
}

// The family is the top four bits of the concise code. " with opacity" is added when any of the
// first four components has colour code 27, unless the family is opacity-only.
std::string SpaceName(uint32_t concise, const PYXColorSpace_T& space) {
  std::string name;
  switch (concise >> 28) {
    case PYX_FAMILY_MONOCHROME: name = "monochrome"; break;
    case PYX_FAMILY_YCC: name = "YCC"; break;
    case PYX_FAMILY_RGB: name = "RGB"; break;
    case PYX_FAMILY_OPACITY_ONLY: name = "opacity only"; break;
    default: name = "colour family " + std::to_string(concise >> 28); break;
  }
  bool opacity = false;
  for (int i = 0; i < space.componentCount && i < 4; ++i) opacity = opacity || space.components[i].color == 27;
  if (opacity && (concise >> 28) != PYX_FAMILY_OPACITY_ONLY) name += " with opacity";
  if (space.uncalibrated) name += ", uncalibrated";
  return name;
}

// One open FlashPix image, a view through the entry functions or a plain
// image through the image layer; the toolkit stays initialised and the
// handle is closed on every way out.
struct OpenImage {
  // The toolkit starts as the object is built, and the destructor exits it only when this start
  // returned 0.
  int initResult = PYX_InitToolkit();
  PYXImageHandle handle = nullptr;
  std::unique_ptr<PYXImage> plain;
  int openResult = 0;  // 9001/9002 for a view, 9000 for a plain image
  uint32_t width = 0, height = 0, tileWidth = 0, tileHeight = 0;
  PYXColorSpace_T space{};

  // The view handle and the plain image are released before the toolkit exits.
  ~OpenImage() {
    if (handle) PYX_CloseImage(&handle, nullptr, nullptr, nullptr);
    plain.reset();
    if (initResult == 0) PYX_ExitToolkit();
  }

  // False with the reason in the one classification of bad input.
  bool open(const std::string& file, std::string& reason) {
    if (!FpxCheckCompoundInput(file, reason)) return false;
    if (initResult != 0) return reason = "the toolkit cannot start (toolkit code " + std::to_string(initResult) + ")", false;
    const std::string name = FpxToolkitName(file);
    // The entry function is tried first. Only when it refuses does the root storage's class decide
    // between a plain image, a foreign compound file or a damaged view.
    const int rc = PYX_OpenImageByFilename(&width, &height, &tileWidth, &tileHeight, &space, name.c_str(), nullptr,
                                           &handle, PYX_OPEN_READ_ONLY);
    if (IsOpened(rc)) return openResult = rc, true;
    if (handle) PYX_CloseImage(&handle, nullptr, nullptr, nullptr);
    handle = nullptr;
    FpxStoragePtr root = FpxOpenFile(file, reason);
    if (!root) return false;
    GUID clsid{};
    // When the class cannot be read, the entry function's own code is the reason.
    if (PYXOLEError* e = root->GetClass(clsid)) {
      delete e;
      return reason = Damaged(rc), false;
    }
    // The storage is closed before the image layer opens the same file by name.
    root.reset();
    if (FpxIsImageClass(clsid)) {
      int plainRc = -1;
      plain = std::make_unique<PYXImage>(name.c_str(), 0, &width, &height, &tileWidth, &tileHeight, &space, &plainRc);
      if (plainRc == 0) return openResult = 9000, true;
      plain.reset();
      return reason = Damaged(plainRc), false;
    }
    if (!FpxIsViewClass(clsid))
      return reason = "a compound file but not FlashPix (its root class is " + FpxGuid(clsid) + ")", false;
    // A view class that the entry function refused with 0 is reported as code 19, so the reason
    // never cites code 0.
    return reason = Damaged(rc == 0 ? 19 : rc), false;
  }

  // Each of these three calls goes to the plain image when one is open, and otherwise through the
  // view handle.
  int resolutionInfo(PYXResolution& rec) {
    return plain ? plain->getResolutionInfo(&rec) : PYX_GetResolutionInfo(&handle, &rec);
  }
  void setTileCacheLimit(ULONG limit) {
    if (plain) plain->setTileCacheMemoryLimit(limit);
    else PYX_SetTileCacheMemoryLimit(&handle, limit);
  }
  int read(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, int res, const PYXImageDesc* d) {
    return plain ? plain->readImageRectangle(x0, y0, x1, y1, res, d, nullptr, nullptr)
                 : PYX_ReadImageRectangle(&handle, x0, y0, x1, y1, res, d, nullptr, nullptr);
  }
};

// Exactly four comma-separated fields are needed: "1,2,3" fails at its third field for lack of a
// comma, "1,2,3,4,5" finds one comma too many, and "1,,3,4" fails because a field is empty.
bool ParseRect(const std::string& text, uint32_t r[4]) {
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    size_t comma = text.find(',', start);
    if ((i < 3) != (comma != std::string::npos)) return false;
    unsigned long long v = 0;
    if (!FpxParseNumber(text.substr(start, i < 3 ? comma - start : std::string::npos), 0, 0xFFFFFFFFull, v))
      return false;
    r[i] = static_cast<uint32_t>(v);
    start = comma + 1;
  }
  return true;
}

// Only present resolutions are listed, with at most 29 entries read. A tile size of 0 counts as
// 64, and tiles are rounded up: 1000 x 700 with 64-pixel tiles is 16 x 11, or 176 tiles.
nlohmann::ordered_json Describe(const std::string& file, OpenImage& s, const PYXResolution& rec) {
  uint32_t concise = 0, flags = 0;
  PYXDeriveConciseColor(s.space, concise, flags);
  nlohmann::ordered_json j;
  j["file"] = file;
  j["open_result"] = s.openResult;
  j["kind"] = s.openResult == 9000 ? "plain image" : s.openResult == 9001 ? "image view" : "image view with a transform";
  j["width"] = s.width;
  j["height"] = s.height;
  j["tile_width"] = s.tileWidth;
  j["tile_height"] = s.tileHeight;
  j["concise_color"] = concise;
  j["colour_space"] = SpaceName(concise, s.space);
  j["uncalibrated"] = s.space.uncalibrated != 0;
  j["colours"] = nlohmann::ordered_json::array();
  j["colour_names"] = nlohmann::ordered_json::array();
  for (int i = 0; i < s.space.componentCount && i < 4; ++i) {
    j["colours"].push_back(s.space.components[i].color);
    j["colour_names"].push_back(ColourName(s.space.components[i].color));
  }
  j["resolutions"] = nlohmann::ordered_json::array();
  for (int r = 0; r < rec.numberOfResolutions && r < 29; ++r) {
    const PYXResolutionEntry& e = rec.entries[r];
    if (!e.present) continue;
    const uint32_t tw = s.tileWidth ? s.tileWidth : 64, th = s.tileHeight ? s.tileHeight : 64;
    const uint32_t across = (e.width + tw - 1) / tw, down = (e.height + th - 1) / th;
    j["resolutions"].push_back({{"number", r}, {"width", e.width}, {"height", e.height}, {"tiles", across * down}});
  }
  return j;
}

// Prints the same object that --json would give, as aligned text.
void PrintInfo(const nlohmann::ordered_json& j) {
  std::printf("file          %s\n", j["file"].get<std::string>().c_str());
  std::printf("kind          %s (open result %d)\n", j["kind"].get<std::string>().c_str(), j["open_result"].get<int>());
  std::printf("size          %u x %u\n", j["width"].get<unsigned>(), j["height"].get<unsigned>());
  std::printf("tiles         %u x %u\n", j["tile_width"].get<unsigned>(), j["tile_height"].get<unsigned>());
  std::printf("colour        %s (0x%08X):", j["colour_space"].get<std::string>().c_str(),
              j["concise_color"].get<unsigned>());
  for (const auto& c : j["colour_names"]) std::printf(" %s", c.get<std::string>().c_str());
  std::printf("\nresolutions   %zu (0 is the smallest)\n", j["resolutions"].size());
  for (const auto& r : j["resolutions"])
    std::printf("  %2d  %5u x %-5u  %u tiles\n", r["number"].get<int>(), r["width"].get<unsigned>(),
                r["height"].get<unsigned>(), r["tiles"].get<unsigned>());
}

}  // namespace

// Each file is handled on its own, so one failure does not stop the rest. The status is the last
// failure's code, or 0 when every file opened.
int RunInfo(const FpxArgs& args) {
  FpxOptions o;
  if (!o.Parse("info", args, {{"--json", false}})) return 2;
  const FpxArgs& files = o.Positional();
  if (files.empty()) return FpxUsageError("info", "no FILE given");
  const bool json = o.Has("--json");
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  int status = 0, printed = 0;
  for (const std::string& file : files) {
    OpenImage s;
    std::string reason;
    PYXResolution rec;
    int e = 0;
    if (!s.open(file, reason)) {
      status = FpxFail("info", file, reason);
      continue;
    }
    if ((e = s.resolutionInfo(rec)) != 0) {
      status = FpxFail("info", file, Damaged(e));
      continue;
    }
    nlohmann::ordered_json j = Describe(file, s, rec);
    // A blank line separates the text blocks of successive files.
    if (!json && printed++) std::printf("\n");
    if (json) all.push_back(j);
    else PrintInfo(j);
  }
  // One file: its object; several: an array of the ones that could be read.
  if (json && !all.empty()) std::printf("%s\n", (files.size() == 1 ? all[0] : all).dump(2).c_str());
  return status;
}

// Every option and the terminal check are validated before the file is opened, so a usage error
// never touches the input.
int RunDecode(const FpxArgs& args) {
  FpxOptions o;
  if (!o.Parse("decode", args, {{"--res", true}, {"--rect", true}, {"--format", true}, {"--max-pixels", true}}))
    return 2;
  if (o.Positional().size() != 2) return FpxUsageError("decode", "needs FILE and OUT");
  const std::string& file = o.Positional()[0];
  const std::string& out = o.Positional()[1];
  const bool toStdout = out == "-";
  // The format comes from OUT's extension, or PNG for standard output. --format overrides both.
  FpxPictureFormat format = toStdout ? FpxPictureFormat::Png : FpxPictureFormatOf(out);
  if (const std::string* f = o.Value("--format")) {
    format = FpxPictureFormatNamed(*f);
    if (format == FpxPictureFormat::None) return FpxUsageError("decode", "--format must be png, bmp or ppm, not " + *f);
  } else if (format == FpxPictureFormat::None) {
    return FpxUsageError("decode", "OUT must end in .png, .bmp or .ppm (or give --format): " + out);
  }
  unsigned long long resValue = 0;
  const std::string* resText = o.Value("--res");
  if (resText && !FpxParseNumber(*resText, 0, 28, resValue))
    return FpxUsageError("decode", "--res takes a resolution number 0..28 (0 is the smallest), not " + *resText);
  uint32_t rect[4] = {0, 0, 0, 0};
  const std::string* rectText = o.Value("--rect");
  if (rectText && !ParseRect(*rectText, rect))
    return FpxUsageError("decode", "--rect takes X0,Y0,X1,Y1 (inclusive corners, whole numbers), not " + *rectText);
  unsigned long long maxPixels = kDefaultMaxPixels;
  if (const std::string* m = o.Value("--max-pixels"); m && !FpxParseNumber(*m, 0, ~0ull, maxPixels))
    return FpxUsageError("decode", "--max-pixels takes a whole number (0: no limit), not " + *m);
  if (toStdout && FpxIsTerminal(stdout))
    return FpxUsageError("decode", "standard output is a terminal: redirect it or name an OUT file");

  OpenImage s;
  std::string reason;
  if (!s.open(file, reason)) return FpxFail("decode", file, reason);
  PYXResolution rec;
  if (int e = s.resolutionInfo(rec)) return FpxFail("decode", file, Damaged(e));
  // top is the largest resolution number. A file with no resolutions gives -1, which the next
  // check rejects.
  const int top = rec.numberOfResolutions - 1;
  const int res = resText ? static_cast<int>(resValue) : top;
  if (top < 0 || res > top || !rec.entries[res].present)
    return FpxFail("decode", file,
                   "no resolution " + std::to_string(res) + " (--res 0.." + std::to_string(top) + ", 0 is the smallest)");
  const uint32_t rw = rec.entries[res].width, rh = rec.entries[res].height;
  if (!rectText) {
    // Without --rect, the whole resolution is decoded.
    rect[2] = rw - 1;
    rect[3] = rh - 1;
  } else if (rect[0] > rect[2] || rect[1] > rect[3] || rect[2] >= rw || rect[3] >= rh) {
    return FpxFail("decode", file,
                   "rectangle " + *rectText + " is outside resolution " + std::to_string(res) + " (" +
                       std::to_string(rw) + " x " + std::to_string(rh) + "): --rect takes inclusive corners X0,Y0,X1,Y1 with 0 <= X0 <= X1 <= " +
                       std::to_string(rw - 1) + " and 0 <= Y0 <= Y1 <= " + std::to_string(rh - 1));
  }
  // Corners are inclusive: 0,0,99,49 gives 100 x 50.
  const uint32_t width = rect[2] - rect[0] + 1, height = rect[3] - rect[1] + 1;
  // A small file may declare a huge picture: its size is checked before
  // anything is decoded or written.
  const uint64_t pixels = uint64_t{width} * height;
  if (maxPixels != 0 && pixels > maxPixels)
    return FpxFail("decode", file,
                   "the picture is " + std::to_string(width) + " x " + std::to_string(height) + " (" +
                       std::to_string(pixels) + " pixels), more than the limit of " + std::to_string(maxPixels) +
                       " pixels; --max-pixels N raises it (0: no limit)");

  // Written to a private temporary file beside OUT and renamed when whole.
  vx410tool::PendingFile pending;
  FILE* stream = stdout;
  // The file is closed by fclose on every early return after it opens.
  std::unique_ptr<FILE, int (*)(FILE*)> owned(nullptr, std::fclose);
  if (!toStdout) {
    if (!pending.Create(out, &reason)) return FpxFail("decode", out, reason);
    owned.reset(FpxOpenOutput(pending.TempPath()));
    if (!owned) return FpxFail("decode", out, "cannot write: " + std::string(std::strerror(errno)));
    stream = owned.get();
  } else {
    FpxBinaryStandardOutput();
  }
  FpxImageSink sink;
  if (!sink.Begin(stream, format, width, height, reason)) return FpxFail("decode", out, reason);
  // Bands that end on tile rows, so each tile is decoded once and the
  // decoded-tile cache would only hold what is never read again: it is
  // switched off, and memory holds one band (a few tile rows, enough tiles
  // to keep the decoding threads busy), never the whole picture.
  s.setTileCacheLimit(0);
  // A tile size of 0 counts as 64, as in the info command.
  const uint32_t tw = s.tileWidth ? s.tileWidth : 64, th = s.tileHeight ? s.tileHeight : 64;
  // This counts the tile columns the rectangle touches. X0 60, X1 130 and 64-pixel tiles give 2 -
  // 0 + 1 = 3.
  const uint32_t across = rect[2] / tw - rect[0] / tw + 1;
  const uint64_t lineBytes = uint64_t{width} * 3;
  // tileRows gives enough rows for 16 tiles, is capped by how many tile rows fit in 1 MiB, and is
  // never below 1. Width 200 with 4 columns gives 4 rows, since 1 MiB holds 27 rows of 38400
  // bytes.
  uint64_t tileRows = (kBandTiles + across - 1) / across;
  tileRows = std::max<uint64_t>(1, std::min<uint64_t>(tileRows, kBandBytes / (lineBytes * th)));
  const uint32_t bandRows = static_cast<uint32_t>(std::min<uint64_t>(height, tileRows * th));
  // The band holds bandRows rows of width × 3 bytes. The first and last bands may use fewer rows.
  std::vector<uint8_t> band(size_t{width} * bandRows * 3);
  for (uint32_t top = rect[1]; top <= rect[3];) {
    // Each band ends on a tile-row boundary or at Y1. With top 10, 64-pixel tiles and 4 rows per
    // band, the first band ends at 255 and the next at 511.
    const uint64_t end = std::min<uint64_t>(rect[3], (uint64_t{top} / th + tileRows) * th - 1);
    const uint32_t bottom = static_cast<uint32_t>(end), rows = bottom - top + 1;
    PYXImageDesc d;
    d.numberOfComponents = 3;
    for (int i = 0; i < 3; ++i)
      d.components[i] =
          PYXImageComponentDesc{uint32_t(PYX_COLOR_RED + i), 0, 1, 1, 3, int32_t(width * 3), band.data() + i};
    if (int e = s.read(rect[0], top, rect[2], bottom, res, &d)) return FpxFail("decode", file, Damaged(e));
    if (!sink.Write(band.data(), rows, reason)) return FpxFail("decode", out, reason);
    // Stopping at Y1 before adding 1 keeps top from wrapping when Y1 is the largest 32-bit value.
    if (bottom == rect[3]) break;
    top = bottom + 1;
  }
  if (!sink.Finish(reason)) return FpxFail("decode", out, reason);
  if (!toStdout) {
    // The stream is released so that it is closed only once. A failure at close, where buffered
    // bytes are written, stops the commit.
    if (std::fclose(owned.release()) != 0) return FpxFail("decode", out, std::strerror(errno));
    if (pending.CommitTo(true, &reason) != vx410tool::PendingFile::Commit::kDone)
      return FpxFail("decode", out, reason);
  }
  return 0;
}
