// The ten driver functions over the simulated camera, and the fault
// injection calls.
#include "driver/vx410drv.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "driver/sim.h"

using namespace vx410sim;

namespace {

// What an open handle remembers: the port, the speed code with 0 (automatic) already replaced by
// the configured camera's code, and the model taken from the configuration.
struct OpenInfo {
  int port;
  int speed;
  int model;
};

// Guards the handle table and the in-process faults. Never held while
// waiting for the state lock.
std::mutex g_mutex;
// Keyed by the address of the caller's record, which is the handle; an entry exists from a
// successful VX410_OpenCamera until a successful VX410_CloseCamera.
std::map<const VX410_CONNECTION*, OpenInfo> g_open;
// Faults added in this process through VX410SIM_SetFault and VX410SIM_AddFaults; they are
// consulted before the environment's faults, and VX410SIM_PendingFaults counts only these.
std::vector<Fault> g_api_faults;
std::vector<Fault> g_env_faults;
// Last text seen in VX410_SIM_FAULTS; g_env_read separates "never read" from an unset variable,
// which also reads as "".
std::string g_env_text;
bool g_env_read = false;

// Errors go to stderr because callers only ever receive a numeric result.
void complain(const std::string& what) { std::fprintf(stderr, "vx410drv: %s\n", what.c_str()); }

// Rereads VX410_SIM_FAULTS whenever its text changes. Call with g_mutex held.
void refresh_env_faults() {
  const char* v = std::getenv("VX410_SIM_FAULTS");
  std::string text = v ? v : "";
  // Unchanged text keeps the current list, so counts already used up stay used up; only the first
  // call or a changed text parses again.
  if (g_env_read && text == g_env_text) return;
  g_env_read = true;
  g_env_text = text;
  // The old list is dropped before parsing, so a malformed new text leaves no environment faults
  // rather than stale ones, and the text is still recorded so the complaint appears once per
  // change.
  g_env_faults.clear();
  std::string err;
  std::vector<Fault> parsed;
  if (!parse_faults(text, parsed, err)) {
    complain("VX410_SIM_FAULTS ignored: " + err);
    return;
  }
  g_env_faults = parsed;
}

// Every entry point calls this first, before checking its arguments or taking the state lock; the
// environment list is tried only when no in-process fault matched.
bool local_fault(const char* fn, int port, Fault& hit) {
  std::lock_guard<std::mutex> g(g_mutex);
  refresh_env_faults();
  return take_fault(g_api_faults, fn, port, hit) || take_fault(g_env_faults, fn, port, hit);
}

// Port of an open handle, 0 when the handle is not open.
int port_of(const VX410_CONNECTION* h) {
  std::lock_guard<std::mutex> g(g_mutex);
  auto it = g_open.find(h);
  return it == g_open.end() ? 0 : it->second.port;
}

// Copies the entry out so that g_mutex is released before the caller goes on to take the state
// lock; a null handle is reported as a bad argument rather than as not open.
int16_t lookup(const VX410_CONNECTION* h, OpenInfo& info) {
  if (!h) return VX410_E_BAD_ARGUMENT;
  std::lock_guard<std::mutex> g(g_mutex);
  auto it = g_open.find(h);
  if (it == g_open.end()) return VX410_E_NOT_OPEN;
  info = it->second;
  return VX410_OK;
}

// The state directory, locked, with its configuration read.
struct Session {
  std::string dir;
  // Held for the life of the Session; callers that put the Session in an inner block do so to give
  // the state lock up before slower work.
  std::unique_ptr<StateLock> lock;
  Conf conf;

  // Creates the state directory, then takes the lock, and only then writes the default
  // configuration and reads it, so no two processes race on those files; every failure is reported
  // and returned as VX410_E_SYSTEM.
  int16_t begin() {
    std::string err;
    dir = state_dir();
    if (!make_dirs(dir, err)) {
      complain(err);
      return VX410_E_SYSTEM;
    }
    lock = std::make_unique<StateLock>(dir);
    if (!lock->ok()) {
      complain(lock->error());
      return VX410_E_SYSTEM;
    }
    if (!ensure_default(dir, err) || !load_conf(dir, conf, err)) {
      complain(err);
      return VX410_E_SYSTEM;
    }
    return VX410_OK;
  }

