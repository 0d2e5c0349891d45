/*
 * Tests the string and memory helpers. A BSTR holds its byte length in the four bytes before the
 * returned pointer, and the length, not the terminator, decides its size. GUIDs print as braced
 * upper-case text and parse in either case. The task allocator behind CoTaskMemAlloc is the same
 * one IMalloc exposes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/com.h"

namespace {

TEST(Bstr, IsLengthPrefixedUtf16WithATerminator) {
  BSTR b = SysAllocString(u"Cam\u00e9ra");
  ASSERT_NE(b, nullptr);
  // The accented letter is one UTF-16 unit, so 6 units make 12 bytes.
  EXPECT_EQ(SysStringLen(b), 6u);
  EXPECT_EQ(SysStringByteLen(b), 12u);
  uint32_t prefix;
  // The byte count sits in the four bytes just before the characters.
  std::memcpy(&prefix, reinterpret_cast<BYTE*>(b) - 4, 4);
  EXPECT_EQ(prefix, 12u);
  EXPECT_EQ(b[6], u'\0');
  SysFreeString(b);

  // Embedded NULs count; the length, not the terminator, rules.
  b = SysAllocStringLen(u"a\0b", 3);
  EXPECT_EQ(SysStringLen(b), 3u);
  EXPECT_EQ(b[2], u'b');
  SysFreeString(b);

  b = SysAllocStringLen(nullptr, 4);  // room for text to come, terminated
  EXPECT_EQ(SysStringLen(b), 4u);
  EXPECT_EQ(b[4], u'\0');
  SysFreeString(b);

  b = SysAllocStringByteLen("abc", 3);  // odd byte count
  EXPECT_EQ(SysStringByteLen(b), 3u);
  // 3 bytes give 1 whole UTF-16 unit, since the count rounds down.
  EXPECT_EQ(SysStringLen(b), 1u);
  // The three bytes are followed by a two-byte zero terminator.
  EXPECT_EQ(std::memcmp(b, "abc\0\0", 5), 0);
  SysFreeString(b);

  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  // Freeing null is allowed and does nothing.
  SysFreeString(nullptr);

  BSTR r = SysAllocString(u"old");
  // Returns true, and r now points at the new string.
  EXPECT_TRUE(SysReAllocString(&r, u"newer"));
  EXPECT_EQ(std::u16string(r), u"newer");
  SysFreeString(r);
}

TEST(GuidText, IsUpperCaseBracedAndParsesBothCases) {
  const GUID g = {0x0A1B2C3D, 0x4E5F, 0x4061, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
  OLECHAR text[CHARS_IN_GUID];
  // 38 characters plus the terminator.
  ASSERT_EQ(StringFromGUID2(g, text, CHARS_IN_GUID), 39);
  EXPECT_EQ(std::u16string(text), u"{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}");
  OLECHAR small[38];
  // A buffer one short of CHARS_IN_GUID fails with 0.
  EXPECT_EQ(StringFromGUID2(g, small, 38), 0);

  GUID back{};
  // Lower-case hex parses to the same GUID.
  EXPECT_EQ(CLSIDFromString(u"{0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9}", &back), S_OK);
  EXPECT_EQ(back, g);
  EXPECT_EQ(IIDFromString(text, &back), S_OK);
  EXPECT_EQ(back, g);

  // Each is malformed: one digit short, no closing brace, '+' for a dash, a non-hex 'G', and one
  // digit too many.
  const char16_t* bad[] = {u"{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F}", u"{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9",
                           u"{0A1B2C3D+4E5F-4061-8293-A4B5C6D7E8F9}", u"{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8FG}",
                           u"{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F90}"};
  for (const char16_t* t : bad) EXPECT_EQ(CLSIDFromString(t, &back), CO_E_CLASSSTRING);

  LPOLESTR allocated = nullptr;
  ASSERT_EQ(StringFromCLSID(g, &allocated), S_OK);
  EXPECT_EQ(std::u16string(allocated), std::u16string(text));
  CoTaskMemFree(allocated);
}

TEST(TaskAllocator, IMallocIsTheSameAllocator) {
  IMalloc* m = nullptr;
  ASSERT_EQ(CoGetMalloc(1, &m), S_OK);
  void* p = m->Alloc(100);
  ASSERT_NE(p, nullptr);
  // The block may be larger than requested.
  EXPECT_GE(m->GetSize(p), 100u);
  p = m->Realloc(p, 1000);
  std::memset(p, 1, 1000);
  CoTaskMemFree(p);  // either side may free
  p = CoTaskMemAlloc(8);
  m->Free(p);
  m->Release();
  // Only context 1 is accepted.
  EXPECT_EQ(CoGetMalloc(0, &m), E_INVALIDARG);
}

}  // namespace
