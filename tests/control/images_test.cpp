// Pictures and resolutions through the control: counting and choosing, the
// numbering of the picture's and the camera's resolutions, the resolution
// copies use, taking and deleting pictures.
#include <string>

#include "control_fixture.h"

namespace controltest {
namespace {

// The simulator's default camera: on port 1, pictures 640 x 480 (JPEG),
// 640 x 480 (FlashPix) and 1152 x 864 (JPEG).
class Images : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    OpenBroker();
  }
  LONG Long(const char16_t* name, std::initializer_list<Var> args = {}) {
    Result r = host.Get(name, args);
    EXPECT_EQ(r.hr, S_OK) << host.LastError();
    return r.value.Long();
  }
  // The camera object's resolution index, as transfers will use it.
  LONG CameraResolutionIndex() {
    Result hub = host.Call(u"GetHubObject");
    ComPtr<IOSRFixedResolution> fixed;
    EXPECT_EQ((*hub.value).punkVal->QueryInterface(IID_IOSRFixedResolution, fixed.ReleaseAndGetVoidAddressOf()), S_OK);
    LONG index = -1;
    fixed->GetCurrentResolution(&index);
    return index;
  }
};

TEST_F(Images, PicturesAreCountedAndChosenFromOne) {
  EXPECT_EQ(Long(u"TotalImages"), 3);
  EXPECT_EQ(Long(u"CurrentImage"), 1);
  // Out of range: success, LastError 10, the choice unchanged.
  for (int bad : {0, 4}) {
    EXPECT_EQ(host.Put(u"CurrentImage", bad), S_OK);
    EXPECT_EQ(host.LastError(), 10);
    EXPECT_EQ(Long(u"CurrentImage"), 1);
  }
  EXPECT_EQ(host.Put(u"CurrentImage", 3), S_OK);
  EXPECT_EQ(host.LastError(), 0);
  EXPECT_EQ(Long(u"CurrentImage"), 3);
  // A negative number goes to the camera, which ignores it.
  EXPECT_EQ(host.Put(u"CurrentImage", -2), S_OK);
  EXPECT_EQ(host.LastError(), 0);
  EXPECT_EQ(Long(u"CurrentImage"), 3);

  SetFault("VX410_GetStatus", -1002, 1);
  Result r = host.Get(u"TotalImages");
  EXPECT_EQ(r.hr, S_OK);  // the camera answers 9999 for a count it cannot ask for
  EXPECT_EQ(r.value.Long(), 9999);
}

TEST_F(Images, ResolutionsAreNumberedFromOne) {
  struct Case {
    LONG picture;
    LONG number;
    LONG width;
    LONG height;
  };
  const Case cases[] = {{1, 1, 96, 72}, {1, 2, 640, 480}, {2, 2, 640, 480}, {3, 1, 96, 72}, {3, 2, 1152, 864}};
  for (const Case& c : cases) {
    ASSERT_EQ(host.Put(u"CurrentImage", c.picture), S_OK);
    EXPECT_EQ(Long(u"NumCurImageResolutions"), 2);
    EXPECT_EQ(Long(u"CurImageHorzResolution", {c.number}), c.width);
    EXPECT_EQ(Long(u"CurImageVertResolution", {c.number}), c.height);
  }
  // Outside 1..2: success, LastError 11.
  for (int bad : {0, 3}) {
    EXPECT_EQ(host.Get(u"CurImageHorzResolution", {bad}).hr, S_OK);
    EXPECT_EQ(host.LastError(), 11);
    EXPECT_EQ(host.Get(u"CurImageVertResolution", {bad}).hr, S_OK);
    EXPECT_EQ(host.LastError(), 11);
  }
  // The camera's resolutions leave out its thumbnail.
  EXPECT_EQ(Long(u"NumCameraResolutions"), 2);
  EXPECT_EQ(Long(u"CameraHorzResolution", {1}), 640);
  EXPECT_EQ(Long(u"CameraVertResolution", {1}), 480);
  EXPECT_EQ(Long(u"CameraHorzResolution", {2}), 1152);
  EXPECT_EQ(Long(u"CameraVertResolution", {2}), 864);
  for (int bad : {0, 3}) {
    EXPECT_EQ(host.Get(u"CameraHorzResolution", {bad}).hr, E_FAIL);
    EXPECT_EQ(host.LastError(), 11);
    EXPECT_EQ(host.Get(u"CameraVertResolution", {bad}).hr, E_FAIL);
    EXPECT_EQ(host.LastError(), 11);
  }

  SetFault("VX410_GetCameraPictInfo", -1002, 3);
  for (auto [name, code] : {std::pair{u"NumCurImageResolutions", 61}, {u"CurImageHorzResolution", 97},
                            {u"CurImageVertResolution", 98}}) {
    EXPECT_EQ(host.Get(name, code == 61 ? std::initializer_list<Var>{} : std::initializer_list<Var>{1}).hr, E_FAIL);
    EXPECT_EQ(host.LastError(), code);
  }
}

