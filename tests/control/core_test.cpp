// Choosing and opening a camera, in broker mode and in direct mode, closing
// it, and the error model: every code a host can provoke here, with its text.
#include <map>
#include <string>

#include "control_fixture.h"
#include "platform/winreg.h"

namespace controltest {
namespace {

// Builds the description the broker reports for a listed camera: model 106 gives the VX410 text
// and any other model the VX400 text. For example, Description(106, 2) ends in "VX410 Digital
// Camera attached to serial port 2", and the tests pass 105 for VX400 entries.
std::string Description(int model, int port) {
  return std::string(model == 106 ? "Ostrel VX410" : "Ostrel VX400") + " Digital Camera attached to serial port " +
         std::to_string(port);
}

// Adds nothing to ControlTest. These tests use its host, NewControl, WriteConf, SetFault and
// OpenBroker as they are.
class Core : public ControlTest {};

// Every code the control sets and its text (string 10176 + code).
TEST_F(Core, EveryErrorCodeHasItsText) {
  // Only the codes listed here have text. Gaps such as 30, 64, 66 to 86 and everything above 351
  // must come back as an empty string, and the loop below checks that too.
  const std::map<int, std::string> texts = {
      {0, "No Error."},
      {1, "A broker can not be found this camera object.  The camera ActiveX control may be invalid."},
      {2, "The broker for this camera could not be initialized.  You may need to reboot your computer and reset your "
          "camera to correct this problem."},
      {3, "Camera enumeration failed.  You may need to reboot your computer and reset your camera to correct this "
          "problem."},
      {4, "The specified camera number was not found.  Available cameras are 1 based."},
      {5, "You must call InitControl before checking this property or calling this method!"},
      {6, "The camera specified by the CurCamera property could not be created."},
      {7, "You must call InitCurCamera before checking this property or calling this method!"},
      {8, "A method on the IOSRSelectImage interface failed. The specified value may be out of range."},
      {9, "INTERNAL ERROR - A method on the IOSRAttributes interface failed."},
      {10, "The specified value is out of range."},
      {11, "A value in the given method call is out of range."},
      {12, "Unable to connect to the event sink at the beginning of an asynchronous operation."},
      {13, "Unable to begin an asynchronous import operation."},
      {14, "An asynchronous operation is already active - cannot start another one."},
      {15, "INTERNAL ERROR - The specified operation is invalid."},
      {16, "The image buffer could not be returned.  A communications error may have occurred."},
      {17, "The current operation has been canceled."},
      {18, "The picture could not be taken with the specified resolution.  The camera or card memory may be full."},
      {19, "The specified file could not be created"},
      {20, "The delete method failed."},
      {21, "The DeleteAllImages method can not be cancelled."},
      {22, "The image handle is not available at this time."},
      {23, "This attribute is not supported by the VX400 Camera."},
      {24, "INTERNAL ERROR - Failure to return property IsPresent."},
      {25, "INTERNAL ERROR - Failure to return property BatteryLevel."},
      {26, "INTERNAL ERROR - Failure to return property PCCardSupported."},
      {27, "INTERNAL ERROR - Failure to return property PCCardPresent."},
      {28, "INTERNAL ERROR - Failure to return property NumImagesOnPCCard."},
      {29, "INTERNAL ERROR - Failure to return property FlashMode."},
      {31, "INTERNAL ERROR - Failure to return property IsACAdapterPresent."},
      {32, "INTERNAL ERROR - Failure to return property CameraID."},
      {33, "INTERNAL ERROR - Failure to return property SerialPortNumber."},
      {34, "INTERNAL ERROR - Failure to return property SerialPortSpeed."},
      {35, "INTERNAL ERROR - Failure to return property FirmwareVersionNumber."},
      {36, "INTERNAL ERROR - Failure to return property CurImageName."},
      {37, "INTERNAL ERROR - Failure to return property DateTime."},
      {38, "INTERNAL ERROR - Failure to return property FocusMode."},
      {39, "INTERNAL ERROR - Failure to return property FlashIsCharged."},
      {40, "INTERNAL ERROR - Failure to return property CaptureFileType."},
      {41, "INTERNAL ERROR - Failure to return property ExposureCompValue."},
      {42, "INTERNAL ERROR - Failure to return property ZoomPositionMMs."},
      {43, "INTERNAL ERROR - Failure to return property CurImageFileType."},
      {44, "INTERNAL ERROR - Failure to return property CurImageFlashUsed."},
      {45, "INTERNAL ERROR - Failure to return property CurImageFlashMode."},
      {46, "INTERNAL ERROR - Failure to return property CurImageLightValue."},
      {47, "INTERNAL ERROR - Failure to return property CurImageExposureCompValue."},
      {48, "INTERNAL ERROR - Failure to return property CurImageManualExposure."},
      {49, "INTERNAL ERROR - Failure to return property CurImageFStop."},
      {50, "INTERNAL ERROR - Failure to return property CurImageFocusMode."},
      {51, "INTERNAL ERROR - Failure to return property CurImageZoomPos."},
      {52, "INTERNAL ERROR - Failure to return property CurImageCaptureBatteryLevel."},
      {53, "INTERNAL ERROR - Failure to return property CurImageTimeStamp."},
      {54, "INTERNAL ERROR - Failure to return property PCCardIsFormatted."},
      {55, "INTERNAL ERROR - Failure to return property IsAbleToDeleteSingleImages."},
      {56, "INTERNAL ERROR - Failure to return property IndexedZoomPosition."},
      {57, "INTERNAL ERROR - Failure to return property CaptureDelaySECs."},
      {58, "INTERNAL ERROR - Failure to return property PictureQuality."},
      {59, "INTERNAL ERROR - Failure to return property CurImagePictureQuality."},
      {60, "The Camera ID provided exceeds the maximum ID length of 32 characters."},
      {61, "INTERNAL ERROR - Failure to return property NumCurImageResolutions."},
      {62, "The date provided to the DateTime property was invalid."},
      {63, "INTERNAL ERROR - Failure to return property FirmwareVersionString."},
      {65, "INTERNAL ERROR - Failure to return property ImagesRemainingOnPCCard."},
      {87, "INTERNAL ERROR - Failure to return property NumCaptureTimerDelay."},
      {88, "INTERNAL ERROR - Failure to return property IndexedCaptureTimerDelays."},
      {96, "INTERNAL ERROR - The method Get/SetCurrentImageNum of the IOSRSelectImage interface failed."},
      {97, "INTERNAL ERROR - Failure to return property CurImageHorzResolution."},
      {98, "INTERNAL ERROR - Failure to return property CurImageVertResolution."},
      {99, "INTERNAL ERROR - The method GetResolutionPairs of the FixedResolution interface failed during attempt to "
           "SelectCurImageResolution."},
      {100, "INTERNAL ERROR - Failure to return property CurImageResolution during attempt to "
            "SelectCurImageResolution."},
      {101, "INTERNAL ERROR - Failure to return property NumCameraResolutions during attempt to "
            "SelectCurImageResolution."},
      {102, "INTERNAL ERROR - Failure to return property CameraHorzResolution during attempt to "
            "SelectCurImageResolution."},
      {103, "INTERNAL ERROR - Failure to return property CameraVertResolution during attempt to "
            "SelectCurImageResolution."},
      {113, "Attempt to initialize camera with provided parameters failed.  Please check the input parameters to the "
            "InitControlForSpecificCamera method."},
      {120, "The CaptureFileType property only supports the following types: jpg(JPEG) and fpx(FlashPix)."},
      {173, "INTERNAL ERROR - Failure to return property ConnectionType."},
      {195, "INTERNAL ERROR - Failure to return property NumCameraAvailConnectionTypes."},
      {196, "INTERNAL ERROR - Failure to return property IndexedConnectionType."},
      {197, "The CloseObject method of the IOSRInputObject2 interface failed."},
      {250, "The attribute requested is not supported by the camera."},
      {350, "INTERNAL ERROR - Failure to allocate memory."},
      {351, "The SetCurrentFormat method of the IOSRImageFormat interface failed."},
  };
  // LastErrorString needs no InitControl, so the bare control is attached and nothing else is set
  // up.
  host.Attach(NewControl().Get());
  // The range runs from below zero to past the highest code, so negative numbers and unlisted
  // numbers are both checked for empty text, not only the listed ones.
  for (int code = -2; code <= 400; ++code) {
    auto it = texts.find(code);
    // A missing key maps to "", so a code outside the table that produced any text would fail here
    // with its number in the message.
    EXPECT_EQ(host.LastErrorString(code), it == texts.end() ? "" : it->second) << "code " << code;
  }
  // String identifiers are 16 bits wide: the number wraps.
  EXPECT_EQ(host.LastErrorString(65536 + 5), texts.at(5));
  // LastErrorString leaves LastError as it was.
  EXPECT_EQ(host.Call(u"InitCurCamera").hr, E_FAIL);
  // The failed InitCurCamera just set LastError to 5. Asking for the text of code 0 must not reset
  // it.
  EXPECT_EQ(host.LastErrorString(0), "No Error.");
  // Reading a text is a pure lookup: LastError still holds the 5 set before the LastErrorString
  // call.
  EXPECT_EQ(host.LastError(), 5);
}

// Before InitControl: the camera members fail with 7, the camera list with 5;
// a few members say otherwise.
TEST_F(Core, BeforeInitControlEveryMemberSaysWhatIsMissing) {
  host.Attach(NewControl().Get());
  // None of these needs an argument. Each touches the open camera, so before InitControl each
  // fails with 7 ("call InitCurCamera"), not with 5.
  const char16_t* needCamera[] = {u"BatteryLevel", u"TotalImages",       u"CurrentImage", u"NumCameraResolutions",
                                  u"DateTime",     u"CaptureFileType",   u"CameraID",     u"ImportResolutionSetting",
                                  u"CloseCurCamera", u"DeleteCurrentImage", u"DeleteAllImages"};
  for (const char16_t* name : needCamera) {
    EXPECT_EQ(host.Call(name).hr, E_FAIL);
    EXPECT_EQ(host.LastError(), 7);
  }
  // Some members need arguments to get past argument checking and reach the camera guard. The list
  // pairs each name with values of the right types.
  struct Case {
    const char16_t* name;
    std::initializer_list<Var> args;
  };
  const Case needCameraWithArgs[] = {
      {u"CopyCurImageToBMPFileSync", {1, u"x.bmp"}}, {u"CopyCurImageToClipboard", {1}}, {u"TakePicture", {1}},
      {u"CurImageHorzResolution", {1}}, {u"IndexedZoomPosition", {Var::I2(0)}}};
  for (const Case& c : needCameraWithArgs) {
    EXPECT_EQ(host.Call(c.name, c.args).hr, E_FAIL);
    EXPECT_EQ(host.LastError(), 7);
  }
  // A property put goes through the same camera guard as a get.
  EXPECT_EQ(host.Put(u"FlashMode", Var::I2(1)), E_FAIL);
  EXPECT_EQ(host.LastError(), 7);

  // These members work on the camera list, which InitControl builds, so they report 5 rather than
  // 7.
  for (const char16_t* name : {u"CurCamera", u"InitCurCamera"}) {
    EXPECT_EQ(host.Call(name).hr, E_FAIL);
    EXPECT_EQ(host.LastError(), 5);
  }
  EXPECT_EQ(host.Call(u"CameraDescription", {1}).hr, E_FAIL);
  EXPECT_EQ(host.LastError(), 5);
  // Choosing a camera by number also needs the list, even though the number given is valid in
  // range.
  EXPECT_EQ(host.Put(u"CurCamera", 1), E_FAIL);
  EXPECT_EQ(host.LastError(), 5);

  // NumCamAvailable answers before InitControl with an empty count. It also clears LastError,
  // which was 5 from the put above.
  Result r = host.Get(u"NumCamAvailable");
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.value.Long(), 0);
  EXPECT_EQ(host.LastError(), 0);

