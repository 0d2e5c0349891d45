// CVX410Camera: creation, interfaces, the port binding, opening, resetting and
// closing, the description and picture, sinks and error reports, and the
// import worker's start and stop.
#include "camera/vx410_camera.h"

#include <cstring>
#include <memory>
#include <new>

#include "framework/com_error.h"
#include "framework/critical_section_lock.h"
#include "framework/module.h"
#include "platform/winuser.h"
#include "resources/vx410_resources.h"

namespace {

// Serialises the creation of port locks in this process.
CRITICAL_SECTION* PortLockSection() {
  static CRITICAL_SECTION* section = [] {
    auto* cs = new CRITICAL_SECTION;
    InitializeCriticalSection(cs);
    return cs;
  }();
  return section;
}

LONG SpeedCodeFromBaud(LONG baud) {
  switch (baud) {
    case 9600: return 1;
    case 19200: return 2;
    case 38400: return 3;
    case 57600: return 4;
    case 115200: return 5;
    default: return 0;
  }
}

LONG BaudFromSpeedCode(LONG code) {
  static constexpr LONG kBaud[] = {0, 9600, 19200, 38400, 57600, 115200};
  return code >= 1 && code <= 5 ? kBaud[code] : 0;
}

uint32_t Get32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t Get16(const BYTE* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Start record of a worker thread.
struct WorkerStart {
  HANDLE work;
  HANDLE exit;
  CVX410Camera* owner;
};

}  // namespace

// ---- creation and IUnknown ------------------------------------------------------

HRESULT CVX410Camera::CreateInstance(const OSRModuleLock& moduleLock, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  CVX410Camera* camera = new (std::nothrow) CVX410Camera(moduleLock);
  if (!camera) return E_OUTOFMEMORY;
  camera->AddRef();
  HRESULT hr = camera->QueryInterface(riid, ppv);
  camera->Release();
  return hr;
}

CVX410Camera::CVX410Camera(const OSRModuleLock& moduleLock)
    : releaseModule_(moduleLock.release),
      driver_(this),
      errorPoint_(this, IID_IOSRErrorSink),
      eventPoint_(this, IID_IOSRInputEventSink) {
  InitializeCriticalSection(&importLock_);
  InitializeCriticalSection(&sinkLock_);
  // Given back once, in the destructor.
  if (moduleLock.lock) moduleLock.lock();
}

CVX410Camera::~CVX410Camera() {
  // The worker goes first: it may be using the link.
  {
    CCriticalSectionLock lock(&importLock_);
    StopWorker();
  }
  if (portLock_ != INVALID_HANDLE_VALUE) CloseHandle(portLock_);
  portLock_ = INVALID_HANDLE_VALUE;
  if (driver_.Record()) driver_.Close(-1);  // a failure is reported, not returned
  errorSinks_.clear();
  eventSinks_.clear();
  DeleteCriticalSection(&sinkLock_);
  DeleteCriticalSection(&importLock_);
  if (releaseModule_) releaseModule_();
}

HRESULT CVX410Camera::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown || riid == IID_IOSRInputObject || riid == IID_IOSRInputObject2)
    *ppv = static_cast<IOSRInputObject2*>(this);
  else if (riid == IID_IOSRBindCOMPortDevice)
    *ppv = static_cast<IOSRBindCOMPortDevice*>(this);
  else if (riid == IID_IOSRAttributes)
    *ppv = static_cast<IOSRAttributes*>(this);
  else if (riid == IID_IOSRProperties)
    *ppv = static_cast<IOSRProperties*>(this);
  else if (riid == IID_IOSRSelectImage)
    *ppv = static_cast<IOSRSelectImage*>(this);
  else if (riid == IID_IOSRFixedResolution)
    *ppv = static_cast<IOSRFixedResolution*>(this);
  else if (riid == IID_IOSRImageFormat)
    *ppv = static_cast<IOSRImageFormat*>(this);
  else if (riid == IID_IOSRCaptureImage)
    *ppv = static_cast<IOSRCaptureImage*>(this);
  else if (riid == IID_IConnectionPointContainer)
    *ppv = static_cast<IConnectionPointContainer*>(this);
  else if (riid == IID_ISupportErrorInfo)
    *ppv = static_cast<ISupportErrorInfo*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG CVX410Camera::AddRef() { return static_cast<ULONG>(++refs_); }

