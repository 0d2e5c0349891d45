// Shared set-up of the control's tests: a private place for the simulated
// cameras, the registry store, the port locks and temporary files; the real
// driver library (and its fault calls); the built module registered in that
// store, and the control created from it the way a host creates it, through
// CoCreateInstance; and a host that drives it by name.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "control/vx410_interfaces.h"
#include "framework/osr_interfaces.h"
#include "control_host.h"
#include "driver/vx410drv.h"
#include "platform/com.h"
#include "platform/comptr.h"
#include "platform/winuser.h"

namespace controltest {

class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Only these ports have a camera: {port, "VX400" or "VX410"}.
  void WriteConf(const std::vector<std::pair<int, std::string>>& cameras, const std::string& extra = "");
  // A camera's settings (key = value lines) and its pictures (the
  // attributes of a "picture = NAME ..." line, without the name), each with a
  // file of `bytes` bytes that is no real picture.
  void WriteCameraState(int port, const std::string& settings, const std::vector<std::string>& pictures,
                        size_t bytes = 1000);
  // The simulator's own command line tool.
  int Sim(const std::string& arguments);
  void SetFault(const char* function, int code, int count) { ASSERT_EQ(setFault_(function, code, count), 0); }
  void AddFaults(const char* faults) { ASSERT_EQ(addFaults_(faults), 0); }

  // A new control from the registry, as a host makes it.
  ComPtr<IDispatch> NewControl();
  // A control in the host, initialised in broker mode with camera `number`
  // open (or in direct mode on `port`).
  void OpenBroker(int number = 1);
  void OpenDirect(int port = 1);

  // A path in the test's own directory.
  std::string Path(const std::string& name) const { return (home_ / name).string(); }

  ControlHost host;
  std::filesystem::path home_;

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
  void* driver_ = nullptr;
  VX410SIM_SetFault_fn setFault_ = nullptr;
  VX410SIM_AddFaults_fn addFaults_ = nullptr;
  VX410SIM_ClearFaults_fn clearFaults_ = nullptr;
};

// Bytes of a file; empty when it is not there.
std::vector<BYTE> FileBytes(const std::string& path);

}  // namespace controltest
