// CVX410Camera: the persistence stream. A sequence of self-describing UTF-16
// records, "NAME = [VALUE]" and a line feed each, no byte-order mark, no
// terminator. The common camera part writes the base version record; the
// section that follows belongs to the camera model, and this model has none.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera/vx410_camera.h"
#include "framework/com_error.h"
#include "framework/module.h"
#include "platform/combase.h"
#include "platform/olechar.h"
#include "resources/vx410_resources.h"

namespace {

// The name of the first record of every stream: Save writes it, Load checks it and GetSizeMax
// sizes it.
constexpr const char* kBaseVersion = "BASE VERSION";
// Version buffers hold nine characters and the terminator, so ReadRecord refuses a stored value of
// ten units or more.
constexpr ULONG kVersionChars = 10;

// Converts from the ANSI code page. Null or empty text gives an empty string and succeeds. The
// count from the first call includes the terminator, so "ABC" gives n = 4 and three units are
// kept.
bool Widen(LPCSTR text, std::u16string* out) {
  out->clear();
  if (!text || !*text) return true;
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 0) return false;
  std::vector<OLECHAR> wide(static_cast<size_t>(n));
  if (MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n) <= 0) return false;
  out->assign(vx410::U16(wide.data()), static_cast<size_t>(n - 1));
  return true;
}

// Reads exactly bytes, or fails: a short read is no record.
HRESULT ReadExactly(IStream* stream, void* into, ULONG bytes) {
  ULONG read = 0;
  HRESULT hr = stream->Read(into, bytes, &read);
  return FAILED(hr) || read != bytes ? E_FAIL : S_OK;
}

// Code units from the stream bytes, little-endian.
OLECHAR Unit(const BYTE* p) { return static_cast<OLECHAR>(p[0] | (p[1] << 8)); }

}  // namespace

// E_POINTER is reported as a corrupt descriptor, E_OUTOFMEMORY as a lack of memory, and any other
// code with the caller's id. hr comes back unchanged, so callers can return this call directly.
HRESULT CVX410Camera::ReportRecordFailure(HRESULT hr, LPCSTR routine, LPCSTR name, LONG otherId) {
  LONG id = hr == E_POINTER ? IDS_PERSIST_CORRUPT : hr == E_OUTOFMEMORY ? IDS_PERSIST_MEMORY : otherId;
  char text[256];
  std::snprintf(text, sizeof text, "[%s] Error processing Descriptor '%s'", routine, name ? name : "");
  RaiseError(IID_IPersistStream, id, nullptr, text, -1, FALSE, FALSE, TRUE, OSR_ERROR_DESCRIPTOR);
  return hr;
}

// ---- record routines -----------------------------------------------------------------

HRESULT CVX410Camera::WriteRecord(IStream* stream, LPCSTR name, LPCSTR value) {
  HRESULT hr = S_OK;
  std::u16string wideName, wideValue;
  if (!stream || !name || !value)
    hr = E_POINTER;
  else if (!Widen(name, &wideName) || !Widen(value, &wideValue))
    hr = E_FAIL;
  if (SUCCEEDED(hr)) {
    std::u16string record = wideName + u" = [" + wideValue + u"]\n";
    // Each unit goes out low byte first whatever the host order. So "A" with value "1" becomes the
    // eight units "A = [1]\n", which is 16 bytes.
    std::vector<BYTE> bytes(record.size() * 2);
    for (size_t i = 0; i < record.size(); ++i) {
      bytes[2 * i] = static_cast<BYTE>(record[i]);
      bytes[2 * i + 1] = static_cast<BYTE>(record[i] >> 8);
    }
    ULONG written = 0;
    hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    // A short write is taken as the stream running out of room, and so it is reported as a memory
    // failure.
    if (SUCCEEDED(hr) && written < bytes.size()) hr = E_OUTOFMEMORY;
  }
  return FAILED(hr) ? ReportRecordFailure(hr, "WriteAttribute", name, IDS_PERSIST_WRITE) : hr;
}

HRESULT CVX410Camera::WriteNumberRecord(IStream* stream, LPCSTR name, LONG value) {
  // Sixteen characters hold the longest LONG, -2147483648, with its terminator.
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
  HRESULT hr = WriteRecord(stream, name, text);
  return hr;
}

