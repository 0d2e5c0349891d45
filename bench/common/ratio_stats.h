// Statistics shared by the benchmarks: every measure is taken in interleaved
// repetitions against its reference, so a busy machine slows both alike, and
// is reported as the median of the per-repetition ratios with their spread.
// The RATIO lines are what scripts collect:
//   RATIO <name> <value> goal <goal>
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

namespace benchstats {

inline double wallSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Processor time of the whole process (every thread).
inline double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

inline double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const double at = q * double(v.size() - 1);
  const size_t lo = size_t(at);
  const size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (at - double(lo));
}

inline double median(const std::vector<double>& v) { return quantile(v, 0.5); }

// One measure: our times, the reference's times and their ratios, pair by pair.
struct Paired {
  std::vector<double> ours, reference;
  void add(double o, double r) {
    ours.push_back(o);
    reference.push_back(r);
  }
  std::vector<double> ratios() const {
    std::vector<double> r;
    for (size_t i = 0; i < ours.size() && i < reference.size(); ++i)
      if (reference[i] > 0) r.push_back(ours[i] / reference[i]);
    return r;
  }
};

// A human line (medians, quartiles of the ratio) and the RATIO line.
inline void report(const std::string& name, const std::string& what, const char* unit, double scale,
                   const Paired& p, double goal) {
  const std::vector<double> r = p.ratios();
  std::printf("%-44s ours %9.3f %s  reference %9.3f %s  ratio %.3f (quartiles %.3f..%.3f, %zu runs)\n",
              what.c_str(), median(p.ours) * scale, unit, median(p.reference) * scale, unit, median(r),
              quantile(r, 0.25), quantile(r, 0.75), r.size());
  std::printf("RATIO %s %.3f goal %.2f\n", name.c_str(), median(r), goal);
  std::fflush(stdout);
}

// The benchmarks' one optional argument, RUNS: `fallback` without it, at
// least 3 and at most 10000 with it, -1 when it is not a positive number.
inline int runsFromArgs(int argc, char** argv, int fallback) {
  if (argc < 2) return fallback;
  const std::string arg = argv[1];
  char* end = nullptr;
  const long asked = std::strtol(arg.c_str(), &end, 10);
  if (argc > 2 || arg.empty() || *end || asked < 1) return -1;
  return std::max(3, static_cast<int>(std::min(asked, 10000L)));
}

}  // namespace benchstats
