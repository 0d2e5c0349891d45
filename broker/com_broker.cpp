/*
 * A device broker for COM ports with a COM-style interface. CCOMBroker keeps a list of port
 * records, answers count, list and create requests only while open, and sends them to DeviceCount,
 * DeviceList and CreateDeviceObject after checking the open state and then the pointer. It also
 * acts as a connection point container with one error-sink point; sinks are kept in a cookie map
 * guarded by m_lock. A private, reference-counted forwarder acknowledges every error report at
 * once, and ConnectForwarder/DisconnectForwarder attach it to other objects' error points, with
 * cookie 0 meaning none. CCOMInputBroker adds the input-object interface, where OpenObject runs
 * ResetObject to enumerate ports. Most interface methods begin by clearing the thread's error
 * info.
 */
#include "broker/com_broker.h"

#include <cstring>
#include <new>

#include "framework/critical_section_lock.h"

// ---- CCOMPortInfo ---------------------------------------------------------------

CCOMPortInfo::CCOMPortInfo(LONG port, LONG speedCode, const char* description)
    : m_port(port), m_speedCode(speedCode), m_valid(1), m_description{} {
  // The copy is cut at kPortDescriptionChars - 1 bytes and always terminated. A null description
  // leaves the value-initialized array all zero.
  if (description) {
    size_t n = strnlen(description, kPortDescriptionChars - 1);
    std::memcpy(m_description, description, n);
    m_description[n] = '\0';
  }
}

// ---- CBrokerErrorForwarder ---------------------------------------------------------------

HRESULT CBrokerErrorForwarder::QueryInterface(REFIID riid, void** ppv) {
  // IUnknown and IOSRErrorSink both return the same pointer; any other interface gets
  // E_NOINTERFACE with *ppv left null.
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IOSRErrorSink)) return E_NOINTERFACE;
  *ppv = static_cast<IOSRErrorSink*>(this);
  AddRef();
  return S_OK;
}

ULONG CBrokerErrorForwarder::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }

// The object deletes itself when the count reaches zero. The return value is the local copy, so
// the member is not read after delete.
ULONG CBrokerErrorForwarder::Release() {
  LONG left = InterlockedDecrement(&refs_);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT CBrokerErrorForwarder::ReportError(REFCLSID, LONG, IOSRErrorCorrection* error) {
  if (!error) return E_POINTER;
  // Every kind is acknowledged at once; the creating call returns the
  // device's result instead.
  LONG kind = 0;
  error->GetKind(&kind);
  error->Done();
  // Counts every report acknowledged, whatever its kind.
  InterlockedIncrement(&answered_);
  return S_OK;
}

// ---- CCOMBroker ------------------------------------------------------------------------

CCOMBroker::CCOMBroker(const OSRModuleLock& moduleLock) : m_releaseModule(moduleLock.release) {
  // Allocations first: if one fails nothing else needs undoing.
  m_forwarder = new CBrokerErrorForwarder();
  // The broker holds one reference to the forwarder and drops it in the destructor. A forwarder
  // still advised on some object lives on until that object lets it go.
  m_forwarder->AddRef();
  InitializeCriticalSection(&m_lock);
  // The module lock is taken only after the allocation succeeds, and the destructor releases it
  // last.
  if (moduleLock.lock) moduleLock.lock();
}

CCOMBroker::~CCOMBroker() {
  // Teardown order: port records are freed, each sink's reference taken in Advise is released, the
  // forwarder reference is dropped, the lock is deleted and the module is released.
  ClearPorts();
  for (auto& [cookie, sink] : m_errorSinks) sink->Release();
  m_forwarder->Release();
  DeleteCriticalSection(&m_lock);
  if (m_releaseModule) m_releaseModule();
}

// Interfaces not listed here go to QueryMoreInterfaces. Its result is returned without the AddRef
// below, so that hook must add its own reference, as CCOMInputBroker's does.
HRESULT CCOMBroker::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOSRDeviceBroker))
    *ppv = static_cast<IOSRDeviceBroker*>(this);
  else if (IsEqualIID(riid, IID_IConnectionPointContainer))
    *ppv = static_cast<IConnectionPointContainer*>(this);
  else if (IsEqualIID(riid, IID_ISupportErrorInfo))
    *ppv = static_cast<ISupportErrorInfo*>(this);
  else
    return QueryMoreInterfaces(riid, ppv);
  AddRef();
  return S_OK;
}

ULONG CCOMBroker::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }

