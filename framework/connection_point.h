// A connection point owned by its container: it lives as long as the
// container, shares the container's reference count and passes advise,
// unadvise and the listing of connections on to it. Its operations are the
// container's, so each first clears the thread's error information as the
// container's own operations do.
#pragma once

#include "platform/com.h"
#include "platform/enumerator.h"

class IConnectionPointOwner {
 public:
  virtual HRESULT Advise(REFIID iid, IUnknown* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(REFIID iid, DWORD cookie) = 0;
  virtual IUnknown* ContainerUnknown() = 0;
  // The connections of interface iid; by default they cannot be listed.
  virtual HRESULT EnumConnections(REFIID, IEnumConnections**) { return E_NOTIMPL; }

 protected:
  ~IConnectionPointOwner() = default;
};

class CConnectionPoint final : public IConnectionPoint {
 public:
  CConnectionPoint(IConnectionPointOwner* owner, REFIID iid) : owner_(owner), iid_(iid) {}

  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;

  STDMETHOD(GetConnectionInterface)(IID* pIID) override;
  STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** ppCPC) override;
  STDMETHOD(Advise)(IUnknown* pUnkSink, DWORD* pdwCookie) override;
  STDMETHOD(Unadvise)(DWORD dwCookie) override;
  STDMETHOD(EnumConnections)(IEnumConnections** ppEnum) override;

  REFIID Iid() const { return iid_; }

 private:
  IConnectionPointOwner* owner_;
  IID iid_;
};

// Enumerators of connection points and of connections; each holds a
// reference to what it lists.
using CEnumConnectionPoints =
    VectorEnum<IEnumConnectionPoints, IConnectionPoint*, IID_IEnumConnectionPoints, EnumCopyInterface>;
using CEnumConnections = VectorEnum<IEnumConnections, CONNECTDATA, IID_IEnumConnections, EnumCopyConnection>;
