// The module VX410.ocx as a host meets it: registered into a private registry
// store, loaded through the store by CoCreateInstance, unloaded by
// CoFreeUnusedLibraries once it agrees.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "broker/osr_categories.h"
#include "control/vx410_ids.h"
#include "framework/osr_interfaces.h"
#include "platform/com.h"
#include "platform/comptr.h"
#include "platform/winreg.h"
#include "private_env.h"
#include "registration_entries.h"

namespace {

// The broker's class, as the broker declares it.
constexpr CLSID kBroker = {0xB5FBBA56, 0xCD10, 0x45C9, {0xA9, 0xA3, 0x0F, 0x2F, 0x89, 0x1C, 0x1B, 0xDD}};

// Builds the braced text form of a GUID through StringFromGUID2 and narrows each wide character by
// a plain cast, stopping at the terminating null. A GUID's text is only braces, hex digits and
// hyphens, so the cast loses nothing.
std::string Text(REFGUID guid) {
  OLECHAR wide[CHARS_IN_GUID];
  StringFromGUID2(guid, wide, CHARS_IN_GUID);
  std::string s;
  for (int i = 0; wide[i]; ++i) s += static_cast<char>(wide[i]);
  return s;
}

// Looks the module up by the name VX410.ocx only. A copy loaded under another name, as in
// AModuleNotLoadedAsVX410ocxStillRegistersTheControl, does not count.
bool ModuleLoaded() { return GetModuleHandleA("VX410.ocx") != nullptr; }

// Creates the key, or opens it if it exists, and writes a REG_SZ value. A null name writes the
// key's default value.
void SetText(HKEY root, const std::string& path, const char* name, const std::string& text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  // The size includes the terminating null, so the stored text reads back whole.
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>(text.size() + 1));
  RegCloseKey(key);
}

// Reads the whole file as bytes, so the before-and-after comparison is exact, including entry
// order. A file that cannot be read gives an empty string, which the round-trip test rejects
// before comparing.
std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The module loaded as a registration tool loads it, and its entry points.
class Module {
 public:
  // RTLD_NOW resolves every symbol at load time. The handle is null on failure, and dlerror then
  // tells why.
  explicit Module(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~Module() {
    if (handle_) dlclose(handle_);
  }
  // Copying is deleted because two owners would each call dlclose on the same handle.
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  bool Loaded() const { return handle_ != nullptr; }
  // Each call uses the pointer dlsym returned as is, so the module must export every one of these
  // four entry points.
  HRESULT Register() { return Entry<HRESULT (*)()>("DllRegisterServer")(); }
  HRESULT Unregister() { return Entry<HRESULT (*)()>("DllUnregisterServer")(); }
  HRESULT CanUnloadNow() { return Entry<LPFNCANUNLOADNOW>("DllCanUnloadNow")(); }
  HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
    return Entry<LPFNGETCLASSOBJECT>("DllGetClassObject")(clsid, iid, ppv);
  }

 private:
  template <class F>
  F Entry(const char* name) {
    return reinterpret_cast<F>(dlsym(handle_, name));
  }
  // Null when dlopen failed. Loaded reports this, and the destructor then skips dlclose.
  void* handle_;
};

class ServerTest : public ::testing::Test {
 protected:
  // Points the simulator at a directory inside this test's private environment and clears the
  // driver and fault settings, so each test starts from the defaults. CoInitialize must give S_OK,
  // not S_FALSE, so COM must not still be initialised from an earlier test.
  void SetUp() override {
    setenv("VX410_SIM_HOME", (env_.Dir() / "sim").c_str(), 1);
    unsetenv("VX410_DRIVER");  // the driver beside the module
    unsetenv("VX410_SIM_FAULTS");
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
  }
  // Asks COM to drop idle modules before CoUninitialize, so a test that leaves no objects behind
  // also leaves the module unloaded.
  void TearDown() override {
    CoFreeUnusedLibraries();
    CoUninitialize();
  }
  // Registers through a Module of its own, which is closed when this returns.
  // LiveObjectsKeepTheModuleLoaded relies on this: it expects VX410.ocx to be unloaded right after
  // the call.
  static void RegisterModule() {
    Module module(VX410_TEST_MODULE);
    ASSERT_TRUE(module.Loaded()) << dlerror();
    ASSERT_EQ(module.Register(), S_OK);
  }

  // Each test gets its own directory and registry file. The registry file's bytes are what the
  // round-trip test compares.
  PrivateEnv env_;
};

// Braced GUID texts, computed once at static initialisation. They serve both as placeholder values
// and as parts of registry paths.
const std::string kCamera = Text(CLSID_VX410Camera);
const std::string kBrokerText = Text(kBroker);
const std::string kControl = Text(CLSID_VX410ActiveX);
const std::string kLibid = Text(LIBID_VX410);

// ---- registration ------------------------------------------------------------------------

