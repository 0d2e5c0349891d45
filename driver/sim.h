// Internals of the simulated camera behind the driver functions, shared by
// the driver library and the vx410sim administration tool.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "driver/sim_files.h"

namespace vx410sim {

// One camera as the configuration file describes it (the "hardware").
struct CameraHw {
  int port = 1;
  int model = 106;       // 105 VX400, 106 VX410
  int speed_code = 5;    // 1..5: 9600 .. 115200 baud
  int battery = 100;     // 0..100
  int mains = 0;
  int card_present = 1;
  int card_formatted = 1;
  int card_capacity = 40;  // pictures
  int flash_charged = 1;
  uint32_t firmware = 0x00010204;  // bytes b0..b3 from lowest: 1.24
  int connection_type = 0;
};

struct Conf {
  std::vector<CameraHw> cameras;  // sorted by port
  const CameraHw* find(int port) const;
  CameraHw* find(int port);
};

// Broken-down camera time (calendar fields, no zone).
struct CamTime {
  int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

struct PictureMeta {
  std::string name;  // at most 12 characters
  int file_type = 3;
  int resolution = 0;
  int width = 640, height = 480;
  int quality = 2;
  int flash_used = 0;
  int flash_mode = 0;
  double light = 11.5;
  int aperture = 28;
  int battery = 100;
  int exposure_ms = 8;
  int exposure_comp = 0;
  int focus = 0;
  int zoom = 0;
  CamTime time;
};

// Settings and pictures of one camera, kept in port<N>/camera.state.
struct CameraState {
  std::string identifier;
  long long clock_offset = 0;  // camera clock minus host clock, seconds
  int file_type = 3;
  int resolution = 0;
  int quality = 2;
  int flash_mode = 0;
  int exposure_comp = 0;
  int capture_delay = 0;
  int focus_mode = 0;
  int zoom = 0;
  int config2 = 0;
  int next_number = 1;  // for unique file names
  std::vector<PictureMeta> pictures;
};

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // top-down, 3 bytes per pixel
};

// --- state directory -----------------------------------------------------
// $VX410_SIM_HOME, else $XDG_STATE_HOME/vx410-sim, else the user's state
// folder (sim_files.h) and vx410-sim.
std::string state_dir();
std::string camera_dir(const std::string& dir, int port);

// Holds the state directory's file lock (and this process's state mutex).
class StateLock {
 public:
  explicit StateLock(const std::string& dir);
  ~StateLock();
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  bool ok() const { return lock_ != -1; }
  const std::string& error() const { return err_; }

 private:
  intptr_t lock_ = -1;
  std::string err_;
};

// Creates the directory and, when it has no cameras.conf, the embedded
// default. Call with the lock held (the directory must exist for the lock:
// use open_state below).
bool ensure_default(const std::string& dir, std::string& err);
bool write_default_state(const std::string& dir, std::string& err);
bool reset_state(const std::string& dir, std::string& err);

bool load_conf(const std::string& dir, Conf& conf, std::string& err);
bool save_conf(const std::string& dir, const Conf& conf, std::string& err);
bool parse_conf(const std::string& text, Conf& conf, std::string& err);
std::string format_conf(const Conf& conf);
// Sets one configuration key (model, speed, battery, ...) of a camera.
// Errors name the valid values. Model names are case-insensitive.
bool apply_hw_key(CameraHw& hw, const std::string& key, const std::string& val, std::string& err);
// Sets one capture setting of a camera: file_type (jpeg/flashpix or 3/4),
// resolution (standard/high or 0/1), quality (1..3), flash (mode 0..4).
// False with err empty when the key is not a capture setting.
bool apply_capture_key(CameraState& st, const std::string& key, const std::string& val, std::string& err);
bool is_capture_key(const std::string& key);

CameraState default_camera_state(const CameraHw& hw);
bool load_camera(const std::string& dir, const CameraHw& hw, CameraState& st, std::string& err);
bool save_camera(const std::string& dir, int port, const CameraState& st, std::string& err);

std::string picture_path(const std::string& dir, int port, const PictureMeta& p);

// --- codes and clock -----------------------------------------------------
int baud_for_speed(int code);   // 0 for an unknown code
int speed_for_baud(int baud);   // 0 for an unknown rate
const char* model_name(int model);

CamTime camera_now(const CameraState& st);
// Driver order: sec, min, hour, mday, month 0..11, year-1900, wday, yday, 0.
void to_fields(const CamTime& t, int16_t out[9]);
// Validates the seven driver fields; false when they name no real time.
bool from_fields(const int16_t in[7], CamTime& t);
long long to_epoch(const CamTime& t);  // as if UTC
CamTime from_epoch(long long secs);
// The camera's clock shows the host's local time (plus any offset set): the
// moment of a camera time, in seconds since 1970 UTC, read as local time.
long long capture_epoch(const CamTime& t);

// --- pictures ------------------------------------------------------------
int jpeg_quality_for(int quality);  // camera quality 1..3 to libjpeg 0..100
Image synthesize(int width, int height, int number, const CamTime& t);
bool encode_jpeg(const Image& img, int quality, std::vector<uint8_t>& out);
// Decodes to RGB; with min_w/min_h non-zero, decodes at the smallest libjpeg
// scale that is still at least that large.
bool decode_jpeg(const uint8_t* data, size_t size, Image& out, int min_w = 0, int min_h = 0);
// Why a JPEG file cannot be a camera picture ("" when it can): not a JPEG,
// truncated, damaged, CMYK or not 3 colour channels. Fills width and height.
std::string jpeg_problem(const uint8_t* data, size_t size, int& width, int& height);
// Decodes a native file, JPEG or FlashPix, at full size.
bool decode_native(const std::vector<uint8_t>& file, Image& out);
// 96 x 72 bottom-up BGR rows of 288 bytes, from a JPEG or FlashPix file.
bool make_thumbnail(const std::vector<uint8_t>& jpeg, uint8_t* out);
// Produces the native file for a capture taken at `time` (a FlashPix file
// carries it in its summary information and storage times). Returns the file
// type produced.
bool produce_native(int wanted_type, const Image& img, int quality, const CamTime& time,
                    std::vector<uint8_t>& out, int& produced_type);

// Writes the native file (its modification time the capture time) and
// appends the picture to the camera state (both atomically). Fills meta.name.
bool store_picture(const std::string& dir, int port, CameraState& st, PictureMeta& meta,
                   const std::vector<uint8_t>& native, std::string& err);
// Removes picture index (0-based) from the state, then its file.
bool remove_picture(const std::string& dir, int port, CameraState& st, size_t index,
                    std::string& err);

// --- faults --------------------------------------------------------------
struct Fault {
  std::string function;
  int port = 0;       // 0: any
  int percent = -1;   // VX410_GetNativePicture: fail once this far
  int code = 0;
  int count = 1;      // -1: every call
  int skip = 0;       // matching calls let through before the fault applies
};
bool parse_faults(const std::string& text, std::vector<Fault>& out, std::string& err);
std::string format_faults(const std::vector<Fault>& faults);
bool load_stored_faults(const std::string& dir, std::vector<Fault>& out, std::string& err);
bool save_stored_faults(const std::string& dir, const std::vector<Fault>& faults, std::string& err);
// Takes one use of the first fault matching function and port whose calls
// to let through are used up (using one of those otherwise); true when found.
// *changed (when given) is set when the list was changed either way.
bool take_fault(std::vector<Fault>& faults, const char* function, int port, Fault& hit,
                bool* changed = nullptr);
bool is_driver_function(const std::string& name);

}  // namespace vx410sim
