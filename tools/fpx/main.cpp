// fpx: reads (and later writes) FlashPix files and the compound files they
// live in. One function per command; new commands join the table.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "tools/fpx/commands.h"

namespace {

const FpxCommand kCommands[] = {
    {"tree", "[--json] FILE", "list every storage and stream of a compound file", RunTree},
    {"props", "[--json] FILE STREAM-PATH", "decode a property-set stream", RunProps},
    {"info", "[--json] FILE", "size, colours and resolutions of a FlashPix image", RunInfo},
    {"decode", "FILE OUT.bmp|OUT.ppm [--res N] [--rect X0,Y0,X1,Y1] [--max-pixels N]",
     "decode an image to BMP or PPM (at most 50000000 pixels unless --max-pixels says otherwise, 0: no limit)",
     RunDecode},
    {"encode",
     "IN OUT.fpx [--quality Q] [--colour rgb|ycc|mono] [--subsample] [--compression jpeg|none] [--plain]",
     "write a BMP, PPM or JPEG picture as a FlashPix file", RunEncode},
};

void PrintHelp(FILE* out) {
  std::fprintf(out, "usage: fpx COMMAND [ARGS]\n\ncommands:\n");
  for (const FpxCommand& c : kCommands) std::fprintf(out, "  %-6s %-28s %s\n", c.name, c.usage, c.summary);
  std::fprintf(out,
               "\nPaths join element names with '/' from the root '/'. In a path, \\xHH stands for\n"
               "the byte HH (for example /\\x05SummaryInformation) and \\\\ for a backslash.\n");
}

}  // namespace

int FpxFail(const std::string& context, const std::string& reason) {
  std::fprintf(stderr, "fpx: %s: %s\n", context.c_str(), reason.c_str());
  return 1;
}

int FpxUsage(const char* command) {
  for (const FpxCommand& c : kCommands) {
    if (std::strcmp(c.name, command) == 0) {
      std::fprintf(stderr, "usage: fpx %s %s\n", c.name, c.usage);
      return 2;
    }
  }
  PrintHelp(stderr);
  return 2;
}

bool FpxParseOptions(const char* command, const FpxArgs& args, bool& json, FpxArgs& positional) {
  json = false;
  bool optionsDone = false;
  for (const std::string& a : args) {
    if (!optionsDone && a == "--json") {
      json = true;
    } else if (!optionsDone && a == "--") {
      optionsDone = true;
    } else if (!optionsDone && a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "fpx %s: unknown option %s\n", command, a.c_str());
      FpxUsage(command);
      return false;
    } else {
      positional.push_back(a);
    }
  }
  return true;
}

namespace {

int Run(int argc, char** argv) {
  if (argc < 2) {
    PrintHelp(stderr);
    return 2;
  }
  const std::string name = argv[1];
  if (name == "-h" || name == "--help" || name == "help") {
    PrintHelp(stdout);
    return 0;
  }
  for (const FpxCommand& c : kCommands) {
    if (name == c.name) {
      // Nothing a command throws leaves the program: it becomes a message.
      try {
        return c.run(FpxArgs(argv + 2, argv + argc));
      } catch (const std::bad_alloc&) {
        return FpxFail(c.name, "out of memory");
      } catch (const std::exception& e) {
        return FpxFail(c.name, e.what());
      } catch (...) {
        return FpxFail(c.name, "unexpected failure");
      }
    }
  }
  std::fprintf(stderr, "fpx: unknown command '%s'\n", name.c_str());
  PrintHelp(stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (...) {
    std::fprintf(stderr, "fpx: unexpected failure\n");
    return 1;
  }
}