ULONG CCOMBroker::Release() {
  LONG left = InterlockedDecrement(&m_refs);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT CCOMBroker::QueryMoreInterfaces(REFIID, void** ppv) {
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// The open check comes before the null check, so a closed broker returns E_UNEXPECTED even for a
// null pointer.
HRESULT CCOMBroker::GetDeviceCount(LONG* count) {
  SetErrorInfo(0, nullptr);
  if (!IsOpen()) return E_UNEXPECTED;
  if (!count) return E_POINTER;
  return DeviceCount(count);
}

HRESULT CCOMBroker::GetDeviceList(OSRLIST* list) {
  SetErrorInfo(0, nullptr);
  if (!IsOpen()) return E_UNEXPECTED;
  if (!list) return E_POINTER;
  return DeviceList(list);
}

HRESULT CCOMBroker::CreateDevice(LONG index, IUnknown** device) {
  SetErrorInfo(0, nullptr);
  if (!IsOpen()) return E_UNEXPECTED;
  if (!device) return E_POINTER;
  return CreateDeviceObject(index, device);
}

// Reports m_portCount, the number of records AddPort has stored since the last ClearPorts.
HRESULT CCOMBroker::DeviceCount(LONG* count) {
  *count = m_portCount;
  return S_OK;
}

HRESULT CCOMBroker::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
  SetErrorInfo(0, nullptr);
  return CEnumConnectionPoints::Make({&m_errorPoint}, 0, ppEnum);
}

// The only point is the embedded error-sink point, which gets a reference before being handed out.
HRESULT CCOMBroker::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
  SetErrorInfo(0, nullptr);
  if (!ppCP) return E_POINTER;
  *ppCP = nullptr;
  if (!IsEqualIID(riid, IID_IOSRErrorSink)) return CONNECT_E_NOCONNECTION;
  *ppCP = &m_errorPoint;
  (*ppCP)->AddRef();
  return S_OK;
}

// The point has checked both pointers; iid is always IOSRErrorSink.
HRESULT CCOMBroker::Advise(REFIID, IUnknown* pUnkSink, DWORD* pdwCookie) {
  IOSRErrorSink* sink = nullptr;
  // QueryInterface supplies the reference that the map holds. Unadvise or the destructor releases
  // it; pUnkSink itself is not kept.
  if (FAILED(pUnkSink->QueryInterface(IID_IOSRErrorSink, reinterpret_cast<void**>(&sink))) || !sink)
    return CONNECT_E_CANNOTCONNECT;
  DWORD cookie = 0;
  {
    CCriticalSectionLock lock(&m_lock);
    // Cookies count upward, and a wrap skips 0, because 0 means "not connected" elsewhere:
    // 0xFFFFFFFF is handed out and the next one is 1.
    cookie = m_nextCookie++;
    if (m_nextCookie == 0) m_nextCookie = 1;
    m_errorSinks[cookie] = sink;
  }
  *pdwCookie = cookie;
  return S_OK;
}

HRESULT CCOMBroker::Unadvise(REFIID, DWORD dwCookie) {
  IOSRErrorSink* sink = nullptr;
  {
    CCriticalSectionLock lock(&m_lock);
    auto it = m_errorSinks.find(dwCookie);
    if (it != m_errorSinks.end()) {
      sink = it->second;
      m_errorSinks.erase(it);
    }
  }
  // The sink is released after the lock is dropped, so its Release never runs while m_lock is
  // held. An unknown cookie gives CONNECT_E_NOCONNECTION.
  if (!sink) return CONNECT_E_NOCONNECTION;
  sink->Release();
  return S_OK;
}

HRESULT CCOMBroker::EnumConnections(REFIID, IEnumConnections** ppEnum) {
  if (!ppEnum) return E_POINTER;
  // A snapshot of the current sinks, taken under the lock, which stays held until the enumerator
  // is built.
  std::vector<CONNECTDATA> items;
  CCriticalSectionLock lock(&m_lock);
  for (auto& [cookie, sink] : m_errorSinks) items.push_back({sink, cookie});
  return CEnumConnections::Make(std::move(items), 0, ppEnum);
}

// Reports error-info support for every interface id.
HRESULT CCOMBroker::InterfaceSupportsErrorInfo(REFIID) { return S_OK; }

const CCOMPortInfo* CCOMBroker::Port(LONG index) const {
  // Bounded by both m_portCount and the vector size. A negative or out-of-range index gives null.
  if (index < 0 || index >= m_portCount || static_cast<size_t>(index) >= m_ports.size()) return nullptr;
  return m_ports[static_cast<size_t>(index)].get();
}

void CCOMBroker::ClearPorts() {
  m_ports.clear();
  m_portCount = 0;
}

