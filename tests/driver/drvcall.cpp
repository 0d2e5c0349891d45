// Calls the driver library's functions one command at a time, the library
// loaded at run time as the camera object loads it (dlopen, or LoadLibrary and
// GetProcAddress on Windows). Built for Linux and for Windows from this one
// source, so the Wine tests can give both builds the same state folder and
// compare what they answer. Output is written in binary mode: the same bytes
// on both systems.
//
//   drvcall LIBRARY info PORT             records of the camera and of every picture
//   drvcall LIBRARY all PORT              the records, then for every picture a line
//                                         "picture N native SIZE thumb SIZE" and the
//                                         native file's and the thumbnail's bytes
//   drvcall LIBRARY native PORT N         picture N's native file, on standard output
//   drvcall LIBRARY take PORT             takes a picture
//   drvcall LIBRARY delete PORT N         deletes picture N
//   drvcall LIBRARY set PORT KEY VALUE... changes settings through VX410_SetConfig
//   drvcall LIBRARY faults TEXT           stores faults in the state folder
//
// A driver result other than 0 is printed as "result CODE" and the exit
// status is 1; a usage or loading error gives 2.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/vx410drv.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

void* Load(const char* path) {
#ifdef _WIN32
  return reinterpret_cast<void*>(LoadLibraryA(path));
#else
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
}

void* Find(void* lib, const char* name) {
#ifdef _WIN32
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
#else
  return dlsym(lib, name);
#endif
}

struct Driver {
  VX410_OpenCamera_fn open;
  VX410_CloseCamera_fn close;
  VX410_ResetCamera_fn reset;
  VX410_GetStatus_fn status;
  VX410_GetConfig_fn getConfig;
  VX410_SetConfig_fn setConfig;
  VX410_GetCameraPictInfo_fn pictInfo;
  VX410_GetNativePicture_fn native;
  VX410_TakePicture_fn take;
  VX410_DeletePicture_fn remove;
  VX410SIM_StoreFaults_fn storeFaults;
};

template <class F>
bool Get(void* lib, const char* name, F& out) {
  out = reinterpret_cast<F>(Find(lib, name));
  if (!out) std::fprintf(stderr, "drvcall: the library has no %s\n", name);
  return out != nullptr;
}

bool LoadDriver(const char* path, Driver& d) {
  void* lib = Load(path);
  if (!lib) {
    std::fprintf(stderr, "drvcall: cannot load %s\n", path);
    return false;
  }
  return Get(lib, "VX410_OpenCamera", d.open) && Get(lib, "VX410_CloseCamera", d.close) &&
         Get(lib, "VX410_ResetCamera", d.reset) && Get(lib, "VX410_GetStatus", d.status) &&
         Get(lib, "VX410_GetConfig", d.getConfig) && Get(lib, "VX410_SetConfig", d.setConfig) &&
         Get(lib, "VX410_GetCameraPictInfo", d.pictInfo) && Get(lib, "VX410_GetNativePicture", d.native) &&
         Get(lib, "VX410_TakePicture", d.take) && Get(lib, "VX410_DeletePicture", d.remove) &&
         Get(lib, "VX410SIM_StoreFaults", d.storeFaults);
}

int Number(const char* s, int lo, int hi) {
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  if (!*s || *end || v < lo || v > hi) {
    std::fprintf(stderr, "drvcall: '%s' is not a number from %d to %d\n", s, lo, hi);
    std::exit(2);
  }
  return static_cast<int>(v);
}

void Fields(const char* name, const int16_t* f, int n) {
  std::printf("%s", name);
  for (int i = 0; i < n; ++i) std::printf(" %d", f[i]);
  std::printf("\n");
}

