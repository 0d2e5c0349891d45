// The registry entries the module writes and removes: the camera class with
// the camera category, the control class (what the control framework's
// registration script says) and the type library.
#pragma once

#include <string>

#include "platform/wintypes.h"

// The camera class: its Common Input Objects entry, its class key with its
// server (only for a module loaded as "VX410.ocx": E_FAIL otherwise, after
// the entries before it) and the camera category.
HRESULT RegisterCameraClass();
// Removes what RegisterCameraClass wrote; a class key that still holds user
// device descriptions keeps them. Always S_OK.
HRESULT UnregisterCameraClass();

// The control's ProgIDs and class key, `modulePath` being the module's full
// path; the class key is replaced whole.
HRESULT RegisterControlClass(const std::string& modulePath);
HRESULT UnregisterControlClass();

// The type library "VX410 ActiveX V1.0" embedded in the module at
// `modulePath`, and the interfaces it describes.
HRESULT RegisterControlTypeLib(const std::string& modulePath);
HRESULT UnregisterControlTypeLib();

// After unregistration: removes the family's categories that no class
// implements any more and the family's keys under HKEY_LOCAL_MACHINE that
// were left empty.
void TidyFamilyEntries();

// A GUID in braces as StringFromGUID2 writes it, in ANSI.
std::string GuidText(REFGUID guid);
