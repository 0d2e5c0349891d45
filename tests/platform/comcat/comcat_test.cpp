// The component categories manager over a private registry store.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/comcat.h"
#include "platform/comptr.h"
#include "platform/winreg.h"

namespace {

// The three categories differ only in their final byte and the two classes only in their first
// field; each test registers some of them in the store SetUp points at a new file.
constexpr CATID kCatA = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x01}};
constexpr CATID kCatB = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x02}};
constexpr CATID kCatC = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x03}};
constexpr CLSID kClass1 = {0xAAAA0001, 0xBBBB, 0xCCCC, {0xDD, 0xDD, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}};
constexpr CLSID kClass2 = {0xAAAA0002, 0xBBBB, 0xCCCC, {0xDD, 0xDD, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}};

// Renders a GUID in the braced text form used for registry key names, so tests can build the paths
// the manager writes; that text is ASCII, so narrowing each unit to char keeps it intact.
std::string Text(REFGUID g) {
  OLECHAR wide[CHARS_IN_GUID];
  StringFromGUID2(g, wide, CHARS_IN_GUID);
  std::string s;
  for (int i = 0; wide[i]; ++i) s += static_cast<char>(wide[i]);
  return s;
}

// The struct starts zeroed and at most 127 units are copied, so the description stays terminated
// inside szDescription even when the source text is longer.
CATEGORYINFO Info(REFCATID catid, LCID lcid, const char16_t* text) {
  CATEGORYINFO info{};
  info.catid = catid;
  info.lcid = lcid;
  for (int i = 0; text[i] && i < 127; ++i) info.szDescription[i] = text[i];
  return info;
}

// Takes ownership of a string the manager allocated and frees it with CoTaskMemFree after copying;
// a null pointer becomes "<null>", so a failed lookup shows up as a mismatch rather than a crash.
std::u16string Take(LPWSTR text) {
  std::u16string s = text ? std::u16string(text) : u"<null>";
  CoTaskMemFree(text);
  return s;
}

// Asks for one GUID per call and stops when Next no longer returns S_OK with exactly one item,
// keeping the enumerator's order.
std::vector<GUID> Drain(IEnumGUID* e) {
  std::vector<GUID> out;
  GUID g;
  ULONG fetched = 0;
  while (e->Next(1, &g, &fetched) == S_OK && fetched == 1) out.push_back(g);
  return out;
}

class ComCatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const std::string base = [] {
      const char* dir = std::getenv("TMPDIR");
      return std::string(dir && *dir ? dir : "/tmp");
    }();
    std::string pattern = base + "/comcat-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp rewrites the XXXXXX in place, so the buffer must be writable and terminated; each
    // test gets its own new directory.
    ASSERT_NE(mkdtemp(buffer.data()), nullptr);
    root_ = buffer.data();
    // The registry store is pointed at a file that does not yet exist in that directory, and this
    // happens before CoInitialize and the manager's creation.
    setenv("VX410_REGISTRY", (root_ + "/registry.reg").c_str(), 1);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatRegister,
                               reg_.ReleaseAndGetVoidAddressOf()),
              S_OK);
    // The information interface is obtained from the same object by QueryInterface, not from a
    // second CoCreateInstance.
    ASSERT_EQ(reg_.As(IID_ICatInformation, &info_), S_OK);
  }
  void TearDown() override {
    // Both pointers are released before CoUninitialize; remove_all takes an error_code so a failed
    // cleanup does not throw from TearDown.
    reg_.Reset();
    info_.Reset();
    CoUninitialize();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  bool KeyExists(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }

  std::string root_;
  ComPtr<ICatRegister> reg_;
  ComPtr<ICatInformation> info_;
};

