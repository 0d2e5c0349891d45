// The toolkit's error object: a toolkit code, the platform status that caused
// it (if any) and a message of one or more lines.
#pragma once

#include <new>

#include "platform/wintypes.h"

class PYXOLEError final {
 public:
  static constexpr int kMessageMax = 1023;

  PYXOLEError();
  PYXOLEError(LONG code, const char* line);
  virtual ~PYXOLEError() = default;
  PYXOLEError(const PYXOLEError&) = default;
  PYXOLEError& operator=(const PYXOLEError&);

  // `delete` of the shared out-of-memory error (PYXOLEOutOfMemoryError)
  // leaves it in place; any other error is destroyed and freed.
  static void operator delete(PYXOLEError* error, std::destroying_delete_t) noexcept;

  // Appends the text as a line of its own; the message never grows past
  // kMessageMax characters. The setters and this change nothing of the
  // shared out-of-memory error.
  void appendToMessage(const char* text);

  LONG Code() const { return code_; }
  void SetCode(LONG code);
  HRESULT Status() const { return status_; }
  void SetStatus(HRESULT status);
  const char* Message() const { return message_; }

 private:
  struct SharedTag {};
  explicit PYXOLEError(SharedTag);
  friend PYXOLEError* PYXOLEOutOfMemoryError() noexcept;
  bool IsShared() const noexcept;
  void append(const char* text);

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

// The error answered when no error object can be allocated: code 7, status
// E_OUTOFMEMORY. One object shared by everyone, never freed (deleting it is
// harmless), so that a failure can always be answered as a failure: a null
// error would read as success.
PYXOLEError* PYXOLEOutOfMemoryError() noexcept;

// A new error with the code and the first line (the caller deletes it);
// never null (PYXOLEOutOfMemoryError when memory is exhausted).
PYXOLEError* PYXOLENewError(LONG code, const char* line);

// A new error for a failing status (the caller deletes it); null only for a
// status that is not a failure.
PYXOLEError* PYXOLETranslateStatus(HRESULT status);

// A new error with code 1000: "Internal Error:" and the text as a second
// line; never null.
PYXOLEError* PYXOLEInternalError(const char* text);

// A new copy of the error; null only for no error.
PYXOLEError* PYXOLECopyError(const PYXOLEError* error);
