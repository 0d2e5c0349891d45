/*
 * Parses a command-line picture selection into picture numbers. It splits the text on commas, then
 * each item on a dash, checks both ends against the picture count, and skips numbers already
 * listed.
 */
#include "tools/vx410/ranges.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace vx410tool {

namespace {

// A whole decimal number without sign, at most nine digits.
bool ParseNumber(const std::string& text, int* value) {
  // No sign and at most nine digits, so atoi cannot overflow and "+3" is refused; "0" passes here
  // and is refused later as out of range.
  if (text.empty() || text.size() > 9) return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  *value = std::atoi(text.c_str());
  return true;
}

std::string Holds(int count) {
  return count == 1 ? "the camera holds 1 picture" : "the camera holds " + std::to_string(count) + " pictures";
}

}  // namespace

bool ParsePictureSelection(const std::string& text, int count, std::vector<int>* numbers, std::string* error) {
  numbers->clear();
  if (text == "all") {
    for (int n = 1; n <= count; ++n) numbers->push_back(n);
    return true;
  }
  if (text.empty()) {
    *error = "no picture named";
    return false;
  }
  size_t start = 0;
  // The <= lets a trailing comma produce an empty item, so "1," is refused.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    int first = 0, last = 0;
    size_t dash = item.find('-');
    bool ok = dash == std::string::npos
                  ? ParseNumber(item, &first) && (last = first, true)
                  : ParseNumber(item.substr(0, dash), &first) && ParseNumber(item.substr(dash + 1), &last);
    if (!ok) {
      *error = "'" + item + "' is not a picture number or range (N, N-M, N,M,... or all)";
      return false;
    }
    if (first > last) {
      *error = "range '" + item + "' runs backwards";
      return false;
    }
    // Checking both ends is enough, since every number between them lies in range.
    for (int n : {first, last}) {
      if (n < 1 || n > count) {
        *error = "picture " + std::to_string(n) + " does not exist: " + Holds(count);
        return false;
      }
    }
    for (int n = first; n <= last; ++n)
      if (std::find(numbers->begin(), numbers->end(), n) == numbers->end()) numbers->push_back(n);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

}  // namespace vx410tool
