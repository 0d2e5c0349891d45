#include "toolkit/storage/ole_text.h"

#include <sys/utsname.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/com.h"
#include "platform/kernel.h"

std::u16string PYXOLEToWide(const char* text) { return text ? PYXOLEToWide(text, std::strlen(text)) : u""; }

// The platform converts with its default replacement (U+FFFD) for what has no
// translation; the result is measured first, then written.
std::u16string PYXOLEToWide(const char* text, size_t length) {
  if (length == 0) return {};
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

std::string PYXOLEGuidToString(const GUID& g) {
  OLECHAR wide[CHARS_IN_GUID];
  StringFromGUID2(g, wide, CHARS_IN_GUID);
  return std::string(wide, wide + CHARS_IN_GUID - 1);
}

// Only the first 38 characters are read; what follows them is not looked at.
bool PYXOLEStringToGuid(const char* text, GUID& guid) {
  if (!text || std::strlen(text) < 38 || text[0] != '{') return false;
  OLECHAR wide[CHARS_IN_GUID];
  for (int i = 0; i < CHARS_IN_GUID - 1; ++i) wide[i] = static_cast<unsigned char>(text[i]);
  wide[CHARS_IN_GUID - 1] = 0;
  GUID g{};
  if (CLSIDFromString(wide, &g) != S_OK) return false;
  guid = g;
  return true;
}

DWORD PYXOLEOSVersion() {
  unsigned major = 0, minor = 0;
  struct utsname u;
  if (uname(&u) == 0) std::sscanf(u.release, "%u.%u", &major, &minor);
  return 0x00020000u + ((major & 0xFF) << 8) + (minor & 0xFF);
}
