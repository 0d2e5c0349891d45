// The registry entries of the module, read through the system's registry
// after "regsvr32 VX410.ocx" (or their absence after "regsvr32 /u"), against
// the list the server test holds the other builds to. The system keeps keys
// in its own order, so each key's lines are compared as sets.
//
//   regcheck ENTRIES MODULE present|absent
// MODULE is the module's path as the system names it. One "ok"/"FAIL" line
// per key, then "end of checks"; the exit status is the number of failures.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "broker/osr_categories.h"
#include "control/vx410_ids.h"
#include "framework/com_error.h"
#include "framework/osr_interfaces.h"
#include "platform/com.h"
#include "tests/server/registration_entries.h"

namespace {

std::string Text(REFGUID guid) {
  OLECHAR wide[CHARS_IN_GUID];
  if (StringFromGUID2(guid, wide, CHARS_IN_GUID) == 0) return {};
  std::string s;
  for (int i = 0; wide[i]; ++i) s += static_cast<char>(wide[i]);
  return s;
}

std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[3], "present") != 0 && std::strcmp(argv[3], "absent") != 0)) {
    std::fprintf(stderr, "usage: regcheck ENTRIES MODULE present|absent\n");
    return 100;
  }
  const bool present = std::strcmp(argv[3], "present") == 0;
  const std::string module = argv[2];
  const std::string folder = module.substr(0, module.find_last_of("\\/"));
  const std::vector<RegistrationSection> sections = ReadRegistrationEntries(
      argv[1], {{"module", module},
                {"folder", folder},
                {"win", sizeof(void*) == 8 ? "win64" : "win32"},
                {"control", Text(CLSID_VX410ActiveX)},
                {"camera", Text(CLSID_VX410Camera)},
                {"broker", Text(CLSID_VX410Broker)},
                {"libid", Text(LIBID_VX410)},
                {"catcamera", Text(CATID_OSRCamera)},
                {"catbroker", Text(CATID_OSRCameraBroker)},
                {"IVX410ActiveX", Text(IID_IVX410ActiveX)},
                {"_VX410Events", Text(DIID__VX410Events)},
                {"IOSRAccessHubObject", Text(IID_IOSRAccessHubObject)},
                {"IOSRErrorSink", Text(IID_IOSRErrorSink)},
                {"IOSRInputEventSink", Text(IID_IOSRInputEventSink)},
                {"libidsinks", Text(LIBID_VX410Sinks)},
                {"errormarshal", Text(CLSID_VX410ErrorMarshal)}},
      true);
  if (sections.empty()) {
    std::printf("FAIL  %s holds no entries\n", argv[1]);
    return 1;
  }
  int failed = 0;
  for (const RegistrationSection& s : sections) {
    const HKEY root = s.root == "HKLM" ? HKEY_LOCAL_MACHINE : HKEY_CLASSES_ROOT;
    const std::vector<std::string> found = s.subkeys ? Subkeys(root, s.path) : Dump(root, s.path);
    const std::vector<std::string> expected = present ? s.lines : std::vector<std::string>();
    const bool same = Sorted(found) == Sorted(expected);
    std::printf("%s  %s %s\\%s\n", same ? "ok  " : "FAIL", present ? "registered" : "removed   ", s.root.c_str(),
                s.path.c_str());
    if (same) continue;
    ++failed;
    for (const std::string& line : expected)
      if (std::find(found.begin(), found.end(), line) == found.end()) std::printf("        missing: %s\n", line.c_str());
    for (const std::string& line : found)
      if (std::find(expected.begin(), expected.end(), line) == expected.end())
        std::printf("        extra:   %s\n", line.c_str());
  }
  std::printf("end of checks\n");
  return failed;
}
