// On Windows the module's tables are resources of its image, compiled from
// the script rc_script writes; LoadString, FindResource and LoadIcon find
// them through the module's own instance handle.
#include "resources/vx410_resources.h"

#include "platform/kernel.h"

namespace {

// Any object of this library names the module.
const char kAnchor = 0;

}  // namespace

HMODULE VX410ResourceModule() {
  HMODULE self = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, &kAnchor,
                     &self);
  return self;
}

// Nothing to register: the resources are part of the image.
void VX410EnsureResources() {}
