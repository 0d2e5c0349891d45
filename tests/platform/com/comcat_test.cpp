/*
 * Tests component-category registration through the standard categories manager. ICatRegister
 * writes a category and a class's implemented and required categories as keys under
 * HKEY_CLASSES_ROOT, which Exists checks directly. ICatInformation, obtained from the same object,
 * reads them back, and unregistering deletes the keys again. The fixture initialises COM around
 * each test.
 */
#include <gtest/gtest.h>

#include <string>

#include "../common/private_env.h"
#include "platform/com.h"
#include "platform/comcat.h"
#include "platform/comptr.h"
#include "platform/winreg.h"

namespace {

constexpr CATID kCameraCategory = {0x7A4E2C10, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
constexpr CATID kScannerCategory = {0x7A4E2C11, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
constexpr CLSID kCamera = {0x7A4E2C20, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

// A key counts as present only if it opens for reading, and any failure counts as absent. The
// handle is closed straight away.
bool Exists(const char* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

class Categories : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
  void TearDown() override { CoUninitialize(); }
  PrivateEnv env;
};

TEST_F(Categories, RegistrationIsKeptInTheRegistryLayout) {
  ComPtr<ICatRegister> reg;
  ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatRegister,
                             reg.ReleaseAndGetVoidAddressOf()),
            S_OK);
  // The braces zero the description array, so the text copied below, which has no terminator of
  // its own, stays terminated.
  CATEGORYINFO info{kCameraCategory, 0x409, {}};
  std::u16string desc = u"Ostrel HUB Camera";
  desc.copy(info.szDescription, desc.size());
  ASSERT_EQ(reg->RegisterCategories(1, &info), S_OK);
  CATID ids[] = {kCameraCategory};
  ASSERT_EQ(reg->RegisterClassImplCategories(kCamera, 1, ids), S_OK);

  // Keys are named by the GUID's braced upper-case text form.
  EXPECT_TRUE(Exists("Component Categories\\{7A4E2C10-1111-4222-8333-444455556666}"));
  EXPECT_TRUE(Exists("CLSID\\{7A4E2C20-1111-4222-8333-444455556666}\\Implemented Categories\\"
                     "{7A4E2C10-1111-4222-8333-444455556666}"));

  ComPtr<ICatInformation> information;
  ASSERT_EQ(reg.As(IID_ICatInformation, &information), S_OK);
  LPWSTR text = nullptr;
  ASSERT_EQ(information->GetCategoryDesc(kCameraCategory, 0x409, &text), S_OK);
  EXPECT_EQ(std::u16string(text), desc);
  CoTaskMemFree(text);
  ASSERT_EQ(information->GetCategoryDesc(kCameraCategory, 0x407, &text), S_OK);  // any locale will do
  CoTaskMemFree(text);
  // A category that was never registered has no description in any locale.
  EXPECT_EQ(information->GetCategoryDesc(kScannerCategory, 0x409, &text), CAT_E_CATIDNOEXIST);

  CATID camera[] = {kCameraCategory}, scanner[] = {kScannerCategory};
  // A required count of (ULONG)-1 skips the required-category check, so only implemented
  // categories decide.
  EXPECT_EQ(information->IsClassOfCategories(kCamera, 1, camera, static_cast<ULONG>(-1), nullptr), S_OK);
  EXPECT_EQ(information->IsClassOfCategories(kCamera, 1, scanner, static_cast<ULONG>(-1), nullptr), S_FALSE);
  ASSERT_EQ(reg->RegisterClassReqCategories(kCamera, 1, scanner), S_OK);
  EXPECT_EQ(information->IsClassOfCategories(kCamera, 1, camera, 0, nullptr), S_FALSE);  // requires what is not offered
  // Listing the scanner category as acceptable meets the class's requirement, so the match
  // succeeds.
  EXPECT_EQ(information->IsClassOfCategories(kCamera, 1, camera, 1, scanner), S_OK);

  // Unregistering the last category removes the list key as well.
  ASSERT_EQ(reg->UnRegisterClassImplCategories(kCamera, 1, ids), S_OK);
  EXPECT_FALSE(Exists("CLSID\\{7A4E2C20-1111-4222-8333-444455556666}\\Implemented Categories"));
  EXPECT_EQ(information->IsClassOfCategories(kCamera, 1, camera, static_cast<ULONG>(-1), nullptr), S_FALSE);
  // The category itself is removed last, once no class lists it.
  ASSERT_EQ(reg->UnRegisterCategories(1, ids), S_OK);
  EXPECT_FALSE(Exists("Component Categories\\{7A4E2C10-1111-4222-8333-444455556666}"));
}

}  // namespace