  // No guard, and LastError untouched.
  EXPECT_EQ(host.Call(u"InitCurCamera").hr, E_FAIL);
  // TimeDisplayIn24HourMode returns 1 with no camera at all. The next lines show that GetHubObject
  // fails without writing LastError, which still holds the 5 from InitCurCamera.
  r = host.Get(u"TimeDisplayIn24HourMode");
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.value.Long(), 1);
  EXPECT_EQ(host.Call(u"GetHubObject").hr, E_FAIL);
  EXPECT_EQ(host.LastError(), 5);

  // CameraType has a fallback answer naming both models while no camera is open, and it reports
  // success by setting LastError to 0.
  r = host.Get(u"CameraType");
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.value.Narrow(), "OSTREL VX400/VX410");
  EXPECT_EQ(host.LastError(), 0);

  // ImageHandle fails with its own code 22 instead of the guard codes, and CancelOperation
  // succeeds yet leaves 17 ("canceled") in LastError.
  EXPECT_EQ(host.Get(u"ImageHandle").hr, E_FAIL);
  EXPECT_EQ(host.LastError(), 22);
  EXPECT_EQ(host.Call(u"CancelOperation").hr, S_OK);
  EXPECT_EQ(host.LastError(), 17);
}

TEST_F(Core, BrokerModeListsTheCamerasAndOpensTheChosenOne) {
  // Each pair is a port number and a model. The list the control builds keeps this order, so
  // camera 1 is the VX410 on port 2 and camera 2 the VX400 on port 5.
  WriteConf({{2, "VX410"}, {5, "VX400"}});
  host.Attach(NewControl().Get());
  ASSERT_EQ(host.Call(u"InitControl").hr, S_OK);
  EXPECT_EQ(host.Get(u"NumCamAvailable").value.Long(), 2);
  // InitControl selects the first listed camera but does not open it.
  EXPECT_EQ(host.Get(u"CurCamera").value.Long(), 1);
  EXPECT_EQ(host.Get(u"CameraDescription", {1}).value.Narrow(), Description(106, 2));
  EXPECT_EQ(host.Get(u"CameraDescription", {2}).value.Narrow(), Description(105, 5));
  // Numbers are 1-based. 0 and -1 fall below the range and 3 is one past the two cameras, so every
  // one gives code 4.
  for (int bad : {0, 3, -1}) {
    EXPECT_EQ(host.Get(u"CameraDescription", {bad}).hr, E_FAIL);
    EXPECT_EQ(host.LastError(), 4);
    EXPECT_EQ(host.Put(u"CurCamera", bad), E_FAIL);
    EXPECT_EQ(host.LastError(), 4);
    // A rejected put leaves the earlier choice in place.
    EXPECT_EQ(host.Get(u"CurCamera").value.Long(), 1);  // unchanged
  }
  // No camera is open yet.
  EXPECT_EQ(host.Get(u"CameraType").value.Narrow(), "OSTREL VX400/VX410");

  // Choosing camera 2 and opening it must reach the VX400 entry, which the reported type and port
  // 5 confirm.
  ASSERT_EQ(host.Put(u"CurCamera", 2), S_OK);
  ASSERT_EQ(host.Call(u"InitCurCamera").hr, S_OK) << host.LastError();
  EXPECT_EQ(host.Get(u"CameraType").value.Narrow(), "OSTREL VX400");
  EXPECT_EQ(host.Get(u"SerialPortNumber").value.Long(), 5);

  // Choosing again closes the open camera.
  ASSERT_EQ(host.Put(u"CurCamera", 1), S_OK);
  // Putting CurCamera, even to a valid number, closes the open camera first. Until InitCurCamera
  // runs again every camera member fails with 7.
  EXPECT_EQ(host.Get(u"BatteryLevel").hr, E_FAIL);
  EXPECT_EQ(host.LastError(), 7);
  ASSERT_EQ(host.Call(u"InitCurCamera").hr, S_OK) << host.LastError();
  EXPECT_EQ(host.Get(u"CameraType").value.Narrow(), "OSTREL VX410");
  EXPECT_EQ(host.Get(u"SerialPortNumber").value.Long(), 2);
  // Opening again while open re-creates the camera object.
  ASSERT_EQ(host.Call(u"InitCurCamera").hr, S_OK) << host.LastError();
  // After a second InitCurCamera on the same choice the new camera object still points at port 2.
  EXPECT_EQ(host.Get(u"SerialPortNumber").value.Long(), 2);

  // Closing keeps the list; the camera must be chosen again.
  EXPECT_EQ(host.Call(u"CloseCurCamera").hr, S_OK);
  EXPECT_EQ(host.LastError(), 0);
  // After CloseCurCamera the choice reads -1, while the list of two stays, so InitCurCamera fails
  // to create a camera (6).
  EXPECT_EQ(host.Get(u"CurCamera").value.Long(), -1);
  EXPECT_EQ(host.Get(u"NumCamAvailable").value.Long(), 2);
  EXPECT_EQ(host.Call(u"InitCurCamera").hr, E_FAIL);
  EXPECT_EQ(host.LastError(), 6);
  // Closing twice is an error: the second close finds no open camera and reports 7.
  EXPECT_EQ(host.Call(u"CloseCurCamera").hr, E_FAIL);
  EXPECT_EQ(host.LastError(), 7);
}

