// The device framework's interfaces (prefix IOSR) offered by the camera object
// and the broker, with the framework's value records. Operations are in slot
// order after the three of IUnknown; callers rely on that order.
#pragma once

#include "platform/com.h"
#include "platform/marshal.h"

// ---- identifiers -----------------------------------------------------------
inline constexpr IID IID_IOSRErrorSink = {0x88B60DEA, 0x4840, 0x4576, {0x9F, 0xB2, 0x9A, 0x2C, 0xB0, 0x92, 0x79, 0x78}};
inline constexpr IID IID_IOSRErrorCorrection = {0x55E6018B, 0x283B, 0x4558, {0xB4, 0x51, 0x0C, 0xEB, 0x75, 0x6D, 0x60, 0xA8}};
inline constexpr IID IID_IOSRInputEventSink = {0x73DA6316, 0x2B79, 0x4A69, {0x9E, 0x9B, 0xE7, 0xE1, 0x76, 0x20, 0xC9, 0x12}};
inline constexpr IID IID_IOSRInputObject = {0xF7C04C37, 0xD8FA, 0x47F5, {0x88, 0x07, 0xEC, 0xF9, 0x3A, 0x1F, 0x0B, 0x0E}};
inline constexpr IID IID_IOSRInputObject2 = {0xFAE08369, 0xF16B, 0x4FB0, {0xB3, 0x15, 0x13, 0x9E, 0x71, 0x6A, 0x67, 0x2A}};
inline constexpr IID IID_IOSRBindCOMPortDevice = {0xA5B7DBE5, 0xB15A, 0x48DD, {0xA7, 0xB3, 0xFB, 0x5B, 0xDC, 0xB2, 0x31, 0x14}};
inline constexpr IID IID_IOSRAttributes = {0xE90A2151, 0xE6E9, 0x4D9A, {0xB2, 0x8A, 0xAB, 0xB2, 0xAF, 0x49, 0x58, 0x86}};
inline constexpr IID IID_IOSRProperties = {0xCDA5A4CD, 0x15E7, 0x4865, {0xB3, 0xC9, 0x0A, 0xC3, 0x5F, 0xC3, 0x52, 0xFE}};
inline constexpr IID IID_IOSRSelectImage = {0xC12BF80A, 0xBD14, 0x40A3, {0xA3, 0x83, 0x8D, 0xBB, 0xFC, 0x2D, 0xE7, 0xEF}};
inline constexpr IID IID_IOSRFixedResolution = {0xB092675E, 0x4B15, 0x4209, {0xBC, 0x0A, 0xC3, 0x74, 0x9C, 0x26, 0xE3, 0xD2}};
inline constexpr IID IID_IOSRImageFormat = {0xDF9006CB, 0x46A3, 0x4F2B, {0x90, 0x26, 0xEF, 0x02, 0x2E, 0x64, 0xA1, 0x64}};
inline constexpr IID IID_IOSRCaptureImage = {0x15E69A15, 0xD55A, 0x47BC, {0xA5, 0xD9, 0x03, 0xFD, 0xE5, 0x82, 0x6C, 0x67}};
inline constexpr IID IID_IOSRImportImage = {0x755FA260, 0x8C5B, 0x4831, {0x81, 0x4E, 0x36, 0x3D, 0xC7, 0x13, 0x06, 0x4F}};
inline constexpr IID IID_IOSRImportImage2 = {0xFA5E57CF, 0xBE5F, 0x48D5, {0x9B, 0x6E, 0x60, 0xCF, 0xD8, 0xEA, 0xE0, 0x71}};
inline constexpr IID IID_IOSRImportImagePtr = {0xE155D574, 0xB220, 0x425B, {0xB0, 0x97, 0xA1, 0xD5, 0x77, 0xE5, 0xD4, 0x9B}};
inline constexpr IID IID_IOSRAcquireImage = {0xF8054699, 0xD0BE, 0x4CEE, {0xB7, 0xC2, 0x5E, 0x1D, 0xA3, 0x29, 0xF1, 0x66}};
inline constexpr IID IID_IOSRAcquireImage2 = {0x545071DA, 0x19C3, 0x4A51, {0xBE, 0x36, 0x00, 0xB3, 0xB3, 0xE1, 0xF3, 0xC9}};
inline constexpr IID IID_IOSRAcquireImagePtr = {0xF965421A, 0xC25F, 0x4705, {0x99, 0xEB, 0x1D, 0x35, 0xDC, 0x2E, 0x6B, 0x54}};
inline constexpr IID IID_IOSRDeviceBroker = {0x52E67BC4, 0x2BDC, 0x48DD, {0xA7, 0x14, 0x8B, 0xA0, 0x18, 0xE5, 0x3D, 0x1A}};

