// CVX410ActiveX: the camera control. It finds cameras through the device
// broker (or probes one given port), opens the chosen camera object and offers
// the camera's settings, pictures and transfers through the dual interface
// IVX410ActiveX, with the events of _VX410Events. It talks to the broker and
// the camera only through their COM interfaces.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "control/activex_sinks.h"
#include "control/hosting.h"
#include "framework/module_lock.h"
#include "control/vx410_interfaces.h"
#include "framework/connection_point.h"
#include "framework/osr_interfaces.h"
#include "platform/com.h"
#include "platform/comptr.h"
#include "platform/kernel.h"

// Creates a control and asks it for riid. With an outer unknown the control is
// aggregated: riid must then be IID_IUnknown and the control's own
// (non-delegating) IUnknown is handed out; anything else is
// CLASS_E_NOAGGREGATION.
HRESULT CreateVX410ActiveX(IUnknown* outer, REFIID riid, void** ppv);

// The embedding interfaces (persistence, drawing, sizing, the connection
// point container) are its CVX410Hosting's; the control answers the rest.
class CVX410ActiveX final : public IVX410ActiveX,
                            public IProvideClassInfo2,
                            public IOSRAccessHubObject,
                            private IConnectionPointOwner {
 public:
  static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);

  // ---- IUnknown (the controlling unknown's) ------------------------------------
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override { return outer_->QueryInterface(riid, ppv); }
  STDMETHOD_(ULONG, AddRef)() override { return outer_->AddRef(); }
  STDMETHOD_(ULONG, Release)() override { return outer_->Release(); }

  // ---- IDispatch ----------------------------------------------------------------
  STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override;
  STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                    VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  // ---- IVX410ActiveX: camera choice, opening, errors (vx410_activex.cpp) --------
  STDMETHOD(InitControl)() override;
  STDMETHOD(InitControlForSpecificCamera)(SHORT PortNumber, LONG PortSpeed, SHORT ConnectionType) override;
  STDMETHOD(get_LastError)(LONG* pVal) override;
  STDMETHOD(get_NumCamAvailable)(LONG* pVal) override;
  STDMETHOD(get_LastErrorString)(LONG lError, BSTR* pVal) override;
  STDMETHOD(get_CameraDescription)(LONG lCamNumber, BSTR* pVal) override;
  STDMETHOD(get_CurCamera)(LONG* pVal) override;
  STDMETHOD(put_CurCamera)(LONG newVal) override;
  STDMETHOD(get_CameraType)(BSTR* pVal) override;
  STDMETHOD(InitCurCamera)() override;
  STDMETHOD(CloseCurCamera)() override;
  STDMETHOD(GetHubObject)(IUnknown** ppUnk) override;  // also IOSRAccessHubObject's

  // ---- pictures, resolutions, capture, delete (activex_images.cpp) -------------
  STDMETHOD(get_TotalImages)(LONG* pVal) override;
  STDMETHOD(get_NumCurImageResolutions)(LONG* pVal) override;
  STDMETHOD(get_CurrentImage)(LONG* pVal) override;
  STDMETHOD(put_CurrentImage)(LONG newVal) override;
  STDMETHOD(get_CurImageHorzResolution)(LONG lResNum, LONG* pVal) override;
  STDMETHOD(get_CurImageVertResolution)(LONG lResNum, LONG* pVal) override;
  STDMETHOD(get_NumCameraResolutions)(LONG* pVal) override;
  STDMETHOD(get_CameraHorzResolution)(LONG lResNum, LONG* pVal) override;
  STDMETHOD(get_CameraVertResolution)(LONG lResNum, LONG* pVal) override;
  STDMETHOD(TakePicture)(LONG lResNum) override;
  STDMETHOD(DeleteAllImages)() override;
  STDMETHOD(DeleteCurrentImage)() override;
  STDMETHOD(get_ImportResolutionSetting)(LONG* pVal) override;
  STDMETHOD(put_ImportResolutionSetting)(LONG newVal) override;

  // ---- copies (activex_copy.cpp) ------------------------------------------------
  STDMETHOD(CopyCurImageToClipboard)(LONG lResNum) override;
  STDMETHOD(CancelOperation)() override;
  STDMETHOD(CopyCurImageToBMPFile)(LONG lResNum, BSTR sFileName) override;
  STDMETHOD(CopyCurImageToHGLOBAL)(LONG lResNum) override;
  STDMETHOD(get_ImageHandle)(LONG* pVal) override;
  STDMETHOD(CopyCurImageToNativeFile)(BSTR sFileName) override;
  STDMETHOD(CopyCurImageToBMPFileSync)(LONG lResNum, BSTR sFileName) override;
  STDMETHOD(CopyCurImageToNativeFileSync)(BSTR sFileName) override;
  STDMETHOD(CopyCurImageToClipboardSync)(LONG lResNum) override;
  STDMETHOD(CopyCurImageToHGLOBALSync)(LONG lResNum) override;

  // ---- camera properties (activex_properties.cpp) -------------------------------
  STDMETHOD(get_IsPresent)(LONG* pVal) override;
  STDMETHOD(get_BatteryLevel)(SHORT* pVal) override;
  STDMETHOD(get_IsPCCardSupported)(LONG* pVal) override;
  STDMETHOD(get_IsPCCardPresent)(LONG* pVal) override;
  STDMETHOD(get_NumImagesOnPCCard)(LONG* pVal) override;
  STDMETHOD(get_FlashMode)(SHORT* pVal) override;
  STDMETHOD(put_FlashMode)(SHORT newVal) override;
  STDMETHOD(get_NumImagesRemainingOnPCCard)(LONG* pVal) override;
  STDMETHOD(get_IsACAdapterPresent)(LONG* pVal) override;
  STDMETHOD(get_CameraID)(BSTR* pVal) override;
  STDMETHOD(put_CameraID)(BSTR newVal) override;
  STDMETHOD(get_SerialPortNumber)(SHORT* pVal) override;
  STDMETHOD(get_SerialPortSpeed)(LONG* pVal) override;
  STDMETHOD(get_FirmwareVersionNumber)(LONG* pVal) override;
  STDMETHOD(get_CurImageName)(BSTR* pVal) override;
  STDMETHOD(get_DateTime)(DATE* pVal) override;
  STDMETHOD(put_DateTime)(DATE newVal) override;
  STDMETHOD(get_TimeDisplayIn24HourMode)(LONG* pVal) override;
  STDMETHOD(get_FocusMode)(SHORT* pVal) override;
  STDMETHOD(put_FocusMode)(SHORT newVal) override;
  STDMETHOD(get_FlashIsCharged)(LONG* pVal) override;
  STDMETHOD(get_CaptureFileType)(BSTR* pVal) override;
  STDMETHOD(put_CaptureFileType)(BSTR newVal) override;
  STDMETHOD(get_ExposureCompValue)(SHORT* pVal) override;
  STDMETHOD(put_ExposureCompValue)(SHORT newVal) override;
  STDMETHOD(get_ZoomPositionMMs)(SHORT* pVal) override;
  STDMETHOD(put_ZoomPositionMMs)(SHORT newVal) override;
  STDMETHOD(get_CurImageFileType)(BSTR* pVal) override;
  STDMETHOD(get_CurImageFlashUsed)(LONG* pVal) override;
  STDMETHOD(get_CurImageFlashMode)(SHORT* pVal) override;
  STDMETHOD(get_CurImageLightValue)(FLOAT* pVal) override;
  STDMETHOD(get_CurImageExposureCompValue)(SHORT* pVal) override;
  STDMETHOD(get_CurImageManualExposure)(LONG* pVal) override;
  STDMETHOD(get_CurImageFStop)(FLOAT* pVal) override;
  STDMETHOD(get_CurImageFocusMode)(SHORT* pVal) override;
  STDMETHOD(get_CurImageZoomPositionMMs)(SHORT* pVal) override;
  STDMETHOD(get_CurImageCaptureBatteryLevel)(SHORT* pVal) override;
  STDMETHOD(get_CurImageTimeStamp)(DATE* pVal) override;
  STDMETHOD(get_PCCardIsFormatted)(LONG* pVal) override;
  STDMETHOD(get_NumCameraZoomPositions)(SHORT* pVal) override;
  STDMETHOD(get_IsAbleToDeleteSingleImages)(LONG* pVal) override;
  STDMETHOD(get_IndexedZoomPosition)(SHORT sIndex, SHORT* pVal) override;
  STDMETHOD(get_CaptureDelaySECs)(SHORT* pVal) override;
  STDMETHOD(put_CaptureDelaySECs)(SHORT newVal) override;
  STDMETHOD(get_PictureQuality)(SHORT* pVal) override;
  STDMETHOD(put_PictureQuality)(SHORT newVal) override;
  STDMETHOD(get_CurImagePictureQuality)(SHORT* pVal) override;
  STDMETHOD(get_FirmwareVersionString)(BSTR* pVal) override;
  STDMETHOD(get_NumCameraCaptureTimerDelays)(SHORT* pVal) override;
  STDMETHOD(get_IndexedCaptureTimerDelay)(SHORT sIndex, SHORT* pVal) override;
  STDMETHOD(get_ConnectionType)(SHORT* pVal) override;
  STDMETHOD(get_NumCameraAvailConnectionTypes)(SHORT* pVal) override;
  STDMETHOD(get_IndexedConnectionType)(SHORT sIndex, SHORT* pVal) override;

  // ---- IProvideClassInfo2 ------------------------------------------------------
  STDMETHOD(GetClassInfo)(ITypeInfo** ppTI) override;
  STDMETHOD(GetGUID)(DWORD dwGuidKind, GUID* pGUID) override;

  // ---- notifications from the camera, through the input-event sink --------------
  void OnOperationStart(LONG context);
  void OnProgress(LONG context, SHORT percent);
  void OnOperationComplete(LONG context);

  // Operation kinds of an asynchronous operation.
  enum : LONG { kNoOperation = 0, kClipboard = 1, kBmpFile = 2, kGlobalMemory = 3, kDeleteAll = 4, kNativeFile = 5 };

 private:
  // The control's own IUnknown: the controlling unknown when not aggregated,
  // the inner unknown handed to the aggregator otherwise.
  class CInnerUnknown final : public IUnknown {
   public:
    explicit CInnerUnknown(CVX410ActiveX* control) : control_(control) {}
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;

   private:
    CVX410ActiveX* control_;
  };

  // The probed port of direct mode.
  struct DirectPort {
    LONG port;
    LONG baud;
  };

  explicit CVX410ActiveX(IUnknown* outer);
  ~CVX410ActiveX();
  CVX410ActiveX(const CVX410ActiveX&) = delete;
  CVX410ActiveX& operator=(const CVX410ActiveX&) = delete;

  HRESULT InnerQueryInterface(REFIID riid, void** ppv);

  // ---- core (vx410_activex.cpp) ----
  // Guards: set the code and answer E_FAIL when they refuse.
  bool InitialisedGuard();
  bool CameraOpenGuard();
  // The object the sinks are connected to: the camera when open, else the
  // broker; null when there is neither.
  ComPtr<IUnknown> EventSource();
  HRESULT ConnectErrorSink(IUnknown* source);
  void DisconnectErrorSink(IUnknown* source);
  HRESULT ConnectEventSink(IUnknown* source);
  void DisconnectEventSink(IUnknown* source);
  void ReleaseCameraReferences();
  void ReleaseCamera();
  void CleanUp();
  void BuildAvailableList();
  HRESULT OpenCreatedCamera(IUnknown* camera);
  // Entry `index` (0-based) of the device list.
  const BYTE* DeviceEntry(LONG index) const;

  // ---- properties (activex_properties.cpp) ----
  // Reads attribute tag into a task-allocator block (freed by the holder).
  HRESULT ReadAttribute(LONG tag, OSRATTRIBUTE* value);
  // The int32 value of tag, failing with the property's code.
  HRESULT ReadLong(LONG tag, LONG code, LONG* out);
  HRESULT WriteLong(LONG tag, LONG code, LONG value);
  HRESULT ReadText(LONG tag, LONG code, BSTR* out);
  HRESULT ReadDate(LONG tag, LONG code, DATE* out);
  HRESULT ReadListCount(LONG tag, LONG code, SHORT* out);
  bool Vx410OnlyGuard();

  // ---- pictures (activex_images.cpp) ----
  // Selects the resolution r of the current picture; the LastError code.
  LONG SelectCurImageResolution(LONG r);
  HRESULT CurImageResolution(LONG lResNum, bool width, LONG code, LONG* pVal);
  HRESULT CameraResolution(LONG lResNum, bool width, LONG code, LONG* pVal);

  // ---- copies (activex_copy.cpp) ----
  LONG ChooseBitmapResolution(LONG lResNum);
  LONG ChooseNativeFormat();
  HRESULT StartAsync(LONG kind, LONG lResNum, BSTR sFileName);
  HRESULT CopySync(LONG kind, LONG lResNum, BSTR sFileName);
  void Deliver(LONG kind, const OSRIMAGEBUFFER& result);
  void DeliverToFile(const OSRIMAGEBUFFER& result, bool bmpHeader);
  void DeliverToClipboard(const OSRIMAGEBUFFER& result);
  void DeliverToGlobal(const OSRIMAGEBUFFER& result);
  void FreeImageHandle();

  // ---- events (activex_events.cpp) ----
  HRESULT Advise(REFIID iid, IUnknown* sink, DWORD* cookie) override;
  HRESULT Unadvise(REFIID iid, DWORD cookie) override;
  IUnknown* ContainerUnknown() override { return static_cast<IVX410ActiveX*>(this); }
  HRESULT EnumConnections(REFIID iid, IEnumConnections** ppEnum) override;
  void FireEvent(DISPID dispid, const VARIANT* argument);
  void FireProgress(SHORT percent);

  CInnerUnknown inner_;
  IUnknown* outer_;  // the controlling unknown: the aggregator or inner_
  std::atomic<ULONG> refs_{0};
  CModuleLockHolder moduleLock_;

  // Camera choice and opening.
  LONG cameraOpen_ = 0;
  LONG initialised_ = 0;
  LONG curCamera_ = -1;
  LONG lastError_ = 0;
  DWORD errorCookie_ = 0;
  LONG operation_ = kNoOperation;
  DWORD eventCookie_ = 0;
  ComPtr<IOSRDeviceBroker> broker_;
  ComPtr<IOSRInputObject2> brokerInput_;
  ComPtr<IOSRInputObject2> cameraInput_;
  ComPtr<IOSRAttributes> attributes_;
  ComPtr<IOSRFixedResolution> fixedResolution_;
  ComPtr<IOSRSelectImage> selectImage_;
  ComPtr<IOSRCaptureImage> capture_;
  ComPtr<IOSRImportImagePtr> import_;
  CActiveXErrorSink* errorSink_;
  CActiveXInputEventSink* eventSink_;
  std::vector<const BYTE*> available_;  // entries of the device list whose camera is free
  HGLOBAL imageHandle_ = INVALID_HANDLE_VALUE;
  ComPtr<IOSRImageFormat> imageFormat_;
  LONG lastProgress_ = 0;
  std::optional<std::u16string> fileName_;
  LONG deviceListBytes_ = 0;
  LONG deviceCount_ = 0;
  BYTE* deviceList_ = nullptr;  // task-allocator block
  LONG model_ = 0;
  LONG importResolution_ = -1;
  LONG brokerMode_ = 0;
  std::optional<DirectPort> directPort_;

  // The events' connection point, listed by the hosting's container, with
  // its connections in the order they were made.
  CConnectionPoint eventsPoint_;
  std::vector<std::pair<DWORD, ComPtr<IDispatch>>> eventSinks_;
  DWORD nextCookie_ = 0;

  // Last: it is made with the controlling unknown and the events' point.
  CVX410Hosting hosting_;
};
