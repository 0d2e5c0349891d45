// On Windows the platform layer is the system itself: its headers, with the
// settings this code base is written for.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#ifndef COBJMACROS
#define COBJMACROS
#endif

#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <olectl.h>
#include <ocidl.h>
#include <comcat.h>
#include <objidl.h>

// Result codes are written MakeHResult(0x8...) in this code base, since
// HRESULT is signed and the codes are given in hexadecimal.
constexpr HRESULT MakeHResult(unsigned long v) { return static_cast<HRESULT>(v); }

// Names this code base's platform layer gives to values of the system.
constexpr UINT CP_WINDOWS_1252 = 1252;
constexpr UINT CP_ISO_8859_1 = 28591;
constexpr UINT CP_US_ASCII = 20127;
#ifndef CHARS_IN_GUID
constexpr int CHARS_IN_GUID = 39;  // "{8-4-4-4-12}" plus NUL
#endif

// This code base keeps UTF-16 text as char16_t; the system's wide text is the
// 2-byte wchar_t. The conversions take either.
inline int MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH in, int inLength, char16_t* out, int outLength) {
  return ::MultiByteToWideChar(codePage, flags, in, inLength, reinterpret_cast<LPWSTR>(out), outLength);
}
inline int MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH in, int inLength, decltype(nullptr), int outLength) {
  return ::MultiByteToWideChar(codePage, flags, in, inLength, static_cast<LPWSTR>(nullptr), outLength);
}
inline int WideCharToMultiByte(UINT codePage, DWORD flags, const char16_t* in, int inLength, LPSTR out,
                               int outLength, LPCCH defaultChar, LPBOOL usedDefault) {
  return ::WideCharToMultiByte(codePage, flags, reinterpret_cast<LPCWCH>(in), inLength, out, outLength, defaultChar,
                               usedDefault);
}

// The continuation routine IViewObject::Draw takes (the system declares it
// inside the method only).
using ViewContinueProc = BOOL(STDMETHODCALLTYPE*)(ULONG_PTR dwContinue);

// Resource types given with the system's RT_* names are wide under UNICODE;
// they are numbers, so the narrow lookup takes them as they are.
inline HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCWSTR type) {
  return IS_INTRESOURCE(type) ? ::FindResourceA(module, name, MAKEINTRESOURCEA(reinterpret_cast<ULONG_PTR>(type)))
                              : nullptr;
}
