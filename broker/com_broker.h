// The framework's broker base classes. CCOMBroker is the device broker a
// client talks to (IOSRDeviceBroker, an error-sink connection point, error
// information support) with the list of devices found; CCOMInputBroker adds
// the input-object interface through which the broker is opened and
// enumerates. A concrete broker supplies the enumeration, the device list and
// the creation of a device object. As in the camera object, every interface
// operation but QueryInterface, AddRef, Release and InterfaceSupportsErrorInfo
// first clears the thread's error information.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "framework/connection_point.h"
#include "framework/module.h"
#include "framework/osr_interfaces.h"
#include "framework/vx410_devices.h"
#include "platform/com.h"
#include "platform/comptr.h"
#include "platform/kernel.h"


// One device found on a serial port.
class CCOMPortInfo {
 public:
  // description is cut to kPortDescriptionChars - 1 characters.
  CCOMPortInfo(LONG port, LONG speedCode, const char* description);

  LONG m_port;       // 1..9
  LONG m_speedCode;  // as the driver's open wrote it back: 0 automatic, 1..5
  LONG m_valid;      // always 1
  char m_description[kPortDescriptionChars];
};

// Connected to a device object while the broker creates it: it answers every
// error report at once, so that a failing bind returns its result instead of
// waiting for a user.
class CBrokerErrorForwarder final : public IOSRErrorSink {
 public:
  CBrokerErrorForwarder() = default;
  CBrokerErrorForwarder(const CBrokerErrorForwarder&) = delete;
  CBrokerErrorForwarder& operator=(const CBrokerErrorForwarder&) = delete;

  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  STDMETHOD(ReportError)(REFCLSID reporter, LONG context, IOSRErrorCorrection* error) override;

  // Reports answered so far.
  LONG Answered() const { return answered_; }

 private:
  ~CBrokerErrorForwarder() = default;

  LONG volatile refs_ = 0;
  LONG answered_ = 0;
};

// The error-sink connection point is a CConnectionPoint inside the broker
// that shares the broker's reference count; the broker keeps the sinks.
class CCOMBroker : public IOSRDeviceBroker,
                   public IConnectionPointContainer,
                   public ISupportErrorInfo,
                   private IConnectionPointOwner {
 public:
  CCOMBroker(const CCOMBroker&) = delete;
  CCOMBroker& operator=(const CCOMBroker&) = delete;

  // IUnknown
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;

  // IOSRDeviceBroker: each checks that the broker is open and the out pointer
  // can be written, then runs the object-level operation.
  STDMETHOD(GetDeviceCount)(LONG* count) override;
  STDMETHOD(GetDeviceList)(OSRLIST* list) override;
  STDMETHOD(CreateDevice)(LONG index, IUnknown** device) override;

  // IConnectionPointContainer
  STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** ppEnum) override;
  STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint** ppCP) override;

  // ISupportErrorInfo
  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID riid) override;

  // State, for the derived classes and tests.
  bool IsOpen() const { return m_open != 0; }
  LONG PortCount() const { return m_portCount; }
  const CCOMPortInfo* Port(LONG index) const;

 protected:
  explicit CCOMBroker(const OSRModuleLock& moduleLock);
  virtual ~CCOMBroker();

  // Interfaces the derived classes add; E_NOINTERFACE by default.
  virtual HRESULT QueryMoreInterfaces(REFIID riid, void** ppv);

  // Object-level operations, run after the interface checks.
  virtual HRESULT DeviceCount(LONG* count);
  virtual HRESULT DeviceList(OSRLIST* list) = 0;
  virtual HRESULT CreateDeviceObject(LONG index, IUnknown** device) = 0;

  // The port list.
  void ClearPorts();
  bool AddPort(LONG port, LONG speedCode, const char* description);

  // Connects the error forwarder to `object`'s IOSRErrorSink connection point
  // (the cookie is kept in m_forwarderCookie) and disconnects it again.
  HRESULT ConnectForwarder(IUnknown* object);
  void DisconnectForwarder(IUnknown* object);

  LONG m_opening = 0;
  LONG m_open = 0;
  CConnectionPoint m_errorPoint{this, IID_IOSRErrorSink};
  std::map<DWORD, IOSRErrorSink*> m_errorSinks;  // one reference each
  DWORD m_nextCookie = 1;
  LONG volatile m_refs = 0;
  void (*m_releaseModule)() = nullptr;
  CBrokerErrorForwarder* m_forwarder = nullptr;  // one reference
  CRITICAL_SECTION m_lock{};
  DWORD m_forwarderCookie = 0;
  LONG m_portCount = 0;
  std::vector<std::unique_ptr<CCOMPortInfo>> m_ports;

 private:
  // IConnectionPointOwner, for the error-sink point.
  HRESULT Advise(REFIID iid, IUnknown* sink, DWORD* cookie) override;
  HRESULT Unadvise(REFIID iid, DWORD cookie) override;
  HRESULT EnumConnections(REFIID iid, IEnumConnections** ppEnum) override;
  IUnknown* ContainerUnknown() override { return static_cast<IOSRDeviceBroker*>(this); }
};

class CCOMInputBroker : public CCOMBroker, public IOSRInputObject2 {
 public:
  // IUnknown, shared with CCOMBroker.
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override { return CCOMBroker::QueryInterface(riid, ppv); }
  STDMETHOD_(ULONG, AddRef)() override { return CCOMBroker::AddRef(); }
  STDMETHOD_(ULONG, Release)() override { return CCOMBroker::Release(); }

  // IOSRInputObject / IOSRInputObject2
  STDMETHOD(OpenObject)() override;
  STDMETHOD(ResetObject)() override;
  STDMETHOD(GetDescription)(LPSTR text) override;
  STDMETHOD(GetPicture)(BYTE* dib) override;
  STDMETHOD(ConfigureObject)(HWND parent) override;
  STDMETHOD(GetDescriptionW)(LPOLESTR* text) override;
  STDMETHOD(CloseObject)() override;

 protected:
  explicit CCOMInputBroker(const OSRModuleLock& moduleLock) : CCOMBroker(moduleLock) {}
  ~CCOMInputBroker() override = default;

  HRESULT QueryMoreInterfaces(REFIID riid, void** ppv) override;

  // Rebuilds the port list.
  virtual void Enumerate() = 0;
  // The broker's name, at most bufferMax - 1 characters and a NUL.
  virtual HRESULT DescriptionText(LPSTR buffer, int bufferMax) = 0;
  // The broker's picture: an 80 x 80 packed 24-bit DIB of OSR_PICTURE_BYTES
  // bytes into a zeroed buffer.
  virtual HRESULT PictureBits(BYTE* dib) = 0;
};
