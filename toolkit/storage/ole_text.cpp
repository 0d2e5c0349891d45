/*
 * Converts text between the platform's ANSI code page (CP_ACP) and UTF-16, recodes property text
 * stored in a section's declared code page, formats and parses class identifiers, and packs the OS
 * version into one word. Each conversion asks the platform for the result's length first and then
 * fills a buffer of exactly that size. An empty input, an input longer than INT_MAX or a failed
 * measurement gives an empty string (or false) rather than an error.
 */
#include "toolkit/storage/ole_text.h"

#ifndef _WIN32
#include <sys/utsname.h>
#endif

#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/com.h"
#include "platform/kernel.h"

// A null text converts to an empty string rather than failing.
std::u16string PYXOLEToWide(const char* text) { return text ? PYXOLEToWide(text, std::strlen(text)) : u""; }

// The platform converts with its default replacement (U+FFFD) for what has no
// translation; the result is measured first, then written.
std::u16string PYXOLEToWide(const char* text, size_t length) {
  if (length == 0) return {};
  // The platform functions take an int length, so longer inputs are refused rather than cut short.
  if (length > static_cast<size_t>(INT_MAX)) return {};
  const int in = static_cast<int>(length);
  const int n = MultiByteToWideChar(CP_ACP, 0, text, in, nullptr, 0);
  if (n <= 0) return {};
  std::u16string out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text, in, out.data(), n);
  return out;
}

std::string PYXOLEToNarrow(const char16_t* text, size_t length) {
  if (length == 0) return {};
  if (length > static_cast<size_t>(INT_MAX)) return {};
  const int in = static_cast<int>(length);
  const int n = WideCharToMultiByte(CP_ACP, 0, text, in, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, in, out.data(), n, nullptr, nullptr);
  return out;
}

std::string PYXOLEToNarrow(const std::u16string& text) { return PYXOLEToNarrow(text.data(), text.size()); }

namespace {

bool SingleBytePage(unsigned codePage) {
  return codePage == CP_WINDOWS_1252 || codePage == CP_ISO_8859_1 || codePage == CP_US_ASCII;
}

}  // namespace

std::string PYXOLEDecodeText(unsigned codePage, const char* bytes, size_t count) {
  if (count == 0) return {};
  if (codePage == PYX_CP_UTF16) {
    // UTF-16 bytes are paired low byte first; an odd trailing byte is dropped, so 5 bytes give 2
    // units.
    std::u16string units(count / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
      units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return PYXOLEToNarrow(units);
  }
  // Any other code page, and any input the platform cannot measure, comes back byte for byte.
  if (!SingleBytePage(codePage) || count > static_cast<size_t>(INT_MAX)) return std::string(bytes, count);
  const int in = static_cast<int>(count);
  const int n = MultiByteToWideChar(codePage, 0, bytes, in, nullptr, 0);
  if (n <= 0) return std::string(bytes, count);
  std::u16string wide(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(codePage, 0, bytes, in, wide.data(), n);
  return PYXOLEToNarrow(wide);
}

bool PYXOLEEncodeText(unsigned codePage, const std::string& text, std::string& out) {
  out.clear();
  if (text.empty()) return true;
  if (codePage == PYX_CP_UTF16) {
    const std::u16string wide = PYXOLEToWide(text.data(), text.size());
    out.reserve(wide.size() * 2);
    for (char16_t u : wide) {
      out.push_back(static_cast<char>(u & 0xFF));
      out.push_back(static_cast<char>(u >> 8));
    }
    return true;
  }
  // Code pages that are not converted are copied unchanged and always report success.
  if (!SingleBytePage(codePage)) {
    out = text;
    return true;
  }
  const std::u16string wide = PYXOLEToWide(text.data(), text.size());
  // A text whose widening yields nothing cannot be encoded, so false is answered with out left
  // empty.
  if (wide.empty() || wide.size() > static_cast<size_t>(INT_MAX)) return false;
  const int in = static_cast<int>(wide.size());
  BOOL lossy = FALSE;
  const int n = WideCharToMultiByte(codePage, 0, wide.data(), in, nullptr, 0, nullptr, &lossy);
  if (n <= 0) return false;
  out.assign(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, wide.data(), in, out.data(), n, nullptr, &lossy);
  // The platform sets lossy when it had to put its default character in place of some code point,
  // for example a Greek letter in page 1252.
  return !lossy;
}

std::string PYXOLEGuidToString(const GUID& g) {
  OLECHAR wide[CHARS_IN_GUID];
  StringFromGUID2(g, wide, CHARS_IN_GUID);
  // CHARS_IN_GUID counts the terminator, which is left out of the result.
  return std::string(wide, wide + CHARS_IN_GUID - 1);
}

// Only the first 38 characters are read; what follows them is not looked at.
bool PYXOLEStringToGuid(const char* text, GUID& guid) {
  if (!text || std::strlen(text) < 38 || text[0] != '{') return false;
  OLECHAR wide[CHARS_IN_GUID];
  // Each byte is widened on its own, and the platform parser then checks the layout of the copied
  // characters.
  for (int i = 0; i < CHARS_IN_GUID - 1; ++i) wide[i] = static_cast<unsigned char>(text[i]);
  wide[CHARS_IN_GUID - 1] = 0;
  GUID g{};
  if (CLSIDFromString(wide, &g) != S_OK) return false;
  guid = g;
  return true;
}

DWORD PYXOLEOSVersion() {
  unsigned major = 0, minor = 0;
  // The system's version on Windows; the kernel's release elsewhere.
#ifdef _WIN32
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (GetVersionExA(&info)) major = info.dwMajorVersion, minor = info.dwMinorVersion;
#else
  struct utsname u;
  if (uname(&u) == 0) std::sscanf(u.release, "%u.%u", &major, &minor);
#endif
  // Each part is masked to one byte. A release "5.15.0" gives 0x00020000 + 0x0500 + 0x0F =
  // 0x0002050F, and a failing version query leaves 0.0 and so gives 0x00020000.
  return 0x00020000u + ((major & 0xFF) << 8) + (minor & 0xFF);
}
