// The control's programming surface: the dual interface IVX410ActiveX (slots
// in the order of the member table in member_table.cpp, which is also the
// DISPID order), the events of the dispinterface _VX410Events and the
// framework's IOSRAccessHubObject. Their identifiers: vx410_ids.h.
#pragma once

#include "control/vx410_ids.h"
#include "platform/com.h"

// ---- events ------------------------------------------------------------------
constexpr DISPID DISPID_VX410_PROGRESS = 1;            // Progress(short sPercent)
// Event DISPIDs belong to the _VX410Events dispinterface alone, so they may repeat numbers that
// IVX410ActiveX also uses. OperationStart and OperationComplete carry no arguments, unlike
// Progress.
constexpr DISPID DISPID_VX410_OPERATIONSTART = 2;      // OperationStart()
constexpr DISPID DISPID_VX410_OPERATIONCOMPLETE = 3;   // OperationComplete()

// ---- IOSRAccessHubObject -----------------------------------------------------
// Hands out the device object (the camera) behind a control.
struct IOSRAccessHubObject : IUnknown {
  // Returns the device object as an IUnknown through ppUnk, which the caller can query for other
  // interfaces and, by COM rules, must release. IVX410ActiveX declares a method with the same name
  // and signature at DISPID 71.
  STDMETHOD(GetHubObject)(IUnknown** ppUnk) = 0;

 protected:
  // Protected and non-virtual, so no caller can delete an object through this interface; its
  // lifetime is left to the IUnknown reference count.
  ~IOSRAccessHubObject() = default;
};

