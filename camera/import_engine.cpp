// CVX410Camera: the asynchronous import engine. Requests (one per connection
// to the event-sink connection point), the queue, the worker thread, the
// import and acquire families in their synchronous and queued forms, cancel
// and the result list.
//
// Threads: the host's (an apartment thread with a message loop, where the
// sinks live) and one worker per object. Sinks reach the worker only through
// marshalled streams, so every call the worker makes on them runs on the
// host's thread while the worker waits.
//
// Lock order. importLock_ comes first and is the only lock held across calls
// out of the object: the worker holds it while it sends progress and raises
// errors, which wait for the host's thread. Every wait on the host's thread
// that can meet such a call keeps dispatching messages: entering importLock_
// (CImportLock), the error raise, calls through proxies, and waiting for the
// worker to end (StopWorker). The list locks (sinkLock_, requestLock_,
// queueLock_, resultLock_) come after importLock_, are never held two at a
// time, and are held only to look at or change their list: nothing is called
// and nothing is waited for under them.
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "camera/output_target.h"
#include "camera/vx410_camera.h"
#include "framework/com_error.h"
#include "framework/critical_section_lock.h"
#include "platform/combase.h"
#include "platform/winuser.h"
#include "resources/vx410_resources.h"

struct CVX410Camera::WorkerHandles {
  HANDLE work = nullptr;    // auto-reset: requests were queued
  HANDLE exit = nullptr;    // manual-reset: the worker is to end
  HANDLE thread = nullptr;
  ~WorkerHandles() {
    if (thread) CloseHandle(thread);
    if (exit) CloseHandle(exit);
    if (work) CloseHandle(work);
  }
};

namespace {

struct WorkerStart {
  CVX410Camera* owner;
  std::shared_ptr<void> handles;  // keeps the events alive while the thread runs
  HANDLE work;
  HANDLE exit;
};

void PumpMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// Waits for handle at most milliseconds (INFINITE: for ever), dispatching
// this thread's messages meanwhile. True once it is signalled.
bool WaitDispatching(HANDLE handle, DWORD milliseconds) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    DWORD left = INFINITE;
    if (milliseconds != INFINITE) {
      ULONGLONG spent = GetTickCount64() - start;
      left = spent >= milliseconds ? 0 : static_cast<DWORD>(milliseconds - spent);
    }
    DWORD r = MsgWaitForMultipleObjects(1, &handle, FALSE, left, QS_ALLINPUT);
    if (r == WAIT_OBJECT_0) return true;
    if (r == WAIT_OBJECT_0 + 1) {
      PumpMessages();
      continue;
    }
    return false;  // timed out, or nothing to wait on
  }
}

struct TaskMemFree {
  void operator()(void* p) const { CoTaskMemFree(p); }
};

}  // namespace

// ---- connections -------------------------------------------------------------------

HRESULT CVX410Camera::Advise(REFIID iid, IUnknown* sink, DWORD* cookie) {
  if (iid == IID_IOSRErrorSink) {
    ComPtr<IOSRErrorSink> errorSink;
    if (FAILED(sink->QueryInterface(IID_IOSRErrorSink, errorSink.ReleaseAndGetVoidAddressOf())) || !errorSink)
      return CONNECT_E_CANNOTCONNECT;
    DWORD next = static_cast<DWORD>(InterlockedIncrement(&nextCookie_));
    CCriticalSectionLock lock(&sinkLock_);
    errorSinks_[next] = std::move(errorSink);
    errorCookie_ = next;
    *cookie = next;
    return S_OK;
  }
  if (!IsOpen()) return E_UNEXPECTED;
  ComPtr<IOSRInputEventSink> eventSink;
  if (FAILED(sink->QueryInterface(IID_IOSRInputEventSink, eventSink.ReleaseAndGetVoidAddressOf())) || !eventSink)
    return CONNECT_E_CANNOTCONNECT;
  DWORD next = static_cast<DWORD>(InterlockedIncrement(&nextCookie_));
  HRESULT hr = S_OK;
  ComPtr<CImportRequest> request = ComPtr<CImportRequest>::Attach(
      CImportRequest::Create(static_cast<LONG>(next), eventSink.Get(), &hr));
  if (!request) return hr;
  CCriticalSectionLock lock(&requestLock_);
  requests_[next] = std::move(request);
  *cookie = next;
  return S_OK;
}

