// fpx run as a process: safe writes and interruptions, plain and Pillow-
// compatible files read back, PNG in and out against Pillow, every class of
// bad input with its message, range errors, help and JSON read back.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Both paths come from build-time macros, so the tests run the binary that was just built and the
// helper script from the source tree.
const std::string kFpx = FPX_PATH;
const std::string kHelper = std::string(VX410_TEST_SOURCE_DIR) + "/tests/tools/fpx/pillow_helper.py";

struct Result {
  // Same convention as a shell, so an interrupt shows as 130 (SIGINT) and a termination as 143
  // (SIGTERM).
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

// Starts a program with its output in files; answers the pid.
pid_t Start(const std::vector<std::string>& argv, const std::string& out, const std::string& err) {
  pid_t pid = fork();
  if (pid == 0) {
    // Runs only in the child; both files are truncated, so each run starts with empty output.
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    int devnull = open("/dev/null", O_RDONLY);
    // Standard input is /dev/null, so the program under test gets end-of-file instead of waiting
    // on the terminal.
    dup2(devnull, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, so argv[0] must be a full path, such as kFpx or
    // /usr/bin/python3.
    execv(args[0], args.data());
    // If exec fails the child leaves with 127 through _exit, so the parent's test framework state
    // is not run a second time in the child.
    _exit(127);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  // Turns the raw wait status into the Result.status convention: the exit code, or 128 plus the
  // signal number.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class FpxTool : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the XXXXXX in place, which is why the string's writable buffer is passed;
    // an empty TMPDIR falls back to /tmp.
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/fpx-tool-test-XXXXXX";
    ASSERT_NE(mkdtemp(base.data()), nullptr);
    dir = base;
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string Path(const std::string& name) const { return dir + "/" + name; }

  Result Run(std::vector<std::string> args) {
    args.insert(args.begin(), kFpx);
    return RunProgram(args);
  }
  Result RunProgram(const std::vector<std::string>& argv) {
    Result r;
    // The capture files live in the test directory and are removed right after reading, so Others
    // never reports them.
    r.status = Wait(Start(argv, Path(".out"), Path(".err")));
    r.out = Slurp(Path(".out"));
    r.err = Slurp(Path(".err"));
    fs::remove(Path(".out"));
    fs::remove(Path(".err"));
    return r;
  }
  std::string Slurp(const std::string& path) {
    // A file that cannot be opened yields an empty string rather than an error.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // A picture made by Pillow (pillow_helper.py make).
  std::string Make(const std::string& kind, int w, int h, const std::string& name = "") {
    // Without a name the file is named after the kind, so the kind's extension decides the format
    // the helper writes.
    const std::string path = Path(name.empty() ? kind : name);
    Result r = RunProgram({"/usr/bin/python3", kHelper, "make", kind, std::to_string(w), std::to_string(h), path});
    EXPECT_EQ(r.status, 0) << kind << ": " << r.err;
    return path;
  }
  // Mean absolute difference of two pictures as Pillow reads them (-1: unreadable).
  double Diff(const std::string& a, const std::string& b) {
    Result r = RunProgram({"/usr/bin/python3", kHelper, "diff", a, b});
    // Any failure of the helper yields -1, which is why callers check that the difference is at
    // least 0 before comparing it to a limit.
    return r.status == 0 ? std::atof(r.out.c_str()) : -1;
  }
  // The directory's entries other than the ones named.
  std::vector<std::string> Others(std::initializer_list<std::string> known) {
    std::vector<std::string> left;
    // Used to show that no temporary or partial file was left in the directory.
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string n = e.path().filename().string();
      if (std::find(known.begin(), known.end(), n) == known.end()) left.push_back(n);
    }
    return left;
  }
  std::string Encode(const std::string& in, const std::string& out, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"encode", in, out};
    args.insert(args.end(), extra.begin(), extra.end());
    Result r = Run(args);
    // Only an EXPECT, so the path is returned even when encoding failed, and later checks then
    // report the missing file.
    EXPECT_EQ(r.status, 0) << in << ": " << r.err;
    return out;
  }

  std::string dir;
};

TEST_F(FpxTool, EncodeRefusesToOverwriteWithoutForce) {
  const std::string png = Make("rgb.png", 128, 64);
  const std::string fpx = Encode(png, Path("a.fpx"));
  const std::string before = Slurp(fpx);
  fs::create_directory(Path("sub"));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {{"encode", png, png}, 1, "fpx: encode: " + png + ": is the input file"},
      {{"encode", fpx, fpx, "--force"}, 1, "is the input file"},
      {{"encode", png, fpx}, 1, "fpx: encode: " + fpx + ": exists (--force replaces it)"},
      {{"encode", png, Path("a.png")}, 1, "the output name must end in .fpx (--force writes it anyway)"},
      {{"encode", png, Path("sub")}, 1, "fpx: encode: " + Path("sub/rgb.fpx") + ": "},
  };
  Write(Path("sub/rgb.fpx"), "keep");
  for (const auto& c : cases) {
    Result r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[1] << " " << c.args[2];
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_EQ(Slurp(fpx), before) << "the existing file is untouched";
  EXPECT_EQ(Slurp(Path("sub/rgb.fpx")), "keep");
  // With --force the existing output is replaced, and the changed quality makes the new bytes
  // differ from the old ones.
  EXPECT_EQ(Run({"encode", png, fpx, "--force", "--quality=50"}).status, 0);
  EXPECT_NE(Slurp(fpx), before) << "--force replaces it";
  EXPECT_EQ(Others({"rgb.png", "a.fpx", "sub"}), std::vector<std::string>{}) << "no temporary file left";
}

TEST_F(FpxTool, AnInterruptLeavesNothingAndEndsWith130Or143) {
  // Large enough that the writing takes a while after the temporary file exists.
  const uint32_t w = 3000, h = 2000;
  std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  ppm.reserve(ppm.size() + size_t{w} * h * 3);
  // Each pixel appends three bytes built from its index, giving 18,000,000 bytes of pixel data
  // after the header.
  for (uint32_t i = 0; i < w * h; ++i) ppm += {char(i % 251), char(i / w % 253), char(i * 7 % 256)};
  Write(Path("big.ppm"), ppm);
  ppm.clear();
  // Encoded once without interruption, so the decode case has a complete input file to read.
  const std::string big = Encode(Path("big.ppm"), Path("big.fpx"));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* output;
    int signal;
  } cases[] = {
      {"encode_sigint", {"encode", Path("big.ppm"), Path("out.fpx")}, "out.fpx", SIGINT},
      {"encode_sigterm", {"encode", Path("big.ppm"), Path("out.fpx")}, "out.fpx", SIGTERM},
      {"decode_sigint", {"decode", big, Path("out.bmp")}, "out.bmp", SIGINT},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), kFpx);
    // On a loaded machine the signal can land after the program finished
    // (or while it renames): then the complete output is there and nothing
    // else. Such a run proves nothing about interrupts and is tried again.
    bool interrupted = false;
    for (int attempt = 0; attempt < 5 && !interrupted; ++attempt) {
      const pid_t pid = Start(argv, Path("..out"), Path("..err"));
      // The signal goes once the temporary file is there: the write is under way.
      bool seen = false;
      // Polls up to 20000 times with a 1 ms sleep, about 20 seconds at most, until a name starting
      // with a dot, the output name and another dot appears.
      for (int i = 0; i < 20000 && !seen; ++i) {
        for (const auto& e : fs::directory_iterator(dir))
          seen = seen || e.path().filename().string().rfind(std::string(".") + c.output + ".", 0) == 0;
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      EXPECT_TRUE(seen) << c.name;
      kill(pid, c.signal);
      const int status = Wait(pid);
      fs::remove(Path("..out"));
      fs::remove(Path("..err"));
      // A run counts only as status 0 with the output present, or as death by the signal;
      // interrupted is true only when the signal won and no output exists.
      const bool finished = fs::exists(Path(c.output));
      EXPECT_TRUE(status == 128 + c.signal || (status == 0 && finished)) << c.name << ": status " << status;
      interrupted = status == 128 + c.signal && !finished;
      fs::remove(Path(c.output));
      // After the capture files and the output are removed, only the two inputs may remain, so any
      // leftover temporary file fails here.
      EXPECT_EQ(Others({"big.ppm", "big.fpx"}), std::vector<std::string>{}) << c.name << ": nothing left";
    }
    EXPECT_TRUE(interrupted) << c.name << ": never interrupted while writing";
  }
}

