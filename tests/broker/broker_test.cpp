// The device broker against the simulated camera through the real driver
// library, with a private registry store, simulator state and lock directory
// per test.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "broker/vx410_broker.h"
#include "camera/vx410_camera.h"
#include "platform/comcat.h"
#include "platform/comptr.h"
#include "platform/winreg.h"

namespace {

// Counts the module locks that brokers take and give back through kCountingLock; SetUp resets it
// to 0.
std::atomic<int> g_moduleLocks{0};
void LockModule() { ++g_moduleLocks; }
void ReleaseModule() { --g_moduleLocks; }
constexpr OSRModuleLock kCountingLock = {&LockModule, &ReleaseModule};

// Narrows the braced GUID text to ANSI one character at a time, for building registry paths such
// as "CLSID\\{...}".
std::string Text(REFGUID g) {
  OLECHAR wide[CHARS_IN_GUID];
  StringFromGUID2(g, wide, CHARS_IN_GUID);
  std::string s;
  for (int i = 0; wide[i]; ++i) s += static_cast<char>(wide[i]);
  return s;
}

// One device-list entry, read field by field.
struct Entry {
  std::int32_t index;
  int available;
  std::string description;
};

// Each entry is kDeviceEntryBytes long: a little-endian 32-bit index in bytes 0 to 3, availability
// in byte 4, and the description from byte 5. Reading byte by byte, rather than through a struct,
// checks the layout itself.
std::vector<Entry> ParseList(const OSRLIST& list) {
  std::vector<Entry> out;
  const auto* bytes = static_cast<const BYTE*>(list.pItems);
  for (LONG i = 0; i < list.lCount; ++i) {
    const BYTE* e = bytes + i * kDeviceEntryBytes;
    Entry entry;
    // Byte 3 is widened to 32 bits before the shift by 24, so a high bit of 1 does not overflow an
    // int.
    entry.index = static_cast<std::int32_t>(e[0] | e[1] << 8 | e[2] << 16 | static_cast<std::uint32_t>(e[3]) << 24);
    entry.available = e[4];
    const char* text = reinterpret_cast<const char*>(e + 5);
    // strnlen stops at the field size, so an unterminated field gives exactly that length and
    // fails the next check.
    entry.description.assign(text, strnlen(text, kDeviceEntryDescriptionBytes));
    EXPECT_LT(entry.description.size(), kDeviceEntryDescriptionBytes) << "description not terminated";
    out.push_back(entry);
  }
  return out;
}

std::vector<Entry> List(IOSRDeviceBroker* broker) {
  // The fields start at -1 and null, so a call that leaves them untouched does not pass the
  // checks.
  OSRLIST list{-1, -1, nullptr};
  EXPECT_EQ(broker->GetDeviceList(&list), S_OK);
  // The byte size must be the count times the entry size; for example, two entries give 2 *
  // kDeviceEntryBytes.
  EXPECT_EQ(list.lByteSize, list.lCount * static_cast<LONG>(kDeviceEntryBytes));
  std::vector<Entry> entries = ParseList(list);
  // The items belong to the caller once the call returns, and are freed with the task allocator.
  CoTaskMemFree(list.pItems);
  return entries;
}

// The list's text when there is no user description: model 106 picks the first name and any other
// code the second, then the port. For example, (106, 2) ends with "serial port 2".
std::string DefaultText(int model, int port) {
  return std::string(model == 106 ? "Ostrel VX410" : "Ostrel VX400") + " Digital Camera attached to serial port " +
         std::to_string(port);
}

// ---- a real camera class object, as the module would offer it -------------------

class CameraClassObject final : public IClassFactory {
 public:
  // Serves the real camera class from static storage; it is never deleted, so AddRef and Release
  // only return fixed counts.
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    // Passes an empty OSRModuleLock rather than kCountingLock, so cameras made here never change
    // g_moduleLocks.
    return CVX410Camera::CreateInstance(OSRModuleLock{}, riid, ppv);
  }
  STDMETHOD(LockServer)(BOOL) override { return S_OK; }
};

// ---- a recording stand-in for the camera class -----------------------------------

class FakeError final : public IOSRErrorCorrection {
 public:
  // Answers with fixed values and counts Done and each Choose call, so a test can see how a report
  // was answered.
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IOSRErrorCorrection)) return E_NOINTERFACE;
    *ppv = static_cast<IOSRErrorCorrection*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
  STDMETHOD_(ULONG, Release)() override { return --refs; }  // lives on the test's stack
  STDMETHOD(GetKind)(LONG* kind) override {
    *kind = OSR_ERROR_RESPONSES;
    return S_OK;
  }
  STDMETHOD(GetSourceID)(GUID* source) override {
    *source = IID_IOSRErrorSink;
    return S_OK;
  }
  STDMETHOD(GetMessageID)(LONG* id) override {
    *id = 1528;
    return S_OK;
  }
  // Both texts are left empty.
  STDMETHOD(GetTexts)(LPSTR a, LPSTR b) override {
    a[0] = b[0] = '\0';
    return S_OK;
  }
  STDMETHOD(IsResponse1Offered)() override { return S_OK; }
  STDMETHOD(IsResponse2Offered)() override { return S_OK; }
  STDMETHOD(IsResponse3Offered)() override { return S_OK; }
  STDMETHOD(ChooseResponse1)() override {
    ++choices;
    return S_OK;
  }
  STDMETHOD(ChooseResponse3)() override {
    ++choices;
    return S_OK;
  }
  STDMETHOD(ChooseResponse2)() override {
    ++choices;
    return S_OK;
  }
  STDMETHOD(Done)() override {
    ++done;
    return S_OK;
  }

  // Starts at 1 for the test that owns the object; Release never deletes it.
  ULONG refs = 1;
  int done = 0;
  int choices = 0;
};

struct BindCall {
  LONG port;
  LONG speed;
  std::string name;
  // Whether an error sink was connected at the moment of the bind.
  bool sinkConnected;
};

// What the stand-in saw and how it behaves; reset by each test.
struct FakeScript {
  // Counts FakeCamera constructions.
  int created = 0;
  // Goes back down when a camera's last reference is released.
  int alive = 0;
  std::vector<BindCall> binds;
  // When false, QueryInterface refuses the bind interface.
  bool offerBind = true;
  // Makes BindCOMPort report `error` to the connected sink during the bind.
  bool raiseOnBind = false;
  // What BindCOMPort returns.
  HRESULT bindResult = S_OK;
  FakeError error;
  // The sink's answer to the report; stays E_FAIL when no report is made.
  HRESULT reportResult = E_FAIL;
  int sinksLeft = -1;  // connected sinks when the last object died
};
// Global because the class object creates cameras without any link to the test; SetUp replaces it
// with a fresh FakeScript.
FakeScript g_fake;

