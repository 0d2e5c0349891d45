// Everything of the COM runtime in one include.
#pragma once

#include "platform/combase.h"
#include "platform/oaidl.h"
#include "platform/objidl.h"
#include "platform/ocidl.h"
#include "platform/unknwn.h"
#include "platform/wintypes.h"
