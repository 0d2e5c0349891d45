// fpx: reads and writes FlashPix files and the compound files they live in.
// One function per command; new commands join the table with their help.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "tools/fpx/commands.h"
#include "tools/fpx/fpx_system.h"
#include "tools/fpx/interrupt.h"

namespace {

// Appended by PrintCommandHelp to the help of every command except encode.
const char kInputs[] =
    "A FILE that cannot be read is reported as one of: not found, is a directory,\n"
    "empty, not a compound file (with the kind it is, for example a PNG picture),\n"
    "a compound file but not FlashPix, truncated (N of M bytes) or damaged (what).\n";

// Each entry holds a name, a usage line, a one-line summary, the full help and the function that
// runs the command. Find searches these entries by name, and PrintHelp lists their summaries in
// table order.
const FpxCommand kCommands[] = {
    {"tree", "[--json] FILE...", "list every storage and stream of a compound file",
     "Lists every storage and stream of each compound FILE with its size and class\n"
     "identifier, sorted by name.\n"
     "\n"
     "  --json   one JSON array per file: {path, type, size, clsid}\n",
     RunTree},
    {"props", "[--json] FILE STREAM-PATH", "decode a property-set stream",
     "Decodes one property-set stream, section by section. Properties the toolkit\n"
     "knows are shown with their names (summary information, FlashPix image\n"
     "properties); times (FILETIME) are shown in ISO 8601, UTC.\n"
     "\n"
     "STREAM-PATH joins element names with '/' from the root '/'; \\xHH stands for\n"
     "the byte HH and \\\\ for a backslash, for example /\\x05SummaryInformation.\n"
     "\n"
     "  --json   {byte_order, format_version, os_version, clsid, sections: [{fmtid,\n"
     "           name, properties: [{id, name, type, type_name, value}]}]}; a\n"
     "           FILETIME's value is the ISO 8601 text, its raw 64-bit count is\n"
     "           under \"raw\"\n",
     RunProps},
    {"info", "[--json] FILE...", "size, colours and resolutions of a FlashPix image",
     "Shows the size, tiles, colour space (by name) and resolutions of each FlashPix\n"
     "FILE. Resolution 0 is the smallest; the largest is the full size. A plain\n"
     "image file (written without a view, see encode --plain) is read too.\n"
     "\n"
     "  --json   one JSON object per file\n",
     RunInfo},
    {"decode", "FILE OUT [--res N] [--rect X0,Y0,X1,Y1] [--format png|bmp|ppm] [--max-pixels N]",
     "decode an image to PNG, BMP or PPM",
     "Decodes a FlashPix image to a picture: PNG, 24-bit BMP or binary PPM, chosen\n"
     "by OUT's extension (.png, .bmp, .ppm) or by --format. OUT '-' writes to\n"
     "standard output (PNG unless --format says otherwise). The picture is written\n"
     "to a private temporary file beside OUT and renamed into place when whole;\n"
     "an existing OUT is replaced. Interrupted (Ctrl-C), it leaves nothing.\n"
     "\n"
     "  --res N               resolution N (0 is the smallest; default the full size)\n"
     "  --rect X0,Y0,X1,Y1    only this rectangle of that resolution; the corners are\n"
     "                        inclusive: 0,0,9,9 is 10 x 10 pixels\n"
     "  --format png|bmp|ppm  the picture format, whatever OUT's extension\n"
     "  --max-pixels N        refuse pictures of more than N pixels (default 50000000,\n"
     "                        about 150 MB of output; 0: no limit). A small file can\n"
     "                        declare a huge picture: this keeps it from filling the disk\n",
     RunDecode},
    {"encode",
     "IN... OUT.fpx|DIR [--quality Q] [--colour rgb|ycc|mono] [--subsample]\n"
     "                 [--compression jpeg|none] [--plain] [--compat] [--force]",
     "write PNG, BMP, PPM/PGM or JPEG pictures as FlashPix files",
     "Writes a picture (PNG, BMP, PPM/PGM or JPEG; CMYK and 1-bit pictures are\n"
     "refused) as a FlashPix image view with every resolution. With several IN\n"
     "files OUT must be a directory: each IN becomes DIR/NAME.fpx.\n"
     "The file is written to a private temporary file and renamed into place when\n"
     "whole; interrupted (Ctrl-C), it leaves nothing. An output that is the input\n"
     "is always refused.\n"
     "\n"
     "  --quality Q          JPEG quality 0..100 (default 90)\n"
     "  --colour C           rgb (default), ycc or mono: the colour space stored\n"
     "  --subsample          4:2:0 chroma subsampling (rgb and ycc with JPEG)\n"
     "  --compression C      jpeg (default) or none\n"
     "  --plain              a plain image file instead of an image view. Some\n"
     "                       readers want the plain form; the toolkit's open refuses\n"
     "                       it (it opens views), fpx info and decode read both.\n"
     "  --compat             every tile stored as JPEG, none as a single-colour tile:\n"
     "                       Pillow's FlashPix reader has no decoder for single-colour\n"
     "                       tiles, so files with areas of one colour do not open\n"
     "                       there without this (Pillow also needs sizes that are\n"
     "                       multiples of 64)\n"
     "  --force              replace an existing OUT, and allow a name without .fpx\n",
     RunEncode},
};

// Linear search by exact, case-sensitive name; nullptr when no command matches.
const FpxCommand* Find(const std::string& name) {
  for (const FpxCommand& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

// Printed to stdout when help is asked for, and to stderr after a usage mistake, so that only
// requested help lands in standard output.
void PrintHelp(FILE* out) {
  std::fprintf(out,
               "usage: fpx COMMAND [ARGS]\n"
               "       fpx help COMMAND | fpx COMMAND --help | fpx --version\n\ncommands:\n");
  // Names are left-aligned in 7 columns so the summaries line up.
  for (const FpxCommand& c : kCommands) std::fprintf(out, "  %-7s %s\n", c.name, c.summary);
  std::fprintf(out,
               "\nOptions take their value as --opt VALUE or --opt=VALUE. Exit status: 0 done,\n"
               "1 a file could not be read or written, 2 a usage error, 130/143 interrupted.\n");
}

void PrintCommandHelp(const FpxCommand& c) {
  // encode's help leaves out the list of compound-file input failures; every other command's help
  // ends with it.
  std::printf("usage: fpx %s %s\n\n%s\n%s", c.name, c.usage, c.help,
              std::strcmp(c.name, "encode") == 0 ? "" : kInputs);
}

}  // namespace

// Prints "fpx: COMMAND: FILE: REASON", dropping the FILE part when it is empty. It answers exit
// status 1, for the caller to return directly.
int FpxFail(const std::string& command, const std::string& file, const std::string& reason) {
  if (file.empty())
    std::fprintf(stderr, "fpx: %s: %s\n", command.c_str(), reason.c_str());
  else
    std::fprintf(stderr, "fpx: %s: %s: %s\n", command.c_str(), file.c_str(), reason.c_str());
  return 1;
}

// Answers exit status 2, the usage-error status of the general help, and points to the command's
// own help.
int FpxUsageError(const std::string& command, const std::string& message) {
  std::fprintf(stderr, "fpx: %s: %s\nTry 'fpx help %s'.\n", command.c_str(), message.c_str(), command.c_str());
  return 2;
}

int main(int argc, char** argv) {
  // argc is reset to the count of converted arguments; from here on only argument is indexed.
  const std::vector<std::string> argument = FpxProgramArguments(argc, argv);
  argc = static_cast<int>(argument.size());
  // Running with no command at all is a usage error: the help goes to stderr with status 2.
  if (argc < 2) {
    PrintHelp(stderr);
    return 2;
  }
  const std::string name = argument[1];
  // "help" alone behaves like --help; "help COMMAND" is handled below.
  if (name == "-h" || name == "--help" || (name == "help" && argc == 2)) {
    PrintHelp(stdout);
    return 0;
  }
  if (name == "--version") {
    std::printf("fpx %s\n", VX410_VERSION);
    return 0;
  }
  // argc is at least 3 here, since "help" with argc 2 has already returned, so argument[2] exists.
  // An unknown name, or any extra word after it, ends with the same message and the general help
  // on stderr, with status 2.
  if (name == "help") {
    const FpxCommand* c = Find(argument[2]);
    if (!c || argc > 3) {
      std::fprintf(stderr, "fpx: help: no command '%s'\n", argument[2].c_str());
      PrintHelp(stderr);
      return 2;
    }
    PrintCommandHelp(*c);
    return 0;
  }
  const FpxCommand* c = Find(name);
  if (!c) {
    std::fprintf(stderr, "fpx: unknown command '%s'\nTry 'fpx help'.\n", name.c_str());
    return 2;
  }
  // The command receives only the arguments after its name.
  FpxArgs args(argument.begin() + 2, argument.end());
  // A --help or -h anywhere before "--" shows the command's help instead of running it. After
  // "--", these words are left to the command as ordinary arguments.
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a == "--help" || a == "-h") {
      PrintCommandHelp(*c);
      return 0;
    }
  }
  // The handlers are installed only once a command is about to run, so help and version output
  // never set them.
  FpxInstallInterruptHandlers();
  // No exception leaves the program: each is a failure of the command.
  try {
    // The command's return value becomes the exit status.
    return c->run(args);
  } catch (const std::bad_alloc&) {
    // Memory exhaustion, any other standard exception and anything else thrown each end as a
    // failure with status 1 through FpxFail, reported without a file name.
    return FpxFail(c->name, "", "out of memory");
  } catch (const std::exception& e) {
    return FpxFail(c->name, "", e.what());
  } catch (...) {
    return FpxFail(c->name, "", "unexpected failure");
  }
}
