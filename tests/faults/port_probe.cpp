// Helper for the concurrency test: binds a camera object to the lock of a
// port until it has held it ROUNDS times (or has tried 3000 times); each
// time it holds the lock it appends "PID in NS" and "PID out NS" (monotonic
// clock) to a log, so overlapping holders would show. Prints how many binds
// succeeded and were refused.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "camera/vx410_camera.h"
#include "platform/comptr.h"

namespace {

long long Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void Log(int fd, const char* what) {
  char line[96];
  const int n = std::snprintf(line, sizeof line, "%d %s %lld\n", static_cast<int>(getpid()), what, Now());
  if (n > 0 && write(fd, line, static_cast<size_t>(n)) != n) std::exit(3);  // one append a line
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const LONG port = std::atol(argv[1]);
  const int rounds = std::atoi(argv[2]);
  const int log = open(argv[3], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (log < 0) return 2;
  CoInitialize(nullptr);
  const std::string lock = std::to_string(port) + "VX410CAMERA";
  int bound = 0, refused = 0;
  for (int attempt = 0; bound < rounds && attempt < 3000; ++attempt) {
    ComPtr<IUnknown> camera;
    ComPtr<IOSRBindCOMPortDevice> bind;
    if (FAILED(CVX410Camera::CreateInstance(OSRModuleLock{}, IID_IUnknown, camera.ReleaseAndGetVoidAddressOf())) ||
        FAILED(camera->QueryInterface(IID_IOSRBindCOMPortDevice, bind.ReleaseAndGetVoidAddressOf())))
      return 1;
    if (bind->BindCOMPort(port, 0, lock.c_str()) != S_OK) {
      ++refused;
      usleep(2000);
      continue;
    }
    ++bound;
    Log(log, "in");
    usleep(3000);
    Log(log, "out");
    // Releasing the object gives the lock back.
  }
  CoUninitialize();
  std::printf("%d %d\n", bound, refused);
  return 0;
}
