/*
 * Implements the OLE control interfaces (persistence, quick activation, OLE object, view,
 * in-place, data object and connection points) on behalf of an outer object. Every interface
 * pointer it hands out is reference-counted on outer_. The extent is fixed at a natural size
 * worked out from the screen density when the object is built. Only that extent is persisted, as
 * one 16-byte little-endian record in a stream, or in kContentsStream inside a storage. dirty_
 * records unsaved changes and is shared by the persistence, extent and Close methods. Changes
 * reach the container through the view sink, the advise sinks and the property-notify sinks, whose
 * cookies all come from one shared counter.
 */
#include "control/hosting.h"

#include <cstring>

#include "control/vx410_ids.h"
#include "resources/control_resources.h"
#include "resources/vx410_resources.h"

namespace {

// Every view, data and hit-test method compares its lindex with this value and answers DV_E_LINDEX
// for any other value.
constexpr LONG kContentIndex = -1;  // lindex of the whole content
// HIMETRIC units are hundredths of a millimetre, so one inch (25.4 mm) is 2540 of them.
constexpr LONG kHimetricPerInch = 2540;

// Bytes are written least significant first whatever the host's byte order, so the saved record
// and the DIB header have a fixed layout.
void Put16(BYTE* p, WORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
void Put32(BYTE* p, DWORD v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
WORD Get16(const BYTE* p) { return static_cast<WORD>(p[0] | p[1] << 8); }
DWORD Get32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}

// The screen's logical pixels per inch on each axis.
void ScreenPixelsPerInch(LONG* x, LONG* y) {
  *x = *y = 96;
  // 96 stays on an axis when there is no screen DC or when that axis reports a non-positive
  // density.
  HDC screen = GetDC(nullptr);
  if (!screen) return;
  int dx = GetDeviceCaps(screen, LOGPIXELSX);
  int dy = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  if (dx > 0) *x = dx;
  if (dy > 0) *y = dy;
}

// Pixels of `himetric` at `pixelsPerInch`, rounded to nearest.
LONG HimetricToPixels(LONG himetric, LONG pixelsPerInch) {
  // Adding half the divisor rounds to nearest, and the 64-bit product cannot overflow. For
  // example, 847 HIMETRIC at 96 dpi gives (81312 + 1270) / 2540 = 32 pixels.
  return static_cast<LONG>((static_cast<long long>(himetric) * pixelsPerInch + kHimetricPerInch / 2) /
                           kHimetricPerInch);
}

}  // namespace

LONG CVX410Hosting::PixelsToHimetric(LONG pixels, LONG pixelsPerInch) {
  // A zero or negative density gives 0 instead of dividing by zero. For example, 32 pixels at 96
  // dpi gives (81280 + 48) / 96 = 847 HIMETRIC, which converts back to 32 pixels.
  if (pixelsPerInch <= 0) return 0;
  return static_cast<LONG>((static_cast<long long>(pixels) * kHimetricPerInch + pixelsPerInch / 2) / pixelsPerInch);
}

CVX410Hosting::CVX410Hosting(IUnknown* outer) : outer_(outer) {
  // icon_ can end up null if the load fails; Draw then answers VIEW_E_DRAW and RenderDib passes
  // that failure on.
  VX410EnsureResources();
  icon_ = LoadIconA(reinterpret_cast<HINSTANCE>(VX410ResourceModule()), MAKEINTRESOURCEA(IDI_VX410));
  LONG dpiX = 96, dpiY = 96;
  ScreenPixelsPerInch(&dpiX, &dpiY);
  // natural_ is computed once, from the density at construction, and SetExtent accepts no other
  // size afterwards.
  natural_ = {PixelsToHimetric(kNaturalPixels, dpiX), PixelsToHimetric(kNaturalPixels, dpiY)};
  // Set as any extent is set; a new control has nothing to save yet.
  SetExtent(DVASPECT_CONTENT, &natural_);
  dirty_ = false;
}

CVX410Hosting::~CVX410Hosting() {
  if (icon_) DestroyIcon(icon_);
}

// All these interfaces live on this one object. IViewObject and IViewObject2 share the
// IViewObjectEx pointer, and IOleWindow and IOleInPlaceObject share the
// IOleInPlaceObjectWindowless pointer, which works because each is a base of the one it maps to.
HRESULT CVX410Hosting::QueryHosting(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IPersist || riid == IID_IPersistStreamInit)
    *ppv = static_cast<IPersistStreamInit*>(this);
  else if (riid == IID_IPersistStorage)
    *ppv = static_cast<IPersistStorage*>(this);
  else if (riid == IID_IQuickActivate)
    *ppv = static_cast<IQuickActivate*>(this);
  else if (riid == IID_IOleControl)
    *ppv = static_cast<IOleControl*>(this);
  else if (riid == IID_IOleObject)
    *ppv = static_cast<IOleObject*>(this);
  else if (riid == IID_IOleInPlaceActiveObject)
    *ppv = static_cast<IOleInPlaceActiveObject*>(this);
  else if (riid == IID_IViewObject || riid == IID_IViewObject2 || riid == IID_IViewObjectEx)
    *ppv = static_cast<IViewObjectEx*>(this);
  else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceObject || riid == IID_IOleInPlaceObjectWindowless)
    *ppv = static_cast<IOleInPlaceObjectWindowless*>(this);
  else if (riid == IID_IDataObject)
    *ppv = static_cast<IDataObject*>(this);
  else if (riid == IID_ISpecifyPropertyPages)
    *ppv = static_cast<ISpecifyPropertyPages*>(this);
  else if (riid == IID_IConnectionPointContainer)
    *ppv = static_cast<IConnectionPointContainer*>(this);
  else if (riid == IID_IProvideClassInfo || riid == IID_IProvideClassInfo2)
    *ppv = static_cast<IProvideClassInfo2*>(this);
  else
    return E_NOINTERFACE;
  // The outer object is the one counted, not this object, so the outer object's lifetime governs
  // every pointer handed out here.
  outer_->AddRef();
  return S_OK;
}

