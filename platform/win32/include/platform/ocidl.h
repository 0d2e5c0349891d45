// The system provides this on Windows.
#pragma once

#include "platform/system.h"
