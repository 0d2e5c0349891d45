// glibc's allocator behind counting wrappers of the malloc family; operator
// new reaches them through malloc. Sizes are what the allocator really holds
// (malloc_usable_size), so growth and release balance exactly.
#include "counting.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizer builds keep their own allocator: Counting() reports false and no wrapper below is
// compiled.
#define VX410_COUNTING 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VX410_COUNTING 0
#endif
#endif
#ifndef VX410_COUNTING
#define VX410_COUNTING 1
#endif

namespace {

// gLive counts the usable bytes of every live block even while measurement is off, so Start's
// baseline is right; gPeak and gLargest matter only between Start and Stop.
std::atomic<std::size_t> gLive{0}, gPeak{0}, gLargest{0};
std::atomic<bool> gOn{false};
std::size_t gBase = 0;

#if VX410_COUNTING
// The request is noted before the allocation, so a refused request counts too; the
// compare-exchange loop only ever raises gLargest, reloading l when another thread changed it.
void Note(std::size_t request) {
  if (!gOn.load(std::memory_order_relaxed)) return;
  std::size_t l = gLargest.load(std::memory_order_relaxed);
  while (request > l && !gLargest.compare_exchange_weak(l, request)) {
  }
}

void Add(void* p) {
  if (!p) return;
  const std::size_t now = gLive += malloc_usable_size(p);
  std::size_t peak = gPeak.load(std::memory_order_relaxed);
  while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
  }
}

void Sub(void* p) {
  if (p) gLive -= malloc_usable_size(p);
}
#endif

}  // namespace

namespace memcount {

bool Counting() { return VX410_COUNTING != 0; }

void Start() {
  gBase = gLive.load();
  gPeak = gBase;
  gLargest = 0;
  gOn = true;
}

Usage Stop() {
  gOn = false;
  const std::size_t peak = gPeak.load();
  // Peak is reported above the baseline, and never below zero.
  return {peak > gBase ? peak - gBase : 0, gLargest.load()};
}

}  // namespace memcount

#if VX410_COUNTING
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void* __libc_valloc(std::size_t);
void* __libc_pvalloc(std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n) noexcept {
  Note(n);
  void* p = __libc_malloc(n);
  Add(p);
  return p;
}

void* calloc(std::size_t count, std::size_t n) noexcept {
  // A count*n that would overflow is noted as SIZE_MAX rather than its wrapped value, e.g. count 2
  // with n = SIZE_MAX/2+1.
  Note(n != 0 && count > SIZE_MAX / n ? SIZE_MAX : count * n);
  void* p = __libc_calloc(count, n);
  Add(p);
  return p;
}

void* realloc(void* old, std::size_t n) noexcept {
  Note(n);
  const std::size_t before = old ? malloc_usable_size(old) : 0;
  void* p = __libc_realloc(old, n);
  // The old block's size leaves gLive only if it was released: on success, or when n is 0; a
  // failed realloc keeps it live.
  if (p || n == 0) gLive -= before;
  Add(p);
  return p;
}

void free(void* p) noexcept {
  Sub(p);
  __libc_free(p);
}

void* memalign(std::size_t alignment, std::size_t n) noexcept {
  Note(n);
  void* p = __libc_memalign(alignment, n);
  Add(p);
  return p;
}

// Routed through memalign so the block is noted and counted once.
void* aligned_alloc(std::size_t alignment, std::size_t n) noexcept { return memalign(alignment, n); }

int posix_memalign(void** out, std::size_t alignment, std::size_t n) noexcept {
  // Alignments that are not a power of two multiple of the pointer size fail with EINVAL before
  // anything is allocated.
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = memalign(alignment, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(std::size_t n) noexcept {
  Note(n);
  void* p = __libc_valloc(n);
  Add(p);
  return p;
}

void* pvalloc(std::size_t n) noexcept {
  Note(n);
  void* p = __libc_pvalloc(n);
  Add(p);
  return p;
}
}
#endif
