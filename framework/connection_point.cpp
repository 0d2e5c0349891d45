/*
 * Forwards each IConnectionPoint operation to the owning container through IConnectionPointOwner,
 * adding the interface id the point was built for. References are counted on the container's
 * IUnknown, so a client holding the point keeps the container alive, and the point needs no count
 * of its own.
 */
#include "framework/connection_point.h"

HRESULT CConnectionPoint::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
    *ppv = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

// The counts returned are the container's.
ULONG CConnectionPoint::AddRef() { return owner_->ContainerUnknown()->AddRef(); }
ULONG CConnectionPoint::Release() { return owner_->ContainerUnknown()->Release(); }

HRESULT CConnectionPoint::GetConnectionInterface(IID* pIID) {
  SetErrorInfo(0, nullptr);
  if (!pIID) return E_POINTER;
  *pIID = iid_;
  return S_OK;
}

HRESULT CConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
  SetErrorInfo(0, nullptr);
  if (!ppCPC) return E_POINTER;
  return owner_->ContainerUnknown()->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(ppCPC));
}

HRESULT CConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
  SetErrorInfo(0, nullptr);
  if (!pdwCookie) return E_POINTER;
  *pdwCookie = 0;
  if (!pUnkSink) return E_POINTER;
  return owner_->Advise(iid_, pUnkSink, pdwCookie);
}

HRESULT CConnectionPoint::Unadvise(DWORD dwCookie) {
  SetErrorInfo(0, nullptr);
  return owner_->Unadvise(iid_, dwCookie);
}

HRESULT CConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
  SetErrorInfo(0, nullptr);
  // A null ppEnum is still passed on; the owner decides, and by default it answers E_NOTIMPL.
  if (ppEnum) *ppEnum = nullptr;
  return owner_->EnumConnections(iid_, ppEnum);
}
