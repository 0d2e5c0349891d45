// Registering the module VX410.ocx in the user's registry store: explicitly
// (vx410 register / unregister) and on first use when the control's class is
// not registered or its registered module file is gone.
#pragma once

#include <string>

#include "platform/com.h"

namespace vx410tool {

constexpr char kControlProgId[] = "VX410Camera.VX410Camera";
// The command that builds the module for this system.
#ifdef _WIN32
constexpr char kBuildCommand[] = "scripts/build-windows.sh";
#else
constexpr char kBuildCommand[] = "scripts/build.sh";
#endif

// The control's class from its version-independent ProgID. The Windows
// lookup reads only that key's own CLSID subkey; a ProgID that names just its
// current version (CurVer) is followed to that version here.
HRESULT ControlClassId(CLSID* clsid);

// The module that came with this program: <program folder>/../lib/VX410.ocx
// in the build, the installed module folder otherwise.
std::string BundledModulePath();
// The module file the registry names for the control's class, or "";
// throws a ToolError when the registry store cannot be read.
std::string RegisteredModulePath();

// Loads the module and calls DllRegisterServer (or DllUnregisterServer).
// False with a message.
bool CallRegistration(const std::string& modulePath, bool registering, std::string* error);

// Registers the bundled module when the control cannot be found through the
// registry. *registered tells whether it did. False with a message when the
// module is needed and cannot be registered.
bool EnsureRegistered(bool* registered, std::string* error);

}  // namespace vx410tool