void CVX410Hosting::AddConnectionPoint(IConnectionPoint* point) {
  if (point) ownerPoints_.push_back(point);
}

HRESULT CVX410Hosting::FireOnChanged(DISPID dispid) {
  // A copy: a sink may disconnect while it is told.
  auto sinks = propertySinks_;
  for (auto& [cookie, sink] : sinks) sink->OnChanged(dispid);
  return S_OK;
}

// The first sink that answers S_FALSE vetoes the edit and the later sinks are not asked. Any other
// answer counts as consent.
HRESULT CVX410Hosting::FireOnRequestEdit(DISPID dispid) {
  auto sinks = propertySinks_;
  for (auto& [cookie, sink] : sinks)
    if (sink->OnRequestEdit(dispid) == S_FALSE) return S_FALSE;
  return S_OK;
}

void CVX410Hosting::ViewChanged() {
  // Notification is sent only when a sink is set and it asked for the content aspect.
  if (viewSink_ && (viewAspects_ & DVASPECT_CONTENT)) {
    ComPtr<IAdviseSink> sink = viewSink_;
    // With ADVF_ONLYONCE the sink is dropped before it is called; the local copy keeps it alive
    // through OnViewChange.
    if (viewAdvf_ & ADVF_ONLYONCE) viewSink_.Reset();
    sink->OnViewChange(DVASPECT_CONTENT, kContentIndex);
  }
}

// ---- persistence --------------------------------------------------------------------

HRESULT CVX410Hosting::GetClassID(CLSID* pClassID) {
  if (!pClassID) return E_POINTER;
  *pClassID = CLSID_VX410ActiveX;
  return S_OK;
}

HRESULT CVX410Hosting::IsDirty() { return dirty_ ? S_OK : S_FALSE; }

// Record layout: bytes 0–3 hold the format tag, 4–5 the VARTYPE of cx, 6–9 cx, 10–11 the VARTYPE
// of cy and 12–15 cy. On any failure *extent is left untouched.
HRESULT CVX410Hosting::ReadSaved(IStream* stm, SIZEL* extent) {
  BYTE bytes[kSavedBytes];
  ULONG read = 0;
  HRESULT hr = stm->Read(bytes, kSavedBytes, &read);
  if (FAILED(hr)) return hr;
  // A short read means a truncated record and is answered with E_FAIL.
  if (read != kSavedBytes) return E_FAIL;
  if (Get32(bytes) != kSavedFormat) return E_FAIL;
  // "_cx" then "_cy", each an unsigned 32-bit value.
  if (Get16(bytes + 4) != VT_UI4 || Get16(bytes + 10) != VT_UI4) return DISP_E_TYPEMISMATCH;
  DWORD cx = Get32(bytes + 6), cy = Get32(bytes + 12);
  // SIZEL holds signed values, so any saved value above the LONG maximum is refused.
  if (cx > 0x7FFFFFFFu || cy > 0x7FFFFFFFu) return E_FAIL;
  extent->cx = static_cast<LONG>(cx);
  extent->cy = static_cast<LONG>(cy);
  return S_OK;
}

// Writes the same layout that ReadSaved checks. A write that succeeds but stores fewer bytes is
// reported as STG_E_MEDIUMFULL.
HRESULT CVX410Hosting::WriteSaved(IStream* stm) const {
  BYTE bytes[kSavedBytes];
  Put32(bytes, kSavedFormat);
  Put16(bytes + 4, VT_UI4);
  Put32(bytes + 6, static_cast<DWORD>(extent_.cx));
  Put16(bytes + 10, VT_UI4);
  Put32(bytes + 12, static_cast<DWORD>(extent_.cy));
  ULONG written = 0;
  HRESULT hr = stm->Write(bytes, kSavedBytes, &written);
  if (FAILED(hr)) return hr;
  return written == kSavedBytes ? S_OK : STG_E_MEDIUMFULL;
}

