// CVX410Camera: one VX400/VX410 camera on one serial port. Bound to a port,
// opened and closed through IOSRInputObject2; offers the camera's attributes,
// picture selection, capture and delete, and reports every failure to its
// error sink.
//
// Every interface operation starts by clearing the thread's error
// information, as COM servers do: a failure that raises nothing must not be
// read with an earlier failure's information. QueryInterface, AddRef, Release
// and InterfaceSupportsErrorInfo leave it, since a caller asks them after a
// failure and before it reads the information.
#pragma once

#include <atomic>
#include <map>
#include <vector>

#include "camera/attributes.h"
#include "framework/connection_point.h"
#include "framework/driver_adaptor.h"
#include "framework/module.h"
#include "framework/osr_interfaces.h"
#include "platform/comptr.h"
#include "platform/kernel.h"

class CVX410Camera final : public IOSRInputObject2,
                           public IOSRBindCOMPortDevice,
                           public IOSRAttributes,
                           public IOSRProperties,
                           public IOSRSelectImage,
                           public IOSRFixedResolution,
                           public IOSRImageFormat,
                           public IOSRCaptureImage,
                           public IConnectionPointContainer,
                           public ISupportErrorInfo,
                           private IDriverReporter,
                           private IConnectionPointOwner {
 public:
  // Creates an object and asks it for riid. The module lock is taken once
  // for the object's lifetime and given back when it is destroyed (also
  // when riid is refused and the new object goes at once).
  static HRESULT CreateInstance(const OSRModuleLock& moduleLock, REFIID riid, void** ppv);

  // Opens port (1..9, else 0) at baud (9600..115200, else automatic), writes
  // back the port, the baud rate and the model code the driver reported, and
  // closes again. E_UNEXPECTED when the camera cannot be opened.
  static HRESULT ProbePort(SHORT* port, LONG* baud, SHORT* model);

  // IUnknown
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;

  // IOSRInputObject / IOSRInputObject2
  STDMETHOD(OpenObject)() override;
  STDMETHOD(ResetObject)() override;
  STDMETHOD(GetDescription)(LPSTR text) override;
  STDMETHOD(GetPicture)(BYTE* dib) override;
  STDMETHOD(ConfigureObject)(HWND parent) override;
  STDMETHOD(GetDescriptionW)(LPOLESTR* text) override;
  STDMETHOD(CloseObject)() override;

  // IOSRBindCOMPortDevice
  STDMETHOD(BindCOMPort)(LONG port, LONG speed, LPCSTR portName) override;

  // IOSRAttributes
  STDMETHOD(SetAttributes)(const OSRLIST* tags, OSRATTRIBUTE* values) override;
  STDMETHOD(SetAttribute)(LONG tag, OSRATTRIBUTE* value) override;
  STDMETHOD(GetAttributes)(const OSRLIST* tags, OSRATTRIBUTE* values) override;
  STDMETHOD(GetAttribute)(LONG tag, OSRATTRIBUTE* value) override;
  STDMETHOD(GetAttributeList)(OSRLIST* tags) override;

  // IOSRProperties
  STDMETHOD(GetProperties)(const OSRLIST* tags, IStorage** storage) override;
  STDMETHOD(SetProperties)(IStorage* storage) override;

  // IOSRSelectImage
  STDMETHOD(GetImageCount)(LONG* count) override;
  STDMETHOD(SetCurrentImageNum)(LONG image) override;
  STDMETHOD(GetCurrentImageNum)(LONG* image) override;
  STDMETHOD(DeleteCurrentImage)() override;
  STDMETHOD(DeleteAllImages)() override;
  STDMETHOD(DeleteAllImagesAsync)(LONG context) override;

  // IOSRFixedResolution
  STDMETHOD(GetResolutionPairs)(LONG* count, OSRLIST* pairs) override;
  STDMETHOD(GetCurrentResolution)(LONG* index) override;
  STDMETHOD(SetCurrentResolution)(ULONG index) override;

  // IOSRImageFormat
  STDMETHOD(GetFormats)(OSRLIST* formats) override;
  STDMETHOD(SetCurrentFormat)(LONG format) override;
  STDMETHOD(GetCurrentFormat)(LONG* format) override;
  STDMETHOD(GetDefaultFormat)(LONG* format) override;

  // IOSRCaptureImage
  STDMETHOD(TakePicture)(LONG* image) override;
  STDMETHOD(TakePictureAsync)(LONG context) override;
  STDMETHOD(TakePictureToFile)(LPCSTR fileName) override;

  // IConnectionPointContainer
  STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** ppEnum) override;
  STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint** ppCP) override;

  // ISupportErrorInfo
  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID riid) override;

  // ---- object-level operations (also used by the import engine) ----------

  // Deletes every picture, newest first, sending progress to the event sink
  // of context (none for -1). Returns the last delete's result.
  HRESULT DeleteAll(LONG context);
  // Deletes picture `number` (1-based); a current picture at or after it
  // moves to the one before. The stored image count is left to the caller.
  // E_FAIL when the camera has no such picture or the delete fails.
  HRESULT DeletePicture(LONG number, LONG context);
  // Takes a picture at the current resolution index; *image is its number.
  bool Capture(LONG* image, LONG context);
  // Reports a driver result (0 reports nothing) to the sink for context.
  void ReportDriverResult(SHORT result, LONG context) override;
  // Raises an error to the error sink for context; see RaiseOSRError.
  int RaiseError(REFGUID source, LONG messageId, LPCSTR text1, LPCSTR text2, LONG context, BOOL offer1,
                 BOOL offer2, BOOL offer3, LONG kind);
  // The picture count the camera reports; 9999 when it cannot be asked.
  LONG PollImageCount(LONG context);
  void SetImageCount(LONG count);
  void SelectImage(LONG image);
  // Height and width of a resolution index; 0 x 0 for an unknown index.
  static void ResolutionSize(LONG index, LONG* height, LONG* width);

  // Waiting for a worker to end, in milliseconds.
  static constexpr DWORD kWorkerExitWait = 30000;

 private:
  explicit CVX410Camera(const OSRModuleLock& moduleLock);
  ~CVX410Camera();

  // Open, and not closed since.
  bool IsOpen() const { return open_ != 0 && driver_.Record() != nullptr; }
  HRESULT CameraOpen();
  HRESULT CameraReset();
  HRESULT CameraClose();
  HRESULT TakePortLock(LPCSTR name);

  // Attributes.
  HRESULT RefreshCache(LONG source, LONG context);
  HRESULT CommitConfig(LONG context);
  HRESULT GetAttributeLocked(LONG tag, OSRATTRIBUTE* value);
  HRESULT SetAttributeLocked(LONG tag, OSRATTRIBUTE* value);
  void SyncAttributeState();

  // The camera identifier buffer that VX410_GetConfig fills.
  char identifier_[kIdentifierChars + 1] = {};

  // Worker thread.
  HRESULT StartWorker();
  void StopWorker();
  static DWORD WINAPI WorkerThread(LPVOID parameter);

  // Sinks.
  HRESULT Advise(REFIID iid, IUnknown* sink, DWORD* cookie) override;
  HRESULT Unadvise(REFIID iid, DWORD cookie) override;
  IUnknown* ContainerUnknown() override { return static_cast<IOSRInputObject2*>(this); }
  ComPtr<IOSRErrorSink> FetchErrorSink(LONG context);
  ComPtr<IOSRInputEventSink> FetchEventSink(LONG context);
  void SendProgress(LONG context, SHORT percent);

  std::atomic<LONG> refs_{0};
  void (*releaseModule_)();

  // Connection.
  char portName_[1025] = {};
  HANDLE portLock_ = INVALID_HANDLE_VALUE;
  LONG port_ = 0;
  LONG speed_ = 0;
  CVX410Driver driver_;
  LONG open_ = 0;
  LONG opening_ = 0;

  // Selection.
  LONG imageCount_ = 0;
  LONG currentImage_ = 0;
  LONG resolution_ = 0;
  LONG format_ = OSR_FORMAT_BITMAP;

  // Attribute caches.
  AttributeState attributes_{};

  // Locks: the import-engine lock serialises every driver call between the
  // caller's thread and the worker; the sink lock guards the sink lists.
  CRITICAL_SECTION importLock_;
  CRITICAL_SECTION sinkLock_;

  // Connection points; cookies of both come from one counter.
  LONG volatile nextCookie_ = 0;
  CConnectionPoint errorPoint_;
  CConnectionPoint eventPoint_;
  std::map<DWORD, ComPtr<IOSRErrorSink>> errorSinks_;
  DWORD errorCookie_ = 0;
  std::map<DWORD, ComPtr<IOSRInputEventSink>> eventSinks_;

  // Worker (one).
  HANDLE workEvent_ = nullptr;
  std::vector<HANDLE> exitEvents_;
  std::vector<HANDLE> threads_;
};
