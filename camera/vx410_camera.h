// CVX410Camera: one VX400/VX410 camera on one serial port. Bound to a port,
// opened and closed through IOSRInputObject2; offers the camera's attributes,
// picture selection, capture and delete, picture transfers (synchronous, or
// queued to its import worker), its persistence stream, and reports every
// failure to its error sink.
//
// Every interface operation starts by clearing the thread's error
// information, as COM servers do: a failure that raises nothing must not be
// read with an earlier failure's information. QueryInterface, AddRef, Release
// and InterfaceSupportsErrorInfo leave it, since a caller asks them after a
// failure and before it reads the information.
#pragma once

#include <new>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "camera/attributes.h"
#include "camera/import_lock.h"
#include "camera/import_request.h"
#include "framework/connection_point.h"
#include "framework/driver_adaptor.h"
#include "framework/module.h"
#include "framework/osr_interfaces.h"
#include "platform/comptr.h"
#include "platform/kernel.h"

class COutputTarget;

class CVX410Camera final : public IOSRInputObject2,
                           public IOSRBindCOMPortDevice,
                           public IOSRAttributes,
                           public IOSRProperties,
                           public IOSRSelectImage,
                           public IOSRFixedResolution,
                           public IOSRImageFormat,
                           public IOSRCaptureImage,
                           public IOSRImportImage2,
                           public IOSRImportImagePtr,
                           public IOSRAcquireImage2,
                           public IOSRAcquireImagePtr,
                           public IPersistStream,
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

  // IOSRImportImage / IOSRImportImage2
  STDMETHOD(ImportToFile)(LPCSTR fileName) override;
  STDMETHOD(ImportToFileAsync)(LPCSTR fileName, LONG context) override;
  STDMETHOD(CancelImport)(LONG context) override;
  STDMETHOD(ImportToFileW)(LPCOLESTR fileName) override;
  STDMETHOD(ImportToFileAsyncW)(LPCOLESTR fileName, LONG context) override;
  // IOSRImportImagePtr
  STDMETHOD(ImportToMemory)(OSRIMAGEBUFFER* result) override;
  STDMETHOD(ImportToMemoryAsync)(LONG context) override;
  STDMETHOD(GetImportResult)(OSRIMAGEBUFFER* result, LONG context) override;

  // IOSRAcquireImage / IOSRAcquireImage2
  STDMETHOD(AcquireToFile)(LPCSTR fileName) override;
  STDMETHOD(AcquireToFileAsync)(LPCSTR fileName, LONG context) override;
  STDMETHOD(CancelAcquire)(LONG context) override;
  STDMETHOD(AcquireToFileW)(LPCOLESTR fileName) override;
  STDMETHOD(AcquireToFileAsyncW)(LPCOLESTR fileName, LONG context) override;
  // IOSRAcquireImagePtr
  STDMETHOD(AcquireToMemory)(OSRIMAGEBUFFER* result) override;
  STDMETHOD(AcquireToMemoryAsync)(LONG context) override;
  STDMETHOD(GetAcquireResult)(OSRIMAGEBUFFER* result, LONG context) override;

  // IPersist / IPersistStream
  STDMETHOD(GetClassID)(CLSID* classId) override;
  STDMETHOD(IsDirty)() override;
  STDMETHOD(Load)(IStream* stream) override;
  STDMETHOD(Save)(IStream* stream, BOOL clearDirty) override;
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* size) override;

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
  // Takes a picture at resolution index `resolution` (0 keeps the camera's
  // setting); *image is its number.
  bool Capture(LONG resolution, LONG* image, LONG context);

  // ---- transfers (the caller holds the import-engine lock) ----------------

  // The picture, resolution index and output format a transfer uses: the
  // request's while one is in force, else the object's.
  struct TransferParams {
    LONG image;
    LONG resolution;
    LONG format;
  };
  TransferParams ParamsFor(const CImportRequest* request) const;
  // Bytes the transfer of params delivers; 0 when nothing can be delivered.
  LONG OutputSize(const TransferParams& params, LONG context);
  // Delivers the picture of params into output (capacity bytes). request
  // (null for a synchronous call) gives the context, the cancel event and the
  // event sink for progress. E_UNEXPECTED when cancelled.
  HRESULT Transfer(BYTE* output, size_t capacity, const TransferParams& params, CImportRequest* request);
  // Takes a picture, sizes the output for it, has `target` make room and
  // transfers into it; deletes the picture from the camera when that worked.
  HRESULT CaptureThenTransfer(COutputTarget& target, const TransferParams& params, CImportRequest* request);

  // Waiting for a worker to end, in milliseconds; tests shorten it.
  void SetWorkerExitWait(DWORD milliseconds) { workerExitWait_ = milliseconds; }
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

  // Transfers.
  HRESULT TransferLocked(BYTE* output, size_t capacity, const TransferParams& params, CImportRequest* request);
  HRESULT ConvertNative(const BYTE* native, size_t nativeSize, LONG fileType, LONG width, LONG height,
                        LONG pictureResolution, BYTE* output, size_t capacity, LONG context);
  static int32_t VX410DRV_CALL ProgressCallback(int32_t kind, int16_t value, void* user);
  bool IsCancelled(CImportRequest* request);

  // Import engine: the public forms, the queue and the jobs.
  HRESULT ImportToFileSync(LPCSTR fileName, bool acquire);
  HRESULT ImportToFileSyncBody(LPCSTR fileName, bool acquire);
  HRESULT ImportToMemorySyncBody(OSRIMAGEBUFFER* result, bool acquire);
  // No C++ exception leaves a COM call: memory that runs out below one is
  // reported as the camera's own "Memory allocation error" (1536) and the
  // call answers E_OUTOFMEMORY.
  template <class F>
  HRESULT OutOfMemoryGuard(LONG context, F&& f) noexcept {
    try {
      return f();
    } catch (const std::bad_alloc&) {
      return OutOfMemory(context);
    }
  }
  HRESULT OutOfMemory(LONG context) noexcept;
  HRESULT ImportToMemorySync(OSRIMAGEBUFFER* result, bool acquire);
  HRESULT Queue(LONG context, LONG kind, const char* fileName, bool toFile);
  HRESULT QueueWide(LONG context, LONG kind, LPCOLESTR fileName);
  HRESULT Cancel(LONG context);
  HRESULT TakeResult(OSRIMAGEBUFFER* result, LONG context);
  HRESULT RunJob(COutputTarget& target, CImportRequest* request, bool acquire);
  void RunRequest(CImportRequest* request, HANDLE exitEvent);
  void ClearResults();

  // Worker thread.
  HRESULT StartWorker();
  // Stops the workers; with `cancelRunning` the request in progress is
  // cancelled first, and a worker that outlives the wait is still waited for
  // (the object is going away under it).
  void StopWorker(bool cancelRunning = false);
  static DWORD WINAPI WorkerThread(LPVOID parameter);
  void WorkerLoop(HANDLE workEvent, HANDLE exitEvent);

  // Sinks.
  HRESULT Advise(REFIID iid, IUnknown* sink, DWORD* cookie) override;
  HRESULT Unadvise(REFIID iid, DWORD cookie) override;
  IUnknown* ContainerUnknown() override { return static_cast<IOSRInputObject2*>(this); }
  ComPtr<IOSRErrorSink> FetchErrorSink(LONG context);
  ComPtr<CImportRequest> FindRequest(LONG context);
  void SendProgress(LONG context, SHORT percent);

  // Persistence.
  HRESULT WriteRecord(IStream* stream, LPCSTR name, LPCSTR value);
  HRESULT WriteNumberRecord(IStream* stream, LPCSTR name, LONG value);
  HRESULT ReadRecord(IStream* stream, LPCSTR name, LPSTR buffer, ULONG bufferChars, ULONG* length);
  HRESULT ReadNumberRecord(IStream* stream, LPCSTR name, LONG* value);
  HRESULT RecordSize(LPCSTR name, LPCSTR value, ULONG* size);
  HRESULT NumberRecordSize(LPCSTR name, LONG value, ULONG* size);
  HRESULT ReportRecordFailure(HRESULT hr, LPCSTR routine, LPCSTR name, LONG otherId);
  // The section of the stream that belongs to this camera model.
  HRESULT SaveCameraSection(IStream*) { return E_NOTIMPL; }
  HRESULT LoadCameraSection(IStream*) { return E_NOTIMPL; }
  HRESULT CameraSectionSize(ULONG*) { return E_NOTIMPL; }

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

  // Selection. The worker changes the count and the selection (captures,
  // deletes) while the host may read them.
  std::atomic<LONG> imageCount_{0};
  std::atomic<LONG> currentImage_{0};
  std::atomic<LONG> resolution_{0};
  std::atomic<LONG> format_{OSR_FORMAT_BITMAP};

  // Persistence: set by changes a full save would carry.
  std::atomic<bool> dirty_{false};

  // Attribute caches.
  AttributeState attributes_{};

  // Locks, in the order they may be taken (see import_engine.cpp):
  // importLock_ first; then at most one of the list locks, each held only
  // for a look at its list, never across a call out of the object.
  CImportLock importLock_;
  CRITICAL_SECTION sinkLock_;     // errorSinks_, errorCookie_
  CRITICAL_SECTION requestLock_;  // requests_
  CRITICAL_SECTION queueLock_;    // queue_
  CRITICAL_SECTION resultLock_;   // results_

  // Connection points; cookies of both come from one counter.
  LONG volatile nextCookie_ = 0;
  CConnectionPoint errorPoint_;
  CConnectionPoint eventPoint_;
  std::map<DWORD, ComPtr<IOSRErrorSink>> errorSinks_;
  DWORD errorCookie_ = 0;

  // Import engine: one request per event-sink connection, the queue for the
  // worker, finished memory outputs by context.
  std::map<DWORD, ComPtr<CImportRequest>> requests_;
  std::deque<ComPtr<CImportRequest>> queue_;
  struct Result {
    LONG context;
    LONG size;
    BYTE* block;  // task allocator; owned until handed out
  };
  std::vector<Result> results_;
  // The request the worker runs (worker thread, under importLock_).
  CImportRequest* running_ = nullptr;
  // The same, under queueLock_, for a stop that cancels it from the host's
  // thread.
  ComPtr<CImportRequest> current_;

  // Worker (one): its events live as long as the longest holder, the object
  // or a worker thread still running after a timed-out stop.
  struct WorkerHandles;
  std::shared_ptr<WorkerHandles> worker_;
  std::vector<std::shared_ptr<WorkerHandles>> strays_;  // outlived a stop's wait
  DWORD workerExitWait_ = kWorkerExitWait;
};
