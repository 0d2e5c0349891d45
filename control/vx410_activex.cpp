// CVX410ActiveX: creation, interfaces, camera choice and opening, closing, the
// error codes and their texts, and the sinks' connections.
#include "control/vx410_activex.h"

#include <cstring>
#include <new>

#include "control/activex_helpers.h"
#include "control/dispatch.h"
#include "control/member_table.h"
#include "framework/module.h"
#include "framework/vx410_devices.h"
#include "resources/control_resources.h"
#include "resources/vx410_resources.h"

using namespace vx410::control;

namespace {

// The attribute tag that OpenCreatedCamera and get_CameraType read for the camera's model code.
// get_CameraType compares the four-byte value with kVX400 and kVX410, and any other value gets the
// generic description text.
constexpr LONG kModelTag = 1105;
constexpr LONG kVX400 = 105;
constexpr LONG kVX410 = 106;
// LastErrorString loads at most this many characters.
constexpr int kErrorTextChars = 259;

// If maxChars reaches the buffer size, it is cut to one less, so the size handed to
// VX410LoadString (maxChars + 1) never exceeds the buffer. Only the returned count n goes to
// AnsiToBstr, and a zero or negative count gives an empty string.
BSTR LoadText(UINT id, int maxChars) {
  char text[kPortDescriptionChars];
  if (maxChars >= static_cast<int>(sizeof text)) maxChars = sizeof text - 1;
  const int n = VX410LoadString(id, text, maxChars + 1);
  return AnsiToBstr(text, n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace

// ---- creation and IUnknown -----------------------------------------------------------

HRESULT CreateVX410ActiveX(IUnknown* outer, REFIID riid, void** ppv) { return CVX410ActiveX::Create(outer, riid, ppv); }

// The control starts with refs_ at 0. The temporary AddRef keeps it alive through the query. If
// the query fails, the Release drops the count back to 0 and deletes the control, so a failed
// creation leaves nothing behind. With an outer unknown, the query for IID_IUnknown returns
// inner_.
HRESULT CVX410ActiveX::Create(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  auto* control = new (std::nothrow) CVX410ActiveX(outer);
  if (!control) return E_OUTOFMEMORY;
  // Both sinks come from nothrow allocations in the constructor, so a null one means it could not
  // be made. refs_ is still 0 here, so a direct delete is used, and the destructor releases
  // whichever sink exists.
  if (!control->errorSink_ || !control->eventSink_) {
    delete control;
    return E_OUTOFMEMORY;
  }
  control->inner_.AddRef();
  HRESULT hr = control->inner_.QueryInterface(riid, ppv);
  control->inner_.Release();
  return hr;
}

// outer_ falls back to inner_, so the public IUnknown methods go to the aggregator when aggregated
// and to CInnerUnknown otherwise. hosting_ is declared last, so outer_ and eventsPoint_ are
// already built when hosting_ is constructed.
CVX410ActiveX::CVX410ActiveX(IUnknown* outer)
    : inner_(this),
      outer_(outer ? outer : &inner_),
      errorSink_(new (std::nothrow) CActiveXErrorSink()),
      eventSink_(new (std::nothrow) CActiveXInputEventSink(this)),
      eventsPoint_(this, DIID__VX410Events),
      hosting_(outer_) {
  // Registers the events point with the hosting's container, so hosts find _VX410Events through
  // that container's FindConnectionPoint.
  hosting_.AddConnectionPoint(&eventsPoint_);
}

// CleanUp first disconnects the sinks from the camera or broker and drops every reference. Only
// then are the sinks themselves released. The event sink was made with a pointer to this control
// and is detached before its reference goes.
CVX410ActiveX::~CVX410ActiveX() {
  CleanUp();
  if (eventSink_) {
    eventSink_->Detach();
    eventSink_->Release();
  }
  if (errorSink_) errorSink_->Release();
  eventSinks_.clear();
}

HRESULT CVX410ActiveX::CInnerUnknown::QueryInterface(REFIID riid, void** ppv) {
  return control_->InnerQueryInterface(riid, ppv);
}

// refs_ is atomic, so the count stays consistent across threads. Release deletes the control when
// the count reaches zero.
ULONG CVX410ActiveX::CInnerUnknown::AddRef() { return ++control_->refs_; }

ULONG CVX410ActiveX::CInnerUnknown::Release() {
  ULONG n = --control_->refs_;
  if (n == 0) delete control_;
  return n;
}

// IID_IUnknown always yields inner_, which keeps object identity stable. The other interfaces are
// this object's bases, whose AddRef goes through outer_, so when aggregated the aggregator holds
// the count. Unrecognised ids are passed to the hosting's interfaces.
HRESULT CVX410ActiveX::InnerQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown) {
    *ppv = &inner_;
    inner_.AddRef();
    return S_OK;
  }
  IUnknown* found = nullptr;
  // IVX410ActiveX is dual, so the same pointer answers IDispatch.
  if (riid == IID_IDispatch || riid == IID_IVX410ActiveX)
    found = static_cast<IVX410ActiveX*>(this);
  else if (riid == IID_IProvideClassInfo || riid == IID_IProvideClassInfo2)
    found = static_cast<IProvideClassInfo2*>(this);
  else if (riid == IID_IOSRAccessHubObject)
    found = static_cast<IOSRAccessHubObject*>(this);
  else
    return hosting_.QueryHosting(riid, ppv);
  found->AddRef();
  *ppv = found;
  return S_OK;
}

// ---- IDispatch and class information ----------------------------------------------------

HRESULT CVX410ActiveX::GetTypeInfoCount(UINT* pctinfo) {
  if (!pctinfo) return E_POINTER;
  *pctinfo = 1;
  return S_OK;
}

HRESULT CVX410ActiveX::GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) {
  if (!ppTInfo) return E_POINTER;
  *ppTInfo = nullptr;
  // There is exactly one type info, so only index 0 is valid.
  if (iTInfo != 0) return DISP_E_BADINDEX;
  return VX410CreateTypeInfo(VX410ActiveXType(), ppTInfo);
}