ULONG CVX410Camera::Release() {
  LONG n = --refs_;
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

HRESULT CVX410Camera::InterfaceSupportsErrorInfo(REFIID) { return S_OK; }

// ---- binding --------------------------------------------------------------------

HRESULT CVX410Camera::BindCOMPort(LONG port, LONG speed, LPCSTR portName) {
  SetErrorInfo(0, nullptr);
  if (open_) return E_UNEXPECTED;
  if (!portName) return E_POINTER;
  // A cut name could name another port's lock.
  if (std::strlen(portName) >= sizeof(portName_)) return E_INVALIDARG;
  HRESULT hr = TakePortLock(portName);
  if (FAILED(hr)) return hr;
  std::strcpy(portName_, portName);
  port_ = port;
  speed_ = SpeedCodeFromBaud100(speed);
  return S_OK;
}

HRESULT CVX410Camera::TakePortLock(LPCSTR name) {
  CCriticalSectionLock lock(PortLockSection());
  SetLastError(ERROR_SUCCESS);
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
  if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS) {
    // Bound by another camera object, in this process or another.
    if (mutex) CloseHandle(mutex);
    return E_FAIL;
  }
  // Binding again to another port gives up the previous port.
  if (portLock_ != INVALID_HANDLE_VALUE) CloseHandle(portLock_);
  portLock_ = mutex;
  return S_OK;
}

// ---- open, reset, close -------------------------------------------------------------

HRESULT CVX410Camera::OpenObject() {
  SetErrorInfo(0, nullptr);
  if (open_ || opening_) return E_UNEXPECTED;
  opening_ = 1;
  HRESULT hr = CameraOpen();
  opening_ = 0;
  return hr;
}

HRESULT CVX410Camera::CameraOpen() {
  {
    CCriticalSectionLock lock(&importLock_);
    if (driver_.Open(port_, speed_, -1) != 0) return E_UNEXPECTED;
    port_ = driver_.Record()->port;
    speed_ = driver_.Record()->speed;
  }
  HRESULT hr = CameraReset();
  if (FAILED(hr)) {
    // Not open: give the link back so a later open starts clean.
    CCriticalSectionLock lock(&importLock_);
    driver_.Close(-1);
    return hr;
  }
  open_ = 1;
  CCriticalSectionLock lock(&importLock_);
  LONG count = PollImageCount(-1);
  SetImageCount(count);
  if (count != 0) SelectImage(1);
  return S_OK;
}

HRESULT CVX410Camera::ResetObject() {
  SetErrorInfo(0, nullptr);
  if (!(open_ && driver_.Record()) && !opening_) return E_UNEXPECTED;
  return CameraReset();
}

HRESULT CVX410Camera::CameraReset() {
  CCriticalSectionLock lock(&importLock_);
  if (open_ && !opening_) {
    VX410_CONNECTION* record = driver_.Record();
    if (!record) return E_FAIL;
    if (record->port != port_ || record->speed != speed_) {
      if (driver_.Reopen(port_, speed_, -1) != 0) return E_FAIL;
      port_ = driver_.Record()->port;
      speed_ = driver_.Record()->speed;
    }
    if (driver_.Reset(-1) != 0) return E_FAIL;
  }
  StopWorker();
  return StartWorker();
}

HRESULT CVX410Camera::CloseObject() {
  SetErrorInfo(0, nullptr);
  if (!IsOpen()) return E_UNEXPECTED;
  return CameraClose();
}

HRESULT CVX410Camera::CameraClose() {
  CCriticalSectionLock lock(&importLock_);
  if (!open_ || opening_ || !driver_.Record()) return E_UNEXPECTED;
  // A link that would not close stays, so closing can be tried again.
  return driver_.Close(-1, true) == 0 ? S_OK : E_FAIL;
}

LONG CVX410Camera::PollImageCount(LONG context) {
  if (!driver_.Record()) return 9999;
  VX410_STATUS2 status2{};
  CCriticalSectionLock lock(&importLock_);
  if (driver_.GetStatus(nullptr, &status2, context) != 0) return 9999;
  return status2.picture_count;
}

