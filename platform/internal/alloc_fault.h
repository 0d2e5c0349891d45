// For test programs only: makes chosen task-allocator allocations fail, so
// that every caller's out-of-memory path can be run. No hook is set in a
// real run.
#pragma once

#include <cstddef>

namespace vx410::internal {

// Called before each CoTaskMemAlloc and growing CoTaskMemRealloc with the
// size asked for; true makes that allocation fail.
using AllocFaultHook = bool (*)(std::size_t bytes);
// Sets (or, with null, removes) the hook; returns the one it replaces.
AllocFaultHook SetTaskAllocFaultHook(AllocFaultHook hook);

}  // namespace vx410::internal
