/*
 * Tests object creation. CoCreateInstance reads the default value of CLSID\{...}\InprocServer32,
 * loads that module, calls its DllGetClassObject and asks the factory for the interface.
 * CoFreeUnusedLibraries asks loaded modules whether they can unload and lets go of those that
 * agree. Class objects registered in the process take priority over the registry, ProgIDs map to
 * CLSIDs through registry keys, and LoadLibrary counts references. SetDefault writes the registry
 * values each test needs, and the fixture initialises COM around each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "../common/private_env.h"
#include "platform/com.h"
#include "platform/comptr.h"
#include "platform/winreg.h"
#include "platform/winuser.h"

namespace {

constexpr CLSID CLSID_TestThing = {0x0A1B2C3D, 0x4E5F, 0x4061, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
constexpr char kThingKey[] = "CLSID\\{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}";

// Creates the key under HKEY_CLASSES_ROOT and sets its default value, the null value name, as
// REG_SZ with size + 1 to include the terminator. A failing ASSERT here returns only from this
// helper, so the calling test carries on.
void SetDefault(const std::string& path, const std::string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>(value.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

class Creation : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
  void TearDown() override { CoUninitialize(); }
  PrivateEnv env;
};

TEST_F(Creation, LoadsTheModuleNamedInTheRegistryAndUnloadsItWhenUnused) {
  SetDefault(std::string(kThingKey) + "\\InprocServer32", TEST_MODULE_PATH);
  // The module is not loaded before the first creation.
  EXPECT_EQ(GetModuleHandleA("libplatform_test_module.so"), nullptr);

  ComPtr<IPersist> thing;
  // All three contexts are allowed, and only the in-process server is registered, so that is the
  // one used.
  ASSERT_EQ(CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                             IID_IPersist, thing.ReleaseAndGetVoidAddressOf()),
            S_OK);
  CLSID clsid{};
  ASSERT_EQ(thing->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_TestThing);

  // The module registered its strings under its own handle when it loaded.
  HMODULE module = GetModuleHandleA("libplatform_test_module.so");
  ASSERT_NE(module, nullptr);
  char text[64];
  // 18 is the character count copied, without the terminator.
  EXPECT_EQ(LoadStringA(module, 41252, text, sizeof text), 18);
  EXPECT_STREQ(text, "OSTREL VX400/VX410");
  EXPECT_EQ(LoadStringA(nullptr, 41252, text, sizeof text), 0);  // not the program's

  // Aggregation is the class's decision.
  IUnknown* inner = nullptr;
  // The module's factory refuses any outer object and leaves the output null.
  EXPECT_EQ(CoCreateInstance(CLSID_TestThing, thing.Get(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&inner)),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(inner, nullptr);

  // Cleared so the counts below start fresh. The expectations read it as the number of unload
  // queries made so far.
  unsetenv("TEST_MODULE_UNLOAD_QUERIES");
  CoFreeUnusedLibraries();  // an object still lives: the module stays
  EXPECT_STREQ(getenv("TEST_MODULE_UNLOAD_QUERIES"), "1");
  EXPECT_NE(GetModuleHandleA("libplatform_test_module.so"), nullptr);
  // Releasing the only object brings the module's lock count to zero.
  thing.Reset();
  CoFreeUnusedLibraries();  // now it agrees and is let go
  EXPECT_STREQ(getenv("TEST_MODULE_UNLOAD_QUERIES"), "2");
  CoFreeUnusedLibraries();  // and is not asked again
  EXPECT_STREQ(getenv("TEST_MODULE_UNLOAD_QUERIES"), "2");
#if !defined(__SANITIZE_ADDRESS__)
  // (With the address sanitizer the loader keeps modules that carry unique
  // symbols, so only the plain build sees it go.)
  EXPECT_EQ(GetModuleHandleA("libplatform_test_module.so"), nullptr);
#endif
}

TEST_F(Creation, FailuresNameTheirCause) {
  void* p = nullptr;
  // No key exists yet for this class.
  EXPECT_EQ(CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  SetDefault(std::string(kThingKey) + "\\InprocServer32", (env.Dir() / "missing.so").string());
  // The path names a file that does not exist.
  EXPECT_EQ(CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
            HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  SetDefault(std::string(kThingKey) + "\\InprocServer32", PLATFORM_LIBRARY_PATH);  // no DllGetClassObject
  EXPECT_EQ(CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), CO_E_ERRORINDLL);
  SetDefault(std::string(kThingKey) + "\\InprocServer32", TEST_MODULE_PATH);
  // Only an in-process server is registered, so asking for a local server finds nothing.
  EXPECT_EQ(CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  // The object is created but lacks IDispatch. The object is released, and p is left null.
  EXPECT_EQ(CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  std::thread([&] {
    void* q = nullptr;
    // This new thread never initialised COM.
    EXPECT_EQ(CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &q), CO_E_NOTINITIALIZED);
  }).join();
  // The failed request above left no object alive, so the module can be let go.
  CoFreeUnusedLibraries();
}

TEST_F(Creation, ClassObjectsRegisteredInTheProcessComeFirst) {
  // Lives on the stack, and Release never deletes it. refs and made only record calls for the
  // checks. CreateInstance hands out the factory itself.
  struct Factory final : IClassFactory {
    int made = 0;
    ULONG refs = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
      if (riid == IID_IUnknown || riid == IID_IClassFactory) {
        *ppv = this;
        AddRef();
        return S_OK;
      }
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
      ++made;
      return QueryInterface(riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
  } factory;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_TestThing, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  // Registration holds one reference, taking refs from 1 to 2.
  EXPECT_EQ(factory.refs, 2u);
  IUnknown* made = nullptr;
  // No registry entry is written in this test, so the object can only come from the registered
  // factory. The QueryInterface inside CreateInstance takes refs to 3, and the Release below
  // returns it to 2.
  ASSERT_EQ(CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&made)),
            S_OK);
  EXPECT_EQ(factory.made, 1);
  made->Release();
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  // Revoking drops the registration's reference, leaving 1.
  EXPECT_EQ(factory.refs, 1u);
  // A cookie that was already revoked is rejected.
  EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
  void* p = nullptr;
  // With the registration gone and no InprocServer32 key, the class is unknown again.
  EXPECT_EQ(CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
}

TEST_F(Creation, ProgIdsResolveThroughTheRegistry) {
  SetDefault("VX410Camera.VX410Camera.1\\CLSID", "{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}");
  SetDefault("VX410Camera.VX410Camera\\CurVer", "VX410Camera.VX410Camera.1");
  SetDefault(std::string(kThingKey) + "\\ProgID", "VX410Camera.VX410Camera.1");
  // A CLSID value that is not a GUID, for the failure case below.
  SetDefault("Broken\\CLSID", "not a guid");

  CLSID clsid{};
  // CLSIDFromString also accepts a ProgID and resolves it through the registry.
  EXPECT_EQ(CLSIDFromString(u"VX410Camera.VX410Camera.1", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_TestThing);
  clsid = GUID_NULL;
  EXPECT_EQ(CLSIDFromProgID(u"VX410Camera.VX410Camera", &clsid), S_OK);  // through CurVer
  EXPECT_EQ(clsid, CLSID_TestThing);
  // An unknown ProgID and one whose CLSID value does not parse both fail with CO_E_CLASSSTRING.
  EXPECT_EQ(CLSIDFromProgID(u"Nobody.Here", &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromProgID(u"Broken", &clsid), CO_E_CLASSSTRING);

  LPOLESTR progId = nullptr;
  // Read from the class's ProgID key. The string is allocated with the task allocator, hence the
  // CoTaskMemFree.
  ASSERT_EQ(ProgIDFromCLSID(CLSID_TestThing, &progId), S_OK);
  EXPECT_EQ(std::u16string(progId), u"VX410Camera.VX410Camera.1");
  CoTaskMemFree(progId);
  // No class key exists for this GUID. The output pointer is set to null on failure.
  EXPECT_EQ(ProgIDFromCLSID(IID_IUnknown, &progId), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(progId, nullptr);
}

TEST_F(Creation, LoadLibraryFindsExportsAndFreeLibraryUnloads) {
  HMODULE module = LoadLibraryA(TEST_MODULE_PATH);
  ASSERT_NE(module, nullptr);
  // Loading by path and looking up by file name return the same handle.
  EXPECT_EQ(module, GetModuleHandleA("libplatform_test_module.so"));
  FARPROC entry = GetProcAddress(module, "DllGetClassObject");
  ASSERT_NE(entry, nullptr);
  // The entry point is code inside that module.
  HMODULE owner = nullptr;
  // FROM_ADDRESS maps an address to the module containing it.
  ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(entry), &owner));
  EXPECT_EQ(owner, module);
  EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
  // A failed lookup sets ERROR_PROC_NOT_FOUND as the last error.
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

  // A second load counts a second reference.
  EXPECT_EQ(LoadLibraryA(TEST_MODULE_PATH), module);
  // The first free leaves one reference, so the module stays loaded.
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_NE(GetModuleHandleA("libplatform_test_module.so"), nullptr);
  // The second free drops the last reference.
  EXPECT_TRUE(FreeLibrary(module));
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(GetModuleHandleA("libplatform_test_module.so"), nullptr);
#endif
  // A null handle is refused.
  EXPECT_FALSE(FreeLibrary(nullptr));

  EXPECT_EQ(LoadLibraryA("/nonexistent/VX410.ocx"), nullptr);
  // A path that does not exist fails with ERROR_MOD_NOT_FOUND.
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

}  // namespace