HRESULT CVX410Camera::Unadvise(REFIID iid, DWORD cookie) {
  // What is taken out of a list is released after its lock is left: a
  // release may call back.
  if (iid == IID_IOSRErrorSink) {
    ComPtr<IOSRErrorSink> released;
    CCriticalSectionLock lock(&sinkLock_);
    auto it = errorSinks_.find(cookie);
    if (it == errorSinks_.end()) return CONNECT_E_NOCONNECTION;
    released = std::move(it->second);
    errorSinks_.erase(it);
    if (errorCookie_ == cookie) errorCookie_ = 0;
    return S_OK;
  }
  // A queued request still runs and reports to the sink it was given.
  ComPtr<CImportRequest> released;
  CCriticalSectionLock lock(&requestLock_);
  auto it = requests_.find(cookie);
  if (it == requests_.end()) return CONNECT_E_NOCONNECTION;
  released = std::move(it->second);
  requests_.erase(it);
  return S_OK;
}

ComPtr<CImportRequest> CVX410Camera::FindRequest(LONG context) {
  if (context == -1) return {};
  CCriticalSectionLock lock(&requestLock_);
  auto it = requests_.find(static_cast<DWORD>(context));
  return it == requests_.end() ? ComPtr<CImportRequest>() : it->second;
}

ComPtr<IOSRErrorSink> CVX410Camera::FetchErrorSink(LONG context) {
  if (context == -1) {
    CCriticalSectionLock lock(&sinkLock_);
    if (errorCookie_ == 0) return {};
    auto it = errorSinks_.find(errorCookie_);
    return it == errorSinks_.end() ? ComPtr<IOSRErrorSink>() : it->second;
  }
  // The worker fetched the running request's sink when it began.
  if (running_ && running_->Context() == context) return running_->errorSink;
  ComPtr<CImportRequest> request = FindRequest(context);
  return request ? request->FetchErrorSink() : ComPtr<IOSRErrorSink>();
}

void CVX410Camera::SendProgress(LONG context, SHORT percent) {
  if (context == -1) return;
  if (running_ && running_->Context() == context) {
    if (running_->eventSink) running_->eventSink->Progress(context, percent);
    return;
  }
  ComPtr<CImportRequest> request = FindRequest(context);
  ComPtr<IOSRInputEventSink> sink = request ? request->FetchEventSink() : ComPtr<IOSRInputEventSink>();
  if (sink) sink->Progress(context, percent);
}

// ---- synchronous forms ------------------------------------------------------------------

HRESULT CVX410Camera::ImportToFileSync(LPCSTR fileName, bool acquire) {
  return OutOfMemoryGuard(-1, [&] { return ImportToFileSyncBody(fileName, acquire); });
}

HRESULT CVX410Camera::ImportToFileSyncBody(LPCSTR fileName, bool acquire) {
  SetErrorInfo(0, nullptr);
  if (!IsOpen()) return E_UNEXPECTED;
  if (!fileName) return E_POINTER;
  CImportLockHolder lock(importLock_);
  const TransferParams params = ParamsFor(nullptr);
  CFileTarget target(this, -1, fileName);
  HRESULT hr;
  if (acquire) {
    hr = CaptureThenTransfer(target, params, nullptr);
  } else {
    LONG size = OutputSize(params, -1);
    if (size == 0) return E_FAIL;
    if (FAILED(target.Prepare(size))) return E_FAIL;
    hr = Transfer(target.Data(), target.Size(), params, nullptr);
  }
  if (SUCCEEDED(hr)) hr = target.Commit();
  return hr;
}

HRESULT CVX410Camera::ImportToMemorySync(OSRIMAGEBUFFER* result, bool acquire) {
  return OutOfMemoryGuard(-1, [&] { return ImportToMemorySyncBody(result, acquire); });
}

HRESULT CVX410Camera::ImportToMemorySyncBody(OSRIMAGEBUFFER* result, bool acquire) {
  SetErrorInfo(0, nullptr);
  if (!IsOpen()) return E_UNEXPECTED;
  if (!result) return E_POINTER;
  result->lSize = 0;
  result->pData = nullptr;
  CImportLockHolder lock(importLock_);
  const TransferParams params = ParamsFor(nullptr);
  CMemoryTarget target(this, -1, acquire ? IID_IOSRAcquireImagePtr : IID_IOSRImportImagePtr, true);
  HRESULT hr;
  if (acquire) {
    hr = CaptureThenTransfer(target, params, nullptr);
  } else {
    LONG size = OutputSize(params, -1);
    if (size == 0) return E_FAIL;
    hr = target.Prepare(size);
    if (FAILED(hr)) return hr;
    hr = Transfer(target.Data(), target.Size(), params, nullptr);
  }
  if (FAILED(hr)) return hr;
  result->lSize = static_cast<LONG>(target.Size());
  result->pData = target.Detach();
  return S_OK;
}