TEST_F(FpxTool, PlainFilesReadBack) {
  const std::string png = Make("rgb.png", 200, 130);
  const std::string plain = Encode(png, Path("plain.fpx"), {"--plain"});
  Result r = Run({"info", "--json", plain});
  ASSERT_EQ(r.status, 0) << r.err;
  json info = json::parse(r.out);
  EXPECT_EQ(info["kind"], "plain image");
  EXPECT_EQ(info["open_result"], 9000);
  EXPECT_EQ(info["width"], 200);
  // The plain file must also decode back close to the source picture.
  ASSERT_EQ(Run({"decode", plain, Path("back.png")}).status, 0);
  const double d = Diff(png, Path("back.png"));
  EXPECT_GE(d, 0);
  EXPECT_LT(d, 3.0);
  EXPECT_NE(Run({"help", "encode"}).out.find("--plain"), std::string::npos);
}

TEST_F(FpxTool, CompatFilesOpenInPillow) {
  struct Case {
    int w, h;
  } cases[] = {{64, 64}, {128, 192}, {256, 128}};
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.w) + "x" + std::to_string(c.h);
    const std::string png = Make("rgb.png", c.w, c.h, name + ".png");
    const std::string compat = Encode(png, Path(name + ".fpx"), {"--compat"});
    Result r = RunProgram({"/usr/bin/python3", kHelper, "opens", compat});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    // The helper prints the size Pillow reads, as width, a space, height and a newline.
    EXPECT_EQ(r.out, std::to_string(c.w) + " " + std::to_string(c.h) + "\n");
    const double d = Diff(png, compat);
    EXPECT_GE(d, 0) << name;
    EXPECT_LT(d, 3.0) << name;
    // Without --compat a one-colour half of whole tiles is stored as
    // single-colour tiles, which Pillow cannot decode.
    if (c.h >= 128) {
      const std::string plainTiles = Encode(png, Path(name + "-default.fpx"));
      EXPECT_NE(RunProgram({"/usr/bin/python3", kHelper, "opens", plainTiles}).status, 0) << name;
    }
  }
}

