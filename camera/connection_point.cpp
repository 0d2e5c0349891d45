/*
 * Exposes a container's connection points and an enumerator over them. CConnectionPoint keeps no
 * count or list of its own: reference counting goes to the owner's container object, and Advise
 * and Unadvise go to the owner, tagged with the point's interface ID. CEnumConnectionPoints copies
 * the pointer array, holds a reference on each point until it is destroyed, and walks it with a
 * cursor that Next, Skip, Reset and Clone share.
 */
#include "camera/connection_point.h"

#include <new>

#include "platform/kernel.h"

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

// Both return the container's count, so the point is freed only with its container and never
// deletes itself.
ULONG CConnectionPoint::AddRef() { return owner_->ContainerUnknown()->AddRef(); }
ULONG CConnectionPoint::Release() { return owner_->ContainerUnknown()->Release(); }

HRESULT CConnectionPoint::GetConnectionInterface(IID* pIID) {
  if (!pIID) return E_POINTER;
  *pIID = iid_;
  return S_OK;
}

HRESULT CConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
  if (!ppCPC) return E_POINTER;
  return owner_->ContainerUnknown()->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(ppCPC));
}

HRESULT CConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
  if (!pdwCookie) return E_POINTER;
  *pdwCookie = 0;
  // The cookie was zeroed first, so a null sink still leaves the caller holding 0.
  if (!pUnkSink) return E_POINTER;
  return owner_->Advise(iid_, pUnkSink, pdwCookie);
}

HRESULT CConnectionPoint::Unadvise(DWORD dwCookie) { return owner_->Unadvise(iid_, dwCookie); }

HRESULT CConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
  if (ppEnum) *ppEnum = nullptr;
  return E_NOTIMPL;
}

HRESULT CEnumConnectionPoints::Create(IConnectionPoint* const* points, size_t count, size_t position,
                                      IEnumConnectionPoints** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* e = new (std::nothrow) CEnumConnectionPoints();
  if (!e) return E_OUTOFMEMORY;
  e->points_.assign(points, points + count);
  // Each reference taken here is dropped in the destructor.
  for (IConnectionPoint* p : e->points_) p->AddRef();
  e->position_ = position;
  // refs_ starts at 0, so this gives the caller the only reference, count 1.
  e->AddRef();
  *out = e;
  return S_OK;
}

CEnumConnectionPoints::~CEnumConnectionPoints() {
  for (IConnectionPoint* p : points_) p->Release();
}

HRESULT CEnumConnectionPoints::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown || riid == IID_IEnumConnectionPoints) {
    *ppv = static_cast<IEnumConnectionPoints*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG CEnumConnectionPoints::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }

ULONG CEnumConnectionPoints::Release() {
  LONG n = InterlockedDecrement(&refs_);
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

HRESULT CEnumConnectionPoints::Next(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) {
  if (!ppCP) return E_POINTER;
  // Fetching more than one needs pcFetched to report how many were filled.
  if (cConnections > 1 && !pcFetched) return E_INVALIDARG;
  ULONG fetched = 0;
  // With 3 points at position 2 and a request for 2, one is fetched, pcFetched is 1 and S_FALSE
  // returns; each fetched point is AddRef'd for the caller.
  while (fetched < cConnections && position_ < points_.size()) {
    ppCP[fetched] = points_[position_++];
    ppCP[fetched]->AddRef();
    ++fetched;
  }
  if (pcFetched) *pcFetched = fetched;
  return fetched == cConnections ? S_OK : S_FALSE;
}

HRESULT CEnumConnectionPoints::Skip(ULONG cConnections) {
  size_t left = points_.size() - position_;
  // With 3 points at position 1, Skip(5) finds 2 left, parks the cursor at 3 and returns S_FALSE.
  if (cConnections > left) {
    position_ = points_.size();
    return S_FALSE;
  }
  position_ += cConnections;
  return S_OK;
}

HRESULT CEnumConnectionPoints::Reset() {
  position_ = 0;
  return S_OK;
}

HRESULT CEnumConnectionPoints::Clone(IEnumConnectionPoints** ppEnum) {
  // The clone starts at this cursor and takes its own references.
  return Create(points_.data(), points_.size(), position_, ppEnum);
}
