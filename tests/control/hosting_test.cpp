// The control's embedding interfaces, tried on their own inside a small outer
// object that stands for the control (or for an aggregator of it).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "control/hosting.h"
#include "control/vx410_ids.h"
#include "platform/storage/storage.h"
#include "private_env.h"
#include "resources/control_resources.h"

namespace {

// The controlling unknown: answers IUnknown itself, everything else through
// the hosting, and counts its references.
class Outer final : public IUnknown {
 public:
  // The hosting is given this object as its controlling unknown, so each interface it hands out
  // counts references on Outer. A successful query raises refs from 1 to 2, and releasing that
  // interface brings it back to 1, as the identity test checks.
  Outer() : hosting(this) {}
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    // Anything but IUnknown is left to the hosting. QueryHosting itself refuses IID_IUnknown, so
    // this branch is what gives every interface the same identity.
    return hosting.QueryHosting(riid, ppv);
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
  // Nothing is deleted when the count falls, because each Outer lives on the stack. The tests read
  // refs to see that every interface they took was given back.
  STDMETHOD_(ULONG, Release)() override { return --refs; }

  ULONG refs = 1;
  CVX410Hosting hosting;
};

template <class I>
ComPtr<I> Query(IUnknown* object, REFIID iid) {
  ComPtr<I> p;
  EXPECT_EQ(object->QueryInterface(iid, p.ReleaseAndGetVoidAddressOf()), S_OK);
  return p;
}

// Calls slot `slot` of an interface's table directly, as a caller built
// against the platform's own declarations would.
template <class R, class... A>
R CallSlot(void* itf, int slot, A... args) {
  using Fn = R (*)(void*, A...);
  // The first word of an interface object points at its function table, and the slots count the
  // three IUnknown methods first. For IOleObject, the fifteen methods from SetClientSite through
  // SetExtent fill slots 3 to 17, which puts GetExtent at 18. A method placed out of the
  // platform's order would be reached by the wrong slot here.
  void** table = *static_cast<void***>(itf);
  return reinterpret_cast<Fn>(table[slot])(itf, args...);
}

// A property notify sink that records every OnChanged id in order and answers OnRequestEdit from
// allowEdit. A test can then see what the hosting forwards and what it hands back to the firer.
struct Sink final : IPropertyNotifySink {
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IPropertyNotifySink) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = this;
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
  STDMETHOD_(ULONG, Release)() override { return --refs; }
  STDMETHOD(OnChanged)(DISPID id) override {
    changed.push_back(id);
    return S_OK;
  }
  // S_FALSE here is the answer FireOnRequestEdit is expected to pass back unchanged.
  STDMETHOD(OnRequestEdit)(DISPID) override { return allowEdit ? S_OK : S_FALSE; }
  ULONG refs = 1;
  std::vector<DISPID> changed;
  bool allowEdit = true;
};

// A connection point of the owner's, for the event interface.
struct EventPoint final : IConnectionPoint {
  STDMETHOD(QueryInterface)(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are fixed: the point lives on the test's stack and is never freed through Release.
  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  STDMETHOD(GetConnectionInterface)(IID* iid) override {
    *iid = DIID__VX410Events;
    return S_OK;
  }
  STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer**) override { return E_NOTIMPL; }
  // Records the sink and hands out the fixed cookie 77. The quick activation test expects to find
  // 77 in QACONTROL::dwEventCookie, which shows the container's event sink was advised on this
  // point.
  STDMETHOD(Advise)(IUnknown* sink, DWORD* cookie) override {
    advised = sink;
    *cookie = 77;
    return S_OK;
  }
  STDMETHOD(Unadvise)(DWORD) override { return S_OK; }
  STDMETHOD(EnumConnections)(IEnumConnections**) override { return E_NOTIMPL; }
  IUnknown* advised = nullptr;
};

class HostingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
  void TearDown() override {
    // Undoes any screen resolution a test set. Per the extent cases, 0 x 0 gives the same 847 x
    // 847 himetric extent as 96 dpi.
    VX410SetScreenPixelsPerInch(0, 0);
    CoUninitialize();
  }
  PrivateEnv env_;
};

// ---- interfaces and identity ------------------------------------------------------

TEST_F(HostingTest, EveryInterfaceAnswersWithTheOwnersIdentity) {
  Outer outer;
  const IID* iids[] = {&IID_IProvideClassInfo, &IID_IProvideClassInfo2, &IID_IPersist, &IID_IPersistStreamInit,
                       &IID_IPersistStorage, &IID_IQuickActivate, &IID_IOleControl, &IID_IOleObject,
                       &IID_IOleWindow, &IID_IOleInPlaceActiveObject, &IID_IViewObject, &IID_IViewObject2,
                       &IID_IViewObjectEx, &IID_IOleInPlaceObject, &IID_IOleInPlaceObjectWindowless,
                       &IID_IDataObject, &IID_ISpecifyPropertyPages, &IID_IConnectionPointContainer};
  for (const IID* iid : iids) {
    IUnknown* itf = nullptr;
    ASSERT_EQ(outer.QueryInterface(*iid, reinterpret_cast<void**>(&itf)), S_OK);
    // The hosting's interface counted its reference on Outer, not on itself.
    EXPECT_EQ(outer.refs, 2u);
    // Back to the controlling unknown, and on to any other interface.
    IUnknown* identity = nullptr;
    ASSERT_EQ(itf->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
    identity->Release();
    IUnknown* other = nullptr;
    // Any interface can reach any other, here IOleObject, because queries go back through Outer.
    ASSERT_EQ(itf->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&other)), S_OK);
    other->Release();
    itf->Release();
    EXPECT_EQ(outer.refs, 1u);
  }
  void* none = &outer;
  // none starts pointing at outer, so a refusal that clears the out pointer can be seen.
  EXPECT_EQ(outer.hosting.QueryHosting(IID_IDispatch, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  // IUnknown is left to the controlling unknown and refused by the hosting.
  EXPECT_EQ(outer.hosting.QueryHosting(IID_IUnknown, &none), E_NOINTERFACE);
}

TEST_F(HostingTest, MethodsSitInThePlatformsSlots) {
  Outer outer;
  SIZEL size{};
  DWORD dword = 0;
  GUID guid{};
  auto object = Query<IOleObject>(&outer, IID_IOleObject);
  EXPECT_EQ((CallSlot<HRESULT, DWORD, SIZEL*>(object.Get(), 18, DVASPECT_CONTENT, &size)), S_OK);  // GetExtent
  EXPECT_EQ(size.cx, 847);
  EXPECT_EQ((CallSlot<HRESULT, DWORD, DWORD*>(object.Get(), 22, DVASPECT_CONTENT, &dword)), S_OK);  // GetMiscStatus
  // 132497 is 0x20591, the same status QuickActivate reports in dwMiscStatus.
  EXPECT_EQ(dword, 132497u);
  EXPECT_EQ((CallSlot<HRESULT, LOGPALETTE*>(object.Get(), 23, nullptr)), E_NOTIMPL);  // SetColorScheme

  auto view = Query<IViewObjectEx>(&outer, IID_IViewObjectEx);
  DVEXTENTINFO info{sizeof info, DVEXTENT_CONTENT, {0, 0}};
  size = {};
  // Slot 14 is reached this way. Three IUnknown slots come first, then six of IViewObject from
  // Draw to GetAdvise, then GetExtent of IViewObject2 at 9. After that come GetRect,
  // GetViewStatus, QueryHitPoint and QueryHitRect of IViewObjectEx, which places GetNaturalExtent
  // at 14.
  EXPECT_EQ((CallSlot<HRESULT, DWORD, LONG, DVTARGETDEVICE*, HDC, DVEXTENTINFO*, LPSIZEL>(
                view.Get(), 14, DVASPECT_CONTENT, -1, nullptr, nullptr, &info, &size)),
            S_OK);  // GetNaturalExtent
  EXPECT_EQ(size.cy, 847);
  EXPECT_EQ((CallSlot<HRESULT, DWORD*>(view.Get(), 11, &dword)), S_OK);  // GetViewStatus

  auto windowless = Query<IOleInPlaceObjectWindowless>(&outer, IID_IOleInPlaceObjectWindowless);
  LRESULT result = 5;
  // OnWindowMessage sits at slot 9. Given message 0, it answers S_FALSE, the result for a message
  // it did not process.
  EXPECT_EQ((CallSlot<HRESULT, UINT, WPARAM, LPARAM, LRESULT*>(windowless.Get(), 9, 0u, 0u, 0, &result)), S_FALSE);
  IDropTarget* target = nullptr;
  EXPECT_EQ((CallSlot<HRESULT, IDropTarget**>(windowless.Get(), 10, &target)), E_NOTIMPL);

  auto stream = Query<IPersistStreamInit>(&outer, IID_IPersistStreamInit);
  EXPECT_EQ((CallSlot<HRESULT>(stream.Get(), 8)), S_OK);  // InitNew
  ULARGE_INTEGER max{};
  EXPECT_EQ((CallSlot<HRESULT, ULARGE_INTEGER*>(stream.Get(), 7, &max)), S_OK);  // GetSizeMax
  // 16 matches the bytes Save writes: a 4-byte format word, then two 2-byte type tags, each
  // followed by a 4-byte value.
  EXPECT_EQ(max.QuadPart, 16u);
  auto storage = Query<IPersistStorage>(&outer, IID_IPersistStorage);
  EXPECT_EQ((CallSlot<HRESULT>(storage.Get(), 9)), S_OK);  // HandsOffStorage
  auto quick = Query<IQuickActivate>(&outer, IID_IQuickActivate);
  size = {};
  EXPECT_EQ((CallSlot<HRESULT, LPSIZEL>(quick.Get(), 5, &size)), S_OK);  // GetContentExtent
  EXPECT_EQ(size.cx, 847);
  auto control = Query<IOleControl>(&outer, IID_IOleControl);
  EXPECT_EQ((CallSlot<HRESULT, BOOL>(control.Get(), 6, TRUE)), S_OK);  // FreezeEvents
  // Freezing through IOleControl is visible on the hosting's own EventsFrozen.
  EXPECT_TRUE(outer.hosting.EventsFrozen());
  auto active = Query<IOleInPlaceActiveObject>(&outer, IID_IOleInPlaceActiveObject);
  EXPECT_EQ((CallSlot<HRESULT, MSG*>(active.Get(), 5, nullptr)), S_FALSE);  // TranslateAccelerator
  auto data = Query<IDataObject>(&outer, IID_IDataObject);
  IEnumSTATDATA* advises = nullptr;
  EXPECT_EQ((CallSlot<HRESULT, IEnumSTATDATA**>(data.Get(), 11, &advises)), OLE_E_ADVISENOTSUPPORTED);
  auto pages = Query<ISpecifyPropertyPages>(&outer, IID_ISpecifyPropertyPages);
  // cElems and pElems start non-zero so the call is seen to set both: with no pages, the count
  // becomes 0 and the array null.
  CAUUID none{5, reinterpret_cast<GUID*>(&guid)};
  EXPECT_EQ((CallSlot<HRESULT, CAUUID*>(pages.Get(), 3, &none)), S_OK);
  EXPECT_EQ(none.cElems, 0u);
  EXPECT_EQ(none.pElems, nullptr);
  auto info2 = Query<IProvideClassInfo2>(&outer, IID_IProvideClassInfo2);
  EXPECT_EQ((CallSlot<HRESULT, DWORD, GUID*>(info2.Get(), 4, GUIDKIND_DEFAULT_SOURCE_DISP_IID, &guid)), S_OK);
  EXPECT_EQ(guid, DIID__VX410Events);
}

// ---- extent -------------------------------------------------------------------------

TEST_F(HostingTest, NaturalExtentIs32PixelsOfTheScreenInHimetric) {
  struct Case {
    int dpiX, dpiY;
    LONG cx, cy;
  } cases[] = {{0, 0, 847, 847}, {96, 96, 847, 847}, {120, 72, 677, 1129}, {144, 600, 564, 135}};
  for (const Case& c : cases) {
    // The resolution is set before the Outer is made, so each case gets a fresh hosting under it.
    VX410SetScreenPixelsPerInch(c.dpiX, c.dpiY);
    Outer outer;
    EXPECT_EQ(outer.hosting.NaturalExtent().cx, c.cx) << c.dpiX;
    EXPECT_EQ(outer.hosting.NaturalExtent().cy, c.cy) << c.dpiY;
    SIZEL extent{};
    auto object = Query<IOleObject>(&outer, IID_IOleObject);
    ASSERT_EQ(object->GetExtent(DVASPECT_CONTENT, &extent), S_OK);
    EXPECT_EQ(extent.cx, c.cx);
    EXPECT_EQ(extent.cy, c.cy);
    // Taking the natural extent is not a change to save, so IsDirty stays S_FALSE.
    EXPECT_EQ(outer.hosting.IsDirty(), S_FALSE);  // a new control has nothing to save
  }
}

TEST_F(HostingTest, SizedAutomaticallyTheExtentOnlyTakesItsNaturalSize) {
  Outer outer;
  auto object = Query<IOleObject>(&outer, IID_IOleObject);
  SIZEL other{1000, 500}, natural{847, 847};
  // 1000 x 500 fails with E_FAIL while 847 x 847 is accepted. Load, by contrast, restores 1000 x
  // 500 in a later test.
  EXPECT_EQ(object->SetExtent(DVASPECT_CONTENT, &other), E_FAIL);
  EXPECT_EQ(object->SetExtent(DVASPECT_ICON, &natural), DV_E_DVASPECT);
  EXPECT_EQ(object->SetExtent(DVASPECT_CONTENT, nullptr), E_POINTER);
  EXPECT_EQ(object->SetExtent(DVASPECT_CONTENT, &natural), S_OK);
  SIZEL extent{};
  EXPECT_EQ(object->GetExtent(DVASPECT_CONTENT, &extent), S_OK);
  EXPECT_EQ(extent.cx, 847);
  // The thumbnail aspect is refused by GetExtent, as the icon aspect is by SetExtent.
  EXPECT_EQ(object->GetExtent(DVASPECT_THUMBNAIL, &extent), DV_E_DVASPECT);
}

// ---- persistence ----------------------------------------------------------------------

ComPtr<IStream> NewStream() {
  ComPtr<IStream> s;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, s.ReleaseAndGetAddressOf()), S_OK);
  return s;
}

