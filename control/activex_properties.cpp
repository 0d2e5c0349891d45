// The camera's status and settings as properties: each reads or writes one
// attribute of the open camera and converts it to an Automation type.
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include "control/activex_helpers.h"
#include "control/vx410_activex.h"

using namespace vx410::control;

namespace {

// Attribute tags.
enum : LONG {
  // Each tag goes to attributes_ as a GetAttribute or SetAttribute key. Single int32 values are
  // read through ReadLong, text through ReadText, and date records through ReadDate.
  kTagPresent = 1000,
  kTagBattery = 1001,
  kTagCardSupported = 1002,
  kTagCardPresent = 1003,
  kTagImagesOnCard = 1004,
  kTagCameraId = 1006,
  kTagImagesRemaining = 1009,
  kTagAcAdapter = 1010,
  kTagDateTime = 1011,
  kTagQuality = 1012,
  kTagFlashMode = 1014,
  kTagPort = 1025,
  kTagSpeed = 1026,
  kTagFirmwareNumber = 1027,
  kTagImageName = 1028,
  kTagFlashCharged = 1035,
  kTagCaptureFileType = 1038,
  kTagExposureComp = 1043,
  kTagCaptureDelay = 1046,
  kTagFocusMode = 1050,
  kTagZoom = 1051,
  // Same tag value that ChooseNativeFormat reads in activex_copy.cpp, where 0 means JPEG and 1
  // means FlashPix.
  kTagImageFileType = 1056,
  kTagImageQuality = 1057,
  kTagImageFlashUsed = 1058,
  kTagImageFlashMode = 1059,
  kTagImageLight = 1060,
  kTagImageExposureComp = 1061,
  kTagImageExposureTime = 1062,
  kTagImageFStop = 1063,
  kTagImageFocus = 1064,
  kTagImageZoom = 1065,
  kTagSingleDelete = 1070,
  kTagImageTimeStamp = 1071,
  kTagImageBattery = 1094,
  kTagCardFormatted = 1095,
  kTagZoomPositions = 1096,
  kTagCaptureDelays = 1100,
  kTagConnectionTypes = 1102,
  kTagConnectionType = 1103,
  kTagFirmwareText = 1122,
};

// Compared with model_ by Vx410OnlyGuard; other models get code 23 from guarded members.
constexpr LONG kVX410 = 106;
// put_CameraID rejects longer strings with code 60 and always sends a block of this many bytes
// plus one NUL.
constexpr size_t kCameraIdChars = 32;
// Field offsets used here: 0 seconds, 4 minutes, 8 hours, 12 day, 16 month, 20 year, 24 weekday,
// 28 day of year, 32 a flag that is written as 0.
constexpr size_t kDateBytes = 36;  // nine int32: the broken-down calendar time
// A fixed count. get_IndexedZoomPosition checks indices against it before reading the camera's
// list.
constexpr LONG kZoomPositions = 5;

// Conversions of an int32 attribute value.
LONG AsBool(LONG v) { return v & 0xFF; }  // its first byte
LONG AsLong(LONG v) { return v; }
SHORT AsShort(LONG v) { return static_cast<SHORT>(v & 0xFFFF); }  // its low 16 bits

// Any value other than 0 reads as "fpx"; 7, for example, also gives "fpx". Null means no memory,
// which callers turn into E_OUTOFMEMORY.
BSTR FileTypeText(LONG type) { return SysAllocString(vx410::Ole(type == 0 ? u"jpg" : u"fpx")); }

// Connection types 2, 3 and 4 of the camera are 0, 1 and 2 to the host.
SHORT ConnectionTypeOf(LONG item) { return static_cast<SHORT>(item - 2); }

bool InSet(SHORT value, std::initializer_list<SHORT> set) {
  for (SHORT s : set)
    if (s == value) return true;
  return false;
}

// The camera's broken-down calendar time (seconds, minutes, hours, day,
// month 0-11, years since 1900, ...) as the Automation date of the same
// wall-clock reading.
bool DateFromRecord(const BYTE* p, DATE* out) {
  SYSTEMTIME st{};
  const LONG year = Get32(p + 20) + 1900, month = Get32(p + 16) + 1;
  // The month is stored 0-based and the year counts from 1900, so a month field of 0 becomes
  // wMonth 1. Values that do not fit a WORD are refused before narrowing.
  if (year < 0 || year > 0xFFFF || month < 0 || month > 0xFFFF) return false;
  st.wYear = static_cast<WORD>(year);
  st.wMonth = static_cast<WORD>(month);
  // A negative or oversized field maps to 0xFFFF instead of wrapping into a plausible value;
  // SystemTimeToVariantTime then judges the result.
  auto field = [](LONG v) { return v < 0 || v > 0xFFFF ? WORD(0xFFFF) : static_cast<WORD>(v); };
  st.wDay = field(Get32(p + 12));
  st.wHour = field(Get32(p + 8));
  st.wMinute = field(Get32(p + 4));
  st.wSecond = field(Get32(p));
  // A conversion failure returns false, which ReadDate reports as E_FAIL with its own code.
  return SystemTimeToVariantTime(&st, out) != FALSE;
}

// The record of an Automation date: whole seconds (the fraction of a second
// is dropped), weekday and day of the year filled in, no daylight flag.
bool RecordFromDate(DATE date, BYTE* p) {
  // Shifting by 25569 days and scaling to seconds lets trunc drop the fraction of a second. The
  // value is shifted back before conversion.
  const double seconds = std::trunc((date - 25569.0) * 86400.0);
  SYSTEMTIME st{};
  // isfinite catches NaN and infinite input; VariantTimeToSystemTime fails on dates it cannot
  // represent.
  if (!std::isfinite(seconds) || !VariantTimeToSystemTime(25569.0 + seconds / 86400.0, &st)) return false;
  SYSTEMTIME newYear{};
  newYear.wYear = st.wYear;
  newYear.wMonth = 1;
  newYear.wDay = 1;
  SYSTEMTIME day = st;
  day.wHour = day.wMinute = day.wSecond = 0;
  DATE first = 0, midnight = 0;
  // The day of the year is the whole days from 1 January to midnight of the day, 0-based. For
  // example, 3 February gives 31+2 = 33.
  if (!SystemTimeToVariantTime(&newYear, &first) || !SystemTimeToVariantTime(&day, &midnight)) return false;
  // lround absorbs floating error in the day difference. The month goes back to 0-based, the year
  // to years since 1900, and the final flag to 0.
  const LONG fields[9] = {st.wSecond, st.wMinute, st.wHour, st.wDay, st.wMonth - 1, st.wYear - 1900,
                          st.wDayOfWeek, static_cast<LONG>(std::lround(midnight - first)), 0};
  for (int i = 0; i < 9; ++i) Put32(p + 4 * i, static_cast<DWORD>(fields[i]));
  return true;
}

}  // namespace

