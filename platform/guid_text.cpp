// GUID text forms and the registry's ProgID entries.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/combase.h"
#include "platform/winreg.h"

namespace {

// Returns the digit's value 0 to 15, or -1 for any other character, which ParseBraced treats as a
// failed parse.
int Hex(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// "{8-4-4-4-12}", exactly 38 characters, hexadecimal digits in either case.
bool ParseBraced(LPCOLESTR text, GUID* guid) {
  size_t n = 0;
  while (n < 40 && text[n]) ++n;
  if (n != 38 || text[0] != u'{' || text[37] != u'}' || text[9] != u'-' || text[14] != u'-' || text[19] != u'-' ||
      text[24] != u'-')
    return false;
  // Reads `digits` hex characters from offset `at`, most significant first, so "1A" gives 0x1A;
  // any non-hex character makes the whole parse fail.
  auto field = [&](size_t at, size_t digits, uint64_t* out) {
    uint64_t v = 0;
    for (size_t i = 0; i < digits; ++i) {
      int h = Hex(text[at + i]);
      if (h < 0) return false;
      v = (v << 4) | static_cast<uint64_t>(h);
    }
    *out = v;
    return true;
  };
  uint64_t d1, d2, d3, b0, b1, rest;
  if (!field(1, 8, &d1) || !field(10, 4, &d2) || !field(15, 4, &d3) || !field(20, 2, &b0) || !field(22, 2, &b1) ||
      !field(25, 12, &rest))
    return false;
  guid->Data1 = static_cast<DWORD>(d1);
  guid->Data2 = static_cast<WORD>(d2);
  guid->Data3 = static_cast<WORD>(d3);
  guid->Data4[0] = static_cast<BYTE>(b0);
  guid->Data4[1] = static_cast<BYTE>(b1);
  // The last 12 digits form 48 bits, split most significant byte first: with rest 0x0123456789AB,
  // Data4[2] is 0x01 and Data4[7] is 0xAB.
  for (int i = 0; i < 6; ++i) guid->Data4[2 + i] = static_cast<BYTE>(rest >> (8 * (5 - i)));
  return true;
}

std::string Narrow(LPCOLESTR text) {
  // n counts the terminating NUL, which pop_back then removes; a failed conversion yields an empty
  // string.
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.pop_back();
  return out;
}

// The default value of HKEY_CLASSES_ROOT\path, or false.
bool ReadDefault(const std::string& path, std::string* out, LONG* status) {
  HKEY key = nullptr;
  *status = RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, &key);
  if (*status != ERROR_SUCCESS) return false;
  char buffer[1024];
  DWORD size = sizeof buffer, type = 0;
  *status = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (*status != ERROR_SUCCESS || type != REG_SZ) return false;
  *out = std::string(buffer, size ? size - 1 : 0);
  return true;
}

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

HRESULT CopyToTask(const std::string& text, LPOLESTR* out) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 0) return E_FAIL;
  // n includes the NUL; the string is task-allocator memory that the caller owns.
  auto* wide = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof(OLECHAR) * static_cast<size_t>(n)));
  if (!wide) return E_OUTOFMEMORY;
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide, n);
  *out = wide;
  return S_OK;
}

}  // namespace

STDAPI_(int) StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax) {
  if (!buffer || cchMax < CHARS_IN_GUID) return 0;
  char text[CHARS_IN_GUID];
  // Upper-case hex digits, braces and dashes are all ASCII, so each char is widened by a plain
  // cast.
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2,
                guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  for (int i = 0; i < CHARS_IN_GUID; ++i) buffer[i] = static_cast<OLECHAR>(text[i]);
  return CHARS_IN_GUID;
}

STDAPI StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
  if (!text) return E_INVALIDARG;
  *text = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof(OLECHAR) * CHARS_IN_GUID));
  if (!*text) return E_OUTOFMEMORY;
  StringFromGUID2(clsid, *text, CHARS_IN_GUID);
  return S_OK;
}

STDAPI IIDFromString(LPCOLESTR text, LPGUID iid) {
  if (!iid) return E_INVALIDARG;
  // Null text yields GUID_NULL with S_OK, as CLSIDFromString does for null or empty text.
  if (!text) {
    *iid = GUID_NULL;
    return S_OK;
  }
  return ParseBraced(text, iid) ? S_OK : E_INVALIDARG;
}

STDAPI CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid) {
  if (!progId || !clsid) return E_INVALIDARG;
  *clsid = GUID_NULL;
  std::string name = Narrow(progId);
  if (name.empty()) return CO_E_CLASSSTRING;
  std::string text;
  LONG status = ERROR_SUCCESS;
  // A version-independent ProgID may name its class only through CurVer.
  for (int hop = 0; hop < 2; ++hop) {
    // At most two names are tried: for example "App.Doc" with no CLSID key but CurVer "App.Doc.2"
    // is retried as "App.Doc.2\CLSID".
    if (ReadDefault(name + "\\CLSID", &text, &status)) {
      std::u16string wide(text.begin(), text.end());
      // The CLSID value must be exactly the 38-character braced form; its bytes are widened one by
      // one for ParseBraced.
      return ParseBraced(wide.c_str(), clsid) && text.size() == 38 ? S_OK : CO_E_CLASSSTRING;
    }
    if (status == ERROR_BADDB || status == ERROR_CANTREAD) return REGDB_E_READREGDB;
    // A missing CurVer, or one naming the current ProgID itself ignoring ASCII case, ends the
    // search.
    if (!ReadDefault(name + "\\CurVer", &text, &status) || SameText(text, name)) break;
    name = text;
  }
  // With no class found, a damaged registry gives REGDB_E_READREGDB and anything else
  // CO_E_CLASSSTRING, leaving clsid as GUID_NULL.
  return status == ERROR_BADDB || status == ERROR_CANTREAD ? REGDB_E_READREGDB : CO_E_CLASSSTRING;
}

STDAPI CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
  if (!clsid) return E_INVALIDARG;
  if (!text || !*text) {
    *clsid = GUID_NULL;
    return S_OK;
  }
  // Text starting with a brace must be a braced GUID; any other text is looked up as a ProgID.
  if (text[0] == u'{') return ParseBraced(text, clsid) ? S_OK : CO_E_CLASSSTRING;
  return CLSIDFromProgID(text, clsid);
}

STDAPI ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
  if (!progId) return E_INVALIDARG;
  *progId = nullptr;
  OLECHAR braced[CHARS_IN_GUID];
  StringFromGUID2(clsid, braced, CHARS_IN_GUID);
  std::string text;
  LONG status = ERROR_SUCCESS;
  // An empty ProgID value counts as not registered, like a missing key.
  if (!ReadDefault("CLSID\\" + Narrow(braced) + "\\ProgID", &text, &status) || text.empty())
    return status == ERROR_BADDB || status == ERROR_CANTREAD ? REGDB_E_READREGDB : REGDB_E_CLASSNOTREG;
  return CopyToTask(text, progId);
}