// The resolution copies use selects the camera's resolution of the same
// height, and is kept only when it exists.
TEST_F(Images, ImportResolutionSelectsTheCamerasResolutionOfThatHeight) {
  EXPECT_EQ(Long(u"ImportResolutionSetting"), -1);
  ASSERT_EQ(host.Put(u"ImportResolutionSetting", 2), S_OK);
  EXPECT_EQ(Long(u"ImportResolutionSetting"), 2);
  EXPECT_EQ(CameraResolutionIndex(), 1);  // 480 high
  ASSERT_EQ(host.Put(u"ImportResolutionSetting", 1), S_OK);
  EXPECT_EQ(CameraResolutionIndex(), 0);  // the thumbnail, 72 high

  EXPECT_EQ(host.Put(u"ImportResolutionSetting", 3), E_FAIL);
  EXPECT_EQ(host.LastError(), 11);
  EXPECT_EQ(Long(u"ImportResolutionSetting"), 1);

  ASSERT_EQ(host.Put(u"CurrentImage", 3), S_OK);
  ASSERT_EQ(host.Put(u"ImportResolutionSetting", 2), S_OK);
  EXPECT_EQ(CameraResolutionIndex(), 2);  // 864 high
  ASSERT_EQ(host.Put(u"ImportResolutionSetting", -1), S_OK);
  EXPECT_EQ(Long(u"ImportResolutionSetting"), -1);

  SetFault("VX410_GetCameraPictInfo", -1002, 1);
  EXPECT_EQ(host.Put(u"ImportResolutionSetting", 2), E_FAIL);
  EXPECT_EQ(host.LastError(), 100);
  EXPECT_EQ(Long(u"ImportResolutionSetting"), -1);
}

TEST_F(Images, TakingPictures) {
  // The number is the camera's resolution index: 1 standard, 2 high.
  ASSERT_EQ(host.Call(u"TakePicture", {2}).hr, S_OK);
  EXPECT_EQ(host.LastError(), 0);
  EXPECT_EQ(Long(u"TotalImages"), 4);
  ASSERT_EQ(host.Put(u"CurrentImage", 4), S_OK);
  EXPECT_EQ(Long(u"CurImageHorzResolution", {2}), 1152);
  ASSERT_EQ(host.Call(u"TakePicture", {1}).hr, S_OK);
  ASSERT_EQ(host.Put(u"CurrentImage", 5), S_OK);
  EXPECT_EQ(Long(u"CurImageHorzResolution", {2}), 640);

  EXPECT_EQ(host.Call(u"TakePicture", {5}).hr, E_FAIL);
  EXPECT_EQ(host.LastError(), 11);
  EXPECT_EQ(host.Call(u"TakePicture", {-1}).hr, E_FAIL);
  EXPECT_EQ(host.LastError(), 11);

  // A picture the camera cannot take is told by LastError only.
  SetFault("VX410_TakePicture", -1022, 1);
  EXPECT_EQ(host.Call(u"TakePicture", {1}).hr, S_OK);
  EXPECT_EQ(host.LastError(), 18);
  EXPECT_EQ(Long(u"TotalImages"), 5);
}

TEST_F(Images, DeletingOnePicture) {
  ASSERT_EQ(host.Put(u"CurrentImage", 2), S_OK);
  ASSERT_EQ(host.Call(u"DeleteCurrentImage").hr, S_OK);
  EXPECT_EQ(host.LastError(), 0);
  EXPECT_EQ(Long(u"TotalImages"), 2);
  EXPECT_EQ(Long(u"CurrentImage"), 1);
  EXPECT_EQ(host.Get(u"CurImageFileType").value.Narrow(), "jpg");

  SetFault("VX410_DeletePicture", -1002, 1);
  EXPECT_EQ(host.Call(u"DeleteCurrentImage").hr, E_FAIL);
  EXPECT_EQ(host.LastError(), 20);
  EXPECT_EQ(Long(u"TotalImages"), 2);
}

// Deleting every picture runs in the background: the events come in order on
// the host's thread, and while it runs nothing else may start.
TEST_F(Images, DeletingEveryPictureInTheBackground) {
  ASSERT_EQ(host.Call(u"DeleteAllImages").hr, S_OK) << host.LastError();
  // Busy until the completion has been fired.
  EXPECT_EQ(host.Call(u"DeleteAllImages").hr, E_FAIL);
  EXPECT_EQ(host.LastError(), 14);
  EXPECT_EQ(host.Call(u"DeleteCurrentImage").hr, E_FAIL);
  EXPECT_EQ(host.LastError(), 14);
  EXPECT_EQ(host.Call(u"CopyCurImageToClipboard", {2}).hr, E_FAIL);
  EXPECT_EQ(host.LastError(), 14);
  EXPECT_EQ(host.Call(u"CancelOperation").hr, E_FAIL);
  EXPECT_EQ(host.LastError(), 21);

  ASSERT_TRUE(host.WaitForComplete());
  std::vector<int> progress;
  ASSERT_GE(host.events.size(), 3u);
  EXPECT_EQ(host.events.front().dispid, DISPID_VX410_OPERATIONSTART);
  EXPECT_EQ(host.events.back().dispid, DISPID_VX410_OPERATIONCOMPLETE);
  for (const Event& e : host.events) {
    EXPECT_EQ(e.thread, GetCurrentThreadId());
    if (e.dispid == DISPID_VX410_PROGRESS) progress.push_back(e.percent);
  }
  EXPECT_EQ(progress, (std::vector<int>{0, 33, 66, 99, 100}));
  EXPECT_EQ(Long(u"TotalImages"), 0);
  EXPECT_EQ(Long(u"CurrentImage"), 0);

  // Free again.
  EXPECT_EQ(host.Call(u"DeleteCurrentImage").hr, E_FAIL);
  EXPECT_EQ(host.LastError(), 20);
  host.ClearEvents();
  ASSERT_EQ(host.Call(u"DeleteAllImages").hr, S_OK);
  ASSERT_TRUE(host.WaitForComplete());
  progress.clear();
  for (const Event& e : host.events)
    if (e.dispid == DISPID_VX410_PROGRESS) progress.push_back(e.percent);
  EXPECT_EQ(progress, (std::vector<int>{0, 100}));
}

}  // namespace
}  // namespace controltest