// ---- reading and writing attributes ----------------------------------------------------

bool CVX410ActiveX::Vx410OnlyGuard() {
  // Only sets a code on refusal; it does not clear lastError_ when the model matches.
  if (model_ == kVX410) return true;
  lastError_ = 23;
  return false;
}

HRESULT CVX410ActiveX::ReadAttribute(LONG tag, OSRATTRIBUTE* value) {
  // The record is cleared first, so the AttributeValue destructor frees only a block the camera
  // actually filled, even when the call fails.
  value->lSize = 0;
  value->pData = nullptr;
  return attributes_->GetAttribute(tag, value);
}

HRESULT CVX410ActiveX::ReadLong(LONG tag, LONG code, LONG* out) {
  AttributeValue v;
  HRESULT hr = ReadAttribute(tag, &v.value);
  // A value shorter than its shape is as good as none.
  if (SUCCEEDED(hr) && v.Size() < 4) hr = E_FAIL;
  if (FAILED(hr)) {
    lastError_ = code;
    return hr;
  }
  *out = Get32(v.value.pData);
  return S_OK;
}

HRESULT CVX410ActiveX::WriteLong(LONG tag, LONG code, LONG value) {
  BYTE bytes[4];
  Put32(bytes, static_cast<DWORD>(value));
  // The bytes live on this stack frame and are passed only for the duration of the call.
  OSRATTRIBUTE v{4, bytes};
  HRESULT hr = attributes_->SetAttribute(tag, &v);
  if (FAILED(hr)) lastError_ = code;
  return hr;
}

