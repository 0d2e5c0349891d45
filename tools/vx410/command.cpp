/*
 * Gives every command its shared helpers. Context builds the camera control lazily and opens the
 * camera only when a command asks for it. OptionParser removes a command's options from its
 * argument list as Flag and Value find them. Positionals then checks whatever is left, so it must
 * be called last, or options not yet taken are reported as unknown. ParseLong checks numeric text
 * against a range, and PrintTable lays out text output in aligned columns.
 */
#include "tools/vx410/command.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace vx410tool {

CameraControl& Context::Control() {
  // Create runs only once, right after construction; later calls return the same object.
  if (!control) {
    control = std::make_unique<CameraControl>(options);
    control->Create();
  }
  return *control;
}

CameraControl& Context::Camera() {
  CameraControl& c = Control();
  // Opens only when not already open, so repeated Camera calls in one command share one open
  // camera.
  if (!c.IsOpen()) c.Open();
  return c;
}

bool OptionParser::Flag(const char* name) {
  // The search stops at "--", so a matching argument after it stays a positional. Only the first
  // occurrence is erased, and the loop returns at once because erase invalidates the iterator.
  for (auto it = args_.begin(); it != args_.end() && *it != "--"; ++it) {
    if (*it == name) {
      args_.erase(it);
      return true;
    }
  }
  return false;
}

std::optional<std::string> OptionParser::Value(const char* name) {
  std::string prefix = std::string(name) + "=";
  for (auto it = args_.begin(); it != args_.end() && *it != "--"; ++it) {
    // Two spellings are accepted: "--output a.bmp" takes the next argument and removes both, while
    // "--output=a.bmp" splits at the prefix and yields "a.bmp".
    if (*it == name) {
      if (it + 1 == args_.end()) throw UsageError(std::string(command_) + ": " + name + " needs a value");
      std::string value = *(it + 1);
      args_.erase(it, it + 2);
      return value;
    }
    if (it->rfind(prefix, 0) == 0) {
      std::string value = it->substr(prefix.size());
      args_.erase(it);
      return value;
    }
  }
  return std::nullopt;
}

Args OptionParser::Positionals() {
  Args out;
  bool done = false;
  for (const std::string& a : args_) {
    if (!done && a == "--") {
      done = true;
    } else if (!done && a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9')) {
      throw UsageError(std::string(command_) + ": unknown option " + a,
                       std::string("'vx410 ") + command_ + " --help' lists its options");
    } else {
      out.push_back(a);
    }
  }
  return out;
}

long ParseLong(const std::string& text, long low, long high, const std::string& what) {
  // errno is cleared so that only this call's overflow (ERANGE) is seen.
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  // The empty check is needed because strtol accepts "" by returning 0 with end at the terminator.
  // The *end test rejects "12abc" and trailing spaces. Example: ParseLong("10", 1, 9, "--port")
  // throws "--port must be a whole number from 1 to 9, not '10'".
  if (text.empty() || errno != 0 || *end != '\0' || value < low || value > high)
    throw UsageError(what + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                     ", not '" + text + "'");
  return value;
}

namespace {

// Display width of UTF-8 text: one column per character.
size_t Columns(const std::string& text) {
  // Counts every byte that is not a continuation byte (10xxxxxx), so the two-byte "é" counts as 1.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

void PrintTable(const std::vector<std::vector<std::string>>& rows, const std::vector<bool>& rightAligned) {
  std::vector<size_t> widths;
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) {
      // Widths grow to the longest row, so rows may differ in length, and a short row simply ends
      // early.
      if (widths.size() <= i) widths.push_back(0);
      widths[i] = std::max(widths[i], Columns(row[i]));
    }
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      bool last = i + 1 == row.size();
      std::string pad(widths[i] - Columns(row[i]), ' ');
      bool right = i < rightAligned.size() && rightAligned[i];
      // The last left-aligned cell gets no padding, which avoids trailing spaces. Example: widths
      // {3,2}, column 0 right-aligned, row {"a","b"} gives "  a  b".
      line += right ? pad + row[i] : (last ? row[i] : row[i] + pad);
      if (!last) line += "  ";
    }
    std::printf("%s\n", line.c_str());
  }
}

}  // namespace vx410tool
