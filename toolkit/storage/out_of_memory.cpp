/*
 * Keeps a per-thread flag that failed allocations set and PYXTakeOutOfMemory reads and clears.
 * Also supplies the noting allocation forms, which call the nothrow global operators and raise the
 * flag whenever those return null.
 */
#include "toolkit/storage/out_of_memory.h"

#include <new>

namespace {
thread_local bool outOfMemory = false;
}

void PYXNoteOutOfMemory() noexcept { outOfMemory = true; }

bool PYXTakeOutOfMemory() noexcept {
  const bool noted = outOfMemory;
  outOfMemory = false;
  return noted;
}

void* operator new(std::size_t size, const PYXNoThrowNote&) noexcept {
  void* p = ::operator new(size, std::nothrow);
  if (!p) PYXNoteOutOfMemory();
  return p;
}

void* operator new[](std::size_t size, const PYXNoThrowNote&) noexcept {
  void* p = ::operator new[](size, std::nothrow);
  if (!p) PYXNoteOutOfMemory();
  return p;
}

void operator delete(void* p, const PYXNoThrowNote&) noexcept { ::operator delete(p); }
void operator delete[](void* p, const PYXNoThrowNote&) noexcept { ::operator delete[](p); }
