// The control's error texts and camera model names.
#include "resources/control_resources.h"

#include <iterator>

#include "platform/resources.h"

namespace {

// String 10176 + code; codes without a text have no string.
#define ERROR_TEXT(code, text) {static_cast<WORD>(IDS_CONTROL_ERROR_BASE + (code)), text}

// Each ERROR_TEXT entry's id is 10176 plus the error code, narrowed to WORD. For example, code 17
// gives string 10193, and the largest, 351, gives 10527, well within 16 bits. Codes without an
// entry, such as 30 or 64, have no string 10206 or 10240. The two camera model names follow at
// 41255 and 41256. All ids are distinct and listed in ascending order. IDS_CAMERA_DESCRIPTION
// (41252) is not in this table.
const VX410StringResource kStrings[] = {
    ERROR_TEXT(0, "No Error."),
    ERROR_TEXT(1, "A broker can not be found this camera object.  The camera ActiveX control may be invalid."),
    ERROR_TEXT(2, "The broker for this camera could not be initialized.  You may need to reboot your computer and reset your camera to correct this problem."),
    ERROR_TEXT(3, "Camera enumeration failed.  You may need to reboot your computer and reset your camera to correct this problem."),
    ERROR_TEXT(4, "The specified camera number was not found.  Available cameras are 1 based."),
    ERROR_TEXT(5, "You must call InitControl before checking this property or calling this method!"),
    ERROR_TEXT(6, "The camera specified by the CurCamera property could not be created."),
    ERROR_TEXT(7, "You must call InitCurCamera before checking this property or calling this method!"),
    ERROR_TEXT(8, "A method on the IOSRSelectImage interface failed. The specified value may be out of range."),
    ERROR_TEXT(9, "INTERNAL ERROR - A method on the IOSRAttributes interface failed."),
    ERROR_TEXT(10, "The specified value is out of range."),
    ERROR_TEXT(11, "A value in the given method call is out of range."),
    ERROR_TEXT(12, "Unable to connect to the event sink at the beginning of an asynchronous operation."),
    ERROR_TEXT(13, "Unable to begin an asynchronous import operation."),
    ERROR_TEXT(14, "An asynchronous operation is already active - cannot start another one."),
    ERROR_TEXT(15, "INTERNAL ERROR - The specified operation is invalid."),
    ERROR_TEXT(16, "The image buffer could not be returned.  A communications error may have occurred."),
    ERROR_TEXT(17, "The current operation has been canceled."),
    ERROR_TEXT(18, "The picture could not be taken with the specified resolution.  The camera or card memory may be full."),
    ERROR_TEXT(19, "The specified file could not be created"),
    ERROR_TEXT(20, "The delete method failed."),
    ERROR_TEXT(21, "The DeleteAllImages method can not be cancelled."),
    ERROR_TEXT(22, "The image handle is not available at this time."),
    ERROR_TEXT(23, "This attribute is not supported by the VX400 Camera."),
    ERROR_TEXT(24, "INTERNAL ERROR - Failure to return property IsPresent."),
    ERROR_TEXT(25, "INTERNAL ERROR - Failure to return property BatteryLevel."),
    ERROR_TEXT(26, "INTERNAL ERROR - Failure to return property PCCardSupported."),
    ERROR_TEXT(27, "INTERNAL ERROR - Failure to return property PCCardPresent."),
    ERROR_TEXT(28, "INTERNAL ERROR - Failure to return property NumImagesOnPCCard."),
    ERROR_TEXT(29, "INTERNAL ERROR - Failure to return property FlashMode."),
    ERROR_TEXT(31, "INTERNAL ERROR - Failure to return property IsACAdapterPresent."),
    ERROR_TEXT(32, "INTERNAL ERROR - Failure to return property CameraID."),
    ERROR_TEXT(33, "INTERNAL ERROR - Failure to return property SerialPortNumber."),
    ERROR_TEXT(34, "INTERNAL ERROR - Failure to return property SerialPortSpeed."),
    ERROR_TEXT(35, "INTERNAL ERROR - Failure to return property FirmwareVersionNumber."),
    ERROR_TEXT(36, "INTERNAL ERROR - Failure to return property CurImageName."),
    ERROR_TEXT(37, "INTERNAL ERROR - Failure to return property DateTime."),
    ERROR_TEXT(38, "INTERNAL ERROR - Failure to return property FocusMode."),
    ERROR_TEXT(39, "INTERNAL ERROR - Failure to return property FlashIsCharged."),
    ERROR_TEXT(40, "INTERNAL ERROR - Failure to return property CaptureFileType."),
    ERROR_TEXT(41, "INTERNAL ERROR - Failure to return property ExposureCompValue."),
    ERROR_TEXT(42, "INTERNAL ERROR - Failure to return property ZoomPositionMMs."),
    ERROR_TEXT(43, "INTERNAL ERROR - Failure to return property CurImageFileType."),
    ERROR_TEXT(44, "INTERNAL ERROR - Failure to return property CurImageFlashUsed."),
    ERROR_TEXT(45, "INTERNAL ERROR - Failure to return property CurImageFlashMode."),
    ERROR_TEXT(46, "INTERNAL ERROR - Failure to return property CurImageLightValue."),
    ERROR_TEXT(47, "INTERNAL ERROR - Failure to return property CurImageExposureCompValue."),
    ERROR_TEXT(48, "INTERNAL ERROR - Failure to return property CurImageManualExposure."),
    ERROR_TEXT(49, "INTERNAL ERROR - Failure to return property CurImageFStop."),
    ERROR_TEXT(50, "INTERNAL ERROR - Failure to return property CurImageFocusMode."),
    ERROR_TEXT(51, "INTERNAL ERROR - Failure to return property CurImageZoomPos."),
    ERROR_TEXT(52, "INTERNAL ERROR - Failure to return property CurImageCaptureBatteryLevel."),
    ERROR_TEXT(53, "INTERNAL ERROR - Failure to return property CurImageTimeStamp."),
    ERROR_TEXT(54, "INTERNAL ERROR - Failure to return property PCCardIsFormatted."),
    ERROR_TEXT(55, "INTERNAL ERROR - Failure to return property IsAbleToDeleteSingleImages."),
    ERROR_TEXT(56, "INTERNAL ERROR - Failure to return property IndexedZoomPosition."),
    ERROR_TEXT(57, "INTERNAL ERROR - Failure to return property CaptureDelaySECs."),
    ERROR_TEXT(58, "INTERNAL ERROR - Failure to return property PictureQuality."),
    ERROR_TEXT(59, "INTERNAL ERROR - Failure to return property CurImagePictureQuality."),
    ERROR_TEXT(60, "The Camera ID provided exceeds the maximum ID length of 32 characters."),
    ERROR_TEXT(61, "INTERNAL ERROR - Failure to return property NumCurImageResolutions."),
    ERROR_TEXT(62, "The date provided to the DateTime property was invalid."),
    ERROR_TEXT(63, "INTERNAL ERROR - Failure to return property FirmwareVersionString."),
    ERROR_TEXT(65, "INTERNAL ERROR - Failure to return property ImagesRemainingOnPCCard."),
    ERROR_TEXT(87, "INTERNAL ERROR - Failure to return property NumCaptureTimerDelay."),
    ERROR_TEXT(88, "INTERNAL ERROR - Failure to return property IndexedCaptureTimerDelays."),
    ERROR_TEXT(96, "INTERNAL ERROR - The method Get/SetCurrentImageNum of the IOSRSelectImage interface failed."),
    ERROR_TEXT(97, "INTERNAL ERROR - Failure to return property CurImageHorzResolution."),
    ERROR_TEXT(98, "INTERNAL ERROR - Failure to return property CurImageVertResolution."),
    ERROR_TEXT(99, "INTERNAL ERROR - The method GetResolutionPairs of the FixedResolution interface failed during attempt to SelectCurImageResolution."),
    ERROR_TEXT(100, "INTERNAL ERROR - Failure to return property CurImageResolution during attempt to SelectCurImageResolution."),
    ERROR_TEXT(101, "INTERNAL ERROR - Failure to return property NumCameraResolutions during attempt to SelectCurImageResolution."),
    ERROR_TEXT(102, "INTERNAL ERROR - Failure to return property CameraHorzResolution during attempt to SelectCurImageResolution."),
    ERROR_TEXT(103, "INTERNAL ERROR - Failure to return property CameraVertResolution during attempt to SelectCurImageResolution."),
    ERROR_TEXT(113, "Attempt to initialize camera with provided parameters failed.  Please check the input parameters to the InitControlForSpecificCamera method."),
    ERROR_TEXT(120, "The CaptureFileType property only supports the following types: jpg(JPEG) and fpx(FlashPix)."),
    ERROR_TEXT(173, "INTERNAL ERROR - Failure to return property ConnectionType."),
    ERROR_TEXT(195, "INTERNAL ERROR - Failure to return property NumCameraAvailConnectionTypes."),
    ERROR_TEXT(196, "INTERNAL ERROR - Failure to return property IndexedConnectionType."),
    ERROR_TEXT(197, "The CloseObject method of the IOSRInputObject2 interface failed."),
    ERROR_TEXT(250, "The attribute requested is not supported by the camera."),
    ERROR_TEXT(350, "INTERNAL ERROR - Failure to allocate memory."),
    ERROR_TEXT(351, "The SetCurrentFormat method of the IOSRImageFormat interface failed."),
    {IDS_CAMERA_TYPE_VX400, "OSTREL VX400"},
    {IDS_CAMERA_TYPE_VX410, "OSTREL VX410"},
};

#undef ERROR_TEXT

}  // namespace

// Hands out the table above together with its length, which std::size computes at compile time as
// 85 entries: 83 error texts and two model names. count is dereferenced without a check, so it
// must not be null. This differs from the picture getters, which accept a null size. There is no
// call_once here: the table is a constant array that needs no drawing.
const VX410StringResource* ControlStrings(std::size_t* count) {
  *count = std::size(kStrings);
  // The pointer is to the first element of a namespace-scope array with static storage. It stays
  // valid for the whole program and is the same on every call. The elements are const, so a caller
  // reads the ids and texts but cannot change them.
  return kStrings;
}
