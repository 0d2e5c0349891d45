// The class factories of the device objects: each is a small reference-
// counted object that deletes itself when released to 0 and makes objects
// that cannot be aggregated. A factory does not lock the module; the objects
// it makes do, and LockServer does.
#pragma once

#include <new>

#include "platform/com.h"

class CCommonCF : public IClassFactory {
 public:
  CCommonCF(const CCommonCF&) = delete;
  CCommonCF& operator=(const CCommonCF&) = delete;

  // IUnknown and IClassFactory; QueryInterface answers E_INVALIDARG for a
  // null out pointer.
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** ppv) override;
  STDMETHOD(LockServer)(BOOL lock) override;

  // Makes a new factory of class F and asks it for riid; a factory that
  // cannot be allocated gives E_OUTOFMEMORY, one that does not answer riid
  // is destroyed.
  template <class F>
  static HRESULT Make(REFIID riid, void** ppv) {
    CCommonCF* factory = new (std::nothrow) F();
    if (!factory) return E_OUTOFMEMORY;
    HRESULT hr = factory->QueryInterface(riid, ppv);
    if (FAILED(hr)) delete factory;
    return hr;
  }

 protected:
  CCommonCF() = default;
  virtual ~CCommonCF() = default;

  // Makes the object and asks it for riid; E_OUTOFMEMORY when it cannot be
  // made. The object takes its module lock itself.
  virtual HRESULT CreateObject(REFIID riid, void** ppv) = 0;

 private:
  LONG volatile refs_ = 0;
};

// The factories of brokers.
class CBrokerCF : public CCommonCF {
 protected:
  CBrokerCF() = default;
};

class CVX410BrokerCF final : public CBrokerCF {
 protected:
  HRESULT CreateObject(REFIID riid, void** ppv) override;
};

class CVX410CameraCF final : public CCommonCF {
 protected:
  HRESULT CreateObject(REFIID riid, void** ppv) override;
};