HRESULT CVX410Camera::ProbePort(SHORT* port, LONG* baud, SHORT* model) {
  if (!port || !baud || !model) return E_POINTER;
  LONG p = *port >= 1 && *port <= 9 ? *port : 0;
  CVX410Driver driver(nullptr);
  if (driver.Open(p, SpeedCodeFromBaud(*baud), -1) != 0) return E_UNEXPECTED;
  const VX410_CONNECTION* record = driver.Record();
  *port = static_cast<SHORT>(record->port);
  *baud = BaudFromSpeedCode(record->speed);
  *model = static_cast<SHORT>(record->model);
  driver.Close(-1);
  return S_OK;
}

// ---- description and picture ----------------------------------------------------------

HRESULT CVX410Camera::GetDescription(LPSTR text) {
  SetErrorInfo(0, nullptr);
  if (!text) return E_POINTER;
  text[0] = '\0';
  return VX410LoadString(IDS_CAMERA_DESCRIPTION, text, static_cast<int>(OSR_DESCRIPTION_CHARS)) > 0 ? S_OK : E_FAIL;
}

HRESULT CVX410Camera::GetDescriptionW(LPOLESTR* text) {
  SetErrorInfo(0, nullptr);
  if (!text) return E_POINTER;
  *text = nullptr;
  char narrow[OSR_DESCRIPTION_CHARS];
  if (VX410LoadString(IDS_CAMERA_DESCRIPTION, narrow, static_cast<int>(sizeof(narrow))) <= 0) return E_FAIL;
  int n = MultiByteToWideChar(CP_ACP, 0, narrow, -1, nullptr, 0);
  if (n <= 0) return E_FAIL;
  auto* wide = static_cast<LPOLESTR>(CoTaskMemAlloc(static_cast<size_t>(n) * sizeof(OLECHAR)));
  if (!wide) return E_OUTOFMEMORY;
  MultiByteToWideChar(CP_ACP, 0, narrow, -1, wide, n);
  *text = wide;
  return S_OK;
}

HRESULT CVX410Camera::GetPicture(BYTE* dib) {
  SetErrorInfo(0, nullptr);
  if (!dib) return E_POINTER;
  std::memset(dib, 0, OSR_PICTURE_BYTES);
  DWORD size = 0;
  const BYTE* bitmap = VX410FindBitmap(IDB_CAMERA, &size);
  // Only an 80 x 80, 24-bit, uncompressed bitmap is handed out as it is.
  if (!bitmap || size < OSR_PICTURE_BYTES || Get32(bitmap) != 40 || Get32(bitmap + 4) != OSR_PICTURE_SIDE ||
      Get32(bitmap + 8) != OSR_PICTURE_SIDE || Get16(bitmap + 12) != 1 || Get16(bitmap + 14) != 24 ||
      Get32(bitmap + 16) != 0)
    return E_FAIL;
  std::memcpy(dib, bitmap, 16);  // size, width, height, planes, bits; the rest stays 0
  std::memcpy(dib + 40, bitmap + 40, OSR_PICTURE_BYTES - 40);
  return S_OK;
}

HRESULT CVX410Camera::ConfigureObject(HWND) {
  SetErrorInfo(0, nullptr);
  return IsOpen() ? E_NOTIMPL : E_UNEXPECTED;
}

// ---- connection points and sinks -----------------------------------------------------

HRESULT CVX410Camera::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
  SetErrorInfo(0, nullptr);
  return CEnumConnectionPoints::Make({&eventPoint_, &errorPoint_}, 0, ppEnum);
}

HRESULT CVX410Camera::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
  SetErrorInfo(0, nullptr);
  if (!ppCP) return E_POINTER;
  *ppCP = nullptr;
  if (riid == IID_IOSRErrorSink)
    *ppCP = &errorPoint_;
  else if (riid == IID_IOSRInputEventSink)
    *ppCP = &eventPoint_;
  else
    return CONNECT_E_NOCONNECTION;
  (*ppCP)->AddRef();
  return S_OK;
}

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
  CCriticalSectionLock lock(&sinkLock_);
  eventSinks_[next] = std::move(eventSink);
  *cookie = next;
  return S_OK;
}

HRESULT CVX410Camera::Unadvise(REFIID iid, DWORD cookie) {
  // Sinks are released after the lock is left: a release may call back.
  ComPtr<IUnknown> released;
  CCriticalSectionLock lock(&sinkLock_);
  if (iid == IID_IOSRErrorSink) {
    auto it = errorSinks_.find(cookie);
    if (it == errorSinks_.end()) return CONNECT_E_NOCONNECTION;
    released = ComPtr<IUnknown>(it->second.Get());
    errorSinks_.erase(it);
    if (errorCookie_ == cookie) errorCookie_ = 0;
    return S_OK;
  }
  auto it = eventSinks_.find(cookie);
  if (it == eventSinks_.end()) return CONNECT_E_NOCONNECTION;
  released = ComPtr<IUnknown>(it->second.Get());
  eventSinks_.erase(it);
  return S_OK;
}

