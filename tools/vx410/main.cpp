// vx410: the camera from the command line, through the camera control driven
// by member name as a script would drive it.
#include <cstdio>
#include <cstring>

#include "platform/com.h"
#include "tools/vx410/command.h"
#include "tools/vx410/signals.h"
#include "tools/vx410/system.h"

namespace vx410tool {

namespace {

// Printed by --version, either as "vx410 1.0.0" or as {"version": ...} with --json.
constexpr char kVersion[] = "1.0.0";

// PrintHelp lists commands in this order, and Find returns the first exact name match.
const Command kCommands[] = {
    {"detect", "", "cameras on serial ports 1-9, free or in use",
     "Probes every serial port. For each camera: its port, description, and whether\n"
     "it is free or held by another program (with that program's process id).\n",
     RunDetect},
    {"summary", "", "camera type, firmware, power, card, pictures, clock, settings",
     "Reads every status property of the camera. --json gives them under the\n"
     "control's own property names.\n",
     RunSummary},
    {"config", "list | get NAME | set NAME VALUE", "read or change the control's properties",
     "list     every property with its type, whether it can be set, what it accepts\n"
     "         and its value\n"
     "get NAME one property's value\n"
     "set NAME VALUE\n"
     "         change a setting; the value is checked before the camera is called.\n"
     "         Dates: 'YYYY-MM-DD HH:MM:SS' or now. Example: vx410 config set FlashMode 2\n",
     RunConfig},
    {"list", "", "the pictures: number, name, format, resolution, size, date, quality, flash",
     "An aligned table; --json adds every capture detail the camera records.\n", RunList},
    {"get", "N|N-M|N,M,...|all [--format bmp|native|thumbnail] [--resolution R] [--output PATTERN] "
            "[--skip-existing|--force]",
     "download pictures",
     "--format bmp        a 24-bit BMP file (the default), at the picture's largest\n"
     "                    resolution or --resolution R (a number from 1, or WIDTHxHEIGHT)\n"
     "--format native     the camera's own JPEG or FlashPix file, byte for byte\n"
     "--format thumbnail  the 96 x 72 thumbnail as BMP\n"
     "--output PATTERN    file names (default %N.%f, thumbnails %N-thumb.%f):\n"
     "    %n picture number (%3n: three digits)   %N the camera's picture name\n"
     "    %f extension of what is written (bmp, jpg, fpx)\n"
     "    %Y %y %m %d %H %M %S capture date and time   %% a percent sign\n"
     "    Folders in the pattern are created.\n"
     "An existing file is never replaced: the command stops before transferring\n"
     "anything, unless --force (replace) or --skip-existing (leave it, go on).\n"
     "Each file is written under a temporary name and renamed when complete, so a\n"
     "failed or cancelled download (Ctrl-C) leaves nothing behind.\n",
     RunGet},
    {"thumbnails", "[SELECTION] [--sheet FILE.png] [--output PATTERN] [--skip-existing|--force]",
     "every picture's thumbnail, or one contact sheet",
     "Without --sheet: one BMP file per picture, as 'get --format thumbnail'.\n"
     "--sheet FILE.png: one PNG picture with the thumbnails in rows of up to six,\n"
     "each picture's number under its thumbnail.\n",
     RunThumbnails},
    {"capture", "[--download [--output PATTERN] [--format native|bmp] [--skip-existing|--force]] [--keep]",
     "take a picture, and optionally download it",
     "Takes a picture at the camera's settings. With --download the new picture is\n"
     "downloaded (the camera's native file unless --format bmp) and then deleted\n"
     "from the camera, unless --keep.\n",
     RunCapture},
    {"delete", "N|N-M|N,M,...|all [--yes]", "delete pictures",
     "'delete all' asks for confirmation on a terminal unless --yes; elsewhere it\n"
     "needs --yes. Pictures after a deleted one move down a number.\n",
     RunDelete},
    {"call", "[--put] [--no-open] MEMBER [ARG ...]", "call any member of the control by name",
     "Calls the member as a script would and prints the result. Arguments are typed\n"
     "as script literals: whole numbers int16 (int32 when larger), decimals double,\n"
     "true/false bool, anything else a string; a prefix forces a type: i2: i4: r4: r8:\n"
     "bool: date: str: (for example str:123 or date:2024-05-01T12:00:00).\n"
     "--put      put the property (the last argument is the value)\n"
     "--no-open  do not open a camera first (InitControl, LastErrorString, ...)\n"
     "Asynchronous members (CopyCurImageToBMPFile, DeleteAllImages, ...) are waited\n"
     "for, with progress. Examples: vx410 call LastErrorString 16\n"
     "                              vx410 call --put CurrentImage 2\n",
     RunCall},
    {"register", "", "register the camera control module in your registry store",
     "Registers the module that came with this program: build/lib/VX410.ocx, or VX410.ocx\n"
     "beside vx410.exe on Windows. vx410 does this on first use.\n", RunRegister},
    {"unregister", "", "remove the camera control's registration", "", RunUnregister},
};

const char kGlobalHelp[] =
    "usage: vx410 [--port N [--speed BAUD]] [--json] [--quiet] COMMAND [ARGS]\n"
    "\n"
    "Works with a VX400/VX410 camera through its camera control.\n"
    "\n"
    "options:\n"
    "  --port N      use the camera on serial port N (1-9) directly; without it the\n"
    "                first free camera is used\n"
    "  --speed BAUD  line speed with --port: 9600, 19200, 38400, 57600 or 115200\n"
    "                (default: the camera's own)\n"
    "  --json        one JSON document on standard output, errors included\n"
    "  --quiet       no progress and no notes on standard error\n"
    "  --help        this text; COMMAND --help for a command's own\n"
    "  --version     the program's version\n";

// Appended to both the general help and each command's help; the codes match exit_codes.h.
const char kExitHelp[] =
    "exit status:\n"
    "  0    success\n"
    "  1    the control reported a failure (its text and code are shown)\n"
    "  2    usage: unknown command or option, bad value\n"
    "  3    camera not found, or in use by another program\n"
    "  4    a transfer or capture failed\n"
    "  5    an output file exists (no --force) or cannot be written\n"
    "  6    the camera control cannot be registered or created\n"
    "  130  cancelled (Ctrl-C); no partial file is left\n";

void PrintHelp(FILE* out) {
  std::fprintf(out, "%s\ncommands:\n", kGlobalHelp);
  // %-11s pads each name so the summaries line up; the longest name, "unregister", is 10
  // characters.
  for (const Command& c : kCommands) std::fprintf(out, "  %-11s %s\n", c.name, c.summary);
  std::fprintf(out, "\n%s", kExitHelp);
}

void PrintCommandHelp(const Command& c) {
  // The space before the usage is printed only when a usage exists: "usage: vx410 [options]
  // detect" for detect, "... get N|N-M|..." for get.
  std::printf("usage: vx410 [options] %s%s%s\n\n%s.\n", c.name, *c.usage ? " " : "", c.usage, c.summary);
  if (*c.details) std::printf("\n%s", c.details);
  std::printf("\n%s", kExitHelp);
}

const Command* Find(const std::string& name) {
  for (const Command& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

void Report(const ToolError& e, const GlobalOptions& options, Json* doc) {
  // The message always goes to standard error, even with --json; the JSON error object is stored
  // in the document, which Main prints at the end.
  std::fprintf(stderr, "vx410: %s\n", e.what());
  if (!e.hint.empty()) std::fprintf(stderr, "vx410: hint: %s\n", e.hint.c_str());
  Json error;
  error["message"] = e.what();
  error["exit_code"] = e.exit;
  if (!e.member.empty()) error["member"] = e.member;
  // A negative code means the control gave no error code, so neither code nor its text is added.
  if (e.code >= 0) {
    error["code"] = e.code;
    error["text"] = e.text;
  }
  // The HRESULT is added only when one was recorded, that is, when it is not S_OK.
  if (e.hr != S_OK) error["hresult"] = HresultText(e.hr);
  if (!e.hint.empty()) error["hint"] = e.hint;
  (*doc)["error"] = error;
  (void)options;
}

int Main(int argc, char** argv) {
  // Results and the progress on standard error keep their order also when
  // both go to one pipe or file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  GlobalOptions options;
  Args rest;
  bool help = false, version = false;
  // Global options may stand anywhere before "--"; what follows a call's
  // member name belongs to the member.
  bool inCall = false, callMember = false;
  // Global options are recognized anywhere; everything else is collected in rest, command name
  // first.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Accepts "--port=3" (the text after '=') or "--port 3". In the second form it consumes the
    // next argument by advancing i, and it is a usage error when none is left.
    auto value = [&](const char* name) -> std::string {
      if (a.size() > std::strlen(name) && a[std::strlen(name)] == '=') return a.substr(std::strlen(name) + 1);
      if (i + 1 >= argc) throw UsageError(std::string(name) + " needs a value");
      return argv[++i];
    };
    // Once the call's member name has been seen, every later argument, even "--json", belongs to
    // the member and is passed on untouched.
    if (callMember) {
      rest.push_back(a);
      continue;
    }
    if (a == "--json") {
      options.json = true;
    } else if (a == "--quiet" || a == "-q") {
      options.quiet = true;
    } else if (a == "--port" || a.rfind("--port=", 0) == 0) {
      options.port = static_cast<int>(ParseLong(value("--port"), 1, 9, "--port"));
    } else if (a == "--speed" || a.rfind("--speed=", 0) == 0) {
      // Checked first against the range 0..115200, then against the exact list. For example, 4800
      // passes the range but is rejected. 0 means no --speed was given.
      options.speed = ParseLong(value("--speed"), 0, 115200, "--speed");
      if (options.speed != 0 && options.speed != 9600 && options.speed != 19200 && options.speed != 38400 &&
          options.speed != 57600 && options.speed != 115200)
        throw UsageError("--speed takes 9600, 19200, 38400, 57600 or 115200");
    } else if (a == "--help" || a == "-h") {
      help = true;
    } else if (a == "--version") {
      version = true;
    } else {
      // This check comes before "call" sets inCall, so "call" itself is not taken as the member.
      // The first later argument not starting with '-' is the member, and it is still added to
      // rest. Dash arguments in between, such as --put, stay in rest for the call command, except
      // global ones like --json.
      if (inCall && a[0] != '-') callMember = true;
      if (rest.empty() && a == "call") inCall = true;
      rest.push_back(a);
    }
  }
  // --speed applies only to a port named with --port.
  if (options.speed != 0 && options.port == 0) throw UsageError("--speed needs --port");
  // --version wins over --help and over any command.
  if (version) {
    if (options.json)
      std::printf("%s\n", Json{{"version", kVersion}}.dump(2).c_str());
    else
      std::printf("vx410 %s\n", kVersion);
    return kExitOk;
  }
  // "help NAME" shows that command's help. "help", "help" with an unknown name, or --help without
  // a command prints the general help to standard output with status 0. A bare "vx410" prints it
  // to standard error with the usage status.
  if (rest.empty() || rest[0] == "help") {
    if (rest.size() > 1) {
      if (const Command* c = Find(rest[1])) {
        PrintCommandHelp(*c);
        return kExitOk;
      }
    }
    if (help || !rest.empty()) {
      PrintHelp(stdout);
      return kExitOk;
    }
    PrintHelp(stderr);
    return kExitUsage;
  }
  const Command* command = Find(rest[0]);
  if (!command) throw UsageError("unknown command '" + rest[0] + "'", "'vx410 --help' lists the commands");
  // "vx410 get --help" is answered before COM is started or a control is created.
  if (help) {
    PrintCommandHelp(*command);
    return kExitOk;
  }

  Context context;
  context.options = options;
  // Interrupt handlers are installed only when a command will actually run.
  InstallInterruptHandlers();
  HRESULT hr = CoInitialize(nullptr);
  // This throw is outside the try below, so main() reports it.
  if (FAILED(hr)) throw ToolError(kExitFailed, "COM cannot be started (" + HresultText(hr) + ")");
  int status = kExitOk;
  try {
    // The command receives only the arguments after its name.
    status = command->run(context, Args(rest.begin() + 1, rest.end()));
  } catch (const ToolError& e) {
    Report(e, options, &context.doc);
    status = e.exit;
  } catch (const std::exception& e) {
    Report(ToolError(kExitFailed, e.what()), options, &context.doc);
    status = kExitFailed;
  }
  context.control.reset();  // the control goes before COM does
  // Runs after the control is released (see above), since COM objects must be released while COM
  // is still initialized.
  CoUninitialize();
  // The JSON document is printed once, after cleanup, with the error from Report included.
  if (options.json) std::printf("%s\n", context.doc.dump(2).c_str());
  return status;
}

}  // namespace

}  // namespace vx410tool

int main(int argc, char** argv) {
  vx410tool::PrepareConsole();
  // The arguments as UTF-8, as the rest of the program keeps text.
  std::vector<std::string> arguments = vx410tool::ProgramArguments(argc, argv);
  // The pointers refer into arguments, which lives until main returns, so they remain valid
  // throughout Main; the trailing null keeps the usual argv layout.
  std::vector<char*> pointers;
  for (std::string& a : arguments) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  argv = pointers.data();
  // Catches ToolErrors thrown outside Main's own try: bad global options, an unknown command, or
  // COM failing to start.
  try {
    return vx410tool::Main(argc, argv);
  } catch (const vx410tool::ToolError& e) {
    // Usage errors found before a command ran.
    std::fprintf(stderr, "vx410: %s\n", e.what());
    if (!e.hint.empty()) std::fprintf(stderr, "vx410: hint: %s\n", e.hint.c_str());
    bool json = false;
    // Main's parsed options are gone by now, so --json is searched for again; a "--json" anywhere
    // in the arguments counts.
    for (int i = 1; i < argc; ++i) json = json || std::strcmp(argv[i], "--json") == 0;
    if (json) {
      vx410tool::Json doc;
      // Only the message, exit status and hint are known here; no control details exist yet.
      doc["error"] = {{"message", e.what()}, {"exit_code", e.exit}};
      if (!e.hint.empty()) doc["error"]["hint"] = e.hint;
      std::printf("%s\n", doc.dump(2).c_str());
    }
    return e.exit;
  }
}
