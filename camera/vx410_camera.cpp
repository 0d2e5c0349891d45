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
#include "framework/module_lock.h"
#include "framework/vx410_devices.h"
#include "platform/winuser.h"
#include "resources/vx410_resources.h"

namespace {

// Serialises the creation of port locks in this process.
CRITICAL_SECTION* PortLockSection() {
  // Made on the first call; a function-local static is initialised once even when first calls
  // race.
  static CRITICAL_SECTION* section = [] {
    auto* cs = new CRITICAL_SECTION;
    InitializeCriticalSection(cs);
    // Kept while the module may be called; an unloaded module gives it back.
    VX410AtModuleUnload([] {
      DeleteCriticalSection(section);
      delete section;
    });
    return cs;
  }();
  return section;
}

// Little-endian reads, the byte order of bitmap headers. The top byte is widened first so that
// shifting it by 24 stays unsigned.
uint32_t Get32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t Get16(const BYTE* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// ---- creation and IUnknown ------------------------------------------------------

HRESULT CVX410Camera::CreateInstance(const OSRModuleLock& moduleLock, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // nothrow, so a failed allocation answers E_OUTOFMEMORY with no object made and no module lock
  // taken.
  CVX410Camera* camera = new (std::nothrow) CVX410Camera(moduleLock);
  if (!camera) return E_OUTOFMEMORY;
  // The temporary reference keeps the object alive through QueryInterface. If riid is refused,
  // Release drops the count to 0 and deletes the object, which gives the module lock back.
  camera->AddRef();
  HRESULT hr = camera->QueryInterface(riid, ppv);
  camera->Release();
  return hr;
}

// Takes the module lock when one is offered and keeps its release function for the destructor.
CVX410Camera::CVX410Camera(const OSRModuleLock& moduleLock)
    : releaseModule_(moduleLock.release),
      driver_(this),
      errorPoint_(this, IID_IOSRErrorSink),
      eventPoint_(this, IID_IOSRInputEventSink) {
  // Each of these four is deleted in the destructor, in reverse order.
  InitializeCriticalSection(&sinkLock_);
  InitializeCriticalSection(&requestLock_);
  InitializeCriticalSection(&queueLock_);
  InitializeCriticalSection(&resultLock_);
  // Given back once, in the destructor.
  if (moduleLock.lock) moduleLock.lock();
}

CVX410Camera::~CVX410Camera() {
  // The worker goes first: it may be using the link. Its running transfer
  // is cancelled rather than waited for.
  StopWorker(true);
  {
    // Queued requests are dropped only after the worker has stopped, so none of them starts.
    CCriticalSectionLock lock(&queueLock_);
    queue_.clear();
  }
  {
    CCriticalSectionLock lock(&requestLock_);
    requests_.clear();
  }
  // Closing the named mutex lets another object bind this port.
  if (portLock_ != INVALID_HANDLE_VALUE) CloseHandle(portLock_);
  portLock_ = INVALID_HANDLE_VALUE;
  if (driver_.Record()) driver_.Close(-1);  // a failure is reported, not returned
  errorSinks_.clear();
  DeleteCriticalSection(&resultLock_);
  DeleteCriticalSection(&queueLock_);
  DeleteCriticalSection(&requestLock_);
  DeleteCriticalSection(&sinkLock_);
  if (releaseModule_) releaseModule_();
}

// IUnknown is answered through IOSRInputObject2, the same pointer ContainerUnknown gives, so
// identity comparisons match. Each match is cast so the caller gets that base's own pointer.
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
  else if (riid == IID_IOSRImportImage || riid == IID_IOSRImportImage2)
    *ppv = static_cast<IOSRImportImage2*>(this);
  else if (riid == IID_IOSRImportImagePtr)
    *ppv = static_cast<IOSRImportImagePtr*>(this);
  else if (riid == IID_IOSRAcquireImage || riid == IID_IOSRAcquireImage2)
    *ppv = static_cast<IOSRAcquireImage2*>(this);
  else if (riid == IID_IOSRAcquireImagePtr)
    *ppv = static_cast<IOSRAcquireImagePtr*>(this);
  else if (riid == IID_IPersist || riid == IID_IPersistStream)
    *ppv = static_cast<IPersistStream*>(this);
  else if (riid == IID_IConnectionPointContainer)
    *ppv = static_cast<IConnectionPointContainer*>(this);
  else if (riid == IID_ISupportErrorInfo)
    *ppv = static_cast<ISupportErrorInfo*>(this);
  else
    return E_NOINTERFACE;
  // A reference is added only for a match; a refused riid leaves *ppv null and the count
  // unchanged.
  AddRef();
  return S_OK;
}

ULONG CVX410Camera::AddRef() { return static_cast<ULONG>(++refs_); }

ULONG CVX410Camera::Release() {
  // The decremented value is kept in n, so nothing is read from the object after delete.
  LONG n = --refs_;
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

// Every interface of the object sets error information.
HRESULT CVX410Camera::InterfaceSupportsErrorInfo(REFIID) { return S_OK; }

// ---- binding --------------------------------------------------------------------

HRESULT CVX410Camera::BindCOMPort(LONG port, LONG speed, LPCSTR portName) {
  SetErrorInfo(0, nullptr);
  // The binding cannot change while the object is open.
  if (open_) return E_UNEXPECTED;
  if (!portName) return E_POINTER;
  // A cut name could name another port's lock.
  if (std::strlen(portName) >= sizeof(portName_)) return E_INVALIDARG;
  // The lock is taken before anything is stored, so a refused port leaves the earlier binding
  // whole.
  HRESULT hr = TakePortLock(portName);
  if (FAILED(hr)) return hr;
  // The length check above keeps this to at most 1024 characters plus the terminator in the
  // 1025-byte portName_.
  std::strcpy(portName_, portName);
  port_ = port;
  speed_ = SpeedCodeFromBaud100(speed);
  return S_OK;
}

HRESULT CVX410Camera::TakePortLock(LPCSTR name) {
  CCriticalSectionLock lock(PortLockSection());
  // Cleared so that only this call's ERROR_ALREADY_EXISTS is read.
  SetLastError(ERROR_SUCCESS);
  // The named mutex is never owned; its existence alone marks the port as bound.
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

// Serves OutOfMemoryGuard. It is noexcept, so a bad_alloc from ReportDriverResult must be caught
// here.
HRESULT CVX410Camera::OutOfMemory(LONG context) noexcept {
  try {
    ReportDriverResult(static_cast<SHORT>(VX410_ERR_MEMORY), context);
  } catch (const std::bad_alloc&) {
    // Still out of memory: the result alone tells.
  }
  return E_OUTOFMEMORY;
}

// ---- open, reset, close -------------------------------------------------------------

HRESULT CVX410Camera::OpenObject() {
  SetErrorInfo(0, nullptr);
  // opening_ blocks a second open while CameraOpen runs, and lets ResetObject in during it.
  if (open_ || opening_) return E_UNEXPECTED;
  // While this is set, CameraReset skips the camera and only restarts the worker, and CameraClose
  // refuses.
  opening_ = 1;
  HRESULT hr = CameraOpen();
  opening_ = 0;
  return hr;
}

HRESULT CVX410Camera::CameraOpen() {
  {
    CImportLockHolder lock(importLock_);
    // The driver's port and speed replace the requested ones, so the object records what the link
    // actually uses.
    if (driver_.Open(port_, speed_, -1) != 0) return E_UNEXPECTED;
    port_ = driver_.Record()->port;
    speed_ = driver_.Record()->speed;
  }
  // Called outside the first lock's scope; CameraReset takes importLock_ itself.
  HRESULT hr = CameraReset();
  if (FAILED(hr)) {
    // Not open: give the link back so a later open starts clean.
    CImportLockHolder lock(importLock_);
    driver_.Close(-1);
    return hr;
  }
  // open_ is set only after the reset worked.
  open_ = 1;
  CImportLockHolder lock(importLock_);
  // A failed poll yields 9999, which is stored and handled like a real count, so picture 1 gets
  // selected.
  LONG count = PollImageCount(-1);
  SetImageCount(count);
  if (count != 0) SelectImage(1);
  return S_OK;
}

HRESULT CVX410Camera::ResetObject() {
  SetErrorInfo(0, nullptr);
  // Allowed while open with a link, or during opening.
  if (!(open_ && driver_.Record()) && !opening_) return E_UNEXPECTED;
  return CameraReset();
}

HRESULT CVX410Camera::CameraReset() {
  CImportLockHolder lock(importLock_);
  if (open_ && !opening_) {
    VX410_CONNECTION* record = driver_.Record();
    if (!record) return E_FAIL;
    // When the port or speed has changed since the link was made, the link is reopened with the
    // new values before the reset.
    if (record->port != port_ || record->speed != speed_) {
      if (driver_.Reopen(port_, speed_, -1) != 0) return E_FAIL;
      port_ = driver_.Record()->port;
      speed_ = driver_.Record()->speed;
    }
    if (driver_.Reset(-1) != 0) return E_FAIL;
  }
  // The worker is restarted even when the camera was not touched, and StartWorker's result is the
  // reset's.
  StopWorker();
  return StartWorker();
}

HRESULT CVX410Camera::CloseObject() {
  SetErrorInfo(0, nullptr);
  if (!IsOpen()) return E_UNEXPECTED;
  return CameraClose();
}

HRESULT CVX410Camera::CameraClose() {
  CImportLockHolder lock(importLock_);
  // The open state is checked again under the lock.
  if (!open_ || opening_ || !driver_.Record()) return E_UNEXPECTED;
  // A link that would not close stays, so closing can be tried again.
  return driver_.Close(-1, true) == 0 ? S_OK : E_FAIL;
}

LONG CVX410Camera::PollImageCount(LONG context) {
  // Without a link the answer is 9999, the same value as a failed status read.
  if (!driver_.Record()) return 9999;
  VX410_STATUS2 status2{};
  CImportLockHolder lock(importLock_);
  if (driver_.GetStatus(nullptr, &status2, context) != 0) return 9999;
  return status2.picture_count;
}

HRESULT CVX410Camera::ProbePort(SHORT* port, LONG* baud, SHORT* model) { return VX410ProbePort(port, baud, model); }

// ---- description and picture ----------------------------------------------------------

HRESULT CVX410Camera::GetDescription(LPSTR text) {
  SetErrorInfo(0, nullptr);
  if (!text) return E_POINTER;
  // Emptied first so a failure leaves an empty string; the buffer must hold OSR_DESCRIPTION_CHARS.
  text[0] = '\0';
  return VX410LoadString(IDS_CAMERA_DESCRIPTION, text, static_cast<int>(OSR_DESCRIPTION_CHARS)) > 0 ? S_OK : E_FAIL;
}

HRESULT CVX410Camera::GetDescriptionW(LPOLESTR* text) {
  SetErrorInfo(0, nullptr);
  if (!text) return E_POINTER;
  *text = nullptr;
  char narrow[OSR_DESCRIPTION_CHARS];
  if (VX410LoadString(IDS_CAMERA_DESCRIPTION, narrow, static_cast<int>(sizeof(narrow))) <= 0) return E_FAIL;
  // Measures first; with length -1 the count includes the terminator.
  int n = MultiByteToWideChar(CP_ACP, 0, narrow, -1, nullptr, 0);
  if (n <= 0) return E_FAIL;
  // Allocated with the task allocator, so the caller frees it with CoTaskMemFree.
  auto* wide = static_cast<LPOLESTR>(CoTaskMemAlloc(static_cast<size_t>(n) * sizeof(OLECHAR)));
  if (!wide) return E_OUTOFMEMORY;
  MultiByteToWideChar(CP_ACP, 0, narrow, -1, wide, n);
  *text = wide;
  return S_OK;
}

HRESULT CVX410Camera::GetPicture(BYTE* dib) {
  SetErrorInfo(0, nullptr);
  if (!dib) return E_POINTER;
  // Zeroed so every byte not copied below is 0.
  std::memset(dib, 0, OSR_PICTURE_BYTES);
  DWORD size = 0;
  const BYTE* bitmap = VX410FindBitmap(IDB_CAMERA, &size);
  // Only an 80 x 80, 24-bit, uncompressed bitmap is handed out as it is.
  if (!bitmap || size < OSR_PICTURE_BYTES || Get32(bitmap) != 40 || Get32(bitmap + 4) != OSR_PICTURE_SIDE ||
      Get32(bitmap + 8) != OSR_PICTURE_SIDE || Get16(bitmap + 12) != 1 || Get16(bitmap + 14) != 24 ||
      Get32(bitmap + 16) != 0)
    return E_FAIL;
  std::memcpy(dib, bitmap, 16);  // size, width, height, planes, bits; the rest stays 0
  // Header bytes 16 to 39 (compression, image size, resolutions, colour counts) stay 0, and the
  // pixels from offset 40 are copied whole.
  std::memcpy(dib + 40, bitmap + 40, OSR_PICTURE_BYTES - 40);
  return S_OK;
}

HRESULT CVX410Camera::ConfigureObject(HWND) {
  SetErrorInfo(0, nullptr);
  // While open the call is answered as not implemented; before that, as out of order.
  return IsOpen() ? E_NOTIMPL : E_UNEXPECTED;
}

// ---- connection points and sinks -----------------------------------------------------

HRESULT CVX410Camera::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
  SetErrorInfo(0, nullptr);
  // Lists the event point first, then the error point.
  return CEnumConnectionPoints::Make({&eventPoint_, &errorPoint_}, 0, ppEnum);
}

HRESULT CVX410Camera::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
  SetErrorInfo(0, nullptr);
  if (!ppCP) return E_POINTER;
  *ppCP = nullptr;
  // The points are members of the object and are handed out with a reference added.
  if (riid == IID_IOSRErrorSink)
    *ppCP = &errorPoint_;
  else if (riid == IID_IOSRInputEventSink)
    *ppCP = &eventPoint_;
  else
    return CONNECT_E_NOCONNECTION;
  (*ppCP)->AddRef();
  return S_OK;
}

int CVX410Camera::RaiseError(REFGUID source, LONG messageId, LPCSTR text1, LPCSTR text2, LONG context,
                             BOOL offer1, BOOL offer2, BOOL offer3, LONG kind) {
  // The ComPtr keeps the sink alive for the call even if it is unadvised meanwhile.
  ComPtr<IOSRErrorSink> sink = FetchErrorSink(context);
  return RaiseOSRError(source, messageId, text1, text2, CLSID_VX410Camera, sink.Get(), context, offer1, offer2,
                       offer3, kind, "");
}

void CVX410Camera::ReportDriverResult(SHORT result, LONG context) {
  // 0 is the driver's success and raises nothing.
  if (result == 0) return;
  OSRDriverMessage message = LookupDriverMessage(result);
  // Text 1 is null, so the looked-up message id and text 2 carry the report.
  RaiseError(IID_IOSRErrorSink, message.messageId, nullptr, message.text2, context, FALSE, FALSE, FALSE,
             OSR_ERROR_INFORMATION);
}
