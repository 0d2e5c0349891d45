/*
 * Tests VARIANT handling. Small helpers build variants of one type, and AsText converts a variant
 * to BSTR text. The cases cover numeric conversion with round-half-to-even and range checks, text
 * forms, the date scale in days from the epoch with the time as the fraction, and the ownership
 * rules of copy, clear and in-place change, where strings are duplicated or freed and interface
 * references are added or released.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/com.h"

namespace {

// Sets only vt, and each helper below fills the matching union member.
VARIANT Make(VARTYPE vt) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  return v;
}
VARIANT I2(SHORT x) { VARIANT v = Make(VT_I2); v.iVal = x; return v; }
VARIANT I4(LONG x) { VARIANT v = Make(VT_I4); v.lVal = x; return v; }
VARIANT R8(double x) { VARIANT v = Make(VT_R8); v.dblVal = x; return v; }
VARIANT R4(float x) { VARIANT v = Make(VT_R4); v.fltVal = x; return v; }
VARIANT Bool(bool x) { VARIANT v = Make(VT_BOOL); v.boolVal = x ? VARIANT_TRUE : VARIANT_FALSE; return v; }
VARIANT Date(double x) { VARIANT v = Make(VT_DATE); v.date = x; return v; }
VARIANT Str(const char16_t* s) { VARIANT v = Make(VT_BSTR); v.bstrVal = SysAllocString(s); return v; }

// Consumes in: it is cleared even when the conversion fails, so callers pass a freshly made
// variant. A failure returns the marker text.
std::u16string AsText(VARIANT in, WORD flags = 0) {
  VARIANT out;
  VariantInit(&out);
  HRESULT hr = VariantChangeType(&out, &in, flags, VT_BSTR);
  VariantClear(&in);
  if (FAILED(hr)) return u"<failed>";
  // The length comes from SysStringLen, so embedded NULs are kept.
  std::u16string s(out.bstrVal, SysStringLen(out.bstrVal));
  VariantClear(&out);
  return s;
}

TEST(Variant, NumbersConvertWithRoundingToEvenAndRangeChecks) {
  struct Case {
    VARIANT in;
    VARTYPE to;
    HRESULT hr;
    double expect;
  };
  // Halves round to even: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. 32767.5 rounds to 32768,
  // which overflows VT_I2, while 32767.4 fits. True becomes -1, and any nonzero becomes -1 as a
  // BOOL. EMPTY gives 0, but NULL does not convert. Strings may carry spaces, a sign or an
  // exponent, but trailing letters or an empty string fail.
  Case cases[] = {
      {R8(2.5), VT_I2, S_OK, 2},        {R8(3.5), VT_I2, S_OK, 4},         {R8(-2.5), VT_I4, S_OK, -2},
      {R8(2.6), VT_I4, S_OK, 3},        {R8(32767.4), VT_I2, S_OK, 32767}, {R8(32767.5), VT_I2, DISP_E_OVERFLOW, 0},
      {I4(-32769), VT_I2, DISP_E_OVERFLOW, 0}, {I4(255), VT_UI1, S_OK, 255}, {I4(256), VT_UI1, DISP_E_OVERFLOW, 0},
      {I2(-1), VT_UI1, DISP_E_OVERFLOW, 0}, {R8(3e9), VT_I4, DISP_E_OVERFLOW, 0}, {R8(1e300), VT_R4, DISP_E_OVERFLOW, 0},
      {Bool(true), VT_I2, S_OK, -1},    {I4(7), VT_BOOL, S_OK, -1},        {I4(0), VT_BOOL, S_OK, 0},
      {Make(VT_EMPTY), VT_I4, S_OK, 0}, {Str(u" 42 "), VT_I4, S_OK, 42},   {Str(u"-1.5e1"), VT_R8, S_OK, -15},
      {Str(u"+7"), VT_I2, S_OK, 7},     {Str(u"12abc"), VT_I4, DISP_E_TYPEMISMATCH, 0},
      {Str(u""), VT_I4, DISP_E_TYPEMISMATCH, 0}, {Str(u"True"), VT_BOOL, S_OK, -1}, {Str(u"false"), VT_BOOL, S_OK, 0},
      {Str(u"99999"), VT_I2, DISP_E_OVERFLOW, 0}, {Date(45000.75), VT_R8, S_OK, 45000.75},
      {Make(VT_NULL), VT_I4, DISP_E_TYPEMISMATCH, 0},
  };
  for (auto& c : cases) {
    VARIANT out;
    VariantInit(&out);
    HRESULT hr = VariantChangeType(&out, &c.in, 0, c.to);
    EXPECT_EQ(hr, c.hr) << "from " << c.in.vt << " to " << c.to;
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(out.vt, c.to);
      // Reads the union member for the target type. Any other target falls back to fltVal, the
      // VT_R4 member.
      double got = c.to == VT_I2 ? out.iVal : c.to == VT_I4 ? out.lVal : c.to == VT_UI1 ? out.bVal
                 : c.to == VT_BOOL ? out.boolVal : c.to == VT_R8 ? out.dblVal : out.fltVal;
      EXPECT_EQ(got, c.expect) << "from " << c.in.vt << " to " << c.to;
    } else {
      EXPECT_EQ(out.vt, VT_EMPTY);  // a failed conversion leaves the target alone
    }
    VariantClear(&c.in);
    VariantClear(&out);
  }
}

TEST(Variant, TextForms) {
  EXPECT_EQ(AsText(I4(-12)), u"-12");
  // The shortest form that reads back is printed, so 0.1 does not carry binary noise.
  EXPECT_EQ(AsText(R8(0.1)), u"0.1");
  EXPECT_EQ(AsText(R8(1e20)), u"1E+20");
  EXPECT_EQ(AsText(R8(2.5)), u"2.5");
  EXPECT_EQ(AsText(R4(0.1f)), u"0.1");
  // Without VARIANT_ALPHABOOL, true prints as its number, -1.
  EXPECT_EQ(AsText(Bool(true)), u"-1");
  EXPECT_EQ(AsText(Bool(true), VARIANT_ALPHABOOL), u"True");
  EXPECT_EQ(AsText(Make(VT_EMPTY)), u"");
  // A value below one prints the time alone, and a whole number prints the date alone. 0.25 of a
  // day is 6 AM.
  EXPECT_EQ(AsText(Date(0.5)), u"12:00:00 PM");
  EXPECT_EQ(AsText(Date(2.0)), u"1/1/1900");
  EXPECT_EQ(AsText(Date(36526.25)), u"1/1/2000 6:00:00 AM");
  VARIANT e = Make(VT_ERROR);
  e.scode = E_FAIL;
  // VT_ERROR has no text form, so the conversion fails.
  EXPECT_EQ(AsText(e), u"<failed>");
}

TEST(Variant, DatesFollowTheEpochAndParseBack) {
  SYSTEMTIME st{};
  st.wYear = 2026;
  st.wMonth = 12;
  st.wDay = 13;
  st.wHour = 18;
  double d = 0;
  ASSERT_TRUE(SystemTimeToVariantTime(&st, &d));
  // The fraction 0.75 is 18 of 24 hours.
  EXPECT_DOUBLE_EQ(d, 46369.75);
  SYSTEMTIME back{};
  ASSERT_TRUE(VariantTimeToSystemTime(d, &back));
  EXPECT_EQ(back.wYear, 2026);
  EXPECT_EQ(back.wDay, 13);
  EXPECT_EQ(back.wHour, 18);
  EXPECT_EQ(back.wDayOfWeek, 0);  // a Sunday

  // Before the epoch the fraction still counts forward: -1.25 is 29 Dec 1899, 6:00.
  ASSERT_TRUE(VariantTimeToSystemTime(-1.25, &back));
  EXPECT_EQ(back.wDay, 29);
  EXPECT_EQ(back.wHour, 6);
  // Fields in SYSTEMTIME order are year, month, day of week, day, then the time. The day of week
  // is 0 here.
  st = {1899, 12, 0, 29, 6, 0, 0, 0};
  ASSERT_TRUE(SystemTimeToVariantTime(&st, &d));
  EXPECT_DOUBLE_EQ(d, -1.25);

  st = {2026, 2, 0, 29, 0, 0, 0, 0};  // no such day
  EXPECT_FALSE(SystemTimeToVariantTime(&st, &d));

  // US text, ISO with a space and ISO with T all parse to the same value.
  const char16_t* texts[] = {u"12/13/2026 6:00:00 PM", u"2026-12-13 18:00", u"2026-12-13T18:00:00"};
  for (const char16_t* t : texts) {
    VARIANT s = Str(t), out;
    VariantInit(&out);
    // Only the first five characters are printed to name the failing case.
    ASSERT_EQ(VariantChangeType(&out, &s, 0, VT_DATE), S_OK) << std::string(t, t + 5);
    EXPECT_DOUBLE_EQ(out.date, 46369.75);
    VariantClear(&s);
  }
  VARIANT s = Str(u"13/13/2026"), out;
  VariantInit(&out);
  // Month 13 does not parse.
  EXPECT_EQ(VariantChangeType(&out, &s, 0, VT_DATE), DISP_E_TYPEMISMATCH);
  VariantClear(&s);
  VARIANT big = R8(3e6);
  // 3e6 days is beyond the date range.
  EXPECT_EQ(VariantChangeType(&out, &big, 0, VT_DATE), DISP_E_OVERFLOW);
}

TEST(Variant, CopyClearAndInPlaceChangeOwnTheirParts) {
  // Lives on the stack, and Release never deletes it. refs only records the calls for the checks.
  struct Counted : IUnknown {
    ULONG refs = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
      if (riid != IID_IUnknown) return *ppv = nullptr, E_NOINTERFACE;
      *ppv = this;
      AddRef();
      return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  } obj;
  VARIANT a = Make(VT_UNKNOWN), b;
  a.punkVal = &obj;
  // The AddRef stands for a's own reference, making 2, and the copy adds a third.
  obj.AddRef();
  VariantInit(&b);
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  EXPECT_EQ(obj.refs, 3u);
  VariantClear(&a);
  VariantClear(&b);
  // Each clear released one reference.
  EXPECT_EQ(obj.refs, 1u);

  VARIANT s = Str(u"text"), t = I4(1);
  // t's old value is cleared, which frees nothing for an I4, and the string is duplicated.
  ASSERT_EQ(VariantCopy(&t, &s), S_OK);
  EXPECT_NE(t.bstrVal, s.bstrVal);  // a copy of its own
  VariantClear(&s);
  EXPECT_EQ(std::u16string(t.bstrVal), u"text");
  // Changing in place frees the old string.
  VARIANT n = Str(u"17");
  // Source and target are the same variant.
  ASSERT_EQ(VariantChangeType(&n, &n, 0, VT_I2), S_OK);
  EXPECT_EQ(n.vt, VT_I2);
  EXPECT_EQ(n.iVal, 17);
  VariantClear(&t);

  // By-reference sources are read through.
  LONG target = 300;
  // With VT_BYREF, plVal points at target, and the conversion reads 300 through it, which fits in
  // VT_I2.
  VARIANT r = Make(VT_I4 | VT_BYREF);
  r.plVal = &target;
  VARIANT out;
  VariantInit(&out);
  ASSERT_EQ(VariantChangeType(&out, &r, 0, VT_I2), S_OK);
  EXPECT_EQ(out.iVal, 300);
  VARIANT bad = Make(0x7F);
  // An invalid type code is refused by both clear and change.
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantChangeType(&out, &bad, 0, VT_I4), DISP_E_BADVARTYPE);
}

}  // namespace