HRESULT CVX410ActiveX::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) {
  // IDispatch requires riid to be IID_NULL; any other value is refused before the name table is
  // consulted.
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  return VX410GetIDsOfNames(VX410ActiveXType(), rgszNames, cNames, rgDispId);
}

HRESULT CVX410ActiveX::Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                              VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  // A host may release the control from inside an event it fires.
  ComPtr<IUnknown> keep(outer_);
  return VX410Invoke(VX410ActiveXType(), static_cast<IVX410ActiveX*>(this), dispIdMember, wFlags, pDispParams,
                     pVarResult, pExcepInfo, puArgErr);
}

HRESULT CVX410ActiveX::GetClassInfo(ITypeInfo** ppTI) {
  if (!ppTI) return E_POINTER;
  return VX410CreateTypeInfo(VX410ControlClassType(), ppTI);
}

// Only the default source dispatch kind is supported. Any other kind clears *pGUID to GUID_NULL
// and fails with E_INVALIDARG.
HRESULT CVX410ActiveX::GetGUID(DWORD dwGuidKind, GUID* pGUID) {
  if (!pGUID) return E_POINTER;
  if (dwGuidKind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
    *pGUID = GUID_NULL;
    return E_INVALIDARG;
  }
  *pGUID = DIID__VX410Events;
  return S_OK;
}

// ---- guards, event source, sinks ----------------------------------------------------------

bool CVX410ActiveX::InitialisedGuard() {
  // Code 5 is the same code InitCurCamera sets when the control is not initialised in broker mode.
  if (initialised_) return true;
  lastError_ = 5;
  return false;
}

bool CVX410ActiveX::CameraOpenGuard() {
  // Code 7 is set by every member that needs an open camera and finds none.
  if (cameraOpen_) return true;
  lastError_ = 7;
  return false;
}

// import_ is set only while a camera is open, so it wins over the broker. In direct mode broker_
// stays null, so the source is null until a camera opens.
ComPtr<IUnknown> CVX410ActiveX::EventSource() {
  ComPtr<IUnknown> source;
  if (import_)
    import_->QueryInterface(IID_IUnknown, source.ReleaseAndGetVoidAddressOf());
  else if (broker_)
    broker_->QueryInterface(IID_IUnknown, source.ReleaseAndGetVoidAddressOf());
  return source;
}

