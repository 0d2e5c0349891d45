// Global memory blocks and the process clipboard.
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/internal/kernel_state.h"

namespace {

struct Block {
  void* data;
  SIZE_T size;
  unsigned locks;
  bool movable;
};

// The mutex and the map are created on first use and never destroyed, so they stay usable from
// other code that runs during process exit.
std::mutex& MemoryMutex() {
  static auto* m = new std::mutex;
  return *m;
}

// One Block per live allocation, keyed by its handle; `size` is the size asked for (0 stays 0
// though one byte is allocated), and `locks` is counted only for movable blocks.
std::unordered_map<HGLOBAL, Block>& Blocks() {
  static auto* b = new std::unordered_map<HGLOBAL, Block>;
  return *b;
}

// Movable handles are tokens in the low 31 bits, never a multiple of 8, so
// they are told apart from block addresses (which malloc aligns) and survive a
// trip through an int32, as hosts that keep a handle in a 32-bit value do.
// Called with the memory mutex held.
HGLOBAL NewMovableHandle() {
  static uintptr_t next = 0;
  for (;;) {
    // Example: the first call makes next 1 and the token (1 << 4) | 4, that is 0x14; masking keeps
    // next to 27 bits, so the shifted token stays within 31 bits, and after wrapping the loop
    // skips next 0 and any token still in use.
    next = (next + 1) & 0x07FFFFFF;
    HGLOBAL token = reinterpret_cast<HGLOBAL>((next << 4) | 4);
    if (next != 0 && Blocks().count(token) == 0) return token;
  }
}

}  // namespace

bool vx410::internal::IsGlobalHandle(HGLOBAL mem) {
  std::lock_guard lock(MemoryMutex());
  return Blocks().count(mem) != 0;
}

