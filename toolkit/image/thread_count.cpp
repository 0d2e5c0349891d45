/*
 * Picks the thread count: an environment override from 1 to 16, else the core count, at most 4.
 */
#include "toolkit/image/thread_count.h"

#include <cstdlib>
#include <thread>

int PYXThreadCount() {
  constexpr int kMost = 16;
  if (const char* text = std::getenv("VX410_FPX_THREADS"); text && *text) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (*end == '\0' && n >= 1) return n > kMost ? kMost : static_cast<int>(n);
  }
  const unsigned cores = std::thread::hardware_concurrency();
  // Zero cores means the count is unknown, so one thread.
  return cores == 0 ? 1 : (cores > 4 ? 4 : static_cast<int>(cores));
}
