// Error information objects and the per-thread slot that holds one.
#include <atomic>
#include <new>

#include "platform/combase.h"
#include "platform/internal/kernel_state.h"

namespace {

// One object serves both reading and filling in error information. Its strings are owned BSTRs,
// freed in the destructor.
class ErrorInfo final : public IErrorInfo, public ICreateErrorInfo {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // IUnknown is answered with the IErrorInfo pointer, so every query for identity gives the same
    // address.
    if (riid == IID_IUnknown || riid == IID_IErrorInfo) {
      *ppv = static_cast<IErrorInfo*>(this);
    } else if (riid == IID_ICreateErrorInfo) {
      *ppv = static_cast<ICreateErrorInfo*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override {
    if (!guid) return E_INVALIDARG;
    *guid = guid_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR* out) override { return Copy(source_, out); }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* out) override { return Copy(description_, out); }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* out) override { return Copy(helpFile_, out); }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* context) override {
    if (!context) return E_INVALIDARG;
    *context = helpContext_;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) override {
    guid_ = guid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR text) override { return Set(&source_, text); }
  HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR text) override { return Set(&description_, text); }
  HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR text) override { return Set(&helpFile_, text); }
  HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD context) override {
    helpContext_ = context;
    return S_OK;
  }

 private:
  ~ErrorInfo() {
    SysFreeString(source_);
    SysFreeString(description_);
    SysFreeString(helpFile_);
  }
  // An unset string comes back as a null BSTR with S_OK. The copy keeps the stored length,
  // embedded nulls included.
  static HRESULT Copy(BSTR text, BSTR* out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!text) return S_OK;
    *out = SysAllocStringLen(text, SysStringLen(text));
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT Set(BSTR* slot, LPOLESTR text) {
    // The new string is allocated before the old one is freed, so a failed allocation leaves the
    // old value in place; a null text clears it.
    BSTR fresh = text ? SysAllocString(text) : nullptr;
    if (text && !fresh) return E_OUTOFMEMORY;
    SysFreeString(*slot);
    *slot = fresh;
    return S_OK;
  }

  // Starts at 1 because that reference belongs to whoever calls CreateErrorInfo, which hands it
  // out without AddRef.
  std::atomic<ULONG> refs_{1};
  GUID guid_ = GUID_NULL;
  BSTR source_ = nullptr;
  BSTR description_ = nullptr;
  BSTR helpFile_ = nullptr;
  DWORD helpContext_ = 0;
};

}  // namespace

STDAPI CreateErrorInfo(ICreateErrorInfo** out) {
  if (!out) return E_INVALIDARG;
  // On allocation failure *out is set to null and E_OUTOFMEMORY is returned.
  auto* info = new (std::nothrow) ErrorInfo;
  *out = info;
  return info ? S_OK : E_OUTOFMEMORY;
}

STDAPI SetErrorInfo(ULONG, IErrorInfo* info) {
  auto& t = vx410::internal::CurrentThread();
  // The new object is referenced before the old one is released, so setting the object already
  // held never drops its count to zero.
  if (info) info->AddRef();
  IErrorInfo* old = t.errorInfo;
  t.errorInfo = info;
  if (old) old->Release();
  return S_OK;
}

// Hands the thread's error information to the caller and clears the slot.
STDAPI GetErrorInfo(ULONG, IErrorInfo** out) {
  if (!out) return E_INVALIDARG;
  auto& t = vx410::internal::CurrentThread();
  *out = t.errorInfo;
  t.errorInfo = nullptr;
  return *out ? S_OK : S_FALSE;
}
