// Text conversion between the ANSI code page (UTF-8), the common single-byte
// code pages and UTF-16.
#include <string>

#include "platform/kernel.h"

namespace {

// Converts between byte strings and UTF-16 for the UTF-8 pages (the ANSI, OEM and thread aliases
// all count as UTF-8) and three single-byte pages. MultiByteToWideChar decodes with ByteToWide or
// DecodeUtf8 and splits code points above U+FFFF into surrogate pairs. WideCharToMultiByte joins
// the pairs again and encodes with WideToByte or as UTF-8. Both build the whole result first, then
// either return its length for a size query, copy it out, or fail with ERROR_INSUFFICIENT_BUFFER.
// Bad input becomes U+FFFD or a default character unless an ERR_INVALID_CHARS flag makes the call
// fail instead.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence; false for an invalid one (then one byte is
// consumed). Overlong forms, surrogates and values above U+10FFFF are invalid.
bool DecodeUtf8(const unsigned char* p, size_t left, char32_t* cp, size_t* used) {
  unsigned char c = p[0];
  *used = 1;
  if (c < 0x80) {
    *cp = c;
    return true;
  }
  size_t n;
  char32_t v;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    v = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    v = c & 0x07;
  } else {
    return false;
  }
  // A sequence cut off by the end of input is invalid and consumes one byte, so the bytes after it
  // are tried again as lead bytes.
  if (left < n) return false;
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return false;
    // Example: E2 82 AC gives v = 0x2, then 0x82, then 0x82 << 6 | 0x2C = 0x20AC.
    v = (v << 6) | (p[i] & 0x3F);
  }
  // Two-byte overlong forms are already excluded by the C2 lower bound on the lead byte. An F4
  // lead can still decode above U+10FFFF, which is caught here.
  if ((n == 3 && v < 0x800) || (n == 4 && (v < 0x10000 || v > 0x10FFFF)) || (v >= 0xD800 && v <= 0xDFFF))
    return false;
  *cp = v;
  *used = n;
  return true;
}

bool Utf8Page(UINT page) { return page == CP_ACP || page == CP_OEMCP || page == CP_THREAD_ACP || page == CP_UTF8; }

// The single-byte code pages files written elsewhere declare most: Windows
// Latin 1, ISO 8859-1 and US-ASCII. Bytes 0x80-0x9F of Latin 1 are its own
// letters and signs; the five it leaves undefined map to the same C1 code
// points, as the platform does.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool SingleBytePage(UINT page) { return page == CP_WINDOWS_1252 || page == CP_ISO_8859_1 || page == CP_US_ASCII; }

// One byte of a single-byte page; false when the page leaves it undefined.
bool ByteToWide(UINT page, unsigned char b, char16_t* out) {
  if (b < 0x80) {
    *out = b;
    return true;
  }
  if (page == CP_US_ASCII) return false;
  *out = (page == CP_WINDOWS_1252 && b < 0xA0) ? kWindows1252High[b - 0x80] : static_cast<char16_t>(b);
  return true;
}

// The byte of a code point in a single-byte page; false when it has none.
bool WideToByte(UINT page, char32_t cp, unsigned char* out) {
  if (cp < 0x80) {
    *out = static_cast<unsigned char>(cp);
    return true;
  }
  if (page == CP_US_ASCII || cp > 0xFFFF) return false;
  if (page == CP_WINDOWS_1252) {
    // A linear search reverses the table, e.g. U+20AC is found at i = 0 and becomes byte 0x80.
    for (int i = 0; i < 32; ++i) {
      if (kWindows1252High[i] == cp) {
        *out = static_cast<unsigned char>(0x80 + i);
        return true;
      }
    }
    // The five undefined bytes are in the table and were found above. Any other C1 code point,
    // such as U+0080, has no byte because that byte means another sign.
    if (cp >= 0x80 && cp < 0xA0) return false;  // C1 controls other than the five
  }
  if (cp > 0xFF) return false;
  *out = static_cast<unsigned char>(cp);
  return true;
}

bool SupportedPage(UINT page) { return Utf8Page(page) || SingleBytePage(page); }

}  // namespace

STDAPI_(UINT) GetACP() { return CP_UTF8; }

STDAPI_(int) MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int cbMultiByte, LPWSTR wide,
                                 int cchWide) {
  if (!SupportedPage(codePage) || !multiByte || cbMultiByte == 0 || cbMultiByte < -1 || cchWide < 0 ||
      (cchWide > 0 && !wide)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(multiByte);
  // With -1 the count includes the terminating NUL, so the output also gets a terminator and the
  // returned count includes it.
  size_t length = cbMultiByte == -1 ? std::char_traits<char>::length(multiByte) + 1 : static_cast<size_t>(cbMultiByte);
  std::u16string out;
  // The page chooses which of the two loops runs; the other's condition is false from the start.
  for (size_t i = 0; i < length && SingleBytePage(codePage); ++i) {
    char16_t c;
    if (!ByteToWide(codePage, p[i], &c)) {
      if (flags & MB_ERR_INVALID_CHARS) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      c = static_cast<char16_t>(kReplacement);
    }
    out += c;
  }
  for (size_t i = 0; i < length && !SingleBytePage(codePage);) {
    char32_t cp;
    size_t used;
    if (!DecodeUtf8(p + i, length - i, &cp, &used)) {
      if (flags & MB_ERR_INVALID_CHARS) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      cp = kReplacement;
    }
    i += used;
    // Example: U+1F600 minus 0x10000 is 0xF600, giving the high unit 0xD83D and the low unit
    // 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  // A result longer than INT_MAX could not be returned as an int.
  if (out.size() > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A zero buffer size is a size query: nothing is written.
  if (cchWide == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(cchWide)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  out.copy(wide, out.size());
  return static_cast<int>(out.size());
}

STDAPI_(int) WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int cchWide, LPSTR multiByte,
                                 int cbMultiByte, LPCSTR defaultChar, BOOL* usedDefaultChar) {
  if (!SupportedPage(codePage) || !wide || cchWide == 0 || cchWide < -1 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && !multiByte)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t length = cchWide == -1 ? std::char_traits<char16_t>::length(wide) + 1 : static_cast<size_t>(cchWide);
  std::string out;
  bool usedDefault = false;
  for (size_t i = 0; i < length; ++i) {
    char32_t cp = wide[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A lone surrogate has no UTF-8 form.
      if (flags & WC_ERR_INVALID_CHARS) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      usedDefault = true;
      // Here the whole default string is appended for either kind of page. Without one, U+FFFD is
      // encoded instead, and for a single-byte page that falls to '?' below.
      if (defaultChar && *defaultChar) {
        out += defaultChar;
        continue;
      }
      cp = kReplacement;
    }
    if (SingleBytePage(codePage)) {
      unsigned char b;
      if (!WideToByte(codePage, cp, &b)) {
        usedDefault = true;
        // Only the first byte of the default string is used here.
        out += defaultChar && *defaultChar ? *defaultChar : '?';
      } else {
        out += static_cast<char>(b);
      }
      continue;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  // The flag is set before the size checks, so a call that fails below still reports it.
  if (usedDefaultChar) *usedDefaultChar = usedDefault ? TRUE : FALSE;
  if (out.size() > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (cbMultiByte == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(cbMultiByte)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  out.copy(multiByte, out.size());
  return static_cast<int>(out.size());
}
