// Error objects of the image engine: a toolkit code plus a message line.
#pragma once

#include <new>

#include "toolkit/storage/ole_error.h"

// A new error object with `code` and one message line.
inline PYXOLEError* pyxMakeError(int code, const char* message) { return new PYXOLEError(code, message); }
inline int pyxErrorCode(const PYXOLEError* e) { return e ? static_cast<int>(e->Code()) : 0; }
