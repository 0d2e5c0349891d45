// The control's type library as data: every member of IVX410ActiveX in slot
// order, the events, IOSRAccessHubObject and the coclass.
#include "control/member_table.h"

#include <iterator>

#include "control/vx410_interfaces.h"

using namespace vx410::members;

namespace {

// Short names for the three invocation kinds of the table. A property's get and put entries share
// one DISPID and one name and differ only in this kind.
constexpr INVOKEKIND kFunc = INVOKE_FUNC;
// A get entry with an index parameter, such as CameraDescription with lCamNumber, is a
// parameterised property: the index is an in-parameter and the value is the result.
constexpr INVOKEKIND kGet = INVOKE_PROPERTYGET;
// A put entry takes the new value as its single named parameter, newVal, which GetNames reports
// after the property name.
constexpr INVOKEKIND kPut = INVOKE_PROPERTYPUT;

using I = IVX410ActiveX;

// Position in this array sets the vtable slot: entry i is slot 7 + i, so InitControl is slot 7,
// right after IDispatch, at offset 56 with 8-byte pointers. Moving or dropping an entry shifts the
// offset of every later member. Each entry's types come from its method's signature, and the names
// given must match its in-parameters in number (three for InitControlForSpecificCamera, none for
// InitControl), or the build stops. DISPIDs are separate from position and need not be contiguous:
// 41 is followed by 44.
constexpr VX410MemberDesc kActiveXMembers[] = {
    // Camera choice, opening and the error model.
    Member<&I::InitControl>(1, kFunc, u"InitControl", u"Finds the cameras on serial ports 1 to 9 through the device broker."),
    Member<&I::InitControlForSpecificCamera>(2, kFunc, u"InitControlForSpecificCamera", u"Opens the camera on one given serial port, without the broker.", u"PortNumber", u"PortSpeed", u"ConnectionType"),
    Member<&I::get_LastError>(3, kGet, u"LastError", u"Code of the last failure; 0 after a successful call."),
    Member<&I::get_NumCamAvailable>(4, kGet, u"NumCamAvailable", u"Number of cameras found that no other program is using."),
    Member<&I::get_LastErrorString>(5, kGet, u"LastErrorString", u"Text of an error code.", u"lError"),
    Member<&I::get_CameraDescription>(6, kGet, u"CameraDescription", u"Description of a camera found (1-based).", u"lCamNumber"),
    Member<&I::get_CurCamera>(7, kGet, u"CurCamera", u"Number of the chosen camera (1-based); -1 when none."),
    Member<&I::put_CurCamera>(7, kPut, u"CurCamera", u"Number of the chosen camera (1-based); -1 when none.", u"newVal"),
    Member<&I::get_CameraType>(8, kGet, u"CameraType", u"Model of the open camera."),
    Member<&I::InitCurCamera>(9, kFunc, u"InitCurCamera", u"Opens the chosen camera."),
    // Pictures and resolutions.
    Member<&I::get_TotalImages>(10, kGet, u"TotalImages", u"Number of pictures in the camera."),
    Member<&I::get_NumCurImageResolutions>(11, kGet, u"NumCurImageResolutions", u"Number of resolutions of the current picture."),
    Member<&I::get_CurrentImage>(12, kGet, u"CurrentImage", u"Number of the current picture (1-based)."),
    Member<&I::put_CurrentImage>(12, kPut, u"CurrentImage", u"Number of the current picture (1-based).", u"newVal"),
    Member<&I::get_CurImageHorzResolution>(13, kGet, u"CurImageHorzResolution", u"Width of a resolution of the current picture.", u"lResNum"),
    Member<&I::get_CurImageVertResolution>(14, kGet, u"CurImageVertResolution", u"Height of a resolution of the current picture.", u"lResNum"),
    Member<&I::CopyCurImageToClipboard>(15, kFunc, u"CopyCurImageToClipboard", u"Copies the current picture to the clipboard, in the background.", u"lResNum"),
    Member<&I::CancelOperation>(16, kFunc, u"CancelOperation", u"Cancels the copy running in the background."),
    Member<&I::get_NumCameraResolutions>(17, kGet, u"NumCameraResolutions", u"Number of resolutions the camera takes pictures in."),
    Member<&I::get_CameraHorzResolution>(18, kGet, u"CameraHorzResolution", u"Width of a resolution of the camera.", u"lResNum"),
    Member<&I::get_CameraVertResolution>(19, kGet, u"CameraVertResolution", u"Height of a resolution of the camera.", u"lResNum"),
    Member<&I::TakePicture>(20, kFunc, u"TakePicture", u"Takes a picture (0 camera setting, 1 standard, 2 high resolution).", u"lResNum"),
    Member<&I::CopyCurImageToBMPFile>(21, kFunc, u"CopyCurImageToBMPFile", u"Copies the current picture to a BMP file, in the background.", u"lResNum", u"sFileName"),
    Member<&I::DeleteAllImages>(22, kFunc, u"DeleteAllImages", u"Deletes every picture, in the background."),
    Member<&I::CopyCurImageToHGLOBAL>(23, kFunc, u"CopyCurImageToHGLOBAL", u"Copies the current picture to a global memory block, in the background.", u"lResNum"),
    Member<&I::get_ImageHandle>(24, kGet, u"ImageHandle", u"Hands over the global memory block of the last copy."),
    // Camera status and settings.
    Member<&I::get_IsPresent>(25, kGet, u"IsPresent", u"Whether the camera answers."),
    Member<&I::get_BatteryLevel>(26, kGet, u"BatteryLevel", u"Battery level."),
    Member<&I::get_IsPCCardSupported>(27, kGet, u"IsPCCardSupported", u"Whether the camera takes a picture card."),
    Member<&I::get_IsPCCardPresent>(28, kGet, u"IsPCCardPresent", u"Whether a picture card is inserted."),
    Member<&I::get_NumImagesOnPCCard>(29, kGet, u"NumImagesOnPCCard", u"Number of pictures on the card."),
    Member<&I::get_FlashMode>(30, kGet, u"FlashMode", u"Flash mode (0, 1, 2, 4 or 5)."),
    Member<&I::put_FlashMode>(30, kPut, u"FlashMode", u"Flash mode (0, 1, 2, 4 or 5).", u"newVal"),
    Member<&I::get_NumImagesRemainingOnPCCard>(31, kGet, u"NumImagesRemainingOnPCCard", u"Number of pictures that can still be taken."),
    Member<&I::get_IsACAdapterPresent>(32, kGet, u"IsACAdapterPresent", u"Whether the mains adapter is connected."),
    Member<&I::get_CameraID>(33, kGet, u"CameraID", u"The camera's name, at most 32 characters."),
    Member<&I::put_CameraID>(33, kPut, u"CameraID", u"The camera's name, at most 32 characters.", u"newVal"),
    Member<&I::get_SerialPortNumber>(34, kGet, u"SerialPortNumber", u"Serial port of the camera."),
    Member<&I::get_SerialPortSpeed>(35, kGet, u"SerialPortSpeed", u"Speed of the serial line in baud."),
    Member<&I::get_FirmwareVersionNumber>(36, kGet, u"FirmwareVersionNumber", u"Firmware version as a number."),
    Member<&I::get_CurImageName>(37, kGet, u"CurImageName", u"File name of the current picture."),
    Member<&I::get_DateTime>(38, kGet, u"DateTime", u"The camera's clock."),
    Member<&I::put_DateTime>(38, kPut, u"DateTime", u"The camera's clock.", u"newVal"),
    Member<&I::get_TimeDisplayIn24HourMode>(39, kGet, u"TimeDisplayIn24HourMode", u"Whether the camera shows the time in 24-hour form (always 1)."),
    Member<&I::get_FocusMode>(40, kGet, u"FocusMode", u"Focus mode (0 or 2); VX410 only."),
    Member<&I::put_FocusMode>(40, kPut, u"FocusMode", u"Focus mode (0 or 2); VX410 only.", u"newVal"),
    Member<&I::get_FlashIsCharged>(41, kGet, u"FlashIsCharged", u"Whether the flash is charged."),
    Member<&I::get_CaptureFileType>(44, kGet, u"CaptureFileType", u"File type of new pictures: jpg or fpx."),
    Member<&I::put_CaptureFileType>(44, kPut, u"CaptureFileType", u"File type of new pictures: jpg or fpx.", u"newVal"),
    Member<&I::get_ExposureCompValue>(45, kGet, u"ExposureCompValue", u"Exposure compensation (-20 to 20)."),
    Member<&I::put_ExposureCompValue>(45, kPut, u"ExposureCompValue", u"Exposure compensation (-20 to 20).", u"newVal"),
    Member<&I::get_ZoomPositionMMs>(46, kGet, u"ZoomPositionMMs", u"Zoom position in millimetres; VX410 only."),
    Member<&I::put_ZoomPositionMMs>(46, kPut, u"ZoomPositionMMs", u"Zoom position in millimetres; VX410 only.", u"newVal"),
    Member<&I::get_CurImageFileType>(47, kGet, u"CurImageFileType", u"File type of the current picture: jpg or fpx."),
    Member<&I::get_CurImageFlashUsed>(48, kGet, u"CurImageFlashUsed", u"Whether the flash fired for the current picture."),
    Member<&I::get_CurImageFlashMode>(49, kGet, u"CurImageFlashMode", u"Flash mode of the current picture."),
    Member<&I::get_CurImageLightValue>(50, kGet, u"CurImageLightValue", u"Light value of the current picture."),
    Member<&I::get_CurImageExposureCompValue>(51, kGet, u"CurImageExposureCompValue", u"Exposure compensation of the current picture."),
    Member<&I::get_CurImageManualExposure>(52, kGet, u"CurImageManualExposure", u"Exposure time of the current picture in milliseconds."),
    Member<&I::get_CurImageFStop>(53, kGet, u"CurImageFStop", u"Aperture of the current picture."),
    Member<&I::get_CurImageFocusMode>(54, kGet, u"CurImageFocusMode", u"Focus mode of the current picture; VX410 only."),
    Member<&I::get_CurImageZoomPositionMMs>(55, kGet, u"CurImageZoomPositionMMs", u"Zoom position of the current picture; VX410 only."),
    Member<&I::get_CurImageCaptureBatteryLevel>(56, kGet, u"CurImageCaptureBatteryLevel", u"Battery level when the current picture was taken."),
    Member<&I::get_CurImageTimeStamp>(57, kGet, u"CurImageTimeStamp", u"When the current picture was taken."),
    Member<&I::get_PCCardIsFormatted>(58, kGet, u"PCCardIsFormatted", u"Whether the picture card is formatted."),
    Member<&I::get_NumCameraZoomPositions>(59, kGet, u"NumCameraZoomPositions", u"Number of zoom positions; VX410 only."),
    Member<&I::get_IsAbleToDeleteSingleImages>(60, kGet, u"IsAbleToDeleteSingleImages", u"Whether single pictures can be deleted."),
    Member<&I::get_IndexedZoomPosition>(61, kGet, u"IndexedZoomPosition", u"A zoom position in millimetres (index 0 to 4); VX410 only.", u"sIndex"),
    Member<&I::get_CaptureDelaySECs>(62, kGet, u"CaptureDelaySECs", u"Self-timer delay in seconds (0 or 10)."),
    Member<&I::put_CaptureDelaySECs>(62, kPut, u"CaptureDelaySECs", u"Self-timer delay in seconds (0 or 10).", u"newVal"),
    Member<&I::DeleteCurrentImage>(63, kFunc, u"DeleteCurrentImage", u"Deletes the current picture."),
    Member<&I::get_PictureQuality>(64, kGet, u"PictureQuality", u"Quality of new pictures (1 to 3)."),
    Member<&I::put_PictureQuality>(64, kPut, u"PictureQuality", u"Quality of new pictures (1 to 3).", u"newVal"),
    Member<&I::get_CurImagePictureQuality>(65, kGet, u"CurImagePictureQuality", u"Quality of the current picture."),
    Member<&I::CopyCurImageToNativeFile>(66, kFunc, u"CopyCurImageToNativeFile", u"Copies the current picture's own file (JPEG or FlashPix), in the background.", u"sFileName"),
    Member<&I::get_FirmwareVersionString>(67, kGet, u"FirmwareVersionString", u"Firmware version as text."),
    Member<&I::get_NumCameraCaptureTimerDelays>(68, kGet, u"NumCameraCaptureTimerDelays", u"Number of self-timer delays."),
    Member<&I::get_IndexedCaptureTimerDelay>(69, kGet, u"IndexedCaptureTimerDelay", u"A self-timer delay (index 1 to the number of delays).", u"sIndex"),
    Member<&I::CloseCurCamera>(70, kFunc, u"CloseCurCamera", u"Closes the open camera."),
    ResultNamed(Member<&I::GetHubObject>(71, kFunc, u"GetHubObject", u"The camera object behind the control."), u"ppUnk"),
    Member<&I::get_ImportResolutionSetting>(72, kGet, u"ImportResolutionSetting", u"Resolution used by copies given -1; -1 when none."),
    Member<&I::put_ImportResolutionSetting>(72, kPut, u"ImportResolutionSetting", u"Resolution used by copies given -1; -1 when none.", u"newVal"),
    Member<&I::CopyCurImageToBMPFileSync>(73, kFunc, u"CopyCurImageToBMPFileSync", u"Copies the current picture to a BMP file.", u"lResNum", u"sFileName"),
    Member<&I::CopyCurImageToNativeFileSync>(74, kFunc, u"CopyCurImageToNativeFileSync", u"Copies the current picture's own file (JPEG or FlashPix).", u"sFileName"),
    Member<&I::CopyCurImageToClipboardSync>(75, kFunc, u"CopyCurImageToClipboardSync", u"Copies the current picture to the clipboard.", u"lResNum"),
    Member<&I::CopyCurImageToHGLOBALSync>(76, kFunc, u"CopyCurImageToHGLOBALSync", u"Copies the current picture to a global memory block.", u"lResNum"),
    Member<&I::get_ConnectionType>(77, kGet, u"ConnectionType", u"How the camera is connected (0 to 2)."),
    Member<&I::get_NumCameraAvailConnectionTypes>(78, kGet, u"NumCameraAvailConnectionTypes", u"Number of connection types the camera offers."),
    Member<&I::get_IndexedConnectionType>(79, kGet, u"IndexedConnectionType", u"A connection type the camera offers (index 1 to the number of types).", u"sIndex"),
};

// The events have no C++ interface: they are fired by DISPID.
constexpr VX410MemberDesc kEventMembers[] = {
    {DISPID_VX410_PROGRESS, kFunc, u"Progress", u"Progress of a background operation in percent; 100 when finished.", VT_EMPTY, nullptr, 1, {{u"sPercent", VT_I2}}, nullptr, nullptr},
    {DISPID_VX410_OPERATIONSTART, kFunc, u"OperationStart", u"A background operation has started.", VT_EMPTY, nullptr, 0, {}, nullptr, nullptr},
    {DISPID_VX410_OPERATIONCOMPLETE, kFunc, u"OperationComplete", u"A background operation has finished; LastError tells how.", VT_EMPTY, nullptr, 0, {}, nullptr, nullptr},
};

// IOSRAccessHubObject has one member after IUnknown's three methods, so GetHubObject is slot 3. As
// in IVX410ActiveX, its result is renamed from the default pVal to ppUnk, the name GetNames
// reports for the retval parameter in the vtable view.
constexpr VX410MemberDesc kHubMembers[] = {
    ResultNamed(Member<&IOSRAccessHubObject::GetHubObject>(1, kFunc, u"GetHubObject", u"The device object behind the control."), u"ppUnk"),
};

// The FDUAL flag is what makes the type information offer a second, vtable view through
// GetRefTypeOfImplType(-1). vtableBase 7 counts IDispatch's methods ahead of the first member. The
// count comes from std::size, so adding an entry needs no change here. There are no implemented
// interfaces, since only the coclass lists them.
constexpr VX410TypeDesc kActiveXType = {
    u"IVX410ActiveX", u"The VX410 camera control.", &IID_IVX410ActiveX, TKIND_DISPATCH,
    TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE, 7, kActiveXMembers,
    static_cast<WORD>(std::size(kActiveXMembers)), nullptr, 0};
// Without flags the event dispinterface is not dual. Its type information has only the dispatch
// view, gives its functions no vtable offsets and reports a 7-slot vtable. Invoke through it goes
// to the object's own IDispatch because its entries have no call.
constexpr VX410TypeDesc kEventsType = {
    u"_VX410Events", u"Events of the VX410 camera control.", &DIID__VX410Events, TKIND_DISPATCH, 0, 7,
    kEventMembers, static_cast<WORD>(std::size(kEventMembers)), nullptr, 0};
// A plain interface after IUnknown, hence vtableBase 3. The type information always shows it as
// the vtable view, with HRESULT returns and the result as an [out, retval] pointer.
constexpr VX410TypeDesc kHubType = {
    u"IOSRAccessHubObject", u"Access to the device object behind a control.", &IID_IOSRAccessHubObject,
    TKIND_INTERFACE, 0, 3, kHubMembers, static_cast<WORD>(std::size(kHubMembers)), nullptr, 0};

// The coclass's implemented interfaces, in the order GetRefTypeOfImplType and GetImplTypeFlags
// index them. IVX410ActiveX is the default incoming interface, _VX410Events is the default source
// whose events a container connects to, and IOSRAccessHubObject is neither.
constexpr VX410ImplTypeDesc kControlImpls[] = {
    {&kActiveXType, IMPLTYPEFLAG_FDEFAULT},
    {&kHubType, 0},
    {&kEventsType, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE},
};

// The coclass has no members and no vtable of its own, so GetTypeAttr reports 0 slots. Its GUID is
// the class id that CreateInstance passes to CoCreateInstance.
constexpr VX410TypeDesc kControlType = {
    u"VX410Camera", u"VX410 Camera ActiveX Control V1.0", &CLSID_VX410ActiveX, TKIND_COCLASS,
    TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL, 0, nullptr, 0, kControlImpls, static_cast<WORD>(std::size(kControlImpls))};

}  // namespace

// Each accessor returns the constant object itself, which lives for the whole program, so callers
// may keep the reference. The type information compares these addresses with the library list to
// find a type's position.
const VX410TypeDesc& VX410ActiveXType() { return kActiveXType; }
const VX410TypeDesc& VX410EventsType() { return kEventsType; }
const VX410TypeDesc& VX410HubObjectType() { return kHubType; }
const VX410TypeDesc& VX410ControlClassType() { return kControlType; }

// A type's position in this list is its index in the library and the upper bits of every HREFTYPE
// the type information hands out: 2 for _VX410Events, and 1 for the vtable view of IVX410ActiveX.
// Reordering the list changes those references. count must not be null, since it is written
// without a check.
const VX410TypeDesc* const* VX410LibraryTypes(UINT* count) {
  // A function-local static built once, pointing at the same objects the accessors above return.
  static const VX410TypeDesc* const kTypes[] = {&kActiveXType, &kEventsType, &kHubType, &kControlType};
  *count = static_cast<UINT>(std::size(kTypes));
  // The array lives for the program, so the pointer stays valid after return.
  return kTypes;
}