TEST_F(FpxTool, PicturesGoInAndComeOutAsPillowWroteThem) {
  const char* kinds[] = {"rgb.png", "grey.png", "palette.png", "rgba.png", "grey16.png",
                         "interlaced.png", "rgb.bmp", "rgb.ppm", "rgb.jpg"};
  for (const char* kind : kinds) {
    const std::string in = Make(kind, 160, 96);
    const std::string fpx = Encode(in, Path(std::string(kind) + ".fpx"));
    const std::string png = Path(std::string(kind) + ".out.png");
    ASSERT_EQ(Run({"decode", fpx, png}).status, 0) << kind;
    const double d = Diff(in, png);
    EXPECT_GE(d, 0) << kind;
    // Each input format must come back within a mean absolute difference of 4.
    EXPECT_LT(d, 4.0) << kind;
    // Standard output carries the same PNG.
    Result r = Run({"decode", fpx, "-"});
    EXPECT_EQ(r.status, 0) << kind;
    // Decoding to "-" must write byte for byte the same PNG as decoding to a file.
    EXPECT_EQ(r.out, Slurp(png)) << kind;
  }
  // BMP and PPM out, chosen by the extension or by --format.
  const std::string fpx = Path("rgb.png.fpx");
  for (const char* out : {"o.bmp", "o.ppm"}) {
    ASSERT_EQ(Run({"decode", fpx, Path(out)}).status, 0);
    // A difference under 0.001 means the BMP and PPM outputs hold the same pixels as the PNG
    // decode.
    EXPECT_LT(Diff(Path("rgb.png.out.png"), Path(out)), 0.001) << out;
  }
  ASSERT_EQ(Run({"decode", fpx, Path("o.img"), "--format=bmp"}).status, 0);
  // --format overrides the unknown extension and gives exactly the bytes of the .bmp output.
  EXPECT_EQ(Slurp(Path("o.img")), Slurp(Path("o.bmp")));
}

