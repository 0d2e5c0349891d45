/*
 * Formats and prints the progress of a transfer. FormatBytes and FormatDuration render sizes and
 * times. Details builds the percent, bytes, rate and time-left fields, which FormatProgressBar
 * wraps for a terminal and FormatProgressLine for a plain log. ProgressReporter needs Start once
 * per transfer, then Update as percentages arrive, then Finish. It redraws a bar in place or
 * prints one line per 25 % step, and it skips repeated percentages.
 */
#include "tools/vx410/progress.h"

#include <algorithm>
#include <cmath>

#include "tools/vx410/system.h"

namespace vx410tool {

std::string FormatBytes(double bytes) {
  char buffer[32];
  if (bytes < 1024) {
    std::snprintf(buffer, sizeof buffer, "%.0f B", bytes);
  } else if (bytes < 1024 * 1024) {
    std::snprintf(buffer, sizeof buffer, "%.1f KiB", bytes / 1024);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.1f MiB", bytes / (1024 * 1024));
  }
  return buffer;
}

std::string FormatDuration(double seconds) {
  // Negative, NaN and infinite times show as 0:00. Example: 3723 s gives "1:02:03", and 65 s gives
  // "1:05".
  long s = seconds > 0 && std::isfinite(seconds) ? std::lround(seconds) : 0;
  char buffer[32];
  if (s >= 3600)
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld", s / 60, s % 60);
  return buffer;
}

namespace {

// The fields after the bar, each present when it can be told.
std::string Details(const ProgressSnapshot& s) {
  std::string out;
  char pct[8];
  std::snprintf(pct, sizeof pct, "%3d%%", s.percent);
  out += pct;
  if (s.total > 0) {
    // Bytes done are estimated from the percentage, not counted: 40 % of 2 MiB shows as 819.2 KiB.
    out += "  " + FormatBytes(s.total * s.percent / 100) + " / " + FormatBytes(s.total);
    // The rate, like the time left below, needs more than 0.05 s elapsed and a nonzero percent, so
    // nothing is divided by zero.
    if (s.elapsed > 0.05 && s.percent > 0) out += "  " + FormatBytes(s.total * s.percent / 100 / s.elapsed) + "/s";
  }
  if (s.percent >= 100) {
    out += "  " + FormatDuration(s.elapsed);
  } else if (s.elapsed > 0.05 && s.percent > 0) {
    // Example: 25 % after 20 s leaves 20 × 75 / 25 = 60 s, shown as "1:00 left".
    out += "  " + FormatDuration(s.elapsed * (100 - s.percent) / s.percent) + " left";
  }
  return out;
}

}  // namespace

std::string FormatProgressBar(const std::string& label, const ProgressSnapshot& s, int width) {
  std::string details = Details(s);
  std::string name = label;
  // Room: label, two spaces, [bar], two spaces, details; the bar gets what
  // is left, between 10 and 40 cells, and a long label gives way first.
  // The details are given a steady room, so the bar keeps its length while
  // the numbers change.
  int fixed = std::max(static_cast<int>(details.size()), 48) + 6;
  int room = width - fixed;
  // Too narrow for a bar of at least 10 cells, so only the details are shown, cut to the width.
  if (room < 10 + 1) return details.substr(0, static_cast<size_t>(std::max(width, 0)));
  // Example: with width 79, details shorter than 48 still reserve 48, so fixed is 54 and room is
  // 25. A 10-character label then gets a bar of 14 and a name room of 10, so it fits whole.
  int bar = std::clamp(room - static_cast<int>(name.size()) - 1, 10, 40);
  int nameRoom = room - bar - 1;
  if (static_cast<int>(name.size()) > nameRoom)
    name = nameRoom > 3 ? "..." + name.substr(name.size() - static_cast<size_t>(nameRoom - 3)) : std::string();
  // Example: at 50 %, a bar of 14 cells has 7 '#' and 7 '.'.
  int filled = bar * std::clamp(s.percent, 0, 100) / 100;
  std::string out = name.empty() ? std::string() : name + " ";
  out += " [" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(bar - filled), '.') +
         "]  " + details;
  return out;
}

std::string FormatProgressLine(const std::string& label, const ProgressSnapshot& s) {
  return label + ": " + Details(s);
}

ProgressReporter::Mode ProgressReporter::ModeFor(bool quiet) {
  if (quiet) return Mode::kOff;
  return ErrorIsTerminal() ? Mode::kBar : Mode::kLines;
}

int ProgressReporter::TerminalWidth() const {
  const int columns = TerminalColumns();
  return columns > 0 ? columns - 1 : 79;
}

ProgressSnapshot ProgressReporter::Snapshot() const {
  ProgressSnapshot s;
  s.percent = std::max(percent_, 0);
  s.elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  s.total = total_;
  return s;
}

void ProgressReporter::Start(const std::string& label, double totalBytes) {
  label_ = label;
  total_ = totalBytes;
  // Setting -1 keeps the Update(0) below from being skipped as a repeat, and lastLine_ at -1 lets
  // the 0 % line print.
  percent_ = -1;
  lastLine_ = -1;
  active_ = true;
  start_ = std::chrono::steady_clock::now();
  Update(0);
}

void ProgressReporter::Update(int percent) {
  if (!active_ || mode_ == Mode::kOff) return;
  percent = std::clamp(percent, 0, 100);
  // The same percentage as last shown gets no redraw and no line.
  if (percent == percent_) return;
  percent_ = percent;
  if (mode_ == Mode::kBar) {
    std::string line = FormatProgressBar(label_, Snapshot(), TerminalWidth());
    const int width = TerminalWidth();
    // The \r returns to the start of the line, so each bar overwrites the last one.
    std::fprintf(out_, "\r%s%s", line.c_str(), EraseToLineEnd(line.size(), width + 1).c_str());
  } else {
    // Plain lines at 0, 25, 50, 75 and 100 %, each once.
    int step = percent / 25 * 25;
    if (step <= lastLine_) return;
    lastLine_ = step;
    std::fprintf(out_, "%s\n", FormatProgressLine(label_, Snapshot()).c_str());
  }
  std::fflush(out_);
}

void ProgressReporter::Finish(bool completed, double finalBytes) {
  if (!active_) return;
  if (finalBytes > 0) total_ = finalBytes;
  if (completed) {
    // The final line always shows the finished state, with the size now known.
    percent_ = -1;
    lastLine_ = 99;
    Update(100);
  }
  if (mode_ == Mode::kBar) {
    // Only the bar leaves its line open; lines mode has already ended each line. After this,
    // Update is ignored until the next Start.
    std::fputc('\n', out_);
    std::fflush(out_);
  }
  active_ = false;
}

}  // namespace vx410tool