HRESULT CVX410Camera::ImportToFile(LPCSTR fileName) { return ImportToFileSync(fileName, false); }
HRESULT CVX410Camera::AcquireToFile(LPCSTR fileName) { return ImportToFileSync(fileName, true); }
HRESULT CVX410Camera::ImportToMemory(OSRIMAGEBUFFER* result) { return ImportToMemorySync(result, false); }
HRESULT CVX410Camera::AcquireToMemory(OSRIMAGEBUFFER* result) { return ImportToMemorySync(result, true); }

namespace {

// A wide name as the narrow (ANSI) name of at most MAX_PATH - 1 characters;
// a longer name is refused rather than cut to another file's name.
bool NarrowName(LPCOLESTR wide, char (&narrow)[MAX_PATH]) {
  return WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, MAX_PATH, nullptr, nullptr) > 0;
}

}  // namespace

HRESULT CVX410Camera::ImportToFileW(LPCOLESTR fileName) {
  SetErrorInfo(0, nullptr);
  if (!IsOpen()) return E_UNEXPECTED;
  if (!fileName) return E_POINTER;
  char narrow[MAX_PATH];
  if (!NarrowName(fileName, narrow)) return E_INVALIDARG;
  return ImportToFileSync(narrow, false);
}

HRESULT CVX410Camera::AcquireToFileW(LPCOLESTR fileName) {
  SetErrorInfo(0, nullptr);
  if (!IsOpen()) return E_UNEXPECTED;
  if (!fileName) return E_POINTER;
  char narrow[MAX_PATH];
  if (!NarrowName(fileName, narrow)) return E_INVALIDARG;
  return ImportToFileSync(narrow, true);
}

// ---- queued forms -------------------------------------------------------------------------

HRESULT CVX410Camera::Queue(LONG context, LONG kind, const char* fileName, bool toFile) {
  SetErrorInfo(0, nullptr);
  if (!IsOpen()) return E_UNEXPECTED;
  if (toFile && !fileName) return E_POINTER;
  ComPtr<CImportRequest> request = FindRequest(context);
  if (!request || !worker_) return E_FAIL;
  // A request serves one operation; a further one needs a new connection.
  if (!request->Claim()) return E_FAIL;
  HRESULT hr = request->AttachErrorSink(FetchErrorSink(-1).Get());
  if (FAILED(hr)) return hr;
  request->kind = kind;
  request->toFile = toFile;
  request->fileName = toFile ? fileName : "";
  request->image = currentImage_.load();
  request->resolution = resolution_.load();
  request->format = format_.load();
  {
    CCriticalSectionLock lock(&queueLock_);
    queue_.push_back(request);
  }
  SetEvent(worker_->work);
  return S_OK;
}

HRESULT CVX410Camera::QueueWide(LONG context, LONG kind, LPCOLESTR fileName) {
  SetErrorInfo(0, nullptr);
  if (!IsOpen()) return E_UNEXPECTED;
  if (!fileName) return E_POINTER;
  char narrow[MAX_PATH];
  if (!NarrowName(fileName, narrow)) return E_INVALIDARG;
  return Queue(context, kind, narrow, true);
}

HRESULT CVX410Camera::ImportToFileAsync(LPCSTR fileName, LONG context) {
  return Queue(context, OSR_REQUEST_IMPORT, fileName, true);
}
HRESULT CVX410Camera::ImportToFileAsyncW(LPCOLESTR fileName, LONG context) {
  return QueueWide(context, OSR_REQUEST_IMPORT, fileName);
}
HRESULT CVX410Camera::ImportToMemoryAsync(LONG context) { return Queue(context, OSR_REQUEST_IMPORT, nullptr, false); }
HRESULT CVX410Camera::AcquireToFileAsync(LPCSTR fileName, LONG context) {
  return Queue(context, OSR_REQUEST_ACQUIRE, fileName, true);
}
HRESULT CVX410Camera::AcquireToFileAsyncW(LPCOLESTR fileName, LONG context) {
  return QueueWide(context, OSR_REQUEST_ACQUIRE, fileName);
}
HRESULT CVX410Camera::AcquireToMemoryAsync(LONG context) { return Queue(context, OSR_REQUEST_ACQUIRE, nullptr, false); }

HRESULT CVX410Camera::TakePictureAsync(LONG context) {
  SetErrorInfo(0, nullptr);
  if (!IsOpen()) return E_UNEXPECTED;
  return Queue(context, OSR_REQUEST_TAKE_PICTURE, nullptr, false);
}

