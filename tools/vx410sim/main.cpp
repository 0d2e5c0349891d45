// vx410sim: administration of the simulated VX400/VX410 cameras.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "driver/sim.h"

using namespace vx410sim;

namespace {

const char kUsage[] =
    "Usage: vx410sim [--home DIR] [--json] COMMAND [ARGUMENTS]\n"
    "\n"
    "Administers the simulated VX400/VX410 cameras behind the camera driver.\n"
    "State directory: --home DIR, else $VX410_SIM_HOME, else\n"
    "$XDG_STATE_HOME/vx410-sim, else ~/.local/state/vx410-sim. Commands that\n"
    "change it create the default (one VX410 on port 1 with three pictures) when\n"
    "it has no cameras.conf; show and list only report that it has none.\n"
    "--home and --json may stand anywhere on the line; --json (show, list) prints\n"
    "JSON instead of text.\n"
    "\n"
    "Commands:\n"
    "  home                         print the state directory\n"
    "  show                         the cameras with their status and settings\n"
    "  list [PORT]                  the pictures of a camera (port 1 if not given);\n"
    "                               a picture whose file is gone shows 'missing'\n"
    "  add [--port N] [--quality Q] FILE\n"
    "                               add a colour JPEG file (640x480 or 1152x864) as\n"
    "                               the last picture; Q is 1..3 (default 2)\n"
    "  delete PORT NUMBER           delete a picture; later pictures shift down\n"
    "  reset                        restore the default; every picture, setting and\n"
    "                               stored fault is lost\n"
    "  camera add PORT MODEL [BAUD] put a camera (VX400 or VX410) on a port\n"
    "  camera remove PORT           take the camera (and its pictures) off a port\n"
    "  set PORT KEY VALUE           change a camera's capture settings:\n"
    "                                 file_type   jpeg or flashpix\n"
    "                                 resolution  standard (640x480) or high (1152x864)\n"
    "                                 quality     1..3\n"
    "                                 flash       flash mode 0..4\n"
    "                               or its configuration: model (VX400, VX410),\n"
    "                               speed (9600..115200 baud), battery (0..100),\n"
    "                               mains, card_present, card_formatted,\n"
    "                               flash_charged (0 or 1), card_capacity (0..32767),\n"
    "                               firmware, connection_type (0..2)\n"
    "  fault set FAULTS             store faults seen by every process using this\n"
    "                               state directory (replaces the stored ones)\n"
    "  fault add FAULTS             add to the stored faults\n"
    "  fault show                   print the stored faults with their remaining counts\n"
    "  fault clear                  remove the stored faults\n"
    "\n"
    "FAULTS is a list of FUNCTION[:PORT][@PERCENT][+SKIP]=CODE[xCOUNT] separated by ';'.\n"
    "The function answers CODE for its next COUNT calls (default 1, * for all);\n"
    "PORT limits the fault to one camera; PERCENT (VX410_GetNativePicture only)\n"
    "stops a transfer after that much; SKIP lets that many calls through first.\n"
    "Example:\n"
    "  vx410sim fault set 'VX410_OpenCamera=-1006x2;VX410_GetNativePicture@50=-1005'\n";

int usage_error(const std::string& what) {
  std::fprintf(stderr, "vx410sim: %s\nTry 'vx410sim --help'.\n", what.c_str());
  return 2;
}

int fail(const std::string& what) {
  std::fprintf(stderr, "vx410sim: %s\n", what.c_str());
  return 1;
}

bool to_int(const std::string& s, int lo, int hi, int& out) {
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

// The state directory, locked and with its configuration loaded.
struct State {
  std::string dir;
  // Held for the State's whole life, so the directory stays locked until run returns; it stays
  // null when open finds no state and is not asked to create one.
  std::unique_ptr<StateLock> lock;
  // Filled only by a successful open with present true; otherwise it holds no cameras, and list
  // and show check present before reading it.
  Conf conf;
  // Text of the last failure; the cmd_ functions pass it on to their own calls and report it
  // through fail or usage_error.
  std::string err;
  bool present = true;  // false: the directory holds no cameras.conf (only when not creating)
  // create: make the directory and the default camera when missing; else an
  // absent state leaves the disk untouched and answers true with present false.
  bool open(bool create) {
    // state_dir is asked here, after main has already put any --home value into VX410_SIM_HOME.
    dir = state_dir();
    std::string unknown;
    // Only a kMissing answer counts as absent; any other answer from file_presence falls through
    // to the locked path below, where ensure_default may create the default.
    if (!create && file_presence(dir + "/cameras.conf", unknown) == Presence::kMissing) {
      present = false;
      return true;
    }
    if (!make_dirs(dir, err)) return false;
    // The lock is taken before ensure_default and load_conf, so the default camera is created and
    // the configuration read while it is held.
    lock = std::make_unique<StateLock>(dir);
    if (!lock->ok()) {
      err = lock->error();
      return false;
    }
    // ensure_default runs first so that load_conf finds a configuration even in a new directory;
    // either step's failure text lands in err.
    return ensure_default(dir, err) && load_conf(dir, conf, err);
  }
};

// Shown by show as its whole report and embedded by list in its error when open found no
// cameras.conf.
const char kNoState[] =
    "no simulated cameras yet (the camera driver creates the default camera there on first use; "
    "'vx410sim reset' creates it now)";

// ISO form with a T, used for JSON output; time_text below is the same fields with a space, used
// for the text report.
std::string iso_time(const CamTime& t) {
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return b;
}

// 4 is the only type code with a name of its own here; every other code reads as JPEG, and the
// JSON output follows the same rule.
const char* file_type_name(int type) { return type == 4 ? "FlashPix" : "JPEG"; }

std::string time_text(const CamTime& t) {
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return b;
}

// As the camera object shows it: b3 (when not 0), b2, ".", b1, b0 (when not 0).
std::string firmware_text(uint32_t fw) {
  // Each byte prints in unpadded hex: 0x01020304 gives "1", then "2.3", then "4", that is "12.34";
  // 0x00020300 gives just "2.3".
  unsigned b0 = fw & 0xff, b1 = fw >> 8 & 0xff, b2 = fw >> 16 & 0xff, b3 = fw >> 24 & 0xff;
  char b[32];
  int n = 0;
  if (b3) n += std::snprintf(b + n, sizeof b - n, "%x", b3);
  n += std::snprintf(b + n, sizeof b - n, "%x.%x", b2, b1);
  if (b0) std::snprintf(b + n, sizeof b - n, "%x", b0);
  return b;
}

// JSON mode fills one document and prints it only at the end, so a camera that fails to load
// leaves standard output empty, while text mode has already printed the cameras before it. With no
// state, JSON still prints the directory, state false and an empty camera list.
int cmd_show(State& s, bool json) {
  nlohmann::ordered_json j;
  j["state_directory"] = s.dir;
  j["state"] = s.present;
  j["cameras"] = nlohmann::ordered_json::array();
  if (!json) std::printf("state directory: %s\n", s.dir.c_str());
  if (!s.present) {
    if (json) std::printf("%s\n", j.dump(2).c_str());
    else std::printf("%s\n", kNoState);
    return 0;
  }
  if (s.conf.cameras.empty() && !json) std::printf("no cameras\n");
  for (const auto& hw : s.conf.cameras) {
    CameraState st;
    if (!load_camera(s.dir, hw, st, s.err)) return fail(s.err);
    // Room on the card is capacity less stored pictures, never below zero, and zero when the card
    // is missing or unformatted: capacity 10 with 3 pictures gives 7.
    int left = hw.card_present && hw.card_formatted
                   ? std::max(0, hw.card_capacity - static_cast<int>(st.pictures.size()))
                   : 0;
    // Model code 106 is what this report treats as the VX410; focus mode and zoom are shown only
    // for it.
    const bool vx410 = hw.model == 106;
    if (json) {
      // "0x", eight hex digits and the terminator need 11 of these 16 bytes.
      char fw[16];
      std::snprintf(fw, sizeof fw, "0x%08X", hw.firmware);
      nlohmann::ordered_json c;
      c["port"] = hw.port;
      c["model"] = model_name(hw.model);
      c["baud"] = baud_for_speed(hw.speed_code);
      c["identifier"] = st.identifier;
      c["clock"] = iso_time(camera_now(st));
      c["battery"] = hw.battery;
      c["mains"] = hw.mains != 0;
      c["card"] = {{"present", hw.card_present != 0}, {"formatted", hw.card_formatted != 0},
                   {"pictures", st.pictures.size()}, {"room", left}, {"capacity", hw.card_capacity}};
      c["flash_charged"] = hw.flash_charged != 0;
      c["firmware"] = fw;
      c["firmware_version"] = firmware_text(hw.firmware);
      c["connection_type"] = hw.connection_type;
      nlohmann::ordered_json cap;
      cap["file_type"] = st.file_type == 4 ? "flashpix" : "jpeg";
      cap["resolution"] = st.resolution ? "high" : "standard";
      cap["width"] = st.resolution ? 1152 : 640;
      cap["height"] = st.resolution ? 864 : 480;
      cap["quality"] = st.quality;
      cap["flash"] = st.flash_mode;
      cap["exposure_comp"] = st.exposure_comp;
      cap["capture_delay"] = st.capture_delay != 0;
      if (vx410) {
        cap["focus_mode"] = st.focus_mode;
        cap["zoom"] = st.zoom;
      }
      c["capture"] = cap;
      j["cameras"].push_back(c);
      continue;
    }
    std::printf("\nport %d: %s at %d baud\n", hw.port, model_name(hw.model), baud_for_speed(hw.speed_code));
    std::printf("  identifier      %s\n", st.identifier.c_str());
    std::printf("  clock           %s\n", time_text(camera_now(st)).c_str());
    std::printf("  battery         %d%%, mains adapter %s\n", hw.battery, hw.mains ? "yes" : "no");
    std::printf("  card            %s, %s, %zu pictures, room for %d more (capacity %d)\n",
                hw.card_present ? "present" : "missing", hw.card_formatted ? "formatted" : "unformatted",
                st.pictures.size(), left, hw.card_capacity);
    std::printf("  flash           %s\n", hw.flash_charged ? "charged" : "charging");
    std::printf("  firmware        0x%08X (%s)\n", hw.firmware, firmware_text(hw.firmware).c_str());
    std::printf("  connection type %d\n", hw.connection_type);
    std::printf("  capture         %s, %s, quality %d, flash mode %d, exposure %+d, delay %s",
                file_type_name(st.file_type), st.resolution ? "high" : "standard", st.quality,
                st.flash_mode, st.exposure_comp, st.capture_delay ? "on" : "off");
    if (vx410) std::printf(", focus mode %d, zoom code %d", st.focus_mode, st.zoom);
    std::printf("\n");
  }
  if (json) std::printf("%s\n", j.dump(2).c_str());
  return 0;
}

// Pictures are numbered from 1 in stored order, the same numbers delete takes. A negative
// file_size means the picture's file is gone: the entry is still listed, marked missing, with a
// null size in JSON.
int cmd_list(State& s, int port, bool json) {
  if (!s.present) return fail("list: " + s.dir + " holds " + kNoState);
  const CameraHw* hw = s.conf.find(port);
  if (!hw) return fail("no camera on port " + std::to_string(port));
  CameraState st;
  if (!load_camera(s.dir, *hw, st, s.err)) return fail(s.err);
  nlohmann::ordered_json j;
  j["port"] = port;
  j["pictures"] = nlohmann::ordered_json::array();
  if (st.pictures.empty() && !json) std::printf("no pictures\n");
  int n = 0;
  for (const auto& p : st.pictures) {
    ++n;
    const std::string path = picture_path(s.dir, port, p);
    const long long bytes = file_size(path);
    const bool present = bytes >= 0;
    if (json) {
      nlohmann::ordered_json e;
      e["number"] = n;
      e["name"] = p.name;
      e["file_type"] = p.file_type == 4 ? "flashpix" : "jpeg";
      e["width"] = p.width;
      e["height"] = p.height;
      e["quality"] = p.quality;
      e["time"] = iso_time(p.time);
      e["path"] = path;
      e["missing"] = !present;
      if (present) e["size"] = bytes;
      else e["size"] = nullptr;
      j["pictures"].push_back(e);
      continue;
    }
    char size[32];
    // Both branches fill 14 columns (eight digits plus " bytes"), so the time column stays
    // aligned.
    if (present) std::snprintf(size, sizeof size, "%8lld bytes", bytes);
    else std::snprintf(size, sizeof size, "%14s", "missing");
    std::printf("%4d  %-12s  %-4s  %4dx%-4d  q%d  %s  %s\n", n, p.name.c_str(), p.file_type == 4 ? "FPX" : "JPEG",
                p.width, p.height, p.quality, size, time_text(p.time).c_str());
  }
  if (json) std::printf("%s\n", j.dump(2).c_str());
  return 0;
}

// Checks run from cheapest to dearest: the port, then the file's bytes and dimensions, and only
// then the camera's stored pictures, so a bad file never loads camera state. Only the two camera
// sizes pass, setting resolution 0 or 1, the codes show reads as standard and high.
int cmd_add(State& s, int port, int quality, const std::string& file) {
  const CameraHw* hw = s.conf.find(port);
  if (!hw) return fail("no camera on port " + std::to_string(port));
  std::vector<uint8_t> data;
  std::string err;
  if (!read_file(file, data, err)) return fail(err);
  int width = 0, height = 0;
  if (data.empty()) return fail("add: " + file + " is empty");
  const std::string problem = jpeg_problem(data.data(), data.size(), width, height);
  if (!problem.empty()) return fail("add: " + file + " " + problem);
  PictureMeta m;
  if (width == 640 && height == 480) {
    m.resolution = 0;
  } else if (width == 1152 && height == 864) {
    m.resolution = 1;
  } else {
    return fail("add: " + file + " is " + std::to_string(width) + "x" + std::to_string(height) +
                "; the camera holds 640x480 or 1152x864 pictures");
  }
  CameraState st;
  if (!load_camera(s.dir, *hw, st, s.err)) return fail(s.err);
  // The capacity test uses card_capacity alone, whether or not the card is marked present or
  // formatted.
  if (static_cast<int>(st.pictures.size()) >= hw->card_capacity) return fail("the card is full");
  m.width = width;
  m.height = height;
  m.quality = quality;
  // Added pictures get type code 3, not 4, the code the listings show as FlashPix.
  m.file_type = 3;
  m.battery = hw->battery;
  // The time stamp comes from the simulated camera's clock, not the host's.
  m.time = camera_now(st);
  if (!store_picture(s.dir, port, st, m, data, s.err)) return fail(s.err);
  // The number printed is the picture count after storing; the name is whatever store_picture left
  // in m.
  std::printf("picture %zu: %s\n", st.pictures.size(), m.name.c_str());
  return 0;
}

// Each form needs exactly its own number of words; any other shape gets the usage message at the
// end.
int cmd_fault(State& s, const std::vector<std::string>& a) {
  if (a.empty()) return usage_error("fault needs set, add, show or clear");
  std::vector<Fault> faults;
  if (a[0] == "show" && a.size() == 1) {
    // Without a state directory nothing is read, so show just reports no stored faults.
    if (s.present && !load_stored_faults(s.dir, faults, s.err)) return fail(s.err);
    std::fputs(faults.empty() ? "no stored faults\n" : format_faults(faults).c_str(), stdout);
    return 0;
  }
  // Clearing saves an empty list rather than deleting anything.
  if (a[0] == "clear" && a.size() == 1) return save_stored_faults(s.dir, {}, s.err) ? 0 : fail(s.err);
  if ((a[0] == "set" || a[0] == "add") && a.size() == 2) {
    // add gives parse_faults the stored list already loaded, while set starts it empty; a parse
    // error becomes a usage error and nothing is saved.
    if (a[0] == "add" && !load_stored_faults(s.dir, faults, s.err)) return fail(s.err);
    if (!parse_faults(a[1], faults, s.err)) return usage_error("bad fault list: " + s.err);
    return save_stored_faults(s.dir, faults, s.err) ? 0 : fail(s.err);
  }
  return usage_error("fault needs set FAULTS, add FAULTS, show or clear");
}

// Capture keys change the per-camera state written by save_camera; every other key edits the
// port's CameraHw entry in place, after which the whole configuration is saved.
int cmd_set(State& s, int port, const std::string& key, const std::string& value) {
  CameraHw* hw = s.conf.find(port);
  if (!hw) return fail("no camera on port " + std::to_string(port));
  if (is_capture_key(key)) {
    CameraState st;
    if (!load_camera(s.dir, *hw, st, s.err)) return fail(s.err);
    if (!apply_capture_key(st, key, value, s.err)) return usage_error(s.err);
    return save_camera(s.dir, port, st, s.err) ? 0 : fail(s.err);
  }
  if (!apply_hw_key(*hw, key, value, s.err)) {
    // rfind at position 0 is a prefix test: only messages starting with "unknown key" get the list
    // of keys appended.
    if (s.err.rfind("unknown key", 0) == 0)
      s.err += "; keys: file_type, resolution, quality, flash, model, speed, battery, mains, card_present, "
               "card_formatted, card_capacity, flash_charged, firmware, connection_type";
    return usage_error(s.err);
  }
  return save_conf(s.dir, s.conf, s.err) ? 0 : fail(s.err);
}

// Help is checked before the --json rule, so --json --help still prints it. Every command and
// argument check happens before the state directory is opened, so a typing mistake never takes the
// lock or creates the default camera.
int run(std::vector<std::string> a, bool json) {
  if (a.empty()) return usage_error("no command given");
  if (a[0] == "--help" || a[0] == "-h" || a[0] == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string cmd = a[0];
  a.erase(a.begin());
  if (json && cmd != "show" && cmd != "list") return usage_error("--json is for show and list");
  if (cmd == "home") {
    if (!a.empty()) return usage_error("home takes no arguments");
    // home prints the directory without opening, locking or creating it.
    std::printf("%s\n", state_dir().c_str());
    return 0;
  }
  static const char* const known[] = {"show", "list", "add", "delete", "reset", "camera", "set", "fault"};
  bool ok = false;
  for (const char* k : known) ok = ok || cmd == k;
  if (!ok) return usage_error("unknown command '" + cmd + "'");

  // reset bypasses State: it needs no existing configuration, only the directory and its lock,
  // held while reset_state rewrites everything.
  if (cmd == "reset") {
    if (!a.empty()) return usage_error("reset takes no arguments");
    std::string dir = state_dir(), err;
    if (!make_dirs(dir, err)) return fail(err);
    StateLock lock(dir);
    if (!lock.ok()) return fail(lock.error());
    if (!reset_state(dir, err)) return fail(err);
    std::printf("reset %s to the default\n", dir.c_str());
    return 0;
  }

  // Check the arguments before touching the state directory.
  int port = 1, number = 0, quality = 2;
  std::string file;
  if (cmd == "show" && !a.empty()) return usage_error("show takes no arguments");
  if (cmd == "list") {
    if (a.size() > 1 || (a.size() == 1 && !to_int(a[0], 1, 9, port)))
      return usage_error("list takes an optional port 1..9");
  }
  if (cmd == "add") {
    for (size_t i = 0; i < a.size(); ++i) {
      // --port and --quality need a following word; given last on the line, they fall to the final
      // branch as unexpected. The first word not starting with '-' is the file, and a second such
      // word is refused.
      if (a[i] == "--port" && i + 1 < a.size()) {
        if (!to_int(a[++i], 1, 9, port)) return usage_error("--port needs 1..9, not '" + a[i] + "'");
      } else if (a[i] == "--quality" && i + 1 < a.size()) {
        if (!to_int(a[++i], 1, 3, quality)) return usage_error("--quality needs 1..3, not '" + a[i] + "'");
      } else if (file.empty() && !a[i].empty() && a[i][0] != '-') {
        file = a[i];
      } else {
        return usage_error("unexpected argument '" + a[i] + "' for add");
      }
    }
    if (file.empty()) return usage_error("add needs a JPEG file");
  }
  // NUMBER is only range-checked here; whether the camera has that many pictures is checked once
  // its state is loaded.
  if (cmd == "delete" && (a.size() != 2 || !to_int(a[0], 1, 9, port) || !to_int(a[1], 1, 32767, number)))
    return usage_error("delete needs PORT (1..9) and NUMBER (1..32767)");
  if (cmd == "set" && (a.size() != 3 || !to_int(a[0], 1, 9, port)))
    return usage_error("set needs PORT (1..9), KEY and VALUE");
  if (cmd == "camera") {
    // remove takes exactly a port; add takes a port, a model and an optional baud, with model and
    // baud checked later by apply_hw_key.
    bool good = (a.size() >= 2 && a[0] == "remove" && a.size() == 2 && to_int(a[1], 1, 9, port)) ||
                (a.size() >= 3 && a.size() <= 4 && a[0] == "add" && to_int(a[1], 1, 9, port));
    if (!good) return usage_error("camera needs 'add PORT MODEL [BAUD]' or 'remove PORT' (PORT 1..9)");
  }

  // Looking does not create the default camera; changing does.
  const bool looks = cmd == "show" || cmd == "list" || (cmd == "fault" && a.size() == 1 && a[0] == "show");
  State s;
  // show, list and fault show open without creating; every other command asks for creation, so a
  // change to an empty directory first gets the default camera.
  if (!s.open(!looks)) return fail(s.err);
  if (cmd == "show") return cmd_show(s, json);
  if (cmd == "list") return cmd_list(s, port, json);
  if (cmd == "add") return cmd_add(s, port, quality, file);
  if (cmd == "fault") return cmd_fault(s, a);
  if (cmd == "set") return cmd_set(s, port, a[1], a[2]);
  if (cmd == "delete") {
    const CameraHw* hw = s.conf.find(port);
    if (!hw) return fail("no camera on port " + std::to_string(port));
    CameraState st;
    if (!load_camera(s.dir, *hw, st, s.err)) return fail(s.err);
    // NUMBER is 1-based: with 3 pictures, 3 removes index 2, and 4 is refused with the range 1..3.
    if (static_cast<size_t>(number) > st.pictures.size())
      return fail("no picture " + std::to_string(number) + ": the camera on port " + std::to_string(port) +
                  (st.pictures.empty() ? std::string(" has no pictures")
                                       : " has pictures 1.." + std::to_string(st.pictures.size())));
    return remove_picture(s.dir, port, st, static_cast<size_t>(number - 1), s.err) ? 0 : fail(s.err);
  }
  // camera add / remove
  if (a[0] == "remove") {
    // Only camera add and remove reach this point. The configuration without the camera is saved
    // before its directory is removed, so if removal fails the port is already free in
    // cameras.conf while its files remain.
    auto& cams = s.conf.cameras;
    auto it = std::find_if(cams.begin(), cams.end(), [&](const CameraHw& c) { return c.port == port; });
    if (it == cams.end()) return fail("no camera on port " + std::to_string(port));
    cams.erase(it);
    if (!save_conf(s.dir, s.conf, s.err)) return fail(s.err);
    std::error_code ec;
    std::filesystem::remove_all(fs_path(camera_dir(s.dir, port)), ec);
    if (ec) return fail("cannot remove " + camera_dir(s.dir, port) + ": " + ec.message());
    return 0;
  }
  // A port that already has a camera is refused rather than overwritten.
  if (s.conf.find(port)) return fail("port " + std::to_string(port) + " already has a camera");
  CameraHw hw;
  hw.port = port;
  if (!apply_hw_key(hw, "model", a[2], s.err)) return usage_error(s.err);
  // A fourth word is BAUD, applied through the same speed key that set uses.
  if (a.size() == 4 && !apply_hw_key(hw, "speed", a[3], s.err)) return usage_error(s.err);
  // The first firmware value depends only on the model code; set firmware can change it
  // afterwards.
  hw.firmware = hw.model == 105 ? 0x00010107 : 0x00010204;
  s.conf.cameras.push_back(hw);
  // The list is sorted by port before saving, so the saved cameras are in port order whatever
  // order they were added in.
  std::sort(s.conf.cameras.begin(), s.conf.cameras.end(),
            [](const CameraHw& x, const CameraHw& y) { return x.port < y.port; });
  return save_conf(s.dir, s.conf, s.err) ? 0 : fail(s.err);
}

}  // namespace

// Options are taken out first, and the remaining words, in order, become run's arguments; index 0,
// the program name, is skipped.
int main(int argc, char** argv) {
  // --home DIR (or --home=DIR) and --json may stand anywhere.
  const std::vector<std::string> given = program_arguments(argc, argv);
  const int count = static_cast<int>(given.size());
  std::vector<std::string> args;
  bool json = false;
  for (int i = 1; i < count; ++i) {
    const std::string a = given[static_cast<size_t>(i)];
    std::string home;
    if (a == "--home") {
      // An empty following word is refused too; with several --home options the last one wins,
      // since each sets the variable in turn.
      if (i + 1 >= count || given[static_cast<size_t>(i) + 1].empty()) return usage_error("--home needs a directory");
      home = given[static_cast<size_t>(++i)];
    } else if (a.rfind("--home=", 0) == 0) {
      home = a.substr(7);
      if (home.empty()) return usage_error("--home needs a directory");
    } else if (a == "--json") {
      json = true;
      continue;
    } else {
      args.push_back(a);
      continue;
    }
    // The directory reaches state_dir through VX410_SIM_HOME, which the usage text ranks just
    // after --home itself.
    set_env_text("VX410_SIM_HOME", home);
  }
  try {
    return run(args, json);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}
