// Late-bound calls the way a script host makes them: members found by name
// with GetIDsOfNames and called with Invoke and VARIANT arguments.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/com.h"
#include "platform/windows.h"
#include "platform/comptr.h"

namespace vx410tool {

// UTF-8 to and from the UTF-16 text that crosses COM.
std::u16string Wide(const std::string& text);
std::string Narrow(const OLECHAR* text, size_t length);

// A VARIANT that clears itself.
class Variant {
 public:
  Variant() { VariantInit(&v_); }
  ~Variant() { VariantClear(&v_); }
  // Some system headers declare the source of a copy without const; it is
  // only read.
  Variant(const Variant& o) {
    VariantInit(&v_);
    VariantCopy(&v_, const_cast<VARIANT*>(&o.v_));
  }
  Variant& operator=(const Variant& o) {
    if (this != &o) VariantCopy(&v_, const_cast<VARIANT*>(&o.v_));
    return *this;
  }

  static Variant I2(SHORT value);
  static Variant I4(LONG value);
  static Variant R8(double value);
  static Variant Bool(bool value);
  static Variant Date(DATE value);
  static Variant Str(const std::string& text);

  // A command-line argument typed as a script's literal would be: a whole
  // number is VT_I2 when it fits, else VT_I4; a decimal number VT_R8; true or
  // false VT_BOOL; anything else a string. A prefix forces the type:
  // i2:, i4:, r4:, r8:, bool:, date: (YYYY-MM-DD[ HH:MM[:SS]] or now), str:.
  // False with a message when a forced value does not fit its type.
  static bool FromArgument(const std::string& text, Variant* out, std::string* error);

  VARTYPE Type() const { return v_.vt; }
  VARIANT* Get() { return &v_; }
  const VARIANT* Get() const { return &v_; }

  // Conversions for reading results; false when the value does not convert.
  bool ToLong(long* value) const;
  bool ToDouble(double* value) const;
  std::string ToText() const;
  nlohmann::ordered_json ToJson() const;
  static const char* TypeName(VARTYPE vt);

 private:
  VARIANT v_;
};

// Text of an Automation date: "YYYY-MM-DD HH:MM:SS" (the 'T' form with iso).
std::string DateText(DATE date, bool iso = false);
// Parses "now", "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS]" (or with 'T').
bool ParseDate(const std::string& text, DATE* date);

// An IDispatch driven by member name. Identifiers are looked up once.
class Automation {
 public:
  Automation() = default;
  explicit Automation(ComPtr<IDispatch> object) : object_(std::move(object)) {}

  IDispatch* Object() const { return object_.Get(); }
  // DISP_E_UNKNOWNNAME when the object has no such member.
  HRESULT IdOf(const std::string& member, DISPID* id);
  // Calls `member` with the arguments in natural order (first argument
  // first). A put passes the last argument as the value put. On a failure
  // with exception information its description goes to *exception.
  HRESULT Invoke(const std::string& member, WORD flags, const std::vector<Variant>& args, Variant* result,
                 std::string* exception = nullptr);

 private:
  ComPtr<IDispatch> object_;
  std::map<std::string, DISPID> ids_;
};

// "0x80004005".
std::string HresultText(HRESULT hr);

}  // namespace vx410tool