TEST_F(Core, WithoutCamerasTheListIsEmptyAndNothingOpens) {
  // An empty configuration gives the broker no cameras to list.
  WriteConf({});
  host.Attach(NewControl().Get());
  ASSERT_EQ(host.Call(u"InitControl").hr, S_OK);
  EXPECT_EQ(host.Get(u"NumCamAvailable").value.Long(), 0);
  // With nothing listed there is no first camera to select, so the choice reads -1 and opening
  // fails with 6.
  EXPECT_EQ(host.Get(u"CurCamera").value.Long(), -1);
  EXPECT_EQ(host.Call(u"InitCurCamera").hr, E_FAIL);
  EXPECT_EQ(host.LastError(), 6);
  // InitControl again starts afresh and finds the camera added meanwhile.
  WriteConf({{3, "VX410"}});
  // A second InitControl rebuilds the list from the configuration as it is now, so the camera
  // written in between shows up as camera 1.
  ASSERT_EQ(host.Call(u"InitControl").hr, S_OK);
  EXPECT_EQ(host.Get(u"NumCamAvailable").value.Long(), 1);
  EXPECT_EQ(host.Get(u"CameraDescription", {1}).value.Narrow(), Description(106, 3));
}

// A camera whose port lock another holder has is listed, but not available.
TEST_F(Core, ACameraInUseIsListedButNotAvailable) {
  WriteConf({{2, "VX410"}, {5, "VX400"}});
  // Holding a mutex under this name marks the port-2 VX410 as taken by another holder before the
  // control looks.
  HANDLE held = CreateMutexA(nullptr, FALSE, "2VX410CAMERA");
  ASSERT_NE(held, nullptr);
  host.Attach(NewControl().Get());
  ASSERT_EQ(host.Call(u"InitControl").hr, S_OK);
  // Only one camera counts as available, yet CameraDescription still answers for number 2. The
  // description list covers every listed device.
  EXPECT_EQ(host.Get(u"NumCamAvailable").value.Long(), 1);
  EXPECT_EQ(host.Get(u"CameraDescription", {2}).value.Narrow(), Description(105, 5));
  // The available camera is the first to choose from.
  ASSERT_EQ(host.Call(u"InitCurCamera").hr, S_OK) << host.LastError();
  // The default choice skips the taken port-2 camera and opens the one on port 5.
  EXPECT_EQ(host.Get(u"SerialPortNumber").value.Long(), 5);
  // Number 2 is in the device list but beyond the available one.
  EXPECT_EQ(host.Put(u"CurCamera", 2), S_OK);
  // The put accepts 2 because the device list has two entries. Opening then fails with 6, because
  // only one camera is available.
  EXPECT_EQ(host.Call(u"InitCurCamera").hr, E_FAIL);
  EXPECT_EQ(host.LastError(), 6);
  // The mutex is released so the port is free again for the tests after this one.
  CloseHandle(held);
}