// extent_ and dirty_ change only after the whole record has been read and checked, so a failed
// load leaves the control as it was.
HRESULT CVX410Hosting::Load(IStream* stm) {
  if (!stm) return E_POINTER;
  SIZEL extent{};
  HRESULT hr = ReadSaved(stm, &extent);
  if (FAILED(hr)) return hr;
  extent_ = extent;
  dirty_ = false;
  ViewChanged();
  return S_OK;
}

// dirty_ is cleared only when the write succeeded and the caller asked for it.
HRESULT CVX410Hosting::Save(IStream* stm, BOOL clearDirty) {
  if (!stm) return E_POINTER;
  HRESULT hr = WriteSaved(stm);
  if (SUCCEEDED(hr) && clearDirty) dirty_ = false;
  return hr;
}

// The exact size of the record rather than an estimate, since the record never varies in length.
HRESULT CVX410Hosting::GetSizeMax(ULARGE_INTEGER* pcbSize) {
  if (!pcbSize) return E_POINTER;
  pcbSize->QuadPart = kSavedBytes;
  return S_OK;
}

// There is nothing to initialise: the constructor has already set the natural extent.
HRESULT CVX410Hosting::InitNew() { return S_OK; }

HRESULT CVX410Hosting::InitNew(IStorage* pStg) {
  if (!pStg) return E_POINTER;
  // A new storage has no contents stream yet, so the control is marked dirty and a later save
  // writes one.
  dirty_ = true;
  return S_OK;
}