HRESULT CVX410ActiveX::ReadText(LONG tag, LONG code, BSTR* out) {
  AttributeValue v;
  HRESULT hr = ReadAttribute(tag, &v.value);
  if (FAILED(hr)) {
    lastError_ = code;
    return hr;
  }
  *out = v.Size() ? AnsiToBstr(reinterpret_cast<const char*>(v.value.pData), v.Size()) : SysAllocStringLen(vx410::Ole(u""), 0);
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CVX410ActiveX::ReadDate(LONG tag, LONG code, DATE* out) {
  AttributeValue v;
  HRESULT hr = ReadAttribute(tag, &v.value);
  // The record must hold all 36 bytes. A shorter block, or one that does not convert, fails with
  // the caller's code.
  if (SUCCEEDED(hr) && (v.Size() < kDateBytes || !DateFromRecord(v.value.pData, out))) hr = E_FAIL;
  if (FAILED(hr)) lastError_ = code;
  return hr;
}

HRESULT CVX410ActiveX::ReadListCount(LONG tag, LONG code, SHORT* out) {
  AttributeValue v;
  AttributeList list;
  HRESULT hr = ReadAttribute(tag, &v.value);
  if (SUCCEEDED(hr) && !ReadAttributeList(v, 4, &list)) hr = E_FAIL;
  if (FAILED(hr)) {
    lastError_ = code;
    return hr;
  }
  *out = static_cast<SHORT>(list.count);
  return S_OK;
}

namespace {

// The common shape of a get: clear the code, the camera-open guard, then
// read and convert.
template <class T, class Convert>
HRESULT GetConverted(CVX410ActiveX* self, T* pVal, bool guardOk, LONG tag, LONG code, Convert convert,
                     HRESULT (CVX410ActiveX::*read)(LONG, LONG, LONG*)) {
  // guardOk is evaluated by the caller's argument list before this runs, so each guard has already
  // set its own code. pVal is written only after a successful read.
  if (!guardOk) return E_FAIL;
  LONG v = 0;
  HRESULT hr = (self->*read)(tag, code, &v);
  if (FAILED(hr)) return hr;
  *pVal = convert(v);
  return S_OK;
}

}  // namespace

// Expands to a getter that checks for null, clears lastError_, then applies the camera-open guard.
// The clear is a separate statement, so it happens before the guards run.
#define VX410_GET(Name, T, tag, code, convert)                                                           \
  HRESULT CVX410ActiveX::get_##Name(T* pVal) {                                                            \
    if (!pVal) return E_POINTER;                                                                          \
    lastError_ = 0;                                                                                       \
    return GetConverted(this, pVal, CameraOpenGuard(), tag, code, convert, &CVX410ActiveX::ReadLong);     \
  }

// The && short-circuits, so the model is checked only when the camera is open, and at most one
// guard code is set.
#define VX410_GET_VX410(Name, T, tag, code, convert)                                                      \
  HRESULT CVX410ActiveX::get_##Name(T* pVal) {                                                            \
    if (!pVal) return E_POINTER;                                                                          \
    lastError_ = 0;                                                                                       \
    return GetConverted(this, pVal, CameraOpenGuard() && Vx410OnlyGuard(), tag, code, convert,            \
                        &CVX410ActiveX::ReadLong);                                                        \
  }