// The arguments are the port number, the serial speed and the connection type, in that order.
// Dispatch names them PortNumber first and ConnectionType third.
TEST_F(Core, DirectModeOpensTheGivenPort) {
  WriteConf({{2, "VX410"}, {4, "VX400"}});
  host.Attach(NewControl().Get());
  // A port without a camera.
  EXPECT_EQ(host.Call(u"InitControlForSpecificCamera", {Var::I2(3), 9600, Var::I2(0)}).hr, E_UNEXPECTED);
  // A failed probe reports 113 with E_UNEXPECTED, and CurCamera answering with 5 shows the control
  // stays uninitialised.
  EXPECT_EQ(host.LastError(), 113);
  EXPECT_EQ(host.Get(u"CurCamera").hr, E_FAIL);
  EXPECT_EQ(host.LastError(), 5);

  ASSERT_EQ(host.Call(u"InitControlForSpecificCamera", {Var::I2(4), 19200, Var::I2(1)}).hr, S_OK)
      << host.LastError();
  // A successful direct open builds a one-entry list holding the opened camera, already selected
  // and open.
  EXPECT_EQ(host.Get(u"NumCamAvailable").value.Long(), 1);
  EXPECT_EQ(host.Get(u"CurCamera").value.Long(), 1);
  EXPECT_EQ(host.Get(u"CameraDescription", {1}).value.Narrow(), Description(105, 4));
  EXPECT_EQ(host.Get(u"CameraType").value.Narrow(), "OSTREL VX400");
  // The speed passed in is what the open camera reports back.
  EXPECT_EQ(host.Get(u"SerialPortSpeed").value.Long(), 19200);
  // The one camera: choosing is accepted and changes nothing; there is no
  // broker to open through.
  EXPECT_EQ(host.Put(u"CurCamera", 1), S_OK);
  // BatteryLevel succeeding after the put shows that choosing the one camera again does not close
  // it, unlike broker mode.
  EXPECT_EQ(host.Get(u"BatteryLevel").hr, S_OK);
  // Any number other than 1 is outside the one-entry list and gives 4.
  EXPECT_EQ(host.Put(u"CurCamera", 2), E_FAIL);
  EXPECT_EQ(host.LastError(), 4);
  // Without a broker InitCurCamera treats the control as uninitialised and reports 5, not 6.
  EXPECT_EQ(host.Call(u"InitCurCamera").hr, E_FAIL);
  EXPECT_EQ(host.LastError(), 5);

  // Closing leaves the control uninitialised.
  EXPECT_EQ(host.Call(u"CloseCurCamera").hr, S_OK);
  // After a direct-mode close both the list and the initialised state are gone: CurCamera gives 5
  // and the count is 0.
  EXPECT_EQ(host.Get(u"CurCamera").hr, E_FAIL);
  EXPECT_EQ(host.LastError(), 5);
  EXPECT_EQ(host.Get(u"NumCamAvailable").value.Long(), 0);
}