bool CCOMBroker::AddPort(LONG port, LONG speedCode, const char* description) {
  // Allocation failures are reported by returning false rather than by exceptions. If push_back
  // throws, `info` still owns the record and frees it.
  auto info = std::unique_ptr<CCOMPortInfo>(new (std::nothrow) CCOMPortInfo(port, speedCode, description));
  if (!info) return false;
  try {
    m_ports.push_back(std::move(info));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The count rises only after the record is stored, so it stays equal to the vector size.
  ++m_portCount;
  return true;
}

HRESULT CCOMBroker::ConnectForwarder(IUnknown* object) {
  // Zeroed first, so any failure below leaves 0 and DisconnectForwarder has nothing to undo. The
  // first failing HRESULT in the chain is returned.
  m_forwarderCookie = 0;
  ComPtr<IConnectionPointContainer> container;
  HRESULT hr = object->QueryInterface(IID_IConnectionPointContainer, container.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  ComPtr<IConnectionPoint> point;
  hr = container->FindConnectionPoint(IID_IOSRErrorSink, point.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  DWORD cookie = 0;
  hr = point->Advise(static_cast<IOSRErrorSink*>(m_forwarder), &cookie);
  if (SUCCEEDED(hr)) m_forwarderCookie = cookie;
  return hr;
}

void CCOMBroker::DisconnectForwarder(IUnknown* object) {
  if (m_forwarderCookie == 0) return;
  ComPtr<IConnectionPointContainer> container;
  if (SUCCEEDED(object->QueryInterface(IID_IConnectionPointContainer, container.ReleaseAndGetVoidAddressOf()))) {
    ComPtr<IConnectionPoint> point;
    if (SUCCEEDED(container->FindConnectionPoint(IID_IOSRErrorSink, point.ReleaseAndGetAddressOf())))
      point->Unadvise(m_forwarderCookie);
  }
  // Cleared even when the point could not be found again, so the same cookie is not unadvised
  // twice.
  m_forwarderCookie = 0;
}

// ---- CCOMInputBroker -------------------------------------------------------------------------

HRESULT CCOMInputBroker::QueryMoreInterfaces(REFIID riid, void** ppv) {
  *ppv = nullptr;
  // Both input-object interfaces map to the IOSRInputObject2 pointer.
  if (!IsEqualIID(riid, IID_IOSRInputObject) && !IsEqualIID(riid, IID_IOSRInputObject2)) return E_NOINTERFACE;
  *ppv = static_cast<IOSRInputObject2*>(this);
  // The qualified call uses the broker's reference count, as the base QueryInterface leaves this
  // AddRef to the hook.
  CCOMBroker::AddRef();
  return S_OK;
}

HRESULT CCOMInputBroker::OpenObject() {
  SetErrorInfo(0, nullptr);
  if (m_open) return E_UNEXPECTED;
  // m_opening lets ResetObject pass its open check during opening. m_open is set only on S_OK, and
  // m_opening is cleared either way.
  m_opening = 1;
  HRESULT hr = ResetObject();
  if (hr == S_OK) m_open = 1;
  m_opening = 0;
  return hr;
}

HRESULT CCOMInputBroker::ResetObject() {
  SetErrorInfo(0, nullptr);
  if (!m_open && !m_opening) return E_UNEXPECTED;
  // Enumerates the ports again; this runs on every open and every reset.
  Enumerate();
  return S_OK;
}

HRESULT CCOMInputBroker::GetDescription(LPSTR text) {
  SetErrorInfo(0, nullptr);
  if (!text) return E_POINTER;
  // The caller's buffer is taken to hold OSR_DESCRIPTION_CHARS bytes; no open check is made here.
  return DescriptionText(text, static_cast<int>(OSR_DESCRIPTION_CHARS));
}

HRESULT CCOMInputBroker::GetPicture(BYTE* dib) {
  SetErrorInfo(0, nullptr);
  if (!dib) return E_POINTER;
  // The whole picture is zeroed first, so bytes PictureBits does not write stay zero.
  std::memset(dib, 0, OSR_PICTURE_BYTES);
  return PictureBits(dib);
}

HRESULT CCOMInputBroker::ConfigureObject(HWND) {
  SetErrorInfo(0, nullptr);
  // Returns E_NOTIMPL while open and E_UNEXPECTED before opening.
  return m_open ? E_NOTIMPL : E_UNEXPECTED;
}

HRESULT CCOMInputBroker::GetDescriptionW(LPOLESTR* text) {
  SetErrorInfo(0, nullptr);
  if (!text) return E_POINTER;
  *text = nullptr;
  char narrow[OSR_DESCRIPTION_CHARS];
  // Pre-terminated, so a buffer that DescriptionText leaves untouched converts to an empty string.
  narrow[0] = '\0';
  HRESULT hr = DescriptionText(narrow, static_cast<int>(sizeof narrow));
  if (FAILED(hr)) return hr;
  // With length -1 the count includes the terminator: "Port 1" gives n = 7, which is 14 bytes. The
  // second call fills the buffer, and the caller frees it with CoTaskMemFree.
  int n = MultiByteToWideChar(CP_ACP, 0, narrow, -1, nullptr, 0);
  if (n <= 0) return E_FAIL;
  auto* wide = static_cast<LPOLESTR>(CoTaskMemAlloc(static_cast<SIZE_T>(n) * sizeof(OLECHAR)));
  if (!wide) return E_OUTOFMEMORY;
  MultiByteToWideChar(CP_ACP, 0, narrow, -1, wide, n);
  *text = wide;
  return S_OK;
}

HRESULT CCOMInputBroker::CloseObject() {
  SetErrorInfo(0, nullptr);
  // Returns E_NOTIMPL while open and E_UNEXPECTED otherwise, leaving m_open as it is.
  return m_open ? E_NOTIMPL : E_UNEXPECTED;
}
