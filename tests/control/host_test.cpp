// A minimal container with nothing but the project: it makes the control
// through the registry from the built module, sites it, drives it by name
// through IDispatch as a script would, sinks its events, then closes it and
// lets the module go.
#include "control_fixture.h"
#include "platform/ole2.h"

namespace controltest {
namespace {

bool ModuleLoaded() { return GetModuleHandleA("VX410.ocx") != nullptr; }

// The container's site: where the control is placed. It offers nothing the
// control must use.
class Site final : public IOleClientSite {
 public:
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IOleClientSite) return E_NOINTERFACE;
    *ppv = static_cast<IOleClientSite*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
  STDMETHOD_(ULONG, Release)() override { return --refs; }
  STDMETHOD(SaveObject)() override { return E_NOTIMPL; }
  STDMETHOD(GetMoniker)(DWORD, DWORD, IMoniker** ppmk) override {
    if (ppmk) *ppmk = nullptr;
    return E_NOTIMPL;
  }
  STDMETHOD(GetContainer)(IOleContainer** ppContainer) override {
    if (ppContainer) *ppContainer = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD(ShowObject)() override { return S_OK; }
  STDMETHOD(OnShowWindow)(BOOL) override { return S_OK; }
  STDMETHOD(RequestNewObjectLayout)() override { return E_NOTIMPL; }

  ULONG refs = 1;  // the container's own
};

class Host : public ControlTest {};

TEST_F(Host, AMinimalContainerSitesDrivesAndReleasesTheControl) {
  Site site;
  {
    ComPtr<IDispatch> control = NewControl();
    ASSERT_TRUE(control);
    ASSERT_TRUE(ModuleLoaded());
    ComPtr<IOleObject> object;
    ASSERT_EQ(control->QueryInterface(IID_IOleObject, object.ReleaseAndGetVoidAddressOf()), S_OK);
    ASSERT_EQ(object->SetClientSite(&site), S_OK);
    EXPECT_GT(site.refs, 1u);  // the control keeps its site
    SIZEL extent{};
    EXPECT_EQ(object->GetExtent(DVASPECT_CONTENT, &extent), S_OK);
    EXPECT_GT(extent.cx, 0);

    // The type information tells a script host what it may call.
    ComPtr<IProvideClassInfo2> classInfo;
    ASSERT_EQ(control->QueryInterface(IID_IProvideClassInfo2, classInfo.ReleaseAndGetVoidAddressOf()), S_OK);
    GUID events{};
    EXPECT_EQ(classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events), S_OK);
    EXPECT_EQ(events, DIID__VX410Events);

    host.Attach(control.Get());
    ASSERT_EQ(host.Call(u"InitControl").hr, S_OK);
    ASSERT_EQ(host.Get(u"NumCamAvailable").value.Long(), 1);
    ASSERT_EQ(host.Call(u"InitCurCamera").hr, S_OK);
    EXPECT_EQ(host.Get(u"CameraType").value.Narrow(), "OSTREL VX410");
    ASSERT_EQ(host.Call(u"TakePicture", {1}).hr, S_OK);
    EXPECT_EQ(host.LastError(), 0);
    const LONG pictures = host.Get(u"TotalImages").value.Long();
    ASSERT_EQ(host.Put(u"CurrentImage", pictures), S_OK);

    const std::string file = Path("out/taken.bmp");
    ASSERT_EQ(host.Call(u"CopyCurImageToBMPFile", {2, std::u16string(file.begin(), file.end())}).hr, S_OK);
    ASSERT_TRUE(host.WaitForComplete());
    EXPECT_EQ(host.LastError(), 0);
    EXPECT_EQ(FileBytes(file).size(), 14u + 40 + 640 * 480 * 3);
    ASSERT_GE(host.events.size(), 3u);
    EXPECT_EQ(host.events.front().dispid, DISPID_VX410_OPERATIONSTART);
    EXPECT_EQ(host.events.back().dispid, DISPID_VX410_OPERATIONCOMPLETE);
    for (const Event& e : host.events) EXPECT_EQ(e.thread, GetCurrentThreadId());

    // While the container has frozen events, none are fired.
    ComPtr<IOleControl> oleControl;
    ASSERT_EQ(control->QueryInterface(IID_IOleControl, oleControl.ReleaseAndGetVoidAddressOf()), S_OK);
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
    host.ClearEvents();
    oleControl->FreezeEvents(TRUE);
    ASSERT_EQ(host.Call(u"CopyCurImageToClipboard", {1}).hr, S_OK);
    // Delivered (at completion) without a word.
    EXPECT_TRUE(ControlHost::PumpUntil([] { return IsClipboardFormatAvailable(CF_DIB) != FALSE; }));
    oleControl->FreezeEvents(FALSE);
    EXPECT_TRUE(host.events.empty());
    ASSERT_EQ(host.Call(u"CopyCurImageToClipboard", {1}).hr, S_OK);
    ASSERT_TRUE(host.WaitForComplete());

    EXPECT_EQ(host.Call(u"CloseCurCamera").hr, S_OK);
    host.Release();
    EXPECT_EQ(object->Close(OLECLOSE_NOSAVE), S_OK);
    EXPECT_EQ(object->SetClientSite(nullptr), S_OK);
  }
  EXPECT_EQ(site.refs, 1u);
  // Nothing of the module is alive: it may go.
  ControlHost::PumpUntil([] { return true; });
  CoFreeUnusedLibraries();
  EXPECT_FALSE(ModuleLoaded());
}

}  // namespace
}  // namespace controltest
