/*
 * Two small reference-counted sinks that the control hands to the camera object. The error sink
 * acknowledges every report by calling Done. The input-event sink forwards operation start,
 * progress and completion to the control through the control_ pointer.
 */
#include "control/activex_sinks.h"

#include "control/vx410_activex.h"

// ---- error sink ------------------------------------------------------------------

HRESULT CActiveXErrorSink::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != IID_IOSRErrorSink) return E_NOINTERFACE;
  *ppv = static_cast<IOSRErrorSink*>(this);
  AddRef();
  return S_OK;
}

ULONG CActiveXErrorSink::AddRef() { return ++refs_; }

ULONG CActiveXErrorSink::Release() {
  // The decremented count is kept in a local, so nothing reads a member after delete this runs on
  // the last release.
  ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

HRESULT CActiveXErrorSink::ReportError(REFCLSID, LONG, IOSRErrorCorrection* error) {
  if (!error) return E_POINTER;
  LONG kind = OSR_ERROR_INFORMATION;
  error->GetKind(&kind);
  // Every kind is answered the same way: done, no response chosen.
  error->Done();
  return S_OK;
}

// ---- input-event sink ---------------------------------------------------------------

HRESULT CActiveXInputEventSink::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != IID_IOSRInputEventSink) return E_NOINTERFACE;
  *ppv = static_cast<IOSRInputEventSink*>(this);
  AddRef();
  return S_OK;
}

ULONG CActiveXInputEventSink::AddRef() { return ++refs_; }

ULONG CActiveXInputEventSink::Release() {
  ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

HRESULT CActiveXInputEventSink::OperationStart(LONG context) {
  // The pointer is tested on each call because Detach clears it when the control lets the sink go;
  // from then on each event returns S_OK and does nothing.
  if (control_) control_->OnOperationStart(context);
  return S_OK;
}

HRESULT CActiveXInputEventSink::Progress(LONG context, SHORT percent) {
  if (control_) control_->OnProgress(context, percent);
  return S_OK;
}

HRESULT CActiveXInputEventSink::OperationComplete(LONG context) {
  if (control_) control_->OnOperationComplete(context);
  return S_OK;
}
