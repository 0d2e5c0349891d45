// VARIANT lifetime and conversion among the types Automation callers use,
// and the DATE encoding (days since 1899-12-30, time of day as fraction).
#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/combase.h"
#include "platform/kernel.h"

namespace {

// Types whose whole value sits inside the VARIANT, with no string to free and no interface to
// release. VariantClear only zeroes these.
bool PlainType(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_DATE: case VT_ERROR:
    case VT_BOOL: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT:
    case VT_UINT:
      return true;
    default:
      return false;
  }
}

// The plain types plus the three that own a resource: a BSTR that is freed and interfaces that are
// released. VT_VARIANT is accepted only by the callers that allow it behind VT_BYREF.
bool KnownType(VARTYPE vt) { return PlainType(vt) || vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH; }

// ---- DATE ----------------------------------------------------------------------

// Days from 1970-01-01 of a civil date, and back (proleptic Gregorian).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the year before and the leap
  // day falls last; 2000-02-29 is computed with y = 1999.
  y -= m <= 2;
  // Floors toward minus infinity: y = -1 gives (-400) / 400 = -1, not 0.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from March 1: m = 3, d = 1 gives 0; m = 1, d = 1 gives (153 * 10 + 2)
  // / 5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The constant moves the origin so that 1970-01-01 yields 0.
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, long long* y, unsigned* m, unsigned* d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes away the leap days so that the last day of a 400-year era (doe 146096) still gives yoe
  // 399, not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March, 0 to 11; the lines below map 10 and 11 to January and February and
  // move them into the next year.
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<long long>(yoe) + era * 400 + (*m <= 2);
}

// DATE 0 falls on this day, 25569 days before 1970-01-01, so a DATE's whole part is days counted
// from here.
const long long kEpochDays = DaysFromCivil(1899, 12, 30);
// VariantTimeToSystemTime and Convert reject any DATE outside these bounds.
constexpr double kMinDate = -657434.0;            // 0100-01-01
constexpr double kMaxDate = 2958465.99999999;     // 9999-12-31 23:59:59

// m must be 1 to 12, since it indexes the table directly.
unsigned DaysInMonth(long long y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

bool MakeDate(long long y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s, double* date) {
  // The month is tested before DaysInMonth is called, and the || stops at the first failure, so
  // the table is never indexed with a bad month. Years below 100 fail, so "1/2/99" does not parse.
  if (y < 100 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || s > 59)
    return false;
  double days = static_cast<double>(DaysFromCivil(y, mo, d) - kEpochDays);
  // For example, 1900-01-01 06:00:00 gives days 2 and time 0.25, so the DATE is 2.25.
  double time = (h * 3600.0 + mi * 60.0 + s) / 86400.0;
  // Before the epoch the fraction still counts forward from midnight.
  *date = days >= 0 ? days + time : days - time;
  return true;
}

}  // namespace

STDAPI_(INT) SystemTimeToVariantTime(const SYSTEMTIME* st, DOUBLE* date) {
  // Milliseconds are ignored, and a null pointer gives FALSE.
  if (!st || !date) return FALSE;
  return MakeDate(st->wYear, st->wMonth, st->wDay, st->wHour, st->wMinute, st->wSecond, date) ? TRUE : FALSE;
}