// The description comes from the device key's "UserDescription" when there is
// one; a port outside 1..9 is probed as port 0.
TEST_F(Core, DirectModeDescriptionAndProbedPort) {
  WriteConf({{1, "VX410"}});
  HKEY key = nullptr;
  // A device key under the control's CLSID is created here. The control reads a UserDescription
  // value from it.
  std::string path = "CLSID\\{3421E42E-B29B-4B12-AC4E-6E419C062E28}\\Devices\\1-0-0-0";
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char text[] = "Kitchen camera";
  // sizeof text counts the terminating NUL, so the stored REG_SZ value is properly terminated.
  RegSetValueExA(key, "UserDescription", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
  RegCloseKey(key);

  host.Attach(NewControl().Get());
  // A speed of 0 is accepted on port 1. The description then comes from the registry value instead
  // of the built text.
  ASSERT_EQ(host.Call(u"InitControlForSpecificCamera", {Var::I2(1), 0, Var::I2(0)}).hr, S_OK) << host.LastError();
  EXPECT_EQ(host.Get(u"CameraDescription", {1}).value.Narrow(), "Kitchen camera");

  // The simulated driver knows no port 0.
  EXPECT_EQ(host.Call(u"InitControlForSpecificCamera", {Var::I2(20), 9600, Var::I2(0)}).hr, E_UNEXPECTED);
  // Port 20 is outside 1..9, so the probe uses port 0. The simulated driver has no port 0, so the
  // probe fails with 113.
  EXPECT_EQ(host.LastError(), 113);
}

// A camera that cannot be opened: the control holds nothing of it.
TEST_F(Core, ACameraThatWillNotOpenLeavesNothingOpen) {
  WriteConf({{2, "VX410"}});
  host.Attach(NewControl().Get());
  ASSERT_EQ(host.Call(u"InitControl").hr, S_OK);
  // The injected fault hits only the next camera open: the following InitCurCamera succeeds with
  // no further changes.
  SetFault("VX410_OpenCamera", -1002, 1);
  // A failed open reports 6, and the 7 after it shows no half-open camera was kept.
  EXPECT_EQ(host.Call(u"InitCurCamera").hr, E_FAIL);
  EXPECT_EQ(host.LastError(), 6);
  EXPECT_EQ(host.Get(u"BatteryLevel").hr, E_FAIL);
  EXPECT_EQ(host.LastError(), 7);
  // The list survives; the next try opens.
  EXPECT_EQ(host.Get(u"NumCamAvailable").value.Long(), 1);
  // The retry opens the same listed camera, so a failed open does not disturb the list or the
  // choice.
  ASSERT_EQ(host.Call(u"InitCurCamera").hr, S_OK) << host.LastError();

  // The same in direct mode, where the probe opens first.
  SetFault("VX410_OpenCamera", -1002, 1);
  // In direct mode the probe itself is the open that fails, so the error is the probe's 113 with
  // E_UNEXPECTED, not 6.
  EXPECT_EQ(host.Call(u"InitControlForSpecificCamera", {Var::I2(2), 0, Var::I2(0)}).hr, E_UNEXPECTED);
  EXPECT_EQ(host.LastError(), 113);
}

// A broker or camera class the registry no longer knows cannot be made.
TEST_F(Core, ClassesTheRegistryDoesNotKnowCannotBeMade) {
  // Deleting a class's InprocServer32 subkey leaves its CLSID key in place but gives the registry
  // no in-process server to load.
  auto forget = [](REFCLSID clsid) {
    OLECHAR wide[CHARS_IN_GUID];
    // CHARS_IN_GUID counts the braces and the NUL, so the buffer holds the whole braced GUID text.
    StringFromGUID2(clsid, wide, CHARS_IN_GUID);
    std::string key = "CLSID\\";
    // GUID text is plain ASCII, so narrowing each wide character keeps it intact for the narrow
    // registry call.
    for (int i = 0; wide[i]; ++i) key += static_cast<char>(wide[i]);
    ASSERT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, (key + "\\InprocServer32").c_str()), ERROR_SUCCESS);
  };
  forget(CLSID_VX410Broker);
  host.Attach(NewControl().Get());
  // Without a broker class InitControl fails with 1 and leaves no list, so the count reads 0.
  EXPECT_EQ(host.Call(u"InitControl").hr, E_FAIL);
  EXPECT_EQ(host.LastError(), 1);
  EXPECT_EQ(host.Get(u"NumCamAvailable").value.Long(), 0);
  // Direct mode needs no broker.
  ASSERT_EQ(host.Call(u"InitControlForSpecificCamera", {Var::I2(1), 0, Var::I2(0)}).hr, S_OK) << host.LastError();

  forget(CLSID_VX410Camera);
  // Here the class-not-registered HRESULT reaches the caller unchanged, while LastError says 6. No
  // camera is left open, so BatteryLevel gives 7.
  EXPECT_EQ(host.Call(u"InitControlForSpecificCamera", {Var::I2(1), 0, Var::I2(0)}).hr, REGDB_E_CLASSNOTREG);
  EXPECT_EQ(host.LastError(), 6);
  EXPECT_EQ(host.Get(u"BatteryLevel").hr, E_FAIL);
  EXPECT_EQ(host.LastError(), 7);
}