TEST_F(FpxTool, EveryClassOfBadInputHasItsMessage) {
  const std::string good = Encode(Make("rgb.png", 640, 480), Path("good.fpx"));
  const std::string bytes = Slurp(good);
  fs::create_directory(Path("folder"));
  Write(Path("empty.fpx"), "");
  Write(Path("text.fpx"), "not a picture\n");
  Write(Path("cut.fpx"), bytes.substr(0, 20000));
  // The Image Contents property set with a section offset past its end.
  std::string damaged = bytes;
  // The first occurrence of this 16-byte id is taken; the four bytes right after it are
  // overwritten with 0x7F each.
  const std::string fmtid("\x00\x64\x61\x56\x54\xC1\xCE\x11\x85\x53\x00\xAA\x00\xA1\xF9\x5B", 16);
  const size_t at = damaged.find(fmtid);
  ASSERT_NE(at, std::string::npos);
  ASSERT_GT(at, 28u);
  for (int i = 0; i < 4; ++i) damaged[at + 16 + i] = '\x7F';
  Write(Path("damaged.fpx"), damaged);
  // A compound file of some other program: one stream, no FlashPix class.
  Result made = RunProgram({FPX_FIXTURE_WRITER, "wrap", Path("other.cfb"), "Contents", Path("text.fpx")});
  ASSERT_EQ(made.status, 0) << made.err;
  struct Case {
    std::string file, reason;
  } cases[] = {
      {Path("none.fpx"), "not found"},
      {Path("folder"), "is a directory"},
      {Path("empty.fpx"), "empty"},
      {Make("rgb.png", 8, 8, "pic.png"), "not a compound file (it is a PNG picture)"},
      {Make("rgb.jpg", 8, 8, "pic.jpg"), "not a compound file (it is a JPEG picture)"},
      {Make("rgb.bmp", 8, 8, "pic.bmp"), "not a compound file (it is a BMP picture)"},
      {Path("text.fpx"), "not a compound file"},
      {Path("other.cfb"), "a compound file but not FlashPix"},
      {Path("cut.fpx"), "truncated (20000 of " + std::to_string(bytes.size()) + " bytes)"},
      {Path("damaged.fpx"), "damaged (the Image Contents property set is missing or unreadable"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"info", "decode"}) {
      std::vector<std::string> args = {command, c.file};
      if (std::string(command) == "decode") args.push_back(Path("x.png"));
      Result r = Run(args);
      EXPECT_EQ(r.status, 1) << command << " " << c.file;
      // rfind at position 0 requires the message to begin with exactly "fpx: COMMAND: FILE:
      // reason", not just contain it.
      EXPECT_EQ(r.err.rfind("fpx: " + std::string(command) + ": " + c.file + ": " + c.reason, 0), 0u)
          << command << ": " << r.err;
    }
    // The compound-file commands see the container classes the same way.
    if (c.reason.find("FlashPix") == std::string::npos && c.reason.find("Image Contents") == std::string::npos) {
      Result r = Run({"tree", c.file});
      EXPECT_EQ(r.err.rfind("fpx: tree: " + c.file + ": " + c.reason, 0), 0u) << r.err;
    }
  }
  // No failing decode may leave its output behind.
  EXPECT_FALSE(fs::exists(Path("x.png")));

  // Pictures encode refuses, with the reason.
  const std::string ppm = Slurp(Make("rgb.ppm", 64, 64));
  // The PPM is cut at 5000 bytes and the JPEG at half its size, so each header is still read and
  // the pixel data runs short.
  Write(Path("cut.ppm"), ppm.substr(0, 5000));
  const std::string jpg = Slurp(Make("rgb.jpg", 64, 64));
  Write(Path("cut.jpg"), jpg.substr(0, jpg.size() / 2));
  struct PictureCase {
    std::string file, reason;
  } pictures[] = {
      {Path("none.png"), "not found"},
      {Path("empty.fpx"), "empty"},
      {Make("cmyk.jpg", 64, 64), "a CMYK JPEG"},
      {Make("onebit.png", 64, 64), "1-bit (black and white) pictures are not supported"},
      {Make("onebit.pbm", 64, 64), "1-bit (black and white) pictures are not supported"},
      {Path("cut.ppm"), "truncated (5000 of " + std::to_string(ppm.size()) + " bytes)"},
      {Path("cut.jpg"), "truncated (the JPEG data ends before the end of the picture)"},
      {good, "is a compound file (FlashPix?), not a picture to encode"},
      {Path("text.fpx"), "not a PNG, BMP, PPM/PGM or JPEG picture"},
  };
  for (const auto& c : pictures) {
    Result r = Run({"encode", c.file, Path("out.fpx")});
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.err.rfind("fpx: encode: " + c.file + ": " + c.reason, 0), 0u) << r.err;
  }
  // No refused encode may create the output.
  EXPECT_FALSE(fs::exists(Path("out.fpx")));
}