STDAPI_(INT) VariantTimeToSystemTime(DOUBLE date, SYSTEMTIME* st) {
  // The comparison is written negated so that NaN, for which every comparison is false, is
  // rejected too.
  if (!st || !(date >= kMinDate && date <= kMaxDate)) return FALSE;
  double whole = std::trunc(date);
  // fabs reads a negative date's time as a magnitude, matching MakeDate's encoding.
  double fraction = std::fabs(date - whole);
  long long days = static_cast<long long>(whole);
  long long seconds = std::llround(fraction * 86400.0);
  if (seconds >= 86400) {
    seconds -= 86400;
    days += date >= 0 ? 1 : -1;
  }
  long long y;
  unsigned m, d;
  CivilFromDays(days + kEpochDays, &y, &m, &d);
  st->wYear = static_cast<WORD>(y);
  st->wMonth = static_cast<WORD>(m);
  st->wDay = static_cast<WORD>(d);
  // C++ % keeps the sign of the dividend, so 7 is added before the second %. 1899-12-30 gives
  // -25569 % 7 = -5, then (-5 + 7 + 4) % 7 = 6, which is Saturday with Sunday as 0.
  st->wDayOfWeek = static_cast<WORD>(((days + kEpochDays) % 7 + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  st->wHour = static_cast<WORD>(seconds / 3600);
  st->wMinute = static_cast<WORD>(seconds / 60 % 60);
  st->wSecond = static_cast<WORD>(seconds % 60);
  st->wMilliseconds = 0;
  return TRUE;
}

// Zeroing the whole union leaves the string and interface pointers null. It releases nothing a
// live variant held; VariantClear does that.
STDAPI_(void) VariantInit(VARIANTARG* v) {
  if (!v) return;
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

// A by-reference variant owns nothing, so only its type is checked, and VT_VARIANT is allowed only
// by reference. When the type is rejected, v is left untouched; on success v ends as VT_EMPTY.
STDAPI VariantClear(VARIANTARG* v) {
  if (!v) return E_INVALIDARG;
  if (!(v->vt & VT_BYREF)) {
    if (!KnownType(v->vt)) return DISP_E_BADVARTYPE;
    if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
    if ((v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) && v->punkVal) v->punkVal->Release();
  } else if (!KnownType(v->vt & ~VT_BYREF) && (v->vt & ~VT_BYREF) != VT_VARIANT) {
    return DISP_E_BADVARTYPE;
  }
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
  return S_OK;
}

STDAPI VariantCopy(VARIANTARG* dest, const VARIANTARG* src) {
  if (!dest || !src) return E_INVALIDARG;
  // Without this early return, clearing dest would free or release the very value about to be
  // copied.
  if (dest == src) return S_OK;
  const VARTYPE base = src->vt & ~VT_BYREF;
  if (!KnownType(base) && !((src->vt & VT_BYREF) && base == VT_VARIANT)) return DISP_E_BADVARTYPE;
  // The copy starts shallow; only a BSTR is duplicated, while a by-reference variant copies just
  // its pointer.
  VARIANT copy = *src;
  if (src->vt == VT_BSTR && src->bstrVal) {
    // The explicit length keeps any embedded NULs in the copied string.
    copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
    if (!copy.bstrVal) return E_OUTOFMEMORY;
  }
  // dest is cleared only after the string was allocated, so running out of memory leaves dest as
  // it was. If clearing fails, the new string is freed and dest is also kept.
  HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) {
    if (copy.vt == VT_BSTR) SysFreeString(copy.bstrVal);
    return hr;
  }
  // The copy takes its own reference, so dest and src each release one later.
  if ((copy.vt == VT_UNKNOWN || copy.vt == VT_DISPATCH) && copy.punkVal) copy.punkVal->AddRef();
  *dest = copy;
  return S_OK;
}

namespace {

// ---- conversion ------------------------------------------------------------------

// A source value after following VT_BYREF.
HRESULT Dereference(const VARIANT* src, VARIANT* out) {
  // A direct value is copied shallowly: out shares src's string or interface and must not be
  // cleared. A by-reference BSTR is shared the same way.
  if (!(src->vt & VT_BYREF)) {
    *out = *src;
    return S_OK;
  }
  VARTYPE base = src->vt & ~VT_BYREF;
  // A null pointer is rejected before out is touched.
  if (!src->byref) return E_INVALIDARG;
  VariantInit(out);
  out->vt = base;
  switch (base) {
    case VT_I2: out->iVal = *src->piVal; break;
    case VT_I4: out->lVal = *src->plVal; break;
    case VT_R4: out->fltVal = *src->pfltVal; break;
    case VT_R8: out->dblVal = *src->pdblVal; break;
    case VT_DATE: out->date = *src->pdate; break;
    case VT_BOOL: out->boolVal = *src->pboolVal; break;
    case VT_UI1: out->bVal = *src->pbVal; break;
    case VT_ERROR: out->scode = *static_cast<SCODE*>(src->byref); break;
    case VT_BSTR: out->bstrVal = *src->pbstrVal; break;
    // The pointed-to VARIANT may itself be by reference, so it is followed again.
    case VT_VARIANT: return Dereference(src->pvarVal, out);
    // By-reference forms not listed here, such as VT_I8, are rejected even though KnownType
    // accepts them directly.
    default: return DISP_E_BADVARTYPE;
  }
  return S_OK;
}

// Returns false for VT_NULL, VT_ERROR, strings and interfaces, which Convert handles on their own
// paths.
bool ToNumber(const VARIANT& v, double* out) {
  switch (v.vt) {
    case VT_EMPTY: *out = 0; return true;
    case VT_I2: *out = v.iVal; return true;
    case VT_I4: *out = v.lVal; return true;
    case VT_R4: *out = v.fltVal; return true;
    case VT_R8: *out = v.dblVal; return true;
    case VT_DATE: *out = v.date; return true;
    // A true BOOL counts as -1, so it converts to the number -1 or the text "-1".
    case VT_BOOL: *out = v.boolVal ? -1 : 0; return true;
    case VT_I1: *out = v.cVal; return true;
    case VT_UI1: *out = v.bVal; return true;
    case VT_UI2: *out = v.uiVal; return true;
    case VT_UI4: *out = v.ulVal; return true;
    case VT_INT: *out = v.intVal; return true;
    case VT_UINT: *out = v.uintVal; return true;
    // 64-bit values above 2^53 lose their low digits in the double.
    case VT_I8: *out = static_cast<double>(v.llVal); return true;
    case VT_UI8: *out = static_cast<double>(v.ullVal); return true;
    default: return false;
  }
}

std::string Narrow(BSTR text) {
  std::string out;
  UINT n = SysStringLen(text);
  if (n == 0) return out;
  // Two passes over the text: the first gets the UTF-8 size, the second fills it. Because all n
  // units are converted, embedded NULs are kept.
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return out;
  out.resize(static_cast<size_t>(bytes));
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), out.data(), bytes, nullptr, nullptr);
  return out;
}

std::string Trim(const std::string& s) {
  // Only spaces and tabs are trimmed; "\t 12 " becomes "12", and all-blank text becomes "".
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// ASCII letters compare without regard to case, and the lengths must match: "pm" matches "PM", but
// "P.M." does not.
bool SameWord(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

HRESULT ParseNumber(const std::string& raw, double* out) {
  std::string s = Trim(raw);
  // One leading '+' is removed because from_chars accepts only '-'.
  if (!s.empty() && s[0] == '+') s.erase(0, 1);
  if (s.empty()) return DISP_E_TYPEMISMATCH;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  if (ec == std::errc::result_out_of_range) return DISP_E_OVERFLOW;
  // The whole text must be consumed: "12abc" and "0x10" are mismatches, and "1e999" reports
  // overflow instead.
  if (ec != std::errc() || end != s.data() + s.size()) return DISP_E_TYPEMISMATCH;
  return S_OK;
}

// Reads unsigned digits at s[*i]; false when there are none.
bool Digits(const std::string& s, size_t* i, unsigned* out, size_t maxDigits = 4) {
  size_t start = *i;
  unsigned v = 0;
  while (*i < s.size() && std::isdigit(static_cast<unsigned char>(s[*i])) && *i - start < maxDigits)
    v = v * 10 + static_cast<unsigned>(s[(*i)++] - '0');
  *out = v;
  return *i > start;
}

bool ParseTime(const std::string& s, size_t i, unsigned* h, unsigned* m, unsigned* sec) {
  *sec = 0;
  // Hours and minutes take up to two digits each, and seconds are optional. Minute and second
  // ranges are checked later by MakeDate.
  if (!Digits(s, &i, h, 2) || i >= s.size() || s[i++] != ':' || !Digits(s, &i, m, 2)) return false;
  if (i < s.size() && s[i] == ':') {
    ++i;
    if (!Digits(s, &i, sec, 2)) return false;
  }
  std::string rest = Trim(s.substr(i));
  // Without a suffix the clock is 24-hour; with AM or PM the hour must be 1 to 12.
  if (rest.empty()) return *h < 24;
  if (*h < 1 || *h > 12) return false;
  if (SameWord(rest, "AM")) {
    // 12 AM is hour 0, while 12 PM stays 12 and 3 PM becomes 15. A suffix right after the digits,
    // as in "3:00PM", works because rest is trimmed.
    if (*h == 12) *h = 0;
    return true;
  }
  if (SameWord(rest, "PM")) {
    if (*h != 12) *h += 12;
    return true;
  }
  return false;
}

// "M/D/YYYY[ time]", "YYYY-MM-DD[ time]" or a time alone, where time is
// "H:MM[:SS][ AM|PM]".
HRESULT ParseDate(const std::string& raw, double* out) {
  std::string s = Trim(raw);
  unsigned a = 0, b = 0, c = 0, h = 0, mi = 0, sec = 0;
  size_t i = 0;
  // The defaults are the epoch day, so a time alone gives only a fraction: "6:00 PM" gives 0.75.
  long long y = 1899;
  unsigned mo = 12, d = 30;
  // If digits are not followed by '/' or '-', the text is parsed again from the start as a time.
  if (Digits(s, &i, &a) && i < s.size() && (s[i] == '/' || s[i] == '-')) {
    char sep = s[i++];
    // The same separator must appear twice, so "1/2-2000" fails. The middle field has at most two
    // digits.
    if (!Digits(s, &i, &b, 2) || i >= s.size() || s[i++] != sep || !Digits(s, &i, &c)) return DISP_E_TYPEMISMATCH;
    if (sep == '/') {
      mo = a;
      d = b;
      y = c;
    } else {
      y = a;
      mo = b;
      d = c;
    }
    // After the date, one space or a 'T' must come before the time; "12/31/1899" alone gives 1.0.
    if (i < s.size()) {
      if (s[i] != ' ' && s[i] != 'T') return DISP_E_TYPEMISMATCH;
      std::string time = Trim(s.substr(i + 1));
      if (!ParseTime(time, 0, &h, &mi, &sec)) return DISP_E_TYPEMISMATCH;
    }
  } else if (!ParseTime(s, 0, &h, &mi, &sec)) {
    return DISP_E_TYPEMISMATCH;
  }
  return MakeDate(y, mo, d, h, mi, sec, out) ? S_OK : DISP_E_TYPEMISMATCH;
}

std::string FormatNumber(double v, int digits) {
  char buf[64];
  // Uses general format with the given number of significant digits; an exponent comes out as
  // "1E+20".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
  if (ec != std::errc()) return "0";
  std::string s(buf, end);
  for (char& ch : s)
    if (ch == 'e') ch = 'E';
  return s;
}

std::string FormatDate(double date) {
  SYSTEMTIME st;
  // An empty result means the date was out of range, which Convert reports as DISP_E_OVERFLOW.
  if (!VariantTimeToSystemTime(date, &st)) return {};
  char buf[64];
  std::string out;
  // The date is left out only when the day is 0 and there is a time: 0.25 gives "6:00:00 AM", 0
  // gives "12/30/1899", and 2.25 gives "1/1/1900 6:00:00 AM".
  bool dateless = std::trunc(date) == 0;
  bool timeless = st.wHour == 0 && st.wMinute == 0 && st.wSecond == 0;
  if (!dateless || timeless) {
    std::snprintf(buf, sizeof buf, "%u/%u/%u", st.wMonth, st.wDay, st.wYear);
    out = buf;
  }
  if (!timeless) {
    unsigned h12 = st.wHour % 12 == 0 ? 12 : st.wHour % 12;
    std::snprintf(buf, sizeof buf, "%s%u:%02u:%02u %s", out.empty() ? "" : " ", h12, st.wMinute, st.wSecond,
                  st.wHour < 12 ? "AM" : "PM");
    out += buf;
  }
  return out;
}

BSTR AllocUtf8(const std::string& s) {
  // Empty text yields an empty BSTR rather than null, so a null result from here means the
  // allocation failed.
  if (s.empty()) return SysAllocStringLen(u"", 0);
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(n));
  if (b) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), b, n);
  return b;
}

