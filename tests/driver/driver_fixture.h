// Loads the driver library with dlopen and gives each test a private state
// directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/vx410drv.h"

struct DriverApi {
  void* lib = nullptr;
  VX410_OpenCamera_fn Open = nullptr;
  VX410_CloseCamera_fn Close = nullptr;
  VX410_ResetCamera_fn Reset = nullptr;
  VX410_GetStatus_fn GetStatus = nullptr;
  VX410_GetConfig_fn GetConfig = nullptr;
  VX410_SetConfig_fn SetConfig = nullptr;
  VX410_GetCameraPictInfo_fn PictInfo = nullptr;
  VX410_GetNativePicture_fn Native = nullptr;
  VX410_TakePicture_fn Take = nullptr;
  VX410_DeletePicture_fn Delete = nullptr;
  VX410SIM_SetFault_fn SetFault = nullptr;
  VX410SIM_AddFaults_fn AddFaults = nullptr;
  VX410SIM_ClearFaults_fn ClearFaults = nullptr;
  VX410SIM_StoreFaults_fn StoreFaults = nullptr;
  VX410SIM_PendingFaults_fn PendingFaults = nullptr;
  static const DriverApi& get();
};

// Raw record storage, read back field by field at byte offsets.
template <size_t N>
struct Raw {
  alignas(8) unsigned char b[N];
  explicit Raw(unsigned char fill = 0xAA) { std::memset(b, fill, N); }
  template <class T>
  T* as() {
    static_assert(sizeof(T) == N);
    return reinterpret_cast<T*>(b);
  }
  int32_t i32(size_t off) const {
    uint32_t v = b[off] | b[off + 1] << 8 | b[off + 2] << 16 | static_cast<uint32_t>(b[off + 3]) << 24;
    return static_cast<int32_t>(v);
  }
  int16_t i16(size_t off) const { return static_cast<int16_t>(b[off] | b[off + 1] << 8); }
  double f64(size_t off) const {
    double d;
    std::memcpy(&d, b + off, 8);
    return d;
  }
  void* ptr(size_t off) const {
    void* p;
    std::memcpy(&p, b + off, sizeof p);
    return p;
  }
  void set32(size_t off, int32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * i));
  }
  void set16(size_t off, int16_t v) {
    b[off] = static_cast<unsigned char>(v & 0xff);
    b[off + 1] = static_cast<unsigned char>((static_cast<uint16_t>(v) >> 8) & 0xff);
  }
  void setptr(size_t off, const void* p) { std::memcpy(b + off, &p, sizeof p); }
};

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const DriverApi& d = DriverApi::get();
  std::string home;  // the private state directory
  std::string scratch;

  // Opens port (default speed automatic); the record stays owned by the test.
  VX410_CONNECTION* open(int port = 1, int speed = 0);
  int16_t open_rc(VX410_CONNECTION* c, int port, int speed = 0);
  int picture_count(VX410_CONNECTION* h);
  std::vector<uint8_t> native(VX410_CONNECTION* h, int number, int16_t* rc = nullptr);
  VX410_PICTURE info(VX410_CONNECTION* h, int number, VX410_PICTINFO* pinfo = nullptr);
  // Runs vx410sim with the arguments; returns the exit status and its output.
  int sim(const std::string& args, std::string* out = nullptr);
  void write_file(const std::string& path, const std::string& text);
  std::string read_text(const std::string& path);

 private:
  std::vector<VX410_CONNECTION*> opened_;
};

// Decodes a JPEG with libjpeg (independently of the driver's own code).
bool decode_rgb(const std::vector<uint8_t>& jpeg, int& w, int& h, std::vector<uint8_t>& rgb);
bool encode_rgb(int w, int h, const std::vector<uint8_t>& rgb, std::vector<uint8_t>& jpeg);
