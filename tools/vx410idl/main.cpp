// vx410idl: writes the control's type library as IDL (the Windows build's
// resources/VX410.idl), or with --members the member listing a type library
// reader can be compared with.
#include <cstdio>
#include <cstring>
#include <string>

#include "control/idl_writer.h"

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && std::strcmp(argv[1], "--members") != 0)) {
    std::fprintf(stderr, "usage: vx410idl [--members]\n");
    return 2;
  }
  const std::string text = argc == 2 ? VX410MemberListing() : VX410IdlText();
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
