/*
 * Builds the toolkit's error objects and names failure statuses. When an allocation fails, the
 * factory functions fall back to one shared out-of-memory error, so a failure can still be
 * reported. That shared object lives in static storage, and its setters, assignment and deletion
 * do nothing, so a caller may delete any error it receives without checking which one it is.
 * Messages collect lines, each ending in a newline, up to a fixed maximum.
 */
#include "toolkit/storage/ole_error.h"
#include "toolkit/storage/out_of_memory.h"

#include <cstring>
#include <new>

PYXOLEError::PYXOLEError() = default;

PYXOLEError::PYXOLEError(LONG code, const char* line) : code_(code) { append(line); }

// Used only for the shared instance; its code and status stay fixed from here on because the
// setters skip it.
PYXOLEError::PYXOLEError(SharedTag) : code_(PYX_ERR_ALLOCATION), status_(E_OUTOFMEMORY) { append("E_OUTOFMEMORY"); }

PYXOLEError* PYXOLEOutOfMemoryError() noexcept {
  // Built in place at the first use, without the heap, and never destroyed:
  // a thread may still answer it while the process exits.
  alignas(PYXOLEError) static unsigned char place[sizeof(PYXOLEError)];
  // Function-local static initialisation makes this construction happen once, even when threads
  // race to the first call.
  static PYXOLEError* const shared = ::new (place) PYXOLEError(PYXOLEError::SharedTag{});
  return shared;
}

bool PYXOLEError::IsShared() const noexcept { return this == PYXOLEOutOfMemoryError(); }

// A destroying delete runs before any destructor, which lets it skip the shared instance entirely;
// every other error is destroyed and freed normally.
void PYXOLEError::operator delete(PYXOLEError* error, std::destroying_delete_t) noexcept {
  if (error->IsShared()) return;
  error->~PYXOLEError();
  ::operator delete(error);
}

PYXOLEError& PYXOLEError::operator=(const PYXOLEError& other) {
  // Assignment to the shared instance is ignored; otherwise the whole message buffer is copied.
  if (this != &other && !IsShared()) {
    code_ = other.code_;
    status_ = other.status_;
    std::memcpy(message_, other.message_, sizeof message_);
  }
  return *this;
}

void PYXOLEError::SetCode(LONG code) {
  if (!IsShared()) code_ = code;
}

void PYXOLEError::SetStatus(HRESULT status) {
  if (!IsShared()) status_ = status;
}

void PYXOLEError::appendToMessage(const char* text) {
  if (!IsShared()) append(text);
}

void PYXOLEError::append(const char* text) {
  if (!text) return;
  size_t len = std::strlen(message_);
  size_t add = std::strlen(text);
  // Text beyond kMessageMax is cut off: with 10 characters held and a maximum of 12, only 2
  // characters of a 5-character text are kept.
  if (len + add > static_cast<size_t>(kMessageMax)) add = kMessageMax - len;
  std::memcpy(message_ + len, text, add);
  len += add;
  message_[len] = '\0';
  // A newline ends each appended line unless the message is full or already ends in one, so "abc"
  // appended to an empty message gives "abc\n".
  if (len < static_cast<size_t>(kMessageMax) && (len == 0 || message_[len - 1] != '\n')) {
    message_[len] = '\n';
    message_[len + 1] = '\0';
  }
}

