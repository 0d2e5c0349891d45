// A minimal host of the control, as a script engine is one: it calls members by
// name through IDispatch, with Automation arguments, reads LastError after
// every call, and sinks _VX410Events, recording each event with the thread
// it arrived on. Events arrive while the host pumps its message queue.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "platform/com.h"
#include "platform/comptr.h"
#include "platform/winuser.h"

namespace controltest {

// An owned VARIANT.
class Var {
 public:
  Var() { VariantInit(&v_); }
  Var(int value) : Var() {  // NOLINT: scripts pass plain numbers as VT_I4
    v_.vt = VT_I4;
    v_.lVal = value;
  }
  static Var I2(SHORT value) {
    Var r;
    r.v_.vt = VT_I2;
    r.v_.iVal = value;
    return r;
  }
  static Var R8(double value) {
    Var r;
    r.v_.vt = VT_R8;
    r.v_.dblVal = value;
    return r;
  }
  static Var Date(double value) {
    Var r;
    r.v_.vt = VT_DATE;
    r.v_.date = value;
    return r;
  }
  Var(const char16_t* text) : Var() {  // NOLINT
    v_.vt = VT_BSTR;
    v_.bstrVal = SysAllocString(text);
  }
  Var(const std::u16string& text) : Var() {  // NOLINT
    v_.vt = VT_BSTR;
    v_.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  }
  Var(const Var& o) : Var() { VariantCopy(&v_, &o.v_); }
  Var& operator=(const Var& o) {
    if (this != &o) VariantCopy(&v_, &o.v_);
    return *this;
  }
  ~Var() { VariantClear(&v_); }

  VARIANT* get() { return &v_; }
  const VARIANT& operator*() const { return v_; }
  VARTYPE vt() const { return v_.vt; }
  LONG Long() const;
  double Double() const;
  std::u16string Text() const { return v_.vt == VT_BSTR && v_.bstrVal ? std::u16string(v_.bstrVal, SysStringLen(v_.bstrVal)) : u""; }
  std::string Narrow() const;

 private:
  VARIANT v_;
};

// What one call gave: the member's own result (the scode of DISP_E_EXCEPTION,
// or the dispatch error itself) and the value.
struct Result {
  HRESULT hr = E_FAIL;
  Var value;
};

struct Event {
  DISPID dispid;
  int percent;  // Progress only
  DWORD thread;
};

class ControlHost {
 public:
  ControlHost() = default;
  ControlHost(const ControlHost&) = delete;
  ControlHost& operator=(const ControlHost&) = delete;
  ~ControlHost() { Release(); }

  // Takes the control's IDispatch (from CoCreateInstance or another maker)
  // and connects the event sink to its _VX410Events point.
  void Attach(IDispatch* control);
  void Release();
  IDispatch* Control() const { return control_.Get(); }

  // A method or a property get (with its arguments), by name.
  Result Call(const char16_t* name, std::initializer_list<Var> args = {});
  Result Get(const char16_t* name, std::initializer_list<Var> args = {}) { return Call(name, args); }
  // A property put.
  HRESULT Put(const char16_t* name, const Var& value);
  LONG LastError();
  std::string LastErrorString(LONG code);

  // Calls Invoke directly.
  HRESULT Invoke(DISPID id, WORD flags, std::vector<Var> reversedArgs, std::vector<DISPID> named, VARIANT* result,
                 EXCEPINFO* info, UINT* argErr);
  DISPID Id(const char16_t* name);

  // Pumps this thread's messages until `done` or a generous limit (a hang
  // guard, not a measure of speed); false at the limit.
  static bool PumpUntil(const std::function<bool()>& done);
  bool WaitForComplete(size_t completions = 1);

  std::vector<Event> events;
  size_t Completions() const;
  void ClearEvents() { events.clear(); }

 private:
  class Sink;
  ComPtr<IDispatch> control_;
  Sink* sink_ = nullptr;
  DWORD cookie_ = 0;
};

}  // namespace controltest
