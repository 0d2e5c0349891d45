/*
 * Receives the control's automation events and records them for the tool. EventConnection locates
 * the control's event connection point, advises a reference-counted EventSink on it, and keeps the
 * point, sink and cookie so that Disconnect can unadvise and release them. The sink sets started
 * and completed flags and forwards Progress values to a callback; Reset, Started, Completed and
 * OnProgress read and set these through the connection. PumpMessages dispatches the thread's
 * queued messages, which is how the control's calls into the sink are delivered.
 */
#include "tools/vx410/events.h"

#include <atomic>
#include <new>

#include "platform/winuser.h"

namespace vx410tool {

namespace {

// These are the DISPIDs Invoke handles; any other id gets DISP_E_MEMBERNOTFOUND.
constexpr DISPID kProgress = 1;
constexpr DISPID kOperationStart = 2;
constexpr DISPID kOperationComplete = 3;

}  // namespace

// The dispinterface sink: answers for IUnknown, IDispatch and the control's
// event interface, and records what it is told. Events arrive on this
// thread while it pumps messages.
class EventSink final : public IDispatch {
 public:
  explicit EventSink(const IID& events) : events_(events) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // Also answering for the event IID it was advised with lets the connection point's own
    // QueryInterface for that interface succeed.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, events_)) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // The count starts at 1, held by EventConnection, so the sink is deleted only after both that
  // reference and the connection point's reference are released.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    // No exception may leave here: the caller is the control.
    try {
      switch (id) {
        case kProgress: {
          // DISPPARAMS holds arguments in reverse order, so the first argument is rgvarg[cArgs -
          // 1].
          if (!params || params->cArgs < 1) return DISP_E_BADPARAMCOUNT;
          VARIANT percent;
          VariantInit(&percent);
          // VariantChangeType coerces, for example, a VT_I2 or the string "42" to VT_I4; the
          // result holds no resource, so no VariantClear is needed.
          if (FAILED(VariantChangeType(&percent, &params->rgvarg[params->cArgs - 1], 0, VT_I4)))
            return DISP_E_TYPEMISMATCH;
          // With no callback set, Progress is accepted and ignored.
          if (progress) progress(static_cast<int>(percent.lVal));
          return S_OK;
        }
        case kOperationStart:
          started = true;
          return S_OK;
        case kOperationComplete:
          completed = true;
          return S_OK;
        default:
          return DISP_E_MEMBERNOTFOUND;
      }
    } catch (...) {
      return E_UNEXPECTED;
    }
  }

  bool started = false;
  bool completed = false;
  std::function<void(int)> progress;

 private:
  // Because the destructor is private, only Release can delete the sink.
  ~EventSink() = default;
  const IID events_;
  std::atomic<ULONG> refs_{1};
};

HRESULT EventConnection::Advise(IConnectionPoint* point, const IID& events) {
  // With nothrow new, running out of memory becomes E_OUTOFMEMORY instead of an exception.
  auto* sink = new (std::nothrow) EventSink(events);
  if (!sink) return E_OUTOFMEMORY;
  DWORD cookie = 0;
  HRESULT hr = point->Advise(static_cast<IDispatch*>(sink), &cookie);
  if (FAILED(hr)) {
    // Drops the initial reference, which deletes the sink unless the point kept one of its own.
    sink->Release();
    return hr;
  }
  // Members are set only on success; a failed Advise leaves the connection empty, since Connect
  // disconnected first.
  point_ = ComPtr<IConnectionPoint>(point);
  sink_ = sink;
  cookie_ = cookie;
  return S_OK;
}

HRESULT EventConnection::Connect(IDispatch* control) {
  // Drops any earlier connection, so Connect may be called again.
  Disconnect();
  ComPtr<IConnectionPointContainer> container;
  HRESULT hr = control->QueryInterface(IID_IConnectionPointContainer, container.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  // As a script host does: the class names its default event interface.
  ComPtr<IProvideClassInfo2> info;
  // A missing IProvideClassInfo2, a failed GetGUID, or an unknown connection point falls through
  // to the enumeration below.
  IID events{};
  if (SUCCEEDED(control->QueryInterface(IID_IProvideClassInfo2, info.ReleaseAndGetVoidAddressOf())) &&
      SUCCEEDED(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events))) {
    ComPtr<IConnectionPoint> point;
    if (SUCCEEDED(container->FindConnectionPoint(events, point.ReleaseAndGetAddressOf())))
      return Advise(point.Get(), events);
  }
  // Otherwise the one connection point that is not for property changes.
  ComPtr<IEnumConnectionPoints> points;
  hr = container->EnumConnectionPoints(points.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  IConnectionPoint* point = nullptr;
  ULONG fetched = 0;
  while (points->Next(1, &point, &fetched) == S_OK && fetched == 1) {
    // Attach takes ownership of the reference Next returned, so each skipped point is released at
    // the end of its iteration.
    ComPtr<IConnectionPoint> held = ComPtr<IConnectionPoint>::Attach(point);
    IID iid{};
    // Points whose interface cannot be read, and property-notification points, are skipped; the
    // first remaining one is used.
    if (FAILED(held->GetConnectionInterface(&iid)) || IsEqualIID(iid, IID_IPropertyNotifySink)) continue;
    return Advise(held.Get(), iid);
  }
  return CONNECT_E_NOCONNECTION;
}

void EventConnection::Disconnect() {
  // Unadvise comes before the sink is released, so the control drops its reference and stops
  // calling before ours goes.
  if (point_) point_->Unadvise(cookie_);
  point_.Reset();
  cookie_ = 0;
  if (sink_) sink_->Release();
  sink_ = nullptr;
}

// Clears only the flags; the progress callback stays set.
void EventConnection::Reset() {
  if (!sink_) return;
  sink_->started = false;
  sink_->completed = false;
}

bool EventConnection::Started() const { return sink_ && sink_->started; }
bool EventConnection::Completed() const { return sink_ && sink_->completed; }

void EventConnection::OnProgress(std::function<void(int)> callback) {
  if (sink_) sink_->progress = std::move(callback);
}

void PumpMessages(DWORD milliseconds) {
  // Returns as soon as any input is queued or the timeout passes, then drains every queued
  // message; an empty queue costs the full wait.
  MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds, QS_ALLINPUT);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

}  // namespace vx410tool
