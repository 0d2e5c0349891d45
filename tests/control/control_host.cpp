/*
 * Implements the script-like host. Attach creates a Sink and advises it on the control's event
 * point. Call and Put look up each member's DISPID by name, pass through Invoke and unwrap
 * DISP_E_EXCEPTION into its scode. Events fired into the sink are appended to events with their
 * arriving thread. Release unadvises and detaches the sink, so calls that reach it later no longer
 * touch the host. PumpUntil dispatches this thread's messages while a caller waits for a
 * condition, such as a number of completion events.
 */
#include "control_host.h"

#include <algorithm>

#include "control/vx410_interfaces.h"

namespace controltest {

LONG Var::Long() const {
  VARIANT out;
  VariantInit(&out);
  // -99999 is the sentinel for a value that does not convert, for example a BSTR that is not a
  // number.
  if (FAILED(VariantChangeType(&out, &v_, 0, VT_I4))) return -99999;
  return out.lVal;
}

double Var::Double() const {
  VARIANT out;
  VariantInit(&out);
  if (FAILED(VariantChangeType(&out, &v_, 0, VT_R8))) return -99999;
  return out.dblVal;
}

std::string Var::Narrow() const {
  std::string s;
  // Each UTF-16 unit becomes one char, and any at or above 0x80 becomes '?', so u"é1" narrows to
  // "?1".
  for (char16_t c : Text()) s += c < 0x80 ? static_cast<char>(c) : '?';
  return s;
}

// The event sink: the dispinterface of the control's events.
class ControlHost::Sink final : public IDispatch {
 public:
  explicit Sink(ControlHost* host) : host_(host) {}
  // Detach lets the sink outlive the host: if the control still holds a reference and fires, the
  // event is dropped instead of written through a stale pointer.
  void Detach() { host_ = nullptr; }

  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IDispatch && riid != DIID__VX410Events) return E_NOINTERFACE;
    *ppv = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  // The count starts at 1 for the reference sink_ holds; the private destructor means only Release
  // can delete the sink.
  STDMETHOD_(ULONG, Release)() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  STDMETHOD(GetTypeInfoCount)(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo** info) override {
    *info = nullptr;
    return E_NOTIMPL;
  }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHOD(Invoke)(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                    UINT*) override {
    // How the control fires: a method call, no result asked for.
    EXPECT_EQ(riid, IID_NULL);
    EXPECT_EQ(flags, DISPATCH_METHOD);
    EXPECT_EQ(result, nullptr);
    // percent stays -1 for every event but progress.
    Event e{id, -1, GetCurrentThreadId()};
    if (id == DISPID_VX410_PROGRESS) {
      EXPECT_EQ(params->cArgs, 1u);
      EXPECT_EQ(params->rgvarg[0].vt, VT_I2);
      // The single argument is at index 0; rgvarg is in reverse order, so with more arguments
      // index 0 would be the last.
      e.percent = params->rgvarg[0].iVal;
    } else {
      EXPECT_EQ(params->cArgs, 0u);
    }
    if (host_) host_->events.push_back(e);
    return S_OK;
  }

 private:
  ~Sink() = default;
  std::atomic<ULONG> refs_{1};
  ControlHost* host_;
};

void ControlHost::Attach(IDispatch* control) {
  // Releasing first unadvises any earlier control, so attaching twice leaves no stale connection.
  Release();
  control_ = ComPtr<IDispatch>(control);
  // sink_ owns the sink's initial reference; Advise gives the control its own.
  sink_ = new Sink(this);
  ComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(control->QueryInterface(IID_IConnectionPointContainer, container.ReleaseAndGetVoidAddressOf()), S_OK);
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(DIID__VX410Events, point.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(point->Advise(static_cast<IDispatch*>(sink_), &cookie_), S_OK);
}

void ControlHost::Release() {
  if (control_ && cookie_) {
    ComPtr<IConnectionPointContainer> container;
    ComPtr<IConnectionPoint> point;
    if (SUCCEEDED(control_->QueryInterface(IID_IConnectionPointContainer, container.ReleaseAndGetVoidAddressOf())) &&
        SUCCEEDED(container->FindConnectionPoint(DIID__VX410Events, point.ReleaseAndGetAddressOf())))
      point->Unadvise(cookie_);
  }
  // A cookie of zero means no connection, and it is reset even if the connection point could not
  // be reached.
  cookie_ = 0;
  if (sink_) {
    sink_->Detach();
    sink_->Release();
    sink_ = nullptr;
  }
  control_.Reset();
}

DISPID ControlHost::Id(const char16_t* name) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  // On failure id stays DISPID_UNKNOWN and is passed on, so a wrong name fails both here and in
  // Invoke.
  EXPECT_EQ(control_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK) << "no member named this";
  return id;
}

