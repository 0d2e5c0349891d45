// CVX410Hosting: what makes the control an ordinary embeddable control: it
// can be sited, drawn, sized, saved with its container and asked for its
// connection points. None of it carries camera behaviour; the control shows
// its icon and stays invisible at run time.
//
// The control owns one CVX410Hosting and hands it every interface identifier
// it does not answer itself (QueryHosting). The hosting has no identity of
// its own: AddRef, Release and QueryInterface on any of its interfaces go to
// the control's controlling IUnknown (the aggregator when the control is
// aggregated), which must outlive it.
#pragma once

#include <map>
#include <vector>

#include "framework/connection_point.h"
#include "platform/com.h"
#include "platform/comptr.h"
#include "platform/ole2.h"
#include "platform/olechar.h"

class CVX410Hosting final : public IPersistStreamInit,
                            public IPersistStorage,
                            public IQuickActivate,
                            public IOleControl,
                            public IOleObject,
                            public IOleInPlaceActiveObject,
                            public IViewObjectEx,
                            public IOleInPlaceObjectWindowless,
                            public IDataObject,
                            public ISpecifyPropertyPages,
                            public IConnectionPointContainer,
                            public IProvideClassInfo2,
                            private IConnectionPointOwner {
 public:
  // Loads the icon and sets the extent to the natural one (32 x 32 pixels of
  // the screen in HIMETRIC). `outer` is not counted.
  explicit CVX410Hosting(IUnknown* outer);
  ~CVX410Hosting();
  CVX410Hosting(const CVX410Hosting&) = delete;
  CVX410Hosting& operator=(const CVX410Hosting&) = delete;

  // Answers the embedding interfaces (not IUnknown: that is the owner's);
  // E_NOINTERFACE with a null *ppv for anything else.
  HRESULT QueryHosting(REFIID riid, void** ppv);

  // Adds the owner's own connection point (the event interface) to the ones
  // the container lists and finds. Not counted: it lives as long as the owner.
  void AddConnectionPoint(IConnectionPoint* point);

  // Tells the connected IPropertyNotifySink sinks about property dispid.
  // OnRequestEdit answers S_FALSE when a sink refuses the change.
  HRESULT FireOnChanged(DISPID dispid);
  HRESULT FireOnRequestEdit(DISPID dispid);

  // The owner fires no events while the container has frozen them.
  bool EventsFrozen() const { return freezeCount_ > 0; }
  HICON Icon() const { return icon_; }
  const SIZEL& Extent() const { return extent_; }
  const SIZEL& NaturalExtent() const { return natural_; }
  IOleClientSite* ClientSite() const { return site_.Get(); }
  void SetDirty(bool dirty) { dirty_ = dirty; }

  // HIMETRIC of `pixels` at `pixelsPerInch`, rounded to nearest.
  static LONG PixelsToHimetric(LONG pixels, LONG pixelsPerInch);

  // Bytes of the saved form: a 32-bit format word, then "_cx" and "_cy",
  // each a 16-bit VT_UI4 type and its 32-bit value, little-endian.
  static constexpr ULONG kSavedBytes = 16;
  static constexpr DWORD kSavedFormat = 0x00010000;
  // The stream a storage keeps the saved form in.
  static constexpr const char16_t* kContentsStream = u"Contents";
  // Miscellaneous status of the content aspect, as registered.
  static constexpr DWORD kMiscStatus = OLEMISC_SETCLIENTSITEFIRST | OLEMISC_INVISIBLEATRUNTIME |
                                       OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_INSIDEOUT | OLEMISC_CANTLINKINSIDE |
                                       OLEMISC_RECOMPOSEONRESIZE;
  static constexpr LONG kNaturalPixels = 32;

  // ---- IUnknown: the owner's ----
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override { return outer_->QueryInterface(riid, ppv); }
  STDMETHOD_(ULONG, AddRef)() override { return outer_->AddRef(); }
  STDMETHOD_(ULONG, Release)() override { return outer_->Release(); }

  // ---- IPersist, IPersistStreamInit, IPersistStorage ----
  STDMETHOD(GetClassID)(CLSID* pClassID) override;
  STDMETHOD(IsDirty)() override;
  STDMETHOD(Load)(IStream* stm) override;
  STDMETHOD(Save)(IStream* stm, BOOL clearDirty) override;
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) override;
  STDMETHOD(InitNew)() override;
  STDMETHOD(InitNew)(IStorage* pStg) override;
  STDMETHOD(Load)(IStorage* pStg) override;
  STDMETHOD(Save)(IStorage* pStgSave, BOOL fSameAsLoad) override;
  STDMETHOD(SaveCompleted)(IStorage* pStgNew) override;
  STDMETHOD(HandsOffStorage)() override;

  // ---- IQuickActivate ----
  STDMETHOD(QuickActivate)(QACONTAINER* pQaContainer, QACONTROL* pQaControl) override;
  STDMETHOD(SetContentExtent)(LPSIZEL pSizel) override;
  STDMETHOD(GetContentExtent)(LPSIZEL pSizel) override;

  // ---- IOleControl ----
  STDMETHOD(GetControlInfo)(CONTROLINFO* pCI) override;
  STDMETHOD(OnMnemonic)(MSG* pMsg) override;
  STDMETHOD(OnAmbientPropertyChange)(DISPID dispID) override;
  STDMETHOD(FreezeEvents)(BOOL bFreeze) override;

  // ---- IOleObject ----
  STDMETHOD(SetClientSite)(IOleClientSite* pClientSite) override;
  STDMETHOD(GetClientSite)(IOleClientSite** ppClientSite) override;
  STDMETHOD(SetHostNames)(LPCOLESTR szContainerApp, LPCOLESTR szContainerObj) override;
  STDMETHOD(Close)(DWORD dwSaveOption) override;
  STDMETHOD(SetMoniker)(DWORD dwWhichMoniker, IMoniker* pmk) override;
  STDMETHOD(GetMoniker)(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) override;
  STDMETHOD(InitFromData)(IDataObject* pDataObject, BOOL fCreation, DWORD dwReserved) override;
  STDMETHOD(GetClipboardData)(DWORD dwReserved, IDataObject** ppDataObject) override;
  STDMETHOD(DoVerb)(LONG iVerb, LPMSG lpmsg, IOleClientSite* pActiveSite, LONG lindex, HWND hwndParent,
                    LPCRECT lprcPosRect) override;
  STDMETHOD(EnumVerbs)(IEnumOLEVERB** ppEnumOleVerb) override;
  STDMETHOD(Update)() override;
  STDMETHOD(IsUpToDate)() override;
  STDMETHOD(GetUserClassID)(CLSID* pClsid) override;
  STDMETHOD(GetUserType)(DWORD dwFormOfType, LPOLESTR* pszUserType) override;
  STDMETHOD(SetExtent)(DWORD dwDrawAspect, SIZEL* psizel) override;
  STDMETHOD(GetExtent)(DWORD dwDrawAspect, SIZEL* psizel) override;
  STDMETHOD(Advise)(IAdviseSink* pAdvSink, DWORD* pdwConnection) override;
  STDMETHOD(Unadvise)(DWORD dwConnection) override;
  STDMETHOD(EnumAdvise)(IEnumSTATDATA** ppenumAdvise) override;
  STDMETHOD(GetMiscStatus)(DWORD dwAspect, DWORD* pdwStatus) override;
  STDMETHOD(SetColorScheme)(LOGPALETTE* pLogpal) override;

  // ---- IOleWindow, IOleInPlaceActiveObject ----
  STDMETHOD(GetWindow)(HWND* phwnd) override;
  STDMETHOD(ContextSensitiveHelp)(BOOL fEnterMode) override;
  STDMETHOD(TranslateAccelerator)(LPMSG lpmsg) override;
  STDMETHOD(OnFrameWindowActivate)(BOOL fActivate) override;
  STDMETHOD(OnDocWindowActivate)(BOOL fActivate) override;
  STDMETHOD(ResizeBorder)(LPCRECT prcBorder, IOleInPlaceUIWindow* pUIWindow, BOOL fFrameWindow) override;
  STDMETHOD(EnableModeless)(BOOL fEnable) override;

  // ---- IViewObject, IViewObject2, IViewObjectEx ----
  STDMETHOD(Draw)(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DVTARGETDEVICE* ptd, HDC hdcTargetDev,
                  HDC hdcDraw, LPCRECTL lprcBounds, LPCRECTL lprcWBounds, ViewContinueProc pfnContinue,
                  ULONG_PTR dwContinue) override;
  STDMETHOD(GetColorSet)(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DVTARGETDEVICE* ptd, HDC hicTargetDev,
                         LOGPALETTE** ppColorSet) override;
  STDMETHOD(Freeze)(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DWORD* pdwFreeze) override;
  STDMETHOD(Unfreeze)(DWORD dwFreeze) override;
  STDMETHOD(SetAdvise)(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink) override;
  STDMETHOD(GetAdvise)(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink) override;
  STDMETHOD(GetExtent)(DWORD dwDrawAspect, LONG lindex, DVTARGETDEVICE* ptd, LPSIZEL lpsizel) override;
  STDMETHOD(GetRect)(DWORD dwAspect, LPRECTL pRect) override;
  STDMETHOD(GetViewStatus)(DWORD* pdwStatus) override;
  STDMETHOD(QueryHitPoint)(DWORD dwAspect, LPCRECT pRectBounds, POINT ptlLoc, LONG lCloseHint,
                           DWORD* pHitResult) override;
  STDMETHOD(QueryHitRect)(DWORD dwAspect, LPCRECT pRectBounds, LPCRECT pRectLoc, LONG lCloseHint,
                          DWORD* pHitResult) override;
  STDMETHOD(GetNaturalExtent)(DWORD dwAspect, LONG lindex, DVTARGETDEVICE* ptd, HDC hicTargetDev,
                              DVEXTENTINFO* pExtentInfo, LPSIZEL pSizel) override;

  // ---- IOleInPlaceObject, IOleInPlaceObjectWindowless ----
  STDMETHOD(InPlaceDeactivate)() override;
  STDMETHOD(UIDeactivate)() override;
  STDMETHOD(SetObjectRects)(LPCRECT lprcPosRect, LPCRECT lprcClipRect) override;
  STDMETHOD(ReactivateAndUndo)() override;
  STDMETHOD(OnWindowMessage)(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* plResult) override;
  STDMETHOD(GetDropTarget)(IDropTarget** ppDropTarget) override;

  // ---- IDataObject ----
  STDMETHOD(GetData)(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) override;
  STDMETHOD(GetDataHere)(FORMATETC* pformatetc, STGMEDIUM* pmedium) override;
  STDMETHOD(QueryGetData)(FORMATETC* pformatetc) override;
  STDMETHOD(GetCanonicalFormatEtc)(FORMATETC* pformatectIn, FORMATETC* pformatetcOut) override;
  STDMETHOD(SetData)(FORMATETC* pformatetc, STGMEDIUM* pmedium, BOOL fRelease) override;
  STDMETHOD(EnumFormatEtc)(DWORD dwDirection, IEnumFORMATETC** ppenumFormatEtc) override;
  STDMETHOD(DAdvise)(FORMATETC* pformatetc, DWORD advf, IAdviseSink* pAdvSink, DWORD* pdwConnection) override;
  STDMETHOD(DUnadvise)(DWORD dwConnection) override;
  STDMETHOD(EnumDAdvise)(IEnumSTATDATA** ppenumAdvise) override;

  // ---- ISpecifyPropertyPages ----
  STDMETHOD(GetPages)(CAUUID* pPages) override;

  // ---- IConnectionPointContainer ----
  STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** ppEnum) override;
  STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint** ppCP) override;

  // ---- IProvideClassInfo, IProvideClassInfo2 ----
  STDMETHOD(GetClassInfo)(ITypeInfo** ppTI) override;
  STDMETHOD(GetGUID)(DWORD dwGuidKind, GUID* pGUID) override;

 private:
  // IConnectionPointOwner, for the IPropertyNotifySink point.
  HRESULT Advise(REFIID iid, IUnknown* sink, DWORD* cookie) override;
  HRESULT Unadvise(REFIID iid, DWORD cookie) override;
  HRESULT EnumConnections(REFIID iid, IEnumConnections** ppEnum) override;
  IUnknown* ContainerUnknown() override { return outer_; }

  HRESULT ReadSaved(IStream* stm, SIZEL* extent);
  HRESULT WriteSaved(IStream* stm) const;
  void ViewChanged();
  HRESULT RenderDib(HGLOBAL* dib);
  static HRESULT CheckFormat(const FORMATETC* format);

  IUnknown* outer_;
  HICON icon_ = nullptr;
  SIZEL natural_{0, 0};
  SIZEL extent_{0, 0};
  bool dirty_ = false;
  LONG freezeCount_ = 0;
  RECT position_{0, 0, 0, 0};
  ComPtr<IOleClientSite> site_;

  // The view's advise sink.
  ComPtr<IAdviseSink> viewSink_;
  DWORD viewAspects_ = 0;
  DWORD viewAdvf_ = 0;

  // Sinks of IOleObject::Advise and of the property-notify point; cookies
  // from one counter, never 0.
  DWORD nextCookie_ = 1;
  std::map<DWORD, ComPtr<IAdviseSink>> adviseSinks_;
  std::map<DWORD, ComPtr<IPropertyNotifySink>> propertySinks_;
  CConnectionPoint propertyPoint_{this, IID_IPropertyNotifySink};
  std::vector<IConnectionPoint*> ownerPoints_;
};
