#include "tools/vx410/automation.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/olechar.h"
#include "tools/vx410/system.h"

namespace vx410tool {

// Two passes: the first call only measures the UTF-16 length and the second fills the buffer.
// Empty input returns early, and a failed measurement (n of 0) also yields an empty string.
std::u16string Wide(const std::string& text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n > 0 ? n : 0), u'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Converts exactly length units, so no terminator is needed and embedded nulls are kept; callers
// pass SysStringLen for a BSTR.
std::string Narrow(const OLECHAR* text, size_t length) {
  if (!text || length == 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}

std::string HresultText(HRESULT hr) {
  char buffer[16];
  // Eight upper-case hex digits after 0x, 11 characters in all; the unsigned cast keeps a failing
  // HRESULT from printing with a sign.
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(hr));
  return buffer;
}

// ---- Variant ---------------------------------------------------------------

Variant Variant::I2(SHORT value) {
  // Each factory fills a default-constructed, VT_EMPTY variant, setting vt together with the
  // matching union member.
  Variant v;
  v.v_.vt = VT_I2;
  v.v_.iVal = value;
  return v;
}
Variant Variant::I4(LONG value) {
  Variant v;
  v.v_.vt = VT_I4;
  v.v_.lVal = value;
  return v;
}
Variant Variant::R8(double value) {
  Variant v;
  v.v_.vt = VT_R8;
  v.v_.dblVal = value;
  return v;
}
Variant Variant::Bool(bool value) {
  Variant v;
  v.v_.vt = VT_BOOL;
  v.v_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}
Variant Variant::Date(DATE value) {
  Variant v;
  v.v_.vt = VT_DATE;
  v.v_.date = value;
  return v;
}
Variant Variant::Str(const std::string& text) {
  Variant v;
  std::u16string wide = Wide(text);
  // The length is passed explicitly, so the BSTR holds exactly the converted text; vt becomes
  // VT_BSTR only after the string is allocated.
  v.v_.bstrVal = SysAllocStringLen(vx410::Ole(wide.data()), static_cast<UINT>(wide.size()));
  v.v_.vt = VT_BSTR;
  return v;
}

namespace {

// strtoll skips a leading blank and accepts '+', so those are refused by hand; errno catches
// overflow and end catches trailing text. "-12" gives -12, while "12x" and "+12" are refused.
bool WholeNumber(const std::string& text, long long* value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || text[0] == ' ' || text[0] == '+') return false;
  *value = v;
  return true;
}

// strtod also reads hex, inf and nan; the character filter below turns those away, and isfinite
// rejects an overflow such as "1e999". "2.5e3" gives 2500.
bool DecimalNumber(const std::string& text, double* value) {
  if (text.empty() || text[0] == ' ' || text[0] == '+') return false;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(v)) return false;
  // Only plain decimal notation, as a script literal would be written.
  if (text.find_first_not_of("-0123456789.eE") != std::string::npos) return false;
  *value = v;
  return true;
}

}  // namespace

bool Variant::FromArgument(const std::string& text, Variant* out, std::string* error) {
  // Splits at the first colon only: "str:a:b" gives the string "a:b". A prefix that names no type
  // leaves the whole text, colon included, to the untyped rules, so "a:b" stays the string "a:b".
  size_t colon = text.find(':');
  std::string kind = colon == std::string::npos ? std::string() : text.substr(0, colon);
  std::string value = colon == std::string::npos ? text : text.substr(colon + 1);
  long long whole = 0;
  double real = 0;
  if (kind == "str") {
    *out = Str(value);
  } else if (kind == "i2") {
    if (!WholeNumber(value, &whole) || whole < -32768 || whole > 32767) {
      *error = "'" + value + "' is not a 16-bit integer";
      return false;
    }
    *out = I2(static_cast<SHORT>(whole));
  } else if (kind == "i4") {
    if (!WholeNumber(value, &whole) || whole < INT32_MIN || whole > INT32_MAX) {
      *error = "'" + value + "' is not a 32-bit integer";
      return false;
    }
    *out = I4(static_cast<LONG>(whole));
  } else if (kind == "r4" || kind == "r8") {
    if (!DecimalNumber(value, &real)) {
      *error = "'" + value + "' is not a number";
      return false;
    }
    *out = R8(real);
    // r4 shares the R8 parse, then rewrites the variant as VT_R4 holding the value narrowed to
    // float.
    if (kind == "r4") {
      out->v_.vt = VT_R4;
      out->v_.fltVal = static_cast<float>(real);
    }
  } else if (kind == "bool") {
    // A forced bool also accepts 1 and 0; an untyped "1" becomes VT_I2 instead.
    if (value != "true" && value != "false" && value != "1" && value != "0") {
      *error = "'" + value + "' is not true or false";
      return false;
    }
    *out = Bool(value == "true" || value == "1");
  } else if (kind == "date") {
    DATE date = 0;
    if (!ParseDate(value, &date)) {
      *error = "'" + value + "' is not a date (YYYY-MM-DD HH:MM:SS or now)";
      return false;
    }
    *out = Date(date);
  } else if (WholeNumber(text, &whole) && whole >= INT32_MIN && whole <= INT32_MAX) {
    *out = whole >= -32768 && whole <= 32767 ? I2(static_cast<SHORT>(whole)) : I4(static_cast<LONG>(whole));
  } else if (DecimalNumber(text, &real)) {
    *out = R8(real);
  } else if (text == "true" || text == "false") {
    *out = Bool(text == "true");
  } else {
    *out = Str(text);
  }
  return true;
}