TEST_F(ServerTest, RegistersEveryEntryInOrder) {
  RegisterModule();
  // Registration is expected to write the canonical path, so symbolic links and relative parts
  // must be resolved before the placeholders are filled in.
  const std::string path = std::filesystem::canonical(VX410_TEST_MODULE).string();
  const std::string folder = std::filesystem::path(path).parent_path().string();
  // Passing false drops the "windows: " lines. The sections written only by the Windows module are
  // skipped below.
  const std::vector<RegistrationSection> sections = ReadRegistrationEntries(
      VX410_TEST_ENTRIES, {{"module", path},
                           {"folder", folder},
                           {"win", "win32"},
                           {"control", kControl},
                           {"camera", kCamera},
                           {"broker", kBrokerText},
                           {"libid", kLibid},
                           {"catcamera", Text(CATID_OSRCamera)},
                           {"catbroker", Text(CATID_OSRCameraBroker)},
                           {"IVX410ActiveX", Text(IID_IVX410ActiveX)},
                           {"_VX410Events", Text(DIID__VX410Events)},
                           {"IOSRAccessHubObject", Text(IID_IOSRAccessHubObject)}},
      false);
  // ReadRegistrationEntries returns nothing when the file is unreadable or malformed. Without this
  // lower bound, the loop below would then pass without checking anything.
  ASSERT_GE(sections.size(), 12u);
  for (const RegistrationSection& s : sections) {
    if (s.windowsOnly) continue;
    // The reader admits only HKCR and HKLM, so every root other than HKLM is HKCR.
    const HKEY root = s.root == "HKLM" ? HKEY_LOCAL_MACHINE : HKEY_CLASSES_ROOT;
    // A subkeys section compares only the direct subkey names. A key section compares the
    // recursive Dump, values before subkeys in the store's order, so the file must list entries in
    // that order.
    EXPECT_EQ(s.subkeys ? Subkeys(root, s.path) : Dump(root, s.path), s.lines) << s.root << "\\" << s.path;
  }
}

TEST_F(ServerTest, RegistrationThenUnregistrationLeavesTheStoreAsItWas) {
  // A store with other programs' entries in the same places, and a user's
  // description of a camera on port 1.
  SetText(HKEY_CLASSES_ROOT, "CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32", nullptr, "/x.so");
  // Other programs' entries share the parent keys the module writes under. Unregistration must
  // remove only the module's own entries.
  SetText(HKEY_CLASSES_ROOT, "Interface\\{11111111-2222-3333-4444-555555555556}", nullptr, "IOther");
  SetText(HKEY_CLASSES_ROOT, "TypeLib\\{11111111-2222-3333-4444-555555555557}\\1.0", nullptr, "Other");
  SetText(HKEY_CLASSES_ROOT, "Component Categories\\{11111111-2222-3333-4444-555555555558}", "409", "Other");
  // This value lies beneath the camera's own class key, yet it must still be there, unchanged,
  // after unregistration.
  SetText(HKEY_CLASSES_ROOT, "CLSID\\" + kCamera + "\\Devices\\1-0-0-0", "UserDescription", "Desk camera");
  SetText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Other", "Setting", "1");
  // Snapshot of the store before the module touches it. It must be non-empty, or the final
  // comparison would prove nothing.
  const std::string before = FileText(env_.Registry());
  ASSERT_FALSE(before.empty());
  {
    Module module(VX410_TEST_MODULE);
    ASSERT_TRUE(module.Loaded()) << dlerror();
    ASSERT_EQ(module.Register(), S_OK);
    ASSERT_EQ(module.Register(), S_OK);  // again: nothing doubles
    EXPECT_NE(FileText(env_.Registry()), before);
    EXPECT_EQ(module.Unregister(), S_OK);
  }
  // Read after the inner block has closed the module. The bytes must match the snapshot exactly,
  // including order.
  EXPECT_EQ(FileText(env_.Registry()), before);
}

TEST_F(ServerTest, AModuleNotLoadedAsVX410ocxStillRegistersTheControl) {
  ASSERT_FALSE(ModuleLoaded());
  auto other = env_.Dir() / "other.ocx";
  // A copy under a different file name.
  std::filesystem::copy_file(VX410_TEST_MODULE, other);
  Module module(other.string());
  ASSERT_TRUE(module.Loaded()) << dlerror();
  EXPECT_EQ(module.Register(), S_OK);
  // Dump's first line is the key path itself, so the line at index 1 is the first value, here the
  // default value naming the copy. If that line is absent, at throws and the test fails.
  EXPECT_EQ(Dump(HKEY_CLASSES_ROOT, "CLSID\\" + kControl + "\\InprocServer32").at(1),
            "CLSID\\" + kControl + "\\InprocServer32|@=" + other.string());
  // The camera and broker class keys are still written, but without InprocServer32, so only the
  // control points at a module not named VX410.ocx.
  for (const std::string& cls : {kCamera, kBrokerText}) {
    EXPECT_FALSE(Dump(HKEY_CLASSES_ROOT, "CLSID\\" + cls).empty()) << cls;
    EXPECT_TRUE(Dump(HKEY_CLASSES_ROOT, "CLSID\\" + cls + "\\InprocServer32").empty()) << cls;
  }
}

// ---- class objects and the lock count ------------------------------------------------------