// The type library that describes the sinks for the system's marshaller on
// Windows (resources/VX410Sinks.idl).
inline constexpr GUID LIBID_VX410Sinks = {0x30052ED4, 0x79E4, 0x4FBF, {0x9E, 0xD6, 0xC5, 0xF2, 0x1A, 0x59, 0xD9, 0x51}};

// The camera object's class.
inline constexpr CLSID CLSID_VX410Camera = {0x3421E42E, 0xB29B, 0x4B12, {0xAC, 0x4E, 0x6E, 0x41, 0x9C, 0x06, 0x2E, 0x28}};
// The device broker's class.
inline constexpr CLSID CLSID_VX410Broker = {0xB5FBBA56, 0xCD10, 0x45C9, {0xA9, 0xA3, 0x0F, 0x2F, 0x89, 0x1C, 0x1B, 0xDD}};

// ---- value records ---------------------------------------------------------

// An attribute value: byte size and the bytes. Blocks handed out come from the
// task allocator and belong to the receiver.
struct OSRATTRIBUTE {
  LONG lSize;
  BYTE* pData;
};

// A list header: byte size of the items, item count, the items. Inside an
// attribute value the items follow the header in the same block; elsewhere
// they are a separate task-allocator block.
struct OSRLIST {
  LONG lByteSize;
  LONG lCount;
  void* pItems;
};
// Where the items of a list held in an attribute value begin.
inline constexpr size_t OSRLIST_INLINE_ITEMS = sizeof(OSRLIST);

// Sizes of the caller buffers of IOSRInputObject.
inline constexpr size_t OSR_DESCRIPTION_CHARS = 512;
inline constexpr size_t OSR_PICTURE_SIDE = 80;
inline constexpr size_t OSR_PICTURE_BYTES = 40 + OSR_PICTURE_SIDE * OSR_PICTURE_SIDE * 3;  // 19240
// Size of each caller buffer of IOSRErrorCorrection::GetTexts.
inline constexpr size_t OSR_ERROR_TEXT_CHARS = 512;

// ---- error reporting ---------------------------------------------------------

// Error kinds.
enum : LONG { OSR_ERROR_INFORMATION = 0, OSR_ERROR_RESPONSES = 1, OSR_ERROR_DESCRIPTOR = 2 };

struct IOSRErrorCorrection : IUnknown {
  STDMETHOD(GetKind)(LONG* kind) = 0;
  STDMETHOD(GetSourceID)(GUID* source) = 0;
  STDMETHOD(GetMessageID)(LONG* messageId) = 0;
  STDMETHOD(GetTexts)(LPSTR text1, LPSTR text2) = 0;  // each buffer OSR_ERROR_TEXT_CHARS
  STDMETHOD(IsResponse1Offered)() = 0;
  STDMETHOD(IsResponse2Offered)() = 0;
  STDMETHOD(IsResponse3Offered)() = 0;
  STDMETHOD(ChooseResponse1)() = 0;
  STDMETHOD(ChooseResponse3)() = 0;
  STDMETHOD(ChooseResponse2)() = 0;
  STDMETHOD(Done)() = 0;

 protected:
  ~IOSRErrorCorrection() = default;
};

struct IOSRErrorSink : IUnknown {
  // The sink calls Done on the error object when it has dealt with it; the
  // reporting object waits for that.
  STDMETHOD(ReportError)(REFCLSID reporter, LONG context, IOSRErrorCorrection* error) = 0;

 protected:
  ~IOSRErrorSink() = default;
};

struct IOSRInputEventSink : IUnknown {
  STDMETHOD(OperationStart)(LONG context) = 0;
  STDMETHOD(Progress)(LONG context, SHORT percent) = 0;
  STDMETHOD(OperationComplete)(LONG context) = 0;

 protected:
  ~IOSRInputEventSink() = default;
};

// ---- input objects (camera and broker) ----------------------------------------