std::vector<BYTE> StreamBytes(IStream* s) {
  LARGE_INTEGER zero{};
  ULARGE_INTEGER end{};
  // Seeking to the end yields the length. The stream is rewound before reading and again after, so
  // a caller can read it again or pass it on.
  s->Seek(zero, STREAM_SEEK_END, &end);
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  std::vector<BYTE> bytes(static_cast<size_t>(end.QuadPart));
  ULONG read = 0;
  // Read is skipped on an empty stream, so data() of an empty vector is never passed to it.
  if (!bytes.empty()) s->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  return bytes;
}

ComPtr<IStream> StreamOf(const std::vector<BYTE>& bytes) {
  auto s = NewStream();
  ULONG written = 0;
  s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  LARGE_INTEGER zero{};
  // The stream is rewound after writing; otherwise Load would start at the end and see no bytes.
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  return s;
}

TEST_F(HostingTest, StreamHoldsOnlyTheExtentAsTwoUnsigned32BitValues) {
  Outer outer;
  auto persist = Query<IPersistStreamInit>(&outer, IID_IPersistStreamInit);
  auto s = NewStream();
  ASSERT_EQ(persist->Save(s.Get(), TRUE), S_OK);
  // Format word, then "_cx" and "_cy": VT_UI4 (19) and 847 (0x34F) each.
  EXPECT_EQ(StreamBytes(s.Get()),
            (std::vector<BYTE>{0x00, 0x00, 0x01, 0x00, 19, 0, 0x4F, 0x03, 0, 0, 19, 0, 0x4F, 0x03, 0, 0}));
  CLSID clsid{};
  // The class id reported is CLSID_VX410ActiveX, even though the object answering is the hosting
  // inside Outer.
  EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_VX410ActiveX);
}