TEST_F(ServerTest, ClassObjectsOfTheDeviceObjects) {
  Module module(VX410_TEST_MODULE);
  ASSERT_TRUE(module.Loaded()) << dlerror();
  // The out pointer is preset to a non-null address, so each failure check below also proves the
  // call cleared it.
  void* out = &module;
  // IID_IDispatch serves here as a class id the module does not serve.
  EXPECT_EQ(module.GetClassObject(IID_IDispatch, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  for (const CLSID* clsid : {&CLSID_VX410Camera, &kBroker}) {
    out = &module;
    EXPECT_EQ(module.GetClassObject(*clsid, IID_IDispatch, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(module.GetClassObject(*clsid, IID_IClassFactory, factory.ReleaseAndGetVoidAddressOf()), S_OK);
    // A null out pointer must be rejected rather than written through.
    EXPECT_EQ(factory->QueryInterface(IID_IUnknown, nullptr), E_INVALIDARG);
    out = &module;
    EXPECT_EQ(factory->QueryInterface(IID_IDispatch, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);

    // No aggregation: 0x80040110 and a null out value.
    out = &module;
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(&module), IID_IUnknown, &out),
              static_cast<HRESULT>(0x80040110));
    EXPECT_EQ(out, nullptr);
    out = &module;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // The factory is still held here, so a live class object alone does not keep the module from
    // unloading.
    EXPECT_EQ(module.CanUnloadNow(), S_OK);  // the failed object gave its lock back

    ComPtr<IUnknown> object;
    // A live object holds a module lock until it is released.
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, object.ReleaseAndGetVoidAddressOf()), S_OK);
    EXPECT_EQ(module.CanUnloadNow(), S_FALSE);
    object.Reset();
    EXPECT_EQ(module.CanUnloadNow(), S_OK);

    // The lock count nests: two LockServer(TRUE) calls need two LockServer(FALSE) calls before the
    // module may unload.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(module.CanUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(module.CanUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(module.CanUnloadNow(), S_OK);
  }
}

TEST_F(ServerTest, LiveObjectsKeepTheModuleLoaded) {
  RegisterModule();
  ASSERT_FALSE(ModuleLoaded());
  // Each class is created and released in turn. The module unloads after the first class and is
  // loaded again through the registry for the second.
  for (const CLSID* clsid : {&CLSID_VX410Camera, &kBroker}) {
    ComPtr<IUnknown> object;
    ASSERT_EQ(CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               object.ReleaseAndGetVoidAddressOf()),
              S_OK);
    ASSERT_TRUE(ModuleLoaded());
    // CoFreeUnusedLibraries asks DllCanUnloadNow, which must refuse while the object lives.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(ModuleLoaded()) << Text(*clsid);
    object.Reset();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(ModuleLoaded()) << Text(*clsid);
  }
}

TEST_F(ServerTest, LockServerKeepsTheModuleLoadedUntilUnlocked) {
  RegisterModule();
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(kBroker, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             factory.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  // Releasing the factory does not undo its lock.
  factory.Reset();
  CoFreeUnusedLibraries();
  EXPECT_TRUE(ModuleLoaded());
  // The unlock goes through a class object obtained anew, so the count must be kept for the whole
  // module, not per factory.
  ASSERT_EQ(CoGetClassObject(kBroker, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             factory.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  factory.Reset();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(ModuleLoaded());
}

// The broker from the registered module finds the simulated camera and makes
// a camera object through the registry, which keeps the module loaded after
// the broker is gone.
TEST_F(ServerTest, BrokerCreatesCamerasThroughTheRegisteredModule) {
  RegisterModule();
  ComPtr<IOSRInputObject2> input;
  ASSERT_EQ(CoCreateInstance(kBroker, nullptr, CLSCTX_INPROC_SERVER, IID_IOSRInputObject2,
                             input.ReleaseAndGetVoidAddressOf()),
            S_OK);
  // The broker must be opened before it reports devices.
  ASSERT_EQ(input->OpenObject(), S_OK);
  ComPtr<IOSRDeviceBroker> broker;
  ASSERT_EQ(input.As(IID_IOSRDeviceBroker, &broker), S_OK);
  LONG count = 0;
  ASSERT_EQ(broker->GetDeviceCount(&count), S_OK);
  ASSERT_EQ(count, 1);  // the default simulated camera on port 1
  ComPtr<IUnknown> device;
  ASSERT_EQ(broker->CreateDevice(0, device.ReleaseAndGetAddressOf()), S_OK);
  // The broker is released before the camera is used, so the camera alone must stay usable and
  // keep the module loaded.
  input.Reset();
  broker.Reset();
  ComPtr<IOSRInputObject2> camera;
  ASSERT_EQ(device.As(IID_IOSRInputObject2, &camera), S_OK);
  EXPECT_EQ(camera->OpenObject(), S_OK);
  EXPECT_EQ(camera->CloseObject(), S_OK);
  CoFreeUnusedLibraries();
  EXPECT_TRUE(ModuleLoaded());
  camera.Reset();
  device.Reset();
  // Only once both references to the camera are gone may the module unload.
  CoFreeUnusedLibraries();
  EXPECT_FALSE(ModuleLoaded());
}

}  // namespace
