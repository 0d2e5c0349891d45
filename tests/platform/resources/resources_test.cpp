/*
 * Tests the resource layer, where a program registers a table of string and binary resources under
 * a module handle and the Win32 loaders answer from it. The fixture finds the module that contains
 * kTable before each test, registers the table under that handle and unregisters it afterwards.
 * Strings load as UTF-8 or UTF-16, truncated at character boundaries, and binary items are found
 * by type and numeric id.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

#include "platform/resources.h"
#include "platform/winuser.h"

namespace {

// The bytes the bitmap resource hands back, checked byte for byte.
const BYTE kDib[] = {40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0};
// Id 7 holds an empty string, which loads as 0 characters.
const VX410StringResource kStrings[] = {
    {41249, "Ostrel VX410 Digital Camera attached to serial port %d"},
    {10176, "caf\xc3\xa9"},  // four characters, five bytes
    {7, ""},
};
// The icon shares kDib's bytes but reports only the first 4 as its size.
const VX410BinaryResource kItems[] = {
    {RT_BITMAP, 202, kDib, sizeof kDib},
    {RT_ICON, 1, kDib, 4},
};
const VX410ResourceTable kTable = {kStrings, std::size(kStrings), kItems, std::size(kItems)};

// The program registers its table as a module would, under its own handle.
class Resources : public testing::Test {
 protected:
  void SetUp() override {
    // FROM_ADDRESS finds the module that contains kTable, which is the test program itself.
    ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&kTable), &self));
    ASSERT_TRUE(VX410RegisterResources(self, &kTable));
  }
  void TearDown() override { VX410UnregisterResources(self); }
  HMODULE self = nullptr;
};

TEST_F(Resources, LoadStringCopiesTruncatesAndAnswersEmptyForMissingIds) {
  char buf[128];
  // The return is the copied length without the NUL: the 54 characters of the string.
  EXPECT_EQ(LoadStringA(self, 41249, buf, sizeof buf), 54);
  EXPECT_STREQ(buf, "Ostrel VX410 Digital Camera attached to serial port %d");
  EXPECT_EQ(LoadStringA(nullptr, 41249, buf, sizeof buf), 54);  // null is the program

  // Truncated to the buffer with a NUL.
  char small[7];
  // A 7-byte buffer takes 6 characters and the NUL.
  EXPECT_EQ(LoadStringA(self, 41249, small, sizeof small), 6);
  EXPECT_STREQ(small, "Ostrel");
  // Never in the middle of a character: "caf" + two-byte "é" does not fit in 4.
  char four[5];
  EXPECT_EQ(LoadStringA(self, 10176, four, sizeof four), 3);
  EXPECT_STREQ(four, "caf");

  std::memset(buf, 'x', sizeof buf);
  // A missing id returns 0, still writes an empty string and sets ERROR_RESOURCE_NAME_NOT_FOUND.
  EXPECT_EQ(LoadStringA(self, 10177, buf, sizeof buf), 0);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  // Ids are 16 bits.
  EXPECT_EQ(LoadStringA(self, 0x10000u + 41249, buf, sizeof buf), 54);
  EXPECT_EQ(LoadStringA(self, 7, buf, sizeof buf), 0);

  WCHAR wide[8];
  // The wide loader counts UTF-16 units, 4 for the 5 bytes; a 3-unit buffer takes 2 and the NUL.
  EXPECT_EQ(LoadStringW(self, 10176, wide, 8), 4);
  EXPECT_EQ(std::u16string(wide), u"caf\u00e9");
  EXPECT_EQ(LoadStringW(self, 10176, wide, 3), 2);
  EXPECT_EQ(std::u16string(wide), u"ca");
  const WCHAR* direct = nullptr;
  // A buffer size of 0 makes the call store a pointer to the held wide string instead, read here
  // with its length 4.
  EXPECT_EQ(LoadStringW(self, 10176, reinterpret_cast<LPWSTR>(&direct), 0), 4);
  EXPECT_EQ(std::u16string(direct, 4), u"caf\u00e9");

  VX410UnregisterResources(self);
  // Once unregistered, the module has no table, reported as ERROR_RESOURCE_DATA_NOT_FOUND rather
  // than a missing name.
  EXPECT_EQ(LoadStringA(self, 41249, buf, sizeof buf), 0);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
}

TEST_F(Resources, BitmapsAreFoundByTypeAndId) {
  HRSRC r = FindResourceA(self, MAKEINTRESOURCEA(202), RT_BITMAP);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(SizeofResource(self, r), sizeof kDib);
  auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(self, r)));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::memcmp(bytes, kDib, sizeof kDib), 0);

  // A wrong id and a wrong type give different errors.
  EXPECT_EQ(FindResourceA(self, MAKEINTRESOURCEA(201), RT_BITMAP), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(FindResourceA(self, MAKEINTRESOURCEA(202), RT_RCDATA), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  EXPECT_NE(FindResourceA(self, MAKEINTRESOURCEA(1), RT_ICON), nullptr);
  // Only numeric ids are registered here, so a string name matches nothing.
  EXPECT_EQ(FindResourceA(self, "byname", RT_BITMAP), nullptr);
  // A resource handle of one module means nothing to another.
  HMODULE platform = GetModuleHandleA("libvx410platform.so");
  EXPECT_EQ(SizeofResource(platform, r), 0u);
}

}  // namespace
