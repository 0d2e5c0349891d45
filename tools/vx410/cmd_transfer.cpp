// get, thumbnails, capture and delete: pictures out of the camera, in, and
// away.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>

#include "platform/tempfile.h"
#include "tools/vx410/command.h"
#include "tools/vx410/pattern.h"
#include "tools/vx410/ranges.h"
#include "tools/vx410/safe_output.h"
#include "tools/vx410/sheet.h"
#include "tools/vx410/signals.h"
#include "tools/vx410/system.h"

namespace vx410tool {

namespace {

enum class Format { kBmp, kNative, kThumbnail };

// The names match the text ParseFormat accepts.
const char* FormatName(Format f) {
  return f == Format::kBmp ? "bmp" : f == Format::kNative ? "native" : "thumbnail";
}

// The comparison is case-sensitive: "BMP" is rejected.
Format ParseFormat(const std::string& text) {
  if (text == "bmp") return Format::kBmp;
  if (text == "native") return Format::kNative;
  if (text == "thumbnail") return Format::kThumbnail;
  throw UsageError("--format takes bmp, native or thumbnail, not '" + text + "'");
}

// kRefuse is the default, kSkip comes from --skip-existing, and kReplace from --force.
enum class Existing { kRefuse, kSkip, kReplace };

// One Plan is made per picture before any transfer; skip marks a target that exists while kSkip is
// chosen.
struct Plan {
  int number = 0;
  std::string target;
  long resolution = 0;  // bitmap copies: the picture's resolution number
  long width = 0, height = 0;
  std::string extension;
  bool skip = false;
};

std::string Lower(std::string s) {
  // The cast to unsigned char keeps tolower away from negative char values.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Selects picture `number` and reads what names its file.
PictureFacts Facts(CameraControl& c, int number, Format format) {
  // Selecting the picture makes the CurImage reads that follow describe it; a refusal throws.
  c.Put("CurrentImage", Variant::I4(number));
  c.CheckLastError("CurrentImage");
  PictureFacts f;
  f.number = number;
  Variant v;
  // A failed name read is tolerated. The extension is cut at the last dot unless that dot is the
  // first character, so "IMG0007.JPG" gives "IMG0007" while ".x" stays whole.
  if (SUCCEEDED(c.Invoke("CurImageName", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &v, nullptr))) {
    f.name = v.ToText();
    size_t dot = f.name.rfind('.');
    if (dot != std::string::npos && dot > 0) f.name.resize(dot);
  }
  if (f.name.empty()) {
    char buffer[32];
    // For example, picture 7 with no usable name becomes "picture00007".
    std::snprintf(buffer, sizeof buffer, "picture%05d", number);
    f.name = buffer;
  }
  // Native copies take the camera's file type lowercased, e.g. "JPG" gives "jpg"; bitmap and
  // thumbnail copies are always "bmp". GetText throws when the type cannot be read.
  f.extension = format == Format::kNative ? Lower(c.GetText("CurImageFileType")) : "bmp";
  Variant taken;
  SYSTEMTIME st{};
  // The date fields are filled only for a VT_DATE value that converts; otherwise they keep their
  // PictureFacts defaults.
  if (SUCCEEDED(c.Invoke("CurImageTimeStamp", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &taken, nullptr)) &&
      taken.Type() == VT_DATE && VariantTimeToSystemTime(taken.Get()->date, &st)) {
    f.year = st.wYear;
    f.month = st.wMonth;
    f.day = st.wDay;
    f.hour = st.wHour;
    f.minute = st.wMinute;
    f.second = st.wSecond;
  }
  return f;
}

// The picture's resolution number for a bitmap copy: the largest unless
// `wanted` names one (a number, or WIDTHxHEIGHT).
void ChooseResolution(CameraControl& c, Format format, const std::optional<std::string>& wanted, Plan* plan) {
  if (format == Format::kNative) return;
  long count = c.GetLong("NumCurImageResolutions");
  // By default a thumbnail uses resolution 1 and a bitmap the highest number, count.
  long chosen = format == Format::kThumbnail ? 1 : count;
  if (wanted) {
    size_t x = wanted->find('x');
    if (x == std::string::npos) {
      // A plain number must lie in 1..count, and the error names the picture.
      chosen = ParseLong(*wanted, 1, count, "--resolution for picture " + std::to_string(plan->number));
    } else {
      chosen = 0;
      // The text must equal the read values exactly. For example, "640x480" matches only the
      // resolution whose reads give 640 and 480, while "640X480" holds no lowercase 'x' and fails
      // as a number above.
      for (long i = 1; i <= count && !chosen; ++i)
        if (std::to_string(c.GetLong("CurImageHorzResolution", {Variant::I4(i)})) + "x" +
                std::to_string(c.GetLong("CurImageVertResolution", {Variant::I4(i)})) ==
            *wanted)
          chosen = i;
      if (!chosen) throw UsageError("picture " + std::to_string(plan->number) + " has no resolution " + *wanted);
    }
  }
  plan->resolution = chosen;
  plan->width = c.GetLong("CurImageHorzResolution", {Variant::I4(chosen)});
  plan->height = c.GetLong("CurImageVertResolution", {Variant::I4(chosen)});
  // LastError is checked once after both reads of the chosen resolution.
  c.CheckLastError("CurImageHorzResolution");
}

// Works out every target first, so that a clash or an existing file stops
// the command before anything is transferred.
std::vector<Plan> MakePlans(CameraControl& c, const std::vector<int>& numbers, Format format,
                            const std::optional<std::string>& resolution, const std::string& pattern,
                            Existing existing) {
  std::vector<Plan> plans;
  std::set<std::string> targets;
  for (int number : numbers) {
    PictureFacts facts = Facts(c, number, format);
    Plan plan;
    plan.number = number;
    plan.extension = facts.extension;
    ChooseResolution(c, format, resolution, &plan);
    plan.target = ExpandPattern(pattern, facts);
    // A pattern that gives the same name for two selected pictures stops the command here, before
    // anything has been copied.
    if (!targets.insert(plan.target).second)
      throw UsageError("the output pattern gives " + plan.target + " for more than one picture",
                       "put %n (the picture number) in the pattern");
    // An existing target either stops the command or is skipped. Under kReplace it is planned as
    // usual and replaced at commit time.
    if (PathExists(plan.target)) {
      if (existing == Existing::kRefuse)
        throw ToolError(kExitFile, plan.target + " exists; not overwritten",
                        "--force replaces it, --skip-existing leaves it and goes on");
      plan.skip = existing == Existing::kSkip;
    }
    plans.push_back(plan);
  }
  return plans;
}

std::string Basename(const std::string& path) {
  // Only '/' separates directories here; a path without one is returned whole.
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Copies one planned picture into place; false when cancelled (nothing is
// left behind then). Failures throw.
bool Fetch(Context& context, const Plan& plan, Format format, bool replace, Json* record) {
  CameraControl& c = context.Camera();
  // Planning left the last planned picture selected, so this one is selected again.
  c.Put("CurrentImage", Variant::I4(plan.number));
  c.CheckLastError("CurrentImage");
  // The control writes to the pending file's temporary path; only CommitTo below puts the result
  // at the target.
  PendingFile pending;
  std::string error;
  if (!pending.Create(plan.target, &error)) throw ToolError(kExitFile, error);
  double expected = 0;
  if (format != Format::kNative) {
    // The expected size is a 54-byte header plus 3-byte pixel rows padded to a multiple of 4. For
    // example, 96 x 72 gives 288 bytes per row, 288 x 72 = 20736, plus 54 makes 20790. Width 5
    // gives 15 bytes, padded to 16. Native copies have no expected size.
    double stride = static_cast<double>((plan.width * 3 + 3) / 4 * 4);
    expected = 54 + stride * static_cast<double>(plan.height);
  }
  ProgressReporter progress(ProgressReporter::ModeFor(context.options.quiet), stderr);
  progress.Start(Basename(plan.target), expected);
  bool done = false;
  try {
    done = format == Format::kNative
               ? c.RunAsync("CopyCurImageToNativeFile", {Variant::Str(pending.TempPath())},
                            [&](int p) { progress.Update(p); }, true, kExitTransfer)
               : c.RunAsync("CopyCurImageToBMPFile", {Variant::I4(plan.resolution), Variant::Str(pending.TempPath())},
                            [&](int p) { progress.Update(p); }, true, kExitTransfer);
  } catch (...) {
    progress.Finish(false);
    throw;
  }
  if (!done) {
    progress.Finish(false);
    return false;
  }
  // An operation that reports success but leaves an empty or missing file still fails.
  long long size = FileSize(pending.TempPath());
  if (size <= 0) {
    progress.Finish(false);
    throw ToolError(kExitTransfer, "picture " + std::to_string(plan.number) + ": the control wrote no data");
  }
  progress.Finish(true, static_cast<double>(size));
  // Without replace, a file that appeared at the target after planning is not overwritten.
  switch (pending.CommitTo(replace, &error)) {
    case PendingFile::Commit::kDone: break;
    case PendingFile::Commit::kExists:
      throw ToolError(kExitFile, plan.target + " appeared meanwhile; not overwritten",
                      "--force replaces it, --skip-existing leaves it and goes on");
    case PendingFile::Commit::kFailed: throw ToolError(kExitFile, error);
  }
  (*record)["status"] = "saved";
  (*record)["bytes"] = size;
  if (context.Text())
    std::printf("%d -> %s (%s)\n", plan.number, plan.target.c_str(), FormatBytes(static_cast<double>(size)).c_str());
  // Stdout is flushed so each saved line is out before the next picture's progress on standard
  // error.
  std::fflush(stdout);
  return true;
}

Json PlanJson(const Plan& plan, Format format) {
  Json j;
  j["number"] = plan.number;
  j["file"] = plan.target;
  // Thumbnails are recorded as "bmp" too; native copies get the camera's extension and no size.
  j["format"] = format == Format::kNative ? plan.extension : "bmp";
  if (format != Format::kNative) {
    j["width"] = plan.width;
    j["height"] = plan.height;
  }
  return j;
}

ToolError Cancelled(const std::string& target) {
  return ToolError(kExitCancelled, "cancelled; " + target + " was not written");
}

struct GetOptions {
  Format format = Format::kBmp;
  std::optional<std::string> resolution;
  std::string pattern;
  Existing existing = Existing::kRefuse;
};

// With formatOption false, --format is not read here: thumbnails are always thumbnails, and
// capture reads --format itself.
GetOptions ParseGetOptions(OptionParser& options, Format defaultFormat, bool formatOption) {
  GetOptions o;
  o.format = defaultFormat;
  if (formatOption)
    if (auto f = options.Value("--format")) o.format = ParseFormat(*f);
  o.resolution = options.Value("--resolution");
  // --resolution is accepted only for bmp copies.
  if (o.resolution && o.format != Format::kBmp)
    throw UsageError(std::string("--resolution applies to bmp copies; ") + FormatName(o.format) +
                     (o.format == Format::kNative ? " copies are the camera's full file" : " copies are 96 x 72"));
  bool skip = options.Flag("--skip-existing");
  bool force = options.Flag("--force");
  if (skip && force) throw UsageError("--skip-existing and --force exclude each other");
  o.existing = skip ? Existing::kSkip : force ? Existing::kReplace : Existing::kRefuse;
  // Defaults: "%N-thumb.%f" for thumbnails and "%N.%f" otherwise.
  o.pattern = options.Value("--output").value_or(o.format == Format::kThumbnail ? "%N-thumb.%f" : "%N.%f");
  std::string error;
  // The pattern is checked while parsing options, before any camera is opened.
  if (!CheckPattern(o.pattern, &error)) throw UsageError(error, "'vx410 get --help' lists the % sequences");
  return o;
}

// Downloads the pictures by plan, recording each in doc["files"].
int FetchAll(Context& context, const std::vector<Plan>& plans, const GetOptions& o) {
  // The array is placed in the document first, so records of finished pictures are still there
  // when a later one throws.
  Json& files = context.doc["files"] = Json::array();
  for (const Plan& plan : plans) {
    Json record = PlanJson(plan, o.format);
    if (plan.skip) {
      record["status"] = "skipped";
      files.push_back(record);
      if (context.Text()) std::printf("%d -> %s exists, skipped\n", plan.number, plan.target.c_str());
      continue;
    }
    // Ctrl-C is checked between pictures; the ones already saved stay saved.
    if (Interrupted()) throw Cancelled(plan.target);
    if (!Fetch(context, plan, o.format, o.existing == Existing::kReplace, &record)) throw Cancelled(plan.target);
    files.push_back(record);
  }
  return kExitOk;
}

}  // namespace

// ---- get -----------------------------------------------------------------------------

int RunGet(Context& context, const Args& args) {
  OptionParser options("get", args);
  GetOptions o = ParseGetOptions(options, Format::kBmp, true);
  Args rest = options.Positionals();
  if (rest.size() != 1) throw UsageError("get needs one picture selection: N, N-M, N,M,... or all");
  CameraControl& c = context.Camera();
  long total = c.GetLong("TotalImages");
  std::vector<int> numbers;
  std::string error;
  // The selection is checked against the picture count. An empty result, such as "all" on an empty
  // camera, ends with a note and exit 0.
  if (!ParsePictureSelection(rest[0], static_cast<int>(total), &numbers, &error)) throw UsageError(error);
  if (numbers.empty()) {
    context.doc["files"] = Json::array();
    c.Note("no pictures in the camera");
    return kExitOk;
  }
  // All plans are made before the first transfer, so clashes and existing files stop the command
  // before any copy.
  return FetchAll(context, MakePlans(c, numbers, o.format, o.resolution, o.pattern, o.existing), o);
}

// ---- thumbnails ------------------------------------------------------------------------

int RunThumbnails(Context& context, const Args& args) {
  OptionParser options("thumbnails", args);
  // --sheet is read before the shared options, which leaves the pattern and existing-file handling
  // to apply to the single sheet.
  std::optional<std::string> sheet = options.Value("--sheet");
  GetOptions o = ParseGetOptions(options, Format::kThumbnail, false);
  Args rest = options.Positionals();
  if (rest.size() > 1) throw UsageError("thumbnails takes at most one picture selection");
  std::string selection = rest.empty() ? "all" : rest[0];
  CameraControl& c = context.Camera();
  long total = c.GetLong("TotalImages");
  std::vector<int> numbers;
  std::string error;
  if (!ParsePictureSelection(selection, static_cast<int>(total), &numbers, &error)) throw UsageError(error);
  if (!sheet) {
    if (numbers.empty()) {
      context.doc["files"] = Json::array();
      c.Note("no pictures in the camera");
      return kExitOk;
    }
    // No resolution is passed, so ChooseResolution uses resolution 1 for each thumbnail.
    return FetchAll(context, MakePlans(c, numbers, o.format, std::nullopt, o.pattern, o.existing), o);
  }

  // Unlike plain thumbnails, a sheet with no pictures fails.
  if (numbers.empty()) throw ToolError(kExitFailed, "no pictures in the camera: no contact sheet to make");
  context.doc["sheet"] = *sheet;
  // Without MakePlans, the sheet's own target is checked here against the existing-file rule.
  if (PathExists(*sheet)) {
    if (o.existing == Existing::kRefuse)
      throw ToolError(kExitFile, *sheet + " exists; not overwritten",
                      "--force replaces it, --skip-existing leaves it");
    if (o.existing == Existing::kSkip) {
      context.doc["status"] = "skipped";
      if (context.Text()) std::printf("%s exists, skipped\n", sheet->c_str());
      return kExitOk;
    }
  }
  PendingFile pending;
  if (!pending.Create(*sheet, &error)) throw ToolError(kExitFile, error);

  std::vector<SheetItem> items;
  ProgressReporter progress(ProgressReporter::ModeFor(context.options.quiet), stderr);
  progress.Start(Basename(*sheet), 0);
  const int count = static_cast<int>(numbers.size());
  try {
    for (int i = 0; i < count; ++i) {
      c.Put("CurrentImage", Variant::I4(numbers[i]));
      c.CheckLastError("CurrentImage");
      vx410::TempFile thumb("vxt");
      if (!thumb.Ok()) throw ToolError(kExitFile, "cannot make a temporary file");
      // Progress is spread over the whole sheet. For example, the third of 4 pictures (i = 2) at
      // 50 % shows (200 + 50) / 4 = 62.
      bool done = c.RunAsync("CopyCurImageToBMPFile", {Variant::I4(1), Variant::Str(thumb.Path())},
                             [&](int p) { progress.Update((i * 100 + p) / count); }, true, kExitTransfer);
      if (!done) {
        progress.Finish(false);
        throw Cancelled(*sheet);
      }
      std::ifstream in(thumb.Path(), std::ios::binary);
      // The whole thumbnail file is read into memory for decoding.
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      SheetItem item{numbers[i], {}};
      // A thumbnail that does not decode as a 24-bit bitmap ends the command with kExitTransfer.
      if (!DecodeBmp24(bytes, &item.thumbnail, &error))
        throw ToolError(kExitTransfer, "thumbnail of picture " + std::to_string(numbers[i]) + ": " + error);
      items.push_back(std::move(item));
    }
  } catch (...) {
    progress.Finish(false);
    throw;
  }
  // The sheet is composed only after every thumbnail has been fetched.
  RgbImage image = ComposeSheet(items);
  FILE* file = OpenFile(pending.TempPath(), "wb");
  if (!file) throw ToolError(kExitFile, "cannot write " + pending.TempPath());
  bool written = WritePng(file, image, &error);
  // A close failure counts only when writing itself succeeded, so an earlier write error keeps its
  // own message.
  if (std::fclose(file) != 0 && written) {
    written = false;
    error = "cannot write " + pending.TempPath();
  }
  if (!written) throw ToolError(kExitFile, *sheet + ": " + error);
  long long size = FileSize(pending.TempPath());
  progress.Finish(true, static_cast<double>(size));
  switch (pending.CommitTo(o.existing == Existing::kReplace, &error)) {
    case PendingFile::Commit::kDone: break;
    case PendingFile::Commit::kExists: throw ToolError(kExitFile, *sheet + " appeared meanwhile; not overwritten");
    case PendingFile::Commit::kFailed: throw ToolError(kExitFile, error);
  }
  context.doc["status"] = "saved";
  context.doc["width"] = image.width;
  context.doc["height"] = image.height;
  Json pictures = Json::array();
  for (int n : numbers) pictures.push_back(n);
  context.doc["pictures"] = pictures;
  if (context.Text())
    std::printf("contact sheet of %d picture%s -> %s (%d x %d)\n", count, count == 1 ? "" : "s", sheet->c_str(),
                image.width, image.height);
  return kExitOk;
}

// ---- capture -----------------------------------------------------------------------------

int RunCapture(Context& context, const Args& args) {
  OptionParser options("capture", args);
  bool download = options.Flag("--download");
  bool keep = options.Flag("--keep");
  std::optional<std::string> format = options.Value("--format");
  // Capture defaults to native copies unless --format is given.
  GetOptions o = ParseGetOptions(options, format ? ParseFormat(*format) : Format::kNative, false);
  if (!options.Positionals().empty()) throw UsageError("capture takes no arguments");
  CameraControl& c = context.Camera();
  long before = c.GetLong("TotalImages");
  // If the call or LastError fails, the command exits with kExitTransfer.
  c.Call("TakePicture", {Variant::I4(0)}, kExitTransfer);
  c.CheckLastError("TakePicture", kExitTransfer);
  long after = c.GetLong("TotalImages");
  // The new picture is taken to be the highest number. A count that did not grow means nothing was
  // taken.
  if (after <= before) throw ToolError(kExitTransfer, "the camera took no picture");
  int number = static_cast<int>(after);
  context.doc["captured"] = number;
  if (context.Text()) std::printf("took picture %d\n", number);
  // An interrupt here leaves the new picture in the camera.
  if (Interrupted()) throw ToolError(kExitCancelled, "cancelled after taking picture " + std::to_string(number));
  bool deleted = false;
  if (download) {
    std::vector<Plan> plans = MakePlans(c, {number}, o.format, o.resolution, o.pattern, o.existing);
    // Failures throw out of FetchAll, before the delete below, so the picture stays in the camera.
    FetchAll(context, plans, o);
    // The single record is moved from "files" to "file".
    context.doc["file"] = context.doc["files"][0];
    context.doc.erase("files");
    // The picture is deleted only after a real download, not a skipped one, and only without
    // --keep.
    if (!keep && !plans[0].skip) {
      c.Put("CurrentImage", Variant::I4(number));
      c.CheckLastError("CurrentImage");
      c.Call("DeleteCurrentImage");
      deleted = true;
      if (context.Text()) std::printf("deleted picture %d from the camera (--keep keeps it)\n", number);
    }
  }
  context.doc["deleted"] = deleted;
  context.doc["pictures"] = c.GetLong("TotalImages");
  return kExitOk;
}

// ---- delete ---------------------------------------------------------------------------------

int RunDelete(Context& context, const Args& args) {
  OptionParser options("delete", args);
  bool yes = options.Flag("--yes");
  Args rest = options.Positionals();
  if (rest.size() != 1) throw UsageError("delete needs N, a selection such as 2-4, or all");
  CameraControl& c = context.Camera();
  long total = c.GetLong("TotalImages");
  if (rest[0] == "all") {
    if (total == 0) {
      context.doc["deleted"] = 0;
      context.doc["pictures"] = 0;
      if (context.Text()) std::printf("no pictures to delete\n");
      return kExitOk;
    }
    if (!yes) {
      // Asking needs both standard input and standard error on a terminal; otherwise --yes is
      // required.
      if (!InputIsTerminal() || !ErrorIsTerminal())
        throw UsageError("delete all asks for confirmation on a terminal; give --yes to delete without asking");
      std::fprintf(stderr, "Delete all %ld pictures from the camera on port %d? This cannot be undone. [y/N] ", total,
                   c.OpenPort());
      std::fflush(stderr);
      char answer[16] = {};
      // Only an answer starting with y or Y confirms; end of input or anything else deletes
      // nothing.
      if (!std::fgets(answer, sizeof answer, stdin) || (answer[0] != 'y' && answer[0] != 'Y'))
        throw ToolError(kExitFailed, "not confirmed; nothing deleted");
    }
    ProgressReporter progress(ProgressReporter::ModeFor(context.options.quiet), stderr);
    progress.Start("deleting " + std::to_string(total) + " pictures", 0);
    try {
      // DeleteAllImages is not cancellable, and its failure exits with kExitFailed.
      c.RunAsync("DeleteAllImages", {}, [&](int p) { progress.Update(p); }, false, kExitFailed);
    } catch (...) {
      progress.Finish(false);
      throw;
    }
    progress.Finish(true);
    // The reported number is the difference in picture counts before and after the deletion.
    long left = c.GetLong("TotalImages");
    context.doc["deleted"] = total - left;
    context.doc["pictures"] = left;
    if (context.Text()) std::printf("deleted %ld pictures\n", total - left);
    // An interrupt during the deletion is reported only after it has finished.
    if (Interrupted()) throw ToolError(kExitCancelled, "interrupted after deleting the pictures");
    return kExitOk;
  }
  std::vector<int> numbers;
  std::string error;
  if (!ParsePictureSelection(rest[0], static_cast<int>(total), &numbers, &error)) throw UsageError(error);
  // Later pictures move down when one is deleted: the highest goes first.
  std::sort(numbers.rbegin(), numbers.rend());
  Json& deleted = context.doc["deleted"] = Json::array();
  for (int n : numbers) {
    // Ctrl-C is checked before each picture, and the pictures already deleted stay listed in
    // "deleted".
    if (Interrupted()) throw ToolError(kExitCancelled, "cancelled before deleting picture " + std::to_string(n));
    c.Put("CurrentImage", Variant::I4(n));
    c.CheckLastError("CurrentImage");
    c.Call("DeleteCurrentImage");
    deleted.push_back(n);
    if (context.Text()) std::printf("deleted picture %d\n", n);
  }
  context.doc["pictures"] = c.GetLong("TotalImages");
  return kExitOk;
}

}  // namespace vx410tool