namespace {

// Yields null if the source is null, has no connection point container, or has no point for iid.
ComPtr<IConnectionPoint> FindPoint(IUnknown* source, REFIID iid) {
  ComPtr<IConnectionPoint> point;
  if (!source) return point;
  ComPtr<IConnectionPointContainer> container;
  if (FAILED(source->QueryInterface(IID_IConnectionPointContainer, container.ReleaseAndGetVoidAddressOf()))) return point;
  container->FindConnectionPoint(iid, point.ReleaseAndGetAddressOf());
  return point;
}

// Connects sink to source's point for iid; *cookie must be 0 (one
// connection at a time).
HRESULT Connect(IUnknown* source, REFIID iid, IUnknown* sink, DWORD* cookie) {
  // A nonzero cookie marks an existing connection, so a second Advise is refused. A zero cookie
  // from Advise is treated as failure because 0 is the "not connected" marker.
  if (*cookie != 0) return E_FAIL;
  ComPtr<IConnectionPoint> point = FindPoint(source, iid);
  if (!point) return E_FAIL;
  DWORD made = 0;
  HRESULT hr = point->Advise(sink, &made);
  if (FAILED(hr)) return hr;
  *cookie = made;
  return made != 0 ? S_OK : E_FAIL;
}

// The cookie is cleared even when the point cannot be found, so a later Connect is not refused.
void Disconnect(IUnknown* source, REFIID iid, DWORD* cookie) {
  if (*cookie != 0) {
    if (ComPtr<IConnectionPoint> point = FindPoint(source, iid)) point->Unadvise(*cookie);
  }
  *cookie = 0;
}

}  // namespace

HRESULT CVX410ActiveX::ConnectErrorSink(IUnknown* source) {
  return Connect(source, IID_IOSRErrorSink, errorSink_, &errorCookie_);
}

void CVX410ActiveX::DisconnectErrorSink(IUnknown* source) { Disconnect(source, IID_IOSRErrorSink, &errorCookie_); }

HRESULT CVX410ActiveX::ConnectEventSink(IUnknown* source) {
  return Connect(source, IID_IOSRInputEventSink, eventSink_, &eventCookie_);
}

void CVX410ActiveX::DisconnectEventSink(IUnknown* source) {
  Disconnect(source, IID_IOSRInputEventSink, &eventCookie_);
}

// ---- releasing, clean-up, the available list -------------------------------------------------

void CVX410ActiveX::ReleaseCameraReferences() {
  // Leaves the sinks connected and curCamera_ unchanged. It is used where opening fails or a
  // camera is reopened.
  import_.Reset();
  capture_.Reset();
  selectImage_.Reset();
  fixedResolution_.Reset();
  attributes_.Reset();
  imageFormat_.Reset();
  cameraInput_.Reset();
  // No member may reach for a reference that is gone.
  cameraOpen_ = 0;
}

// The sinks must be disconnected while import_ still exists. If the references were dropped first,
// EventSource would return the broker and Unadvise would be sent to the wrong object.
void CVX410ActiveX::ReleaseCamera() {
  if (ComPtr<IUnknown> source = EventSource()) {
    DisconnectErrorSink(source.Get());
    DisconnectEventSink(source.Get());
  }
  ReleaseCameraReferences();
  curCamera_ = -1;
  cameraOpen_ = 0;
}

// Clears everything, lastError_ included; CloseCurCamera saves and restores the code around this
// call. available_ points into deviceList_, so it must be cleared whenever that block is freed.
void CVX410ActiveX::CleanUp() {
  ReleaseCamera();
  brokerInput_.Reset();
  broker_.Reset();
  CoTaskMemFree(deviceList_);
  deviceList_ = nullptr;
  deviceListBytes_ = 0;
  deviceCount_ = 0;
  directPort_.reset();
  available_.clear();
  initialised_ = 0;
  lastError_ = 0;
  FreeImageHandle();
}

// Bounds-checked: with deviceCount_ 3, only indices 0 to 2 give an entry, and anything else,
// including a null list, gives null.
const BYTE* CVX410ActiveX::DeviceEntry(LONG index) const {
  if (!deviceList_ || index < 0 || index >= deviceCount_) return nullptr;
  return deviceList_ + static_cast<size_t>(index) * kDeviceEntryBytes;
}

// Keeps entries whose available byte is exactly 1. curCamera_ becomes 1 (the first free camera)
// only if some entry is free. For example, with entries A, B and C where B and C are free,
// available_ is {B, C} and camera 1 means B.
void CVX410ActiveX::BuildAvailableList() {
  available_.clear();
  for (LONG i = 0; i < deviceCount_; ++i) {
    const BYTE* entry = DeviceEntry(i);
    if (entry[kDeviceEntryAvailableOffset] == 1) {
      available_.push_back(entry);
      curCamera_ = 1;
    }
  }
}