TEST_F(Core, AFailedCloseIsReportedAndStillCloses) {
  WriteConf({{2, "VX410"}});
  OpenBroker();
  // A camera open through the broker lets the close reach the camera's close, so the injected
  // fault turns into code 197 rather than 7.
  SetFault("VX410_CloseCamera", -1002, 1);
  EXPECT_EQ(host.Call(u"CloseCurCamera").hr, E_FAIL);
  EXPECT_EQ(host.LastError(), 197);
  // The camera is dropped even though its close failed, so the next member finds nothing open.
  EXPECT_EQ(host.Get(u"BatteryLevel").hr, E_FAIL);
  EXPECT_EQ(host.LastError(), 7);

  // In direct mode the code survives the clean-up.
  host.Call(u"InitControlForSpecificCamera", {Var::I2(2), 0, Var::I2(0)});
  SetFault("VX410_CloseCamera", -1002, 1);
  // A direct-mode close also uninitialises the control, yet the 197 from the failed close is what
  // LastError keeps.
  EXPECT_EQ(host.Call(u"CloseCurCamera").hr, E_FAIL);
  EXPECT_EQ(host.LastError(), 197);
}

TEST_F(Core, GetHubObjectHandsOutTheCamera) {
  OpenBroker();
  Result r = host.Call(u"GetHubObject");
  ASSERT_EQ(r.hr, S_OK);
  // The camera comes back as a VT_UNKNOWN value, so its pointer is read from punkVal.
  ASSERT_EQ(r.value.vt(), VT_UNKNOWN);
  IUnknown* camera = (*r.value).punkVal;
  ASSERT_NE(camera, nullptr);
  ComPtr<IOSRSelectImage> select;
  // The returned object is the camera itself: it answers IOSRSelectImage, and its image count
  // matches the control's TotalImages.
  ASSERT_EQ(camera->QueryInterface(IID_IOSRSelectImage, select.ReleaseAndGetVoidAddressOf()), S_OK);
  LONG count = 0;
  EXPECT_EQ(select->GetImageCount(&count), S_OK);
  EXPECT_EQ(count, host.Get(u"TotalImages").value.Long());

  // IOSRAccessHubObject gives the same object.
  ComPtr<IOSRAccessHubObject> access;
  // The control also exposes the camera through IOSRAccessHubObject, which is queried from the
  // control's own IUnknown.
  ASSERT_EQ(host.Control()->QueryInterface(IID_IOSRAccessHubObject, access.ReleaseAndGetVoidAddressOf()), S_OK);
  ComPtr<IUnknown> same;
  ASSERT_EQ(access->GetHubObject(same.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IUnknown> identity;
  // COM only guarantees identity for IUnknown, so the camera's IUnknown is queried and compared
  // with what IOSRAccessHubObject returned.
  ASSERT_EQ(camera->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddressOf()), S_OK);
  EXPECT_EQ(same.Get(), identity.Get());

  EXPECT_EQ(host.Call(u"CloseCurCamera").hr, S_OK);
  // Once the camera is closed the hub accessor fails and writes null into its out pointer, so no
  // stale reference remains.
  EXPECT_EQ(access->GetHubObject(same.ReleaseAndGetAddressOf()), E_FAIL);
  EXPECT_EQ(same.Get(), nullptr);
}

}  // namespace
}  // namespace controltest