// One object that is its own connection-point container and its only IOSRErrorSink connection
// point, and holds at most one sink.
class FakeCamera final : public IOSRBindCOMPortDevice, public IConnectionPointContainer, public IConnectionPoint {
 public:
  FakeCamera() {
    ++g_fake.created;
    ++g_fake.alive;
  }

  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // IUnknown is always answered, through the bind interface's base, so the object keeps its
    // identity even when offerBind is false.
    if (IsEqualIID(riid, IID_IUnknown))
      *ppv = static_cast<IOSRBindCOMPortDevice*>(this);
    else if (IsEqualIID(riid, IID_IOSRBindCOMPortDevice) && g_fake.offerBind)
      *ppv = static_cast<IOSRBindCOMPortDevice*>(this);
    else if (IsEqualIID(riid, IID_IConnectionPointContainer))
      *ppv = static_cast<IConnectionPointContainer*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override {
    ULONG left = --refs_;
    if (left == 0) {
      // Recorded before the sink is dropped, so a test can tell whether the broker unadvised
      // before it let the camera go.
      g_fake.sinksLeft = sink_ ? 1 : 0;
      if (sink_) sink_->Release();
      --g_fake.alive;
      delete this;
    }
    return left;
  }

  STDMETHOD(BindCOMPort)(LONG port, LONG speed, LPCSTR name) override {
    g_fake.binds.push_back({port, speed, name ? name : "", sink_ != nullptr});
    // The report goes out from inside the bind, so the broker's error forwarder must already be
    // advised when BindCOMPort is called.
    if (g_fake.raiseOnBind && sink_) g_fake.reportResult = sink_->ReportError(CLSID_VX410Camera, -1, &g_fake.error);
    return g_fake.bindResult;
  }

  STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  // Only the IOSRErrorSink point exists, and it is this object with one more reference.
  STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint** cp) override {
    *cp = nullptr;
    if (!IsEqualIID(riid, IID_IOSRErrorSink)) return CONNECT_E_NOCONNECTION;
    *cp = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }

  STDMETHOD(GetConnectionInterface)(IID* iid) override {
    *iid = IID_IOSRErrorSink;
    return S_OK;
  }
  STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer**) override { return E_NOTIMPL; }
  // Only one sink at a time; a second Advise gets CONNECT_E_ADVISELIMIT. The one connection always
  // has cookie 77, which Unadvise checks.
  STDMETHOD(Advise)(IUnknown* unk, DWORD* cookie) override {
    if (!unk || !cookie) return E_POINTER;
    if (sink_) return CONNECT_E_ADVISELIMIT;
    // QueryInterface writes straight into sink_; by COM rules it is null after a failure.
    if (FAILED(unk->QueryInterface(IID_IOSRErrorSink, reinterpret_cast<void**>(&sink_))))
      return CONNECT_E_CANNOTCONNECT;
    *cookie = 77;
    return S_OK;
  }
  STDMETHOD(Unadvise)(DWORD cookie) override {
    if (cookie != 77 || !sink_) return CONNECT_E_NOCONNECTION;
    sink_->Release();
    sink_ = nullptr;
    return S_OK;
  }
  STDMETHOD(EnumConnections)(IEnumConnections**) override { return E_NOTIMPL; }

 private:
  // Private, so only the last Release can delete the object.
  ~FakeCamera() = default;
  ULONG refs_ = 0;
  IOSRErrorSink* sink_ = nullptr;
};

class FakeCameraClassObject final : public IClassFactory {
 public:
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    // The temporary reference means that a failed QueryInterface still deletes the camera through
    // Release and brings alive back to 0; when it succeeds, the caller holds the only reference.
    auto* camera = new FakeCamera();
    camera->AddRef();
    HRESULT hr = camera->QueryInterface(riid, ppv);
    camera->Release();
    return hr;
  }
  STDMETHOD(LockServer)(BOOL) override { return S_OK; }
};

// Class objects outlive every test's registration.
CameraClassObject g_cameraClass;
// These live as long as the process, so a registration that a test leaves in place never points at
// a freed object.
FakeCameraClassObject g_fakeCameraClass;

// A client's error sink on the broker.
class CountingSink final : public IOSRErrorSink {
 public:
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IOSRErrorSink)) return E_NOINTERFACE;
    *ppv = static_cast<IOSRErrorSink*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
  STDMETHOD_(ULONG, Release)() override { return --refs; }
  // Calls Done at once without choosing a response, so a report made during a bind is answered
  // straight away.
  STDMETHOD(ReportError)(REFCLSID, LONG, IOSRErrorCorrection* error) override {
    error->Done();
    return S_OK;
  }
  // Starts at 1 for the test that owns it; Advise adds one.
  ULONG refs = 1;
};

// ---- fixture ------------------------------------------------------------------

class BrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process's own temporary directory, before any test replaced it.
    static const std::string base = [] {
      // Read once, before any SetUp changes TMPDIR; otherwise each test would create its directory
      // inside the previous test's removed tmp directory.
      const char* dir = std::getenv("TMPDIR");
      return std::string(dir && *dir ? dir : "/tmp");
    }();
    std::string pattern = base + "/broker-test-XXXXXX";
    // mkdtemp fills in the X's in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    ASSERT_NE(mkdtemp(buffer.data()), nullptr);
    root_ = buffer.data();
    // sim holds the simulator's cameras.conf, run is the runtime directory, and tmp becomes
    // TMPDIR.
    for (const char* sub : {"/sim", "/run", "/tmp"}) ASSERT_EQ(mkdir((root_ + sub).c_str(), 0700), 0);
    setenv("VX410_REGISTRY", (root_ + "/registry.reg").c_str(), 1);
    setenv("VX410_SIM_HOME", (root_ + "/sim").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
    setenv("TMPDIR", (root_ + "/tmp").c_str(), 1);
    // The broker loads its driver library from this path.
    setenv("VX410_DRIVER", BROKER_SIM_DRIVER, 1);
    // Faults set through the environment by one test must not carry over into the next.
    unsetenv("VX410_SIM_FAULTS");
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    // A fresh script and a zero lock count for each test.
    g_fake = FakeScript{};
    g_moduleLocks = 0;
  }

  void TearDown() override {
    // The class object is revoked before CoUninitialize, and only if a test registered one.
    if (cameraCookie_) CoRevokeClassObject(cameraCookie_);
    CoUninitialize();
    // Only AddFaults opens driver_; closing it here gives up this test's handle.
    if (driver_) dlclose(driver_);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::filesystem::remove_all(root_, ec);
  }

  // Cameras of the simulator: (port, model, baud) each.
  struct Cam {
    int port;
    const char* model;
    int baud;
  };
  // Rewrites the whole file on each call; an empty list leaves an empty file, so the simulator has
  // no cameras.
  void SetCameras(std::initializer_list<Cam> cams) {
    std::ofstream conf(root_ + "/sim/cameras.conf");
    for (const Cam& c : cams)
      conf << "[port " << c.port << "]\nmodel = " << c.model << "\nspeed = " << c.baud << "\n\n";
  }

  // Faults of the simulated driver, in its list syntax, for this process.
  void AddFaults(const char* faults) {
    // Loads the same library the broker uses, so the faults go into the copy of the driver in this
    // process.
    if (!driver_) driver_ = dlopen(BROKER_SIM_DRIVER, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(driver_, nullptr) << dlerror();
    auto add = reinterpret_cast<VX410SIM_AddFaults_fn>(dlsym(driver_, "VX410SIM_AddFaults"));
    ASSERT_NE(add, nullptr);
    ASSERT_EQ(add(faults), 0);
  }

  // Created with kCountingLock, so each broker's module lock shows in g_moduleLocks; the broker is
  // not opened.
  ComPtr<IOSRInputObject2> NewBroker() {
    ComPtr<IOSRInputObject2> broker;
    EXPECT_EQ(CVX410Broker::CreateInstance(kCountingLock, IID_IOSRInputObject2, broker.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return broker;
  }

  // Returns an empty pointer when creation fails, so callers can ASSERT_TRUE on the result.
  ComPtr<IOSRDeviceBroker> OpenBroker() {
    ComPtr<IOSRInputObject2> input = NewBroker();
    if (!input) return {};
    EXPECT_EQ(input->OpenObject(), S_OK);
    ComPtr<IOSRDeviceBroker> broker;
    EXPECT_EQ(input.As(IID_IOSRDeviceBroker, &broker), S_OK);
    return broker;
  }

  // The class object is registered in this process only, so the broker's creation of
  // CLSID_VX410Camera reaches the given factory; TearDown revokes it with the cookie.
  void RegisterCameraClass(IClassFactory* factory) {
    ASSERT_EQ(CoRegisterClassObject(CLSID_VX410Camera, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &cameraCookie_),
              S_OK);
  }

  void SetRegistryText(HKEY root, const std::string& path, const char* name, const std::string& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size includes the terminating NUL.
    EXPECT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // The REG_SZ value, or "<missing>" when the key or value is not there.
  std::string RegistryText(HKEY root, const std::string& path, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<missing>";
    char value[1024] = {};
    // One byte short of the buffer, so even a value that fills the size keeps the zeroed last byte
    // as its terminator.
    DWORD size = sizeof value - 1, type = 0;
    LSTATUS s = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    // A value of any other type also reads as "<missing>".
    if (s != ERROR_SUCCESS || type != REG_SZ) return "<missing>";
    return value;
  }

  bool KeyExists(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }

  std::string root_;
  void* driver_ = nullptr;
  // 0 means no class object is registered.
  DWORD cameraCookie_ = 0;
};

// ---- enumeration and the device list ---------------------------------------------------

TEST_F(BrokerTest, ListsCamerasOnPortsTwoAndFiveInPortOrder) {
  // Listed out of port order on purpose: the broker sorts by port, so port 2 becomes index 0.
  SetCameras({{5, "VX400", 19200}, {2, "VX410", 115200}});
  ComPtr<IOSRDeviceBroker> broker = OpenBroker();
  ASSERT_TRUE(broker);
  LONG count = -1;
  ASSERT_EQ(broker->GetDeviceCount(&count), S_OK);
  EXPECT_EQ(count, 2);
  std::vector<Entry> entries = List(broker.Get());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].index, 0);
  EXPECT_EQ(entries[0].available, 1);
  // "VX410" is reported as model 106, and "VX400" as model 105 below.
  EXPECT_EQ(entries[0].description, DefaultText(106, 2));
  EXPECT_EQ(entries[1].index, 1);
  EXPECT_EQ(entries[1].available, 1);
  EXPECT_EQ(entries[1].description, DefaultText(105, 5));
}

TEST_F(BrokerTest, EmptyListWhenNoCameraAnswers) {
  SetCameras({});
  ComPtr<IOSRDeviceBroker> broker = OpenBroker();
  ASSERT_TRUE(broker);
  LONG count = -1;
  EXPECT_EQ(broker->GetDeviceCount(&count), S_OK);
  EXPECT_EQ(count, 0);
  // pItems starts non-null to prove that an empty list sets it to nullptr.
  OSRLIST list{-1, -1, reinterpret_cast<void*>(1)};
  EXPECT_EQ(broker->GetDeviceList(&list), S_OK);
  EXPECT_EQ(list.lCount, 0);
  EXPECT_EQ(list.lByteSize, 0);
  EXPECT_EQ(list.pItems, nullptr);
}

TEST_F(BrokerTest, OpenRetriesWhileTheCameraAnswersCommunicationError) {
  SetCameras({{2, "VX410", 115200}, {5, "VX410", 115200}});
  // Port 2: two failures, then it answers. Port 5: four failures, so the
  // first enumeration gives up after three calls and the next one finds it.
  AddFaults("VX410_OpenCamera:2=-1006x2;VX410_OpenCamera:5=-1006x4");
  // The enumeration at OpenObject finds port 2 on its third try and gives up on port 5 after three
  // failures.
  ComPtr<IOSRInputObject2> input = NewBroker();
  ASSERT_EQ(input->OpenObject(), S_OK);
  ComPtr<IOSRDeviceBroker> broker;
  ASSERT_EQ(input.As(IID_IOSRDeviceBroker, &broker), S_OK);
  std::vector<Entry> entries = List(broker.Get());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].description, DefaultText(106, 2));

  // The driver's fault counts run on: port 5 has one failure left, which the new enumeration's
  // first try uses up, and the second try answers.
  ASSERT_EQ(input->ResetObject(), S_OK);
  entries = List(broker.Get());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].description, DefaultText(106, 5));
}

TEST_F(BrokerTest, OtherDriverFailuresAreNotRetried) {
  SetCameras({{3, "VX410", 115200}});
  // One -1013 answer is not retried, so port 3 is missing until a reset enumerates again after the
  // fault is used up.
  AddFaults("VX410_OpenCamera:3=-1013x1");
  ComPtr<IOSRInputObject2> input = NewBroker();
  ASSERT_EQ(input->OpenObject(), S_OK);
  ComPtr<IOSRDeviceBroker> broker;
  ASSERT_EQ(input.As(IID_IOSRDeviceBroker, &broker), S_OK);
  EXPECT_TRUE(List(broker.Get()).empty());
  ASSERT_EQ(input->ResetObject(), S_OK);
  EXPECT_EQ(List(broker.Get()).size(), 1u);
}

TEST_F(BrokerTest, PortHeldByAnotherProcessIsListedAsInUse) {
  SetCameras({{2, "VX410", 115200}, {5, "VX410", 115200}});
  ComPtr<IOSRDeviceBroker> broker = OpenBroker();
  ASSERT_TRUE(broker);

  // The child reports whether it created the named mutex, then waits for "go" so that it holds the
  // mutex while the parent lists.
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The port number followed by "VX410CAMERA", the same name the broker binds with; port 2 gives
    // "2VX410CAMERA".
    HANDLE lock = CreateMutexA(nullptr, FALSE, "2VX410CAMERA");
    // 'y' only when this process created the mutex, not when it opened an existing one.
    char held = (lock && GetLastError() != ERROR_ALREADY_EXISTS) ? 'y' : 'n';
    if (write(toParent[1], &held, 1) != 1) _exit(2);
    char go;
    if (read(toChild[0], &go, 1) != 1) _exit(3);
    _exit(0);
  }
  char held = 0;
  ASSERT_EQ(read(toParent[0], &held, 1), 1);
  ASSERT_EQ(held, 'y');

  std::vector<Entry> entries = List(broker.Get());
  ASSERT_EQ(entries.size(), 2u);
  // Port 2, held by the child, shows 0; port 5 shows 1.
  EXPECT_EQ(entries[0].available, 0);
  EXPECT_EQ(entries[1].available, 1);

  char go = 'g';
  // The child exits after "go", and its mutex goes with it.
  ASSERT_EQ(write(toChild[1], &go, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);

  // The lock went with the process.
  entries = List(broker.Get());
  EXPECT_EQ(entries[0].available, 1);
}