// ---- camera choice and opening ------------------------------------------------------------------

HRESULT CVX410ActiveX::InitControl() {
  lastError_ = 0;
  brokerMode_ = 1;
  // Re-initialising drops the old camera, broker and list before a new broker is made.
  if (initialised_) CleanUp();

  HRESULT hr = CoCreateInstance(CLSID_VX410Broker, nullptr, CLSCTX_INPROC_SERVER, IID_IOSRInputObject2,
                                brokerInput_.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr) || !brokerInput_) {
    lastError_ = 1;
    return E_FAIL;
  }
  // Opening enumerates serial ports 1 to 9.
  if (FAILED(brokerInput_->OpenObject())) {
    lastError_ = 2;
    return E_FAIL;
  }
  // broker_ holds the object from here on, so the input interface can be released.
  if (FAILED(brokerInput_->QueryInterface(IID_IOSRDeviceBroker, broker_.ReleaseAndGetVoidAddressOf()))) {
    lastError_ = 1;
    return E_FAIL;
  }
  brokerInput_.Reset();

  OSRLIST list{0, 0, nullptr};
  hr = broker_->GetDeviceList(&list);
  // The new block replaces and frees the old one, and deviceList_ now owns it until CleanUp.
  CoTaskMemFree(deviceList_);
  deviceList_ = static_cast<BYTE*>(list.pItems);
  deviceListBytes_ = list.lByteSize;
  // Only entries that lie inside the block count.
  const LONG whole = list.lByteSize > 0 ? static_cast<LONG>(static_cast<size_t>(list.lByteSize) / kDeviceEntryBytes) : 0;
  deviceCount_ = !deviceList_ || list.lCount < 0 ? 0 : list.lCount < whole ? list.lCount : whole;
  BuildAvailableList();
  // The list is kept and the available list built even on failure, but initialised_ stays 0 and
  // the code is 3.
  if (FAILED(hr)) {
    lastError_ = 3;
    return E_FAIL;
  }
  initialised_ = 1;
  return S_OK;
}

HRESULT CVX410ActiveX::InitCurCamera() {
  lastError_ = 0;
  // Direct mode has no broker to create devices, so it is refused with code 5.
  if (!initialised_ || !brokerMode_) {
    lastError_ = 5;
    return E_FAIL;
  }
  if (cameraOpen_) ReleaseCameraReferences();
  // A number beyond the available list (cameras in use elsewhere make it
  // shorter than the device list) names no camera that can be created.
  if (curCamera_ < 1 || static_cast<size_t>(curCamera_) > available_.size()) {
    lastError_ = 6;
    return E_FAIL;
  }
  const LONG deviceIndex = Get32(available_[static_cast<size_t>(curCamera_) - 1] + kDeviceEntryIndexOffset);
  ComPtr<IUnknown> created;
  HRESULT hr = broker_->CreateDevice(deviceIndex, created.ReleaseAndGetAddressOf());
  // Only S_OK counts as success. S_FALSE or a null object sets code 6 and returns E_FAIL.
  if (hr != S_OK || !created) {
    lastError_ = 6;
    return FAILED(hr) ? hr : E_FAIL;
  }
  // Connect refuses while errorCookie_ is nonzero, so the previous connection must be dropped
  // before the new camera's.
  DisconnectErrorSink(EventSource().Get());
  if (FAILED(ConnectErrorSink(created.Get()))) {
    lastError_ = 6;
    ReleaseCameraReferences();
    return E_FAIL;
  }
  return OpenCreatedCamera(created.Get());
}

