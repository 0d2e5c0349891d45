// Connection points and their enumerators, and the control interfaces
// (property notification, class information, quick activation, control
// information, property pages, extended views, windowless in-place objects),
// in COM slot order with their real IIDs.
#pragma once

#include "platform/oaidl.h"
#include "platform/oleidl.h"
#include "platform/unknwn.h"

inline constexpr IID IID_IConnectionPointContainer = {0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IEnumConnectionPoints = {0xB196B285, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IConnectionPoint = {0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IEnumConnections = {0xB196B287, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

// Declared ahead so the point and its container can name each other.
struct IConnectionPoint;
struct IConnectionPointContainer;

// One connection: the sink and the cookie Advise returned for it.
struct CONNECTDATA {
  IUnknown* pUnk;
  DWORD dwCookie;
};

struct IEnumConnections : IUnknown {
  // Next fills up to cConnections entries and reports the count through pcFetched. Each pUnk
  // returned holds a reference the caller must release.
  STDMETHOD(Next)(ULONG cConnections, CONNECTDATA* rgcd, ULONG* pcFetched) = 0;
  STDMETHOD(Skip)(ULONG cConnections) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumConnections** ppEnum) = 0;

 protected:
  ~IEnumConnections() = default;
};

// Advise hands back a cookie through pdwCookie. Passing the same cookie to Unadvise ends that
// connection, and EnumConnections lists the live ones.
struct IConnectionPoint : IUnknown {
  // The IID of the outgoing interface that sinks must implement.
  STDMETHOD(GetConnectionInterface)(IID* pIID) = 0;
  STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** ppCPC) = 0;
  STDMETHOD(Advise)(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
  STDMETHOD(Unadvise)(DWORD dwCookie) = 0;
  STDMETHOD(EnumConnections)(IEnumConnections** ppEnum) = 0;

 protected:
  ~IConnectionPoint() = default;
};

struct IEnumConnectionPoints : IUnknown {
  STDMETHOD(Next)(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) = 0;
  STDMETHOD(Skip)(ULONG cConnections) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumConnectionPoints** ppEnum) = 0;

 protected:
  ~IEnumConnectionPoints() = default;
};

struct IConnectionPointContainer : IUnknown {
  STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** ppEnum) = 0;
  // Looks up the point whose outgoing interface is riid, and fails when there is none.
  STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint** ppCP) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

// ---- controls ------------------------------------------------------------------

inline constexpr IID IID_IProvideClassInfo = {0xB196B283, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IOleControl = {0xB196B288, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IOleControlSite = {0xB196B289, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_ISpecifyPropertyPages = {0xB196B28B, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IPropertyNotifySink = {0x9BFBBC02, 0xEFF1, 0x101A, {0x84, 0xED, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IProvideClassInfo2 = {0xA6BC3AC0, 0xDBAA, 0x11CE, {0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
inline constexpr IID IID_IQuickActivate = {0xCF51ED10, 0x62FE, 0x11CF, {0xBF, 0x86, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0x36}};
inline constexpr IID IID_IViewObjectEx = {0x3AF24292, 0x0C96, 0x11CE, {0xA0, 0xCF, 0x00, 0xAA, 0x00, 0x60, 0x0A, 0xB8}};
inline constexpr IID IID_IOleInPlaceObjectWindowless = {0x1C2056CC, 0x5EF4, 0x101B, {0x8B, 0xC8, 0x00, 0xAA, 0x00, 0x3E, 0x3B, 0x29}};

// Interfaces that are only passed through.
struct IFont;
struct IOleUndoManager;
struct IBindHost;
struct IServiceProvider;
struct IAdviseSinkEx;
struct IOleControlSite;

using OLE_COLOR = DWORD;

// OnChanged reports after the property dispID changed. OnRequestEdit asks before the change: S_OK
// lets it go ahead and S_FALSE vetoes it.
struct IPropertyNotifySink : IUnknown {
  STDMETHOD(OnChanged)(DISPID dispID) = 0;
  STDMETHOD(OnRequestEdit)(DISPID dispID) = 0;

 protected:
  ~IPropertyNotifySink() = default;
};

struct IProvideClassInfo : IUnknown {
  // Returns the type information describing the object's class.
  STDMETHOD(GetClassInfo)(ITypeInfo** ppTI) = 0;

 protected:
  ~IProvideClassInfo() = default;
};

// dwGuidKind for GetGUID, asking for the IID of the default source dispinterface.
constexpr DWORD GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;

struct IProvideClassInfo2 : IProvideClassInfo {
  STDMETHOD(GetGUID)(DWORD dwGuidKind, GUID* pGUID) = 0;

 protected:
  ~IProvideClassInfo2() = default;
};

// The caller sets cb to the structure size. hAccel holds the control's mnemonic table with cAccel
// entries, and dwFlags takes the CTRLINFO bits.
struct CONTROLINFO {
  ULONG cb;
  HACCEL hAccel;
  USHORT cAccel;
  DWORD dwFlags;
};
using LPCONTROLINFO = CONTROLINFO*;
constexpr DWORD CTRLINFO_EATS_RETURN = 1;
constexpr DWORD CTRLINFO_EATS_ESCAPE = 2;

struct IOleControl : IUnknown {
  STDMETHOD(GetControlInfo)(CONTROLINFO* pCI) = 0;
  // Called with a key message that matches an entry of the table GetControlInfo reported.
  STDMETHOD(OnMnemonic)(MSG* pMsg) = 0;
  STDMETHOD(OnAmbientPropertyChange)(DISPID dispID) = 0;
  // TRUE stops the control from firing events, and FALSE lets it fire them again.
  STDMETHOD(FreezeEvents)(BOOL bFreeze) = 0;

 protected:
  ~IOleControl() = default;
};

// A counted array of GUIDs in a task-allocator block the receiver frees.
struct CAUUID {
  ULONG cElems;
  GUID* pElems;
};

// Fills pPages with the CLSIDs of the property pages. The receiver frees pElems.
struct ISpecifyPropertyPages : IUnknown {
  STDMETHOD(GetPages)(CAUUID* pPages) = 0;

 protected:
  ~ISpecifyPropertyPages() = default;
};

// The caller sets cbSize to the structure size, so the control can tell which fields the caller's
// layout holds.
struct QACONTAINER {
  ULONG cbSize;
  IOleClientSite* pClientSite;
  IAdviseSinkEx* pAdviseSink;
  // The sinks the control should connect to. The cookies of those connections come back in
  // QACONTROL.
  IPropertyNotifySink* pPropertyNotifySink;
  IUnknown* pUnkEventSink;
  DWORD dwAmbientFlags;
  OLE_COLOR colorFore;
  OLE_COLOR colorBack;
  IFont* pFont;
  IOleUndoManager* pUndoMgr;
  DWORD dwAppearance;
  LONG lcid;
  HPALETTE hpal;
  IBindHost* pBindHost;
  IOleControlSite* pOleControlSite;
  IServiceProvider* pServiceProvider;
};

// Filled by the control: OLEMISC bits in dwMiscStatus, VIEWSTATUS bits in dwViewStatus, and the
// cookies of its connections to pUnkEventSink and pPropertyNotifySink.
struct QACONTROL {
  ULONG cbSize;
  DWORD dwMiscStatus;
  DWORD dwViewStatus;
  DWORD dwEventCookie;
  DWORD dwPropNotifyCookie;
  DWORD dwPointerActivationPolicy;
};

struct IQuickActivate : IUnknown {
  // Passes the container's setup in one call and receives the control's answers in pQaControl.
  STDMETHOD(QuickActivate)(QACONTAINER* pQaContainer, QACONTROL* pQaControl) = 0;
  STDMETHOD(SetContentExtent)(LPSIZEL pSizel) = 0;
  STDMETHOD(GetContentExtent)(LPSIZEL pSizel) = 0;

 protected:
  ~IQuickActivate() = default;
};

// View status bits and hit results of IViewObjectEx.
constexpr DWORD VIEWSTATUS_OPAQUE = 1;
// Bit flags, OR'd together in the result of GetViewStatus.
constexpr DWORD VIEWSTATUS_SOLIDBKGND = 2;
constexpr DWORD VIEWSTATUS_DVASPECTOPAQUE = 4;
constexpr DWORD VIEWSTATUS_DVASPECTTRANSPARENT = 8;
// These are not flags but single outcomes, one of which QueryHitPoint or QueryHitRect writes.
constexpr DWORD HITRESULT_OUTSIDE = 0;
constexpr DWORD HITRESULT_TRANSPARENT = 1;
constexpr DWORD HITRESULT_CLOSE = 2;
constexpr DWORD HITRESULT_HIT = 3;
// Values for DVEXTENTINFO::dwExtentMode.
constexpr DWORD DVEXTENT_CONTENT = 0;
constexpr DWORD DVEXTENT_INTEGRAL = 1;
// These extend the DVASPECT bits 1 to 8 with 16 and 32, so aspect masks stay disjoint.
constexpr DWORD DVASPECT_OPAQUE = 16;
constexpr DWORD DVASPECT_TRANSPARENT = 32;

// cb is the structure size. sizelProposed is the size the container proposes to GetNaturalExtent.
struct DVEXTENTINFO {
  ULONG cb;
  DWORD dwExtentMode;
  SIZEL sizelProposed;
};

// Derives from IViewObject2, so its slots follow those of IViewObject and then GetExtent.
struct IViewObjectEx : IViewObject2 {
  STDMETHOD(GetRect)(DWORD dwAspect, LPRECTL pRect) = 0;
  STDMETHOD(GetViewStatus)(DWORD* pdwStatus) = 0;
  // lCloseHint is the distance within which a point near the object gets HITRESULT_CLOSE.
  STDMETHOD(QueryHitPoint)(DWORD dwAspect, LPCRECT pRectBounds, POINT ptlLoc, LONG lCloseHint,
                           DWORD* pHitResult) = 0;
  STDMETHOD(QueryHitRect)(DWORD dwAspect, LPCRECT pRectBounds, LPCRECT pRectLoc, LONG lCloseHint,
                          DWORD* pHitResult) = 0;
  STDMETHOD(GetNaturalExtent)(DWORD dwAspect, LONG lindex, DVTARGETDEVICE* ptd, HDC hicTargetDev,
                              DVEXTENTINFO* pExtentInfo, LPSIZEL pSizel) = 0;

 protected:
  ~IViewObjectEx() = default;
};

// Has no window of its own. The container forwards window messages through OnWindowMessage, which
// returns the message result in plResult, and GetDropTarget supplies the drop target a window
// would otherwise register.
struct IOleInPlaceObjectWindowless : IOleInPlaceObject {
  STDMETHOD(OnWindowMessage)(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* plResult) = 0;
  STDMETHOD(GetDropTarget)(IDropTarget** ppDropTarget) = 0;

 protected:
  ~IOleInPlaceObjectWindowless() = default;
};