HRESULT CVX410Camera::ReadRecord(IStream* stream, LPCSTR name, LPSTR buffer, ULONG bufferChars, ULONG* length) {
  auto fail = [&](HRESULT hr) { return ReportRecordFailure(hr, "ReadAttribute", name, IDS_PERSIST_READ); };
  if (!stream || !name || !buffer || !length || bufferChars == 0) return fail(E_POINTER);
  *length = 0;
  buffer[0] = '\0';
  std::u16string wideName;
  if (!Widen(name, &wideName)) return fail(E_FAIL);

  // An empty name skips this read, so the record must then start at the separator.
  std::vector<BYTE> bytes(wideName.size() * 2);
  if (!bytes.empty() && FAILED(ReadExactly(stream, bytes.data(), static_cast<ULONG>(bytes.size()))))
    return fail(E_FAIL);
  for (size_t i = 0; i < wideName.size(); ++i)
    if (Unit(&bytes[2 * i]) != wideName[i]) return fail(E_UNEXPECTED);
  BYTE separator[8];
  if (FAILED(ReadExactly(stream, separator, sizeof separator))) return fail(E_FAIL);
  for (int i = 0; i < 4; ++i)
    if (Unit(separator + 2 * i) != u" = ["[i]) return fail(E_UNEXPECTED);

  // The value ends at "]" followed by a line feed; a "]" followed by anything
  // else belongs to the value.
  std::u16string kept;
  for (;;) {
    BYTE unit[2];
    if (FAILED(ReadExactly(stream, unit, 2))) return fail(E_FAIL);
    OLECHAR c = Unit(unit);
    if (c != u']') {
      // Fails as soon as the value outgrows the buffer, before the rest of the record is read.
      if (kept.size() >= bufferChars) return fail(E_FAIL);
      kept.push_back(c);
      continue;
    }
    if (FAILED(ReadExactly(stream, unit, 2))) return fail(E_FAIL);
    OLECHAR next = Unit(unit);
    if (next == u'\n') break;
    // A "]" not followed by a line feed keeps both units: "[a]b]\n" gives the value "a]b".
    if (kept.size() + 2 > bufferChars) return fail(E_FAIL);
    kept.push_back(c);
    kept.push_back(next);
  }
  // Room for the terminator too.
  if (kept.size() + 1 > bufferChars) return fail(E_UNEXPECTED);
  int n = kept.empty() ? 0
                       : WideCharToMultiByte(CP_ACP, 0, kept.data(), static_cast<int>(kept.size()), buffer,
                                             static_cast<int>(bufferChars - 1), nullptr, nullptr);
  if (!kept.empty() && n <= 0) return fail(E_UNEXPECTED);
  // n is at most bufferChars - 1, so the terminator stays inside the buffer. length counts the
  // code units read plus one, not the bytes the conversion wrote.
  buffer[n] = '\0';
  *length = static_cast<ULONG>(kept.size() + 1);
  return S_OK;
}

HRESULT CVX410Camera::ReadNumberRecord(IStream* stream, LPCSTR name, LONG* value) {
  if (!value) return ReportRecordFailure(E_POINTER, "ReadDwordAttribute", name, IDS_PERSIST_READ);
  char text[16];
  ULONG length = 0;
  // A value longer than 15 characters fails inside ReadRecord, which makes its own report.
  HRESULT hr = ReadRecord(stream, name, text, sizeof text, &length);
  if (FAILED(hr)) return hr;
  int number = 0;
  char extra = 0;
  // %c catches anything after the number, so only a lone number gives 1. "12" passes, while "12x"
  // and "12 " give 2, "x" gives 0 and "" gives EOF.
  if (std::sscanf(text, "%d%c", &number, &extra) != 1)
    return ReportRecordFailure(E_FAIL, "ReadDwordAttribute", name, IDS_PERSIST_READ);
  *value = number;
  return S_OK;
}

// Counts 2 bytes per unit of name and value. The fixed " = [" and "]\n" add six units, or 12
// bytes. So "BASE VERSION" with "1.0" gives 2 × 15 + 14 = 44.
HRESULT CVX410Camera::RecordSize(LPCSTR name, LPCSTR value, ULONG* size) {
  std::u16string wideName, wideValue;
  HRESULT hr = S_OK;
  if (!name || !value || !size)
    hr = E_POINTER;
  else if (!Widen(name, &wideName) || !Widen(value, &wideValue))
    hr = E_FAIL;
  if (FAILED(hr)) return ReportRecordFailure(hr, "CalcAttributeSize", name, IDS_PERSIST_BAD_ATTRIBUTE);
  // Two bytes more than a record takes when written.
  *size = static_cast<ULONG>(2 * (wideName.size() + wideValue.size()) + 14);
  return S_OK;
}

