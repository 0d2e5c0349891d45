// Same-run ratios for the benchmarks: a measure and its reference run in
// alternation, each pair gives one ratio, and the median of those ratios is
// reported with its spread (lowest and highest pair). Alternating keeps the
// ratio meaningful on a machine that other work slows down now and then.
//
// Every measure ends in one line that scripts/bench.sh collects:
//   RATIO <name> <value> goal <goal>
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace bench {

inline double WallSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CPU time of every thread of this process.
inline double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Timing {
  double wall = 0, cpu = 0;
};

// Runs `work` once and times it; false when the work reported a failure.
inline bool Time(const std::function<bool()>& work, Timing& t) {
  const double w0 = WallSeconds(), c0 = CpuSeconds();
  const bool ok = work();
  t.cpu = CpuSeconds() - c0;
  t.wall = WallSeconds() - w0;
  return ok;
}

struct Summary {
  double median = 0, low = 0, high = 0;
};

inline Summary Summarise(std::vector<double> ratios) {
  Summary s;
  if (ratios.empty()) return s;
  std::sort(ratios.begin(), ratios.end());
  const size_t n = ratios.size();
  s.median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
  s.low = ratios.front();
  s.high = ratios.back();
  return s;
}

// The detail line (median, spread, pairs), for a measure without a goal.
inline void ReportInfo(const std::string& name, const std::vector<double>& ratios, const char* what) {
  const Summary s = Summarise(ratios);
  std::printf("%-24s %s: median %.3f (spread %.3f..%.3f over %zu pairs)\n", name.c_str(), what, s.median, s.low,
              s.high, ratios.size());
  std::fflush(stdout);
}

// The detail line and the RATIO line.
inline void Report(const std::string& name, const std::vector<double>& ratios, double goal, const char* what) {
  ReportInfo(name, ratios, what);
  std::printf("RATIO %s %.3f goal %.2f\n", name.c_str(), Summarise(ratios).median, goal);
  std::fflush(stdout);
}

}  // namespace bench