HRESULT CVX410Hosting::Load(IStorage* pStg) {
  if (!pStg) return E_POINTER;
  ComPtr<IStream> stream;
  // A missing stream or any other open failure is returned unchanged, and the control keeps its
  // current extent.
  HRESULT hr = pStg->OpenStream(vx410::Ole(kContentsStream), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                stream.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  return Load(stream.Get());
}

HRESULT CVX410Hosting::Save(IStorage* pStgSave, BOOL fSameAsLoad) {
  if (!pStgSave) return E_POINTER;
  ComPtr<IStream> stream;
  // STGM_CREATE replaces any contents stream already in the storage.
  HRESULT hr = pStgSave->CreateStream(vx410::Ole(kContentsStream), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                      stream.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  // Saved into its own storage the control is clean; a copy elsewhere
  // leaves it as it was.
  return Save(stream.Get(), fSameAsLoad);
}

// No storage is ever kept, so there is nothing to release or reattach.
HRESULT CVX410Hosting::SaveCompleted(IStorage*) { return S_OK; }
HRESULT CVX410Hosting::HandsOffStorage() { return S_OK; }

// ---- IQuickActivate -------------------------------------------------------------------

HRESULT CVX410Hosting::QuickActivate(QACONTAINER* pQaContainer, QACONTROL* pQaControl) {
  if (!pQaContainer || !pQaControl) return E_POINTER;
  // Both structures must be at least as large as this code's definitions, because fields up to
  // their full size are read and written.
  if (pQaContainer->cbSize < sizeof(QACONTAINER) || pQaControl->cbSize < sizeof(QACONTROL)) return E_INVALIDARG;
  ULONG size = pQaControl->cbSize;
  // The reply is zeroed so that any cookie or status not set below reads as 0; the container's
  // cbSize is then put back.
  std::memset(pQaControl, 0, sizeof(QACONTROL));
  pQaControl->cbSize = size;

  // The site is set first, and a failure here returns before any sink is connected.
  HRESULT hr = SetClientSite(pQaContainer->pClientSite);
  if (FAILED(hr)) return hr;
  if (pQaContainer->pAdviseSink) {
    ComPtr<IAdviseSink> sink;
    // The container's advise sink is queried for IAdviseSink rather than used as it is. If that
    // fails, the control simply has no view sink. advf 0 keeps the sink for every change.
    if (SUCCEEDED(reinterpret_cast<IUnknown*>(pQaContainer->pAdviseSink)
                      ->QueryInterface(IID_IAdviseSink, sink.ReleaseAndGetVoidAddressOf())))
      SetAdvise(DVASPECT_CONTENT, 0, sink.Get());
  }
  // If this advise fails, dwPropNotifyCookie stays 0 from the zeroing above.
  if (pQaContainer->pPropertyNotifySink)
    propertyPoint_.Advise(pQaContainer->pPropertyNotifySink, &pQaControl->dwPropNotifyCookie);
  if (pQaContainer->pUnkEventSink) {
    // Through the control's own container, whichever object answers it.
    ComPtr<IConnectionPointContainer> container;
    ComPtr<IConnectionPoint> events;
    // The event point is found through outer_, so the outer object's container, whichever object
    // that is, supplies the point for DIID__VX410Events.
    if (SUCCEEDED(outer_->QueryInterface(IID_IConnectionPointContainer, container.ReleaseAndGetVoidAddressOf())) &&
        SUCCEEDED(container->FindConnectionPoint(DIID__VX410Events, events.ReleaseAndGetAddressOf())))
      events->Advise(pQaContainer->pUnkEventSink, &pQaControl->dwEventCookie);
  }
  GetMiscStatus(DVASPECT_CONTENT, &pQaControl->dwMiscStatus);
  GetViewStatus(&pQaControl->dwViewStatus);
  pQaControl->dwPointerActivationPolicy = 0;
  return S_OK;
}

HRESULT CVX410Hosting::SetContentExtent(LPSIZEL pSizel) { return SetExtent(DVASPECT_CONTENT, pSizel); }
HRESULT CVX410Hosting::GetContentExtent(LPSIZEL pSizel) { return GetExtent(DVASPECT_CONTENT, pSizel); }

// ---- IOleControl ----------------------------------------------------------------------

HRESULT CVX410Hosting::GetControlInfo(CONTROLINFO* pCI) {
  if (!pCI) return E_POINTER;
  // No mnemonics, no keys of its own.
  pCI->cb = sizeof(CONTROLINFO);
  pCI->hAccel = nullptr;
  pCI->cAccel = 0;
  pCI->dwFlags = 0;
  return S_OK;
}

HRESULT CVX410Hosting::OnMnemonic(MSG*) { return E_NOTIMPL; }
HRESULT CVX410Hosting::OnAmbientPropertyChange(DISPID) { return S_OK; }

// Freezes nest. An unfreeze with no freeze outstanding leaves the count at 0 instead of wrapping
// below it.
HRESULT CVX410Hosting::FreezeEvents(BOOL bFreeze) {
  if (bFreeze)
    ++freezeCount_;
  else if (freezeCount_ > 0)
    --freezeCount_;
  return S_OK;
}

// ---- IOleObject -----------------------------------------------------------------------

HRESULT CVX410Hosting::SetClientSite(IOleClientSite* pClientSite) {
  // Replaces any earlier site; a null pointer simply clears it.
  site_ = ComPtr<IOleClientSite>(pClientSite);
  return S_OK;
}

HRESULT CVX410Hosting::GetClientSite(IOleClientSite** ppClientSite) {
  if (!ppClientSite) return E_POINTER;
  *ppClientSite = site_.Get();
  if (*ppClientSite) (*ppClientSite)->AddRef();
  return S_OK;
}

HRESULT CVX410Hosting::SetHostNames(LPCOLESTR, LPCOLESTR) { return S_OK; }

HRESULT CVX410Hosting::Close(DWORD dwSaveOption) {
  if (dwSaveOption > OLECLOSE_PROMPTSAVE) return E_INVALIDARG;
  // The container is asked to save only when there is something to save, the option allows saving
  // and a site exists. Advise sinks hear OnSave only in that case.
  if (dirty_ && dwSaveOption != OLECLOSE_NOSAVE && site_) {
    site_->SaveObject();
    auto sinks = adviseSinks_;
    for (auto& [cookie, sink] : sinks) sink->OnSave();
  }
  // Every advise sink hears OnClose whatever the option. The map is copied because a sink may call
  // Unadvise during the notification.
  auto sinks = adviseSinks_;
  for (auto& [cookie, sink] : sinks) sink->OnClose();
  return S_OK;
}

HRESULT CVX410Hosting::SetMoniker(DWORD, IMoniker*) { return E_NOTIMPL; }

HRESULT CVX410Hosting::GetMoniker(DWORD, DWORD, IMoniker** ppmk) {
  if (ppmk) *ppmk = nullptr;
  return E_NOTIMPL;
}

HRESULT CVX410Hosting::InitFromData(IDataObject*, BOOL, DWORD) { return E_NOTIMPL; }

HRESULT CVX410Hosting::GetClipboardData(DWORD, IDataObject** ppDataObject) {
  if (ppDataObject) *ppDataObject = nullptr;
  return E_NOTIMPL;
}

HRESULT CVX410Hosting::DoVerb(LONG iVerb, LPMSG, IOleClientSite*, LONG, HWND, LPCRECT) {
  switch (iVerb) {
    case OLEIVERB_HIDE:
    case OLEIVERB_DISCARDUNDOSTATE:
      // Nothing is shown and nothing can be undone.
      return S_OK;
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_OPEN:
    case OLEIVERB_UIACTIVATE:
    case OLEIVERB_INPLACEACTIVATE:
    case OLEIVERB_PROPERTIES:
      // Activation needs a window of its own, which this platform has not;
      // there are no property pages.
      return E_NOTIMPL;
    default:
      // Positive verb numbers the control does not know get the informational
      // OLEOBJ_S_INVALIDVERB; other negative verbs get E_NOTIMPL.
      return iVerb > 0 ? OLEOBJ_S_INVALIDVERB : E_NOTIMPL;
  }
}

HRESULT CVX410Hosting::EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) {
  if (ppEnumOleVerb) *ppEnumOleVerb = nullptr;
  return OLEOBJ_E_NOVERBS;
}

HRESULT CVX410Hosting::Update() { return S_OK; }
HRESULT CVX410Hosting::IsUpToDate() { return S_OK; }

HRESULT CVX410Hosting::GetUserClassID(CLSID* pClsid) { return GetClassID(pClsid); }

HRESULT CVX410Hosting::GetUserType(DWORD, LPOLESTR* pszUserType) {
  if (!pszUserType) return E_POINTER;
  *pszUserType = nullptr;
  // OLE_S_USEREG tells the caller to take the user type name from the registry.
  return OLE_S_USEREG;
}

HRESULT CVX410Hosting::SetExtent(DWORD dwDrawAspect, SIZEL* psizel) {
  // The aspect is checked before the pointer here, while GetExtent checks them in the opposite
  // order.
  if (dwDrawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!psizel) return E_POINTER;
  // Sized automatically: the control keeps its natural extent.
  if (psizel->cx != natural_.cx || psizel->cy != natural_.cy) return E_FAIL;
  // Setting the extent it already has does not mark the control dirty and does not notify the view
  // sink.
  if (extent_.cx != psizel->cx || extent_.cy != psizel->cy) {
    extent_ = *psizel;
    dirty_ = true;
    ViewChanged();
  }
  return S_OK;
}

HRESULT CVX410Hosting::GetExtent(DWORD dwDrawAspect, SIZEL* psizel) {
  if (!psizel) return E_POINTER;
  if (dwDrawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  *psizel = extent_;
  return S_OK;
}

HRESULT CVX410Hosting::Advise(IAdviseSink* pAdvSink, DWORD* pdwConnection) {
  if (!pdwConnection) return E_POINTER;
  *pdwConnection = 0;
  if (!pAdvSink) return E_INVALIDARG;
  // The counter is shared with the property-notify sinks, so the two kinds of cookie come from one
  // sequence. On wraparound 0 is skipped, because 0 means no connection.
  DWORD cookie = nextCookie_++;
  if (nextCookie_ == 0) nextCookie_ = 1;
  adviseSinks_[cookie] = ComPtr<IAdviseSink>(pAdvSink);
  *pdwConnection = cookie;
  return S_OK;
}

HRESULT CVX410Hosting::Unadvise(DWORD dwConnection) {
  // Erasing an unknown cookie removes nothing and is answered with OLE_E_NOCONNECTION.
  return adviseSinks_.erase(dwConnection) ? S_OK : OLE_E_NOCONNECTION;
}

HRESULT CVX410Hosting::EnumAdvise(IEnumSTATDATA** ppenumAdvise) {
  if (ppenumAdvise) *ppenumAdvise = nullptr;
  return E_NOTIMPL;
}

HRESULT CVX410Hosting::GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) {
  if (!pdwStatus) return E_POINTER;
  *pdwStatus = dwAspect == DVASPECT_CONTENT ? kMiscStatus : 0;
  return S_OK;
}

HRESULT CVX410Hosting::SetColorScheme(LOGPALETTE*) { return E_NOTIMPL; }

// ---- IOleWindow, IOleInPlaceActiveObject ---------------------------------------------

HRESULT CVX410Hosting::GetWindow(HWND* phwnd) {
  if (!phwnd) return E_POINTER;
  // Never active in place, so there is no window.
  *phwnd = nullptr;
  return E_FAIL;
}

HRESULT CVX410Hosting::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }
// S_FALSE tells the container the key was not handled, so the container processes it itself.
HRESULT CVX410Hosting::TranslateAccelerator(LPMSG) { return S_FALSE; }
HRESULT CVX410Hosting::OnFrameWindowActivate(BOOL) { return S_OK; }
HRESULT CVX410Hosting::OnDocWindowActivate(BOOL) { return S_OK; }
HRESULT CVX410Hosting::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) { return S_OK; }
HRESULT CVX410Hosting::EnableModeless(BOOL) { return S_OK; }

