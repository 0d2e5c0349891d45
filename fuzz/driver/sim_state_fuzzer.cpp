// Any bytes as the simulated cameras' state files. The input is three files
// separated by a line "--": cameras.conf, port 1's camera.state, the stored
// faults. Each is read; a camera state that reads is saved and must read back
// the same.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/sim.h"

namespace {

bool WriteFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fwrite(text.data(), 1, text.size(), f);
  return std::fclose(f) == 0;
}

std::string Part(const std::string& all, size_t index) {
  size_t start = 0;
  for (size_t i = 0; i < index; ++i) {
    size_t sep = all.find("\n--\n", start);
    if (sep == std::string::npos) return {};
    start = sep + 4;
  }
  size_t end = all.find("\n--\n", start);
  return all.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vx410sim;
  static const std::string dir = [] {
    // Memory-backed when there is such a place: the state is saved (and
    // synced) for every input.
    std::string d = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/sim-state-fuzz-XXXXXX";
    if (!mkdtemp(d.data())) std::abort();
    std::string err;
    if (!make_dirs(camera_dir(d, 1), err)) std::abort();
    static std::string made = d;
    std::atexit([] { std::filesystem::remove_all(made); });
    return d;
  }();
  const std::string all(reinterpret_cast<const char*>(data), size);
  std::string err;

  if (!WriteFile(dir + "/cameras.conf", Part(all, 0))) std::abort();
  Conf conf;
  load_conf(dir, conf, err);
  for (const CameraHw& hw : conf.cameras) {
    if (hw.port < 1 || hw.port > 9) std::abort();
    (void)baud_for_speed(hw.speed_code);
  }

  const std::string statePath = camera_dir(dir, 1) + "/camera.state";
  if (!WriteFile(statePath, Part(all, 1))) std::abort();
  CameraHw hw;
  CameraState st;
  if (load_camera(dir, hw, st, err)) {
    if (!save_camera(dir, 1, st, err)) std::abort();
    CameraState again;
    if (!load_camera(dir, hw, again, err)) std::abort();
    if (again.identifier != st.identifier || again.pictures.size() != st.pictures.size() ||
        again.clock_offset != st.clock_offset || again.next_number != st.next_number)
      std::abort();
    for (size_t i = 0; i < st.pictures.size(); ++i)
      if (again.pictures[i].name != st.pictures[i].name || again.pictures[i].light != st.pictures[i].light)
        std::abort();
  }

  if (!WriteFile(dir + "/faults", Part(all, 2))) std::abort();
  std::vector<Fault> faults;
  if (load_stored_faults(dir, faults, err)) {
    // What is formatted must parse back to the same faults.
    std::vector<Fault> back;
    if (!parse_faults(format_faults(faults), back, err) || back.size() != faults.size()) std::abort();
  }
  return 0;
}