TEST_F(BrokerTest, UserDescriptionReplacesTheDefaultText) {
  SetCameras({{1, "VX410", 115200}, {2, "VX400", 115200}, {3, "VX410", 115200}, {4, "VX400", 9600}});
  std::string devices = "CLSID\\" + Text(CLSID_VX410Camera) + "\\Devices\\";
  // The key for port 1 is "1-0-0-0", the same form as for the other ports below.
  SetRegistryText(HKEY_CLASSES_ROOT, devices + "1-0-0-0", "UserDescription", "Bench camera by the window");
  // 259 characters and the NUL fill the 260 bytes that are read; one more
  // does not fit, and the value then counts as absent.
  SetRegistryText(HKEY_CLASSES_ROOT, devices + "2-0-0-0", "UserDescription", std::string(259, 'a'));
  SetRegistryText(HKEY_CLASSES_ROOT, devices + "3-0-0-0", "UserDescription", std::string(260, 'b'));
  // A value that is not text is no description either.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, (devices + "4-0-0-0").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  // A REG_DWORD value makes port 4 fall back to its default text.
  DWORD number = 1234;
  ASSERT_EQ(RegSetValueExA(key, "UserDescription", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ComPtr<IOSRDeviceBroker> broker = OpenBroker();
  ASSERT_TRUE(broker);
  std::vector<Entry> entries = List(broker.Get());
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].description, "Bench camera by the window");
  EXPECT_EQ(entries[1].description, std::string(259, 'a'));
  EXPECT_EQ(entries[2].description, DefaultText(106, 3));
  EXPECT_EQ(entries[3].description, DefaultText(105, 4));
}

TEST_F(BrokerTest, ResetRebuildsTheListFromScratch) {
  SetCameras({{2, "VX410", 115200}, {5, "VX400", 115200}});
  ComPtr<IOSRInputObject2> input = NewBroker();
  ASSERT_EQ(input->OpenObject(), S_OK);
  ComPtr<IOSRDeviceBroker> broker;
  ASSERT_EQ(input.As(IID_IOSRDeviceBroker, &broker), S_OK);
  ASSERT_EQ(List(broker.Get()).size(), 2u);

  // The new configuration only matters after the reset: indices restart at 0, and ports 2 and 5
  // are gone.
  SetCameras({{7, "VX410", 115200}});
  ASSERT_EQ(input->ResetObject(), S_OK);
  std::vector<Entry> entries = List(broker.Get());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].index, 0);
  EXPECT_EQ(entries[0].description, DefaultText(106, 7));
}

// ---- open, state checks, interfaces -------------------------------------------------------

TEST_F(BrokerTest, OpenTwiceFailsAndLeavesTheListAlone) {
  SetCameras({{2, "VX410", 115200}});
  ComPtr<IOSRInputObject2> input = NewBroker();
  ASSERT_EQ(input->OpenObject(), S_OK);
  SetCameras({{2, "VX410", 115200}, {4, "VX410", 115200}});
  // The refused second open does not enumerate again, so port 4 is never listed and the count
  // stays 1.
  EXPECT_EQ(input->OpenObject(), E_UNEXPECTED);
  ComPtr<IOSRDeviceBroker> broker;
  ASSERT_EQ(input.As(IID_IOSRDeviceBroker, &broker), S_OK);
  LONG count = 0;
  ASSERT_EQ(broker->GetDeviceCount(&count), S_OK);
  EXPECT_EQ(count, 1);
}

TEST_F(BrokerTest, OperationsBeforeOpenAreRefused) {
  ComPtr<IOSRInputObject2> input = NewBroker();
  ComPtr<IOSRDeviceBroker> broker;
  ASSERT_EQ(input.As(IID_IOSRDeviceBroker, &broker), S_OK);
  LONG count = 0;
  OSRLIST list{};
  // A non-null marker; the refused calls here do not need it cleared.
  IUnknown* device = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(broker->GetDeviceCount(&count), E_UNEXPECTED);
  EXPECT_EQ(broker->GetDeviceList(&list), E_UNEXPECTED);
  EXPECT_EQ(broker->CreateDevice(0, &device), E_UNEXPECTED);
  EXPECT_EQ(input->ResetObject(), E_UNEXPECTED);
  EXPECT_EQ(input->ConfigureObject(nullptr), E_UNEXPECTED);
  EXPECT_EQ(input->CloseObject(), E_UNEXPECTED);

  SetCameras({});
  ASSERT_EQ(input->OpenObject(), S_OK);
  EXPECT_EQ(broker->GetDeviceCount(nullptr), E_POINTER);
  EXPECT_EQ(broker->GetDeviceList(nullptr), E_POINTER);
  EXPECT_EQ(broker->CreateDevice(0, nullptr), E_POINTER);
  // Once open, configure and close are refused as not implemented, not as out of order.
  EXPECT_EQ(input->ConfigureObject(nullptr), E_NOTIMPL);
  EXPECT_EQ(input->CloseObject(), E_NOTIMPL);
  // Still open after the unsupported close.
  EXPECT_EQ(broker->GetDeviceCount(&count), S_OK);
}