HRESULT CVX410Camera::NumberRecordSize(LPCSTR name, LONG value, ULONG* size) {
  char text[16];
  // Formats exactly as WriteNumberRecord does, so the size matches what that call writes.
  std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
  return RecordSize(name, text, size);
}

// ---- IPersistStream ------------------------------------------------------------------

HRESULT CVX410Camera::GetClassID(CLSID* classId) {
  // Clearing the thread's error object first keeps a caller from reading a stale one after this
  // call.
  SetErrorInfo(0, nullptr);
  if (!classId) return E_POINTER;
  *classId = CLSID_VX410Camera;
  return S_OK;
}

HRESULT CVX410Camera::IsDirty() {
  SetErrorInfo(0, nullptr);
  // S_OK means there are unsaved changes, and S_FALSE means there are none.
  return dirty_ ? S_OK : S_FALSE;
}

HRESULT CVX410Camera::Save(IStream* stream, BOOL clearDirty) {
  SetErrorInfo(0, nullptr);
  if (!IsOpen()) return E_UNEXPECTED;
  if (!stream) return E_POINTER;
  char version[kVersionChars];
  // The version comes from the module's resources. A count of zero or less means it could not be
  // loaded, and nothing has been written yet.
  if (VX410LoadString(IDS_PERSIST_VERSION, version, kVersionChars) <= 0) {
    RaiseError(IID_IPersistStream, IDS_PERSIST_UNSPECIFIED, nullptr, "Error loading version string during save.", -1,
               FALSE, FALSE, FALSE, OSR_ERROR_RESPONSES);
    return E_UNEXPECTED;
  }
  HRESULT hr = WriteRecord(stream, kBaseVersion, version);
  if (FAILED(hr)) return hr;
  hr = SaveCameraSection(stream);
  // The dirty flag is cleared only when both parts were written and the caller asked for it.
  if (SUCCEEDED(hr) && clearDirty) dirty_ = false;
  return hr;
}

HRESULT CVX410Camera::Load(IStream* stream) {
  SetErrorInfo(0, nullptr);
  if (!stream) return E_POINTER;
  char stored[kVersionChars];
  ULONG length = 0;
  HRESULT hr = ReadRecord(stream, kBaseVersion, stored, kVersionChars, &length);
  if (FAILED(hr)) return hr;
  char version[kVersionChars];
  if (VX410LoadString(IDS_PERSIST_VERSION, version, kVersionChars) <= 0) {
    RaiseError(IID_IPersistStream, IDS_PERSIST_UNSPECIFIED, nullptr, "Couldnt load version string during load.", -1,
               FALSE, FALSE, FALSE, OSR_ERROR_RESPONSES);
    return E_UNEXPECTED;
  }
  // The stored version must equal the resource string exactly. The camera section is read only
  // after it matches.
  if (std::strcmp(stored, version) != 0) {
    RaiseError(IID_IPersistStream, IDS_PERSIST_WRONG_VERSION, nullptr, "Version error on load.", -1, FALSE, FALSE,
               FALSE, OSR_ERROR_RESPONSES);
    return E_UNEXPECTED;
  }
  hr = LoadCameraSection(stream);
  if (SUCCEEDED(hr)) dirty_ = false;
  return hr;
}

HRESULT CVX410Camera::GetSizeMax(ULARGE_INTEGER* size) {
  SetErrorInfo(0, nullptr);
  if (!IsOpen()) return E_UNEXPECTED;
  if (!size) return E_POINTER;
  // Zeroed first. When the camera section's size fails, the base record's size stays in place and
  // the failure is returned.
  size->QuadPart = 0;
  char version[kVersionChars];
  if (VX410LoadString(IDS_PERSIST_VERSION, version, kVersionChars) <= 0) {
    RaiseError(IID_IPersistStream, IDS_PERSIST_UNSPECIFIED, nullptr, "Error loading version string during GetSizeMax.",
               -1, FALSE, FALSE, FALSE, OSR_ERROR_RESPONSES);
    return E_UNEXPECTED;
  }
  ULONG base = 0;
  HRESULT hr = RecordSize(kBaseVersion, version, &base);
  if (FAILED(hr)) return hr;
  size->QuadPart = base;
  ULONG section = 0;
  hr = CameraSectionSize(&section);
  if (SUCCEEDED(hr)) size->QuadPart += section;
  return hr;
}
