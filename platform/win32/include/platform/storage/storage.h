// Structured storage is the system's on Windows.
#pragma once

#include "platform/system.h"
