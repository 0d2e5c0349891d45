// adaptorcheck: the device objects' driver adaptor on Windows. It finds
// VX410V204_32.dll beside the module that holds it (here this program),
// honours $VX410_DRIVER, calls the ten functions through GetProcAddress and
// repeats a call while the camera answers -1006.
//
//   adaptorcheck OTHER_FOLDER    OTHER_FOLDER: an empty folder for a copy of the library
//
// $VX410_SIM_HOME names a fresh state folder. Prints one line per check and
// "driver adaptor: N passed, N failed".
#include <cstdio>
#include <string>
#include <vector>

#include "framework/driver_adaptor.h"
#include "platform/windows.h"

namespace {

int passed = 0;
int failed = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s  %s\n", ok ? "ok  " : "FAIL", what.c_str());
  (ok ? passed : failed)++;
}

std::wstring Wide(const std::string& s) {
  std::wstring out;
  for (char c : s) out += static_cast<wchar_t>(static_cast<unsigned char>(c));  // ASCII paths only
  return out;
}

std::string ProgramFolder() {
  wchar_t name[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, name, MAX_PATH);
  std::string out;
  for (DWORD i = 0; i < n; ++i) out += static_cast<char>(name[i]);
  return out.substr(0, out.find_last_of("\\/") + 1);
}

struct Reporter : IDriverReporter {
  std::vector<SHORT> results;
  void ReportDriverResult(SHORT result, LONG) override { results.push_back(result); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: adaptorcheck OTHER_FOLDER\n");
    return 2;
  }
  const std::string besides = ProgramFolder() + "VX410V204_32.dll";
  SetEnvironmentVariableW(L"VX410_DRIVER", nullptr);

  // Found beside the module, loaded, and every function answers.
  Check(CVX410Driver::LibraryPath() == besides, "the library is looked for beside the module: " +
                                                     CVX410Driver::LibraryPath());
  {
    Reporter reporter;
    CVX410Driver driver(&reporter);
    Check(driver.Loaded(), "the library beside the module is loaded with its ten functions");
    Check(GetModuleHandleW(Wide(besides).c_str()) != nullptr, "the loaded module is the file beside this one");
    Check(driver.Open(1, 0, 0) == 0 && driver.Record() && driver.Record()->model == VX410_MODEL_VX410 &&
              driver.Record()->speed == 5,
          "open writes back the model and the configured speed");
    VX410_STATUS1 s1{};
    VX410_STATUS2 s2{};
    Check(driver.GetStatus(&s1, &s2, 0) == 0 && s1.pictures == 3 && s2.picture_count == 3,
          "status of the default camera: three pictures");
    VX410_PICTURE picture{};
    VX410_PICTINFO info{};
    Check(driver.GetPictInfo(2, FALSE, nullptr, &picture, &info, 0) == 0 && info.file_type == VX410_FILE_FLASHPIX &&
              picture.native_size > 0,
          "picture 2 is the FlashPix sample");
    std::vector<unsigned char> bytes(static_cast<size_t>(picture.native_size));
    const VX410_BUFFER buffer{bytes.data(), picture.native_size};
    const VX410_PROGRESS progress{nullptr, nullptr};
    Check(driver.GetNativePicture(&picture, &buffer, &progress, 0) == 0 && bytes.size() >= 8 && bytes[0] == 0xD0 &&
              bytes[1] == 0xCF,
          "its native file arrives whole, a compound file");

    // A camera that answers -1006 is asked again, three calls at most.
    HMODULE lib = GetModuleHandleW(Wide(besides).c_str());
    auto setFault = reinterpret_cast<VX410SIM_SetFault_fn>(
        reinterpret_cast<void*>(GetProcAddress(lib, "VX410SIM_SetFault")));
    auto pending = reinterpret_cast<VX410SIM_PendingFaults_fn>(
        reinterpret_cast<void*>(GetProcAddress(lib, "VX410SIM_PendingFaults")));
    Check(setFault && pending, "the fault calls are exported");
    if (setFault && pending) {
      reporter.results.clear();
      setFault("VX410_GetStatus", VX410_E_COMMUNICATION, 2);
      Check(driver.GetStatus(&s1, &s2, 0) == 0 && pending() == 0 && reporter.results.empty(),
            "two -1006 answers, then success: nothing reported");
      setFault("VX410_GetStatus", VX410_E_COMMUNICATION, 3);
      Check(driver.GetStatus(&s1, &s2, 0) == VX410_E_COMMUNICATION && pending() == 0 &&
                reporter.results == std::vector<SHORT>{VX410_E_COMMUNICATION},
            "three -1006 answers: reported once");
    }
    Check(driver.Close(0) == 0 && driver.Record() == nullptr, "close lets go of the record");
  }

  // $VX410_DRIVER names another file: that one is loaded.
  const std::string other = std::string(argv[1]) + "\\other-driver.dll";
  Check(CopyFileW(Wide(besides).c_str(), Wide(other).c_str(), FALSE) != 0, "a copy of the library under another name");
  SetEnvironmentVariableW(L"VX410_DRIVER", Wide(other).c_str());
  {
    Check(CVX410Driver::LibraryPath() == other, "$VX410_DRIVER is the path");
    CVX410Driver driver(nullptr);
    Check(driver.Loaded() && GetModuleHandleW(Wide(other).c_str()) != nullptr, "the library it names is loaded");
    Check(driver.Open(1, 3, 0) == 0 && driver.Record()->speed == 3 && driver.Close(0) == 0,
          "its functions answer (an explicit speed is kept)");
  }

  // A path with nothing there: no library, every call "camera not connected".
  SetEnvironmentVariableW(L"VX410_DRIVER", Wide(std::string(argv[1]) + "\\missing.dll").c_str());
  {
    Reporter reporter;
    CVX410Driver driver(&reporter);
    Check(!driver.Loaded(), "a missing library is not loaded");
    Check(driver.Open(1, 0, 7) == VX410_E_NOT_CONNECTED && reporter.results == std::vector<SHORT>{VX410_E_NOT_CONNECTED},
          "open then fails as camera not connected, and is reported");
  }
  // A bare name is a file in the current folder, never one the system's search finds.
  SetEnvironmentVariableW(L"VX410_DRIVER", L"VX410V204_32.dll");
  {
    SetCurrentDirectoryW(Wide(argv[1]).c_str());
    CVX410Driver driver(nullptr);
    Check(!driver.Loaded(), "a bare name is looked for in the current folder only");
  }

  std::printf("driver adaptor: %d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
