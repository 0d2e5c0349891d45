// A request of the import engine: one per connection to the camera's
// event-sink connection point, named by that connection's cookie (the
// context of every asynchronous call), serving one asynchronous operation.
#pragma once

#include <atomic>
#include <string>

#include "framework/osr_interfaces.h"
#include "platform/comptr.h"
#include "platform/kernel.h"

// Request kinds.
enum : LONG {
  OSR_REQUEST_TAKE_PICTURE = 1,
  OSR_REQUEST_IMPORT = 2,
  OSR_REQUEST_ACQUIRE = 3,
  OSR_REQUEST_DELETE_ALL = 4,
  OSR_REQUEST_RESERVED = 5,
};

class CImportRequest {
 public:
  // A request for context with the connection's sink marshalled into it (on
  // the thread that connected it). Null with *hr set on failure.
  static CImportRequest* Create(LONG context, IOSRInputEventSink* sink, HRESULT* hr);

  ULONG AddRef() { return ++refs_; }
  ULONG Release();

  LONG Context() const { return context_; }

  // Each fetch takes the sink out of its marshalled stream (a proxy on
  // another thread than the sink's) and marshals it again into a fresh
  // stream, so it can be fetched again, from any thread.
  ComPtr<IOSRInputEventSink> FetchEventSink();
  ComPtr<IOSRErrorSink> FetchErrorSink();
  // Marshals sink (null: none) as the request's error sink.
  HRESULT AttachErrorSink(IOSRErrorSink* sink);

  void Cancel() { SetEvent(cancel_); }
  bool Cancelled() const { return WaitForSingleObject(cancel_, 0) == WAIT_OBJECT_0; }
  // After a cancelled transfer: the cancel is taken back and acknowledged.
  void AcknowledgeCancel() {
    ResetEvent(cancel_);
    SetEvent(cancelAcknowledged_);
  }
  bool CancelAcknowledged() const { return WaitForSingleObject(cancelAcknowledged_, 0) == WAIT_OBJECT_0; }

  // Marks the request as given to the worker; false when it already was (a
  // request serves one operation).
  bool Claim() { return !claimed_.exchange(true); }

  // Set when queued (under the queue lock), read by the worker after it took
  // the request from the queue.
  LONG kind = 0;
  LONG image = -1;
  LONG resolution = 0;
  LONG format = OSR_FORMAT_BITMAP;
  bool toFile = false;
  std::string fileName;

  // The worker's, while it runs the request.
  ComPtr<IOSRInputEventSink> eventSink;
  ComPtr<IOSRErrorSink> errorSink;
  // The last percentage forwarded, kept per request so that transfers of
  // two cameras at once each report their own progress.
  SHORT lastProgress = 100;

 private:
  CImportRequest(LONG context, HANDLE cancel, HANDLE acknowledged);
  ~CImportRequest();
  template <class I>
  ComPtr<I> Fetch(IStream** stream, REFIID iid);

  std::atomic<ULONG> refs_{1};
  const LONG context_;
  HANDLE cancel_;              // manual-reset
  HANDLE cancelAcknowledged_;  // manual-reset
  std::atomic<bool> claimed_{false};
  CRITICAL_SECTION streamLock_;  // the two streams below
  IStream* eventStream_ = nullptr;
  IStream* errorStream_ = nullptr;
};
