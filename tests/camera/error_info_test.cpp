// The thread's error information: every public operation of the camera
// object clears what an earlier failure left, so a failure that raises
// nothing is never read with another failure's information; a raise still
// publishes its own.
#include <functional>

#include "camera_fixture.h"

namespace camtest {
namespace {

// Helpers that plant and read the calling thread's error information around each call. Both are
// static because they touch only the thread's state and not the camera the fixture made.
class ErrorInfoTest : public CameraTest {
 protected:
  // Error information as an earlier, unrelated failure leaves it.
  static void LeaveStaleErrorInfo() {
    ComPtr<ICreateErrorInfo> create;
    ASSERT_EQ(CreateErrorInfo(create.ReleaseAndGetAddressOf()), S_OK);
    std::u16string text = u"stale";
    create->SetDescription(text.data());
    // 4242 is the marker that TakeErrorInfoContext reads back. QueriesAboutErrorInformationLeaveIt
    // expects exactly this number, so change both together.
    create->SetHelpContext(4242);
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(create.As(IID_IErrorInfo, &info), S_OK);
    // The first argument must be 0. The call replaces whatever error object the thread held, so
    // each case starts from the same stale state.
    ASSERT_EQ(SetErrorInfo(0, info.Get()), S_OK);
  }

  // The help context of the thread's error information (taking it), or -1
  // when there is none.
  static LONG TakeErrorInfoContext() {
    ComPtr<IErrorInfo> info;
    // GetErrorInfo answers S_FALSE with a null object when the thread holds none. It also clears
    // the thread's error information, so a second call returns -1 and nothing carries into the
    // next case.
    if (GetErrorInfo(0, info.ReleaseAndGetAddressOf()) != S_OK || !info) return -1;
    DWORD context = 0;
    info->GetHelpContext(&context);
    return static_cast<LONG>(context);
  }
};

TEST_F(ErrorInfoTest, EveryOperationClearsStaleErrorInformation) {
  // This camera is never bound or opened, so the state checks of the calls made through it answer
  // E_UNEXPECTED. The opened one below serves the calls that need an open object.
  ComPtr<IUnknown> closed = NewCamera();
  ComPtr<IUnknown> open = OpenCamera();
  auto inClosed = As<IOSRInputObject2>(closed, IID_IOSRInputObject2);
  auto inOpen = As<IOSRInputObject2>(open, IID_IOSRInputObject2);
  auto bind = As<IOSRBindCOMPortDevice>(open, IID_IOSRBindCOMPortDevice);
  auto attributes = As<IOSRAttributes>(open, IID_IOSRAttributes);
  auto properties = As<IOSRProperties>(open, IID_IOSRProperties);
  auto selClosed = As<IOSRSelectImage>(closed, IID_IOSRSelectImage);
  auto selOpen = As<IOSRSelectImage>(open, IID_IOSRSelectImage);
  auto resClosed = As<IOSRFixedResolution>(closed, IID_IOSRFixedResolution);
  auto resOpen = As<IOSRFixedResolution>(open, IID_IOSRFixedResolution);
  auto format = As<IOSRImageFormat>(open, IID_IOSRImageFormat);
  auto capClosed = As<IOSRCaptureImage>(closed, IID_IOSRCaptureImage);
  auto capOpen = As<IOSRCaptureImage>(open, IID_IOSRCaptureImage);
  auto container = As<IConnectionPointContainer>(open, IID_IConnectionPointContainer);
  ComPtr<IConnectionPoint> point;
  // The point is fetched before any stale information is left, so only its own methods are
  // measured in the cases.
  ASSERT_EQ(container->FindConnectionPoint(IID_IOSRErrorSink, point.ReleaseAndGetAddressOf()), S_OK);

  // These out-targets are captured by reference in the cases, so they must outlive every lambda.
  LONG number = 0;
  IConnectionPoint* noPoint = nullptr;
  DWORD cookie = 0;
  struct Case {
    const char* name;
    HRESULT expected;
    std::function<HRESULT()> call;
  };
  // Each call fails before reaching the driver: a null out-pointer, a call in the wrong open
  // state, an out-of-range value or an unimplemented method. No case raises, so the state expected
  // afterwards is no information at all.
  const Case cases[] = {
      {"OpenObject", E_UNEXPECTED, [&] { return inOpen->OpenObject(); }},
      {"ResetObject", E_UNEXPECTED, [&] { return inClosed->ResetObject(); }},
      {"GetDescription", E_POINTER, [&] { return inClosed->GetDescription(nullptr); }},
      {"GetPicture", E_POINTER, [&] { return inClosed->GetPicture(nullptr); }},
      {"ConfigureObject", E_UNEXPECTED, [&] { return inClosed->ConfigureObject(nullptr); }},
      {"GetDescriptionW", E_POINTER, [&] { return inClosed->GetDescriptionW(nullptr); }},
      {"CloseObject", E_UNEXPECTED, [&] { return inClosed->CloseObject(); }},
      {"BindCOMPort", E_UNEXPECTED, [&] { return bind->BindCOMPort(2, 0, "2VX410CAMERA"); }},
      {"SetAttributes", E_NOTIMPL, [&] { return attributes->SetAttributes(nullptr, nullptr); }},
      {"SetAttribute", E_POINTER, [&] { return attributes->SetAttribute(1105, nullptr); }},
      {"GetAttributes", E_NOTIMPL, [&] { return attributes->GetAttributes(nullptr, nullptr); }},
      {"GetAttribute", E_POINTER, [&] { return attributes->GetAttribute(1105, nullptr); }},
      {"GetAttributeList", E_POINTER, [&] { return attributes->GetAttributeList(nullptr); }},
      {"GetProperties", E_POINTER, [&] { return properties->GetProperties(nullptr, nullptr); }},
      {"SetProperties", E_POINTER, [&] { return properties->SetProperties(nullptr); }},
      {"GetImageCount", E_UNEXPECTED, [&] { return selClosed->GetImageCount(&number); }},
      {"SetCurrentImageNum", E_UNEXPECTED, [&] { return selClosed->SetCurrentImageNum(1); }},
      {"GetCurrentImageNum", E_POINTER, [&] { return selOpen->GetCurrentImageNum(nullptr); }},
      {"DeleteCurrentImage", E_UNEXPECTED, [&] { return selClosed->DeleteCurrentImage(); }},
      {"DeleteAllImages", E_UNEXPECTED, [&] { return selClosed->DeleteAllImages(); }},
      {"DeleteAllImagesAsync", E_UNEXPECTED, [&] { return selClosed->DeleteAllImagesAsync(1); }},
      {"GetResolutionPairs", E_UNEXPECTED, [&] { return resClosed->GetResolutionPairs(nullptr, nullptr); }},
      {"GetCurrentResolution", E_POINTER, [&] { return resOpen->GetCurrentResolution(nullptr); }},
      {"SetCurrentResolution", E_FAIL, [&] { return resOpen->SetCurrentResolution(7); }},
      {"GetFormats", E_POINTER, [&] { return format->GetFormats(nullptr); }},
      {"SetCurrentFormat", E_INVALIDARG, [&] { return format->SetCurrentFormat(99); }},
      {"GetCurrentFormat", E_POINTER, [&] { return format->GetCurrentFormat(nullptr); }},
      {"GetDefaultFormat", E_POINTER, [&] { return format->GetDefaultFormat(nullptr); }},
      {"TakePicture", E_POINTER, [&] { return capOpen->TakePicture(nullptr); }},
      {"TakePictureAsync", E_UNEXPECTED, [&] { return capClosed->TakePictureAsync(1); }},
      {"TakePictureToFile", E_UNEXPECTED, [&] { return capClosed->TakePictureToFile("x.jpg"); }},
      {"EnumConnectionPoints", E_POINTER, [&] { return container->EnumConnectionPoints(nullptr); }},
      {"FindConnectionPoint", CONNECT_E_NOCONNECTION,
       [&] { return container->FindConnectionPoint(IID_IUnknown, &noPoint); }},
      {"point GetConnectionInterface", E_POINTER, [&] { return point->GetConnectionInterface(nullptr); }},
      {"point GetConnectionPointContainer", E_POINTER,
       [&] { return point->GetConnectionPointContainer(nullptr); }},
      {"point Advise", E_POINTER, [&] { return point->Advise(nullptr, &cookie); }},
      {"point Unadvise", CONNECT_E_NOCONNECTION, [&] { return point->Unadvise(9999); }},
      {"point EnumConnections", E_NOTIMPL, [&] { return point->EnumConnections(nullptr); }},
  };
  for (const Case& c : cases) {
    // The stale marker is planted again before every case, so a call that skipped clearing leaves
    // 4242 instead of -1. The take below also empties the thread for the next case.
    LeaveStaleErrorInfo();
    EXPECT_EQ(c.call(), c.expected) << c.name;
    EXPECT_EQ(TakeErrorInfoContext(), -1) << c.name << " left the earlier failure's information";
  }

  // A successful call clears it as well.
  LeaveStaleErrorInfo();
  // GetCurrentImageNum on the open camera with a real pointer succeeds, covering the success path.
  EXPECT_EQ(selOpen->GetCurrentImageNum(&number), S_OK);
  EXPECT_EQ(TakeErrorInfoContext(), -1);
}

// A caller asks these after a failure, before it reads the information: they
// leave it in place.
TEST_F(ErrorInfoTest, QueriesAboutErrorInformationLeaveIt) {
  ComPtr<IUnknown> camera = NewCamera();
  auto support = As<ISupportErrorInfo>(camera, IID_ISupportErrorInfo);
  LeaveStaleErrorInfo();
  ComPtr<ISupportErrorInfo> again;
  // The QueryInterface and InterfaceSupportsErrorInfo calls are what a caller makes before
  // GetErrorInfo. The 4242 read afterwards shows that neither call touched the stale object.
  EXPECT_EQ(camera.As(IID_ISupportErrorInfo, &again), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IOSRSelectImage), S_OK);
  EXPECT_EQ(TakeErrorInfoContext(), 4242);
}

// A synchronous failure that raises an error publishes its own information
// in place of the stale one.
TEST_F(ErrorInfoTest, RaiseStillPublishesItsOwn) {
  // -1002 maps to message 1502 in the driver table (see DriverMessages), which is the help context
  // expected at the end.
  SetFault("VX410_OpenCamera", -1002, 1);
  ComPtr<IUnknown> camera = NewCamera();
  ASSERT_EQ(As<IOSRBindCOMPortDevice>(camera, IID_IOSRBindCOMPortDevice)->BindCOMPort(1, 0, "1VX410CAMERA"), S_OK);
  // The stale object is planted after the bind, so only OpenObject can have replaced it.
  LeaveStaleErrorInfo();
  EXPECT_EQ(As<IOSRInputObject2>(camera, IID_IOSRInputObject2)->OpenObject(), E_UNEXPECTED);
  // 1502, rather than 4242 or -1, shows the raise put its own information in place of the stale
  // one.
  EXPECT_EQ(TakeErrorInfoContext(), 1502);
}

}  // namespace
}  // namespace camtest
