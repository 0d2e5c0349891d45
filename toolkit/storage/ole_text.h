// Text helpers of the container layer: names between the system code page
// (UTF-8) and UTF-16, class identifiers in registry form, the OS version word.
#pragma once

#include <string>

#include "platform/wintypes.h"

// Converts an 8-bit name in the system code page to UTF-16; bytes that are not
// valid UTF-8 become U+FFFD.
std::u16string PYXOLEToWide(const char* text);
std::u16string PYXOLEToWide(const char* text, size_t length);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string PYXOLEToNarrow(const char16_t* text, size_t length);
std::string PYXOLEToNarrow(const std::u16string& text);

// 8-bit property text (VT_LPSTR values, dictionary names) between the code
// page a section declares and the system code page. 1200 (UTF-16, low byte
// first), 65001 and the single-byte pages 1252, 28591 and 20127 are
// converted; the bytes of any other code page are kept as they stand.
constexpr unsigned PYX_CP_UTF16 = 1200;
constexpr unsigned PYX_CP_UTF8 = 65001;
constexpr unsigned PYX_CP_WINDOWS_1252 = 1252;
std::string PYXOLEDecodeText(unsigned codePage, const char* bytes, size_t count);
// Answers false when some character has no form in the code page (a '?'
// stands in for it).
bool PYXOLEEncodeText(unsigned codePage, const std::string& text, std::string& out);
// Bytes of the terminator of one string in the code page (2 for UTF-16).
inline size_t PYXOLETerminatorSize(unsigned codePage) { return codePage == PYX_CP_UTF16 ? 2 : 1; }

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case, 38 characters.
std::string PYXOLEGuidToString(const GUID& guid);
// Parses the registry form; the text must be at least 38 characters with the
// braces and hyphens in place. Returns false (and leaves guid alone) otherwise.
bool PYXOLEStringToGuid(const char* text, GUID& guid);

// The running system's version in the property-set convention:
// 0x00020000 + major * 256 + minor.
DWORD PYXOLEOSVersion();