struct IOSRInputObject : IUnknown {
  STDMETHOD(OpenObject)() = 0;
  STDMETHOD(ResetObject)() = 0;
  STDMETHOD(GetDescription)(LPSTR text) = 0;  // OSR_DESCRIPTION_CHARS
  STDMETHOD(GetPicture)(BYTE* dib) = 0;       // OSR_PICTURE_BYTES
  STDMETHOD(ConfigureObject)(HWND parent) = 0;
  STDMETHOD(GetDescriptionW)(LPOLESTR* text) = 0;  // task-allocator string

 protected:
  ~IOSRInputObject() = default;
};

struct IOSRInputObject2 : IOSRInputObject {
  STDMETHOD(CloseObject)() = 0;

 protected:
  ~IOSRInputObject2() = default;
};

struct IOSRBindCOMPortDevice : IUnknown {
  // speed is the baud rate divided by 100; portName also names the port lock.
  STDMETHOD(BindCOMPort)(LONG port, LONG speed, LPCSTR portName) = 0;

 protected:
  ~IOSRBindCOMPortDevice() = default;
};

struct IOSRDeviceBroker : IUnknown {
  STDMETHOD(GetDeviceCount)(LONG* count) = 0;
  STDMETHOD(GetDeviceList)(OSRLIST* list) = 0;
  STDMETHOD(CreateDevice)(LONG index, IUnknown** device) = 0;

 protected:
  ~IOSRDeviceBroker() = default;
};

// ---- camera object -------------------------------------------------------------

struct IOSRAttributes : IUnknown {
  STDMETHOD(SetAttributes)(const OSRLIST* tags, OSRATTRIBUTE* values) = 0;  // not offered
  STDMETHOD(SetAttribute)(LONG tag, OSRATTRIBUTE* value) = 0;
  STDMETHOD(GetAttributes)(const OSRLIST* tags, OSRATTRIBUTE* values) = 0;  // not offered
  STDMETHOD(GetAttribute)(LONG tag, OSRATTRIBUTE* value) = 0;
  STDMETHOD(GetAttributeList)(OSRLIST* tags) = 0;

 protected:
  ~IOSRAttributes() = default;
};

struct IOSRProperties : IUnknown {
  // tags: items are LONG tags. The storage holds one stream per tag, named
  // by the tag in decimal, holding the value bytes.
  STDMETHOD(GetProperties)(const OSRLIST* tags, IStorage** storage) = 0;
  STDMETHOD(SetProperties)(IStorage* storage) = 0;

 protected:
  ~IOSRProperties() = default;
};

struct IOSRSelectImage : IUnknown {
  STDMETHOD(GetImageCount)(LONG* count) = 0;
  STDMETHOD(SetCurrentImageNum)(LONG image) = 0;
  STDMETHOD(GetCurrentImageNum)(LONG* image) = 0;
  STDMETHOD(DeleteCurrentImage)() = 0;
  STDMETHOD(DeleteAllImages)() = 0;
  STDMETHOD(DeleteAllImagesAsync)(LONG context) = 0;

 protected:
  ~IOSRSelectImage() = default;
};

struct IOSRFixedResolution : IUnknown {
  // Items are (height, width) pairs of LONG.
  STDMETHOD(GetResolutionPairs)(LONG* count, OSRLIST* pairs) = 0;
  STDMETHOD(GetCurrentResolution)(LONG* index) = 0;
  STDMETHOD(SetCurrentResolution)(ULONG index) = 0;

 protected:
  ~IOSRFixedResolution() = default;
};

// Output formats.
enum : LONG { OSR_FORMAT_BITMAP = 0, OSR_FORMAT_JPEG = 13, OSR_FORMAT_FLASHPIX = 14 };

struct IOSRImageFormat : IUnknown {
  STDMETHOD(GetFormats)(OSRLIST* formats) = 0;  // items are LONG formats
  STDMETHOD(SetCurrentFormat)(LONG format) = 0;
  STDMETHOD(GetCurrentFormat)(LONG* format) = 0;
  STDMETHOD(GetDefaultFormat)(LONG* format) = 0;

 protected:
  ~IOSRImageFormat() = default;
};

struct IOSRCaptureImage : IUnknown {
  STDMETHOD(TakePicture)(LONG* image) = 0;
  STDMETHOD(TakePictureAsync)(LONG context) = 0;
  STDMETHOD(TakePictureToFile)(LPCSTR fileName) = 0;  // not offered

 protected:
  ~IOSRCaptureImage() = default;
};

// ---- transfers ------------------------------------------------------------------
// A transferred picture: byte size and a task-allocator block that belongs to
// the receiver. For bitmap output the block is a packed 24-bit DIB (40-byte
// header, rows bottom-up); for native output the camera's file.
struct OSRIMAGEBUFFER {
  LONG lSize;
  BYTE* pData;
};