HRESULT CVX410Camera::DeleteAllImagesAsync(LONG context) {
  SetErrorInfo(0, nullptr);
  if (!IsOpen()) return E_UNEXPECTED;
  HRESULT hr = Queue(context, OSR_REQUEST_DELETE_ALL, nullptr, false);
  // The pictures are as good as gone: the count says so before the worker ran.
  if (SUCCEEDED(hr)) SetImageCount(0);
  return hr;
}

HRESULT CVX410Camera::Cancel(LONG context) {
  SetErrorInfo(0, nullptr);
  if (!IsOpen()) return E_UNEXPECTED;
  ComPtr<CImportRequest> request = FindRequest(context);
  if (!request) return E_FAIL;
  request->Cancel();
  return S_OK;
}

HRESULT CVX410Camera::CancelImport(LONG context) { return Cancel(context); }
HRESULT CVX410Camera::CancelAcquire(LONG context) { return Cancel(context); }

HRESULT CVX410Camera::TakeResult(OSRIMAGEBUFFER* result, LONG context) {
  SetErrorInfo(0, nullptr);
  if (!IsOpen()) return E_UNEXPECTED;
  if (!result) return E_POINTER;
  result->lSize = 0;
  result->pData = nullptr;
  CCriticalSectionLock lock(&resultLock_);
  for (auto it = results_.begin(); it != results_.end(); ++it) {
    if (it->context != context) continue;
    result->lSize = it->size;
    result->pData = it->block;
    results_.erase(it);
    return S_OK;
  }
  return E_FAIL;
}

HRESULT CVX410Camera::GetImportResult(OSRIMAGEBUFFER* result, LONG context) { return TakeResult(result, context); }
HRESULT CVX410Camera::GetAcquireResult(OSRIMAGEBUFFER* result, LONG context) { return TakeResult(result, context); }

void CVX410Camera::ClearResults() {
  std::vector<Result> results;
  {
    CCriticalSectionLock lock(&resultLock_);
    results.swap(results_);
  }
  for (const Result& r : results) CoTaskMemFree(r.block);
}

// ---- the worker -------------------------------------------------------------------------------

HRESULT CVX410Camera::RunJob(COutputTarget& target, CImportRequest* request, bool acquire) {
  const TransferParams params = ParamsFor(request);
  if (acquire) return CaptureThenTransfer(target, params, request);
  LONG size = OutputSize(params, request->Context());
  if (size == 0) return E_FAIL;
  HRESULT hr = target.Prepare(size);
  if (FAILED(hr)) return E_FAIL;
  return Transfer(target.Data(), target.Size(), params, request);
}

void CVX410Camera::RunRequest(CImportRequest* request, HANDLE exitEvent) {
  const LONG context = request->Context();
  request->eventSink = request->FetchEventSink();
  request->errorSink = request->FetchErrorSink();
  if (!request->eventSink) {
    RaiseOSRError(request->toFile ? IID_IOSRImportImage : IID_IOSRImportImagePtr, IDS_NO_INPUT_EVENT_SINK, nullptr,
                  "Error: No Information Sink is available for progress information in Async operation!",
                  CLSID_VX410Camera, request->errorSink.Get(), context, FALSE, FALSE, FALSE, OSR_ERROR_RESPONSES, "");
  } else {
    request->eventSink->OperationStart(context);
    {
      // A stop while waiting here abandons the request; it still completes.
      CImportLockHolder lock(importLock_, exitEvent);
      if (lock.Held()) {
        running_ = request;
        const bool acquire = request->kind == OSR_REQUEST_ACQUIRE;
        LONG number = 0;
        switch (request->kind) {
          case OSR_REQUEST_TAKE_PICTURE:
            OutOfMemoryGuard(context, [&] { return Capture(request->resolution, &number, context) ? S_OK : E_FAIL; });
            break;
          case OSR_REQUEST_IMPORT:
          case OSR_REQUEST_ACQUIRE: {
            HRESULT hr;
            if (request->toFile) {
              CFileTarget target(this, context, request->fileName);
              hr = OutOfMemoryGuard(context, [&] { return RunJob(target, request, acquire); });
              if (hr == E_UNEXPECTED) request->AcknowledgeCancel();
              if (SUCCEEDED(hr)) target.Commit();  // else the destructor removes it
            } else {
              CMemoryTarget target(this, context, acquire ? IID_IOSRAcquireImagePtr : IID_IOSRImportImagePtr, false);
              hr = OutOfMemoryGuard(context, [&] { return RunJob(target, request, acquire); });
              if (hr == E_UNEXPECTED) request->AcknowledgeCancel();
              if (SUCCEEDED(hr)) {
                OutOfMemoryGuard(context, [&] {
                  CCriticalSectionLock results(&resultLock_);
                  results_.push_back(Result{context, static_cast<LONG>(target.Size()), nullptr});
                  results_.back().block = target.Detach();
                  return S_OK;
                });
              }
            }
            if (hr == E_UNEXPECTED) Sleep(0);
            break;
          }
          case OSR_REQUEST_DELETE_ALL:
            OutOfMemoryGuard(context, [&] { return DeleteAll(context); });
            break;
          default:  // reserved kinds fail
            break;
        }
        running_ = nullptr;
      }
    }
    request->eventSink->OperationComplete(context);
  }
  request->eventSink.Reset();
  request->errorSink.Reset();
  // Done: the connection's request is gone; a further call needs a new one.
  ComPtr<CImportRequest> released;
  CCriticalSectionLock lock(&requestLock_);
  auto it = requests_.find(static_cast<DWORD>(context));
  if (it != requests_.end() && it->second.Get() == request) {
    released = std::move(it->second);
    requests_.erase(it);
  }
}

