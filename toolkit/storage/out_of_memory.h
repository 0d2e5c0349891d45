// Running out of memory anywhere inside a toolkit call makes the call's
// result 7 (memory exhausted), whatever code the layer that met it gives its
// own failure: a file that could not be read for want of memory is not a
// damaged file. Layers note it here; the entry functions take the note.
#pragma once

#include <cstddef>
#include "toolkit/storage/out_of_memory.h"

void PYXNoteOutOfMemory() noexcept;
// Whether memory ran out on this thread since the last take; clears the note.
bool PYXTakeOutOfMemory() noexcept;

// `new (pyxNoThrow) T(...)`: as `new (pyxNoThrow)`, and a failure is noted.
struct PYXNoThrowNote {};
inline constexpr PYXNoThrowNote pyxNoThrow{};
void* operator new(std::size_t size, const PYXNoThrowNote&) noexcept;
void* operator new[](std::size_t size, const PYXNoThrowNote&) noexcept;
// Called only when a constructor throws after the allocation succeeded.
void operator delete(void* p, const PYXNoThrowNote&) noexcept;
void operator delete[](void* p, const PYXNoThrowNote&) noexcept;
