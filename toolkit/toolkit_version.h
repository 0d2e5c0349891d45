// Version of the FlashPix toolkit library (the project's version).
#pragma once

// "MAJOR.MINOR.PATCH"; the library's soname carries MAJOR.
const char* PYX_GetToolkitVersion();