TEST_F(BrokerTest, QueryInterfaceAnswersTheListedInterfacesOnly) {
  ComPtr<IOSRInputObject2> input = NewBroker();
  void* unknown = nullptr;
  void* primary = nullptr;
  void* input1 = nullptr;
  void* input2 = nullptr;
  void* container = nullptr;
  void* errorInfo = nullptr;
  ASSERT_EQ(input->QueryInterface(IID_IUnknown, &unknown), S_OK);
  ASSERT_EQ(input->QueryInterface(IID_IOSRDeviceBroker, &primary), S_OK);
  ASSERT_EQ(input->QueryInterface(IID_IOSRInputObject, &input1), S_OK);
  ASSERT_EQ(input->QueryInterface(IID_IOSRInputObject2, &input2), S_OK);
  ASSERT_EQ(input->QueryInterface(IID_IConnectionPointContainer, &container), S_OK);
  ASSERT_EQ(input->QueryInterface(IID_ISupportErrorInfo, &errorInfo), S_OK);
  // IUnknown shares the broker interface's pointer; both input interfaces share the pointer
  // NewBroker returned, which differs from IUnknown.
  EXPECT_EQ(unknown, primary);
  EXPECT_EQ(input1, input2);
  EXPECT_EQ(input1, static_cast<void*>(input.Get()));
  EXPECT_NE(unknown, input1);
  for (void* p : {unknown, primary, input1, input2, container, errorInfo}) static_cast<IUnknown*>(p)->Release();

  // Each refusal must also set the out pointer to null, starting from the marker value 1.
  for (const IID* iid : {&IID_IOSRBindCOMPortDevice, &IID_IDispatch, &IID_IConnectionPoint, &IID_IOSRErrorSink,
                         &IID_IClassFactory}) {
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(input->QueryInterface(*iid, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_EQ(input->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  ComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(input.As(IID_ISupportErrorInfo, &support), S_OK);
  // The answer is S_OK even for IDispatch, which QueryInterface refuses.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IOSRDeviceBroker), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_OK);
}

TEST_F(BrokerTest, ErrorSinkConnectionPoint) {
  ComPtr<IOSRInputObject2> input = NewBroker();
  ComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(input.As(IID_IConnectionPointContainer, &container), S_OK);

  ComPtr<IConnectionPoint> other;
  EXPECT_EQ(container->FindConnectionPoint(IID_IOSRInputEventSink, other.ReleaseAndGetAddressOf()),
            CONNECT_E_NOCONNECTION);
  EXPECT_FALSE(other);

  ComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(container->EnumConnectionPoints(points.ReleaseAndGetAddressOf()), S_OK);
  IConnectionPoint* got[2] = {};
  ULONG fetched = 0;
  // Two are asked for and S_FALSE comes back with one, so the container has exactly one point.
  EXPECT_EQ(points->Next(2, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  IID iid{};
  ASSERT_EQ(got[0]->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, IID_IOSRErrorSink);

  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(IID_IOSRErrorSink, point.ReleaseAndGetAddressOf()), S_OK);
  // Both routes give the same point object.
  EXPECT_EQ(point.Get(), got[0]);
  // The raw array from Next holds a reference that has to be released by hand.
  got[0]->Release();
  ComPtr<IConnectionPointContainer> back;
  ASSERT_EQ(point->GetConnectionPointContainer(back.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(back.Get(), container.Get());

  CountingSink sink;
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  // Advise holds one reference to the sink, so refs goes from 1 to 2.
  EXPECT_EQ(sink.refs, 2u);
  ComPtr<IEnumConnections> connections;
  ASSERT_EQ(point->EnumConnections(connections.ReleaseAndGetAddressOf()), S_OK);
  CONNECTDATA data{};
  ASSERT_EQ(connections->Next(1, &data, nullptr), S_OK);
  EXPECT_EQ(data.dwCookie, cookie);
  // The CONNECTDATA came with its own reference to the sink.
  data.pUnk->Release();
  connections.Reset();
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  EXPECT_EQ(sink.refs, 1u);
  // The same cookie fails once it has been unadvised.
  EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);

  // An object that is no error sink cannot connect.
  FakeError notASink;
  // FakeError has no IOSRErrorSink interface, so Advise cannot get one from it.
  EXPECT_EQ(point->Advise(&notASink, &cookie), CONNECT_E_CANNOTCONNECT);
}

TEST_F(BrokerTest, HoldsOneModuleLockWhileAlive) {
  {
    ComPtr<IOSRInputObject2> first = NewBroker();
    EXPECT_EQ(g_moduleLocks, 1);
    ComPtr<IOSRInputObject2> second = NewBroker();
    EXPECT_EQ(g_moduleLocks, 2);
    // References through the connection point keep the broker alive.
    ComPtr<IConnectionPointContainer> container;
    // The point's reference alone keeps the first broker, and its lock, alive: the count stays 2
    // until the point is released.
    ASSERT_EQ(first.As(IID_IConnectionPointContainer, &container), S_OK);
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(IID_IOSRErrorSink, point.ReleaseAndGetAddressOf()), S_OK);
    container.Reset();
    first.Reset();
    EXPECT_EQ(g_moduleLocks, 2);
    point.Reset();
    EXPECT_EQ(g_moduleLocks, 1);
  }
  EXPECT_EQ(g_moduleLocks, 0);
}

// ---- description and picture --------------------------------------------------------------

TEST_F(BrokerTest, DescriptionTextAndString) {
  ComPtr<IOSRInputObject2> input = NewBroker();
  char text[OSR_DESCRIPTION_CHARS];
  // Filled with 'x' so that EXPECT_STREQ proves a terminator was written.
  std::memset(text, 'x', sizeof text);
  ASSERT_EQ(input->GetDescription(text), S_OK);
  EXPECT_STREQ(text, "OSTREL VX400/VX410");
  EXPECT_EQ(input->GetDescription(nullptr), E_POINTER);

  LPOLESTR wide = nullptr;
  ASSERT_EQ(input->GetDescriptionW(&wide), S_OK);
  ASSERT_NE(wide, nullptr);
  // The wide text is allocated with the task allocator and freed the same way.
  EXPECT_EQ(std::u16string(wide), u"OSTREL VX400/VX410");
  CoTaskMemFree(wide);
  EXPECT_EQ(input->GetDescriptionW(nullptr), E_POINTER);
}

TEST_F(BrokerTest, PictureIsThe80By80BitmapResource) {
  ComPtr<IOSRInputObject2> input = NewBroker();
  // Filled with 0xCD so that any byte GetPicture does not write stays visible.
  std::vector<BYTE> dib(OSR_PICTURE_BYTES, 0xCD);
  ASSERT_EQ(input->GetPicture(dib.data()), S_OK);
  auto u32 = [&](size_t at) {
    return static_cast<std::uint32_t>(dib[at] | dib[at + 1] << 8 | dib[at + 2] << 16 |
                                      static_cast<std::uint32_t>(dib[at + 3]) << 24);
  };
  // The header holds size 40, width 80, height 80, 1 plane and 24 bits per pixel.
  EXPECT_EQ(u32(0), 40u);
  EXPECT_EQ(u32(4), 80u);
  EXPECT_EQ(u32(8), 80u);
  EXPECT_EQ(dib[12] | dib[13] << 8, 1);
  EXPECT_EQ(dib[14] | dib[15] << 8, 24);
  // Compression, image size, resolution and colour counts are all zero.
  for (size_t at = 16; at < 40; at += 4) EXPECT_EQ(u32(at), 0u) << "header field at " << at;

  DWORD size = 0;
  const BYTE* resource = BrokerBitmapBytes(&size);
  // 40 header bytes + 80 × 80 × 3 = 40 + 19200 = 19240; each 240-byte row is already a multiple of
  // 4, so there is no padding.
  ASSERT_EQ(size, 19240u);
  // The pixels, after the 40-byte header, match the embedded resource byte for byte.
  EXPECT_EQ(std::memcmp(dib.data() + 40, resource + 40, 19200), 0);
  // Not a blank picture.
  EXPECT_NE(std::count(dib.begin() + 40, dib.end(), dib[40]), 19200);
  EXPECT_EQ(input->GetPicture(nullptr), E_POINTER);
}

// ---- create device ---------------------------------------------------------------------------

TEST_F(BrokerTest, CreatedCameraIsBoundAndOpens) {
  SetCameras({{2, "VX410", 115200}, {5, "VX400", 57600}});
  RegisterCameraClass(&g_cameraClass);
  ComPtr<IOSRDeviceBroker> broker = OpenBroker();
  ASSERT_TRUE(broker);

  ComPtr<IUnknown> camera;
  // Index 1 is port 5 in port order.
  ASSERT_EQ(broker->CreateDevice(1, camera.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_TRUE(camera);
  // Bound: its port is now in use for everyone, and a second object cannot
  // bind it.
  std::vector<Entry> entries = List(broker.Get());
  // Binding takes the port's named mutex, so the list shows port 5 in use, and a second create for
  // it fails with E_FAIL and a null out pointer.
  EXPECT_EQ(entries[0].available, 1);
  EXPECT_EQ(entries[1].available, 0);
  IUnknown* second = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(broker->CreateDevice(1, &second), E_FAIL);
  EXPECT_EQ(second, nullptr);

  ComPtr<IOSRInputObject2> input;
  ASSERT_EQ(camera.As(IID_IOSRInputObject2, &input), S_OK);
  // The bound camera opens through the driver and reports a count of images.
  ASSERT_EQ(input->OpenObject(), S_OK);
  ComPtr<IOSRSelectImage> select;
  ASSERT_EQ(camera.As(IID_IOSRSelectImage, &select), S_OK);
  LONG images = -1;
  EXPECT_EQ(select->GetImageCount(&images), S_OK);
  EXPECT_GE(images, 0);
  EXPECT_EQ(input->CloseObject(), S_OK);

  // Once every camera reference is released, port 5 is listed as available again.
  input.Reset();
  select.Reset();
  camera.Reset();
  entries = List(broker.Get());
  EXPECT_EQ(entries[1].available, 1);
}

TEST_F(BrokerTest, BindsWithTheSpeedTheDriverReported) {
  SetCameras({{1, "VX410", 9600}, {2, "VX410", 19200}, {3, "VX410", 38400}, {4, "VX410", 57600},
              {5, "VX410", 115200}});
  RegisterCameraClass(&g_fakeCameraClass);
  ComPtr<IOSRDeviceBroker> broker = OpenBroker();
  ASSERT_TRUE(broker);
  // Each baud rate binds as its speed code's value, 9600 to 96 up to 115200 to 1152, as
  // BindingSpeedOfEveryCode checks.
  const LONG expected[] = {96, 192, 384, 576, 1152};
  for (LONG i = 0; i < 5; ++i) {
    ComPtr<IUnknown> device;
    ASSERT_EQ(broker->CreateDevice(i, device.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_TRUE(device);
  }
  ASSERT_EQ(g_fake.binds.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(g_fake.binds[i].port, static_cast<LONG>(i + 1));
    EXPECT_EQ(g_fake.binds[i].speed, expected[i]);
    // The name is the port number followed by "VX410CAMERA".
    EXPECT_EQ(g_fake.binds[i].name, std::to_string(i + 1) + "VX410CAMERA");
    EXPECT_TRUE(g_fake.binds[i].sinkConnected) << "error forwarder connected during the bind";
  }
  // Each device goes out of scope in the loop, so every camera is gone by now and its forwarder
  // was disconnected before that.
  EXPECT_EQ(g_fake.sinksLeft, 0) << "error forwarder disconnected after the bind";
  EXPECT_EQ(g_fake.alive, 0);
}

TEST_F(BrokerTest, AutomaticSpeedBindsWithSpeedZero) {
  // Switches this test to the fake driver library, which reports one model-106 camera on port 4
  // with speed 0.
  setenv("VX410_DRIVER", BROKER_FAKE_DRIVER, 1);
  RegisterCameraClass(&g_fakeCameraClass);
  ComPtr<IOSRDeviceBroker> broker = OpenBroker();
  ASSERT_TRUE(broker);
  std::vector<Entry> entries = List(broker.Get());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].description, DefaultText(106, 4));
  ComPtr<IUnknown> device;
  ASSERT_EQ(broker->CreateDevice(0, device.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(g_fake.binds.size(), 1u);
  EXPECT_EQ(g_fake.binds[0].port, 4);
  EXPECT_EQ(g_fake.binds[0].speed, 0);
  EXPECT_EQ(g_fake.binds[0].name, "4VX410CAMERA");
}

TEST(BrokerSpeed, BindingSpeedOfEveryCode) {
  // Codes 1 to 5 map to speeds; 0, 6, -1 and 105 all give 0.
  const struct {
    LONG code, speed;
  } cases[] = {{0, 0}, {1, 96}, {2, 192}, {3, 384}, {4, 576}, {5, 1152}, {6, 0}, {-1, 0}, {105, 0}};
  for (const auto& c : cases) EXPECT_EQ(VX410BindingSpeed(c.code), c.speed) << "code " << c.code;
}

TEST_F(BrokerTest, CreateWithAnIndexOutsideTheListIsRefused) {
  SetCameras({{2, "VX410", 115200}, {5, "VX410", 115200}});
  RegisterCameraClass(&g_fakeCameraClass);
  ComPtr<IOSRDeviceBroker> broker = OpenBroker();
  ASSERT_TRUE(broker);
  // The list has 2 entries, so indices 2 and up are out of range, as are -1 and the most negative
  // 32-bit value.
  for (LONG index : {-1, 2, 3, 1000, static_cast<LONG>(0x80000000u)}) {
    IUnknown* device = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(broker->CreateDevice(index, &device), E_INVALIDARG) << index;
    EXPECT_EQ(device, nullptr);
  }
  // The index is refused before any camera is created.
  EXPECT_EQ(g_fake.created, 0);
  EXPECT_EQ(List(broker.Get()).size(), 2u);
}

TEST_F(BrokerTest, CreatePassesOnTheFailureOfEachStep) {
  SetCameras({{2, "VX410", 115200}});
  ComPtr<IOSRDeviceBroker> broker = OpenBroker();
  ASSERT_TRUE(broker);

  // No camera class anywhere: class creation fails.
  IUnknown* device = reinterpret_cast<IUnknown*>(1);
  // Nothing is registered for the camera class yet, and the registry store is empty, so class
  // creation's REGDB_E_CLASSNOTREG is passed on.
  EXPECT_EQ(broker->CreateDevice(0, &device), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(device, nullptr);

  RegisterCameraClass(&g_fakeCameraClass);

  // An object without the binding interface.
  g_fake.offerBind = false;
  // The broker gets E_NOINTERFACE asking for the bind interface, releases the camera and leaves no
  // sink connected.
  device = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(broker->CreateDevice(0, &device), E_NOINTERFACE);
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(g_fake.alive, 0);
  EXPECT_EQ(g_fake.sinksLeft, 0);

  // A bind that fails and reports the failure: the forwarder answers at once
  // and the bind's result comes back.
  g_fake.offerBind = true;
  // The sink is reported to inside the bind: the forwarder calls Done once without choosing a
  // response and answers S_OK, and then the bind's E_FAIL comes back.
  g_fake.raiseOnBind = true;
  g_fake.bindResult = E_FAIL;
  device = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(broker->CreateDevice(0, &device), E_FAIL);
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(g_fake.reportResult, S_OK);
  EXPECT_EQ(g_fake.error.done, 1);
  EXPECT_EQ(g_fake.error.choices, 0);
  EXPECT_EQ(g_fake.alive, 0);
  EXPECT_EQ(g_fake.sinksLeft, 0);

  // A bind result that is a success code other than 0 still counts as
  // failed, and a failure is never answered with a success code.
  g_fake.raiseOnBind = false;
  // S_FALSE is a success code, but the broker treats anything other than S_OK as a failed bind and
  // answers E_FAIL.
  g_fake.bindResult = S_FALSE;
  device = reinterpret_cast<IUnknown*>(1);
  HRESULT hr = broker->CreateDevice(0, &device);
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(g_fake.alive, 0);
}

// The driver library is loaded once and kept for the process, so the
// driver's fault counts run on across a broker enumeration and a camera
// open: of n -1006 answers for port 1 the enumeration takes three (and so
// does not list port 1), the camera's open the rest.
TEST_F(BrokerTest, DriverFaultCountsRunOnAcrossEnumerationAndCameraOpen) {
  SetCameras({{1, "VX410", 115200}, {2, "VX410", 115200}});
  struct Case {
    // Three of these go to the broker's enumeration and the rest to the camera's open; 5 leaves
    // two for the open, which still succeeds, while 6 leaves three and the open fails with
    // E_UNEXPECTED.
    int answers;    // -1006 answers for VX410_OpenCamera on port 1
    HRESULT open;   // then the camera's open
  };
  const Case cases[] = {{3, S_OK}, {5, S_OK}, {6, E_UNEXPECTED}};
  for (const Case& c : cases) {
    std::string faults = "VX410_OpenCamera:1=-1006x" + std::to_string(c.answers);
    setenv("VX410_SIM_FAULTS", faults.c_str(), 1);
    {
      // The broker is released before the camera is made, so the enumeration has finished by then.
      ComPtr<IOSRDeviceBroker> broker = OpenBroker();
      ASSERT_TRUE(broker);
      std::vector<Entry> entries = List(broker.Get());
      ASSERT_EQ(entries.size(), 1u) << faults;
      EXPECT_EQ(entries[0].description, DefaultText(106, 2));
    }
    ComPtr<IUnknown> camera;
    // Made directly and bound by hand with the name and speed 0 the broker would pass, so only the
    // driver's leftover faults affect the open.
    ASSERT_EQ(CVX410Camera::CreateInstance(OSRModuleLock{}, IID_IUnknown, camera.ReleaseAndGetVoidAddressOf()), S_OK);
    ComPtr<IOSRBindCOMPortDevice> bind;
    ASSERT_EQ(camera.As(IID_IOSRBindCOMPortDevice, &bind), S_OK);
    ASSERT_EQ(bind->BindCOMPort(1, 0, "1VX410CAMERA"), S_OK);
    ComPtr<IOSRInputObject2> input;
    ASSERT_EQ(camera.As(IID_IOSRInputObject2, &input), S_OK);
    EXPECT_EQ(input->OpenObject(), c.open) << faults;
  }
  // Keeps this test's faults out of later tests in this process.
  unsetenv("VX410_SIM_FAULTS");
}

// Error information as an earlier, unrelated failure leaves it.
void LeaveStaleErrorInfo() {
  // Leaves an error object with help context 4242 on the thread, as a marker of an earlier
  // failure.
  ComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(create.ReleaseAndGetAddressOf()), S_OK);
  create->SetHelpContext(4242);
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(create.As(IID_IErrorInfo, &info), S_OK);
  ASSERT_EQ(SetErrorInfo(0, info.Get()), S_OK);
}

bool ErrorInfoLeft() {
  ComPtr<IErrorInfo> info;
  // GetErrorInfo also clears the thread's error object, so each check uses it up.
  return GetErrorInfo(0, info.ReleaseAndGetAddressOf()) == S_OK;
}

// A failure that raises nothing must not be read with an earlier failure's
// information: every operation clears it first.
TEST_F(BrokerTest, EveryOperationClearsStaleErrorInformation) {
  SetCameras({{2, "VX410", 115200}});
  // One broker that is never opened, for the E_UNEXPECTED cases, and one that is open.
  ComPtr<IOSRInputObject2> closed = NewBroker();
  ComPtr<IOSRDeviceBroker> closedBroker;
  ASSERT_EQ(closed.As(IID_IOSRDeviceBroker, &closedBroker), S_OK);
  ComPtr<IOSRDeviceBroker> open = OpenBroker();
  ASSERT_TRUE(open);
  ComPtr<IOSRInputObject2> openInput;
  ASSERT_EQ(open.As(IID_IOSRInputObject2, &openInput), S_OK);
  ComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(open.As(IID_IConnectionPointContainer, &container), S_OK);
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(IID_IOSRErrorSink, point.ReleaseAndGetAddressOf()), S_OK);

  LONG count = 0;
  OSRLIST list{0, 0, nullptr};
  IUnknown* device = nullptr;
  IConnectionPoint* noPoint = nullptr;
  DWORD cookie = 0;
  struct Case {
    const char* name;
    HRESULT expected;
    std::function<HRESULT()> call;
  };
  // Covers each method of the broker, the input object, the container and the point, including a
  // call that succeeds.
  const Case cases[] = {
      {"GetDeviceCount", E_UNEXPECTED, [&] { return closedBroker->GetDeviceCount(&count); }},
      {"GetDeviceList", E_UNEXPECTED, [&] { return closedBroker->GetDeviceList(&list); }},
      {"CreateDevice", E_UNEXPECTED, [&] { return closedBroker->CreateDevice(0, &device); }},
      {"CreateDevice index", E_INVALIDARG, [&] { return open->CreateDevice(7, &device); }},
      {"OpenObject", E_UNEXPECTED, [&] { return openInput->OpenObject(); }},
      {"ResetObject", E_UNEXPECTED, [&] { return closed->ResetObject(); }},
      {"GetDescription", E_POINTER, [&] { return closed->GetDescription(nullptr); }},
      {"GetPicture", E_POINTER, [&] { return closed->GetPicture(nullptr); }},
      {"ConfigureObject", E_UNEXPECTED, [&] { return closed->ConfigureObject(nullptr); }},
      {"GetDescriptionW", E_POINTER, [&] { return closed->GetDescriptionW(nullptr); }},
      {"CloseObject", E_UNEXPECTED, [&] { return closed->CloseObject(); }},
      {"EnumConnectionPoints", E_POINTER, [&] { return container->EnumConnectionPoints(nullptr); }},
      {"FindConnectionPoint", CONNECT_E_NOCONNECTION,
       [&] { return container->FindConnectionPoint(IID_IUnknown, &noPoint); }},
      {"point GetConnectionInterface", E_POINTER, [&] { return point->GetConnectionInterface(nullptr); }},
      {"point Advise", E_POINTER, [&] { return point->Advise(nullptr, &cookie); }},
      {"point Unadvise", CONNECT_E_NOCONNECTION, [&] { return point->Unadvise(9999); }},
      {"point EnumConnections", E_POINTER, [&] { return point->EnumConnections(nullptr); }},
      {"GetDeviceCount (succeeds)", S_OK, [&] { return open->GetDeviceCount(&count); }},
  };
  for (const Case& c : cases) {
    // The stale object is set again before every call, because the previous check used it up.
    LeaveStaleErrorInfo();
    EXPECT_EQ(c.call(), c.expected) << c.name;
    EXPECT_FALSE(ErrorInfoLeft()) << c.name << " left the earlier failure's information";
  }

  // Asked after a failure, before the information is read: it stays.
  ComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(open.As(IID_ISupportErrorInfo, &support), S_OK);
  LeaveStaleErrorInfo();
  // InterfaceSupportsErrorInfo is the one call that leaves the error object alone, so a client can
  // ask it between a failure and GetErrorInfo.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IOSRDeviceBroker), S_OK);
  EXPECT_TRUE(ErrorInfoLeft());
}

TEST(BrokerContext, CreationContextOnThisPlatform) {
  // Not a Windows 9x platform: in-process, local and remote server.
  EXPECT_EQ(VX410CreationContext(),
            static_cast<DWORD>(CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER));
}

// ---- registration ---------------------------------------------------------------------------

class BrokerRegistrationTest : public BrokerTest {
 protected:
  // Records through the standard category manager, into this test's registry store, that the
  // camera class implements the category.
  void MarkCameraAs(REFCATID category) {
    ComPtr<ICatRegister> registrar;
    ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatRegister,
                               registrar.ReleaseAndGetVoidAddressOf()),
              S_OK);
    CATID c = category;
    ASSERT_EQ(registrar->RegisterClassImplCategories(CLSID_VX410Camera, 1, &c), S_OK);
  }

  ComPtr<ICatInformation> Information() {
    ComPtr<ICatInformation> information;
    EXPECT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatInformation,
                               information.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return information;
  }

  bool BrokerIs(REFCATID category) {
    CATID c = category;
    // A count of (ULONG)-1 for required categories skips the required-category check.
    return Information()->IsClassOfCategories(CLSID_VX410Broker, 1, &c, static_cast<ULONG>(-1), nullptr) == S_OK;
  }

  std::string Description(REFCATID category) {
    LPWSTR text = nullptr;
    // Reads the description for locale 0x409, which is stored under the value named "409".
    if (FAILED(Information()->GetCategoryDesc(category, 0x409, &text))) return "<missing>";
    std::string out;
    for (LPWSTR p = text; *p; ++p) out += static_cast<char>(*p);
    CoTaskMemFree(text);
    return out;
  }

  std::string BrokerClassKey() { return "CLSID\\" + Text(CLSID_VX410Broker); }
  std::string InputObjectsKey(REFCLSID clsid) { return "SOFTWARE\\Ostrel\\Common Input Objects\\" + Text(clsid); }
};

TEST_F(BrokerRegistrationTest, CameraClassMakesACameraBroker) {
  MarkCameraAs(CATID_OSRCamera);
  // The broker's categories follow the camera class's: a camera category gives the camera broker
  // category only.
  ASSERT_EQ(CVX410Broker::RegisterCategories(), S_OK);
  EXPECT_TRUE(BrokerIs(CATID_OSRCameraBroker));
  EXPECT_FALSE(BrokerIs(CATID_OSRScannerBroker));
  EXPECT_EQ(Description(CATID_OSRCameraBroker), "Ostrel HUB Camera Broker");
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, "Component Categories\\" + Text(CATID_OSRCameraBroker), "409"),
            "Ostrel HUB Camera Broker");

  ASSERT_EQ(CVX410Broker::UnregisterCategories(), S_OK);
  EXPECT_FALSE(BrokerIs(CATID_OSRCameraBroker));
  // Unregistering removes the broker's whole Implemented Categories key.
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, BrokerClassKey() + "\\Implemented Categories"));
  // Nothing left to remove is fine too.
  EXPECT_EQ(CVX410Broker::UnregisterCategories(), S_OK);
}

TEST_F(BrokerRegistrationTest, ScannerClassMakesAScannerBroker) {
  MarkCameraAs(CATID_OSRScanner);
  ASSERT_EQ(CVX410Broker::RegisterCategories(), S_OK);
  EXPECT_TRUE(BrokerIs(CATID_OSRScannerBroker));
  EXPECT_FALSE(BrokerIs(CATID_OSRCameraBroker));
  EXPECT_EQ(Description(CATID_OSRScannerBroker), "Ostrel HUB Scanner Broker");
}

TEST_F(BrokerRegistrationTest, UncategorisedClassRegistersNothing) {
  // With no category on the camera class, neither the broker's categories nor the category
  // descriptions are written.
  ASSERT_EQ(CVX410Broker::RegisterCategories(), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, BrokerClassKey() + "\\Implemented Categories"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Component Categories\\" + Text(CATID_OSRCameraBroker)));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Component Categories\\" + Text(CATID_OSRScannerBroker)));
}

TEST_F(BrokerRegistrationTest, RegistersForTheModuleLoadedAsVX410ocx) {
  MarkCameraAs(CATID_OSRCamera);
  // The camera's User Name is what registration copies to the broker's entry.
  SetRegistryText(HKEY_LOCAL_MACHINE, InputObjectsKey(CLSID_VX410Camera), "User Name", "OSTREL VX400/VX410");

  // Not loaded under the module's name: the entries before the server path
  // are written, then it stops.
  ASSERT_EQ(GetModuleHandleA("VX410.ocx"), nullptr);
  // Fails with E_FAIL, but the User Name entry was already copied; InprocServer32 and the category
  // are not written.
  EXPECT_EQ(CVX410Broker::RegisterServer(), E_FAIL);
  EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, InputObjectsKey(CLSID_VX410Broker), "User Name"), "OSTREL VX400/VX410");
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, BrokerClassKey() + "\\InprocServer32"));
  EXPECT_FALSE(BrokerIs(CATID_OSRCameraBroker));

  // Loading the module from VX410_MODULE_PATH lets the lookup by name find it, so this time
  // registration completes.
  void* module = dlopen(VX410_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  EXPECT_EQ(CVX410Broker::RegisterServer(), S_OK);

  std::string objects = InputObjectsKey(CLSID_VX410Broker);
  EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, objects, "User Name"), "OSTREL VX400/VX410");
  // The broker's entry names the camera class as the class to create.
  EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, objects, "CLSID"), Text(CLSID_VX410Camera));
  // A printf-style pattern over the port number, giving "2VX410CAMERA" for port 2.
  EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, objects, "Mutex Mask"), "%dVX410CAMERA");
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, BrokerClassKey(), nullptr), "OSTREL VX400/VX410");
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, BrokerClassKey() + "\\NotInsertable"));
  std::error_code ec;
  // Both sides are made canonical because the path written may differ in form from
  // VX410_MODULE_PATH.
  EXPECT_EQ(std::filesystem::canonical(RegistryText(HKEY_CLASSES_ROOT, BrokerClassKey() + "\\InprocServer32", nullptr), ec),
            std::filesystem::canonical(VX410_MODULE_PATH));
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, BrokerClassKey() + "\\InprocServer32", "ThreadingModel"), "Apartment");
  // Only the broker stays listed under Common Input Objects.
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, InputObjectsKey(CLSID_VX410Camera)));
  EXPECT_TRUE(BrokerIs(CATID_OSRCameraBroker));

  // Unregistering removes the broker's class key and its entry, but leaves the camera's class key
  // in place.
  EXPECT_EQ(CVX410Broker::UnregisterServer(), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, BrokerClassKey()));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, objects));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "CLSID\\" + Text(CLSID_VX410Camera)));
  dlclose(module);
}

}  // namespace
