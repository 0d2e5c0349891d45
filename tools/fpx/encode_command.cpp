// fpx encode: writes a BMP, PPM/PGM or JPEG picture as a FlashPix file.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// Before the JPEG library, whose TRUE and FALSE macros would clash with the
// platform's constants.
#include "toolkit/view/toolkit_api.h"

#include <jpeglib.h>

#include "toolkit/image/color_conv.h"
#include "toolkit/view/view_write.h"
#include "tools/fpx/commands.h"
#include "tools/fpx/fpx_system.h"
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

// Gives lines y0 .. y0 + count - 1 of the picture in the image's channel
// order; false with a reason when the input cannot be read.
using LineSource = std::function<bool(uint32_t y0, uint32_t count, uint8_t* out, std::string& why)>;

// Creates the file through the toolkit's entry functions: one handle created
// for writing, its settings, the lines (in bands from `lines`), and the close
// that writes and commits. A failure to read the input leaves `why` set.
int writeThroughToolkit(const std::string& path, uint32_t width, uint32_t height, const PYXColorSpace_T& space,
                        const LineSource& lines, const PYXWriteOptions& o, bool rgb, uint32_t* size,
                        std::string& why) {
  if (PYX_InitToolkit() != 0) return 6;
  PYXImageHandle h = nullptr;
  const std::string name = FpxToolkitName(path);
  int rc = PYX_CreateImageByFilename(width, height, 64, 64, &space, name.c_str(), &h, o.view ? 1 : 0);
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
  // The input comes in bands of lines, so that it is never held whole next to
  // the toolkit's copy.
  const size_t row = size_t{width} * space.componentCount;
  const uint32_t band = static_cast<uint32_t>(std::clamp<size_t>((size_t{1} << 20) / row, 1, 64));
  std::vector<uint8_t> buffer;
  bool readFailed = false;
  for (uint32_t y = 0; rc == 0 && y < height; y += band) {
    const uint32_t n = std::min(band, height - y);
    buffer.resize(row * n);
    if (!lines(y, n, buffer.data(), why)) {
      readFailed = true;
      break;
    }
    for (uint32_t i = 0; rc == 0 && i < n; ++i) rc = PYX_WriteImageLine(&h, y + i, buffer.data() + row * i);
  }
  std::vector<uint8_t>().swap(buffer);  // not needed while the lower resolutions are made
  // The handle is closed in any case; after a failure the caller removes the
  // file, so the flush runs without progress.
  const bool ok = rc == 0 && !readFailed;
  const int closeRc = PYX_CloseImage(&h, ok ? o.progress : nullptr, size, o.progressUser);
  if (rc == 0) rc = closeRc;
  PYX_ExitToolkit();
  return readFailed ? -1 : rc;
}

// The settings of one encode call.
struct Settings {
  PYXWriteOptions options;
  std::string colour = "rgb";
  bool subsample = false;
  bool force = false;
};

bool EndsWithFpx(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext == ".fpx";
}

int EncodeOne(const std::string& input, const std::string& output, const Settings& set) {
  if (input == output || FpxSameFile(input, output)) return FpxFail("encode", output, "is the input file");
  if (!set.force && !EndsWithFpx(output))
    return FpxFail("encode", output, "the output name must end in .fpx (--force writes it anyway)");
  FpxFileInfo st;
  if (!set.force && FpxPathInfo(output, false, st))
    return FpxFail("encode", output, "exists (--force replaces it)");
  if (FpxPathInfo(output, false, st) && st.directory) return FpxFail("encode", output, "is a directory");

  FpxPictureReader reader;
  std::string why;
  if (!reader.Open(input, why)) return FpxFail("encode", input, why);
  const uint32_t width = reader.width(), height = reader.height();
  const bool grey = reader.channels() == 1;

  PYXWriteOptions options = set.options;
  PYXColorSpace_T space;
  if (set.colour == "mono") space = PYXMakeColorSpace({PYX_COLOR_MONOCHROME});
  else if (set.colour == "ycc") space = PYXMakeColorSpace({PYX_COLOR_LUMINANCE, PYX_COLOR_CHROMA1, PYX_COLOR_CHROMA2});
  else space = PYXMakeColorSpace({PYX_COLOR_RED, PYX_COLOR_GREEN, PYX_COLOR_BLUE});
  // Each band of the input in the image's colour space.
  std::vector<uint8_t> source;
  PYXColorConv toYcc(PYX_COCO_RGB_TO_YCC);
  LineSource lines = [&](uint32_t, uint32_t count, uint8_t* out, std::string& reason) {
    const size_t n = size_t{width} * count;
    const bool same = (set.colour == "mono") == grey;
    uint8_t* in = out;
    if (!same) {
      source.resize(n * reader.channels());
      in = source.data();
    }
    if (!reader.ReadLines(in, count, reason)) return false;
    if (set.colour == "mono") {
      if (!grey)
        for (size_t i = 0; i < n; ++i) {
          const uint8_t* c = &in[i * 3];
          out[i] = static_cast<uint8_t>((299 * c[0] + 587 * c[1] + 114 * c[2] + 500) / 1000);
        }
      return true;
    }
    if (grey)
      for (size_t i = 0; i < n; ++i) out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = in[i];
    if (set.colour == "ycc") {
      const uint32_t line = width * 3;
      if (toYcc.colorConvert(width, count, out, 3, line, out + 1, 3, line, out + 2, 3, line) != 0)
        return reason = "colour conversion to YCC failed", false;
    }
    return true;
  };
  const size_t n = size_t{width} * height;

  ProgressState progress;
  progress.show = FpxIsTerminal(stderr) && n >= 1000000;
  options.progress = showProgress;
  options.progressUser = &progress;

  // Written to a private temporary file beside OUT and moved into place when
  // whole: a failure or an interruption never leaves a partial file, and
  // without --force an OUT that appeared meanwhile is not replaced.
  vx410tool::PendingFile pending;
  if (!pending.Create(output, &why)) return FpxFail("encode", output, why);
  uint32_t size = 0;
  const int rc = writeThroughToolkit(pending.TempPath(), width, height, space, lines, options, set.colour == "rgb",
                                     &size, why);
  if (rc == -1) return FpxFail("encode", input, why);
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
  std::printf("%s: %u x %u, %s, %s%s%s, %u bytes\n", output.c_str(), width, height, set.colour.c_str(),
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
  FpxFileInfo st;
  const bool toDir = FpxPathInfo(last, true, st) && st.directory;
  if (files.size() > 2 && !toDir)
    return FpxUsageError("encode", "with several IN files the last argument must be a directory: " + last);
  if (!toDir) return EncodeOne(files[0], last, set);
  // Each IN becomes DIR/NAME.fpx; every file is tried, the status is the worst.
  int status = 0;
  for (size_t i = 0; i + 1 < files.size(); ++i) {
    std::string base = files[i].substr(FpxNameStart(files[i]));
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    status = std::max(status, EncodeOne(files[i], last + "/" + base + ".fpx", set));
  }
  return status;
}