void CVX410Camera::WorkerLoop(HANDLE workEvent, HANDLE exitEvent) {
  const HANDLE handles[2] = {exitEvent, workEvent};
  for (;;) {
    ComPtr<CImportRequest> request;
    {
      // Under the queue lock: a stop sets the exit event and then cancels
      // the current request under this lock, so no request slips past both.
      CCriticalSectionLock lock(&queueLock_);
      if (WaitForSingleObject(exitEvent, 0) == WAIT_OBJECT_0) return;
      if (!queue_.empty()) {
        request = std::move(queue_.front());
        queue_.pop_front();
        current_ = request;
      }
    }
    if (request) {
      RunRequest(request.Get(), exitEvent);
      CCriticalSectionLock lock(&queueLock_);
      current_.Reset();
      continue;
    }
    DWORD r = MsgWaitForMultipleObjects(2, handles, FALSE, INFINITE, QS_ALLINPUT);
    if (r == WAIT_OBJECT_0 + 2)
      PumpMessages();
    else if (r != WAIT_OBJECT_0 + 1)
      return;  // exit, or a failed wait
  }
}

DWORD WINAPI CVX410Camera::WorkerThread(LPVOID parameter) {
  std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(parameter));
  if (SUCCEEDED(CoInitialize(nullptr))) {
    start->owner->WorkerLoop(start->work, start->exit);
    CoUninitialize();
  }
  return 0;
}

HRESULT CVX410Camera::StartWorker() {
  auto handles = std::shared_ptr<WorkerHandles>(new (std::nothrow) WorkerHandles);
  if (!handles) return E_OUTOFMEMORY;
  handles->work = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  handles->exit = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!handles->work || !handles->exit) return E_FAIL;
  auto* start = new (std::nothrow) WorkerStart{this, handles, handles->work, handles->exit};
  if (!start) return E_OUTOFMEMORY;
  handles->thread = CreateThread(nullptr, 0, &CVX410Camera::WorkerThread, start, 0, nullptr);
  if (!handles->thread) {
    delete start;
    return E_FAIL;
  }
  worker_ = std::move(handles);
  return S_OK;
}

void CVX410Camera::StopWorker(bool cancelRunning) {
  if (worker_) {
    SetEvent(worker_->exit);
    if (cancelRunning) {
      CCriticalSectionLock lock(&queueLock_);
      if (current_) current_->Cancel();
    }
    // The worker may be waiting for this thread to answer a sink call.
    if (!WaitDispatching(worker_->thread, workerExitWait_)) {
      OutputDebugStringA("Timed out waiting for ExitEvent!\n");
      // It still runs: its events stay open until it ends.
      strays_.push_back(worker_);
    }
    worker_.reset();
  }
  if (cancelRunning) {
    // The object goes away under any worker still running: wait for them.
    for (const auto& stray : strays_) WaitDispatching(stray->thread, INFINITE);
    strays_.clear();
  }
  // What waited in the queue will not run; its connection cannot serve again.
  std::deque<ComPtr<CImportRequest>> dropped;
  {
    CCriticalSectionLock lock(&queueLock_);
    dropped.swap(queue_);
  }
  for (const auto& request : dropped) {
    ComPtr<CImportRequest> released;
    CCriticalSectionLock lock(&requestLock_);
    auto it = requests_.find(static_cast<DWORD>(request->Context()));
    if (it != requests_.end() && it->second.Get() == request.Get()) {
      released = std::move(it->second);
      requests_.erase(it);
    }
  }
  ClearResults();
}
