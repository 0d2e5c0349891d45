// A connection point owned by its container: it lives as long as the
// container, shares the container's reference count and passes advise and
// unadvise on to it.
#pragma once

#include <vector>

#include "platform/com.h"

class IConnectionPointOwner {
 public:
  virtual HRESULT Advise(REFIID iid, IUnknown* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(REFIID iid, DWORD cookie) = 0;
  virtual IUnknown* ContainerUnknown() = 0;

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

// Enumerates a fixed set of connection points; holds a reference to each.
class CEnumConnectionPoints final : public IEnumConnectionPoints {
 public:
  static HRESULT Create(IConnectionPoint* const* points, size_t count, size_t position, IEnumConnectionPoints** out);

  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;

  STDMETHOD(Next)(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) override;
  STDMETHOD(Skip)(ULONG cConnections) override;
  STDMETHOD(Reset)() override;
  STDMETHOD(Clone)(IEnumConnectionPoints** ppEnum) override;

 private:
  CEnumConnectionPoints() = default;
  ~CEnumConnectionPoints();

  LONG volatile refs_ = 0;
  std::vector<IConnectionPoint*> points_;
  size_t position_ = 0;
};