// The interfaces are queried in order and the first failure stops the chain. Any failure drops all
// references with code 6.
HRESULT CVX410ActiveX::OpenCreatedCamera(IUnknown* camera) {
  HRESULT hr = camera->QueryInterface(IID_IOSRInputObject2, cameraInput_.ReleaseAndGetVoidAddressOf());
  if (SUCCEEDED(hr)) hr = cameraInput_->OpenObject();
  if (SUCCEEDED(hr)) hr = camera->QueryInterface(IID_IOSRImportImagePtr, import_.ReleaseAndGetVoidAddressOf());
  if (SUCCEEDED(hr)) hr = camera->QueryInterface(IID_IOSRCaptureImage, capture_.ReleaseAndGetVoidAddressOf());
  if (SUCCEEDED(hr)) hr = camera->QueryInterface(IID_IOSRSelectImage, selectImage_.ReleaseAndGetVoidAddressOf());
  if (SUCCEEDED(hr))
    hr = camera->QueryInterface(IID_IOSRFixedResolution, fixedResolution_.ReleaseAndGetVoidAddressOf());
  if (SUCCEEDED(hr)) hr = camera->QueryInterface(IID_IOSRImageFormat, imageFormat_.ReleaseAndGetVoidAddressOf());
  if (SUCCEEDED(hr)) hr = camera->QueryInterface(IID_IOSRAttributes, attributes_.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) {
    lastError_ = 6;
    ReleaseCameraReferences();
    return E_FAIL;
  }

  cameraOpen_ = 1;
  AttributeValue model;
  hr = attributes_->GetAttribute(kModelTag, &model.value);
  // Get32 reads four bytes, so a shorter model value is treated as a failed read (code 9).
  if (SUCCEEDED(hr) && model.Size() < 4) hr = E_FAIL;
  if (FAILED(hr)) {
    lastError_ = 9;
  } else {
    model_ = Get32(model.value.pData);
    hr = imageFormat_->SetCurrentFormat(OSR_FORMAT_BITMAP);
    // Code 351 means the camera opened but the bitmap format could not be set; the references are
    // then dropped.
    if (FAILED(hr)) lastError_ = 351;
  }
  if (FAILED(hr)) {
    ReleaseCameraReferences();
    return hr;
  }
  return S_OK;
}

// The third parameter is ignored. CleanUp runs unconditionally, so any broker-mode state is gone.
HRESULT CVX410ActiveX::InitControlForSpecificCamera(SHORT PortNumber, LONG PortSpeed, SHORT) {
  lastError_ = 0;
  brokerMode_ = 0;
  CleanUp();

  SHORT port = PortNumber;
  LONG baud = PortSpeed;
  SHORT model = 0;
  // Port and baud are passed by address, and the values the probe leaves there, not the arguments,
  // are used from here on.
  HRESULT hr = VX410ProbePort(&port, &baud, &model);
  if (FAILED(hr)) {
    lastError_ = 113;
    return hr;
  }

  // A one-entry device list for the probed port.
  deviceList_ = static_cast<BYTE*>(CoTaskMemAlloc(kDeviceEntryBytes));
  if (!deviceList_) {
    lastError_ = 350;
    return E_OUTOFMEMORY;
  }
  std::memset(deviceList_, 0, kDeviceEntryBytes);
  char description[kPortDescriptionChars];
  VX410DeviceDescription(model, port, description);
  Put32(deviceList_ + kDeviceEntryIndexOffset, 1);
  deviceList_[kDeviceEntryAvailableOffset] = 1;
  std::memcpy(deviceList_ + kDeviceEntryDescriptionOffset, description,
              strnlen(description, kDeviceEntryDescriptionBytes - 1));
  deviceListBytes_ = static_cast<LONG>(kDeviceEntryBytes);
  deviceCount_ = 1;
  directPort_ = DirectPort{port, baud};
  // With one free entry, available_ holds it and curCamera_ becomes 1.
  BuildAvailableList();

  ComPtr<IUnknown> created;
  hr = CoCreateInstance(CLSID_VX410Camera, nullptr, VX410CreationContext(), IID_IUnknown,
                        created.ReleaseAndGetVoidAddressOf());
  if (SUCCEEDED(hr) && !created) hr = E_FAIL;
  if (SUCCEEDED(hr)) {
    ComPtr<IOSRBindCOMPortDevice> binder;
    hr = created->QueryInterface(IID_IOSRBindCOMPortDevice, binder.ReleaseAndGetVoidAddressOf());
    if (SUCCEEDED(hr)) {
      char lockName[32];
      VX410PortLockName(port, lockName, sizeof lockName);
      // The baud rate goes in hundreds: 9600 gives 96.
      hr = binder->BindCOMPort(port, baud / 100, lockName);
    }
    if (FAILED(hr)) created.Reset();
  }
  if (FAILED(hr)) {
    lastError_ = 6;
    return hr;
  }

  DisconnectErrorSink(EventSource().Get());
  if (FAILED(ConnectErrorSink(created.Get()))) {
    lastError_ = 6;
    ReleaseCameraReferences();
    return E_FAIL;
  }
  hr = OpenCreatedCamera(created.Get());
  // initialised_ is set only after a successful open. On failure the one-entry list remains but
  // the control is not initialised.
  if (SUCCEEDED(hr)) initialised_ = 1;
  return hr;
}

