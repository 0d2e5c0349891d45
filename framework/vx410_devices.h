// What the broker and the control's direct path share about the cameras on
// the serial ports: the per-port lock name, the description of a device, the
// binding speed, the creation context of a camera object, the port probe, and
// the layout of a device-list entry.
#pragma once

#include <cstddef>

#include "platform/wintypes.h"

// Device-list entry handed to the client: 520 bytes, little-endian.
inline constexpr size_t kDeviceEntryBytes = 520;
inline constexpr size_t kDeviceEntryIndexOffset = 0;      // int32 device index
inline constexpr size_t kDeviceEntryAvailableOffset = 4;  // byte, 1 or 0
inline constexpr size_t kDeviceEntryDescriptionOffset = 5;
inline constexpr size_t kDeviceEntryDescriptionBytes = 515;  // NUL-terminated

// Format of the name of a port's lock, held by the camera object bound to it.
inline constexpr char kPortLockFormat[] = "%dVX410CAMERA";
// Longest user description read from the registry store, in bytes.
inline constexpr DWORD kUserDescriptionBytes = 260;
// Size of the description of a found device, with its NUL.
inline constexpr size_t kPortDescriptionChars = 512;

// The lock name of a port ("%dVX410CAMERA").
void VX410PortLockName(LONG port, char* buffer, size_t size);
// Binding speed (baud / 100) of a speed code; 0 for anything but 1..5.
LONG VX410BindingSpeed(LONG speedCode);
// Whether no camera object in any process holds the lock of `port`.
bool VX410PortAvailable(LONG port);
// The context for creating a camera object: in-process, local and remote
// server, without the remote server on a platform without distributed COM.
DWORD VX410CreationContext();
// The description of a camera of model `type` on `port`: the
// "UserDescription" of its device key when there is one, else the default
// text for the model. `buffer` holds kPortDescriptionChars characters.
void VX410DeviceDescription(LONG type, LONG port, char* buffer);
// Opens port (1..9, else 0) at baud (9600..115200, else automatic), writes
// back the port, the baud rate and the model code the driver reported, and
// closes again. E_UNEXPECTED when the camera cannot be opened.
HRESULT VX410ProbePort(SHORT* port, LONG* baud, SHORT* model);
