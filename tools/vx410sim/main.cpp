// vx410sim: administration of the simulated VX400/VX410 cameras.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver/sim.h"

using namespace vx410sim;

namespace {

const char kUsage[] =
    "Usage: vx410sim [--home DIR] COMMAND [ARGUMENTS]\n"
    "\n"
    "Administers the simulated VX400/VX410 cameras behind the camera driver.\n"
    "State directory: --home DIR, else $VX410_SIM_HOME, else\n"
    "$XDG_STATE_HOME/vx410-sim, else ~/.local/state/vx410-sim. It is created with\n"
    "the default (one VX410 on port 1 with three pictures) when it has no\n"
    "cameras.conf.\n"
    "\n"
    "Commands:\n"
    "  home                         print the state directory\n"
    "  show                         the cameras with their status and settings\n"
    "  list [PORT]                  the pictures of a camera (port 1 if not given)\n"
    "  add [--port N] [--quality Q] FILE\n"
    "                               add a JPEG file (640x480 or 1152x864) as the\n"
    "                               last picture; Q is 1..3 (default 2)\n"
    "  delete PORT NUMBER           delete a picture; later pictures shift down\n"
    "  reset                        restore the default; every picture, setting and\n"
    "                               stored fault is lost\n"
    "  camera add PORT MODEL [BAUD] put a camera (VX400 or VX410) on a port\n"
    "  camera remove PORT           take the camera (and its pictures) off a port\n"
    "  set PORT KEY VALUE           change a camera's configuration: model, speed,\n"
    "                               battery, mains, card_present, card_formatted,\n"
    "                               card_capacity, flash_charged, firmware,\n"
    "                               connection_type\n"
    "  fault set FAULTS             store faults seen by every process using this\n"
    "                               state directory (replaces the stored ones)\n"
    "  fault add FAULTS             add to the stored faults\n"
    "  fault show                   print the stored faults with their remaining counts\n"
    "  fault clear                  remove the stored faults\n"
    "\n"
    "FAULTS is a list of FUNCTION[:PORT][@PERCENT]=CODE[xCOUNT] separated by ';'.\n"
    "The function answers CODE for its next COUNT calls (default 1, * for all);\n"
    "PORT limits the fault to one camera; PERCENT (VX410_GetNativePicture only)\n"
    "stops a transfer after that much. Example:\n"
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
  std::unique_ptr<StateLock> lock;
  Conf conf;
  std::string err;
  bool open() {
    dir = state_dir();
    if (!make_dirs(dir, err)) return false;
    lock = std::make_unique<StateLock>(dir);
    if (!lock->ok()) {
      err = lock->error();
      return false;
    }
    return ensure_default(dir, err) && load_conf(dir, conf, err);
  }
};

std::string time_text(const CamTime& t) {
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return b;
}

// As the camera object shows it: b3 (when not 0), b2, ".", b1, b0 (when not 0).
std::string firmware_text(uint32_t fw) {
  unsigned b0 = fw & 0xff, b1 = fw >> 8 & 0xff, b2 = fw >> 16 & 0xff, b3 = fw >> 24 & 0xff;
  char b[32];
  int n = 0;
  if (b3) n += std::snprintf(b + n, sizeof b - n, "%x", b3);
  n += std::snprintf(b + n, sizeof b - n, "%x.%x", b2, b1);
  if (b0) std::snprintf(b + n, sizeof b - n, "%x", b0);
  return b;
}

int cmd_show(State& s) {
  std::printf("state directory: %s\n", s.dir.c_str());
  if (s.conf.cameras.empty()) std::printf("no cameras\n");
  for (const auto& hw : s.conf.cameras) {
    CameraState st;
    if (!load_camera(s.dir, hw, st, s.err)) return fail(s.err);
    int left = hw.card_present && hw.card_formatted
                   ? std::max(0, hw.card_capacity - static_cast<int>(st.pictures.size()))
                   : 0;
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
                st.file_type == 4 ? "FlashPix" : "JPEG", st.resolution ? "high" : "standard", st.quality,
                st.flash_mode, st.exposure_comp, st.capture_delay ? "on" : "off");
    if (hw.model == 106) std::printf(", focus mode %d, zoom code %d", st.focus_mode, st.zoom);
    std::printf("\n");
  }
  return 0;
}