// ---- IVX410ActiveX -------------------------------------------------------------
// Slot order is DISPID order, a property's get before its put. The member
// table (member_table.cpp) lists the same members in the same order with
// their names and DISPIDs; a test checks the two agree.
struct IVX410ActiveX : IDispatch {
  // Each STDMETHOD is a pure virtual method returning HRESULT in the COM calling convention. The
  // vtable therefore follows IDispatch's seven slots in exactly this declaration order. Inserting,
  // removing or reordering a line shifts every later slot, which breaks compiled clients and the
  // agreement with the member table.
  STDMETHOD(InitControl)() = 0;                                                                 // 1
  STDMETHOD(InitControlForSpecificCamera)(SHORT PortNumber, LONG PortSpeed, SHORT ConnectionType) = 0;  // 2
  // A getter returns its value through its last pointer argument, which Automation treats as the
  // return value; the HRESULT reports only success or failure.
  STDMETHOD(get_LastError)(LONG* pVal) = 0;                                                     // 3
  STDMETHOD(get_NumCamAvailable)(LONG* pVal) = 0;                                               // 4
  // A parameterized property: arguments before the out pointer are the index a script passes, here
  // the error code whose text is wanted, and for 6 the camera number.
  STDMETHOD(get_LastErrorString)(LONG lError, BSTR* pVal) = 0;                                  // 5
  // A returned BSTR is allocated by the callee and, under COM rules, freed by the caller with
  // SysFreeString.
  STDMETHOD(get_CameraDescription)(LONG lCamNumber, BSTR* pVal) = 0;                            // 6
  // A get and a put that share one DISPID form one read-write property. The get must stay directly
  // before its put, both here and in the member table.
  STDMETHOD(get_CurCamera)(LONG* pVal) = 0;                                                     // 7
  STDMETHOD(put_CurCamera)(LONG newVal) = 0;                                                    // 7
  STDMETHOD(get_CameraType)(BSTR* pVal) = 0;                                                    // 8
  STDMETHOD(InitCurCamera)() = 0;                                                               // 9
  STDMETHOD(get_TotalImages)(LONG* pVal) = 0;                                                   // 10
  STDMETHOD(get_NumCurImageResolutions)(LONG* pVal) = 0;                                        // 11
  STDMETHOD(get_CurrentImage)(LONG* pVal) = 0;                                                  // 12
  STDMETHOD(put_CurrentImage)(LONG newVal) = 0;                                                 // 12
  // Both resolution getters take the resolution number as the property's index, so 13 and 14 read
  // the two dimensions of one entry; 18 and 19 do the same for the camera's list counted by 17.
  STDMETHOD(get_CurImageHorzResolution)(LONG lResNum, LONG* pVal) = 0;                          // 13
  STDMETHOD(get_CurImageVertResolution)(LONG lResNum, LONG* pVal) = 0;                          // 14
  STDMETHOD(CopyCurImageToClipboard)(LONG lResNum) = 0;                                         // 15
  STDMETHOD(CancelOperation)() = 0;                                                             // 16
  STDMETHOD(get_NumCameraResolutions)(LONG* pVal) = 0;                                          // 17
  STDMETHOD(get_CameraHorzResolution)(LONG lResNum, LONG* pVal) = 0;                            // 18
  STDMETHOD(get_CameraVertResolution)(LONG lResNum, LONG* pVal) = 0;                            // 19
  STDMETHOD(TakePicture)(LONG lResNum) = 0;                                                     // 20
  // A BSTR passed in stays owned by the caller, so an implementation that keeps the name beyond
  // the call must copy it.
  STDMETHOD(CopyCurImageToBMPFile)(LONG lResNum, BSTR sFileName) = 0;                           // 21
  STDMETHOD(DeleteAllImages)() = 0;                                                             // 22
  STDMETHOD(CopyCurImageToHGLOBAL)(LONG lResNum) = 0;                                           // 23
  STDMETHOD(get_ImageHandle)(LONG* pVal) = 0;                                                   // 24
  STDMETHOD(get_IsPresent)(LONG* pVal) = 0;                                                     // 25
  // The out type is part of the binary contract: this property is SHORT while most counts and
  // flags are LONG, and changing either breaks compiled callers even though a script sees only a
  // number.
  STDMETHOD(get_BatteryLevel)(SHORT* pVal) = 0;                                                 // 26
  STDMETHOD(get_IsPCCardSupported)(LONG* pVal) = 0;                                             // 27
  STDMETHOD(get_IsPCCardPresent)(LONG* pVal) = 0;                                               // 28
  STDMETHOD(get_NumImagesOnPCCard)(LONG* pVal) = 0;                                             // 29
  STDMETHOD(get_FlashMode)(SHORT* pVal) = 0;                                                    // 30
  STDMETHOD(put_FlashMode)(SHORT newVal) = 0;                                                   // 30
  STDMETHOD(get_NumImagesRemainingOnPCCard)(LONG* pVal) = 0;                                    // 31
  STDMETHOD(get_IsACAdapterPresent)(LONG* pVal) = 0;                                            // 32
  STDMETHOD(get_CameraID)(BSTR* pVal) = 0;                                                      // 33
  STDMETHOD(put_CameraID)(BSTR newVal) = 0;                                                     // 33
  STDMETHOD(get_SerialPortNumber)(SHORT* pVal) = 0;                                             // 34
  STDMETHOD(get_SerialPortSpeed)(LONG* pVal) = 0;                                               // 35
  STDMETHOD(get_FirmwareVersionNumber)(LONG* pVal) = 0;                                         // 36
  STDMETHOD(get_CurImageName)(BSTR* pVal) = 0;                                                  // 37
  // DATE is the OLE Automation date, a double that counts days, with the time of day held in the
  // fraction; 38 reads and writes it and 57 only reads it.
  STDMETHOD(get_DateTime)(DATE* pVal) = 0;                                                      // 38
  STDMETHOD(put_DateTime)(DATE newVal) = 0;                                                     // 38
  STDMETHOD(get_TimeDisplayIn24HourMode)(LONG* pVal) = 0;                                       // 39
  STDMETHOD(get_FocusMode)(SHORT* pVal) = 0;                                                    // 40
  STDMETHOD(put_FocusMode)(SHORT newVal) = 0;                                                   // 40
  STDMETHOD(get_FlashIsCharged)(LONG* pVal) = 0;                                                // 41
  // The DISPIDs jump from 41 to 44, so 42 and 43 are unused, and the member table must skip them
  // in the same way.
  STDMETHOD(get_CaptureFileType)(BSTR* pVal) = 0;                                               // 44
  STDMETHOD(put_CaptureFileType)(BSTR newVal) = 0;                                              // 44
  STDMETHOD(get_ExposureCompValue)(SHORT* pVal) = 0;                                            // 45
  STDMETHOD(put_ExposureCompValue)(SHORT newVal) = 0;                                           // 45
  STDMETHOD(get_ZoomPositionMMs)(SHORT* pVal) = 0;                                              // 46
  STDMETHOD(put_ZoomPositionMMs)(SHORT newVal) = 0;                                             // 46
  STDMETHOD(get_CurImageFileType)(BSTR* pVal) = 0;                                              // 47
  STDMETHOD(get_CurImageFlashUsed)(LONG* pVal) = 0;                                             // 48
  STDMETHOD(get_CurImageFlashMode)(SHORT* pVal) = 0;                                            // 49
  // 50 and 53 are the only getters that return FLOAT; every other numeric property is SHORT or
  // LONG.
  STDMETHOD(get_CurImageLightValue)(FLOAT* pVal) = 0;                                           // 50
  STDMETHOD(get_CurImageExposureCompValue)(SHORT* pVal) = 0;                                    // 51
  STDMETHOD(get_CurImageManualExposure)(LONG* pVal) = 0;                                        // 52
  STDMETHOD(get_CurImageFStop)(FLOAT* pVal) = 0;                                                // 53
  STDMETHOD(get_CurImageFocusMode)(SHORT* pVal) = 0;                                            // 54
  STDMETHOD(get_CurImageZoomPositionMMs)(SHORT* pVal) = 0;                                      // 55
  STDMETHOD(get_CurImageCaptureBatteryLevel)(SHORT* pVal) = 0;                                  // 56
  STDMETHOD(get_CurImageTimeStamp)(DATE* pVal) = 0;                                             // 57
  STDMETHOD(get_PCCardIsFormatted)(LONG* pVal) = 0;                                             // 58
  STDMETHOD(get_NumCameraZoomPositions)(SHORT* pVal) = 0;                                       // 59
  STDMETHOD(get_IsAbleToDeleteSingleImages)(LONG* pVal) = 0;                                    // 60
  // sIndex selects one entry of a list whose length comes from a separate count property, here
  // get_NumCameraZoomPositions at 59; 69 pairs with 68 and 79 with 78 in the same way.
  STDMETHOD(get_IndexedZoomPosition)(SHORT sIndex, SHORT* pVal) = 0;                            // 61
  STDMETHOD(get_CaptureDelaySECs)(SHORT* pVal) = 0;                                             // 62
  STDMETHOD(put_CaptureDelaySECs)(SHORT newVal) = 0;                                            // 62
  STDMETHOD(DeleteCurrentImage)() = 0;                                                          // 63
  STDMETHOD(get_PictureQuality)(SHORT* pVal) = 0;                                               // 64
  STDMETHOD(put_PictureQuality)(SHORT newVal) = 0;                                              // 64
  STDMETHOD(get_CurImagePictureQuality)(SHORT* pVal) = 0;                                       // 65
  STDMETHOD(CopyCurImageToNativeFile)(BSTR sFileName) = 0;                                      // 66
  STDMETHOD(get_FirmwareVersionString)(BSTR* pVal) = 0;                                         // 67
  STDMETHOD(get_NumCameraCaptureTimerDelays)(SHORT* pVal) = 0;                                  // 68
  STDMETHOD(get_IndexedCaptureTimerDelay)(SHORT sIndex, SHORT* pVal) = 0;                       // 69
  STDMETHOD(CloseCurCamera)() = 0;                                                              // 70
  // This is a separate vtable slot from IOSRAccessHubObject::GetHubObject. In a class that derives
  // from both interfaces, one override with this signature fills both slots.
  STDMETHOD(GetHubObject)(IUnknown** ppUnk) = 0;                                                // 71
  STDMETHOD(get_ImportResolutionSetting)(LONG* pVal) = 0;                                       // 72
  STDMETHOD(put_ImportResolutionSetting)(LONG newVal) = 0;                                      // 72
  // The Sync members 73 to 76 repeat the argument lists of 21, 66, 15 and 23 in turn.
  STDMETHOD(CopyCurImageToBMPFileSync)(LONG lResNum, BSTR sFileName) = 0;                       // 73
  STDMETHOD(CopyCurImageToNativeFileSync)(BSTR sFileName) = 0;                                  // 74
  STDMETHOD(CopyCurImageToClipboardSync)(LONG lResNum) = 0;                                     // 75
  STDMETHOD(CopyCurImageToHGLOBALSync)(LONG lResNum) = 0;                                       // 76
  STDMETHOD(get_ConnectionType)(SHORT* pVal) = 0;                                               // 77
  STDMETHOD(get_NumCameraAvailConnectionTypes)(SHORT* pVal) = 0;                                // 78
  STDMETHOD(get_IndexedConnectionType)(SHORT sIndex, SHORT* pVal) = 0;                          // 79

 protected:
  // Protected for the same reason as the IOSRAccessHubObject destructor: release goes through
  // IUnknown, never through delete.
  ~IVX410ActiveX() = default;
};
