#include "toolkit/image/thread_setting.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

// -1: not set through the entry function.
std::atomic<int> chosen{-1};

int automatic() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(static_cast<int>(cores), 1, PYX_MAX_THREADS);
}

}  // namespace

bool PYXSetThreadSetting(int threads) {
  if (threads < 0 || threads > PYX_MAX_THREADS) return false;
  chosen.store(threads);
  return true;
}

void PYXResetThreadSetting() { chosen.store(-1); }

int PYXThreadCount() {
  int n = chosen.load();
  if (n < 0) {
    n = 0;
    // Read at every operation, so a program may change it between reads.
    if (const char* text = std::getenv("VX410_FPX_THREADS"); text && *text) {
      char* end = nullptr;
      const long v = std::strtol(text, &end, 10);
      if (*end == '\0' && v > 0) n = static_cast<int>(std::min<long>(v, PYX_MAX_THREADS));
    }
  }
  return n == 0 ? automatic() : n;
}
