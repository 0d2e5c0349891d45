// The module's tables registered with the platform's resource service under
// the module that links this library (the Windows build compiles them into
// the module with the resource compiler instead: resources/rc_script.cpp).
#include "resources/vx410_resources.h"

#include <mutex>
#include <vector>

#include "platform/resources.h"

namespace {

// Any object of this library names the module; this one is always linked.
const char kAnchor = 0;

std::vector<VX410BinaryResource> g_items;
std::vector<VX410StringResource> g_strings;
VX410ResourceTable g_table;
std::once_flag g_once;

}  // namespace

HMODULE VX410ResourceModule() {
  HMODULE self = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, &kAnchor, &self);
  return self;
}

void VX410EnsureResources() {
  std::call_once(g_once, [] {
    g_items = VX410ModuleItems();
    g_strings = VX410ModuleStrings();
    g_table = {g_strings.data(), g_strings.size(), g_items.data(), g_items.size()};
    VX410RegisterResources(VX410ResourceModule(), &g_table);
  });
}
