// The toolkit's error object: a toolkit code, the platform status that caused
// it (if any) and a message of one or more lines.
#pragma once

#include "platform/wintypes.h"

class PYXOLEError {
 public:
  static constexpr int kMessageMax = 1023;

  PYXOLEError();
  PYXOLEError(LONG code, const char* line);
  virtual ~PYXOLEError() = default;
  PYXOLEError(const PYXOLEError&) = default;
  PYXOLEError& operator=(const PYXOLEError&) = default;

  // Appends the text as a line of its own; the message never grows past
  // kMessageMax characters.
  void appendToMessage(const char* text);

  LONG Code() const { return code_; }
  void SetCode(LONG code) { code_ = code; }
  HRESULT Status() const { return status_; }
  void SetStatus(HRESULT status) { status_ = status; }
  const char* Message() const { return message_; }

 private:
  LONG code_ = 19;
  HRESULT status_ = 0;
  char message_[kMessageMax + 1] = {};
};

// Toolkit error codes of the container layer.
enum : LONG {
  PYX_ERR_COLOR = 1,
  PYX_ERR_WRONG_CLSID = 3,
  PYX_ERR_NOT_FOUND = 4,
  PYX_ERR_ALLOCATION = 7,
  PYX_ERR_COMPRESSION = 9,
  PYX_ERR_STORAGE = 19,
  PYX_ERR_UNIMPLEMENTED_READ = 20,
  PYX_ERR_COMPOBJ_HEADER = 28,
  PYX_ERR_COMPOBJ_CLIPFORMAT = 29,
  PYX_ERR_COMPOBJ_UNICODE = 30,
  PYX_ERR_ACCESS_DENIED = 101,
  PYX_ERR_INTERNAL = 1000,
};

// The toolkit's own status for a stream read that delivered fewer bytes than asked.
constexpr HRESULT PYX_E_SHORTREAD = MakeHResult(0x8004FFFF);

// The symbolic name of a failing status, or "Unrecognized Scode".
const char* PYXOLEStatusName(HRESULT status);

// A new error for a failing status (the caller deletes it); null for a status
// that is not a failure.
PYXOLEError* PYXOLETranslateStatus(HRESULT status);

// A new error with code 1000: "Internal Error:" and the text as a second line.
PYXOLEError* PYXOLEInternalError(const char* text);

// A new copy of the error, or null.
PYXOLEError* PYXOLECopyError(const PYXOLEError* error);