TEST_F(HostingTest, LoadingRestoresTheExtentAndRefusesOtherForms) {
  std::vector<BYTE> saved{0x00, 0x00, 0x01, 0x00, 19, 0, 0xE8, 0x03, 0, 0, 19, 0, 0xF4, 0x01, 0, 0};  // 1000 x 500
  {
    Outer outer;
    auto persist = Query<IPersistStreamInit>(&outer, IID_IPersistStreamInit);
    // 1000 x 500 is accepted from a stream, even though SetExtent refuses that size.
    ASSERT_EQ(persist->Load(StreamOf(saved).Get()), S_OK);
    EXPECT_EQ(outer.hosting.Extent().cx, 1000);
    EXPECT_EQ(outer.hosting.Extent().cy, 500);
    // Loading leaves nothing to save.
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    // Saved again, it writes back what it read.
    auto again = NewStream();
    ASSERT_EQ(persist->Save(again.Get(), FALSE), S_OK);
    // The loaded extent is written back byte for byte, not replaced by the natural one.
    EXPECT_EQ(StreamBytes(again.Get()), saved);
  }
  struct Bad {
    const char* what;
    size_t at;
    BYTE value;
    size_t length;
  } bad[] = {{"short", 0, 0, 15}, {"format", 2, 2, 16}, {"type of _cx", 4, VT_I4, 16}, {"type of _cy", 10, VT_I2, 16}};
  for (const Bad& b : bad) {
    std::vector<BYTE> bytes(saved.begin(), saved.begin() + static_cast<long>(b.length));
    // Only full-length cases are patched; the "short" case is damaged by truncation alone.
    if (b.length == saved.size()) bytes[b.at] = b.value;
    Outer outer;
    auto persist = Query<IPersistStreamInit>(&outer, IID_IPersistStreamInit);
    EXPECT_TRUE(FAILED(persist->Load(StreamOf(bytes).Get()))) << b.what;
    // In the short and _cy-type cases, _cx was read intact. A failed load must still leave the
    // extent at its natural 847.
    EXPECT_EQ(outer.hosting.Extent().cx, 847) << b.what;  // unchanged
  }
}