int cmd_list(State& s, int port) {
  const CameraHw* hw = s.conf.find(port);
  if (!hw) return fail("no camera on port " + std::to_string(port));
  CameraState st;
  if (!load_camera(s.dir, *hw, st, s.err)) return fail(s.err);
  if (st.pictures.empty()) std::printf("no pictures\n");
  int n = 0;
  for (const auto& p : st.pictures) {
    struct stat sb;
    long long size = stat(picture_path(s.dir, port, p).c_str(), &sb) == 0 ? sb.st_size : -1;
    std::printf("%4d  %-12s  %-4s  %4dx%-4d  q%d  %8lld bytes  %s\n", ++n, p.name.c_str(),
                p.file_type == 4 ? "FPX" : "JPEG", p.width, p.height, p.quality, size,
                time_text(p.time).c_str());
  }
  return 0;
}

int cmd_add(State& s, int port, int quality, const std::string& file) {
  const CameraHw* hw = s.conf.find(port);
  if (!hw) return fail("no camera on port " + std::to_string(port));
  std::vector<uint8_t> data;
  std::string err;
  if (!read_file(file, data, err)) return fail(err);
  Image img;
  if (!decode_jpeg(data.data(), data.size(), img)) return fail(file + " is not a JPEG file libjpeg can read");
  PictureMeta m;
  if (img.width == 640 && img.height == 480) {
    m.resolution = 0;
  } else if (img.width == 1152 && img.height == 864) {
    m.resolution = 1;
  } else {
    return fail(file + " is " + std::to_string(img.width) + "x" + std::to_string(img.height) +
                "; the camera holds 640x480 or 1152x864 pictures");
  }
  CameraState st;
  if (!load_camera(s.dir, *hw, st, s.err)) return fail(s.err);
  if (static_cast<int>(st.pictures.size()) >= hw->card_capacity) return fail("the card is full");
  m.width = img.width;
  m.height = img.height;
  m.quality = quality;
  m.file_type = 3;
  m.battery = hw->battery;
  m.time = camera_now(st);
  if (!store_picture(s.dir, port, st, m, data, s.err)) return fail(s.err);
  std::printf("picture %zu: %s\n", st.pictures.size(), m.name.c_str());
  return 0;
}

int cmd_fault(State& s, const std::vector<std::string>& a) {
  if (a.empty()) return usage_error("fault needs set, add, show or clear");
  std::vector<Fault> faults;
  if (a[0] == "show" && a.size() == 1) {
    if (!load_stored_faults(s.dir, faults, s.err)) return fail(s.err);
    std::fputs(faults.empty() ? "no stored faults\n" : format_faults(faults).c_str(), stdout);
    return 0;
  }
  if (a[0] == "clear" && a.size() == 1) return save_stored_faults(s.dir, {}, s.err) ? 0 : fail(s.err);
  if ((a[0] == "set" || a[0] == "add") && a.size() == 2) {
    if (a[0] == "add" && !load_stored_faults(s.dir, faults, s.err)) return fail(s.err);
    if (!parse_faults(a[1], faults, s.err)) return usage_error("bad fault list: " + s.err);
    return save_stored_faults(s.dir, faults, s.err) ? 0 : fail(s.err);
  }
  return usage_error("fault needs set FAULTS, add FAULTS, show or clear");
}

