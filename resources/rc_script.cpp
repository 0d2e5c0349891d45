// Writes the module's resource script from the tables the module is built
// from (module_tables.cpp), so the Windows module's string table, bitmaps
// and icon are those of the other builds. A program of the build machine.
//
//   rc_script --rc TYPELIB...   the resource script; the type libraries
//                                become TYPELIB resources 1, 2, ...
//   rc_script --listing         one line per resource, as a program reading
//                                the module through the system prints them
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/resources.h"
#include "resources/vx410_resources.h"

namespace {

unsigned TypeNumber(LPCSTR type) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(type)); }

// FNV-1a of the bytes: enough to tell two copies apart in a listing.
std::uint32_t Hash(const BYTE* data, DWORD size) {
  std::uint32_t h = 2166136261u;
  for (DWORD i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

// The text as a wide string of the resource compiler. The tables hold
// printable ASCII only; anything else stops the build rather than being
// guessed at.
bool RcString(const char* text, std::string* out) {
  *out = "L\"";
  for (const char* p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c > 0x7e) return false;
    if (c == '"') {
      *out += "\"\"";
    } else if (c == '\\') {
      *out += "\\\\";
    } else {
      *out += static_cast<char>(c);
    }
  }
  *out += '"';
  return true;
}

// The resource compiler's path text: backslashes doubled, quotes refused.
bool RcPath(const char* path, std::string* out) {
  *out = "\"";
  for (const char* p = path; *p; ++p) {
    if (*p == '"') return false;
    if (*p == '\\') *out += '\\';
    *out += *p;
  }
  *out += '"';
  return true;
}

int WriteScript(int typelibCount, char** typelibs) {
  std::string out = "// Written by rc_script from the module's tables.\n\nSTRINGTABLE\nBEGIN\n";
  for (const VX410StringResource& s : VX410ModuleStrings()) {
    std::string text;
    if (!RcString(s.text, &text)) {
      std::fprintf(stderr, "rc_script: string %u is not printable ASCII\n", s.id);
      return 1;
    }
    out += "  " + std::to_string(s.id) + ", " + text + "\n";
  }
  out += "END\n";
  // Binary resources as user data of their numeric type, in 16-bit
  // little-endian words.
  char word[16];
  for (const VX410BinaryResource& item : VX410ModuleItems()) {
    if (item.size % 2 != 0) {
      std::fprintf(stderr, "rc_script: resource %u has an odd size\n", item.id);
      return 1;
    }
    out += "\n" + std::to_string(item.id) + " " + std::to_string(TypeNumber(item.type)) + "\nBEGIN\n";
    for (DWORD i = 0; i < item.size; i += 2) {
      std::snprintf(word, sizeof word, "%s0x%04x%s", i % 32 == 0 ? "  " : "",
                    static_cast<unsigned>(item.data[i] | item.data[i + 1] << 8),
                    i + 2 == item.size ? "\n" : (i % 32 == 30 ? ",\n" : ", "));
      out += word;
    }
    out += "END\n";
  }
  for (int i = 0; i < typelibCount; ++i) {
    std::string path;
    if (!RcPath(typelibs[i], &path)) {
      std::fprintf(stderr, "rc_script: unusable path %s\n", typelibs[i]);
      return 1;
    }
    out += "\n" + std::to_string(i + 1) + " TYPELIB " + path + "\n";
  }
  return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0 ? 0 : 1;
}

int WriteListing() {
  for (const VX410StringResource& s : VX410ModuleStrings()) std::printf("string %u %s\n", s.id, s.text);
  for (const VX410BinaryResource& item : VX410ModuleItems())
    std::printf("item %u %u %lu %08x\n", TypeNumber(item.type), item.id, static_cast<unsigned long>(item.size),
                static_cast<unsigned>(Hash(item.data, item.size)));
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--rc") == 0) return WriteScript(argc - 2, argv + 2);
  if (argc == 2 && std::strcmp(argv[1], "--listing") == 0) return WriteListing();
  std::fprintf(stderr, "usage: rc_script --rc [TYPELIB...] | --listing\n");
  return 2;
}