TEST_F(HostingTest, StorageKeepsTheSameFormAndANewStorageNeedsSaving) {
  std::u16string path;
  // Widens each char of the path to char16_t, one at a time, for StgCreateDocfile.
  for (char c : (env_.Dir() / "control.stg").string()) path += static_cast<char16_t>(c);
  ComPtr<IStorage> storage;
  ASSERT_EQ(StgCreateDocfile(path.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                             storage.ReleaseAndGetAddressOf()),
            S_OK);
  {
    Outer outer;
    auto persist = Query<IPersistStorage>(&outer, IID_IPersistStorage);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    ASSERT_EQ(persist->InitNew(storage.Get()), S_OK);
    // InitNew on a new storage marks the control dirty, since the storage holds nothing of it yet.
    // Before that, IsDirty was S_FALSE.
    EXPECT_EQ(persist->IsDirty(), S_OK);
    ASSERT_EQ(persist->Save(storage.Get(), TRUE), S_OK);
    // Save with fSameAsLoad TRUE clears the dirty flag.
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    EXPECT_EQ(persist->SaveCompleted(nullptr), S_OK);
  }
  ComPtr<IStream> contents;
  ASSERT_EQ(storage->OpenStream(u"Contents", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                contents.ReleaseAndGetAddressOf()),
            S_OK);
  // The Contents stream holds the same 16 bytes as the stream form.
  EXPECT_EQ(StreamBytes(contents.Get()).size(), 16u);
  // Released before Load, because a stream opened with STGM_SHARE_EXCLUSIVE can't be opened again
  // while this handle holds it.
  contents.Reset();
  Outer loaded;
  auto persist = Query<IPersistStorage>(&loaded, IID_IPersistStorage);
  EXPECT_EQ(persist->Load(storage.Get()), S_OK);
  // Load reads back the 847 that was saved.
  EXPECT_EQ(loaded.hosting.Extent().cx, 847);
}