TEST_F(ComCatTest, ManagerIsAKnownClassWithBothInterfaces) {
  ComPtr<IUnknown> a, b;
  ASSERT_EQ(reg_.As(IID_IUnknown, &a), S_OK);
  ASSERT_EQ(info_.As(IID_IUnknown, &b), S_OK);
  // Both interfaces must report the same IUnknown pointer, the identity callers rely on to compare
  // objects.
  EXPECT_EQ(a.Get(), b.Get());
  // p starts non-null so the test can see that a refused QueryInterface clears the out pointer.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(reg_->QueryInterface(IID_IDispatch, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_StdComponentCategoriesMgr, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             factory.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ComPtr<IUnknown> outer;
  ASSERT_EQ(reg_.As(IID_IUnknown, &outer), S_OK);
  // Passing a non-null outer unknown asks for aggregation, which the class factory refuses.
  EXPECT_EQ(factory->CreateInstance(outer.Get(), IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
}

TEST_F(ComCatTest, CategoryDescriptionsByLocale) {
  CATEGORYINFO infos[] = {Info(kCatA, 0x409, u"Cameras"), Info(kCatA, 0x407, u"Kameras"),
                          Info(kCatB, 0x40C, u"Scanneurs")};
  // Category A gets two descriptions, for 0x409 and 0x407, and B only one, for 0x40C.
  ASSERT_EQ(reg_->RegisterCategories(3, infos), S_OK);
  // The layout other programs read: one value per locale, in hexadecimal.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, ("Component Categories\\" + Text(kCatA)).c_str(), 0, KEY_READ, &key),
            ERROR_SUCCESS);
  char value[64] = {};
  DWORD size = sizeof value, type = 0;
  // Reading the value named "409" as REG_SZ pins the exact name format, with no 0x prefix or
  // padding.
  ASSERT_EQ(RegQueryValueExA(key, "409", nullptr, &type, reinterpret_cast<BYTE*>(value), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_STREQ(value, "Cameras");

  LPWSTR text = nullptr;
  ASSERT_EQ(info_->GetCategoryDesc(kCatA, 0x409, &text), S_OK);
  EXPECT_EQ(Take(text), u"Cameras");
  ASSERT_EQ(info_->GetCategoryDesc(kCatA, 0x407, &text), S_OK);
  EXPECT_EQ(Take(text), u"Kameras");
  // Same language, other country: that language's text.
  ASSERT_EQ(info_->GetCategoryDesc(kCatA, 0x809, &text), S_OK);
  EXPECT_EQ(Take(text), u"Cameras");
  // A language it has no text in: the first text there is.
  ASSERT_EQ(info_->GetCategoryDesc(kCatB, 0x409, &text), S_OK);
  EXPECT_EQ(Take(text), u"Scanneurs");
  // An unregistered category fails and writes null to the out pointer.
  EXPECT_EQ(info_->GetCategoryDesc(kCatC, 0x409, &text), CAT_E_CATIDNOEXIST);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(info_->GetCategoryDesc(kCatA, 0x409, nullptr), E_POINTER);

  ComPtr<IEnumCATEGORYINFO> e;
  ASSERT_EQ(info_->EnumCategories(0x409, e.ReleaseAndGetAddressOf()), S_OK);
  CATEGORYINFO got[3] = {};
  ULONG fetched = 0;
  // Enumeration yields one entry per category, not per description: asking for three returns two,
  // with S_FALSE because fewer than requested were available.
  EXPECT_EQ(e->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(got[0].catid, kCatA);
  EXPECT_EQ(std::u16string(got[0].szDescription), u"Cameras");
  EXPECT_EQ(got[1].catid, kCatB);
  // B has no 0x409 text, so its entry carries 0x40C, the locale its description actually came
  // from.
  EXPECT_EQ(got[1].lcid, 0x40Cu);

  CATID gone[] = {kCatA};
  // Removing a category deletes its key along with every locale's description.
  ASSERT_EQ(reg_->UnRegisterCategories(1, gone), S_OK);
  EXPECT_EQ(info_->GetCategoryDesc(kCatA, 0x409, &text), CAT_E_CATIDNOEXIST);
  EXPECT_EQ(reg_->UnRegisterCategories(1, gone), S_OK);  // already gone
}

TEST_F(ComCatTest, ImplementedAndRequiredCategoriesOfClasses) {
  CATID ab[] = {kCatA, kCatB};
  CATID c[] = {kCatC};
  // Class 1 implements A and B; class 2 implements only A, since a count of 1 takes just the first
  // entry of ab, and requires C.
  ASSERT_EQ(reg_->RegisterClassImplCategories(kClass1, 2, ab), S_OK);
  ASSERT_EQ(reg_->RegisterClassImplCategories(kClass2, 1, ab), S_OK);
  ASSERT_EQ(reg_->RegisterClassReqCategories(kClass2, 1, c), S_OK);
  EXPECT_TRUE(KeyExists("CLSID\\" + Text(kClass1) + "\\Implemented Categories\\" + Text(kCatB)));
  EXPECT_TRUE(KeyExists("CLSID\\" + Text(kClass2) + "\\Required Categories\\" + Text(kCatC)));

  // A count of ULONG(-1) makes IsClassOfCategories and EnumClassesOfCategories skip that check, so
  // the arrays passed with it stay empty.
  const ULONG any = static_cast<ULONG>(-1);
  struct Case {
    CLSID clsid;
    ULONG cImpl;
    std::vector<CATID> impl;
    ULONG cReq;
    std::vector<CATID> req;
    HRESULT expected;
  } cases[] = {
      {kClass1, 2, {kCatA, kCatB}, any, {}, S_OK},
      {kClass1, 1, {kCatC}, any, {}, S_FALSE},
      {kClass2, 2, {kCatA, kCatB}, any, {}, S_FALSE},
      {kClass2, 1, {kCatA}, any, {}, S_OK},
      // Class 2 requires C: it fits only a caller that offers C.
      {kClass2, 1, {kCatA}, 0, {}, S_FALSE},
      {kClass2, 1, {kCatA}, 1, {kCatC}, S_OK},
      {kClass1, 1, {kCatA}, 0, {}, S_OK},
      {kClass1, any, {}, any, {}, S_OK},
  };
  // Traced: class 2 implements only A, so asking for A and B gives S_FALSE because every listed
  // implemented category must be held; class 1 requires nothing, so offering no required
  // categories (cReq 0) still matches.
  for (const Case& k : cases) {
    EXPECT_EQ(info_->IsClassOfCategories(k.clsid, k.cImpl, k.impl.data(), k.cReq, k.req.data()), k.expected)
        << Text(k.clsid) << " impl " << k.impl.size() << " req " << k.req.size();
  }

  ComPtr<IEnumGUID> classes;
  CATID a[] = {kCatA};
  // With the required check skipped, both classes implement A and come back as class 1 then class
  // 2.
  ASSERT_EQ(info_->EnumClassesOfCategories(1, a, any, nullptr, classes.ReleaseAndGetAddressOf()), S_OK);
  std::vector<GUID> found = Drain(classes.Get());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], kClass1);
  EXPECT_EQ(found[1], kClass2);
  // Offering no required categories drops class 2, which requires C.
  ASSERT_EQ(info_->EnumClassesOfCategories(1, a, 0, nullptr, classes.ReleaseAndGetAddressOf()), S_OK);
  found = Drain(classes.Get());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], kClass1);

  ComPtr<IEnumGUID> cats;
  ASSERT_EQ(info_->EnumImplCategoriesOfClass(kClass1, cats.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(Drain(cats.Get()).size(), 2u);
  ASSERT_EQ(info_->EnumReqCategoriesOfClass(kClass2, cats.ReleaseAndGetAddressOf()), S_OK);
  found = Drain(cats.Get());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], kCatC);

  // Removing the last implemented category removes the list key too.
  CATID b[] = {kCatB};
  // B is still listed after A goes, so the list key remains.
  ASSERT_EQ(reg_->UnRegisterClassImplCategories(kClass1, 1, a), S_OK);
  EXPECT_TRUE(KeyExists("CLSID\\" + Text(kClass1) + "\\Implemented Categories"));
  ASSERT_EQ(reg_->UnRegisterClassImplCategories(kClass1, 1, b), S_OK);
  EXPECT_FALSE(KeyExists("CLSID\\" + Text(kClass1) + "\\Implemented Categories"));
  // Only the list key is deleted; the class's own key is kept.
  EXPECT_TRUE(KeyExists("CLSID\\" + Text(kClass1)));
  EXPECT_EQ(info_->IsClassOfCategories(kClass1, 1, a, any, nullptr), S_FALSE);
}

