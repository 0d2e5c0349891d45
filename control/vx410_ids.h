// Identifiers of the control class, its type library and the interfaces the
// type library describes. Fixed values: hosts and the registry rely on them.
#pragma once

#include "platform/wintypes.h"

// The control's class ("VX410Camera.VX410Camera.1").
inline constexpr CLSID CLSID_VX410ActiveX = {0x5329CEB5, 0xB2D0, 0x4FB4, {0x85, 0x58, 0x48, 0x62, 0xA8, 0x76, 0x10, 0xD2}};
// The type library "VX410 ActiveX V1.0", version 1.0.
inline constexpr GUID LIBID_VX410 = {0xB3AA50E8, 0xBEB5, 0x4ED9, {0xB2, 0x94, 0x75, 0xB4, 0x8A, 0xF2, 0xBA, 0xF2}};
inline constexpr WORD kVX410TypeLibMajor = 1;
inline constexpr WORD kVX410TypeLibMinor = 0;
// The control's dual dispatch interface.
inline constexpr IID IID_IVX410ActiveX = {0x94E50F2D, 0xBA69, 0x4E1A, {0x8E, 0xBD, 0x4F, 0x24, 0x05, 0xB5, 0x0F, 0x45}};
// The control's event dispinterface.
inline constexpr IID DIID__VX410Events = {0x42FA75B8, 0xFC27, 0x4A1B, {0x9C, 0xB2, 0xF6, 0xB4, 0xF9, 0x82, 0x47, 0x36}};
// The framework's access to the device object behind a control.
inline constexpr IID IID_IOSRAccessHubObject = {0xF142DB38, 0xA0F6, 0x41B9, {0xA6, 0xD0, 0xAD, 0xA0, 0x6F, 0xBD, 0x23, 0x8C}};