int run(std::vector<std::string> a) {
  if (a.empty()) return usage_error("no command given");
  if (a[0] == "--help" || a[0] == "-h" || a[0] == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string cmd = a[0];
  a.erase(a.begin());
  if (cmd == "home") {
    if (!a.empty()) return usage_error("home takes no arguments");
    std::printf("%s\n", state_dir().c_str());
    return 0;
  }
  static const char* const known[] = {"show", "list", "add", "delete", "reset", "camera", "set", "fault"};
  bool ok = false;
  for (const char* k : known) ok = ok || cmd == k;
  if (!ok) return usage_error("unknown command '" + cmd + "'");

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
      if (a[i] == "--port" && i + 1 < a.size()) {
        if (!to_int(a[++i], 1, 9, port)) return usage_error("--port needs 1..9");
      } else if (a[i] == "--quality" && i + 1 < a.size()) {
        if (!to_int(a[++i], 1, 3, quality)) return usage_error("--quality needs 1..3");
      } else if (file.empty() && !a[i].empty() && a[i][0] != '-') {
        file = a[i];
      } else {
        return usage_error("unexpected argument '" + a[i] + "' for add");
      }
    }
    if (file.empty()) return usage_error("add needs a JPEG file");
  }
  if (cmd == "delete" && (a.size() != 2 || !to_int(a[0], 1, 9, port) || !to_int(a[1], 1, 32767, number)))
    return usage_error("delete needs PORT (1..9) and NUMBER");
  if (cmd == "set" && (a.size() != 3 || !to_int(a[0], 1, 9, port)))
    return usage_error("set needs PORT (1..9), KEY and VALUE");
  if (cmd == "camera") {
    bool good = (a.size() >= 2 && a[0] == "remove" && a.size() == 2 && to_int(a[1], 1, 9, port)) ||
                (a.size() >= 3 && a.size() <= 4 && a[0] == "add" && to_int(a[1], 1, 9, port));
    if (!good) return usage_error("camera needs 'add PORT MODEL [BAUD]' or 'remove PORT'");
  }

  State s;
  if (!s.open()) return fail(s.err);
  if (cmd == "show") return cmd_show(s);
  if (cmd == "list") return cmd_list(s, port);
  if (cmd == "add") return cmd_add(s, port, quality, file);
  if (cmd == "fault") return cmd_fault(s, a);
  if (cmd == "delete") {
    const CameraHw* hw = s.conf.find(port);
    if (!hw) return fail("no camera on port " + std::to_string(port));
    CameraState st;
    if (!load_camera(s.dir, *hw, st, s.err)) return fail(s.err);
    if (static_cast<size_t>(number) > st.pictures.size())
      return fail("the camera on port " + std::to_string(port) + " has " + std::to_string(st.pictures.size()) +
                  " pictures");
    return remove_picture(s.dir, port, st, static_cast<size_t>(number - 1), s.err) ? 0 : fail(s.err);
  }
  if (cmd == "set") {
    CameraHw* hw = s.conf.find(port);
    if (!hw) return fail("no camera on port " + std::to_string(port));
    if (!apply_hw_key(*hw, a[1], a[2], s.err)) return usage_error(s.err);
    return save_conf(s.dir, s.conf, s.err) ? 0 : fail(s.err);
  }
  // camera add / remove
  if (a[0] == "remove") {
    auto& cams = s.conf.cameras;
    auto it = std::find_if(cams.begin(), cams.end(), [&](const CameraHw& c) { return c.port == port; });
    if (it == cams.end()) return fail("no camera on port " + std::to_string(port));
    cams.erase(it);
    if (!save_conf(s.dir, s.conf, s.err)) return fail(s.err);
    std::error_code ec;
    std::filesystem::remove_all(camera_dir(s.dir, port), ec);
    if (ec) return fail("cannot remove " + camera_dir(s.dir, port) + ": " + ec.message());
    return 0;
  }
  if (s.conf.find(port)) return fail("port " + std::to_string(port) + " already has a camera");
  CameraHw hw;
  hw.port = port;
  if (!apply_hw_key(hw, "model", a[2], s.err)) return usage_error(s.err);
  if (a.size() == 4 && !apply_hw_key(hw, "speed", a[3], s.err)) return usage_error(s.err);
  hw.firmware = hw.model == 105 ? 0x00010107 : 0x00010204;
  s.conf.cameras.push_back(hw);
  std::sort(s.conf.cameras.begin(), s.conf.cameras.end(),
            [](const CameraHw& x, const CameraHw& y) { return x.port < y.port; });
  return save_conf(s.dir, s.conf, s.err) ? 0 : fail(s.err);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "--home") {
    if (args[1].empty()) return usage_error("--home needs a directory");
    setenv("VX410_SIM_HOME", args[1].c_str(), 1);
    args.erase(args.begin(), args.begin() + 2);
  } else if (!args.empty() && args[0] == "--home") {
    return usage_error("--home needs a directory");
  }
  try {
    return run(args);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}