STDAPI_(HGLOBAL) GlobalAlloc(UINT flags, SIZE_T bytes) {
  // Zero bytes still gets a one-byte allocation, so every block has a distinct non-null pointer
  // and therefore a distinct fixed handle, while GlobalSize reports 0.
  void* data = (flags & GMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const bool movable = (flags & GMEM_MOVEABLE) != 0;
  std::lock_guard lock(MemoryMutex());
  // A movable block's handle is a separate token, so a stale handle never
  // doubles as a pointer.
  HGLOBAL handle = movable ? NewMovableHandle() : data;
  Blocks()[handle] = Block{data, bytes, 0, movable};
  return handle;
}

STDAPI_(HGLOBAL) GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags) {
  std::lock_guard lock(MemoryMutex());
  auto it = Blocks().find(mem);
  if (it == Blocks().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Works on a copy, so a failed realloc leaves both the map entry and the old block untouched.
  Block b = it->second;
  void* data = std::realloc(b.data, bytes ? bytes : 1);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Only the grown tail is zeroed, as realloc keeps the old contents: growing 10 bytes to 16
  // clears bytes 10 to 15.
  if ((flags & GMEM_ZEROINIT) && bytes > b.size) std::memset(static_cast<char*>(data) + b.size, 0, bytes - b.size);
  b.data = data;
  b.size = bytes;
  // A movable handle stays the same across a realloc; a fixed block's handle is its pointer, so
  // the entry is re-keyed under the new address and the old handle becomes unknown.
  if (b.movable) {
    it->second = b;
    return mem;
  }
  Blocks().erase(it);
  Blocks()[data] = b;
  return data;
}

STDAPI_(LPVOID) GlobalLock(HGLOBAL mem) {
  std::lock_guard lock(MemoryMutex());
  auto it = Blocks().find(mem);
  if (it == Blocks().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Fixed blocks keep no lock count, so locking them needs no matching unlock.
  if (it->second.movable) ++it->second.locks;
  return it->second.data;
}

STDAPI_(BOOL) GlobalUnlock(HGLOBAL mem) {
  std::lock_guard lock(MemoryMutex());
  auto it = Blocks().find(mem);
  if (it == Blocks().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Block& b = it->second;
  // Unlocking a fixed block, or a movable block whose count is already zero, fails with the
  // not-locked error.
  if (!b.movable || b.locks == 0) {
    SetLastError(158);  // ERROR_NOT_LOCKED
    return FALSE;
  }
  // TRUE means locks remain; the last unlock returns FALSE with last error NO_ERROR, which callers
  // tell apart from failure only through GetLastError.
  if (--b.locks > 0) return TRUE;
  SetLastError(NO_ERROR);
  return FALSE;
}

STDAPI_(HGLOBAL) GlobalFree(HGLOBAL mem) {
  // The entry is removed under the lock and the memory freed after the lock is released; an
  // unknown handle is returned unchanged as the failure result.
  Block b;
  {
    std::lock_guard lock(MemoryMutex());
    auto it = Blocks().find(mem);
    if (it == Blocks().end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return mem;
    }
    b = it->second;
    Blocks().erase(it);
  }
  std::free(b.data);
  return nullptr;
}

STDAPI_(SIZE_T) GlobalSize(HGLOBAL mem) {
  std::lock_guard lock(MemoryMutex());
  auto it = Blocks().find(mem);
  if (it == Blocks().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return it->second.size;
}

// ---- clipboard -------------------------------------------------------------------

namespace {

// The single process clipboard: `open` and `thread` record which thread has it open, and `data`
// holds one global handle per format, freed when replaced or emptied.
struct Clipboard {
  bool open = false;
  DWORD thread = 0;
  std::map<UINT, HANDLE> data;
};

std::mutex& ClipboardMutex() {
  static auto* m = new std::mutex;
  return *m;
}

Clipboard& TheClipboard() {
  static auto* c = new Clipboard;
  return *c;
}

// Reading or changing data requires the clipboard to be open on the calling thread; otherwise this
// sets ERROR_CLIPBOARD_NOT_OPEN and returns false.
bool OpenedHere(const Clipboard& c) {
  if (c.open && c.thread == GetCurrentThreadId()) return true;
  SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
  return false;
}

}  // namespace

STDAPI_(BOOL) OpenClipboard(HWND) {
  std::lock_guard lock(ClipboardMutex());
  Clipboard& c = TheClipboard();
  // Reopening on the owning thread succeeds without counting, so a single CloseClipboard closes it
  // however many opens came before.
  if (c.open && c.thread != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  c.open = true;
  c.thread = GetCurrentThreadId();
  return TRUE;
}

STDAPI_(BOOL) EmptyClipboard() {
  std::map<UINT, HANDLE> old;
  {
    std::lock_guard lock(ClipboardMutex());
    if (!OpenedHere(TheClipboard())) return FALSE;
    // The handles are swapped out under the clipboard lock and freed after it is released, so the
    // memory lock is never taken while the clipboard lock is held.
    old.swap(TheClipboard().data);
  }
  for (auto& [format, mem] : old) GlobalFree(mem);
  return TRUE;
}

STDAPI_(HANDLE) SetClipboardData(UINT format, HANDLE mem) {
  // Rendering on request is not offered: the data must be there.
  if (!mem || !vx410::internal::IsGlobalHandle(mem)) {
    // A null handle gives ERROR_INVALID_PARAMETER; a non-null handle unknown to global memory
    // gives ERROR_INVALID_HANDLE.
    SetLastError(mem ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HANDLE old = nullptr;
  {
    std::lock_guard lock(ClipboardMutex());
    if (!OpenedHere(TheClipboard())) return nullptr;
    HANDLE& slot = TheClipboard().data[format];
    // Storing the handle already held for that format frees nothing; any other previous handle is
    // freed after the lock, and from then on the clipboard owns mem.
    if (slot != mem) old = slot;
    slot = mem;
  }
  if (old) GlobalFree(old);
  return mem;
}

STDAPI_(HANDLE) GetClipboardData(UINT format) {
  std::lock_guard lock(ClipboardMutex());
  Clipboard& c = TheClipboard();
  if (!OpenedHere(c)) return nullptr;
  auto it = c.data.find(format);
  if (it == c.data.end()) {
    // A missing format returns null with last error ERROR_SUCCESS, unlike the not-open failure; a
    // handle returned stays owned by the clipboard.
    SetLastError(ERROR_SUCCESS);
    return nullptr;
  }
  return it->second;
}

STDAPI_(BOOL) IsClipboardFormatAvailable(UINT format) {
  std::lock_guard lock(ClipboardMutex());
  // Unlike GetClipboardData, this check needs no open clipboard.
  return TheClipboard().data.count(format) ? TRUE : FALSE;
}

STDAPI_(BOOL) CloseClipboard() {
  std::lock_guard lock(ClipboardMutex());
  Clipboard& c = TheClipboard();
  if (!OpenedHere(c)) return FALSE;
  // Closing keeps the stored data; only EmptyClipboard or a replacing SetClipboardData frees it.
  c.open = false;
  c.thread = 0;
  return TRUE;
}