// Conversions of note: SerialPortSpeed multiplies by 100 (96 becomes 9600).
// NumImagesRemainingOnPCCard keeps the low 16 bits as signed, so 0xFFFF reads as -1. CurImageFStop
// scales by 0.1 (28 becomes 2.8). ConnectionType subtracts 2 (3 becomes 1).
VX410_GET(IsPresent, LONG, kTagPresent, 24, AsBool)
VX410_GET(BatteryLevel, SHORT, kTagBattery, 25, AsShort)
VX410_GET(IsPCCardSupported, LONG, kTagCardSupported, 26, AsBool)
VX410_GET(IsPCCardPresent, LONG, kTagCardPresent, 27, AsBool)
VX410_GET(NumImagesOnPCCard, LONG, kTagImagesOnCard, 28, AsLong)
VX410_GET(FlashMode, SHORT, kTagFlashMode, 29, AsShort)
VX410_GET(NumImagesRemainingOnPCCard, LONG, kTagImagesRemaining, 65,
          [](LONG v) { return static_cast<LONG>(AsShort(v)); })
VX410_GET(IsACAdapterPresent, LONG, kTagAcAdapter, 31, AsBool)
VX410_GET(SerialPortNumber, SHORT, kTagPort, 33, AsShort)
VX410_GET(SerialPortSpeed, LONG, kTagSpeed, 34, [](LONG v) { return v * 100; })
VX410_GET(FirmwareVersionNumber, LONG, kTagFirmwareNumber, 35, AsLong)
VX410_GET_VX410(FocusMode, SHORT, kTagFocusMode, 38, AsShort)
VX410_GET(FlashIsCharged, LONG, kTagFlashCharged, 39, AsBool)
VX410_GET(ExposureCompValue, SHORT, kTagExposureComp, 41, AsShort)
VX410_GET_VX410(ZoomPositionMMs, SHORT, kTagZoom, 42, AsShort)
VX410_GET(CurImageFlashUsed, LONG, kTagImageFlashUsed, 44, AsBool)
VX410_GET(CurImageFlashMode, SHORT, kTagImageFlashMode, 45, AsShort)
VX410_GET(CurImageLightValue, FLOAT, kTagImageLight, 46, [](LONG v) {
  // The four bytes are a float.
  const DWORD bits = static_cast<DWORD>(v);
  FLOAT f;
  // memcpy reinterprets the bit pattern without a pointer cast, so the float keeps exactly the
  // camera's bits.
  std::memcpy(&f, &bits, sizeof f);
  return f;
})
VX410_GET(CurImageExposureCompValue, SHORT, kTagImageExposureComp, 47, AsShort)
VX410_GET(CurImageManualExposure, LONG, kTagImageExposureTime, 48, AsLong)
VX410_GET(CurImageFStop, FLOAT, kTagImageFStop, 49, [](LONG v) { return static_cast<FLOAT>(AsShort(v) * 0.1); })
VX410_GET_VX410(CurImageFocusMode, SHORT, kTagImageFocus, 50, AsShort)
VX410_GET_VX410(CurImageZoomPositionMMs, SHORT, kTagImageZoom, 51, AsShort)
VX410_GET(CurImageCaptureBatteryLevel, SHORT, kTagImageBattery, 52, AsShort)
VX410_GET(PCCardIsFormatted, LONG, kTagCardFormatted, 54, AsBool)
VX410_GET(IsAbleToDeleteSingleImages, LONG, kTagSingleDelete, 55, AsBool)
VX410_GET(CaptureDelaySECs, SHORT, kTagCaptureDelay, 57, AsShort)
VX410_GET(PictureQuality, SHORT, kTagQuality, 58, AsShort)
VX410_GET(CurImagePictureQuality, SHORT, kTagImageQuality, 59, AsShort)
VX410_GET(ConnectionType, SHORT, kTagConnectionType, 173, [](LONG v) { return ConnectionTypeOf(v); })

#undef VX410_GET
#undef VX410_GET_VX410

// ---- text, file type and date properties -------------------------------------------------------

