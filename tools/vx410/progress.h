// Progress of a long transfer on standard error: a bar redrawn in place on a
// terminal, plain lines (every 25 %) otherwise, nothing when quiet.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vx410tool {

// "512 B", "1.5 KiB", "2.3 MiB".
std::string FormatBytes(double bytes);
// "0:07", "12:05", "1:02:03".
std::string FormatDuration(double seconds);

struct ProgressSnapshot {
  int percent = 0;
  double elapsed = 0;   // seconds since the start
  double total = 0;     // bytes the finished file will hold; 0 when not known yet
};

// One line for a terminal of `width` columns: label, bar, percent, bytes,
// rate and time left, as much of it as fits.
std::string FormatProgressBar(const std::string& label, const ProgressSnapshot& s, int width);
// One plain line without a bar.
std::string FormatProgressLine(const std::string& label, const ProgressSnapshot& s);

class ProgressReporter {
 public:
  enum class Mode { kBar, kLines, kOff };
  ProgressReporter(Mode mode, FILE* out) : mode_(mode), out_(out) {}
  // The mode for standard error: a bar on a terminal, lines otherwise, off
  // when quiet.
  static Mode ModeFor(bool quiet);

  void Start(const std::string& label, double totalBytes);
  void Update(int percent);
  // Ends the line; a finished transfer shows 100 % first.
  void Finish(bool completed, double finalBytes = 0);

 private:
  ProgressSnapshot Snapshot() const;
  int TerminalWidth() const;

  Mode mode_;
  FILE* out_;
  std::string label_;
  double total_ = 0;
  int percent_ = -1;
  int lastLine_ = -1;
  bool active_ = false;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace vx410tool