// Converts into a separate VARIANT, so v_ is left untouched; a value outside 32 bits, or text that
// is not a number, answers false.
bool Variant::ToLong(long* value) const {
  VARIANT converted;
  VariantInit(&converted);
  if (FAILED(VariantChangeType(&converted, const_cast<VARIANT*>(&v_), 0, VT_I4))) return false;
  *value = converted.lVal;
  return true;
}

bool Variant::ToDouble(double* value) const {
  VARIANT converted;
  VariantInit(&converted);
  if (FAILED(VariantChangeType(&converted, const_cast<VARIANT*>(&v_), 0, VT_R8))) return false;
  *value = converted.dblVal;
  return true;
}

// Answers "?" when the DATE cannot be turned into calendar fields; iso only changes the separator
// between date and time to 'T'.
std::string DateText(DATE date, bool iso) {
  SYSTEMTIME st{};
  if (!VariantTimeToSystemTime(date, &st)) return "?";
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u%c%02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, iso ? 'T' : ' ',
                st.wHour, st.wMinute, st.wSecond);
  return buffer;
}

// "now" reads the local clock. Any other text must be a date, optionally followed by ' ' or 'T'
// with hours and minutes, then optionally ":SS". Each stage checks how much %n consumed, so
// leftover characters fail; missing time fields stay 0.
bool ParseDate(const std::string& text, DATE* date) {
  SYSTEMTIME st{};
  if (text == "now") {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!LocalTime(now, &local)) return false;
    st.wYear = static_cast<WORD>(local.tm_year + 1900);
    st.wMonth = static_cast<WORD>(local.tm_mon + 1);
    st.wDay = static_cast<WORD>(local.tm_mday);
    st.wHour = static_cast<WORD>(local.tm_hour);
    st.wMinute = static_cast<WORD>(local.tm_min);
    st.wSecond = static_cast<WORD>(local.tm_sec);
  } else {
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char sep = 0;
    int consumed = 0;
    // %n is not counted in sscanf's result, so 3 means all three date fields were read; %4u and
    // %2u cap the digits in each field.
    int n = std::sscanf(text.c_str(), "%4u-%2u-%2u%n", &y, &mo, &d, &consumed);
    if (n != 3) return false;
    if (static_cast<size_t>(consumed) != text.size()) {
      int more = 0;
      n = std::sscanf(text.c_str() + consumed, "%c%2u:%2u%n", &sep, &h, &mi, &more);
      if (n != 3 || (sep != ' ' && sep != 'T')) return false;
      consumed += more;
      if (static_cast<size_t>(consumed) != text.size()) {
        more = 0;
        if (std::sscanf(text.c_str() + consumed, ":%2u%n", &s, &more) != 1) return false;
        consumed += more;
      }
      if (static_cast<size_t>(consumed) != text.size()) return false;
    }
    // Years under 100 are refused, and the day is checked only against 31, not against the month.
    if (y < 100 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return false;
    // SYSTEMTIME fields in order: year, month, day of week (left 0), day, hour, minute, second,
    // milliseconds.
    st = SYSTEMTIME{static_cast<WORD>(y), static_cast<WORD>(mo), 0, static_cast<WORD>(d),
                    static_cast<WORD>(h), static_cast<WORD>(mi), static_cast<WORD>(s), 0};
  }
  double value = 0;
  if (!SystemTimeToVariantTime(&st, &value)) return false;
  *date = value;
  return true;
}