// The current picture, at the current resolution index and output format, to
// a file. Asynchronous forms take the context (the cookie of the caller's
// IOSRInputEventSink connection) and report start, progress and completion to
// that sink.
struct IOSRImportImage : IUnknown {
  STDMETHOD(ImportToFile)(LPCSTR fileName) = 0;
  STDMETHOD(ImportToFileAsync)(LPCSTR fileName, LONG context) = 0;
  STDMETHOD(CancelImport)(LONG context) = 0;

 protected:
  ~IOSRImportImage() = default;
};

struct IOSRImportImage2 : IOSRImportImage {
  // Names of at most MAX_PATH - 1 characters once converted.
  STDMETHOD(ImportToFileW)(LPCOLESTR fileName) = 0;
  STDMETHOD(ImportToFileAsyncW)(LPCOLESTR fileName, LONG context) = 0;

 protected:
  ~IOSRImportImage2() = default;
};

struct IOSRImportImagePtr : IUnknown {
  STDMETHOD(ImportToMemory)(OSRIMAGEBUFFER* result) = 0;
  STDMETHOD(ImportToMemoryAsync)(LONG context) = 0;
  STDMETHOD(CancelImport)(LONG context) = 0;
  // The block of a finished asynchronous memory import of that context.
  STDMETHOD(GetImportResult)(OSRIMAGEBUFFER* result, LONG context) = 0;

 protected:
  ~IOSRImportImagePtr() = default;
};

// The same with a new picture: taken, transferred, then deleted from the
// camera when the transfer succeeded.
struct IOSRAcquireImage : IUnknown {
  STDMETHOD(AcquireToFile)(LPCSTR fileName) = 0;
  STDMETHOD(AcquireToFileAsync)(LPCSTR fileName, LONG context) = 0;
  STDMETHOD(CancelAcquire)(LONG context) = 0;

 protected:
  ~IOSRAcquireImage() = default;
};

struct IOSRAcquireImage2 : IOSRAcquireImage {
  STDMETHOD(AcquireToFileW)(LPCOLESTR fileName) = 0;
  STDMETHOD(AcquireToFileAsyncW)(LPCOLESTR fileName, LONG context) = 0;

 protected:
  ~IOSRAcquireImage2() = default;
};

struct IOSRAcquireImagePtr : IUnknown {
  STDMETHOD(AcquireToMemory)(OSRIMAGEBUFFER* result) = 0;
  STDMETHOD(AcquireToMemoryAsync)(LONG context) = 0;
  STDMETHOD(CancelAcquire)(LONG context) = 0;
  STDMETHOD(GetAcquireResult)(OSRIMAGEBUFFER* result, LONG context) = 0;

 protected:
  ~IOSRAcquireImagePtr() = default;
};

// ---- proxies for the interfaces that cross threads ------------------------------
// The sinks are called from the camera's worker thread; the error object they
// receive may be called from any thread.

struct OSRErrorSinkProxy final : vx410::Proxy<IOSRErrorSink, IID_IOSRErrorSink> {
  using Proxy::Proxy;
  STDMETHOD(ReportError)(REFCLSID reporter, LONG context, IOSRErrorCorrection* error) override {
    CLSID id = reporter;
    return Call([id, context, error](IOSRErrorSink* s) { return s->ReportError(id, context, error); });
  }
};
inline const vx410::ProxyRegistration<OSRErrorSinkProxy, IID_IOSRErrorSink> kOSRErrorSinkProxy;

struct OSRInputEventSinkProxy final : vx410::Proxy<IOSRInputEventSink, IID_IOSRInputEventSink> {
  using Proxy::Proxy;
  STDMETHOD(OperationStart)(LONG context) override {
    return Call([context](IOSRInputEventSink* s) { return s->OperationStart(context); });
  }
  STDMETHOD(Progress)(LONG context, SHORT percent) override {
    return Call([context, percent](IOSRInputEventSink* s) { return s->Progress(context, percent); });
  }
  STDMETHOD(OperationComplete)(LONG context) override {
    return Call([context](IOSRInputEventSink* s) { return s->OperationComplete(context); });
  }
};
inline const vx410::ProxyRegistration<OSRInputEventSinkProxy, IID_IOSRInputEventSink> kOSRInputEventSinkProxy;