void PrintPicture(const VX410_PICTURE& p, const VX410_PICTINFO& i) {
  std::printf("picture %d: thumbnail %dx%d, %dx%d, %d bytes, reserved %d %d\n", p.number, p.thumb_width,
              p.thumb_height, p.width, p.height, p.native_size, p.reserved24, p.reserved28);
  Fields("  taken", p.datetime, 9);
  std::printf("  type %d resolution %d quality %d flash used %d mode %d reserved %d\n", i.file_type, i.resolution,
              i.quality, i.flash_used, i.flash_mode, i.reserved20);
  std::printf("  light %.17g aperture %d battery %d exposure %d ms compensation %d focus %d zoom %d name %.16s\n",
              i.light_value, i.aperture, i.battery, i.exposure_ms, i.exposure_comp, i.focus_mode, i.zoom, i.name);
}

// The camera's clock (configuration 1's date and time) runs, so it is left out.
int Info(const Driver& d, VX410_HANDLE h, int* count) {
  VX410_STATUS1 s1{};
  VX410_STATUS2 s2{};
  if (int16_t rc = d.status(h, &s1, &s2)) return rc;
  *count = s1.pictures;
  std::printf("model %d speed %d\n", h->model, h->speed);
  std::printf("status1 firmware 0x%08X pictures %d remaining %d capacity %d used %d\n",
              static_cast<unsigned>(s1.firmware), s1.pictures, s1.remaining, s1.capacity, s1.bytes_used);
  std::printf("status2 battery %d mains %d card %d formatted %d flash %d pictures %d connection %d\n", s2.battery,
              s2.mains, s2.card_present, s2.card_formatted, s2.flash_charged, s2.picture_count, s2.connection_type);
  char identifier[VX410_IDENTIFIER_MAX + 1] = {};
  VX410_CONFIG1 c1{};
  c1.identifier = identifier;
  VX410_CONFIG3 c3{};
  VX410_CONFIG2 c2{0, &c3};
  if (int16_t rc = d.getConfig(h, &c1, &c2)) return rc;
  std::printf("identifier '%s' config2 %d\n", identifier, c2.value);
  std::printf("capture type %d resolution %d quality %d flash %d compensation %d delay %d focus %d zoom %d\n",
              c3.file_type, c3.resolution, c3.quality, c3.flash_mode, c3.exposure_comp, c3.capture_delay,
              c3.focus_mode, c3.zoom);
  for (int n = 1; n <= s1.pictures; ++n) {
    VX410_PICTURE p{};
    VX410_PICTINFO i{};
    if (int16_t rc = d.pictInfo(h, static_cast<int16_t>(n), 0, nullptr, &p, &i)) return rc;
    PrintPicture(p, i);
  }
  return 0;
}

int32_t VX410DRV_CALL CountProgress(int32_t kind, int16_t value, void* user) {
  if (kind == VX410_PROGRESS_PERCENT) *static_cast<int*>(user) = value;
  return 1;
}

int Native(const Driver& d, VX410_HANDLE h, int n, std::vector<unsigned char>& bytes) {
  VX410_PICTURE p{};
  if (int16_t rc = d.pictInfo(h, static_cast<int16_t>(n), 0, nullptr, &p, nullptr)) return rc;
  bytes.assign(static_cast<size_t>(p.native_size > 0 ? p.native_size : 0), 0);
  const VX410_BUFFER buffer{bytes.data(), p.native_size};
  int percent = -1;
  const VX410_PROGRESS progress{&CountProgress, &percent};
  if (int16_t rc = d.native(h, &p, &buffer, &progress)) return rc;
  if (percent != 100) {
    std::fprintf(stderr, "drvcall: the transfer ended at %d%%\n", percent);
    return -1;
  }
  return 0;
}

int Thumb(const Driver& d, VX410_HANDLE h, int n, std::vector<unsigned char>& pixels) {
  pixels.assign(VX410_THUMB_BYTES, 0);
  VX410_PICTURE p{};
  p.pixels = pixels.data();
  const VX410_THUMBREQ request{0, 1, 0};
  return d.pictInfo(h, static_cast<int16_t>(n), 1, &request, &p, nullptr);
}

