// Debugger output: standard error when VX410_DEBUG asks for it, and a hook
// through which tests see every text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/kernel.h"

namespace {

std::mutex& HookMutex() {
  static auto* m = new std::mutex;
  return *m;
}
// Replaced together with hookContext under HookMutex; null means no hook.
VX410DebugHook hook = nullptr;
void* hookContext = nullptr;

bool DebugWanted() {
  const char* v = std::getenv("VX410_DEBUG");
  // Output is wanted when VX410_DEBUG is set, non-empty and not "0". It is read on every call, so
  // it can change while the program runs.
  return v && *v && std::strcmp(v, "0") != 0;
}

}  // namespace

STDAPI_(VX410DebugHook) VX410SetDebugOutputHook(VX410DebugHook newHook, void* context) {
  std::lock_guard lock(HookMutex());
  VX410DebugHook old = hook;
  hook = newHook;
  hookContext = context;
  return old;
}

STDAPI_(void) OutputDebugStringA(LPCSTR text) {
  if (!text) return;
  {
    std::lock_guard lock(HookMutex());
    // The hook runs with the lock held, so VX410SetDebugOutputHook waits until a running call
    // returns.
    if (hook) hook(text, hookContext);
  }
  if (DebugWanted()) {
    std::fputs(text, stderr);
    std::fflush(stderr);
  }
}

STDAPI_(void) OutputDebugStringW(LPCWSTR text) {
  if (!text) return;
  // A length of -1 converts up to and including the terminator, so n counts it. This first call
  // only measures; the second fills the string.
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return;
  std::string narrow(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), n, nullptr, nullptr);
  OutputDebugStringA(narrow.c_str());
}