TEST_F(FpxTool, UsageErrorsStateTheValidRange) {
  const std::string fpx = Encode(Make("rgb.png", 640, 480), Path("a.fpx"));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {{"decode", fpx, Path("o.png"), "--res", "9"}, 1, "no resolution 9 (--res 0..4, 0 is the smallest)"},
      {{"decode", fpx, Path("o.png"), "--res=x"}, 2, "--res takes a resolution number 0..28 (0 is the smallest)"},
      {{"decode", fpx, Path("o.png"), "--rect", "0,0,640,10"}, 1,
       "rectangle 0,0,640,10 is outside resolution 4 (640 x 480): --rect takes inclusive corners X0,Y0,X1,Y1 "
       "with 0 <= X0 <= X1 <= 639 and 0 <= Y0 <= Y1 <= 479"},
      {{"decode", fpx, Path("o.png"), "--rect=1,2,3"}, 2, "--rect takes X0,Y0,X1,Y1 (inclusive corners"},
      {{"decode", fpx, Path("o.gif")}, 2, "OUT must end in .png, .bmp or .ppm (or give --format)"},
      {{"decode", fpx, Path("o.png"), "--format", "gif"}, 2, "--format must be png, bmp or ppm"},
      {{"encode", fpx, Path("b.fpx"), "--quality", "101"}, 2, "--quality takes 0..100, not 101"},
      {{"encode", fpx, Path("b.fpx"), "--colour=cmyk"}, 2, "--colour takes rgb, ycc or mono"},
      {{"info", "--bogus", fpx}, 2, "fpx: info: unknown option --bogus"},
      {{"info", "--json=yes", fpx}, 2, "--json takes no value"},
      {{"frobnicate"}, 2, "fpx: unknown command 'frobnicate'"},
  };
  for (const auto& c : cases) {
    Result r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args.back();
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // None of the failing decodes may create its output.
  EXPECT_FALSE(fs::exists(Path("o.png")));
}

TEST_F(FpxTool, HelpVersionAndOptionForms) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--version"}, "fpx " VX410_VERSION "\n"},
      {{"help"}, "usage: fpx COMMAND"},
      {{"help", "decode"}, "the corners are\n                        inclusive"},
      {{"decode", "--help"}, "usage: fpx decode"},
      {{"encode", "-h"}, "--compat"},
      {{"info", "--help"}, "0 is the smallest"},
  };
  for (const auto& c : cases) {
    Result r = Run(c.args);
    // Help and version go to standard output with status 0.
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args[0] << ": " << r.out;
  }
  // Asking for help on an unknown command is a usage error and returns 2.
  EXPECT_EQ(Run({"help", "nothing"}).status, 2);
  const std::string fpx = Encode(Make("rgb.png", 640, 480), Path("a.fpx"));
  ASSERT_EQ(Run({"decode", "--res=2", fpx, Path("small.ppm")}).status, 0);
  // Resolution 4 is 640 x 480, so two halvings give resolution 2 as 160 x 120, which the PPM
  // header must show.
  EXPECT_EQ(Slurp(Path("small.ppm")).rfind("P6\n160 120\n255\n", 0), 0u);
}