// ---- drawing --------------------------------------------------------------------------

TEST_F(HostingTest, DrawsTheIconAtTheTopLeftOfTheBoundsAndNothingElse) {
  Outer outer;
  ASSERT_NE(outer.hosting.Icon(), nullptr);
  constexpr int kSide = 64;
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), kSide, kSide, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP surface = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(surface, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, reinterpret_cast<HGDIOBJ>(surface));
  const COLORREF background = RGB(10, 200, 30);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) SetPixel(dc, x, y, background);

  auto view = Query<IViewObject>(&outer, IID_IViewObject);
  // The bounds are 40 x 53 pixels starting at (20, 7), larger than the 32 x 32 icon. The icon is
  // drawn unscaled at the top-left, and the rest of the bounds keeps the background.
  RECTL bounds{20, 7, 60, 60};
  ASSERT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0), S_OK);
  int opaque = 0;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      DWORD colour = 0;
      // Only pixels inside the 32 x 32 square at the bounds' top-left may change. Within it, a
      // pixel changes only where ControlIconPixel reports it opaque, and takes the colour it
      // gives.
      bool inIcon = x >= bounds.left && x < bounds.left + 32 && y >= bounds.top && y < bounds.top + 32;
      bool drawn = inIcon && ControlIconPixel(x - bounds.left, y - bounds.top, &colour);
      opaque += drawn;
      ASSERT_EQ(GetPixel(dc, x, y), drawn ? colour : background) << x << "," << y;
    }
  }
  EXPECT_GT(opaque, 200);
  // Between 200 and 1024 opaque pixels means the icon is mostly drawn but transparent in places.
  EXPECT_LT(opaque, 32 * 32);  // the corners show the container through

  EXPECT_EQ(view->Draw(DVASPECT_ICON, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0), DV_E_DVASPECT);
  EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, nullptr, nullptr, nullptr, 0),
            E_INVALIDARG);
  DeleteDC(dc);
  EXPECT_TRUE(DeleteObject(reinterpret_cast<HGDIOBJ>(surface)));
}

