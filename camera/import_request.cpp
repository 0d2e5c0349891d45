/*
 * Creates and tears down a reference-counted import request, and moves its two sinks between
 * threads as marshalled streams. Create makes the two manual-reset events, the object and the
 * event-sink stream, and the destructor closes them all. Both fetch methods share Fetch, which
 * unmarshals a stream under the stream lock and marshals the sink back into it. AttachErrorSink
 * swaps the error stream under that same lock.
 */
#include "camera/import_request.h"

#include <new>
#include <utility>

#include "framework/critical_section_lock.h"
#include "platform/combase.h"

CImportRequest* CImportRequest::Create(LONG context, IOSRInputEventSink* sink, HRESULT* hr) {
  HANDLE cancel = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE acknowledged = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!cancel || !acknowledged) {
    if (cancel) CloseHandle(cancel);
    if (acknowledged) CloseHandle(acknowledged);
    *hr = E_OUTOFMEMORY;
    return nullptr;
  }
  auto* request = new (std::nothrow) CImportRequest(context, cancel, acknowledged);
  if (!request) {
    CloseHandle(cancel);
    CloseHandle(acknowledged);
    *hr = E_OUTOFMEMORY;
    return nullptr;
  }
  *hr = CoMarshalInterThreadInterfaceInStream(IID_IOSRInputEventSink, sink, &request->eventStream_);
  if (FAILED(*hr)) {
    // The constructor and destructor are private, so the one reference taken at creation is
    // dropped here instead. The count goes from 1 to 0, and the destructor closes both events.
    request->Release();
    return nullptr;
  }
  return request;
}

CImportRequest::CImportRequest(LONG context, HANDLE cancel, HANDLE acknowledged)
    : context_(context), cancel_(cancel), cancelAcknowledged_(acknowledged) {
  InitializeCriticalSection(&streamLock_);
}

CImportRequest::~CImportRequest() {
  eventSink.Reset();
  errorSink.Reset();
  // A stream released unread gives its reference back on the sink's thread.
  if (eventStream_) eventStream_->Release();
  if (errorStream_) errorStream_->Release();
  DeleteCriticalSection(&streamLock_);
  CloseHandle(cancel_);
  CloseHandle(cancelAcknowledged_);
}

ULONG CImportRequest::Release() {
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

template <class I>
ComPtr<I> CImportRequest::Fetch(IStream** stream, REFIID iid) {
  CCriticalSectionLock lock(&streamLock_);
  if (!*stream) return {};
  ComPtr<I> sink;
  IStream* old = std::exchange(*stream, nullptr);
  // A failed unmarshal has still consumed the old stream, so this fetch and every later one return
  // null.
  if (FAILED(CoGetInterfaceAndReleaseStream(old, iid, sink.ReleaseAndGetVoidAddressOf())) || !sink) return {};
  if (FAILED(CoMarshalInterThreadInterfaceInStream(iid, sink.Get(), stream))) *stream = nullptr;
  return sink;
}

ComPtr<IOSRInputEventSink> CImportRequest::FetchEventSink() {
  return Fetch<IOSRInputEventSink>(&eventStream_, IID_IOSRInputEventSink);
}

ComPtr<IOSRErrorSink> CImportRequest::FetchErrorSink() { return Fetch<IOSRErrorSink>(&errorStream_, IID_IOSRErrorSink); }

HRESULT CImportRequest::AttachErrorSink(IOSRErrorSink* sink) {
  IStream* fresh = nullptr;
  if (sink) {
    HRESULT hr = CoMarshalInterThreadInterfaceInStream(IID_IOSRErrorSink, sink, &fresh);
    if (FAILED(hr)) return hr;
  }
  IStream* old;
  {
    CCriticalSectionLock lock(&streamLock_);
    // Only the swap is under the lock. Marshalling happens before it and the old stream is
    // released after it, which keeps COM calls out of the lock.
    old = std::exchange(errorStream_, fresh);
  }
  if (old) old->Release();
  return S_OK;
}