namespace {

struct NameRange {
  DWORD first;
  const char* const* names;
  size_t count;
};

const char* const kGeneric[] = {"E_NOTIMPL", "E_NOINTERFACE", "E_POINTER", "E_ABORT", "E_FAIL"};
const char* const kUnexpected[] = {"E_UNEXPECTED"};
const char* const kAccess[] = {"E_ACCESSDENIED", "E_HANDLE"};
const char* const kOutOfMemory[] = {"E_OUTOFMEMORY"};
const char* const kInvalidArg[] = {"E_INVALIDARG"};
const char* const kStg1[] = {"STG_E_INVALIDFUNCTION", "STG_E_FILENOTFOUND", "STG_E_PATHNOTFOUND",
                             "STG_E_TOOMANYOPENFILES", "STG_E_ACCESSDENIED", "STG_E_INVALIDHANDLE"};
const char* const kStg8[] = {"STG_E_INSUFFICIENTMEMORY", "STG_E_INVALIDPOINTER"};
const char* const kStg12[] = {"STG_E_NOMOREFILES", "STG_E_DISKISWRITEPROTECTED"};
const char* const kStg19[] = {"STG_E_SEEKERROR"};
const char* const kStg1D[] = {"STG_E_WRITEFAULT", "STG_E_READFAULT"};
const char* const kStg20[] = {"STG_E_SHAREVIOLATION", "STG_E_LOCKVIOLATION"};
const char* const kStg50[] = {"STG_E_FILEALREADYEXISTS"};
const char* const kStg57[] = {"STG_E_INVALIDPARAMETER"};
const char* const kStg70[] = {"STG_E_MEDIUMFULL"};
const char* const kStgFA[] = {"STG_E_ABNORMALAPIEXIT",  "STG_E_INVALIDHEADER",      "STG_E_INVALIDNAME",
                              "STG_E_UNKNOWN",          "STG_E_UNIMPLEMENTEDFUNCTION", "STG_E_INVALIDFLAG",
                              "STG_E_INUSE",            "STG_E_NOTCURRENT",         "STG_E_REVERTED",
                              "STG_E_CANTSAVE",         "STG_E_OLDFORMAT",          "STG_E_OLDDLL",
                              "STG_E_SHAREREQUIRED",    "STG_E_NOTFILEBASEDSTORAGE", "STG_E_EXTANTMARSHALLINGS"};
const char* const kOle[] = {"OLE_E_OLEVERB",          "OLE_E_ADVF",           "OLE_E_ENUM_NOMORE",
                            "OLE_E_ADVISENOTSUPPORTED", "OLE_E_NOCONNECTION", "OLE_E_NOTRUNNING",
                            "OLE_E_NOCACHE",          "OLE_E_BLANK",          "OLE_E_CLASSDIFF",
                            "OLE_E_CANT_GETMONIKER",  "OLE_E_CANT_BINDTOSOURCE", "OLE_E_STATIC",
                            "OLE_E_PROMPTSAVECANCELLED", "OLE_E_INVALIDRECT", "OLE_E_WRONGCOMPOBJ",
                            "OLE_E_INVALIDHWND",      "OLE_E_NOT_INPLACEACTIVE", "OLE_E_CANTCONVERT",
                            "OLE_E_NOSTORAGE"};
const char* const kShortRead[] = {"Read from an OLE SS Stream is short. I.e. EOF."};

// Each range maps consecutive status codes, starting at first, to its table in order.
#define RANGE(first, table) {first, table, sizeof(table) / sizeof(table[0])}
const NameRange kRanges[] = {
    RANGE(0x80004001, kGeneric), RANGE(0x8000FFFF, kUnexpected), RANGE(0x80070005, kAccess),
    RANGE(0x8007000E, kOutOfMemory), RANGE(0x80070057, kInvalidArg), RANGE(0x80030001, kStg1),
    RANGE(0x80030008, kStg8), RANGE(0x80030012, kStg12), RANGE(0x80030019, kStg19),
    RANGE(0x8003001D, kStg1D), RANGE(0x80030020, kStg20), RANGE(0x80030050, kStg50),
    RANGE(0x80030057, kStg57), RANGE(0x80030070, kStg70), RANGE(0x800300FA, kStgFA),
    RANGE(0x80040000, kOle), RANGE(0x8004FFFF, kShortRead),
};
#undef RANGE

}  // namespace

const char* PYXOLEStatusName(HRESULT status) {
  const DWORD v = static_cast<DWORD>(status);
  for (const NameRange& r : kRanges) {
    // 0x80030002 is index 1 of the range starting at 0x80030001, so it is named
    // STG_E_FILENOTFOUND; a code in no range gets the fallback name.
    if (v >= r.first && v - r.first < r.count) return r.names[v - r.first];
  }
  return "Unrecognized Scode";
}

PYXOLEError* PYXOLENewError(LONG code, const char* line) {
  auto* error = new (pyxNoThrow) PYXOLEError(code, line);
  return error ? error : PYXOLEOutOfMemoryError();
}

PYXOLEError* PYXOLETranslateStatus(HRESULT status) {
  // Non-negative statuses are successes and produce no error.
  if (status >= 0) return nullptr;
  // Memory failures are also passed to PYXNoteOutOfMemory before an error is built.
  if (status == STG_E_INSUFFICIENTMEMORY || status == E_OUTOFMEMORY) PYXNoteOutOfMemory();
  auto* error = new (pyxNoThrow) PYXOLEError();
  if (!error) return PYXOLEOutOfMemoryError();
  error->SetStatus(status);
  // Only these statuses get a specific code; every other failure keeps the default code and
  // records just the status and its name.
  if (status == STG_E_FILENOTFOUND || status == STG_E_PATHNOTFOUND) {
    error->SetCode(PYX_ERR_NOT_FOUND);
  } else if (status == STG_E_ACCESSDENIED) {
    error->SetCode(PYX_ERR_ACCESS_DENIED);
  }
  error->appendToMessage(PYXOLEStatusName(status));
  return error;
}

PYXOLEError* PYXOLEInternalError(const char* text) {
  // The message starts with the "Internal Error:" line, and the given text follows as its own
  // line.
  auto* error = new (pyxNoThrow) PYXOLEError(PYX_ERR_INTERNAL, "Internal Error:");
  if (!error) return PYXOLEOutOfMemoryError();
  error->appendToMessage(text);
  return error;
}

PYXOLEError* PYXOLECopyError(const PYXOLEError* error) {
  if (!error) return nullptr;
  // A null error copies to null; when the copy cannot be allocated, the shared out-of-memory error
  // is returned in its place.
  auto* copy = new (pyxNoThrow) PYXOLEError(*error);
  return copy ? copy : PYXOLEOutOfMemoryError();
}
