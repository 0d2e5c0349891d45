// State directory of the simulated cameras: configuration, per-camera state
// files, picture files, the file lock and atomic replacement.
#include "driver/sim.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <sstream>

namespace vx410sim {
namespace {

// Guards the state directory within this process: a StateLock that gets its file lock keeps it
// locked from the constructor until its destructor, and one that fails leaves it unlocked.
std::mutex g_state_mutex;

// A string stream that meets an allocation failure catches it and only sets
// badbit, leaving its text cut short: checked after each use, so that memory
// running out fails the call as memory (-1011) rather than reading as a
// damaged state file, or writing one.
void check_stream(const std::ios& stream) {
  if (stream.bad()) throw std::bad_alloc();
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Base 0 lets a value be written in hex as well as decimal, e.g. firmware = 0x00010203. The whole
// trimmed text must be consumed, and anything outside lo..hi, or out of long long range (errno),
// is rejected without touching out.
bool parse_int(const std::string& s, long long lo, long long hi, long long& out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

// The range check runs on the long long before the narrowing cast, so callers must pass lo and hi
// that fit an int.
bool parse_int(const std::string& s, long long lo, long long hi, int& out) {
  long long v;
  if (!parse_int(s, lo, hi, v)) return false;
  out = static_cast<int>(v);
  return true;
}

// Identifier text may hold any byte but NUL; spaces, '%' and control bytes
// are written as %XX so that a line stays one line.
std::string encode_text(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c <= 0x20 || c == '%' || c == 0x7f) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Reverses encode_text: each % must be followed by two hex digits giving 1..255, so "%00", a
// trailing "%4" or "%zz" fail the whole value.
bool decode_text(const std::string& s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    // A raw NUL would be written back as %00, which no reader accepts.
    if (s[i] == '\0') return false;
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Needs both digits after '%', i.e. indexes i+1 and i+2 inside the string.
    if (i + 2 >= s.size()) return false;
    long long v;
    if (!parse_int("0x" + s.substr(i + 1, 2), 1, 255, v)) return false;
    out += static_cast<char>(v);
    i += 2;
  }
  return true;
}

bool parse_time(const std::string& s, CamTime& t) {
  int y, mo, d, h, mi, se;
  char tail;
  // The extra %c makes sscanf return 7 when anything follows the seconds, so only an exact
  // "YYYY-MM-DDTHH:MM:SS" yields 6.
  if (std::sscanf(s.c_str(), "%d-%d-%dT%d:%d:%d%c", &y, &mo, &d, &h, &mi, &se, &tail) != 6)
    return false;
  // Built in the order to_fields writes (seconds first, month from 0, year from 1900), so
  // from_fields also checks the day against the month and the year limits.
  int16_t f[7] = {static_cast<int16_t>(se), static_cast<int16_t>(mi), static_cast<int16_t>(h),
                  static_cast<int16_t>(d),  static_cast<int16_t>(mo - 1),
                  static_cast<int16_t>(y - 1900), 0};
  if (y < 1900 || y > 2099) return false;
  return from_fields(f, t);
}

std::string format_time(const CamTime& t) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

// Limits names to at most 12 characters of letters, digits, '.', '_' and '-', e.g. "PIC00001.JPG".
// No '/' means the name stays inside the camera directory, and no leading '.' keeps it apart from
// ".lock" and ".tmp-" files.
bool valid_picture_name(const std::string& n) {
  if (n.empty() || n.size() > 12 || n[0] == '.') return false;
  for (char c : n)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-'))
      return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- locations

std::string state_dir() {
  // Precedence: VX410_SIM_HOME as given, then XDG_STATE_HOME only if it is an absolute path (a
  // relative one is ignored), then the platform's user state base.
  const std::string home = env_text("VX410_SIM_HOME");
  if (!home.empty()) return home;
  const std::string xdg = env_text("XDG_STATE_HOME");
  if (is_absolute_path(xdg)) return xdg + "/vx410-sim";
  return user_state_base() + "/vx410-sim";
}

std::string camera_dir(const std::string& dir, int port) { return dir + "/port" + std::to_string(port); }

std::string picture_path(const std::string& dir, int port, const PictureMeta& p) {
  return camera_dir(dir, port) + "/" + p.name;
}

// The process mutex is taken first and the file lock on dir/.lock under it. On success release()
// detaches the unique_lock so the mutex stays locked after this scope. On failure it unlocks here,
// and lock_ stays -1.
StateLock::StateLock(const std::string& dir) {
  // Everything that may throw (out of memory) happens while nothing is
  // held: a lock left taken would stop every later call of the process.
  const std::string path = dir + "/.lock";
  std::string err;
  {
    std::unique_lock<std::mutex> held(g_state_mutex);
    lock_ = lock_file_acquire(path, err);
    if (lock_ != -1) {
      held.release();  // kept until the destructor
      return;
    }
  }
  // Copied only after the mutex is dropped, since a string copy may throw.
  err_ = err;
}

// Only a lock that was acquired holds the mutex, so only then is it unlocked, after the file lock
// is released.
StateLock::~StateLock() {
  if (lock_ != -1) {
    lock_file_release(lock_);
    g_state_mutex.unlock();
  }
}

// ------------------------------------------------------------------- files

static bool write_text(const std::string& path, const std::string& text, std::string& err) {
  return write_file_atomic(path, text.data(), text.size(), err);
}

// ------------------------------------------------------------------- codes

int baud_for_speed(int code) {
  // Index is the speed code: 3 gives 38400. Code 0 and any code outside 0..5 give 0.
  static const int rates[] = {0, 9600, 19200, 38400, 57600, 115200};
  return code >= 0 && code <= 5 ? rates[code] : 0;
}

// Inverse of baud_for_speed: 57600 gives 4, while an unsupported rate such as 4800 gives 0, which
// callers treat as invalid.
int speed_for_baud(int baud) {
  for (int c = 1; c <= 5; ++c)
    if (baud_for_speed(c) == baud) return c;
  return 0;
}

const char* model_name(int model) { return model == 105 ? "VX400" : model == 106 ? "VX410" : "?"; }

// Linear search by port. The returned pointer points into the vector and is invalidated by any
// later push_back.
const CameraHw* Conf::find(int port) const {
  for (const auto& c : cameras)
    if (c.port == port) return &c;
  return nullptr;
}

CameraHw* Conf::find(int port) {
  for (auto& c : cameras)
    if (c.port == port) return &c;
  return nullptr;
}

// ------------------------------------------------------------------- clock

long long to_epoch(const CamTime& t) {
  // Days from civil date (proleptic Gregorian), independent of the host zone.
  long long y = t.year - (t.month <= 2 ? 1 : 0);
  // Years are counted from March, so the leap day falls at the end of the year; era is
  // floor-divided so years before 0 still land in the right 400-year cycle.
  long long era = (y >= 0 ? y : y - 399) / 400;
  long long yoe = y - era * 400;
  long long mp = (t.month + 9) % 12;
  long long doy = (153 * mp + 2) / 5 + t.day - 1;
  long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Worked example, 1970-01-01: y=1969, era=4, yoe=369, mp=10, doy=306, doe=135080, and
  // 4*146097+135080-719468 = 0.
  long long days = era * 146097 + doe - 719468;
  return days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

CamTime from_epoch(long long secs) {
  // C++ division truncates toward zero, so a negative remainder is moved into the previous day:
  // secs=-1 gives days=-1, rem=86399, i.e. 1969-12-31 23:59:59.
  long long days = secs / 86400;
  long long rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  long long z = days + 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = yoe + era * 400;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March (0 = March), so mp 10 and 11 are January and February of the
  // following civil year, hence the +1 to the year below.
  long long m = mp < 10 ? mp + 3 : mp - 9;
  CamTime t;
  t.year = static_cast<int>(y + (m <= 2 ? 1 : 0));
  t.month = static_cast<int>(m);
  t.day = static_cast<int>(d);
  t.hour = static_cast<int>(rem / 3600);
  t.minute = static_cast<int>(rem / 60 % 60);
  t.second = static_cast<int>(rem % 60);
  return t;
}

// mktime reads the fields as host local time, and tm_isdst = -1 lets it decide whether daylight
// saving applies. If mktime fails, the same fields are taken as UTC instead.
long long capture_epoch(const CamTime& t) {
  struct tm tm {};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  const time_t secs = mktime(&tm);
  return secs == static_cast<time_t>(-1) ? to_epoch(t) : static_cast<long long>(secs);
}

CamTime camera_now(const CameraState& st) {
  // The camera clock is host UTC seconds plus the per-camera offset.
  return from_epoch(static_cast<long long>(std::time(nullptr)) + st.clock_offset);
}

// Fills the nine fields in struct tm order (sec, min, hour, mday, mon, year, wday, yday, isdst),
// with month from 0 and year from 1900.
void to_fields(const CamTime& t, int16_t out[9]) {
  long long days = to_epoch(t) / 86400;
  CamTime jan1{t.year, 1, 1, 0, 0, 0};
  // days % 7 can be negative for dates before 1970, hence +7. Day 0 gives 4 because the week
  // counts from Sunday = 0.
  int wday = static_cast<int>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  // Zero-based day of the year: days since 1 January of the same year.
  int yday = static_cast<int>(days - to_epoch(jan1) / 86400);
  out[0] = static_cast<int16_t>(t.second);
  out[1] = static_cast<int16_t>(t.minute);
  out[2] = static_cast<int16_t>(t.hour);
  out[3] = static_cast<int16_t>(t.day);
  out[4] = static_cast<int16_t>(t.month - 1);
  out[5] = static_cast<int16_t>(t.year - 1900);
  out[6] = static_cast<int16_t>(wday);
  out[7] = static_cast<int16_t>(yday);
  out[8] = 0;
}

// Only the first six of the seven entries are read; the weekday in in[6] is ignored. Rejects
// rather than normalizes out-of-range fields, so 31 April or 29 February 2100 fail, while 29
// February 2000 is accepted.
bool from_fields(const int16_t in[7], CamTime& t) {
  int sec = in[0], min = in[1], hour = in[2], mday = in[3], mon = in[4], year = in[5] + 1900;
  if (sec < 0 || sec > 59 || min < 0 || min > 59 || hour < 0 || hour > 23) return false;
  if (mon < 0 || mon > 11 || year < 1970 || year > 2099) return false;
  static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int dim = mdays[mon];
  if (mon == 1 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) dim = 29;
  if (mday < 1 || mday > dim) return false;
  t = CamTime{year, mon + 1, mday, hour, min, sec};
  return true;
}

// ----------------------------------------------------------- configuration

bool apply_hw_key(CameraHw& hw, const std::string& key, const std::string& val, std::string& err) {
  // Each key with the text of its valid values for the error message.
  struct Range {
    const char* key;
    long long lo, hi;
    // Pointer to member: the matching entry writes straight into its CameraHw field.
    int CameraHw::*field;
  };
  static const Range kRanges[] = {
      {"battery", 0, 100, &CameraHw::battery},           {"mains", 0, 1, &CameraHw::mains},
      {"card_present", 0, 1, &CameraHw::card_present},   {"card_formatted", 0, 1, &CameraHw::card_formatted},
      {"card_capacity", 0, 32767, &CameraHw::card_capacity}, {"flash_charged", 0, 1, &CameraHw::flash_charged},
      {"connection_type", 0, 2, &CameraHw::connection_type},
  };
  long long v = 0;
  std::string valid;
  bool ok = true;
  if (key == "model") {
    std::string upper;
    for (char c : val) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Names and numeric model codes are both accepted, ignoring case, so "vx410" and "106" are the
    // same.
    if (upper == "VX400" || upper == "105") hw.model = 105;
    else if (upper == "VX410" || upper == "106") hw.model = 106;
    else ok = false;
    valid = "VX400 or VX410";
  } else if (key == "speed") {
    // The value is given in baud and stored as its speed code: "57600" stores 4, while "4800"
    // parses but has no code and fails.
    ok = parse_int(val, 0, 1000000, v) && speed_for_baud(static_cast<int>(v)) != 0;
    if (ok) hw.speed_code = speed_for_baud(static_cast<int>(v));
    valid = "9600, 19200, 38400, 57600 or 115200";
  } else if (key == "firmware") {
    ok = parse_int(val, 0, 0xffffffffLL, v);
    if (ok) hw.firmware = static_cast<uint32_t>(v);
    valid = "0..0xFFFFFFFF";
  } else {
    const Range* r = nullptr;
    for (const auto& k : kRanges)
      if (key == k.key) r = &k;
    // Unknown keys get their own message, without a list of valid values.
    if (!r) {
      err = "unknown key '" + key + "'";
      return false;
    }
    ok = parse_int(val, r->lo, r->hi, hw.*(r->field));
    valid = std::to_string(r->lo) + ".." + std::to_string(r->hi);
  }
  if (!ok) {
    err = "bad value '" + val + "' for " + key + " (valid: " + valid + ")";
    return false;
  }
  return true;
}

bool is_capture_key(const std::string& key) {
  return key == "file_type" || key == "resolution" || key == "quality" || key == "flash";
}

// Returns false with err cleared for a key that is not a capture key, so callers can tell "not
// mine" from "bad value", which sets err.
bool apply_capture_key(CameraState& st, const std::string& key, const std::string& val, std::string& err) {
  std::string lower;
  for (char c : val) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool ok = true;
  std::string valid;
  if (key == "file_type") {
    if (lower == "jpeg" || lower == "jpg" || lower == "3") st.file_type = 3;
    else if (lower == "flashpix" || lower == "fpx" || lower == "4") st.file_type = 4;
    else ok = false;
    valid = "jpeg or flashpix";
  } else if (key == "resolution") {
    if (lower == "standard" || lower == "0") st.resolution = 0;
    else if (lower == "high" || lower == "1") st.resolution = 1;
    else ok = false;
    valid = "standard (640x480) or high (1152x864)";
  } else if (key == "quality") {
    // The numeric keys parse val itself, not the lowercased copy; that makes no difference for
    // digits.
    ok = parse_int(val, 1, 3, st.quality);
    valid = "1..3";
  } else if (key == "flash") {
    ok = parse_int(val, 0, 4, st.flash_mode);
    valid = "0..4";
  } else {
    err.clear();
    return false;
  }
  if (!ok) err = "bad value '" + val + "' for " + key + " (valid: " + valid + ")";
  return ok;
}

bool parse_conf(const std::string& text, Conf& conf, std::string& err) {
  // Cleared first so a failed parse never leaves cameras from an earlier call mixed in.
  conf.cameras.clear();
  std::istringstream in(text);
  std::string line;
  int lineno = 0;
  CameraHw* cur = nullptr;
  auto fail = [&](const std::string& what) {
    err = "cameras.conf line " + std::to_string(lineno) + ": " + what;
    return false;
  };
  while (std::getline(in, line)) {
    ++lineno;
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[') {
      int port;
      // substr(6, size-7) is the text between "[port " and the closing ']', trimmed, so "[port 3
      // ]" is accepted.
      if (line.back() != ']' || line.compare(0, 6, "[port ") != 0 ||
          !parse_int(trim(line.substr(6, line.size() - 7)), 1, 9, port))
        return fail("expected [port N] with N from 1 to 9");
      if (conf.find(port)) return fail("port " + std::to_string(port) + " appears twice");
      // A new section starts from CameraHw's defaults, and any key it leaves out keeps its
      // default.
      CameraHw hw;
      hw.port = port;
      conf.cameras.push_back(hw);
      // Taken after the push_back because growing the vector may move the earlier elements.
      cur = &conf.cameras.back();
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) return fail("expected key = value");
    if (!cur) return fail("setting outside a [port N] section");
    std::string key = trim(line.substr(0, eq)), val = trim(line.substr(eq + 1));
    std::string what;
    if (!apply_hw_key(*cur, key, val, what)) return fail(what);
  }
  // getline also stops when the stream turns bad, so a stop caused by memory must not pass as a
  // complete read.
  check_stream(in);
  // Sorted by port so the saved file lists sections in port order, whatever order they were read
  // in.
  std::sort(conf.cameras.begin(), conf.cameras.end(),
            [](const CameraHw& a, const CameraHw& b) { return a.port < b.port; });
  return true;
}

std::string format_conf(const Conf& conf) {
  std::ostringstream o;
  o << "# Simulated VX400/VX410 cameras: one [port N] section (N = 1..9) per port\n"
       "# that has a camera. model = VX400 or VX410; speed = 9600, 19200, 38400,\n"
       "# 57600 or 115200 baud; battery = 0..100; mains, card_present,\n"
       "# card_formatted, flash_charged = 0 or 1; card_capacity = pictures the\n"
       "# card holds; firmware = status word (one byte per digit group, lowest\n"
       "# first); connection_type = 0..2.\n";
  for (const auto& c : conf.cameras) {
    char fw[16];
    // Written as 0x-prefixed hex, which parse_int's base 0 reads back, so the value round-trips
    // through parse_conf.
    std::snprintf(fw, sizeof fw, "0x%08X", c.firmware);
    o << "\n[port " << c.port << "]\n"
      << "model = " << model_name(c.model) << "\n"
      << "speed = " << baud_for_speed(c.speed_code) << "\n"
      << "battery = " << c.battery << "\n"
      << "mains = " << c.mains << "\n"
      << "card_present = " << c.card_present << "\n"
      << "card_formatted = " << c.card_formatted << "\n"
      << "card_capacity = " << c.card_capacity << "\n"
      << "flash_charged = " << c.flash_charged << "\n"
      << "firmware = " << fw << "\n"
      << "connection_type = " << c.connection_type << "\n";
  }
  check_stream(o);
  return o.str();
}

bool load_conf(const std::string& dir, Conf& conf, std::string& err) {
  std::vector<uint8_t> data;
  // A missing cameras.conf is an error here; ensure_default is what creates it.
  if (!read_file(dir + "/cameras.conf", data, err)) return false;
  return parse_conf(std::string(data.begin(), data.end()), conf, err);
}

bool save_conf(const std::string& dir, const Conf& conf, std::string& err) {
  return write_text(dir + "/cameras.conf", format_conf(conf), err);
}

// ------------------------------------------------------------ camera state

CameraState default_camera_state(const CameraHw& hw) {
  CameraState st;
  // E.g. "VX410 on port 1", well inside the 32-byte limit that load_camera applies to identifiers.
  st.identifier = std::string(model_name(hw.model)) + " on port " + std::to_string(hw.port);
  // The camera clock starts at the host's local time.
  st.clock_offset = local_utc_offset(static_cast<long long>(std::time(nullptr)));
  return st;
}

// The first whitespace-separated token is the file name, and each further token is key=value.
// Fields not given keep PictureMeta's defaults, but a time is required, and a repeated key keeps
// its last value.
static bool parse_picture(const std::string& val, PictureMeta& p, std::string& what) {
  std::istringstream in(val);
  std::string tok;
  const bool named = static_cast<bool>(in >> p.name);
  check_stream(in);
  if (!named || !valid_picture_name(p.name)) {
    what = "bad picture file name";
    return false;
  }
  bool have_time = false;
  while (in >> tok) {
    size_t eq = tok.find('=');
    if (eq == std::string::npos) {
      what = "bad picture field '" + tok + "'";
      return false;
    }
    std::string k = tok.substr(0, eq), v = tok.substr(eq + 1);
    bool ok = true;
    if (k == "type") ok = parse_int(v, 3, 4, p.file_type);
    else if (k == "resolution") ok = parse_int(v, 0, 1, p.resolution);
    else if (k == "width") ok = parse_int(v, 1, 65535, p.width);
    else if (k == "height") ok = parse_int(v, 1, 65535, p.height);
    else if (k == "quality") ok = parse_int(v, 1, 3, p.quality);
    else if (k == "flash_used") ok = parse_int(v, 0, 1, p.flash_used);
    else if (k == "flash_mode") ok = parse_int(v, 0, 4, p.flash_mode);
    else if (k == "aperture") ok = parse_int(v, 0, 32767, p.aperture);
    else if (k == "battery") ok = parse_int(v, 0, 100, p.battery);
    else if (k == "exposure_ms") ok = parse_int(v, 0, 1000000, p.exposure_ms);
    else if (k == "exposure_comp") ok = parse_int(v, -20, 20, p.exposure_comp);
    else if (k == "focus") ok = parse_int(v, 0, 2, p.focus);
    else if (k == "zoom") ok = parse_int(v, 0, 4, p.zoom);
    else if (k == "light") {
      char* end = nullptr;
      p.light = std::strtod(v.c_str(), &end);
      // The whole token must be a number. Values are saved with %.17g, which is enough to give
      // back the same double.
      ok = !v.empty() && *end == '\0';
    } else if (k == "time") {
      // Sets both the result and have_time, so a failed time ends the parse as a bad value.
      ok = have_time = parse_time(v, p.time);
    } else {
      what = "unknown picture field '" + k + "'";
      return false;
    }
    if (!ok) {
      what = "bad value for picture field '" + k + "'";
      return false;
    }
  }
  check_stream(in);
  if (!have_time) {
    what = "picture without a time";
    return false;
  }
  return true;
}

bool load_camera(const std::string& dir, const CameraHw& hw, CameraState& st, std::string& err) {
  std::string path = camera_dir(dir, hw.port) + "/camera.state";
  std::vector<uint8_t> data;
  std::string unknown;
  // Only a definitely missing file gives the defaults; an unknown presence falls through to
  // read_file, which reports the error.
  if (file_presence(path, unknown) == Presence::kMissing) {
    st = default_camera_state(hw);
    return true;
  }
  if (!read_file(path, data, err)) return false;
  // Reset to plain defaults, not default_camera_state, so a key absent from the file keeps the
  // CameraState default, and pictures from an earlier call are dropped.
  st = CameraState{};
  std::istringstream in(std::string(data.begin(), data.end()));
  std::string line;
  int lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    std::string key = eq == std::string::npos ? line : trim(line.substr(0, eq));
    std::string val = eq == std::string::npos ? "" : trim(line.substr(eq + 1));
    bool ok = eq != std::string::npos;
    std::string what;
    // A line with no '=' fails here with what still empty, which the message below reports as "bad
    // line".
    if (!ok) {
    } else if (key == "identifier") {
      ok = decode_text(val, st.identifier) && st.identifier.size() <= 32;
    } else if (key == "clock_offset") {
      // Offsets are limited to ±2^40 seconds, which keeps host time plus offset far from
      // overflowing long long.
      ok = parse_int(val, -(1LL << 40), 1LL << 40, st.clock_offset);
    } else if (key == "file_type") {
      ok = parse_int(val, 3, 4, st.file_type);
    } else if (key == "resolution") {
      ok = parse_int(val, 0, 1, st.resolution);
    } else if (key == "quality") {
      ok = parse_int(val, 1, 3, st.quality);
    } else if (key == "flash_mode") {
      ok = parse_int(val, 0, 4, st.flash_mode);
    } else if (key == "exposure_comp") {
      ok = parse_int(val, -20, 20, st.exposure_comp);
    } else if (key == "capture_delay") {
      ok = parse_int(val, 0, 1, st.capture_delay);
    } else if (key == "focus_mode") {
      ok = parse_int(val, 0, 2, st.focus_mode);
    } else if (key == "zoom") {
      ok = parse_int(val, 0, 4, st.zoom);
    } else if (key == "config2") {
      ok = parse_int(val, INT32_MIN, INT32_MAX, st.config2);
    } else if (key == "next_number") {
      ok = parse_int(val, 1, 99999, st.next_number);
    } else if (key == "picture") {
      PictureMeta p;
      ok = parse_picture(val, p, what);
      if (ok) st.pictures.push_back(p);
    } else {
      what = "unknown key '" + key + "'";
      ok = false;
    }
    if (!ok) {
      err = path + " line " + std::to_string(lineno) + ": " + (what.empty() ? "bad line" : what);
      return false;
    }
  }
  check_stream(in);
  // Same limit that store_picture applies before adding a picture.
  if (st.pictures.size() > 32767) {
    err = path + ": too many pictures";
    return false;
  }
  return true;
}

bool save_camera(const std::string& dir, int port, const CameraState& st, std::string& err) {
  std::string cdir = camera_dir(dir, port);
  // Creates the port directory, which may not exist yet for a camera with no saved state.
  if (!make_dirs(cdir, err)) return false;
  std::ostringstream o;
  // Every key written here is one that load_camera accepts, and the whole file is replaced
  // atomically by write_text.
  o << "# Settings and pictures of the simulated camera (replaced whole on change).\n"
    << "identifier = " << encode_text(st.identifier) << "\n"
    << "clock_offset = " << st.clock_offset << "\n"
    << "file_type = " << st.file_type << "\n"
    << "resolution = " << st.resolution << "\n"
    << "quality = " << st.quality << "\n"
    << "flash_mode = " << st.flash_mode << "\n"
    << "exposure_comp = " << st.exposure_comp << "\n"
    << "capture_delay = " << st.capture_delay << "\n"
    << "focus_mode = " << st.focus_mode << "\n"
    << "zoom = " << st.zoom << "\n"
    << "config2 = " << st.config2 << "\n"
    << "next_number = " << st.next_number << "\n";
  for (const auto& p : st.pictures) {
    char light[32];
    std::snprintf(light, sizeof light, "%.17g", p.light);
    o << "picture = " << p.name << " type=" << p.file_type << " resolution=" << p.resolution
      << " width=" << p.width << " height=" << p.height << " quality=" << p.quality
      << " flash_used=" << p.flash_used << " flash_mode=" << p.flash_mode << " light=" << light
      << " aperture=" << p.aperture << " battery=" << p.battery << " exposure_ms=" << p.exposure_ms
      << " exposure_comp=" << p.exposure_comp << " focus=" << p.focus << " zoom=" << p.zoom
      << " time=" << format_time(p.time) << "\n";
  }
  check_stream(o);
  return write_text(cdir + "/camera.state", o.str(), err);
}

// Every writer holds the state lock, so a temporary file seen under the lock
// was left by a writer that died.
static void remove_stale_temporaries(const std::string& cdir) {
  // Errors go into ec and are ignored; an error while iterating ends the loop, leaving any
  // remaining temporaries in place.
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(fs_path(cdir), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().rfind(".tmp-", 0) == 0) std::filesystem::remove(it->path(), ec);
  }
}

bool store_picture(const std::string& dir, int port, CameraState& st, PictureMeta& meta,
                   const std::vector<uint8_t>& native, std::string& err) {
  // Checked before anything is written, so a full camera changes neither the disk nor st.
  if (st.pictures.size() >= 32767) {
    err = "the camera holds the most pictures it can number";
    return false;
  }
  std::string cdir = camera_dir(dir, port);
  if (!make_dirs(cdir, err)) return false;
  remove_stale_temporaries(cdir);
  // Never reuse the name of a file still present (for example left by a crash
  // between writing the picture and recording it).
  for (int tries = 0; tries < 100000; ++tries) {
    char name[16];
    std::snprintf(name, sizeof name, "PIC%05d.%s", st.next_number,
                  meta.file_type == 4 ? "FPX" : "JPG");
    st.next_number = st.next_number >= 99999 ? 1 : st.next_number + 1;
    std::string unknown;
    bool used = file_presence(cdir + "/" + name, unknown) != Presence::kMissing;
    for (const auto& p : st.pictures) used = used || p.name == name;
    if (!used) {
      meta.name = name;
      break;
    }
  }
  // Only assignment in the loop fills meta.name, so this test assumes it is empty on entry.
  if (meta.name.empty()) {
    err = "no free picture file name";
    return false;
  }
  std::string path = cdir + "/" + meta.name;
  // The picture file is written before the state file. A failure between the two leaves an
  // unlisted file, whose name the loop above will then skip.
  if (!write_file_atomic(path, native.data(), native.size(), err)) return false;
  // The file's times say when the picture was taken (failure is harmless).
  set_file_time(path, capture_epoch(meta.time));
  st.pictures.push_back(meta);
  // On failure the in-memory list and the new file are rolled back; next_number stays advanced.
  if (!save_camera(dir, port, st, err)) {
    st.pictures.pop_back();
    std::string ignored;
    remove_file(path, ignored);
    return false;
  }
  return true;
}

bool remove_picture(const std::string& dir, int port, CameraState& st, size_t index,
                    std::string& err) {
  if (index >= st.pictures.size()) {
    err = "no such picture";
    return false;
  }
  // Copied before the erase so it can be restored, and so its file name is still known afterwards.
  PictureMeta gone = st.pictures[index];
  st.pictures.erase(st.pictures.begin() + static_cast<std::ptrdiff_t>(index));
  // The state is saved before the file is deleted, so a failure leaves at worst an unlisted file,
  // never a listed picture without its file.
  if (!save_camera(dir, port, st, err)) {
    st.pictures.insert(st.pictures.begin() + static_cast<std::ptrdiff_t>(index), gone);
    return false;
  }
  std::string ignored;
  remove_file(picture_path(dir, port, gone), ignored);
  return true;
}

// ---------------------------------------------------------------- defaults

bool write_default_state(const std::string& dir, std::string& err) {
  Conf conf;
  CameraHw hw;  // one VX410 on port 1 at 115200 baud
  conf.cameras.push_back(hw);
  CameraState st = default_camera_state(hw);
  struct Sample {
    int resolution, quality, file_type;
    CamTime time;
  };
  // Three sample pictures: standard and high resolution, JPEG (3) and FlashPix (4).
  const Sample samples[] = {{0, 2, 3, {2026, 6, 1, 9, 30, 15}},
                            {0, 3, 4, {2026, 6, 1, 9, 31, 40}},
                            {1, 2, 3, {2026, 6, 1, 9, 45, 5}}};
  int number = 0;
  for (const auto& s : samples) {
    PictureMeta m;
    m.resolution = s.resolution;
    m.width = s.resolution ? 1152 : 640;
    m.height = s.resolution ? 864 : 480;
    m.quality = s.quality;
    m.time = s.time;
    std::vector<uint8_t> native;
    // The encoder reports the type it actually produced; a type other than the sample's asked-for
    // type fails the default.
    if (!produce_native(s.file_type, synthesize(m.width, m.height, ++number, m.time), m.quality, m.time,
                        native, m.file_type) ||
        m.file_type != s.file_type) {
      err = "cannot encode the sample pictures";
      return false;
    }
    // Each call also saves the camera state, so the state file grows one picture at a time.
    if (!store_picture(dir, hw.port, st, m, native, err)) return false;
  }
  // The configuration goes last: until it exists the default is not complete
  // and is made again.
  return save_conf(dir, conf, err);
}

bool ensure_default(const std::string& dir, std::string& err) {
  // Only a confirmed missing cameras.conf rebuilds the default; when presence cannot be
  // determined, the error from file_presence is returned.
  switch (file_presence(dir + "/cameras.conf", err)) {
    case Presence::kThere:
      return true;
    case Presence::kUnknown:
      return false;
    case Presence::kMissing:
      break;
  }
  // Leftovers of an unfinished default are replaced.
  std::error_code ec;
  // Wipes every possible port directory, pictures included; errors are ignored, and
  // write_default_state then recreates port 1.
  for (int port = 1; port <= 9; ++port) std::filesystem::remove_all(fs_path(camera_dir(dir, port)), ec);
  return write_default_state(dir, err);
}

bool reset_state(const std::string& dir, std::string& err) {
  std::error_code ec;
  // With cameras.conf and the faults file gone, ensure_default finds the configuration missing,
  // clears every port directory and writes the default state again.
  std::filesystem::remove(fs_path(dir + "/cameras.conf"), ec);
  std::filesystem::remove(fs_path(dir + "/faults"), ec);
  return ensure_default(dir, err);
}

}  // namespace vx410sim
