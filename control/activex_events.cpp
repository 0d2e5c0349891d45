// The control's event connection point (_VX410Events; the hosting's
// container lists it) and the firing of the events, in connection order, on
// the thread that calls: the host's, where the camera's notifications arrive.
#include <algorithm>

#include "control/vx410_activex.h"

HRESULT CVX410ActiveX::Advise(REFIID iid, IUnknown* sink, DWORD* cookie) {
  if (iid == DIID__VX410Events) {
    // An event sink answers the event interface, as an IDispatch.
    ComPtr<IDispatch> events;
    if (FAILED(sink->QueryInterface(DIID__VX410Events, events.ReleaseAndGetVoidAddressOf())) || !events)
      return CONNECT_E_CANNOTCONNECT;
    *cookie = ++nextCookie_;
    eventSinks_.emplace_back(*cookie, std::move(events));
    return S_OK;
  }
  return CONNECT_E_NOCONNECTION;
}

namespace {

template <class Sinks>
HRESULT RemoveConnection(Sinks& sinks, DWORD cookie) {
  auto it = std::find_if(sinks.begin(), sinks.end(), [cookie](const auto& s) { return s.first == cookie; });
  if (it == sinks.end()) return CONNECT_E_NOCONNECTION;
  // The sink is released after it has left the list: its release may call back.
  auto sink = std::move(it->second);
  sinks.erase(it);
  return S_OK;
}

template <class Sinks>
HRESULT ListConnections(const Sinks& sinks, IEnumConnections** ppEnum) {
  std::vector<CONNECTDATA> list;
  for (const auto& [cookie, sink] : sinks) list.push_back(CONNECTDATA{sink.Get(), cookie});
  return CEnumConnections::Make(std::move(list), 0, ppEnum);
}

}  // namespace

HRESULT CVX410ActiveX::Unadvise(REFIID iid, DWORD cookie) {
  if (iid == DIID__VX410Events) return RemoveConnection(eventSinks_, cookie);
  return CONNECT_E_NOCONNECTION;
}

HRESULT CVX410ActiveX::EnumConnections(REFIID iid, IEnumConnections** ppEnum) {
  if (!ppEnum) return E_POINTER;
  if (iid == DIID__VX410Events) return ListConnections(eventSinks_, ppEnum);
  return CONNECT_E_NOCONNECTION;
}

void CVX410ActiveX::FireEvent(DISPID dispid, const VARIANT* argument) {
  // The container has frozen the events.
  if (hosting_.EventsFrozen()) return;
  // A handler may connect, disconnect or release: the control and the sinks
  // of this firing are held until it is done.
  ComPtr<IUnknown> keep(outer_);
  std::vector<ComPtr<IDispatch>> sinks;
  for (const auto& [cookie, sink] : eventSinks_) sinks.push_back(sink);
  for (const ComPtr<IDispatch>& sink : sinks) {
    VARIANT arg;
    if (argument) arg = *argument;
    DISPPARAMS params{argument ? &arg : nullptr, nullptr, argument ? 1u : 0u, 0};
    sink->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
  }
}

void CVX410ActiveX::FireProgress(SHORT percent) {
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_I2;
  arg.iVal = percent;
  FireEvent(DISPID_VX410_PROGRESS, &arg);
}

void CVX410ActiveX::OnOperationStart(LONG) {
  FireEvent(DISPID_VX410_OPERATIONSTART, nullptr);
  lastProgress_ = 0;
  FireProgress(0);
}

void CVX410ActiveX::OnProgress(LONG, SHORT percent) {
  // Each percentage is sent once.
  if (percent == static_cast<SHORT>(lastProgress_ & 0xFFFF)) return;
  lastProgress_ = percent;
  FireProgress(percent);
}
