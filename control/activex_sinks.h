// The control's two sinks on the camera object: the error sink, which
// acknowledges every error report at once, and the input-event sink, which
// passes the progress of an asynchronous operation on to the control through
// a plain back pointer that the control clears before it lets the sink go.
#pragma once

#include <atomic>

#include "framework/osr_interfaces.h"

class CVX410ActiveX;

class CActiveXErrorSink final : public IOSRErrorSink {
 public:
  // With a count of 1, for the control. It needs nothing of the control.
  CActiveXErrorSink() = default;

  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  // The control learns of a failure from the failing call's result, so the
  // report is acknowledged at once, whatever its kind, and the camera goes on.
  STDMETHOD(ReportError)(REFCLSID reporter, LONG context, IOSRErrorCorrection* error) override;

 private:
  ~CActiveXErrorSink() = default;
  std::atomic<ULONG> refs_{1};
};

class CActiveXInputEventSink final : public IOSRInputEventSink {
 public:
  // With a count of 1, for the control.
  explicit CActiveXInputEventSink(CVX410ActiveX* control) : control_(control) {}
  void Detach() { control_ = nullptr; }

  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  // Each does nothing once the control is gone, and always answers 0.
  STDMETHOD(OperationStart)(LONG context) override;
  STDMETHOD(Progress)(LONG context, SHORT percent) override;
  STDMETHOD(OperationComplete)(LONG context) override;

 private:
  ~CActiveXInputEventSink() = default;
  std::atomic<ULONG> refs_{1};
  CVX410ActiveX* control_;
};