  // Faults stored in the state directory by another process.
  bool stored_fault(const char* fn, int port, Fault& hit) {
    // The stored list is reloaded on each call under the state lock and written back only when
    // take_fault reports a change, so a count used up by one process is seen by the others. An
    // unreadable list is reported and treated as no fault; a failed save is reported but the fault
    // found still applies.
    std::vector<Fault> faults;
    std::string err;
    if (!load_stored_faults(dir, faults, err)) {
      complain(err);
      return false;
    }
    bool changed = false;
    const bool found = take_fault(faults, fn, port, hit, &changed);
    if (changed && !save_stored_faults(dir, faults, err)) complain(err);
    return found;
  }

  // Opens the session and finds the camera on the port; applies stored faults.
  int16_t camera(const char* fn, int port, const CameraHw*& hw, Fault* hit = nullptr) {
    // Stored faults are checked before the port is looked up, so they apply even when no camera is
    // configured there.
    if (int16_t rc = begin()) return rc;
    Fault f;
    if (stored_fault(fn, port, f)) {
      // Only a caller that passes hit can receive a fault with a percentage; it is handed back and
      // the call goes on, so the transfer can fail part way. Without hit, the fault's code ends
      // the call at once.
      if (hit && f.percent >= 0) {
        *hit = f;
      } else {
        return static_cast<int16_t>(f.code);
      }
    }
    hw = conf.find(port);
    return hw ? VX410_OK : VX410_E_NOT_CONNECTED;
  }

  // Needs a successful begin, since it reads from dir.
  int16_t state(const CameraHw& hw, CameraState& st) {
    std::string err;
    if (!load_camera(dir, hw, st, err)) {
      complain(err);
      return VX410_E_SYSTEM;
    }
    return VX410_OK;
  }
};

// No exception may cross the C linkage: running out of memory becomes VX410_E_MALLOC and anything
// else VX410_E_SYSTEM.
template <class F>
int16_t guarded(F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return VX410_E_MALLOC;
  } catch (...) {
    return VX410_E_SYSTEM;
  }
}

// An unformatted card still counts as usable for reading and deleting; remaining() reports 0 for
// it, so taking a picture fails with VX410_E_MEMORY_FULL instead.
bool card_usable(const CameraHw& hw) { return hw.card_present != 0; }

// Clamped at 0: a capacity of 20 with 23 stored pictures gives 0, not -3.
int remaining(const CameraHw& hw, const CameraState& st) {
  if (!hw.card_present || !hw.card_formatted) return 0;
  int left = hw.card_capacity - static_cast<int>(st.pictures.size());
  return left > 0 ? left : 0;
}

// The pixels pointer is left as the caller set it, and the thumbnail size is always reported,
// whether or not a thumbnail was asked for.
void fill_picture(VX410_PICTURE* pict, int number, const PictureMeta& m, long long size) {
  pict->number = static_cast<int16_t>(number);
  pict->thumb_width = VX410_THUMB_WIDTH;
  pict->thumb_height = VX410_THUMB_HEIGHT;
  pict->width = m.width;
  pict->height = m.height;
  pict->reserved24 = 0;
  pict->reserved28 = 0;
  pict->native_size = static_cast<int32_t>(size);
  to_fields(m.time, pict->datetime);
}

// VX410_SIM_LINE_DELAY: factor of the serial line's own time (10 bits per
// byte at the connection's speed); 1 is real time, 0 or unset no delay.
double line_delay_factor() {
  // Read on every transfer, so a change to the variable applies to the next call.
  const char* v = std::getenv("VX410_SIM_LINE_DELAY");
  if (!v || !*v) return 0;
  char* end = nullptr;
  double f = std::strtod(v, &end);
  // Trailing text, a negative value, NaN (which fails f >= 0) or anything over 1000 all mean no
  // delay; "2.5" gives 2.5, "2.5s" gives 0.
  if (*end != '\0' || !(f >= 0) || f > 1000) return 0;
  return f;
}

}  // namespace