int All(const Driver& d, VX410_HANDLE h) {
  int count = 0;
  if (int rc = Info(d, h, &count)) return rc;
  std::vector<unsigned char> native, thumb;
  for (int n = 1; n <= count; ++n) {
    if (int rc = Native(d, h, n, native)) return rc;
    if (int rc = Thumb(d, h, n, thumb)) return rc;
    std::printf("picture %d native %zu thumb %zu\n", n, native.size(), thumb.size());
    std::fwrite(native.data(), 1, native.size(), stdout);
    std::fwrite(thumb.data(), 1, thumb.size(), stdout);
  }
  return 0;
}

// Settings as KEY VALUE pairs, all stored with one VX410_SetConfig.
int Set(const Driver& d, VX410_HANDLE h, int argc, char** argv) {
  char identifier[VX410_IDENTIFIER_MAX + 1] = {};
  VX410_CONFIG1 c1{};
  c1.identifier = identifier;
  VX410_CONFIG3 c3{};
  VX410_CONFIG2 c2{0, &c3};
  if (int16_t rc = d.getConfig(h, &c1, &c2)) return rc;
  for (int i = 0; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "identifier") {
    std::snprintf(identifier, sizeof identifier, "%s", value);
    } else if (key == "file_type") {
      c3.file_type = Number(value, 3, 4);
    } else if (key == "resolution") {
      c3.resolution = Number(value, 0, 1);
    } else if (key == "quality") {
      c3.quality = Number(value, 1, 3);
    } else if (key == "flash_mode") {
      c3.flash_mode = Number(value, 0, 4);
    } else if (key == "exposure_comp") {
      c3.exposure_comp = static_cast<int16_t>(Number(value, -20, 20));
    } else if (key == "config2") {
      c2.value = Number(value, -1000000, 1000000);
    } else {
      std::fprintf(stderr, "drvcall: unknown setting '%s'\n", key.c_str());
      std::exit(2);
    }
  }
  return d.setConfig(h, &c1, &c2);
}

int Usage() {
  std::fprintf(stderr,
               "usage: drvcall LIBRARY info PORT | all PORT | native PORT N | take PORT | delete PORT N |\n"
               "               set PORT KEY VALUE... | faults TEXT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (argc < 4) return Usage();
  Driver d{};
  if (!LoadDriver(argv[1], d)) return 2;
  const std::string command = argv[2];
  if (command == "faults") {
    const int32_t rc = d.storeFaults(argv[3]);
    if (rc != 0) std::printf("result %d\n", static_cast<int>(rc));
    return rc == 0 ? 0 : 1;
  }
  const int port = Number(argv[3], 1, 9);
  const bool withNumber = command == "native" || command == "delete";
  const bool alone = command == "info" || command == "all" || command == "take";
  if ((withNumber && argc != 5) || (command == "set" && (argc < 6 || argc % 2 != 0)) || (alone && argc != 4))
    return Usage();
  if (!withNumber && !alone && command != "set") return Usage();

  VX410_CONNECTION record{port, 0, VX410_MODEL_VX400, 0, 0};
  const int32_t version = VX410_VERSION_WORD;
  int rc = d.open(&version, &record);
  if (rc == 0) {
    int count = 0;
    std::vector<unsigned char> bytes;
    if (command == "info") {
      rc = Info(d, &record, &count);
    } else if (command == "all") {
      rc = All(d, &record);
    } else if (command == "native") {
      rc = Native(d, &record, Number(argv[4], 1, 32767), bytes);
      if (rc == 0) std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    } else if (command == "delete") {
      rc = d.remove(&record, static_cast<int16_t>(Number(argv[4], 1, 32767)));
    } else if (command == "take") {
      VX410_PICTURE p{};
      VX410_PICTINFO i{};
      rc = d.take(&record, 0, 0, &p, 0);
      if (rc == 0) rc = d.pictInfo(&record, p.number, 0, nullptr, &p, &i);
      if (rc == 0) PrintPicture(p, i);
    } else {
      rc = Set(d, &record, argc - 4, argv + 4);
    }
    const int closed = d.close(&record);
    if (rc == 0) rc = closed;
  }
  if (rc != 0) std::printf("result %d\n", rc);
  std::fflush(stdout);
  return rc == 0 ? 0 : 1;
}