std::string Variant::ToText() const {
  switch (v_.vt) {
    case VT_EMPTY: return "";
    case VT_NULL: return "null";
    case VT_BSTR: return Narrow(v_.bstrVal, SysStringLen(v_.bstrVal));
    case VT_BOOL: return v_.boolVal ? "true" : "false";
    case VT_DATE: return DateText(v_.date);
    case VT_R4: {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(v_.fltVal));
      return buffer;
    }
    case VT_R8: {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%.15g", v_.dblVal);
      return buffer;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: return v_.punkVal ? "(object)" : "(no object)";
    case VT_ERROR: return HresultText(v_.scode);
    default: {
      double d = 0;
      if (ToDouble(&d)) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.15g", d);
        return buffer;
      }
      return std::string("(") + TypeName(v_.vt) + ")";
    }
  }
}

// Empty and null become JSON null and dates use the 'T' form; integers reach the default branch
// and become JSON numbers through ToLong, anything else ToText's text. A null object is JSON null
// here but "(no object)" in ToText.
nlohmann::ordered_json Variant::ToJson() const {
  switch (v_.vt) {
    case VT_EMPTY:
    case VT_NULL: return nullptr;
    case VT_BSTR: return ToText();
    case VT_BOOL: return v_.boolVal != 0;
    case VT_DATE: return DateText(v_.date, true);
    case VT_R4: return static_cast<double>(v_.fltVal);
    case VT_R8: return v_.dblVal;
    case VT_UNKNOWN:
    case VT_DISPATCH: return v_.punkVal ? "(object)" : nullptr;
    default: {
      long l = 0;
      if (ToLong(&l)) return l;
      return ToText();
    }
  }
}

const char* Variant::TypeName(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: return "empty";
    case VT_NULL: return "null";
    case VT_I2: return "int16";
    case VT_I4: return "int32";
    case VT_R4: return "float";
    case VT_R8: return "double";
    case VT_DATE: return "date";
    case VT_BSTR: return "string";
    case VT_BOOL: return "bool";
    case VT_UNKNOWN: return "object";
    case VT_DISPATCH: return "object";
    case VT_ERROR: return "error";
    case VT_UI1: return "uint8";
    case VT_UI4: return "uint32";
    default: return "other";
  }
}

// ---- Automation --------------------------------------------------------------

HRESULT Automation::IdOf(const std::string& member, DISPID* id) {
  // A hit in ids_ answers without calling the object; only successful lookups are stored, so an
  // unknown name is asked for again on each call.
  auto it = ids_.find(member);
  if (it != ids_.end()) {
    *id = it->second;
    return S_OK;
  }
  // A default-constructed Automation has no object and answers E_POINTER.
  if (!object_) return E_POINTER;
  std::u16string wide = Wide(member);
  LPOLESTR names[] = {vx410::Ole(wide.data())};
  HRESULT hr = object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
  if (SUCCEEDED(hr)) ids_[member] = *id;
  return hr;
}

HRESULT Automation::Invoke(const std::string& member, WORD flags, const std::vector<Variant>& args, Variant* result,
                           std::string* exception) {
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = IdOf(member, &id);
  if (FAILED(hr)) return hr;
  // Arguments travel last first; the callee may change them (by-value copies
  // keep the caller's own).
  std::vector<Variant> reversed(args.rbegin(), args.rend());
  std::vector<VARIANTARG> raw;
  raw.reserve(reversed.size());
  // raw holds shallow copies of the VARIANTs in reversed, which still owns their strings and
  // outlives the call, so raw is never cleared. Arguments (a, b, c) travel as rgvarg [c, b, a].
  for (Variant& v : reversed) raw.push_back(*v.Get());
  DISPID putId = DISPID_PROPERTYPUT;
  // DISPPARAMS fields in order: the arguments, the named-argument ids, the argument count and the
  // named count.
  DISPPARAMS params{raw.empty() ? nullptr : raw.data(), nullptr, static_cast<UINT>(raw.size()), 0};
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    // The put value must be named DISPID_PROPERTYPUT; after the reversal the last natural argument
    // sits in rgvarg[0], the slot a single named argument refers to.
    params.rgdispidNamedArgs = &putId;
    params.cNamedArgs = 1;
  }
  EXCEPINFO info{};
  UINT argError = 0;
  Variant local;
  // A caller that wants no result still gets a local to receive one; clearing first frees any
  // earlier value in a reused result.
  Variant* out = result ? result : &local;
  VariantClear(out->Get());
  hr = object_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                       (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) ? nullptr : out->Get(), &info,
                       &argError);
  // The exception information may need deferred filling before its description is read; a failing
  // scode replaces hr, so callers see the object's own code.
  if (hr == DISP_E_EXCEPTION) {
    if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
    if (exception && info.bstrDescription)
      *exception = Narrow(info.bstrDescription, SysStringLen(info.bstrDescription));
    if (FAILED(info.scode)) hr = info.scode;
  }
  // The EXCEPINFO strings are freed on every path; SysFreeString ignores null.
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  return hr;
}

}  // namespace vx410tool
