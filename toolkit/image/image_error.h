// Error objects of the image engine: a toolkit code plus a message line.
#pragma once

#include <new>
#include <string>

#include "platform/wintypes.h"

// TEMPORARY stand-in with the container layer's interface until it lands.
class PYXOLEError {
public:
  PYXOLEError() = default;
  PYXOLEError(LONG code, const char* line) : code_(code) { appendToMessage(line); }
  virtual ~PYXOLEError() = default;
  void appendToMessage(const char* text) {
    if (!text) return;
    message_ += text;
    if (message_.size() > 1023) message_.resize(1023);
    if (message_.size() < 1023 && (message_.empty() || message_.back() != '\n')) message_ += '\n';
  }
  LONG Code() const { return code_; }
  void SetCode(LONG c) { code_ = c; }
  const char* Message() const { return message_.c_str(); }

private:
  LONG code_ = 19;
  std::string message_;
};

// A new error object with `code` and one message line.
inline PYXOLEError* pyxMakeError(int code, const char* message) { return new PYXOLEError(code, message); }
inline int pyxErrorCode(const PYXOLEError* e) { return e ? static_cast<int>(e->Code()) : 0; }
