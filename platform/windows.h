// The platform's kernel, user-interface and registry services in one include.
#pragma once

#include "platform/kernel.h"
#include "platform/winreg.h"
#include "platform/winuser.h"
