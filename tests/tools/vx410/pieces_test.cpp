// The parts of vx410 that need no camera: picture selections, name
// patterns, safe file writes, progress text, typed call arguments, BMP
// reading and contact-sheet layout.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "../../platform/common/private_env.h"
#include "tools/vx410/automation.h"
#include "tools/vx410/pattern.h"
#include "tools/vx410/progress.h"
#include "tools/vx410/ranges.h"
#include "tools/vx410/safe_output.h"
#include "tools/vx410/sheet.h"

namespace fs = std::filesystem;
using namespace vx410tool;

namespace {

// ---- selections ----------------------------------------------------------------

TEST(PictureSelection, AcceptedForms) {
  // Each case pairs a selection with the numbers expected on a camera holding 5 pictures; written
  // order is kept ("3,1" gives 3 then 1) and a number already chosen is not repeated ("1-2,5,2"
  // gives 1, 2, 5).
  struct Case {
    const char* text;
    std::vector<int> numbers;
  } cases[] = {
      {"2", {2}},        {"1-3", {1, 2, 3}}, {"3,1", {3, 1}}, {"1-2,5,2", {1, 2, 5}},
      {"all", {1, 2, 3, 4, 5}}, {"5-5", {5}},
  };
  for (const Case& c : cases) {
    std::vector<int> numbers;
    std::string error;
    EXPECT_TRUE(ParsePictureSelection(c.text, 5, &numbers, &error)) << c.text << ": " << error;
    EXPECT_EQ(numbers, c.numbers) << c.text;
  }
  // The vector starts non-empty so the check proves that "all" on an empty camera clears the
  // output rather than leaving old numbers in it.
  std::vector<int> none = {7};
  std::string error;
  EXPECT_TRUE(ParsePictureSelection("all", 0, &none, &error));
  EXPECT_TRUE(none.empty());
}

TEST(PictureSelection, RefusalsSayWhy) {
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"0", "picture 0 does not exist: the camera holds 5 pictures"},
      {"6", "picture 6 does not exist"},
      {"2-9", "picture 9 does not exist"},
      {"4-2", "runs backwards"},
      {"", "no picture"},
      {"1,", "'' is not a picture number"},
      {"x", "'x' is not a picture number"},
      {"-3", "is not a picture number"},
      {"1-", "is not a picture number"},
      {"+1", "is not a picture number"},
      {"1234567890", "is not a picture number"},
  };
  // Both a false return and an error containing the reason are required; the reasons are
  // substrings, so the wording may grow as long as it keeps these phrases.
  for (const Case& c : cases) {
    std::vector<int> numbers;
    std::string error;
    EXPECT_FALSE(ParsePictureSelection(c.text, 5, &numbers, &error)) << c.text;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << ": " << error;
  }
  std::vector<int> numbers;
  std::string error;
  // Unlike "all" above, a single number on an empty camera is refused, and the message reports the
  // count 0.
  EXPECT_FALSE(ParsePictureSelection("1", 0, &numbers, &error));
  EXPECT_NE(error.find("holds 0 pictures"), std::string::npos) << error;
}

// ---- patterns --------------------------------------------------------------------

PictureFacts Facts() {
  // The expected names in the Pattern tests are derived from these fields; the one-digit month,
  // day, hour, minute and second check the zero padding, e.g. %H%M%S gives 080501.
  PictureFacts f;
  f.number = 7;
  f.name = "PIC00007";
  f.extension = "jpg";
  f.year = 2024;
  f.month = 3;
  f.day = 9;
  f.hour = 8;
  f.minute = 5;
  f.second = 1;
  return f;
}

TEST(Pattern, Expands) {
  struct Case {
    const char* pattern;
    const char* name;
  } cases[] = {
      {"%N.%f", "PIC00007.jpg"},
      {"shot-%n.%f", "shot-7.jpg"},
      {"%3n", "007"},
      {"%Y%m%d-%H%M%S.%f", "20240309-080501.jpg"},
      {"%y/%m/%n", "24/03/7"},
      {"100%%-%n", "100%-7"},
      {"plain", "plain"},
      {"dir/..", "dir/.._"},
  };
  for (const Case& c : cases) {
    std::string error;
    // ASSERT stops the test before ExpandPattern runs on a pattern CheckPattern refused.
    ASSERT_TRUE(CheckPattern(c.pattern, &error)) << c.pattern << ": " << error;
    EXPECT_EQ(ExpandPattern(c.pattern, Facts()), c.name) << c.pattern;
  }
}