// Rounds half to even, as Automation does, and checks the range.
HRESULT ToInteger(double v, double low, double high, long long* out) {
  if (std::isnan(v)) return DISP_E_OVERFLOW;
  double r = std::nearbyint(v);
  // An exact half goes to the even neighbour by halving: 2.5 gives 2 * nearbyint(1.25) = 2, and
  // 3.5 gives 4.
  if (std::fabs(v - std::trunc(v)) == 0.5) r = 2.0 * std::nearbyint(v / 2.0);
  // The range is checked after rounding: 32767.4 fits VT_I2, but 32767.5 rounds to 32768 and
  // overflows. Infinities fail here, and NaN fails above.
  if (r < low || r > high) return DISP_E_OVERFLOW;
  *out = static_cast<long long>(r);
  return S_OK;
}

HRESULT Convert(const VARIANT& in, WORD flags, VARTYPE vt, VARIANT* out) {
  VariantInit(out);
  // A VT_EMPTY target succeeds for every source, even VT_NULL.
  if (vt == VT_EMPTY) return S_OK;
  if (in.vt == VT_NULL) {
    if (vt != VT_NULL) return DISP_E_TYPEMISMATCH;
    out->vt = VT_NULL;
    return S_OK;
  }
  if (vt == VT_NULL) return DISP_E_TYPEMISMATCH;
  if (in.vt == VT_UNKNOWN || in.vt == VT_DISPATCH) {
    if (vt != VT_UNKNOWN && vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
    if (!in.punkVal) {
      out->vt = vt;
      return S_OK;
    }
    void* p = nullptr;
    // QueryInterface hands out a new reference that the result owns. Any failure is reported as a
    // type mismatch, and a null interface converts to a null one of the target type.
    HRESULT hr = in.punkVal->QueryInterface(vt == VT_UNKNOWN ? IID_IUnknown : IID_IDispatch, &p);
    if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
    out->vt = vt;
    out->punkVal = static_cast<IUnknown*>(p);
    return S_OK;
  }
  if (in.vt == VT_ERROR) {
    if (vt != VT_ERROR) return DISP_E_TYPEMISMATCH;
    out->vt = VT_ERROR;
    out->scode = in.scode;
    return S_OK;
  }

  if (vt == VT_BSTR) {
    std::string text;
    switch (in.vt) {
      case VT_EMPTY: break;
      case VT_BOOL:
        // With VARIANT_ALPHABOOL the text is "True" or "False"; without it, "-1" or "0".
        text = (flags & VARIANT_ALPHABOOL) ? (in.boolVal ? "True" : "False") : (in.boolVal ? "-1" : "0");
        break;
      case VT_R4: text = FormatNumber(in.fltVal, 7); break;
      // Seven significant digits for float and fifteen for double: 1.0 / 3 as R8 gives
      // "0.333333333333333".
      case VT_R8: text = FormatNumber(in.dblVal, 15); break;
      case VT_DATE:
        text = FormatDate(in.date);
        if (text.empty()) return DISP_E_OVERFLOW;
        break;
      // 64-bit integers are printed directly so that they do not pass through a double.
      case VT_UI8: text = std::to_string(in.ullVal); break;
      case VT_I8: text = std::to_string(in.llVal); break;
      default: {
        double v;
        if (!ToNumber(in, &v)) return DISP_E_TYPEMISMATCH;
        // The remaining integer types go through a double and back, which is exact for 32 bits:
        // VT_I4 -5 gives "-5".
        text = std::to_string(static_cast<long long>(v));
      }
    }
    out->bstrVal = AllocUtf8(text);
    if (!out->bstrVal) return E_OUTOFMEMORY;
    out->vt = VT_BSTR;
    return S_OK;
  }

  double v = 0;
  if (in.vt == VT_BSTR) {
    std::string text = Narrow(in.bstrVal);
    // For a BOOL target, the words True, False, #TRUE# and #FALSE# are accepted in any case. Other
    // text must be a number, so "2" gives true and "Yes" fails.
    if (vt == VT_BOOL) {
      std::string t = Trim(text);
      if (SameWord(t, "True") || SameWord(t, "#TRUE#")) {
        out->vt = VT_BOOL;
        out->boolVal = VARIANT_TRUE;
        return S_OK;
      }
      if (SameWord(t, "False") || SameWord(t, "#FALSE#")) {
        out->vt = VT_BOOL;
        out->boolVal = VARIANT_FALSE;
        return S_OK;
      }
    }
    HRESULT hr = ParseNumber(text, &v);
    // Text is read as a date only for a DATE target, and only when it was not a number at all; an
    // overflowing number stays an overflow.
    if (hr == DISP_E_TYPEMISMATCH && vt == VT_DATE) hr = ParseDate(text, &v);
    if (FAILED(hr)) return hr;
  } else if (!ToNumber(in, &v)) {
    return DISP_E_BADVARTYPE;
  }

  long long n = 0;
  HRESULT hr = S_OK;
  switch (vt) {
    case VT_I2:
      hr = ToInteger(v, -32768, 32767, &n);
      out->iVal = static_cast<SHORT>(n);
      break;
    case VT_I4:
    case VT_INT:
      // VT_INT is given the same 32-bit range and is stored through lVal.
      hr = ToInteger(v, -2147483648.0, 2147483647.0, &n);
      out->lVal = static_cast<LONG>(n);
      break;
    case VT_UI1:
      hr = ToInteger(v, 0, 255, &n);
      out->bVal = static_cast<BYTE>(n);
      break;
    case VT_ERROR:
      // Both signed and unsigned 32-bit values are accepted and stored as the same 32 bits:
      // 4294967295 becomes scode -1.
      hr = ToInteger(v, -2147483648.0, 4294967295.0, &n);
      out->scode = static_cast<SCODE>(static_cast<uint32_t>(n));
      break;
    case VT_R4:
      // Only a finite value beyond FLT_MAX overflows; infinities and NaN are carried over as they
      // are.
      if (std::isfinite(v) && std::fabs(v) > FLT_MAX) hr = DISP_E_OVERFLOW;
      out->fltVal = static_cast<FLOAT>(v);
      break;
    case VT_R8: out->dblVal = v; break;
    // Any non-zero value is true, including NaN.
    case VT_BOOL: out->boolVal = v != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_DATE:
      if (!(v >= kMinDate && v <= kMaxDate)) hr = DISP_E_OVERFLOW;
      out->date = v;
      break;
    // Targets not listed here, such as VT_I1, VT_UI2, VT_UI4, VT_I8, VT_UI8 and VT_UINT, are
    // rejected.
    default: return DISP_E_BADVARTYPE;
  }
  if (FAILED(hr)) {
    // The value may already have been written, so out is reset to VT_EMPTY before the error is
    // returned.
    VariantInit(out);
    return hr;
  }
  out->vt = vt;
  return S_OK;
}

}  // namespace

// Follows VT_BYREF, checks the type, then either deep-copies when the type already matches or
// converts into a temporary. dest is cleared only after a conversion succeeds, so a failed
// conversion leaves dest as it was.
STDAPI VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, WORD flags, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  VARIANT in;
  HRESULT hr = Dereference(src, &in);
  if (FAILED(hr)) return hr;
  if (!KnownType(in.vt)) return DISP_E_BADVARTYPE;
  if (in.vt == vt) {
    // When dest is src and the type matches, nothing is touched.
    if (dest == src) return S_OK;
    return VariantCopy(dest, &in);
  }
  VARIANT result;
  hr = Convert(in, flags, vt, &result);
  if (FAILED(hr)) return hr;
  // dest may be src: the source is released only now that it was read.
  hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *dest = result;
  return S_OK;
}
