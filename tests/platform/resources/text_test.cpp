/*
 * Checks the platform's text conversion calls. The ANSI code page must be UTF-8, and conversions
 * between it and UTF-16 must round-trip. Malformed input is either replaced with U+FFFD or refused
 * with an error. Length queries count the terminator, and buffers that are too small fail. Wide
 * and Narrow wrap the two-call pattern these calls use: a first call with a null buffer returns
 * the length needed, a string of that size is made, and a second call fills it. A second group
 * covers the supported single-byte pages and what they do with characters they lack.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/kernel.h"

namespace {

// The byte count is passed explicitly instead of -1, so no terminator is added. An embedded NUL
// therefore converts as an ordinary character, and n is the exact output length. When n is 0 the
// fill call is skipped, because a zero-size buffer would turn it into another length query; the
// result is then an empty string.
std::u16string Wide(const std::string& s, DWORD flags = 0) {
  int n = MultiByteToWideChar(CP_ACP, flags, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, flags, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// Same two-call pattern as Wide, in the other direction, with no default character and no
// used-default flag. A length of 0 likewise gives an empty string.
std::string Narrow(const std::u16string& s) {
  int n = WideCharToMultiByte(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

TEST(Text, AnsiIsUtf8AndWideIsUtf16) {
  // Every case below relies on CP_ACP meaning UTF-8. If this check fails, the later mismatches
  // follow from it.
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
  // Each case is checked in both directions, so the conversion must be lossless. This includes the
  // four-byte sequence that becomes two UTF-16 units and the string with an embedded NUL.
  for (auto& c : cases) {
    EXPECT_EQ(Wide(c.narrow), c.wide);
    EXPECT_EQ(Narrow(c.wide), c.narrow);
  }
}

TEST(Text, BadInputIsReplacedOrRefused) {
  // A lone continuation byte, a truncated sequence, an overlong form, an
  // encoded surrogate.
  EXPECT_EQ(Wide("a\x80z"), u"a\uFFFDz");
  // A truncated sequence gives one replacement for each byte that is present: two bytes after the
  // 'a' give two U+FFFD.
  EXPECT_EQ(Wide("a\xe2\x82"), u"a\uFFFD\uFFFD");
  // Two bytes give two replacements here, not one.
  EXPECT_EQ(Wide("\xc0\xaf"), u"\uFFFD\uFFFD");
  // Three bytes, three replacements.
  EXPECT_EQ(Wide("\xed\xa0\x80"), u"\uFFFD\uFFFD\uFFFD");
  // With MB_ERR_INVALID_CHARS the same kind of input fails the whole call with 0 instead of
  // substituting. The reason is then in GetLastError.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, "a\x80", 2, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);

  std::u16string lone = u"x";
  // An unpaired leading surrogate, which cannot be encoded on its own.
  lone += static_cast<char16_t>(0xD800);
  BOOL usedDefault = FALSE;
  char out[8];
  // Length 2 covers both units and no terminator. The caller's "?" stands in for the lone
  // surrogate, so n is 2 and usedDefault is set.
  int n = WideCharToMultiByte(CP_ACP, 0, lone.data(), 2, out, sizeof out, "?", &usedDefault);
  EXPECT_EQ(std::string(out, static_cast<size_t>(n)), "x?");
  EXPECT_TRUE(usedDefault);
  // With WC_ERR_INVALID_CHARS the same input is refused outright and nothing is counted as
  // written.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone.data(), 2, out, sizeof out, nullptr, nullptr), 0);
}

TEST(Text, LengthsCountTheTerminatorAndSmallBuffersFail) {
  WCHAR wide[16];
  // -1 marks NUL-terminated input, and the result counts the terminator: 3 characters + 1 = 4.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, "abc", -1, nullptr, 0), 4);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, "abc", -1, wide, 16), 4);
  EXPECT_EQ(wide[3], u'\0');
  // A 3-unit buffer holds the characters but not the terminator. The call fails with 0 rather than
  // returning a truncated string.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 3), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  char narrow[4];
  // Each U+00E9 takes two UTF-8 bytes, so the pair plus terminator needs 5 bytes, as the query
  // below confirms. A 4-byte buffer is one short.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u00e9\u00e9", -1, narrow, 4, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u00e9\u00e9", -1, nullptr, 0, nullptr, nullptr), 5);
  EXPECT_EQ(MultiByteToWideChar(932, 0, "a", 1, wide, 16), 0);  // no multi-byte pages but UTF-8
  // The error is ERROR_INVALID_PARAMETER, not a translation error, so an unsupported page can be
  // told apart from bad bytes.
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace

namespace {

// Single-byte code pages that files from elsewhere declare.
TEST(Text, SingleByteCodePages) {
  struct Case {
    UINT page;
    std::string bytes;
    std::u16string wide;
  } cases[] = {
      {CP_WINDOWS_1252, "Caf\xe9", u"Caf\u00e9"},
      {CP_WINDOWS_1252, "\x80\x8a\x9f\xff", u"\u20ac\u0160\u0178\u00ff"},
      {CP_WINDOWS_1252, "\x81\x9d", u"\u0081\u009d"},  // undefined bytes keep their C1 code points
      {CP_ISO_8859_1, "\x80\xe9\xff", u"\u0080\u00e9\u00ff"},
      {CP_US_ASCII, "plain", u"plain"},
  };
  for (const Case& c : cases) {
    // Failures are labelled with the page, because several cases share one page.
    SCOPED_TRACE(c.page);
    const int n = MultiByteToWideChar(c.page, 0, c.bytes.data(), static_cast<int>(c.bytes.size()), nullptr, 0);
    std::u16string wide(static_cast<size_t>(n), u'\0');
    // The fill must write exactly the length the query reported.
    ASSERT_EQ(MultiByteToWideChar(c.page, 0, c.bytes.data(), static_cast<int>(c.bytes.size()), wide.data(), n), n);
    EXPECT_EQ(wide, c.wide);
    // Starts as TRUE, so EXPECT_FALSE below proves that the calls cleared the flag.
    BOOL usedDefault = TRUE;
    // Back-conversion uses the same query-then-fill pattern. Every case maps back byte for byte,
    // so the default character is never used.
    const int m = WideCharToMultiByte(c.page, 0, c.wide.data(), static_cast<int>(c.wide.size()), nullptr, 0, nullptr,
                                      &usedDefault);
    std::string back(static_cast<size_t>(m), '\0');
    WideCharToMultiByte(c.page, 0, c.wide.data(), static_cast<int>(c.wide.size()), back.data(), m, nullptr,
                        &usedDefault);
    EXPECT_EQ(back, c.bytes);
    EXPECT_FALSE(usedDefault);
  }
  // What a page lacks: '?' (or the caller's default) and the flag; a byte
  // ASCII does not define is U+FFFD or, when asked, a failure.
  const std::u16string foreign = u"\u65e5\u20ac\U0001F4F7";
  BOOL usedDefault = FALSE;
  char out[8] = {};
  // The three characters have no Latin-1 byte, and each becomes one '?'. The one written as a
  // surrogate pair counts as a single character, so 4 UTF-16 units give 3 bytes.
  EXPECT_EQ(WideCharToMultiByte(CP_ISO_8859_1, 0, foreign.data(), static_cast<int>(foreign.size()), out, 8, nullptr,
                                &usedDefault),
            3);
  EXPECT_EQ(std::string(out, 3), "???");
  EXPECT_TRUE(usedDefault);
  // Only the first two units are converted. The first has no 1252 byte and gets the caller's '#'.
  // The second maps to 0x80, the byte the round-trip case decodes to U+20AC.
  EXPECT_EQ(WideCharToMultiByte(CP_WINDOWS_1252, 0, foreign.data(), 2, out, 8, "#", &usedDefault), 2);
  EXPECT_EQ(std::string(out, 2), "#\x80");
  char16_t wide[4] = {};
  // A byte above 0x7F is not ASCII. By default it becomes U+FFFD; with MB_ERR_INVALID_CHARS the
  // call fails with 0.
  EXPECT_EQ(MultiByteToWideChar(CP_US_ASCII, 0, "\xe9", 1, wide, 4), 1);
  EXPECT_EQ(wide[0], u'\ufffd');
  EXPECT_EQ(MultiByteToWideChar(CP_US_ASCII, MB_ERR_INVALID_CHARS, "\xe9", 1, wide, 4), 0);
  EXPECT_EQ(MultiByteToWideChar(932, 0, "a", 1, wide, 4), 0) << "other code pages stay unsupported";
}

}  // namespace