// ---- views ----------------------------------------------------------------------------

HRESULT CVX410Hosting::Draw(DWORD dwDrawAspect, LONG lindex, void*, DVTARGETDEVICE*, HDC, HDC hdcDraw,
                            LPCRECTL lprcBounds, LPCRECTL, ViewContinueProc, ULONG_PTR) {
  if (dwDrawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (lindex != kContentIndex) return DV_E_LINDEX;
  if (!hdcDraw || !lprcBounds) return E_INVALIDARG;
  // With no icon loaded there is nothing to draw, and the call fails rather than drawing nothing.
  if (!icon_) return VIEW_E_DRAW;
  // The icon at its own size in the top-left corner; the rest of the
  // rectangle is the container's.
  return DrawIcon(hdcDraw, lprcBounds->left, lprcBounds->top, icon_) ? S_OK : VIEW_E_DRAW;
}

HRESULT CVX410Hosting::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** ppColorSet) {
  if (!ppColorSet) return E_POINTER;
  *ppColorSet = nullptr;
  return S_FALSE;  // no palette of its own
}

HRESULT CVX410Hosting::Freeze(DWORD, LONG, void*, DWORD* pdwFreeze) {
  if (pdwFreeze) *pdwFreeze = 0;
  return E_NOTIMPL;
}

