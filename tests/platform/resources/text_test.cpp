#include <gtest/gtest.h>

#include <string>

#include "platform/kernel.h"

namespace {

std::u16string Wide(const std::string& s, DWORD flags = 0) {
  int n = MultiByteToWideChar(CP_ACP, flags, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, flags, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string Narrow(const std::u16string& s) {
  int n = WideCharToMultiByte(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

TEST(Text, AnsiIsUtf8AndWideIsUtf16) {
  EXPECT_EQ(GetACP(), CP_UTF8);
  struct Case {
    std::string narrow;
    std::u16string wide;
  } cases[] = {
      {"plain", u"plain"},
      {"caf\xc3\xa9", u"caf\u00e9"},
      {"\xe2\x82\xac", u"\u20ac"},
      {"\xf0\x9f\x93\xb7", u"\U0001F4F7"},  // a surrogate pair
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (auto& c : cases) {
    EXPECT_EQ(Wide(c.narrow), c.wide);
    EXPECT_EQ(Narrow(c.wide), c.narrow);
  }
}

TEST(Text, BadInputIsReplacedOrRefused) {
  // A lone continuation byte, a truncated sequence, an overlong form, an
  // encoded surrogate.
  EXPECT_EQ(Wide("a\x80z"), u"a\uFFFDz");
  EXPECT_EQ(Wide("a\xe2\x82"), u"a\uFFFD\uFFFD");
  EXPECT_EQ(Wide("\xc0\xaf"), u"\uFFFD\uFFFD");
  EXPECT_EQ(Wide("\xed\xa0\x80"), u"\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, "a\x80", 2, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);

  std::u16string lone = u"x";
  lone += static_cast<char16_t>(0xD800);
  BOOL usedDefault = FALSE;
  char out[8];
  int n = WideCharToMultiByte(CP_ACP, 0, lone.data(), 2, out, sizeof out, "?", &usedDefault);
  EXPECT_EQ(std::string(out, static_cast<size_t>(n)), "x?");
  EXPECT_TRUE(usedDefault);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone.data(), 2, out, sizeof out, nullptr, nullptr), 0);
}

TEST(Text, LengthsCountTheTerminatorAndSmallBuffersFail) {
  WCHAR wide[16];
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, "abc", -1, nullptr, 0), 4);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, "abc", -1, wide, 16), 4);
  EXPECT_EQ(wide[3], u'\0');
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 3), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  char narrow[4];
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u00e9\u00e9", -1, narrow, 4, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u00e9\u00e9", -1, nullptr, 0, nullptr, nullptr), 5);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "a", 1, wide, 16), 0);  // no other code pages
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