HRESULT CVX410ActiveX::get_CameraID(BSTR* pVal) {
  // The out string is nulled before any check can fail, so every E_FAIL path hands back null.
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  lastError_ = 0;
  if (!CameraOpenGuard()) return E_FAIL;
  // Code 32 is also what put_CameraID reports when the write fails.
  return ReadText(kTagCameraId, 32, pVal);
}

HRESULT CVX410ActiveX::get_CurImageName(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  lastError_ = 0;
  if (!CameraOpenGuard()) return E_FAIL;
  return ReadText(kTagImageName, 36, pVal);
}

HRESULT CVX410ActiveX::get_FirmwareVersionString(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  lastError_ = 0;
  if (!CameraOpenGuard()) return E_FAIL;
  return ReadText(kTagFirmwareText, 63, pVal);
}

HRESULT CVX410ActiveX::get_CaptureFileType(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  lastError_ = 0;
  if (!CameraOpenGuard()) return E_FAIL;
  LONG type = 0;
  // ReadLong sets code 40 on failure, so only the conversion remains to be done here.
  HRESULT hr = ReadLong(kTagCaptureFileType, 40, &type);
  if (FAILED(hr)) return hr;
  *pVal = FileTypeText(type);
  return *pVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT CVX410ActiveX::get_CurImageFileType(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  lastError_ = 0;
  if (!CameraOpenGuard()) return E_FAIL;
  LONG type = 0;
  HRESULT hr = ReadLong(kTagImageFileType, 43, &type);
  if (FAILED(hr)) return hr;
  *pVal = FileTypeText(type);
  return *pVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT CVX410ActiveX::get_DateTime(DATE* pVal) {
  if (!pVal) return E_POINTER;
  lastError_ = 0;
  if (!CameraOpenGuard()) return E_FAIL;
  return ReadDate(kTagDateTime, 37, pVal);
}

HRESULT CVX410ActiveX::get_CurImageTimeStamp(DATE* pVal) {
  if (!pVal) return E_POINTER;
  lastError_ = 0;
  if (!CameraOpenGuard()) return E_FAIL;
  return ReadDate(kTagImageTimeStamp, 53, pVal);
}

HRESULT CVX410ActiveX::get_TimeDisplayIn24HourMode(LONG* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = 1;
  return S_OK;
}

// ---- puts ----------------------------------------------------------------------------------------

namespace {

// The common shape of a put with a range: clear the code, the guards, the
// range test (code 10, the camera is not written), then the write.
template <class Guard>
HRESULT PutInRange(LONG* lastError, bool guardOk, Guard vx410Guard, bool inRange) {
  // S_OK here only means the caller may write. The model guard runs only when the camera guard
  // passed, and inRange was computed before the call.
  if (!guardOk || !vx410Guard()) return E_FAIL;
  if (!inRange) {
    *lastError = 10;
    return E_FAIL;
  }
  return S_OK;
}

}  // namespace

HRESULT CVX410ActiveX::put_FlashMode(SHORT newVal) {
  lastError_ = 0;
  // 3 is not in the set, so it fails with code 10 and nothing is written.
  HRESULT hr = PutInRange(&lastError_, CameraOpenGuard(), [] { return true; }, InSet(newVal, {0, 1, 2, 4, 5}));
  return FAILED(hr) ? hr : WriteLong(kTagFlashMode, 29, newVal);
}

HRESULT CVX410ActiveX::put_FocusMode(SHORT newVal) {
  lastError_ = 0;
  // On a model other than the VX410, this fails with code 23 before the range is checked.
  HRESULT hr = PutInRange(&lastError_, CameraOpenGuard(), [this] { return Vx410OnlyGuard(); }, InSet(newVal, {0, 2}));
  return FAILED(hr) ? hr : WriteLong(kTagFocusMode, 38, newVal);
}

HRESULT CVX410ActiveX::put_ExposureCompValue(SHORT newVal) {
  lastError_ = 0;
  // Inclusive bounds: -20 and 20 are accepted, -21 is refused.
  HRESULT hr = PutInRange(&lastError_, CameraOpenGuard(), [] { return true; }, newVal >= -20 && newVal <= 20);
  return FAILED(hr) ? hr : WriteLong(kTagExposureComp, 41, newVal);
}

HRESULT CVX410ActiveX::put_ZoomPositionMMs(SHORT newVal) {
  lastError_ = 0;
  HRESULT hr = PutInRange(&lastError_, CameraOpenGuard(), [this] { return Vx410OnlyGuard(); },
                          InSet(newVal, {29, 34, 41, 51, 58}));
  return FAILED(hr) ? hr : WriteLong(kTagZoom, 42, newVal);
}

HRESULT CVX410ActiveX::put_CaptureDelaySECs(SHORT newVal) {
  lastError_ = 0;
  HRESULT hr = PutInRange(&lastError_, CameraOpenGuard(), [] { return true; }, InSet(newVal, {0, 10}));
  return FAILED(hr) ? hr : WriteLong(kTagCaptureDelay, 57, newVal);
}

HRESULT CVX410ActiveX::put_PictureQuality(SHORT newVal) {
  lastError_ = 0;
  HRESULT hr = PutInRange(&lastError_, CameraOpenGuard(), [] { return true; }, newVal >= 1 && newVal <= 3);
  return FAILED(hr) ? hr : WriteLong(kTagQuality, 58, newVal);
}

HRESULT CVX410ActiveX::put_CameraID(BSTR newVal) {
  lastError_ = 0;
  if (!CameraOpenGuard()) return E_FAIL;
  // The limit is counted in UTF-16 units before conversion, and the ANSI text may still be longer
  // in bytes.
  if (SysStringLen(newVal) > kCameraIdChars) {
    lastError_ = 60;
    return E_FAIL;
  }
  // 32 bytes of ANSI text and a NUL; a character that does not fit whole is
  // left out.
  BYTE block[kCameraIdChars + 1] = {};
  std::string text = BstrToAnsi(newVal);
  size_t n = text.size() < kCameraIdChars ? text.size() : kCameraIdChars;
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  // The rest of the block stays zero from its initializer, so at least the last byte is always
  // NUL.
  std::memcpy(block, text.data(), n);
  OSRATTRIBUTE v{static_cast<LONG>(sizeof block), block};
  HRESULT hr = attributes_->SetAttribute(kTagCameraId, &v);
  if (FAILED(hr)) lastError_ = 32;
  return hr;
}

HRESULT CVX410ActiveX::put_CaptureFileType(BSTR newVal) {
  lastError_ = 0;
  if (!CameraOpenGuard()) return E_FAIL;
  std::string text = BstrToAnsi(newVal);
  // The comparison lowercases only the host's text, so the words must be given in lowercase. "FPX"
  // matches, while "fpx " does not.
  auto same = [&text](const char* word) {
    if (text.size() != std::strlen(word)) return false;
    for (size_t i = 0; i < text.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
    return true;
  };
  LONG type;
  if (same("fpx")) {
    type = 1;
  } else if (same("jpg")) {
    type = 0;
  } else {
    lastError_ = 120;
    return E_FAIL;
  }
  return WriteLong(kTagCaptureFileType, 40, type);
}

HRESULT CVX410ActiveX::put_DateTime(DATE newVal) {
  lastError_ = 0;
  if (!CameraOpenGuard()) return E_FAIL;
  BYTE record[kDateBytes];
  // 0 is no date; neither is one the calendar cannot hold.
  if (newVal == 0.0 || !RecordFromDate(newVal, record)) {
    lastError_ = 62;
    return E_FAIL;
  }
  OSRATTRIBUTE v{static_cast<LONG>(kDateBytes), record};
  HRESULT hr = attributes_->SetAttribute(kTagDateTime, &v);
  if (FAILED(hr)) lastError_ = 37;
  return hr;
}

// ---- lists -------------------------------------------------------------------------------------

HRESULT CVX410ActiveX::get_NumCameraZoomPositions(SHORT* pVal) {
  if (!pVal) return E_POINTER;
  lastError_ = 0;
  if (!CameraOpenGuard() || !Vx410OnlyGuard()) return E_FAIL;
  *pVal = kZoomPositions;
  return S_OK;
}

HRESULT CVX410ActiveX::get_IndexedZoomPosition(SHORT sIndex, SHORT* pVal) {
  if (!pVal) return E_POINTER;
  lastError_ = 0;
  if (!CameraOpenGuard() || !Vx410OnlyGuard()) return E_FAIL;
  // The index is 0-based here, unlike the capture delays. Out of range returns E_FAIL and 0.
  if (sIndex < 0 || sIndex >= kZoomPositions) {
    lastError_ = 10;
    *pVal = 0;
    return E_FAIL;
  }
  AttributeValue v;
  AttributeList list;
  HRESULT hr = ReadAttribute(kTagZoomPositions, &v.value);
  // Item 0 of the list is "no zoom"; the positions follow it.
  if (SUCCEEDED(hr) && (!ReadAttributeList(v, 4, &list) || sIndex + 1 >= list.count)) hr = E_FAIL;
  if (FAILED(hr)) {
    lastError_ = 56;
    return hr;
  }
  *pVal = static_cast<SHORT>(Get32(list.items + 4 * (sIndex + 1)));
  return S_OK;
}

HRESULT CVX410ActiveX::get_NumCameraCaptureTimerDelays(SHORT* pVal) {
  if (!pVal) return E_POINTER;
  lastError_ = 0;
  if (!CameraOpenGuard()) return E_FAIL;
  return ReadListCount(kTagCaptureDelays, 87, pVal);
}

HRESULT CVX410ActiveX::get_IndexedCaptureTimerDelay(SHORT sIndex, SHORT* pVal) {
  if (!pVal) return E_POINTER;
  lastError_ = 0;
  if (!CameraOpenGuard()) return E_FAIL;
  AttributeValue v;
  AttributeList list;
  HRESULT hr = ReadAttribute(kTagCaptureDelays, &v.value);
  if (SUCCEEDED(hr) && !ReadAttributeList(v, 4, &list)) hr = E_FAIL;
  if (FAILED(hr)) {
    lastError_ = 88;
    return hr;
  }
  // Out of range is reported in LastError only.
  if (sIndex < 1 || sIndex > list.count) {
    lastError_ = 11;
    return S_OK;
  }
  *pVal = static_cast<SHORT>(Get32(list.items + 4 * (sIndex - 1)));
  return S_OK;
}

HRESULT CVX410ActiveX::get_NumCameraAvailConnectionTypes(SHORT* pVal) {
  if (!pVal) return E_POINTER;
  lastError_ = 0;
  if (!CameraOpenGuard()) return E_FAIL;
  HRESULT hr = ReadListCount(kTagConnectionTypes, 195, pVal);
  // E_INVALIDARG: the camera does not know the attribute.
  if (hr == E_INVALIDARG) lastError_ = 250;
  return hr;
}

HRESULT CVX410ActiveX::get_IndexedConnectionType(SHORT sIndex, SHORT* pVal) {
  if (!pVal) return E_POINTER;
  lastError_ = 0;
  if (!CameraOpenGuard()) return E_FAIL;
  AttributeValue v;
  AttributeList list;
  HRESULT hr = ReadAttribute(kTagConnectionTypes, &v.value);
  if (SUCCEEDED(hr) && !ReadAttributeList(v, 4, &list)) hr = E_FAIL;
  if (FAILED(hr)) {
    lastError_ = hr == E_INVALIDARG ? 250 : 196;
    return hr;
  }
  // An out-of-range index yields 0, which the type check below turns into code 11.
  const LONG item = sIndex >= 1 && sIndex <= list.count ? Get32(list.items + 4 * (sIndex - 1)) : 0;
  // Out of range, or a type the control does not know: LastError only.
  if (item < 2 || item > 4) {
    lastError_ = 11;
    return S_OK;
  }
  *pVal = ConnectionTypeOf(item);
  return S_OK;
}