extern "C" {

int16_t VX410DRV_CALL VX410_OpenCamera(const int32_t* version, VX410_CONNECTION* conn) {
  return guarded([&]() -> int16_t {
    Fault f;
    // The fault check comes before the null checks, so an injected code is returned even for a
    // null version or record.
    if (local_fault("VX410_OpenCamera", conn ? conn->port : 0, f)) return static_cast<int16_t>(f.code);
    if (!version || !conn) return VX410_E_BAD_ARGUMENT;
    if (*version != VX410_VERSION_WORD) return VX410_E_VERSION;
    // A record still marked present by an earlier open is open; one that a
    // caller has filled afresh (present 0) reuses the memory of a record that
    // was freed without a successful close, and replaces that stale entry.
    if (port_of(conn) != 0 && conn->present == 1) return VX410_E_REOPEN;
    int port = conn->port, speed = conn->speed;
    // Port 1..9 and speed code 0..5, as the record layout allows.
    if (port < 1 || port > 9 || speed < 0 || speed > 5) return VX410_E_BAD_ARGUMENT;
    Session s;
    const CameraHw* hw = nullptr;
    if (int16_t rc = s.camera("VX410_OpenCamera", port, hw)) return rc;
    // Speed 0 means automatic and takes the configured camera's speed code, so the record always
    // reports a resolved speed.
    OpenInfo info{port, speed ? speed : hw->speed_code, hw->model};
    {
      std::lock_guard<std::mutex> g(g_mutex);
      auto it = g_open.find(conn);
      // Checked again under g_mutex because the lock was not held during the session, and another
      // thread may have opened the same record meanwhile; a stale entry whose record shows present
      // 0 is overwritten here.
      if (it != g_open.end() && conn->present == 1) return VX410_E_REOPEN;
      g_open[conn] = info;
    }
    // The caller's record is written only after the table entry exists.
    conn->port = info.port;
    conn->speed = info.speed;
    conn->model = info.model;
    conn->present = 1;
    conn->reserved = 0;
    return VX410_OK;
  });
}

int16_t VX410DRV_CALL VX410_CloseCamera(VX410_HANDLE h) {
  return guarded([&]() -> int16_t {
    Fault f;
    if (local_fault("VX410_CloseCamera", port_of(h), f)) return static_cast<int16_t>(f.code);
    OpenInfo info;
    if (int16_t rc = lookup(h, info)) return rc;
    {
      // An unplugged camera, or an unreadable state, still lets go of the link.
      Session s;
      Fault stored;
      // A failed begin is ignored so the handle can be closed without a camera; a stored fault for
      // this function, however, keeps the handle open.
      if (s.begin() == VX410_OK && s.stored_fault("VX410_CloseCamera", info.port, stored))
        return static_cast<int16_t>(stored.code);
    }
    std::lock_guard<std::mutex> g(g_mutex);
    // Another thread may have closed the same handle since lookup, so the erase itself decides the
    // result.
    if (!g_open.erase(h)) return VX410_E_NOT_OPEN;
    // Clearing present lets VX410_OpenCamera accept the same record again.
    h->present = 0;
    return VX410_OK;
  });
}

int16_t VX410DRV_CALL VX410_ResetCamera(VX410_HANDLE h) {
  return guarded([&]() -> int16_t {
    Fault f;
    if (local_fault("VX410_ResetCamera", port_of(h), f)) return static_cast<int16_t>(f.code);
    OpenInfo info;
    if (int16_t rc = lookup(h, info)) return rc;
    Session s;
    const CameraHw* hw = nullptr;
    // Changes no state; the result is only whether the session opens, any stored fault, and
    // whether a camera is configured on the port.
    return s.camera("VX410_ResetCamera", info.port, hw);
  });
}

int16_t VX410DRV_CALL VX410_GetStatus(VX410_HANDLE h, VX410_STATUS1* s1, VX410_STATUS2* s2) {
  return guarded([&]() -> int16_t {
    Fault f;
    if (local_fault("VX410_GetStatus", port_of(h), f)) return static_cast<int16_t>(f.code);
    OpenInfo info;
    if (int16_t rc = lookup(h, info)) return rc;
    Session s;
    const CameraHw* hw = nullptr;
    if (int16_t rc = s.camera("VX410_GetStatus", info.port, hw)) return rc;
    CameraState st;
    if (int16_t rc = s.state(*hw, st)) return rc;
    // Without a card, every count reads 0 although the pictures stay in the state.
    int count = hw->card_present ? static_cast<int>(st.pictures.size()) : 0;
    if (s1) {
      std::memset(s1, 0, sizeof *s1);
      long long used = 0;
      if (hw->card_present)
        for (const auto& p : st.pictures) {
          // Sizes that are not positive, such as a missing file, add nothing.
          long long n = file_size(picture_path(s.dir, info.port, p));
          if (n > 0) used += n;
        }
      s1->firmware = static_cast<int32_t>(hw->firmware);
      s1->pictures = static_cast<int16_t>(count);
      s1->remaining = static_cast<int16_t>(remaining(*hw, st));
      s1->capacity = hw->card_present ? hw->card_capacity : 0;
      // Clamped to fit the int32 field: 3 GB in all reports 2147483647.
      s1->bytes_used = static_cast<int32_t>(used > INT32_MAX ? INT32_MAX : used);
    }
    if (s2) {
      std::memset(s2, 0, sizeof *s2);
      s2->battery = hw->battery;
      s2->mains = hw->mains;
      s2->card_present = hw->card_present;
      s2->card_formatted = hw->card_present ? hw->card_formatted : 0;
      s2->flash_charged = hw->flash_charged;
      s2->picture_count = static_cast<int16_t>(count);
      s2->connection_type = hw->connection_type;
    }
    return VX410_OK;
  });
}

int16_t VX410DRV_CALL VX410_GetConfig(VX410_HANDLE h, VX410_CONFIG1* c1, VX410_CONFIG2* c2) {
  return guarded([&]() -> int16_t {
    Fault f;
    if (local_fault("VX410_GetConfig", port_of(h), f)) return static_cast<int16_t>(f.code);
    OpenInfo info;
    if (int16_t rc = lookup(h, info)) return rc;
    // Unlike VX410_GetStatus, both records and the configuration 3 pointer are required.
    if (!c1 || !c2 || !c2->config3) return VX410_E_BAD_ARGUMENT;
    Session s;
    const CameraHw* hw = nullptr;
    if (int16_t rc = s.camera("VX410_GetConfig", info.port, hw)) return rc;
    CameraState st;
    if (int16_t rc = s.state(*hw, st)) return rc;
    // SetConfig keeps the clock as an offset from the host's clock, so the time returned moves on
    // between calls.
    to_fields(camera_now(st), c1->datetime);
    // The identifier buffer is optional, but when given it must hold 33 bytes: a 40-character
    // identifier copies 32 characters and writes the NUL at index 32.
    if (c1->identifier) {
      size_t n = st.identifier.size() > VX410_IDENTIFIER_MAX ? VX410_IDENTIFIER_MAX : st.identifier.size();
      std::memcpy(c1->identifier, st.identifier.data(), n);
      c1->identifier[n] = '\0';
    }
    c2->value = st.config2;
    VX410_CONFIG3* c3 = c2->config3;
    std::memset(c3, 0, sizeof *c3);
    c3->file_type = st.file_type;
    c3->resolution = st.resolution;
    c3->quality = st.quality;
    c3->flash_mode = st.flash_mode;
    c3->exposure_comp = static_cast<int16_t>(st.exposure_comp);
    c3->capture_delay = st.capture_delay;
    // A VX400 reports 0 for focus and zoom whatever the state holds.
    c3->focus_mode = hw->model == VX410_MODEL_VX410 ? st.focus_mode : 0;
    c3->zoom = hw->model == VX410_MODEL_VX410 ? st.zoom : 0;
    return VX410_OK;
  });
}

int16_t VX410DRV_CALL VX410_SetConfig(VX410_HANDLE h, const VX410_CONFIG1* c1, const VX410_CONFIG2* c2) {
  return guarded([&]() -> int16_t {
    Fault f;
    if (local_fault("VX410_SetConfig", port_of(h), f)) return static_cast<int16_t>(f.code);
    OpenInfo info;
    if (int16_t rc = lookup(h, info)) return rc;
    // Every argument is checked before the Session, so a malformed request never takes the state
    // lock or changes anything.
    if (!c1 || !c2 || !c2->config3) return VX410_E_BAD_ARGUMENT;
    const VX410_CONFIG3* c3 = c2->config3;
    CamTime when;
    if (!from_fields(c1->datetime, when)) return VX410_E_BAD_ARGUMENT;
    std::string ident;
    if (c1->identifier) {
      // Reads at most 33 bytes; an identifier of 33 or more characters gives n = 33 and is
      // refused.
      size_t n = strnlen(c1->identifier, VX410_IDENTIFIER_MAX + 1);
      if (n > VX410_IDENTIFIER_MAX) return VX410_E_BAD_ARGUMENT;
      ident.assign(c1->identifier, n);
    }
    if ((c3->file_type != VX410_FILE_JPEG && c3->file_type != VX410_FILE_FLASHPIX) ||
        c3->resolution < 0 || c3->resolution > 1 || c3->quality < 1 || c3->quality > 3 ||
        c3->flash_mode < 0 || c3->flash_mode > 4 || c3->exposure_comp < -20 ||
        c3->exposure_comp > 20 || c3->capture_delay < 0 || c3->capture_delay > 1 ||
        c3->focus_mode < 0 || c3->focus_mode > 2 || c3->zoom < 0 || c3->zoom > 4)
      return VX410_E_BAD_ARGUMENT;
    Session s;
    const CameraHw* hw = nullptr;
    if (int16_t rc = s.camera("VX410_SetConfig", info.port, hw)) return rc;
    // Needs the camera's model, so it can only be checked once the session is open.
    if (hw->model != VX410_MODEL_VX410 && (c3->focus_mode != 0 || c3->zoom != 0))
      return VX410_E_NOT_SUPPORTED;
    CameraState st;
    if (int16_t rc = s.state(*hw, st)) return rc;
    // A null identifier keeps the stored one; an empty string clears it.
    if (c1->identifier) st.identifier = ident;
    // A time one hour ahead of the host's clock stores an offset of 3600.
    st.clock_offset = to_epoch(when) - static_cast<long long>(std::time(nullptr));
    st.config2 = c2->value;
    st.file_type = c3->file_type;
    st.resolution = c3->resolution;
    st.quality = c3->quality;
    st.flash_mode = c3->flash_mode;
    st.exposure_comp = c3->exposure_comp;
    st.capture_delay = c3->capture_delay;
    st.focus_mode = c3->focus_mode;
    st.zoom = c3->zoom;
    std::string err;
    if (!save_camera(s.dir, info.port, st, err)) {
      complain(err);
      return VX410_E_SYSTEM;
    }
    return VX410_OK;
  });
}

int16_t VX410DRV_CALL VX410_GetCameraPictInfo(VX410_HANDLE h, int16_t number, int32_t thumbnail,
                                const VX410_THUMBREQ* request, VX410_PICTURE* pict,
                                VX410_PICTINFO* pinfo) {
  return guarded([&]() -> int16_t {
    Fault f;
    if (local_fault("VX410_GetCameraPictInfo", port_of(h), f)) return static_cast<int16_t>(f.code);
    OpenInfo info;
    if (int16_t rc = lookup(h, info)) return rc;
    if (!pict || thumbnail < 0 || thumbnail > 1) return VX410_E_BAD_ARGUMENT;
    // A thumbnail request needs the fixed {0, 1, 0} request and a pixel buffer.
    if (thumbnail && (!request || request->reserved0 != 0 || request->kind != 1 ||
                      request->reserved8 != 0 || !pict->pixels))
      return VX410_E_BAD_ARGUMENT;
    // Declared outside the block so that they outlive the Session and its lock.
    PictureMeta meta;
    long long size;
    std::vector<uint8_t> data;
    {
      Session s;
      const CameraHw* hw = nullptr;
      if (int16_t rc = s.camera("VX410_GetCameraPictInfo", info.port, hw)) return rc;
      if (!card_usable(*hw)) return VX410_E_NO_CARD;
      CameraState st;
      if (int16_t rc = s.state(*hw, st)) return rc;
      // Picture numbers are 1-based: number 1 is index 0.
      if (number < 1 || static_cast<size_t>(number) > st.pictures.size()) return VX410_E_BAD_ARGUMENT;
      meta = st.pictures[static_cast<size_t>(number - 1)];
      std::string path = picture_path(s.dir, info.port, meta);
      std::string err;
      // A thumbnail needs the whole file for decoding; otherwise only its size is read.
      if (thumbnail) {
        if (!read_file(path, data, err)) {
          complain(err);
          return VX410_E_SYSTEM;
        }
        size = static_cast<long long>(data.size());
      } else {
        size = file_size(path);
      }
      // A negative size marks a missing file; sizes above INT32_MAX would not fit the record's
      // int32 field.
      if (size < 0 || size > INT32_MAX) {
        complain("picture file missing: " + path);
        return VX410_E_SYSTEM;
      }
    }
    // Decoding happens after the state lock is given up.
    if (thumbnail && !make_thumbnail(data, pict->pixels)) {
      complain("cannot decode " + meta.name);
      return VX410_E_SYSTEM;
    }
    // Filled only after a successful decode, so a failed thumbnail leaves the record's number and
    // size as the caller had them.
    fill_picture(pict, number, meta, size);
    if (pinfo) {
      std::memset(pinfo, 0, sizeof *pinfo);
      pinfo->file_type = meta.file_type;
      pinfo->resolution = meta.resolution;
      pinfo->quality = meta.quality;
      pinfo->flash_used = meta.flash_used;
      pinfo->flash_mode = meta.flash_mode;
      pinfo->light_value = meta.light;
      pinfo->aperture = static_cast<int16_t>(meta.aperture);
      pinfo->battery = meta.battery;
      pinfo->exposure_ms = meta.exposure_ms;
      pinfo->exposure_comp = static_cast<int16_t>(meta.exposure_comp);
      pinfo->focus_mode = meta.focus;
      pinfo->zoom = meta.zoom;
      // At most 12 characters and a NUL go into the 16-byte field.
      std::snprintf(pinfo->name, sizeof pinfo->name, "%.12s", meta.name.c_str());
    }
    return VX410_OK;
  });
}

int16_t VX410DRV_CALL VX410_GetNativePicture(VX410_HANDLE h, const VX410_PICTURE* pict, const VX410_BUFFER* buf,
                               const VX410_PROGRESS* progress) {
  return guarded([&]() -> int16_t {
    Fault fault;
    bool stop_part_way = false;
    if (local_fault("VX410_GetNativePicture", port_of(h), fault)) {
      // A fault without a percentage fails at once; one with a percentage lets the copy run first.
      if (fault.percent < 0) return static_cast<int16_t>(fault.code);
      stop_part_way = true;
    }
    OpenInfo info;
    if (int16_t rc = lookup(h, info)) return rc;
    if (!pict || !buf || !buf->buffer || buf->size < 0) return VX410_E_BAD_ARGUMENT;
    std::vector<uint8_t> data;
    {
      Session s;
      const CameraHw* hw = nullptr;
      Fault stored;
      // camera() copies a fault only when its percentage is not negative, so -1 marks "no part-way
      // fault".
      stored.percent = -1;
      if (int16_t rc = s.camera("VX410_GetNativePicture", info.port, hw, &stored)) return rc;
      // An in-process fault wins over a stored one, though the stored fault has still been used
      // up.
      if (stored.percent >= 0 && !stop_part_way) {
        fault = stored;
        stop_part_way = true;
      }
      if (!card_usable(*hw)) return VX410_E_NO_CARD;
      CameraState st;
      if (int16_t rc = s.state(*hw, st)) return rc;
      int number = pict->number;
      if (number < 1 || static_cast<size_t>(number) > st.pictures.size()) return VX410_E_BAD_ARGUMENT;
      std::string err;
      if (!read_file(picture_path(s.dir, info.port, st.pictures[static_cast<size_t>(number - 1)]), data,
                     err)) {
        complain(err);
        return VX410_E_SYSTEM;
      }
    }
    // Checked after the file is read, so a short buffer is left untouched.
    if (data.size() > static_cast<size_t>(buf->size)) return VX410_E_BAD_ARGUMENT;
    VX410_PROGRESS_FN cb = progress ? progress->callback : nullptr;
    void* user = progress ? progress->user : nullptr;
    const size_t chunk = 2048;
    double factor = line_delay_factor();
    int baud = baud_for_speed(info.speed);
    // With factor 1 at 9600 baud each byte takes 10/9600 s, so a full 2048-byte chunk sleeps about
    // 2.13 s.
    double secs_per_byte = baud > 0 ? factor * 10.0 / baud : 0;
    // The callback sees 0 before anything is copied; cancelling there leaves the buffer untouched.
    if (cb && cb(VX410_PROGRESS_PERCENT, 0, user) == 0) return VX410_E_CANCELLED;
    if (stop_part_way && fault.percent == 0) return static_cast<int16_t>(fault.code);
    uint8_t* out = static_cast<uint8_t*>(buf->buffer);
    size_t done = 0;
    while (done < data.size()) {
      size_t n = data.size() - done < chunk ? data.size() - done : chunk;
      if (secs_per_byte > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(secs_per_byte * static_cast<double>(n)));
      std::memcpy(out + done, data.data() + done, n);
      done += n;
      // A 5000-byte file reports 40, 81 and 100 after its three chunks; a fault at 50 fires after
      // the second, with 4096 bytes already in the buffer.
      int pct = static_cast<int>(done * 100 / data.size());
      // Checked before the callback, so the callback never sees the percentage at which the fault
      // fires.
      if (stop_part_way && pct >= fault.percent) return static_cast<int16_t>(fault.code);
      if (cb && cb(VX410_PROGRESS_PERCENT, static_cast<int16_t>(pct), user) == 0)
        return VX410_E_CANCELLED;
    }
    if (stop_part_way) return static_cast<int16_t>(fault.code);  // empty file
    return VX410_OK;
  });
}

int16_t VX410DRV_CALL VX410_TakePicture(VX410_HANDLE h, int32_t reserved1, int32_t reserved2, VX410_PICTURE* pict,
                          int32_t reserved3) {
  return guarded([&]() -> int16_t {
    Fault f;
    if (local_fault("VX410_TakePicture", port_of(h), f)) return static_cast<int16_t>(f.code);
    OpenInfo info;
    if (int16_t rc = lookup(h, info)) return rc;
    if (!pict || reserved1 != 0 || reserved2 != 0 || reserved3 != 0) return VX410_E_BAD_ARGUMENT;
    Session s;
    const CameraHw* hw = nullptr;
    if (int16_t rc = s.camera("VX410_TakePicture", info.port, hw)) return rc;
    if (!card_usable(*hw)) return VX410_E_NO_CARD;
    CameraState st;
    if (int16_t rc = s.state(*hw, st)) return rc;
    // The 32767 limit keeps the new picture's number within the int16 field.
    if (remaining(*hw, st) <= 0 || st.pictures.size() >= 32767) return VX410_E_MEMORY_FULL;
    PictureMeta m;
    m.resolution = st.resolution;
    // Resolution 1 gives 1152 x 864, resolution 0 gives 640 x 480.
    m.width = st.resolution ? 1152 : 640;
    m.height = st.resolution ? 864 : 480;
    m.quality = st.quality;
    m.flash_mode = st.flash_mode;
    m.flash_used = st.flash_mode == 1 ? 1 : 0;  // forced flash; the scene is bright otherwise
    // Exposure compensation -20..20 moves the light value from 9.5 to 13.5.
    m.light = 11.5 + st.exposure_comp / 10.0;
    m.aperture = 28;
    m.battery = hw->battery;
    m.exposure_ms = 8;
    m.exposure_comp = st.exposure_comp;
    m.focus = hw->model == VX410_MODEL_VX410 ? st.focus_mode : 0;
    m.zoom = hw->model == VX410_MODEL_VX410 ? st.zoom : 0;
    m.time = camera_now(st);
    // The new picture is numbered one past the current count, and that number also goes into the
    // synthesized image.
    int number = static_cast<int>(st.pictures.size()) + 1;
    std::vector<uint8_t> native;
    if (!produce_native(st.file_type, synthesize(m.width, m.height, number, m.time), m.quality, m.time, native,
                        m.file_type)) {
      complain("cannot encode the new picture");
      return VX410_E_SYSTEM;
    }
    std::string err;
    if (!store_picture(s.dir, info.port, st, m, native, err)) {
      complain(err);
      return VX410_E_SYSTEM;
    }
    fill_picture(pict, number, m, static_cast<long long>(native.size()));
    return VX410_OK;
  });
}

int16_t VX410DRV_CALL VX410_DeletePicture(VX410_HANDLE h, int16_t number) {
  return guarded([&]() -> int16_t {
    Fault f;
    if (local_fault("VX410_DeletePicture", port_of(h), f)) return static_cast<int16_t>(f.code);
    OpenInfo info;
    if (int16_t rc = lookup(h, info)) return rc;
    Session s;
    const CameraHw* hw = nullptr;
    if (int16_t rc = s.camera("VX410_DeletePicture", info.port, hw)) return rc;
    if (!card_usable(*hw)) return VX410_E_NO_CARD;
    CameraState st;
    if (int16_t rc = s.state(*hw, st)) return rc;
    // Numbers are 1-based positions in the state's picture list.
    if (number < 1 || static_cast<size_t>(number) > st.pictures.size()) return VX410_E_BAD_ARGUMENT;
    std::string err;
    if (!remove_picture(s.dir, info.port, st, static_cast<size_t>(number - 1), err)) {
      complain(err);
      return VX410_E_SYSTEM;
    }
    return VX410_OK;
  });
}

int32_t VX410DRV_CALL VX410SIM_SetFault(const char* function, int32_t code, int32_t count) {
  return guarded([&]() -> int16_t {
    // The code must fit a negative int16 result (-32768..-1); count is -1 for every call or a
    // positive number of calls.
    if (!function || !is_driver_function(function) || code >= 0 || code < -32768 || count == 0 ||
        count < -1)
      return VX410_E_BAD_ARGUMENT;
    Fault f;
    f.function = function;
    f.code = code;
    f.count = count;
    std::lock_guard<std::mutex> g(g_mutex);
    g_api_faults.push_back(f);
    return VX410_OK;
  });
}

int32_t VX410DRV_CALL VX410SIM_AddFaults(const char* faults) {
  return guarded([&]() -> int16_t {
    if (!faults) return VX410_E_BAD_ARGUMENT;
    std::vector<Fault> parsed;
    std::string err;
    // The whole list is parsed before anything is added, so malformed text adds nothing; the
    // parser's message is not reported.
    if (!parse_faults(faults, parsed, err)) return VX410_E_BAD_ARGUMENT;
    std::lock_guard<std::mutex> g(g_mutex);
    g_api_faults.insert(g_api_faults.end(), parsed.begin(), parsed.end());
    return VX410_OK;
  });
}

void VX410DRV_CALL VX410SIM_ClearFaults(void) {
  std::lock_guard<std::mutex> g(g_mutex);
  g_api_faults.clear();
  // Refreshing first records the variable's current text, so the clearing holds until that text
  // changes.
  refresh_env_faults();
  g_env_faults.clear();  // until VX410_SIM_FAULTS changes
}

int32_t VX410DRV_CALL VX410SIM_PendingFaults(void) {
  std::lock_guard<std::mutex> g(g_mutex);
  // Environment and stored faults are not counted.
  return static_cast<int32_t>(g_api_faults.size());
}

int32_t VX410DRV_CALL VX410SIM_StoreFaults(const char* faults) {
  return guarded([&]() -> int16_t {
    std::vector<Fault> parsed;
    std::string err;
    // A null list leaves parsed empty, which clears the stored faults; a malformed list is refused
    // before the state directory is touched.
    if (faults && !parse_faults(faults, parsed, err)) return VX410_E_BAD_ARGUMENT;
    Session s;
    if (int16_t rc = s.begin()) return rc;
    // Written under the state lock, so no other process is reading or using up stored faults
    // meanwhile.
    if (!save_stored_faults(s.dir, parsed, err)) {
      complain(err);
      return VX410_E_SYSTEM;
    }
    return VX410_OK;
  });
}

}  // extern "C"
