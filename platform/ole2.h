// The embedding interfaces and the OLE helper functions.
#pragma once

#include "platform/ocidl.h"
#include "platform/oleidl.h"

// Frees what a storage medium holds as its tymed says (a global memory
// block, a stream or storage reference, a bitmap surface, a file name); when
// pUnkForRelease is given, releases that instead and leaves the data to its
// giver. The medium becomes TYMED_NULL.
STDAPI_(void) ReleaseStgMedium(LPSTGMEDIUM medium);
