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

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case, 38 characters.
std::string PYXOLEGuidToString(const GUID& guid);
// Parses the registry form; the text must be at least 38 characters with the
// braces and hyphens in place. Returns false (and leaves guid alone) otherwise.
bool PYXOLEStringToGuid(const char* text, GUID& guid);

// The running system's version in the property-set convention:
// 0x00020000 + major * 256 + minor.
DWORD PYXOLEOSVersion();