HRESULT CVX410Hosting::Unfreeze(DWORD) { return E_NOTIMPL; }

HRESULT CVX410Hosting::SetAdvise(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink) {
  viewSink_ = ComPtr<IAdviseSink>(pAdvSink);
  viewAspects_ = aspects;
  viewAdvf_ = advf;
  return S_OK;
}

HRESULT CVX410Hosting::GetAdvise(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink) {
  if (pAspects) *pAspects = viewAspects_;
  if (pAdvf) *pAdvf = viewAdvf_;
  if (ppAdvSink) {
    *ppAdvSink = viewSink_.Get();
    if (*ppAdvSink) (*ppAdvSink)->AddRef();
  }
  return S_OK;
}

HRESULT CVX410Hosting::GetExtent(DWORD dwDrawAspect, LONG lindex, DVTARGETDEVICE*, LPSIZEL lpsizel) {
  if (!lpsizel) return E_POINTER;
  // Only the lindex is checked here; the aspect and the extent itself come from the two-argument
  // GetExtent.
  if (lindex != kContentIndex) return DV_E_LINDEX;
  return GetExtent(dwDrawAspect, lpsizel);
}

HRESULT CVX410Hosting::GetRect(DWORD, LPRECTL) { return E_NOTIMPL; }

HRESULT CVX410Hosting::GetViewStatus(DWORD* pdwStatus) {
  if (!pdwStatus) return E_POINTER;
  // Only the icon is drawn: neither opaque nor a solid background.
  *pdwStatus = 0;
  return S_OK;
}

HRESULT CVX410Hosting::QueryHitPoint(DWORD dwAspect, LPCRECT pRectBounds, POINT ptlLoc, LONG, DWORD* pHitResult) {
  if (!pHitResult) return E_POINTER;
  *pHitResult = HITRESULT_OUTSIDE;
  if (dwAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!pRectBounds) return E_POINTER;
  // The rectangle is half-open: with bounds 0 to 10, x = 10 lies outside.
  if (ptlLoc.x >= pRectBounds->left && ptlLoc.x < pRectBounds->right && ptlLoc.y >= pRectBounds->top &&
      ptlLoc.y < pRectBounds->bottom)
    *pHitResult = HITRESULT_HIT;
  return S_OK;
}

HRESULT CVX410Hosting::QueryHitRect(DWORD dwAspect, LPCRECT pRectBounds, LPCRECT pRectLoc, LONG, DWORD* pHitResult) {
  if (!pHitResult) return E_POINTER;
  *pHitResult = HITRESULT_OUTSIDE;
  if (dwAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!pRectBounds || !pRectLoc) return E_POINTER;
  // The rectangles must overlap strictly; two rectangles that only share an edge do not count as a
  // hit.
  if (pRectLoc->left < pRectBounds->right && pRectBounds->left < pRectLoc->right &&
      pRectLoc->top < pRectBounds->bottom && pRectBounds->top < pRectLoc->bottom)
    *pHitResult = HITRESULT_HIT;
  return S_OK;
}

