/*
 * Returns the toolkit's version string, defined by the VX410_VERSION macro.
 */
#include "toolkit/toolkit_version.h"

const char* PYX_GetToolkitVersion() { return VX410_VERSION; }
