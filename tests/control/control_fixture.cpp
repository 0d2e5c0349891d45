/*
 * Gives each test its own temporary directory. SetUp saves the environment variables the driver
 * and simulator read, points them into a fresh mkdtemp directory, loads the driver library for its
 * fault calls, initialises COM and registers the module. TearDown undoes these steps in reverse
 * and restores the saved values. The helpers write the simulator's configuration and per-port
 * camera state into that directory, run the simulator tool, and create controls through the
 * registry for the host to drive in broker or direct mode.
 */
#include "control_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>


namespace controltest {

namespace {

// Every variable SetUp changes; SetUp saves each one first and TearDown restores or unsets it, so
// a test leaves the process environment as it found it.
constexpr const char* kVariables[] = {"VX410_SIM_HOME", "XDG_RUNTIME_DIR", "TMPDIR", "VX410_REGISTRY",
                                      "VX410_DRIVER", "VX410_SIM_FAULTS", "VX410_SIM_LINE_DELAY"};

}  // namespace

void ControlTest::SetUp() {
  for (const char* name : kVariables) {
    const char* v = std::getenv(name);
    // A variable that was unset is saved as nullopt, so TearDown unsets it again instead of
    // setting it.
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "vx410-control-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so pattern holds the created directory's name
  // afterwards. A failed ASSERT returns from SetUp early and gtest skips the body, but TearDown
  // still runs; that is why TearDown checks each handle and home_ before using it.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  home_ = pattern;
  for (const char* sub : {"sim", "run", "tmp", "out"}) ASSERT_EQ(mkdir((home_ / sub).c_str(), 0700), 0);
  setenv("VX410_SIM_HOME", (home_ / "sim").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home_ / "run").c_str(), 1);
  setenv("TMPDIR", (home_ / "tmp").c_str(), 1);
  setenv("VX410_REGISTRY", (home_ / "registry.reg").c_str(), 1);
  setenv("VX410_DRIVER", VX410_TEST_DRIVER, 1);
  unsetenv("VX410_SIM_FAULTS");
  unsetenv("VX410_SIM_LINE_DELAY");

  // RTLD_NOW resolves every symbol at load, so a broken library fails here rather than at the
  // first fault call.
  driver_ = dlopen(VX410_TEST_DRIVER, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(driver_, nullptr) << dlerror();
  setFault_ = reinterpret_cast<VX410SIM_SetFault_fn>(dlsym(driver_, "VX410SIM_SetFault"));
  addFaults_ = reinterpret_cast<VX410SIM_AddFaults_fn>(dlsym(driver_, "VX410SIM_AddFaults"));
  clearFaults_ = reinterpret_cast<VX410SIM_ClearFaults_fn>(dlsym(driver_, "VX410SIM_ClearFaults"));
  ASSERT_TRUE(setFault_ && addFaults_ && clearFaults_);
  // COM is initialised on this thread before the module registers or any control is created;
  // TearDown balances it with CoUninitialize.
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));

  // The module registers itself in the private registry store, as a setup
  // program would; hosts then find it there.
  void* module = dlopen(VX410_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer"));
  ASSERT_NE(registerServer, nullptr);
  const HRESULT registered = registerServer();
  // The module is closed before the result is checked, so a failed registration does not leak the
  // handle.
  dlclose(module);
  ASSERT_EQ(registered, S_OK);
}

void ControlTest::TearDown() {
  // The host drops its sink connection and control while COM is still initialised on this thread.
  host.Release();
  // Notifications still on their way are run before the apartment goes.
  ControlHost::PumpUntil([] { return true; });
  // Asks COM to unload in-process server libraries whose objects are all gone.
  CoFreeUnusedLibraries();
  // Faults are cleared while the driver is still loaded, since clearFaults_ points into it.
  if (clearFaults_) clearFaults_();
  CoUninitialize();
  if (driver_) dlclose(driver_);
  for (auto& [name, value] : saved_) {
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of TearDown.
  if (!home_.empty()) std::filesystem::remove_all(home_, ec);
}

void ControlTest::WriteConf(const std::vector<std::pair<int, std::string>>& cameras, const std::string& extra) {
  std::ofstream out(home_ / "sim" / "cameras.conf", std::ios::trunc);
  // Each camera gets a section with its model, and extra is appended after every section, not
  // once: {{1, "VX410"}} with no extra writes "[port 1]\nmodel = VX410\n".
  for (const auto& [port, model] : cameras) out << "[port " << port << "]\nmodel = " << model << "\n" << extra;
}

void ControlTest::WriteCameraState(int port, const std::string& settings, const std::vector<std::string>& pictures,
                                   size_t bytes) {
  const std::filesystem::path dir = home_ / "sim" / ("port" + std::to_string(port));
  std::filesystem::create_directories(dir);
  std::ofstream out(dir / "camera.state", std::ios::trunc);
  // next_number is one past the picture count; two pictures give next_number = 3, with files
  // PIC00001.JPG and PIC00002.JPG.
  out << settings << "next_number = " << pictures.size() + 1 << "\n";
  for (size_t i = 0; i < pictures.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "PIC%05zu.JPG", i + 1);
    out << "picture = " << name << " " << pictures[i] << "\n";
    // The temporary stream is closed at the end of the statement, so each file is complete before
    // the next is written.
    std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << std::string(bytes, 'x');
  }
}

int ControlTest::Sim(const std::string& arguments) {
  std::string command = std::string(VX410_TEST_BUILD_DIR) + "/bin/vx410sim " + arguments + " >/dev/null 2>&1";
  // Output is discarded, and the raw std::system status comes back, which on POSIX is a wait
  // status rather than the tool's exit code.
  return std::system(command.c_str());
}

ComPtr<IDispatch> ControlTest::NewControl() {
  ComPtr<IDispatch> control;
  CLSID clsid{};
  // By its program identifier, as a script names it.
  EXPECT_EQ(CLSIDFromProgID(u"VX410Camera.VX410Camera", &clsid), S_OK);
  // EXPECT rather than ASSERT, since this function returns a value; after a failure the returned
  // pointer may be null.
  EXPECT_EQ(clsid, CLSID_VX410ActiveX);
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, control.ReleaseAndGetVoidAddressOf()),
            S_OK);
  return control;
}

void ControlTest::OpenBroker(int number) {
  host.Attach(NewControl().Get());
  ASSERT_EQ(host.Call(u"InitControl").hr, S_OK) << host.LastError();
  // Broker mode in the order the control is driven: initialise, choose the camera number, then
  // open it.
  ASSERT_EQ(host.Put(u"CurCamera", number), S_OK) << host.LastError();
  ASSERT_EQ(host.Call(u"InitCurCamera").hr, S_OK) << host.LastError();
}

void ControlTest::OpenDirect(int port) {
  host.Attach(NewControl().Get());
  // Automation arguments: the port and the last argument as VT_I2, the middle one a plain VT_I4
  // zero.
  ASSERT_EQ(host.Call(u"InitControlForSpecificCamera", {Var::I2(static_cast<SHORT>(port)), 0, Var::I2(0)}).hr, S_OK)
      << host.LastError();
}

std::vector<BYTE> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file leaves the stream failed, so the range is empty and an empty vector comes back.
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace controltest
