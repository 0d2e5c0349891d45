// fpx encode: writes a BMP, PPM/PGM or JPEG picture as a FlashPix file.
#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Before the JPEG library, whose TRUE and FALSE macros would clash with the
// platform's constants.
#include "toolkit/view/toolkit_api.h"

#include <jpeglib.h>

#include "toolkit/image/color_conv.h"
#include "toolkit/view/view_write.h"
#include "tools/fpx/commands.h"
#include "tools/fpx/image_input.h"
#include "tools/vx410/safe_output.h"

namespace {

struct ProgressState {
  bool show = false;
  int lastPercent = -1;
};

short showProgress(int32_t total, int32_t done, void* user) {
  auto* s = static_cast<ProgressState*>(user);
  if (!s->show || total <= 5) return 0;  // the closing steps report (5, k)
  const int percent = static_cast<int>(int64_t{done} * 100 / total);
  if (percent != s->lastPercent) {
    s->lastPercent = percent;
    std::fprintf(stderr, "\rwriting tiles: %3d%%", percent);
    if (done == total) std::fprintf(stderr, "\n");
  }
  return 0;
}

// What a toolkit code means to the user of this command.
std::string codeText(int rc) {
  switch (rc) {
    case 1: return "the picture cannot be stored in this colour space or size";
    case 2: return "the file could not be committed";
    case 7: return "out of memory";
    case 8: return "too many resolutions";
    case 19: return "JPEG parameters refused";
    case 33: return "cancelled";
    default: return "";
  }
}

// Creates the file through the toolkit's entry functions: one handle created
// for writing, its settings, the lines, and the close that writes and commits.
int writeThroughToolkit(const std::string& path, uint32_t width, uint32_t height, const PYXColorSpace_T& space,
                        const std::vector<uint8_t>& pixels, const PYXWriteOptions& o, bool rgb, uint32_t* size) {
  if (PYX_InitToolkit() != 0) return 6;
  PYXImageHandle h = nullptr;
  int rc = PYX_CreateImageByFilename(width, height, 64, 64, &space, path.c_str(), &h, o.view ? 1 : 0);
  if (rc == 0 && !o.singleColorTiles) rc = PYX_SetSingleColorTiles(&h, 0);
  if (rc == 0 && o.compression != 4) {
    PYXResolution rec;
    rc = PYX_GetResolutionInfo(&h, &rec);
    for (int r = 0; rc == 0 && r < rec.numberOfResolutions; ++r) rec.entries[r].compressionOption = o.compression;
    if (rc == 0) rc = PYX_SetResolutionInfo(&h, &rec);
  }
  if (rc == 0) rc = PYX_SetJPEGCompression(&h, PYX_ALL_RESOLUTIONS, o.quality);
  if (rc == 0 && o.compression != 0)
    rc = PYX_SetCompressionParameters(&h, o.hSub, o.vSub, o.convert >= 0 ? o.convert : (rgb ? 1 : 0));
  const size_t row = size_t{width} * space.componentCount;
  for (uint32_t y = 0; rc == 0 && y < height; ++y) rc = PYX_WriteImageLine(&h, y, pixels.data() + row * y);
  // The handle is closed in any case; after a failure the caller removes the
  // file, so the flush runs without progress.
  const int closeRc = PYX_CloseImage(&h, rc == 0 ? o.progress : nullptr, size, o.progressUser);
  if (rc == 0) rc = closeRc;
  PYX_ExitToolkit();
  return rc;
}

// The settings of one encode call.
struct Settings {
  PYXWriteOptions options;
  std::string colour = "rgb";
  bool subsample = false;
  bool force = false;
};

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool EndsWithFpx(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext == ".fpx";
}

int EncodeOne(const std::string& input, const std::string& output, const Settings& set) {
  if (input == output || SameFile(input, output)) return FpxFail("encode", output, "is the input file");
  if (!set.force && !EndsWithFpx(output))
    return FpxFail("encode", output, "the output name must end in .fpx (--force writes it anyway)");
  struct stat st;
  if (!set.force && lstat(output.c_str(), &st) == 0)
    return FpxFail("encode", output, "exists (--force replaces it)");
  if (lstat(output.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return FpxFail("encode", output, "is a directory");

  std::vector<uint8_t> bytes;
  FpxPicture pic;
  std::string why;
  if (!FpxReadInputFile(input, bytes, why) || !FpxReadPicture(bytes, pic, why)) return FpxFail("encode", input, why);
  bytes = std::vector<uint8_t>();

  PYXWriteOptions options = set.options;
  PYXColorSpace_T space;
  std::vector<uint8_t> pixels;
  const size_t n = size_t{pic.width} * pic.height;
  if (set.colour == "mono") {
    space = PYXMakeColorSpace({PYX_COLOR_MONOCHROME});
    if (pic.channels == 1) {
      pixels = std::move(pic.pixels);
    } else {
      pixels.resize(n);
      for (size_t i = 0; i < n; ++i) {
        const uint8_t* c = &pic.pixels[i * 3];
        pixels[i] = static_cast<uint8_t>((299 * c[0] + 587 * c[1] + 114 * c[2] + 500) / 1000);
      }
    }
  } else {
    if (pic.channels == 1) {
      pixels.resize(n * 3);
      for (size_t i = 0; i < n; ++i) pixels[3 * i] = pixels[3 * i + 1] = pixels[3 * i + 2] = pic.pixels[i];
    } else {
      pixels = std::move(pic.pixels);
    }
    if (set.colour == "ycc") {
      space = PYXMakeColorSpace({PYX_COLOR_LUMINANCE, PYX_COLOR_CHROMA1, PYX_COLOR_CHROMA2});
      PYXColorConv conv(PYX_COCO_RGB_TO_YCC);
      uint8_t* d = pixels.data();
      const uint32_t line = pic.width * 3;
      if (conv.colorConvert(pic.width, pic.height, d, 3, line, d + 1, 3, line, d + 2, 3, line) != 0)
        return FpxFail("encode", input, "colour conversion to YCC failed");
    } else {
      space = PYXMakeColorSpace({PYX_COLOR_RED, PYX_COLOR_GREEN, PYX_COLOR_BLUE});
    }
  }
  pic.pixels = std::vector<uint8_t>();

  ProgressState progress;
  progress.show = isatty(STDERR_FILENO) && n >= 1000000;
  options.progress = showProgress;
  options.progressUser = &progress;

  // Written to a private temporary file beside OUT and moved into place when
  // whole: a failure or an interruption never leaves a partial file, and
  // without --force an OUT that appeared meanwhile is not replaced.
  vx410tool::PendingFile pending;
  if (!pending.Create(output, &why)) return FpxFail("encode", output, why);
  uint32_t size = 0;
  const int rc = writeThroughToolkit(pending.TempPath(), pic.width, pic.height, space, pixels, options,
                                     set.colour == "rgb", &size);
  if (rc != 0) {
    const std::string message = codeText(rc);
    return FpxFail("encode", output,
                   "writing failed (toolkit code " + std::to_string(rc) + ")" + (message.empty() ? "" : ": " + message));
  }
  switch (pending.CommitTo(set.force, &why)) {
    case vx410tool::PendingFile::Commit::kDone: break;
    case vx410tool::PendingFile::Commit::kExists: return FpxFail("encode", output, "exists (--force replaces it)");
    case vx410tool::PendingFile::Commit::kFailed: return FpxFail("encode", output, why);
  }
  std::printf("%s: %u x %u, %s, %s%s%s, %u bytes\n", output.c_str(), pic.width, pic.height, set.colour.c_str(),
              options.compression ? ("JPEG quality " + std::to_string(options.quality)).c_str() : "uncompressed",
              set.subsample ? ", subsampled" : "", options.singleColorTiles ? "" : ", every tile JPEG", size);
  return 0;
}

}  // namespace

int RunEncode(const FpxArgs& args) {
  FpxOptions o;
  if (!o.Parse("encode", args,
               {{"--quality", true}, {"--colour", true}, {"--color", true}, {"--subsample", false},
                {"--compression", true}, {"--plain", false}, {"--compat", false}, {"--force", false}}))
    return 2;
  Settings set;
  unsigned long long q = 0;
  if (const std::string* v = o.Value("--quality")) {
    if (!FpxParseNumber(*v, 0, 100, q)) return FpxUsageError("encode", "--quality takes 0..100, not " + *v);
    set.options.quality = static_cast<int>(q);
  }
  if (const std::string* v = o.Value("--colour") ? o.Value("--colour") : o.Value("--color")) {
    set.colour = *v;
    if (set.colour != "rgb" && set.colour != "ycc" && set.colour != "mono")
      return FpxUsageError("encode", "--colour takes rgb, ycc or mono, not " + *v);
  }
  if (const std::string* v = o.Value("--compression")) {
    if (*v == "jpeg") set.options.compression = 4;
    else if (*v == "none") set.options.compression = 0;
    else return FpxUsageError("encode", "--compression takes jpeg or none, not " + *v);
  }
  set.options.view = !o.Has("--plain");
  set.options.singleColorTiles = !o.Has("--compat");
  set.force = o.Has("--force");
  if (o.Has("--subsample")) {
    if (set.colour == "mono") return FpxUsageError("encode", "--subsample needs rgb or ycc colour");
    if (set.options.compression == 0) return FpxUsageError("encode", "--subsample needs JPEG compression");
    set.options.hSub = set.options.vSub = 2;
    set.subsample = true;
  }
  if (o.Has("--compat") && set.options.compression == 0)
    return FpxUsageError("encode", "--compat stores JPEG tiles: it cannot go with --compression none");
  const FpxArgs& files = o.Positional();
  if (files.size() < 2) return FpxUsageError("encode", "needs IN and OUT.fpx (or IN... DIR)");
  const std::string& last = files.back();
  struct stat st;
  const bool toDir = stat(last.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (files.size() > 2 && !toDir)
    return FpxUsageError("encode", "with several IN files the last argument must be a directory: " + last);
  if (!toDir) return EncodeOne(files[0], last, set);
  // Each IN becomes DIR/NAME.fpx; every file is tried, the status is the worst.
  int status = 0;
  for (size_t i = 0; i + 1 < files.size(); ++i) {
    std::string base = files[i].substr(files[i].find_last_of('/') + 1);
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    status = std::max(status, EncodeOne(files[i], last + "/" + base + ".fpx", set));
  }
  return status;
}