HRESULT CVX410Hosting::GetNaturalExtent(DWORD dwAspect, LONG, DVTARGETDEVICE*, HDC, DVEXTENTINFO* pExtentInfo,
                                        LPSIZEL pSizel) {
  if (!pExtentInfo || !pSizel) return E_POINTER;
  if (dwAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  // Only the content extent mode is answered; any other mode gets E_NOTIMPL.
  if (pExtentInfo->dwExtentMode != DVEXTENT_CONTENT) return E_NOTIMPL;
  *pSizel = natural_;
  return S_OK;
}

// ---- in-place object -------------------------------------------------------------------

HRESULT CVX410Hosting::InPlaceDeactivate() { return S_OK; }
HRESULT CVX410Hosting::UIDeactivate() { return S_OK; }

HRESULT CVX410Hosting::SetObjectRects(LPCRECT lprcPosRect, LPCRECT) {
  if (!lprcPosRect) return E_POINTER;
  // Only the position rectangle is kept; the clip rectangle is ignored.
  position_ = *lprcPosRect;
  return S_OK;
}

HRESULT CVX410Hosting::ReactivateAndUndo() { return E_NOTIMPL; }

HRESULT CVX410Hosting::OnWindowMessage(UINT, WPARAM, LPARAM, LRESULT* plResult) {
  // Windowed only: messages go to the window, never through here.
  if (plResult) *plResult = 0;
  return S_FALSE;
}

HRESULT CVX410Hosting::GetDropTarget(IDropTarget** ppDropTarget) {
  if (ppDropTarget) *ppDropTarget = nullptr;
  return E_NOTIMPL;
}

// ---- data object: the drawn control as a packed bitmap ----------------------------------

HRESULT CVX410Hosting::CheckFormat(const FORMATETC* format) {
  if (!format) return E_POINTER;
  // The only format offered is a packed DIB of the whole content, and the request must allow an
  // HGLOBAL among its media.
  if (format->cfFormat != CF_DIB) return DV_E_FORMATETC;
  if (format->dwAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (format->lindex != kContentIndex) return DV_E_LINDEX;
  if (!(format->tymed & TYMED_HGLOBAL)) return DV_E_TYMED;
  return S_OK;
}

HRESULT CVX410Hosting::RenderDib(HGLOBAL* dib) {
  LONG dpiX = 96, dpiY = 96;
  ScreenPixelsPerInch(&dpiX, &dpiY);
  LONG width = HimetricToPixels(extent_.cx, dpiX), height = HimetricToPixels(extent_.cy, dpiY);
  // Each side must come out between 1 and 4096 pixels; otherwise the format is refused rather than
  // a bitmap allocated.
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096) return DV_E_FORMATETC;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A positive height makes the bitmap bottom-up, the usual DIB row order.
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP surface = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!surface) return E_OUTOFMEMORY;
  // Each 24-bit row is padded to a multiple of 4 bytes. For example, a width of 10 needs 30 bytes,
  // which becomes (30 + 3) / 4 * 4 = 32.
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
  const size_t pixels = stride * static_cast<size_t>(height);
  std::memset(bits, 0xFF, pixels);  // white where the container would show
  HRESULT hr = E_OUTOFMEMORY;
  if (HDC dc = CreateCompatibleDC(nullptr)) {
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(surface));
    RECTL bounds{0, 0, width, height};
    // The surface is copied out only if Draw succeeds. Draw puts the icon in the top-left corner
    // over the white fill.
    hr = Draw(DVASPECT_CONTENT, kContentIndex, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0);
    SelectObject(dc, old);
    DeleteDC(dc);
  }
  if (SUCCEEDED(hr)) {
    // The packed DIB is the header followed directly by the pixels; 24-bit RGB needs no colour
    // table.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof(BITMAPINFOHEADER) + pixels);
    auto* out = static_cast<BYTE*>(block ? GlobalLock(block) : nullptr);
    if (!out) {
      if (block) GlobalFree(block);
      hr = E_OUTOFMEMORY;
    } else {
      // Header fields at their fixed offsets: size, width, height, planes (1) and bit count (24).
      // The zeroed bytes from offset 16 include biCompression, so the compression is BI_RGB (0),
      // and biSizeImage goes at offset 20.
      Put32(out, sizeof(BITMAPINFOHEADER));
      Put32(out + 4, static_cast<DWORD>(width));
      Put32(out + 8, static_cast<DWORD>(height));
      Put16(out + 12, 1);
      Put16(out + 14, 24);
      std::memset(out + 16, 0, sizeof(BITMAPINFOHEADER) - 16);
      Put32(out + 20, static_cast<DWORD>(pixels));
      std::memcpy(out + sizeof(BITMAPINFOHEADER), bits, pixels);
      GlobalUnlock(block);
      *dib = block;
    }
  }
  // The drawing surface is freed on every path once it has been created. Only the HGLOBAL goes to
  // the caller.
  DeleteObject(reinterpret_cast<HGDIOBJ>(surface));
  return hr;
}

HRESULT CVX410Hosting::GetData(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) {
  if (!pmedium) return E_POINTER;
  // The medium is zeroed first, so on any failure the caller holds nothing to release.
  std::memset(pmedium, 0, sizeof(STGMEDIUM));
  HRESULT hr = CheckFormat(pformatetcIn);
  if (FAILED(hr)) return hr;
  HGLOBAL dib = nullptr;
  hr = RenderDib(&dib);
  if (FAILED(hr)) return hr;
  pmedium->tymed = TYMED_HGLOBAL;
  pmedium->hGlobal = dib;
  // With no pUnkForRelease, the receiver frees the HGLOBAL itself, for example through
  // ReleaseStgMedium.
  pmedium->pUnkForRelease = nullptr;
  return S_OK;
}