TEST_F(ComCatTest, EnumeratorSkipResetAndClone) {
  CATID abc[] = {kCatA, kCatB, kCatC};
  ASSERT_EQ(reg_->RegisterClassImplCategories(kClass1, 3, abc), S_OK);
  ComPtr<IEnumGUID> e;
  ASSERT_EQ(info_->EnumImplCategoriesOfClass(kClass1, e.ReleaseAndGetAddressOf()), S_OK);
  // Skipping one moves past A; the clone starts at the same position but advances on its own, so
  // both read B next.
  EXPECT_EQ(e->Skip(1), S_OK);
  ComPtr<IEnumGUID> copy;
  ASSERT_EQ(e->Clone(copy.ReleaseAndGetAddressOf()), S_OK);
  GUID g{};
  // A null fetched count is accepted when exactly one item is requested.
  ASSERT_EQ(e->Next(1, &g, nullptr), S_OK);
  EXPECT_EQ(g, kCatB);
  ASSERT_EQ(copy->Next(1, &g, nullptr), S_OK);
  EXPECT_EQ(g, kCatB);
  // Skipping past the end reports S_FALSE, and the following Next finds nothing left.
  EXPECT_EQ(e->Skip(5), S_FALSE);
  EXPECT_EQ(e->Next(1, &g, nullptr), S_FALSE);
  ASSERT_EQ(e->Reset(), S_OK);
  ASSERT_EQ(e->Next(1, &g, nullptr), S_OK);
  EXPECT_EQ(g, kCatA);
  GUID two[2];
  EXPECT_EQ(e->Next(2, two, nullptr), E_POINTER);  // more than one needs the count
}

TEST_F(ComCatTest, SubkeysThatAreNotIdentifiersAreIgnored) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, ("CLSID\\" + Text(kClass1) + "\\Implemented Categories\\not-a-guid").c_str(),
                            0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // Drops the opening brace of A's text, puts it back and appends x, giving A's text with one
  // extra character, which must not be read as A.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, ("CLSID\\" + Text(kClass1) + "\\Implemented Categories\\{" +
                                                Text(kCatA).substr(1) + "x").c_str(),
                            0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  CATID a[] = {kCatA};
  ASSERT_EQ(reg_->RegisterClassImplCategories(kClass1, 1, a), S_OK);
  ComPtr<IEnumGUID> e;
  ASSERT_EQ(info_->EnumImplCategoriesOfClass(kClass1, e.ReleaseAndGetAddressOf()), S_OK);
  // Only the well-formed subkey is reported; the two malformed names are skipped rather than
  // failing the enumeration.
  std::vector<GUID> found = Drain(e.Get());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], kCatA);
}

}  // namespace
