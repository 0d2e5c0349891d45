// Injected faults: the text form, the faults stored in the state directory
// and their consumption.
#include "driver/sim.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vx410sim {
namespace {

// These are the only names is_driver_function accepts, so parse_entry rejects a fault for any
// other function.
const char* const kFunctions[] = {"VX410_OpenCamera",        "VX410_CloseCamera",
                                  "VX410_ResetCamera",       "VX410_GetStatus",
                                  "VX410_GetConfig",         "VX410_SetConfig",
                                  "VX410_GetCameraPictInfo", "VX410_GetNativePicture",
                                  "VX410_TakePicture",       "VX410_DeletePicture"};

// Returns an empty string when s holds only whitespace. For example, "  a b \n" yields "a b",
// because the inner blanks are kept.
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The whole string must be a base-10 number within lo..hi, so "12x" fails because end stops at
// 'x', and an out-of-range value fails through errno. On failure out is left unchanged.
bool number(const std::string& s, long lo, long hi, int& out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (errno || *end || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

// The grammar is FUNCTION[:PORT][@PERCENT][+SKIP]=CODE[xCOUNT], with the suffixes peeled off '+'
// first, then '@', then ':'. "VX410_GetNativePicture:1@50+3=-7x2" gives skip 3, percent 50, port
// 1, code -7 and count 2. A '+' placed before ':' makes the skip text "3:2" fail. Fields that are
// not given keep the caller's defaults.
bool parse_entry(const std::string& e, Fault& f, std::string& err) {
  size_t eq = e.find('=');
  if (eq == std::string::npos) {
    err = "'" + e + "': expected FUNCTION=CODE";
    return false;
  }
  std::string lhs = trim(e.substr(0, eq)), rhs = trim(e.substr(eq + 1));
  size_t plus = lhs.find('+');
  if (plus != std::string::npos) {
    if (!number(trim(lhs.substr(plus + 1)), 0, 1000000000, f.skip)) {
      err = "'" + e + "': calls to let through must be 0..1000000000";
      return false;
    }
    lhs = trim(lhs.substr(0, plus));
  }
  size_t at = lhs.find('@');
  if (at != std::string::npos) {
    if (!number(trim(lhs.substr(at + 1)), 0, 100, f.percent)) {
      err = "'" + e + "': percentage must be 0..100";
      return false;
    }
    lhs = trim(lhs.substr(0, at));
  }
  size_t colon = lhs.find(':');
  if (colon != std::string::npos) {
    if (!number(trim(lhs.substr(colon + 1)), 1, 9, f.port)) {
      err = "'" + e + "': port must be 1..9";
      return false;
    }
    lhs = trim(lhs.substr(0, colon));
  }
  if (!is_driver_function(lhs)) {
    err = "'" + e + "': unknown function '" + lhs + "'";
    return false;
  }
  if (f.percent >= 0 && lhs != "VX410_GetNativePicture") {
    err = "'" + e + "': a percentage applies to VX410_GetNativePicture only";
    return false;
  }
  f.function = lhs;
  // When no 'x' is found, x is npos and the substring is the whole right side, so the code uses
  // all of rhs and count stays 1.
  size_t x = rhs.find_first_of("xX");
  std::string code = trim(rhs.substr(0, x));
  if (!number(code, -32768, -1, f.code)) {
    err = "'" + e + "': result code must be a negative 16-bit number";
    return false;
  }
  f.count = 1;
  if (x != std::string::npos) {
    std::string cnt = trim(rhs.substr(x + 1));
    if (cnt == "*") {
      f.count = -1;
    } else if (!number(cnt, 1, 1000000000, f.count)) {
      err = "'" + e + "': count must be a positive number or *";
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_driver_function(const std::string& name) {
  for (const char* f : kFunctions)
    if (name == f) return true;
  return false;
}

// Entries are split at ';' or at a newline, and blank entries and '#' comments are skipped. The
// loop test uses <= so that text after the last separator is still read. On any error it returns
// before touching out, so out keeps its earlier contents.
bool parse_faults(const std::string& text, std::vector<Fault>& out, std::string& err) {
  std::vector<Fault> result;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find_first_of(";\n", pos);
    if (end == std::string::npos) end = text.size();
    std::string entry = trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (entry.empty() || entry[0] == '#') continue;
    Fault f;
    if (!parse_entry(entry, f, err)) return false;
    result.push_back(f);
  }
  if (out.empty())
    out.swap(result);  // no second copy of a long list
  else
    out.insert(out.end(), result.begin(), result.end());
  return true;
}

// Writes one entry per line in the grammar parse_faults reads, leaving out port 0, a percent of -1
// and a skip of 0, and writing count -1 as "*", so the output parses back to the same list.
std::string format_faults(const std::vector<Fault>& faults) {
  std::string s;
  for (const auto& f : faults) {
    // Appended piece by piece: GCC 12 at -O3 takes a literal + temporary
    // string for an overlapping copy (-Wrestrict).
    s += f.function;
    if (f.port) {
      s += ':';
      s += std::to_string(f.port);
    }
    if (f.percent >= 0) {
      s += '@';
      s += std::to_string(f.percent);
    }
    if (f.skip) {
      s += '+';
      s += std::to_string(f.skip);
    }
    s += '=';
    s += std::to_string(f.code);
    s += 'x';
    s += f.count < 0 ? std::string("*") : std::to_string(f.count);
    s += '\n';
  }
  return s;
}

// A missing file means no faults and returns true with out empty. An unknown presence fails, and a
// parse error is prefixed with the file's path.
bool load_stored_faults(const std::string& dir, std::vector<Fault>& out, std::string& err) {
  out.clear();
  std::string path = dir + "/faults";
  switch (file_presence(path, err)) {
    case Presence::kMissing:
      return true;
    case Presence::kUnknown:
      return false;
    case Presence::kThere:
      break;
  }
  std::vector<uint8_t> data;
  if (!read_file(path, data, err)) return false;
  if (!parse_faults(std::string(data.begin(), data.end()), out, err)) {
    err = path + ": " + err;
    return false;
  }
  return true;
}

bool save_stored_faults(const std::string& dir, const std::vector<Fault>& faults, std::string& err) {
  // An empty list removes the file instead of leaving an empty one, so loading afterwards takes
  // the missing-file path.
  if (faults.empty()) {
    return remove_file(dir + "/faults", err);
  }
  std::string text = format_faults(faults);
  return write_file_atomic(dir + "/faults", text.data(), text.size(), err);
}

// Port 0 in a fault matches any port. A matching fault that still has calls to let through loses
// one of them, and the search goes on, so a later fault can hit on the same call. With [A+1=-5,
// A=-6], the first call to A returns -6. The value is copied into hit before count is decremented,
// and the loop returns right after erase, so the erased iterator is never used. A count of -1
// never runs out.
bool take_fault(std::vector<Fault>& faults, const char* function, int port, Fault& hit, bool* changed) {
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (it->function != function || (it->port != 0 && it->port != port)) continue;
    if (it->skip > 0) {
      --it->skip;
      if (changed) *changed = true;
      continue;
    }
    if (changed) *changed = true;
    hit = *it;
    if (it->count > 0 && --it->count == 0) faults.erase(it);
    return true;
  }
  return false;
}

}  // namespace vx410sim
