// The COM runtime functions: apartments, creation, the task allocator, GUID
// text, BSTR and VARIANT, error information and interface marshalling between
// threads. Declared with the real platform's names and signatures.
#pragma once

#include "platform/objidl.h"
#include "platform/oaidl.h"
#include "platform/unknwn.h"
#include "platform/wintypes.h"

// ---- apartments ----------------------------------------------------------
enum COINIT : DWORD { COINIT_APARTMENTTHREADED = 0x2, COINIT_MULTITHREADED = 0x0 };
STDAPI CoInitialize(LPVOID reserved);
STDAPI CoInitializeEx(LPVOID reserved, DWORD coInit);
STDAPI_(void) CoUninitialize();
STDAPI OleInitialize(LPVOID reserved);
STDAPI_(void) OleUninitialize();

// ---- task allocator ------------------------------------------------------
STDAPI_(LPVOID) CoTaskMemAlloc(SIZE_T cb);
STDAPI_(LPVOID) CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
STDAPI_(void) CoTaskMemFree(LPVOID pv);
STDAPI CoGetMalloc(DWORD memContext, IMalloc** ppMalloc);

// ---- creation ------------------------------------------------------------
enum CLSCTX : DWORD {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
  CLSCTX_INPROC = 0x3,
  CLSCTX_SERVER = 0x15,
  CLSCTX_ALL = 0x17
};
enum REGCLS : DWORD { REGCLS_SINGLEUSE = 0, REGCLS_MULTIPLEUSE = 1 };

STDAPI CoCreateInstance(REFCLSID rclsid, IUnknown* outer, DWORD clsContext, REFIID riid, LPVOID* ppv);
STDAPI CoGetClassObject(REFCLSID rclsid, DWORD clsContext, LPVOID reserved, REFIID riid, LPVOID* ppv);
// Class objects registered in the process are found before the registry.
STDAPI CoRegisterClassObject(REFCLSID rclsid, IUnknown* classObject, DWORD clsContext, DWORD flags, DWORD* cookie);
STDAPI CoRevokeClassObject(DWORD cookie);
// Unloads modules loaded by CoCreateInstance whose DllCanUnloadNow answers S_OK.
STDAPI_(void) CoFreeUnusedLibraries();

// Signatures of a module's entry points.
using LPFNGETCLASSOBJECT = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, LPVOID*);
using LPFNCANUNLOADNOW = HRESULT(STDAPICALLTYPE*)();

// ---- GUID text -----------------------------------------------------------
constexpr int CHARS_IN_GUID = 39;  // "{8-4-4-4-12}" plus NUL
STDAPI_(int) StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax);
STDAPI StringFromCLSID(REFCLSID clsid, LPOLESTR* text);  // task-allocator block
STDAPI CLSIDFromString(LPCOLESTR text, LPCLSID clsid);   // "{...}" or a ProgID
STDAPI IIDFromString(LPCOLESTR text, LPGUID iid);
STDAPI CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid);
STDAPI ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);  // task-allocator block

// ---- BSTR ------------------------------------------------------------------
STDAPI_(BSTR) SysAllocString(const OLECHAR* text);
STDAPI_(BSTR) SysAllocStringLen(const OLECHAR* text, UINT length);
STDAPI_(BSTR) SysAllocStringByteLen(LPCSTR bytes, UINT length);
STDAPI_(int) SysReAllocString(BSTR* bstr, const OLECHAR* text);
STDAPI_(void) SysFreeString(BSTR bstr);
STDAPI_(UINT) SysStringLen(BSTR bstr);
STDAPI_(UINT) SysStringByteLen(BSTR bstr);

// ---- VARIANT ---------------------------------------------------------------
constexpr WORD VARIANT_NOVALUEPROP = 0x1;
constexpr WORD VARIANT_ALPHABOOL = 0x2;
STDAPI_(void) VariantInit(VARIANTARG* v);
STDAPI VariantClear(VARIANTARG* v);
STDAPI VariantCopy(VARIANTARG* dest, const VARIANTARG* src);
STDAPI VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, WORD flags, VARTYPE vt);
// DATE is days since 1899-12-30 with the time of day as the fraction.
STDAPI_(INT) SystemTimeToVariantTime(const SYSTEMTIME* st, DOUBLE* date);
STDAPI_(INT) VariantTimeToSystemTime(DOUBLE date, SYSTEMTIME* st);

// ---- error information (per thread) ------------------------------------------
STDAPI CreateErrorInfo(ICreateErrorInfo** pperrinfo);
STDAPI SetErrorInfo(ULONG reserved, IErrorInfo* perrinfo);
STDAPI GetErrorInfo(ULONG reserved, IErrorInfo** pperrinfo);  // S_FALSE when none

// ---- marshalling between threads ---------------------------------------------
// The stream carries a reference that CoGetInterfaceAndReleaseStream turns into
// a proxy on the receiving thread; calls on the proxy run on the thread that
// marshalled the interface, while it pumps its message queue.
STDAPI CoMarshalInterThreadInterfaceInStream(REFIID riid, IUnknown* unk, IStream** stream);
STDAPI CoGetInterfaceAndReleaseStream(IStream* stream, REFIID riid, LPVOID* ppv);
// Hand-written proxies and the helper that runs a call on another thread:
// platform/marshal.h.

// ---- streams on global memory ------------------------------------------------
// An IStream over a global memory block (null: a new movable block) that grows
// as it is written; deleteOnRelease frees the block with the last stream.
STDAPI CreateStreamOnHGlobal(HGLOBAL global, BOOL deleteOnRelease, LPSTREAM* stream);
STDAPI GetHGlobalFromStream(LPSTREAM stream, HGLOBAL* global);