ComPtr<IOSRErrorSink> CVX410Camera::FetchErrorSink(LONG context) {
  CCriticalSectionLock lock(&sinkLock_);
  if (context != -1 || errorCookie_ == 0) return {};
  auto it = errorSinks_.find(errorCookie_);
  return it == errorSinks_.end() ? ComPtr<IOSRErrorSink>() : it->second;
}

ComPtr<IOSRInputEventSink> CVX410Camera::FetchEventSink(LONG context) {
  if (context == -1) return {};
  CCriticalSectionLock lock(&sinkLock_);
  auto it = eventSinks_.find(static_cast<DWORD>(context));
  return it == eventSinks_.end() ? ComPtr<IOSRInputEventSink>() : it->second;
}

void CVX410Camera::SendProgress(LONG context, SHORT percent) {
  if (ComPtr<IOSRInputEventSink> sink = FetchEventSink(context)) sink->Progress(context, percent);
}

int CVX410Camera::RaiseError(REFGUID source, LONG messageId, LPCSTR text1, LPCSTR text2, LONG context,
                             BOOL offer1, BOOL offer2, BOOL offer3, LONG kind) {
  ComPtr<IOSRErrorSink> sink = FetchErrorSink(context);
  return RaiseOSRError(source, messageId, text1, text2, CLSID_VX410Camera, sink.Get(), context, offer1, offer2,
                       offer3, kind, "");
}

void CVX410Camera::ReportDriverResult(SHORT result, LONG context) {
  if (result == 0) return;
  OSRDriverMessage message = LookupDriverMessage(result);
  RaiseError(IID_IOSRErrorSink, message.messageId, nullptr, message.text2, context, FALSE, FALSE, FALSE,
             OSR_ERROR_INFORMATION);
}

// ---- import worker ----------------------------------------------------------------------

HRESULT CVX410Camera::StartWorker() {
  HANDLE work = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE exit = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  auto* start = new (std::nothrow) WorkerStart{work, exit, this};
  HANDLE thread = nullptr;
  if (work && exit && start) thread = CreateThread(nullptr, 0, &CVX410Camera::WorkerThread, start, 0, nullptr);
  if (!thread) {
    HRESULT hr = start ? E_FAIL : E_OUTOFMEMORY;
    delete start;
    if (exit) CloseHandle(exit);
    if (work) CloseHandle(work);
    return hr;
  }
  workEvent_ = work;
  exitEvents_.push_back(exit);
  threads_.push_back(thread);
  return S_OK;
}

void CVX410Camera::StopWorker() {
  bool timedOut = false;
  for (size_t i = 0; i < threads_.size(); ++i) {
    SetEvent(exitEvents_[i]);
    if (WaitForSingleObject(threads_[i], kWorkerExitWait) != WAIT_OBJECT_0) {
      OutputDebugStringA("Timed out waiting for ExitEvent!\n");
      // The worker still runs and still waits on its events: they stay open.
      timedOut = true;
      CloseHandle(threads_[i]);
      continue;
    }
    CloseHandle(threads_[i]);
    CloseHandle(exitEvents_[i]);
  }
  if (workEvent_ && !timedOut) CloseHandle(workEvent_);
  workEvent_ = nullptr;
  threads_.clear();
  exitEvents_.clear();
}

DWORD WINAPI CVX410Camera::WorkerThread(LPVOID parameter) {
  std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(parameter));
  CoInitialize(nullptr);
  const HANDLE handles[2] = {start->exit, start->work};
  for (;;) {
    DWORD r = MsgWaitForMultipleObjects(2, handles, FALSE, INFINITE, QS_ALLINPUT);
    if (r == WAIT_OBJECT_0 + 2) {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
      continue;
    }
    // The work event wakes the worker for queued requests; there are none
    // to run until the import requests exist.
    if (r == WAIT_OBJECT_0 + 1) continue;
    break;  // exit event, or a failed wait
  }
  CoUninitialize();
  return 0;
}