HRESULT ControlHost::Invoke(DISPID id, WORD flags, std::vector<Var> reversedArgs, std::vector<DISPID> named,
                            VARIANT* result, EXCEPINFO* info, UINT* argErr) {
  std::vector<VARIANT> raw;
  // raw holds shallow copies; the Vars in reversedArgs still own any BSTRs and live until Invoke
  // returns, so raw must not be cleared.
  for (Var& v : reversedArgs) raw.push_back(*v);
  DISPPARAMS params{raw.empty() ? nullptr : raw.data(), named.empty() ? nullptr : named.data(),
                    static_cast<UINT>(raw.size()), static_cast<UINT>(named.size())};
  return control_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, info, argErr);
}

Result ControlHost::Call(const char16_t* name, std::initializer_list<Var> args) {
  Result r;
  std::vector<Var> reversed(args.begin(), args.end());
  // IDispatch takes positional arguments last-first: {port, 0, I2(0)} reaches Invoke as [I2(0), 0,
  // port].
  std::reverse(reversed.begin(), reversed.end());
  EXCEPINFO info{};
  UINT argErr = 0;
  // As script engines call: either a method or a property get.
  HRESULT hr = Invoke(Id(name), DISPATCH_METHOD | DISPATCH_PROPERTYGET, std::move(reversed), {}, r.value.get(), &info,
                      &argErr);
  r.hr = hr == DISP_E_EXCEPTION ? info.scode : hr;
  // The EXCEPINFO strings belong to the caller; zero-initialised fields stay null when unused,
  // which SysFreeString accepts.
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  return r;
}

HRESULT ControlHost::Put(const char16_t* name, const Var& value) {
  EXCEPINFO info{};
  UINT argErr = 0;
  // A property put must name its one argument DISPID_PROPERTYPUT.
  HRESULT hr = Invoke(Id(name), DISPATCH_PROPERTYPUT, {value}, {DISPID_PROPERTYPUT}, nullptr, &info, &argErr);
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  return hr == DISP_E_EXCEPTION ? info.scode : hr;
}

LONG ControlHost::LastError() {
  Result r = Get(u"LastError");
  EXPECT_EQ(r.hr, S_OK);
  // Gives -99999 if the LastError value does not convert to a long.
  return r.value.Long();
}

std::string ControlHost::LastErrorString(LONG code) {
  Result r = Get(u"LastErrorString", {Var(static_cast<int>(code))});
  EXPECT_EQ(r.hr, S_OK);
  return r.value.Narrow();
}

bool ControlHost::PumpUntil(const std::function<bool()>& done) {
  // 120000 ms is the two-minute hang guard.
  const ULONGLONG limit = GetTickCount64() + 120000;
  while (!done()) {
    if (GetTickCount64() > limit) return false;
    // Waits up to 20 ms for input, so the loop does not spin; done is checked again after each
    // pass.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG msg;
    // Drains every queued message; the control's events reach the sink while these are dispatched.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  return true;
}

size_t ControlHost::Completions() const {
  size_t n = 0;
  for (const Event& e : events) n += e.dispid == DISPID_VX410_OPERATIONCOMPLETE;
  return n;
}

bool ControlHost::WaitForComplete(size_t completions) {
  // Counts every completion since the last ClearEvents, so after two operations the caller waits
  // for 2.
  return PumpUntil([&] { return Completions() >= completions; });
}

}  // namespace controltest