TEST(Pattern, CameraTextCannotChooseAFolder) {
  // Slashes inside the camera's name become underscores and a bare ".." gains one, while the
  // pattern's own "out/" keeps its slash, so the name cannot climb out of the chosen folder.
  PictureFacts f = Facts();
  f.name = "../../etc/passwd";
  EXPECT_EQ(ExpandPattern("out/%N", f), "out/.._.._etc_passwd");
  f.name = "..";
  EXPECT_EQ(ExpandPattern("%N", f), ".._");
}

TEST(Pattern, RefusesUnknownAndUnfinishedSequences) {
  // Refused: an empty pattern, a lone or trailing %, an unknown letter, a width on %N, a two-digit
  // width, and a pattern ending in a slash.
  for (const char* bad : {"", "%", "pic%", "%q", "%3N", "%12n", "out/"}) {
    std::string error;
    EXPECT_FALSE(CheckPattern(bad, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

// ---- safe files ---------------------------------------------------------------------

std::string Read(const fs::path& p) {
  // A missing file gives an empty string, because the failed stream yields no characters.
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Counts only the entries directly in dir, which is enough to show no temporary file was left
// beside the target.
size_t Entries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Each test gets its own private folder; "out" is not created here, so the tests show that
// PendingFile makes missing folders itself.
class SafeOutput : public testing::Test {
 protected:
  PrivateEnv env;
  fs::path dir = env.Dir() / "out";
};

TEST_F(SafeOutput, WritesBesideTheTargetAndRenamesWhenDone) {
  PendingFile file;
  std::string error;
  std::string target = (dir / "sub" / "a.bmp").string();
  ASSERT_TRUE(file.Create(target, &error)) << error;
  // The temporary file lives in the target's own folder, so the commit is a rename within that
  // folder.
  EXPECT_EQ(fs::path(file.TempPath()).parent_path(), dir / "sub");  // folders are made
  struct stat st{};
  ASSERT_EQ(stat(file.TempPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // private while incomplete
  Write(file.TempPath(), "picture");
  // Until CommitTo, nothing may appear under the target name.
  EXPECT_FALSE(fs::exists(target));
  ASSERT_EQ(file.CommitTo(false, &error), PendingFile::Commit::kDone) << error;
  EXPECT_EQ(Read(target), "picture");
  // One entry left means the temporary file was renamed into place, not copied.
  EXPECT_EQ(Entries(dir / "sub"), 1u);
  // The umask can only be read by setting it, so it is set to 0 and restored at once; the
  // committed file must get the usual 0666 minus the umask, e.g. 0644 with umask 022.
  mode_t mask = umask(0);
  umask(mask);
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

TEST_F(SafeOutput, NeverReplacesWithoutBeingAskedAndDiscardLeavesNothing) {
  fs::create_directories(dir);
  std::string target = (dir / "a.bmp").string();
  Write(target, "old");
  std::string error;
  {
    PendingFile file;
    ASSERT_TRUE(file.Create(target, &error));
    Write(file.TempPath(), "new");
    // Without force an existing target yields kExists, and the old contents stay.
    EXPECT_EQ(file.CommitTo(false, &error), PendingFile::Commit::kExists);
    EXPECT_EQ(Read(target), "old");
  }  // the holder removes its temporary file
  // Leaving the scope destroyed the holder, which removed its temporary file, so only a.bmp
  // remains.
  EXPECT_EQ(Entries(dir), 1u);
  PendingFile file;
  ASSERT_TRUE(file.Create(target, &error));
  Write(file.TempPath(), "new");
  // With force set, the same commit replaces the target and leaves no second file.
  ASSERT_EQ(file.CommitTo(true, &error), PendingFile::Commit::kDone);
  EXPECT_EQ(Read(target), "new");
  EXPECT_EQ(Entries(dir), 1u);
}

TEST_F(SafeOutput, AFolderThatCannotBeMadeIsReported) {
  // A plain file where a folder is needed makes folder creation fail, and Create must report it.
  Write((env.Dir() / "plainfile").string(), "x");
  PendingFile file;
  std::string error;
  EXPECT_FALSE(file.Create((env.Dir() / "plainfile" / "a.bmp").string(), &error));
  EXPECT_NE(error.find("cannot create the folder"), std::string::npos) << error;
}

// ---- progress text -------------------------------------------------------------------

TEST(Progress, UnitsAndDurations) {
  // Below 1024 bytes the count is printed as it is; above, one decimal in KiB or MiB, e.g. 1536 /
  // 1024 = 1.5 KiB.
  EXPECT_EQ(FormatBytes(512), "512 B");
  EXPECT_EQ(FormatBytes(1536), "1.5 KiB");
  EXPECT_EQ(FormatBytes(3.5 * 1024 * 1024), "3.5 MiB");
  // Under an hour m:ss, beyond it h:mm:ss, e.g. 3723 s = 1 h 2 min 3 s gives 1:02:03; a negative
  // duration shows 0:00.
  EXPECT_EQ(FormatDuration(7), "0:07");
  EXPECT_EQ(FormatDuration(725), "12:05");
  EXPECT_EQ(FormatDuration(3723), "1:02:03");
  EXPECT_EQ(FormatDuration(-1), "0:00");
}

TEST(Progress, BarShowsPercentBytesRateAndTimeLeft) {
  // The expectations read this as 50 percent after 2 seconds of 2 MiB: 1 MiB done, 1 MiB / 2 s =
  // 512 KiB/s, and the remaining 1 MiB at that rate takes 0:02.
  ProgressSnapshot s{50, 2.0, 2048.0 * 1024};
  std::string bar = FormatProgressBar("PIC00001.bmp", s, 100);
  EXPECT_LE(bar.size(), 100u);
  EXPECT_NE(bar.find("PIC00001.bmp"), std::string::npos) << bar;
  EXPECT_NE(bar.find(" 50%"), std::string::npos) << bar;
  EXPECT_NE(bar.find("1.0 MiB / 2.0 MiB"), std::string::npos) << bar;
  EXPECT_NE(bar.find("512.0 KiB/s"), std::string::npos) << bar;
  EXPECT_NE(bar.find("0:02 left"), std::string::npos) << bar;
  size_t open = bar.find('['), close = bar.find(']');
  ASSERT_NE(close, std::string::npos);
  std::string cells = bar.substr(open + 1, close - open - 1);
  // At 50 percent half the cells, rounded down, are '#', and the rest are '.', so with an odd
  // width the extra cell stays empty.
  EXPECT_EQ(std::count(cells.begin(), cells.end(), '#'), static_cast<long>(cells.size() / 2)) << bar;
  EXPECT_EQ(std::count(cells.begin(), cells.end(), '.'), static_cast<long>(cells.size() - cells.size() / 2)) << bar;

  // Unknown size: no bytes; finished: the time taken instead of time left.
  ProgressSnapshot done{100, 4.0, 0};
  // A size of 0 counts as unknown, so no byte counts or rate are shown; at 100 percent the elapsed
  // 0:04 replaces the time left.
  std::string end = FormatProgressBar("x", done, 80);
  EXPECT_NE(end.find("100%"), std::string::npos);
  EXPECT_EQ(end.find("left"), std::string::npos);
  EXPECT_EQ(end.find("B/s"), std::string::npos);
  EXPECT_NE(end.find("0:04"), std::string::npos);

  // A narrow terminal shortens the label first and never overflows.
  std::string narrow = FormatProgressBar(std::string(60, 'n'), s, 60);
  EXPECT_LE(narrow.size(), 60u) << narrow;
  EXPECT_NE(narrow.find(" 50%"), std::string::npos) << narrow;
}

// Lines mode writes only at quarter steps: five lines, 0 percent from Start, 25, 50 and 75 from
// the updates and 100 from Finish, and no carriage return, since nothing is redrawn in place.
TEST(Progress, PlainLinesEveryQuarter) {
  PrivateEnv env;
  std::string path = (env.Dir() / "lines").string();
  FILE* out = std::fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  ProgressReporter r(ProgressReporter::Mode::kLines, out);
  r.Start("pic", 1000);
  for (int p = 1; p <= 99; ++p) r.Update(p);
  r.Finish(true, 1000);
  std::fclose(out);
  std::string text = Read(path);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;
  for (const char* pct : {"  0%", " 25%", " 50%", " 75%", "100%"}) EXPECT_NE(text.find(pct), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

// ---- call arguments --------------------------------------------------------------------

TEST(CallArguments, TypedAsScriptLiterals) {
  // Text without a prefix is typed as a script literal would be: integers that fit int16 become
  // VT_I2, larger ones VT_I4 and beyond int32 a double; decimals become VT_R8, true a bool and
  // other text a string. A "type:" prefix forces the type, and a date without a time gets
  // midnight.
  struct Case {
    const char* text;
    VARTYPE vt;
    const char* shown;
  } cases[] = {
      {"5", VT_I2, "5"},
      {"-20", VT_I2, "-20"},
      {"40000", VT_I4, "40000"},
      {"1.5", VT_R8, "1.5"},
      {"true", VT_BOOL, "true"},
      {"hello", VT_BSTR, "hello"},
      {"str:123", VT_BSTR, "123"},
      {"i4:7", VT_I4, "7"},
      {"i2:-7", VT_I2, "-7"},
      {"r4:0.5", VT_R4, "0.5"},
      {"bool:0", VT_BOOL, "false"},
      {"date:2024-05-01T12:30:15", VT_DATE, "2024-05-01 12:30:15"},
      {"date:2024-05-01", VT_DATE, "2024-05-01 00:00:00"},
      {"99999999999", VT_R8, "99999999999"},  // too large for int32: a double, as in a script
  };
  for (const Case& c : cases) {
    Variant v;
    std::string error;
    ASSERT_TRUE(Variant::FromArgument(c.text, &v, &error)) << c.text << ": " << error;
    EXPECT_EQ(v.Type(), c.vt) << c.text;
    EXPECT_EQ(v.ToText(), c.shown) << c.text;
  }
  // Refused: 40000 as int16 (beyond 32767), non-numeric or unfinished numbers, "yes" as a bool,
  // month 13 and hour 25; each needs a message.
  for (const char* bad : {"i2:40000", "i4:x", "r8:1e", "bool:yes", "date:2024-13-01", "date:2024-05-01 25:00"}) {
    Variant v;
    std::string error;
    EXPECT_FALSE(Variant::FromArgument(bad, &v, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

// ---- BMP reading and contact sheets -------------------------------------------------------

std::vector<uint8_t> Bmp(int width, int height, bool bottomUp, uint8_t seed) {
  // Rows are padded to a multiple of 4 bytes, e.g. width 5 gives 15 bytes rounded to 16; the
  // header takes 54 bytes, 14 for the file header and 40 for the info header.
  size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  std::vector<uint8_t> b(54 + stride * height, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, static_cast<uint32_t>(b.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  // A negative height marks top-down row order, a positive one bottom-up.
  put32(22, static_cast<uint32_t>(bottomUp ? height : -height));
  // One plane and 24 bits per pixel; every other header field stays zero.
  b[26] = 1;
  b[28] = 24;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The pixel of top-down row y, column x: blue, green, red on disk.
      size_t row = static_cast<size_t>(bottomUp ? height - 1 - y : y);
      uint8_t* p = &b[54 + row * stride + x * 3];
      // Each channel depends on x, y or both, so a flipped row order or swapped channels changes
      // the values the tests check.
      p[0] = static_cast<uint8_t>(seed + x);      // blue
      p[1] = static_cast<uint8_t>(seed + y);      // green
      p[2] = static_cast<uint8_t>(seed + x + y);  // red
    }
  return b;
}

TEST(Bmp, ReadsBothRowOrdersAsTopDownRgb) {
  for (bool bottomUp : {true, false}) {
    RgbImage image;
    std::string error;
    // Both row orders must decode to the same top-down image.
    ASSERT_TRUE(DecodeBmp24(Bmp(5, 3, bottomUp, 10), &image, &error)) << error;
    ASSERT_EQ(image.width, 5);
    ASSERT_EQ(image.height, 3);
    // Index (row × width + column) × 3; with seed 10 at row 2, column 4 the red is 10+4+2 = 16,
    // green 12 and blue 14, reversed from the blue, green, red order on disk.
    const uint8_t* p = &image.rgb[(2 * 5 + 4) * 3];  // row 2, column 4
    EXPECT_EQ(p[0], 10 + 4 + 2);
    EXPECT_EQ(p[1], 10 + 2);
    EXPECT_EQ(p[2], 10 + 4);
  }
}

TEST(Bmp, RefusesWhatItCannotRead) {
  // Cases: one byte short, an 8-bit depth, a height far beyond the data, and a bare signature;
  // each must fail with a message.
  std::vector<uint8_t> good = Bmp(4, 4, true, 0);
  std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
  std::vector<uint8_t> eightBit = good;
  eightBit[28] = 8;
  std::vector<uint8_t> hugeDeclared = good;
  hugeDeclared[22] = 0xFF;
  hugeDeclared[23] = 0xFF;  // 65535 rows declared, four there
  for (const auto& bad : {truncated, eightBit, hugeDeclared, std::vector<uint8_t>{'B', 'M'}}) {
    RgbImage image;
    std::string error;
    EXPECT_FALSE(DecodeBmp24(bad, &image, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(ContactSheet, GridGeometryAndThumbnailsInPlace) {
  std::vector<SheetItem> items;
  // Eight 96×72 thumbnails, each with a different seed so pixels in different positions differ.
  for (int i = 0; i < 8; ++i) {
    SheetItem item{i + 1, {}};
    std::string error;
    ASSERT_TRUE(DecodeBmp24(Bmp(96, 72, true, static_cast<uint8_t>(i * 20)), &item.thumbnail, &error));
    items.push_back(item);
  }
  RgbImage sheet = ComposeSheet(items);
  // Eight pictures: a row of six and a row of two.
  EXPECT_EQ(sheet.width, kSheetMargin + 6 * (96 + kSheetMargin));
  EXPECT_EQ(sheet.height, kSheetMargin + 2 * (72 + kSheetLabel + kSheetMargin));
  for (int i = 0; i < 8; ++i) {
    // Item i sits at column i % 6 and row i / 6, e.g. item 7 at column 1 of row 1.
    int left = kSheetMargin + i % 6 * (96 + kSheetMargin);
    int top = kSheetMargin + i / 6 * (72 + kSheetLabel + kSheetMargin);
    // Checking all four corners catches an offset or a clipped copy.
    for (int y : {0, 71})
      for (int x : {0, 95}) {
        const uint8_t* got = &sheet.rgb[(static_cast<size_t>(top + y) * sheet.width + left + x) * 3];
        const uint8_t* want = &items[i].thumbnail.rgb[(static_cast<size_t>(y) * 96 + x) * 3];
        EXPECT_EQ(got[0], want[0]) << i;
        EXPECT_EQ(got[1], want[1]) << i;
        EXPECT_EQ(got[2], want[2]) << i;
      }
    // The number under the thumbnail: some dark pixels in the label band,
    // white around the thumbnail.
    int dark = 0;
    for (int y = top + 72; y < top + 72 + kSheetLabel; ++y)
      for (int x = left; x < left + 96; ++x) dark += sheet.rgb[(static_cast<size_t>(y) * sheet.width + x) * 3] == 0;
    EXPECT_GT(dark, 10) << i;
    // The pixel just above each thumbnail's top-left corner is white margin (red channel 255).
    EXPECT_EQ(sheet.rgb[(static_cast<size_t>(top - 1) * sheet.width + left) * 3], 255);
  }
  // An empty list gives a sheet 0 wide.
  EXPECT_EQ(ComposeSheet({}).width, 0);
}

TEST(ContactSheet, PngReadsBack) {
  PrivateEnv env;
  RgbImage image;
  std::string error;
  ASSERT_TRUE(DecodeBmp24(Bmp(7, 5, true, 3), &image, &error));
  std::string path = (env.Dir() / "sheet.png").string();
  FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(WritePng(out, image, &error)) << error;
  std::fclose(out);

  png_image read{};
  read.version = PNG_IMAGE_VERSION;
  // Reads the file back with libpng's simplified API and compares it with the encoded image.
  ASSERT_TRUE(png_image_begin_read_from_file(&read, path.c_str()));
  EXPECT_EQ(read.width, 7u);
  EXPECT_EQ(read.height, 5u);
  read.format = PNG_FORMAT_RGB;
  // With RGB format PNG_IMAGE_SIZE is 7 × 5 × 3 = 105 bytes, the same layout as image.rgb; the row
  // stride 0 means rows are packed.
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(read));
  ASSERT_TRUE(png_image_finish_read(&read, nullptr, pixels.data(), 0, nullptr));
  EXPECT_EQ(pixels, image.rgb);
}

}  // namespace