TEST_F(HostingTest, DataObjectRendersTheDrawnControlAsAPackedBitmap) {
  Outer outer;
  auto data = Query<IDataObject>(&outer, IID_IDataObject);
  FORMATETC format{static_cast<CLIPFORMAT>(CF_DIB), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  EXPECT_EQ(data->QueryGetData(&format), S_OK);
  STGMEDIUM medium{};
  ASSERT_EQ(data->GetData(&format, &medium), S_OK);
  ASSERT_EQ(medium.tymed, static_cast<DWORD>(TYMED_HGLOBAL));
  const auto* dib = static_cast<const BYTE*>(GlobalLock(medium.hGlobal));
  ASSERT_NE(dib, nullptr);
  BITMAPINFOHEADER header{};
  std::memcpy(&header, dib, sizeof header);
  EXPECT_EQ(header.biWidth, 32);
  EXPECT_EQ(header.biHeight, 32);
  EXPECT_EQ(header.biBitCount, 24);
  // A 40-byte header plus 32 rows of 96 bytes gives 3112 bytes, with no colour table. 32 pixels *
  // 3 bytes is already a multiple of 4, so the rows carry no padding.
  EXPECT_EQ(GlobalSize(medium.hGlobal), 40u + 96u * 32u);
  // Pixel (16, 16), the lens, from the bottom-up rows.
  DWORD colour = 0;
  ASSERT_TRUE(ControlIconPixel(16, 16, &colour));
  // Rows are stored bottom-up, so image row 16 is stored row 31 - 16 = 15. Its pixel 16 is at
  // offset 40 + 15 * 96 + 16 * 3 = 1528.
  const BYTE* p = dib + 40 + (31 - 16) * 96 + 16 * 3;
  // Each pixel is stored blue, green, red, hence the reversed bytes.
  EXPECT_EQ(RGB(p[2], p[1], p[0]), colour);
  GlobalUnlock(medium.hGlobal);
  ReleaseStgMedium(&medium);
  // ReleaseStgMedium frees the HGLOBAL and marks the medium empty.
  EXPECT_EQ(medium.tymed, static_cast<DWORD>(TYMED_NULL));

  format.cfFormat = static_cast<CLIPFORMAT>(CF_TEXT);
  // CF_TEXT is refused with the format error.
  EXPECT_EQ(data->GetData(&format, &medium), DV_E_FORMATETC);
  format = {static_cast<CLIPFORMAT>(CF_DIB), nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM};
  // The right format in a stream medium fails on the medium instead, with DV_E_TYMED.
  EXPECT_EQ(data->QueryGetData(&format), DV_E_TYMED);
}

// ---- connection points and quick activation --------------------------------------------

TEST_F(HostingTest, PropertyNotifySinksAreToldOfChanges) {
  Outer outer;
  EventPoint events;
  // The owner's event point is added beside the hosting's own property notify point; both are
  // listed further down.
  outer.hosting.AddConnectionPoint(&events);
  auto container = Query<IConnectionPointContainer>(&outer, IID_IConnectionPointContainer);
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(IID_IPropertyNotifySink, point.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IConnectionPointContainer> back;
  ASSERT_EQ(point->GetConnectionPointContainer(back.ReleaseAndGetAddressOf()), S_OK);
  // The point leads back to the same container interface it was found through.
  EXPECT_EQ(back.Get(), container.Get());

  Sink sink;
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
  // A connection is given a non-zero cookie.
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(outer.hosting.FireOnChanged(17), S_OK);
  EXPECT_EQ(sink.changed, std::vector<DISPID>{17});
  sink.allowEdit = false;
  // FireOnRequestEdit hands back the sink's S_FALSE, so the caller learns the edit was refused.
  EXPECT_EQ(outer.hosting.FireOnRequestEdit(17), S_FALSE);
  ASSERT_EQ(point->Unadvise(cookie), S_OK);
  // A cookie works once: the second Unadvise finds no connection.
  EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
  outer.hosting.FireOnChanged(18);
  EXPECT_EQ(sink.changed.size(), 1u);
  // After Unadvise no change reaches the sink, and its count is back to 1. This shows the point
  // released the reference Advise took.
  EXPECT_EQ(sink.refs, 1u);

  // Both points are listed; the owner's is found by its interface.
  ComPtr<IEnumConnectionPoints> all;
  ASSERT_EQ(container->EnumConnectionPoints(all.ReleaseAndGetAddressOf()), S_OK);
  IConnectionPoint* listed[3] = {};
  ULONG fetched = 0;
  // Asking for three when there are two gives S_FALSE and fetched 2. Each returned point carries a
  // reference, released just below.
  EXPECT_EQ(all->Next(3, listed, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
  for (ULONG i = 0; i < fetched; ++i) listed[i]->Release();
  ComPtr<IConnectionPoint> found;
  ASSERT_EQ(container->FindConnectionPoint(DIID__VX410Events, found.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(found.Get(), static_cast<IConnectionPoint*>(&events));
  // An unknown interface gives CONNECT_E_NOCONNECTION and clears the out pointer.
  EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, found.ReleaseAndGetAddressOf()), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(found.Get(), nullptr);
}

// A client site that counts SaveObject calls, so Close can be seen to ask for a save only when
// told to save a dirty control.
struct Site final : IOleClientSite {
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IOleClientSite) return E_NOINTERFACE;
    *ppv = this;
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
  STDMETHOD_(ULONG, Release)() override { return --refs; }
  STDMETHOD(SaveObject)() override {
    ++saves;
    return S_OK;
  }
  STDMETHOD(GetMoniker)(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  STDMETHOD(GetContainer)(IOleContainer**) override { return E_NOINTERFACE; }
  STDMETHOD(ShowObject)() override { return S_OK; }
  STDMETHOD(OnShowWindow)(BOOL) override { return S_OK; }
  STDMETHOD(RequestNewObjectLayout)() override { return E_NOTIMPL; }
  ULONG refs = 1;
  int saves = 0;
};

TEST_F(HostingTest, QuickActivationSitesConnectsAndReportsStatus) {
  Site site;
  Sink sink;
  Sink eventSink;
  {
    Outer outer;
    EventPoint events;
    outer.hosting.AddConnectionPoint(&events);
    auto quick = Query<IQuickActivate>(&outer, IID_IQuickActivate);
    QACONTAINER container{};
    container.cbSize = sizeof container;
    container.pClientSite = &site;
    container.pPropertyNotifySink = &sink;
    container.pUnkEventSink = &eventSink;
    QACONTROL control{};
    control.cbSize = sizeof control;
    ASSERT_EQ(quick->QuickActivate(&container, &control), S_OK);
    // The same misc status GetMiscStatus gives, 132497 in decimal.
    EXPECT_EQ(control.dwMiscStatus, 0x20591u);
    // 77 is EventPoint's cookie, so QuickActivate advised the container's event sink on the
    // owner's point.
    EXPECT_EQ(control.dwEventCookie, 77u);
    EXPECT_EQ(events.advised, static_cast<IUnknown*>(&eventSink));
    // The property notify sink was advised on the hosting's own point.
    EXPECT_NE(control.dwPropNotifyCookie, 0u);
    EXPECT_EQ(outer.hosting.ClientSite(), &site);
    outer.hosting.FireOnChanged(3);
    EXPECT_EQ(sink.changed, std::vector<DISPID>{3});

    // A container structure one byte short is refused.
    container.cbSize = sizeof container - 1;
    EXPECT_EQ(quick->QuickActivate(&container, &control), E_INVALIDARG);

    // Closing a control that needs saving asks the site to save it.
    outer.hosting.SetDirty(true);
    auto object = Query<IOleObject>(&outer, IID_IOleObject);
    // A dirty control closed with OLECLOSE_SAVEIFDIRTY asks the site to save, once.
    EXPECT_EQ(object->Close(OLECLOSE_SAVEIFDIRTY), S_OK);
    EXPECT_EQ(site.saves, 1);
    // Closing with OLECLOSE_NOSAVE leaves the site untouched.
    EXPECT_EQ(object->Close(OLECLOSE_NOSAVE), S_OK);
    EXPECT_EQ(site.saves, 1);
    EXPECT_EQ(object->SetClientSite(nullptr), S_OK);
    // Dropping the site releases the reference QuickActivate took, bringing the count back to 1.
    EXPECT_EQ(site.refs, 1u);
    // The control is sited again, so destroying Outer at the end of the block has a site to give
    // back.
    ASSERT_EQ(object->SetClientSite(&site), S_OK);
  }
  // The hosting gives back what it held.
  EXPECT_EQ(site.refs, 1u);
  // Both the site and the property notify sink are back at 1 once Outer is gone, so the hosting
  // released them when it was destroyed.
  EXPECT_EQ(sink.refs, 1u);
}

}  // namespace