HRESULT CVX410ActiveX::CloseCurCamera() {
  lastError_ = 0;
  if (!CameraOpenGuard()) return E_FAIL;
  // A result other than S_OK, including S_FALSE, sets code 197, yet the camera is still released
  // and hr is returned as is.
  HRESULT hr = cameraInput_->CloseObject();
  if (hr != S_OK) lastError_ = 197;
  // Broker mode keeps the device list for another choice. Direct mode clears everything, so the
  // code is saved across CleanUp, which zeroes it.
  if (brokerMode_) {
    ReleaseCamera();
  } else {
    const LONG closeError = lastError_;
    CleanUp();
    lastError_ = closeError;
  }
  return hr;
}

// ---- error model and camera list ---------------------------------------------------------------

HRESULT CVX410ActiveX::get_LastError(LONG* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = lastError_;
  return S_OK;
}

HRESULT CVX410ActiveX::get_LastErrorString(LONG lError, BSTR* pVal) {
  if (!pVal) return E_POINTER;
  // String identifiers are 16 bits wide.
  const UINT id = static_cast<UINT>(IDS_CONTROL_ERROR_BASE + static_cast<DWORD>(lError)) & 0xFFFFu;
  *pVal = LoadText(id, kErrorTextChars);
  return *pVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT CVX410ActiveX::get_NumCamAvailable(LONG* pVal) {
  if (!pVal) return E_POINTER;
  lastError_ = 0;
  *pVal = static_cast<LONG>(available_.size());
  return S_OK;
}

HRESULT CVX410ActiveX::get_CameraDescription(LONG lCamNumber, BSTR* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  lastError_ = 0;
  if (!InitialisedGuard()) return E_FAIL;
  // Numbers here run 1-based over the whole device list, unlike InitCurCamera, which counts over
  // the free cameras only.
  const BYTE* entry = DeviceEntry(lCamNumber - 1);
  if (lCamNumber < 1 || !entry) {
    lastError_ = 4;
    return E_FAIL;
  }
  *pVal = AnsiToBstr(reinterpret_cast<const char*>(entry + kDeviceEntryDescriptionOffset),
                     kDeviceEntryDescriptionBytes);
  return *pVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT CVX410ActiveX::get_CurCamera(LONG* pVal) {
  if (!pVal) return E_POINTER;
  lastError_ = 0;
  if (!InitialisedGuard()) return E_FAIL;
  *pVal = curCamera_;
  return S_OK;
}

HRESULT CVX410ActiveX::put_CurCamera(LONG newVal) {
  lastError_ = 0;
  if (!InitialisedGuard()) return E_FAIL;
  // The range is the device list, but InitCurCamera checks against the shorter available list. A
  // number accepted here can therefore still fail later with code 6.
  if (newVal < 1 || newVal > deviceCount_) {
    lastError_ = 4;
    return E_FAIL;
  }
  // Direct mode has its one camera: the choice is accepted and ignored.
  if (!brokerMode_) return S_OK;
  // Changing the choice closes any open camera, and InitCurCamera must be called again.
  ReleaseCamera();
  curCamera_ = newVal;
  return S_OK;
}

HRESULT CVX410ActiveX::get_CameraType(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  lastError_ = 0;
  UINT id = IDS_CAMERA_DESCRIPTION;
  // With no camera open, the generic description text is returned. The model is read afresh from
  // the camera rather than taken from model_.
  if (cameraOpen_) {
    AttributeValue model;
    HRESULT hr = attributes_->GetAttribute(kModelTag, &model.value);
    if (SUCCEEDED(hr) && model.Size() < 4) hr = E_FAIL;
    if (FAILED(hr)) {
      lastError_ = 9;
      return hr;
    }
    const LONG code = Get32(model.value.pData);
    id = code == kVX400 ? IDS_CAMERA_TYPE_VX400 : code == kVX410 ? IDS_CAMERA_TYPE_VX410 : IDS_CAMERA_DESCRIPTION;
  }
  *pVal = LoadText(id, kErrorTextChars);
  return *pVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT CVX410ActiveX::GetHubObject(IUnknown** ppUnk) {
  if (!ppUnk) return E_POINTER;
  *ppUnk = nullptr;
  // Fails without setting lastError_; the camera's own IUnknown is handed out through import_.
  if (!cameraOpen_) return E_FAIL;
  if (!import_) return E_UNEXPECTED;
  return import_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppUnk));
}