HRESULT CVX410Hosting::GetDataHere(FORMATETC*, STGMEDIUM*) { return E_NOTIMPL; }
HRESULT CVX410Hosting::QueryGetData(FORMATETC* pformatetc) { return CheckFormat(pformatetc); }

HRESULT CVX410Hosting::GetCanonicalFormatEtc(FORMATETC*, FORMATETC* pformatetcOut) {
  if (pformatetcOut) pformatetcOut->ptd = nullptr;
  return E_NOTIMPL;
}

HRESULT CVX410Hosting::SetData(FORMATETC*, STGMEDIUM*, BOOL) { return E_NOTIMPL; }

HRESULT CVX410Hosting::EnumFormatEtc(DWORD, IEnumFORMATETC** ppenumFormatEtc) {
  if (ppenumFormatEtc) *ppenumFormatEtc = nullptr;
  return E_NOTIMPL;
}

HRESULT CVX410Hosting::DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD* pdwConnection) {
  if (pdwConnection) *pdwConnection = 0;
  return OLE_E_ADVISENOTSUPPORTED;
}

HRESULT CVX410Hosting::DUnadvise(DWORD) { return OLE_E_ADVISENOTSUPPORTED; }

HRESULT CVX410Hosting::EnumDAdvise(IEnumSTATDATA** ppenumAdvise) {
  if (ppenumAdvise) *ppenumAdvise = nullptr;
  return OLE_E_ADVISENOTSUPPORTED;
}

// ---- property pages, connection points, class information -------------------------------

HRESULT CVX410Hosting::GetPages(CAUUID* pPages) {
  if (!pPages) return E_POINTER;
  pPages->cElems = 0;
  pPages->pElems = nullptr;
  return S_OK;
}

HRESULT CVX410Hosting::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
  // The owner's points come first in the enumeration and the property-notify point last.
  std::vector<IConnectionPoint*> points(ownerPoints_);
  points.push_back(&propertyPoint_);
  return CEnumConnectionPoints::Make(std::move(points), 0, ppEnum);
}

HRESULT CVX410Hosting::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
  if (!ppCP) return E_POINTER;
  *ppCP = nullptr;
  // IPropertyNotifySink is answered by this object's own point. For any other IID, each owner
  // point is asked for its interface and the first one that matches wins.
  if (riid == IID_IPropertyNotifySink) {
    *ppCP = &propertyPoint_;
  } else {
    for (IConnectionPoint* point : ownerPoints_) {
      IID iid{};
      if (SUCCEEDED(point->GetConnectionInterface(&iid)) && iid == riid) {
        *ppCP = point;
        break;
      }
    }
  }
  if (!*ppCP) return CONNECT_E_NOCONNECTION;
  (*ppCP)->AddRef();
  return S_OK;
}

HRESULT CVX410Hosting::Advise(REFIID, IUnknown* sink, DWORD* cookie) {
  ComPtr<IPropertyNotifySink> notify;
  // The sink must answer IPropertyNotifySink; it is stored as that interface, and FireOnChanged
  // and FireOnRequestEdit use it from then on.
  if (FAILED(sink->QueryInterface(IID_IPropertyNotifySink, notify.ReleaseAndGetVoidAddressOf())) || !notify)
    return CONNECT_E_CANNOTCONNECT;
  DWORD c = nextCookie_++;
  if (nextCookie_ == 0) nextCookie_ = 1;
  propertySinks_[c] = std::move(notify);
  *cookie = c;
  return S_OK;
}

HRESULT CVX410Hosting::Unadvise(REFIID, DWORD cookie) {
  // Only the property-notify sinks are looked up here, so a cookie issued by the OLE advise sinks
  // is not found.
  return propertySinks_.erase(cookie) ? S_OK : CONNECT_E_NOCONNECTION;
}

HRESULT CVX410Hosting::EnumConnections(REFIID, IEnumConnections** ppEnum) {
  if (!ppEnum) return E_POINTER;
  std::vector<CONNECTDATA> items;
  for (auto& [cookie, sink] : propertySinks_) items.push_back({sink.Get(), cookie});
  return CEnumConnections::Make(std::move(items), 0, ppEnum);
}

HRESULT CVX410Hosting::GetClassInfo(ITypeInfo** ppTI) {
  // The type information is the control's own; it answers this interface
  // itself when it has it.
  if (ppTI) *ppTI = nullptr;
  return E_NOTIMPL;
}

HRESULT CVX410Hosting::GetGUID(DWORD dwGuidKind, GUID* pGUID) {
  if (!pGUID) return E_POINTER;
  // Only the default source dispinterface is reported; any other kind sets GUID_NULL and is
  // answered with E_INVALIDARG.
  if (dwGuidKind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
    *pGUID = GUID_NULL;
    return E_INVALIDARG;
  }
  *pGUID = DIID__VX410Events;
  return S_OK;
}
