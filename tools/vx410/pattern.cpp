/*
 * Turns output file name patterns into file names. A shared scanner splits a pattern into literal
 * characters and % fields. CheckPattern runs that scanner with do-nothing callbacks only to find
 * errors. ExpandPattern runs it again, appending the literals and the formatted picture facts.
 * Substituted text has '/' and NUL replaced by '_', and a final name component that is empty or
 * only dots gets a trailing '_'.
 */
#include "tools/vx410/pattern.h"

#include <cstdio>

namespace vx410tool {

namespace {

// Walks the pattern, calling literal(text) and field(letter, width) in order.
// Returns false at a malformed sequence with `bad` describing it.
template <class Literal, class Field>
bool Walk(const std::string& pattern, Literal literal, Field field, std::string* bad) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      literal(pattern[i]);
      continue;
    }
    size_t j = i + 1;
    int width = 0;
    // Digits stop being read once width reaches 100, so it cannot overflow; a longer digit run
    // leaves a digit as the letter, which is then unknown. Example: "%03n" gives width 3 and
    // letter 'n'.
    while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && width < 100)
      width = width * 10 + (pattern[j++] - '0');
    if (j >= pattern.size()) {
      if (bad) *bad = "pattern ends inside '" + pattern.substr(i) + "'";
      return false;
    }
    char letter = pattern[j];
    // Only 'n' takes a width: "%3Y" is refused, and so is any width above 9.
    bool known = letter == 'n' || (width == 0 && std::string("NfYymdHMS%").find(letter) != std::string::npos);
    if (!known || width > 9) {
      if (bad) *bad = "unknown sequence '" + pattern.substr(i, j - i + 1) + "' in the output pattern";
      return false;
    }
    field(letter, width);
    i = j;
  }
  return true;
}

std::string Number(int value, int width) {
  char buffer[32];
  // Zero-padded to at least `width` digits: 7 with width 3 gives "007", and width 0 adds no
  // padding.
  std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
  return buffer;
}

std::string Safe(const std::string& value) {
  std::string out = value;
  for (char& c : out)
    if (c == '/' || c == '\0') c = '_';
  return out;
}

}  // namespace

// `error` must not be null: the two checks below write it directly, unlike Walk.
bool CheckPattern(const std::string& pattern, std::string* error) {
  if (pattern.empty()) {
    *error = "the output pattern is empty";
    return false;
  }
  if (pattern.back() == '/') {
    *error = "the output pattern names a directory, not a file";
    return false;
  }
  return Walk(pattern, [](char) {}, [](char, int) {}, error);
}

std::string ExpandPattern(const std::string& pattern, const PictureFacts& f) {
  std::string out;
  // The result is ignored because the pattern is expected to have passed CheckPattern; on a
  // malformed one, the name stops where the bad sequence began.
  Walk(
      pattern, [&](char c) { out += c; },
      [&](char letter, int width) {
        switch (letter) {
          case 'n': out += Number(f.number, width); break;
          case 'N': out += Safe(f.name); break;
          case 'f': out += Safe(f.extension); break;
          case 'Y': out += Number(f.year, 4); break;
          case 'y': out += Number(f.year % 100, 2); break;
          case 'm': out += Number(f.month, 2); break;
          case 'd': out += Number(f.day, 2); break;
          case 'H': out += Number(f.hour, 2); break;
          case 'M': out += Number(f.minute, 2); break;
          case 'S': out += Number(f.second, 2); break;
          case '%': out += '%'; break;
        }
      },
      nullptr);
  // A name that is only dots would mean this or the parent directory.
  size_t slash = out.rfind('/');
  std::string last = slash == std::string::npos ? out : out.substr(slash + 1);
  // Example: "dir/%N" with an empty name expands to "dir/" and becomes "dir/_", and a name ".."
  // becomes "dir/.._".
  if (last.empty() || last.find_first_not_of('.') == std::string::npos) out += "_";
  return out;
}

}  // namespace vx410tool
