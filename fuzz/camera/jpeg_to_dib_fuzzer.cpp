// A picture file as the camera might deliver it, decoded into a 1152 x 864
// bitmap buffer: nothing may be written past the buffer, nothing may end the
// process, and every failure is a plain E_FAIL.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "camera/jpeg_to_dib.h"
#include "camera/packed_dib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    std::string name =
        std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/jpeg-to-dib-fuzz-XXXXXX";
    int fd = mkstemp(name.data());
    if (fd >= 0) close(fd);
    static std::string made = name;
    std::atexit([] { unlink(made.c_str()); });
    return name;
  }();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  // A small output too, so that refusing what does not fit is exercised.
  const size_t capacity = size % 2 ? DibSize(1152, 864) : DibSize(64, 48);
  std::vector<BYTE> out(capacity);
  std::string message;
  HRESULT hr = JpegToDib(path.c_str(), out.data(), out.size(), &message);
  if (hr != S_OK && hr != E_FAIL) std::abort();
  return 0;
}