TEST_F(FpxTool, JsonOutputsParseBack) {
  const std::string a = Encode(Make("rgb.png", 640, 480), Path("a.fpx"));
  const std::string b = Encode(Make("grey.png", 100, 50), Path("b.fpx"), {"--colour", "mono"});
  // With two files, info --json prints an array with one object per file, in the order given.
  Result r = Run({"info", "--json", a, b});
  ASSERT_EQ(r.status, 0) << r.err;
  json infos = json::parse(r.out);
  ASSERT_TRUE(infos.is_array());
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0]["colour_space"], "RGB");
  EXPECT_EQ(infos[0]["colour_names"], json({"red", "green", "blue"}));
  EXPECT_EQ(infos[1]["colour_space"], "monochrome");
  // The last entry of resolutions is the full size, so its width equals the picture's 100.
  EXPECT_EQ(infos[1]["resolutions"].back()["width"], 100);

  // The doubled backslash passes the four characters \x05 to fpx as text, not a control byte.
  r = Run({"props", "--json", a, "/\\x05SummaryInformation"});
  ASSERT_EQ(r.status, 0) << r.err;
  json props = json::parse(r.out);
  EXPECT_EQ(props["sections"][0]["name"], "summary information");
  bool sawCreated = false;
  for (const json& p : props["sections"][0]["properties"]) {
    if (p["name"] != "created") continue;
    sawCreated = true;
    const std::string iso = p["value"];
    // Checks the basic ISO shape: at least 20 characters, a T at index 10 and a trailing Z.
    ASSERT_EQ(iso.size() >= 20 && iso.back() == 'Z' && iso[10] == 'T', true) << iso;
    // The raw count agrees with the text: seconds since 1601 of the same day.
    const unsigned long long raw = p["raw"];
    // The raw count is in 100 ns units; dividing by 10,000,000 and by 86,400 gives whole days, and
    // subtracting 134774 moves the count onto the origin gmtime_r counts from.
    const long long days = static_cast<long long>(raw / 10000000ull / 86400) - 134774;
    const time_t secs = static_cast<time_t>(days * 86400);
    struct tm t;
    gmtime_r(&secs, &t);
    char day[16];
    strftime(day, sizeof day, "%Y-%m-%d", &t);
    EXPECT_EQ(iso.substr(0, 10), day);
  }
  EXPECT_TRUE(sawCreated);

  r = Run({"props", "--json", a, "/Data Object Store 000001/\\x05Image Contents"});
  ASSERT_EQ(r.status, 0) << r.err;
  props = json::parse(r.out);
  std::vector<std::string> names;
  for (const json& p : props["sections"][0]["properties"])
    if (!p["name"].is_null()) names.push_back(p["name"]);
  for (const char* n : {"number_of_resolutions", "width", "height", "resolution_4_width"})
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;

  r = Run({"tree", "--json", a});
  ASSERT_EQ(r.status, 0) << r.err;
  json tree = json::parse(r.out);
  EXPECT_EQ(tree[0]["path"], "/");
  // The root entry comes first, with path "/" and its class id in braces.
  EXPECT_EQ(tree[0]["clsid"], "{56616700-C154-11CE-8553-00AA00A1F95B}");
}

TEST_F(FpxTool, SeveralFilesInOneCall) {
  const std::string p1 = Make("rgb.png", 64, 64, "one.png");
  const std::string p2 = Make("rgb.bmp", 64, 32, "two.bmp");
  fs::create_directory(Path("out"));
  // With several inputs the last argument must be a directory, and each output is named after its
  // input's stem.
  Result r = Run({"encode", p1, p2, Path("out")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(Path("out/one.fpx")));
  EXPECT_TRUE(fs::exists(Path("out/two.fpx")));
  r = Run({"info", Path("out/one.fpx"), Path("missing.fpx"), Path("out/two.fpx")});
  // One missing file makes the exit status 1, but the files that could be read are still reported.
  EXPECT_EQ(r.status, 1) << "one file failed";
  EXPECT_NE(r.out.find("64 x 32"), std::string::npos) << "the others are shown";
  EXPECT_NE(r.err.find("missing.fpx: not found"), std::string::npos);
  // Several inputs with a last argument that is not a directory is a usage error, status 2.
  EXPECT_EQ(Run({"encode", p1, p2, Path("not-a-dir.fpx")}).status, 2);
}

}  // namespace
