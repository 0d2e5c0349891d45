/*
 * Manages the heap buffers behind property values: 8-bit and 16-bit strings stored with a
 * terminator after length units, arrays of numbers, arrays of strings, arrays of such arrays and
 * extension records. Allocation uses the no-throw form and zero-fills, and each failure comes back
 * as a status code rather than an exception. Clone, add and set build the new data before the
 * destination's old buffers are touched, while deletePYXData frees contents recursively and resets
 * them to empty. PYXCompare and PYXConcat take strings by value and free their buffers, so callers
 * hand over ownership. PYXMemoryObjectManager keeps a list of buffers and frees every one when
 * destroyed.
 */
#include "toolkit/storage/pyx_value_types.h"
#include "toolkit/storage/out_of_memory.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace {

// Plain numbers need no freeing; lets the templates treat them alike.
void deletePYXData(unsigned short&) {}
void deletePYXData(ULONG&) {}

template <typename T>
T* allocate(std::size_t count) {
  // The trailing () zero-initialises every element, so new strings are empty and new numbers 0;
  // null means out of memory.
  return new (pyxNoThrow) T[count]();
}

// Copies `units` elements of a terminated buffer (length + 1 elements).
template <typename Str, typename Unit>
int cloneString(Str& dst, const Str& src) {
  // A null or empty source gives an empty destination (length 0, null buffer) without allocating.
  if (src.length == 0 || src.ptr == nullptr) {
    dst.length = 0;
    dst.ptr = nullptr;
    return PYX_VALUE_OK;
  }
  // One unit more than the length holds the terminator, which is copied from the source, so the
  // source must have it.
  Unit* buf = allocate<Unit>(static_cast<std::size_t>(src.length) + 1);
  if (buf == nullptr) return PYX_VALUE_NO_MEMORY;
  std::memcpy(buf, src.ptr, sizeof(Unit) * (static_cast<std::size_t>(src.length) + 1));
  dst.length = src.length;
  dst.ptr = buf;
  return PYX_VALUE_OK;
}

// Arrays of plain numbers.
template <typename Arr, typename T>
int cloneNumbers(Arr& dst, const Arr& src) {
  if (src.length == 0 || src.ptr == nullptr) {
    dst.length = 0;
    dst.ptr = nullptr;
    return PYX_VALUE_OK;
  }
  // No terminator here: exactly length elements are copied.
  T* buf = allocate<T>(src.length);
  if (buf == nullptr) return PYX_VALUE_NO_MEMORY;
  std::memcpy(buf, src.ptr, sizeof(T) * src.length);
  dst.length = src.length;
  dst.ptr = buf;
  return PYX_VALUE_OK;
}

// Arrays whose elements own contents: every element is cloned; on failure
// what was copied so far is freed again.
template <typename Arr, typename Elem>
int cloneDeep(Arr& dst, const Arr& src) {
  if (src.length == 0 || src.ptr == nullptr) {
    dst.length = 0;
    dst.ptr = nullptr;
    return PYX_VALUE_OK;
  }
  Elem* buf = allocate<Elem>(src.length);
  if (buf == nullptr) return PYX_VALUE_NO_MEMORY;
  // Each element gets its own deep copy through the matching PYXClone overload.
  for (ULONG i = 0; i < src.length; ++i) {
    if (PYXClone(buf[i], src.ptr[i]) != PYX_VALUE_OK) {
      // Elements from i on are still zero from allocate, so only the first i are freed.
      for (ULONG j = 0; j < i; ++j) deletePYXData(buf[j]);
      delete[] buf;
      return PYX_VALUE_NO_MEMORY;
    }
  }
  dst.length = src.length;
  dst.ptr = buf;
  return PYX_VALUE_OK;
}

// Grows an array to `count` elements; new places are value-initialised (zero
// numbers, empty strings). Old elements move over as they are.
template <typename Arr, typename Elem>
int grow(Arr& array, ULONG count) {
  // Never shrinks: a count at or below the length is a no-op.
  if (count <= array.length) return PYX_VALUE_OK;
  Elem* buf = allocate<Elem>(count);
  if (buf == nullptr) return PYX_VALUE_NO_MEMORY;
  // Elements are copied shallowly, so the new buffer takes over what they own and only the old
  // array storage is freed; example: length 2 grown to 5 keeps 0 and 1 and adds 2 to 4 as zero.
  for (ULONG i = 0; i < array.length; ++i) buf[i] = array.ptr[i];
  delete[] array.ptr;
  array.ptr = buf;
  array.length = count;
  return PYX_VALUE_OK;
}

// Appends a copy made by `copy(Elem&)`.
template <typename Arr, typename Elem, typename Copy>
int append(Arr& array, Copy copy) {
  // At the maximum length the new length would wrap to 0.
  if (array.length == 0xFFFFFFFFu) return PYX_VALUE_NO_MEMORY;
  Elem element{};
  // The copy is made before the old buffer is freed, so appending an element of the same array
  // still copies valid data.
  if (copy(element) != PYX_VALUE_OK) return PYX_VALUE_NO_MEMORY;
  // A null buffer counts as empty whatever length says.
  const ULONG oldLength = array.ptr == nullptr ? 0 : array.length;
  // Each append reallocates and copies the whole array.
  Elem* buf = allocate<Elem>(static_cast<std::size_t>(oldLength) + 1);
  if (buf == nullptr) {
    // The copy already made is freed when the larger buffer cannot be had.
    deletePYXData(element);
    return PYX_VALUE_NO_MEMORY;
  }
  for (ULONG i = 0; i < oldLength; ++i) buf[i] = array.ptr[i];
  buf[oldLength] = element;
  delete[] array.ptr;
  array.ptr = buf;
  array.length = oldLength + 1;
  return PYX_VALUE_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// PYXMemoryObjectManager

PYXMemoryObjectManager::~PYXMemoryObjectManager() {
  // Each node records whether its buffer came in as char or unsigned char, so it is freed as the
  // same type.
  while (head_ != nullptr) {
    Node* next = head_->next;
    if (head_->kind == Kind::Chars)
      delete[] static_cast<char*>(head_->buffer);
    else
      delete[] static_cast<unsigned char*>(head_->buffer);
    delete head_;
    head_ = next;
  }
}

// Ownership passes in either way: on success the buffer joins the front of the list, and if the
// node cannot be allocated the buffer is freed at once.
int PYXMemoryObjectManager::add(char* buffer) {
  Node* node = new (pyxNoThrow) Node{Kind::Chars, buffer, head_};
  if (node == nullptr) {
    delete[] buffer;
    return PYX_VALUE_NO_MEMORY;
  }
  head_ = node;
  return PYX_VALUE_OK;
}

int PYXMemoryObjectManager::add(unsigned char* buffer) {
  Node* node = new (pyxNoThrow) Node{Kind::Bytes, buffer, head_};
  if (node == nullptr) {
    delete[] buffer;
    return PYX_VALUE_NO_MEMORY;
  }
  head_ = node;
  return PYX_VALUE_OK;
}

// ---------------------------------------------------------------------------
// add

int add(PYXWideStrArray& array, const PYXWideStr& element) {
  return append<PYXWideStrArray, PYXWideStr>(array, [&](PYXWideStr& e) { return PYXClone(e, element); });
}

int add(PYXWideStrArrayOfArrays& array, const PYXWideStrArray& element) {
  return append<PYXWideStrArrayOfArrays, PYXWideStrArray>(array,
                                                          [&](PYXWideStrArray& e) { return PYXClone(e, element); });
}

// Appends an empty inner array.
int add(PYXWideStrArrayOfArrays& array) {
  return append<PYXWideStrArrayOfArrays, PYXWideStrArray>(array, [](PYXWideStrArray&) { return 0; });
}

int add(PYXExtensionArray& array, const PYXExtension& element) {
  return append<PYXExtensionArray, PYXExtension>(array, [&](PYXExtension& e) { return PYXClone(e, element); });
}

int add(PYXLongArray& array, ULONG element) {
  return append<PYXLongArray, ULONG>(array, [&](ULONG& e) {
    e = element;
    return 0;
  });
}

int add(PYXShortArray& array, unsigned short element) {
  return append<PYXShortArray, unsigned short>(array, [&](unsigned short& e) {
    e = element;
    return 0;
  });
}

int add(PYXStrArray& array, const PYXStr& element) {
  return append<PYXStrArray, PYXStr>(array, [&](PYXStr& e) { return PYXClone(e, element); });
}

// ---------------------------------------------------------------------------
// set

int set(PYXWideStrArray& array, ULONG index, const PYXWideStr& element) {
  // For the largest index, index + 1 would wrap to 0, so it is refused.
  if (index == 0xFFFFFFFFu) return PYX_VALUE_NO_MEMORY;
  // Copy first: the element may be the one being replaced.
  PYXWideStr copy;
  if (PYXClone(copy, element) != PYX_VALUE_OK) return PYX_VALUE_NO_MEMORY;
  // A null buffer is treated as empty, so grow copies nothing from it.
  if (array.ptr == nullptr) array.length = 0;
  // Example: an array of 2 set at index 4 grows to 5, leaving indexes 2 and 3 as empty strings.
  if (grow<PYXWideStrArray, PYXWideStr>(array, index + 1) != PYX_VALUE_OK) {
    deletePYXData(copy);
    return PYX_VALUE_NO_MEMORY;
  }
  // The old string is freed only after the copy and the growth succeed; on failure the array keeps
  // its old content.
  deletePYXData(array.ptr[index]);
  array.ptr[index] = copy;
  return PYX_VALUE_OK;
}

int set(PYXShortArray& array, ULONG index, unsigned short element) {
  if (index == 0xFFFFFFFFu) return PYX_VALUE_NO_MEMORY;
  if (array.ptr == nullptr) array.length = 0;
  if (grow<PYXShortArray, unsigned short>(array, index + 1) != PYX_VALUE_OK) return PYX_VALUE_NO_MEMORY;
  array.ptr[index] = element;
  return PYX_VALUE_OK;
}

int set(PYXLongArray& array, ULONG index, ULONG element) {
  if (index == 0xFFFFFFFFu) return PYX_VALUE_NO_MEMORY;
  if (array.ptr == nullptr) array.length = 0;
  if (grow<PYXLongArray, ULONG>(array, index + 1) != PYX_VALUE_OK) return PYX_VALUE_NO_MEMORY;
  array.ptr[index] = element;
  return PYX_VALUE_OK;
}

// ---------------------------------------------------------------------------
// remove

int remove(PYXShortArray& array, unsigned short value) {
  if (array.ptr == nullptr) return PYX_VALUE_NOT_FOUND;
  // Only the first equal value is removed; later elements shift down one place.
  for (ULONG i = 0; i < array.length; ++i) {
    if (array.ptr[i] == value) {
      for (ULONG j = i + 1; j < array.length; ++j) array.ptr[j - 1] = array.ptr[j];
      // An array that becomes empty has its buffer freed and set to null.
      if (--array.length == 0) {
        delete[] array.ptr;
        array.ptr = nullptr;
      }
      return PYX_VALUE_OK;
    }
  }
  return PYX_VALUE_NOT_FOUND;
}

int remove(PYXExtensionArray& array, unsigned short number) {
  if (array.ptr == nullptr) return PYX_VALUE_NOT_FOUND;
  for (ULONG i = 0; i < array.length; ++i) {
    if (array.ptr[i].number == number) {
      // The extension's name is freed before its slot is overwritten by the shift.
      deletePYXData(array.ptr[i]);
      for (ULONG j = i + 1; j < array.length; ++j) array.ptr[j - 1] = array.ptr[j];
      if (--array.length == 0) {
        delete[] array.ptr;
        array.ptr = nullptr;
      }
      return PYX_VALUE_OK;
    }
  }
  return PYX_VALUE_NOT_FOUND;
}

// ---------------------------------------------------------------------------
// PYXClone

int PYXClone(PYXStr& dst, const PYXStr& src) {
  // Cloning an object into itself, here and in the overloads below, changes nothing and answers
  // success.
  if (&dst == &src) return PYX_VALUE_OK;
  return cloneString<PYXStr, unsigned char>(dst, src);
}

int PYXClone(PYXWideStr& dst, const PYXWideStr& src) {
  if (&dst == &src) return PYX_VALUE_OK;
  return cloneString<PYXWideStr, unsigned short>(dst, src);
}

int PYXClone(PYXShortArray& dst, const PYXShortArray& src) {
  if (&dst == &src) return PYX_VALUE_OK;
  return cloneNumbers<PYXShortArray, unsigned short>(dst, src);
}

int PYXClone(PYXLongArray& dst, const PYXLongArray& src) {
  if (&dst == &src) return PYX_VALUE_OK;
  return cloneNumbers<PYXLongArray, ULONG>(dst, src);
}

int PYXClone(PYXStrArray& dst, const PYXStrArray& src) {
  if (&dst == &src) return PYX_VALUE_OK;
  return cloneDeep<PYXStrArray, PYXStr>(dst, src);
}

int PYXClone(PYXWideStrArray& dst, const PYXWideStrArray& src) {
  if (&dst == &src) return PYX_VALUE_OK;
  return cloneDeep<PYXWideStrArray, PYXWideStr>(dst, src);
}

int PYXClone(PYXWideStrArrayOfArrays& dst, const PYXWideStrArrayOfArrays& src) {
  if (&dst == &src) return PYX_VALUE_OK;
  return cloneDeep<PYXWideStrArrayOfArrays, PYXWideStrArray>(dst, src);
}

int PYXClone(PYXExtension& dst, const PYXExtension& src) {
  if (&dst == &src) return PYX_VALUE_OK;
  // The name is cloned into a local first, so a failure leaves dst unchanged.
  PYXWideStr name;
  if (PYXClone(name, src.name) != PYX_VALUE_OK) return PYX_VALUE_NO_MEMORY;
  dst.number = src.number;
  dst.classId = src.classId;
  dst.name = name;
  return PYX_VALUE_OK;
}

int PYXClone(PYXExtensionArray& dst, const PYXExtensionArray& src) {
  if (&dst == &src) return PYX_VALUE_OK;
  return cloneDeep<PYXExtensionArray, PYXExtension>(dst, src);
}

// ---------------------------------------------------------------------------
// deletePYXData

void deletePYXData(PYXStr& x) {
  delete[] x.ptr;
  x.ptr = nullptr;
  x.length = 0;
}

void deletePYXData(PYXWideStr& x) {
  delete[] x.ptr;
  x.ptr = nullptr;
  x.length = 0;
}

void deletePYXData(PYXShortArray& x) {
  delete[] x.ptr;
  x.ptr = nullptr;
  x.length = 0;
}

void deletePYXData(PYXLongArray& x) {
  delete[] x.ptr;
  x.ptr = nullptr;
  x.length = 0;
}

namespace {
template <typename Arr>
void deleteDeep(Arr& x) {
  // Each element's contents are freed before the array itself; a null buffer skips the loop.
  if (x.ptr != nullptr)
    for (ULONG i = 0; i < x.length; ++i) deletePYXData(x.ptr[i]);
  delete[] x.ptr;
  x.ptr = nullptr;
  x.length = 0;
}
}  // namespace

void deletePYXData(PYXStrArray& x) { deleteDeep(x); }
void deletePYXData(PYXWideStrArray& x) { deleteDeep(x); }
void deletePYXData(PYXWideStrArrayOfArrays& x) { deleteDeep(x); }
void deletePYXData(PYXExtension& x) { deletePYXData(x.name); }
void deletePYXData(PYXExtensionArray& x) { deleteDeep(x); }

// ---------------------------------------------------------------------------
// PYXRelease

void PYXRelease(float*& p) {
  delete[] p;
  p = nullptr;
}

void PYXRelease(unsigned char*& p) {
  delete[] p;
  p = nullptr;
}

void PYXRelease(ULONG*& p) {
  delete[] p;
  p = nullptr;
}

void PYXRelease(unsigned short*& p) {
  delete[] p;
  p = nullptr;
}

void PYXRelease(PYXWideStr*& p) {
  // Frees the string's buffer, then the struct itself, which was allocated singly, then nulls the
  // caller's pointer.
  if (p != nullptr) deletePYXData(*p);
  delete p;
  p = nullptr;
}

void PYXRelease(PYXWideStrArray*& p) {
  if (p != nullptr) deletePYXData(*p);
  delete p;
  p = nullptr;
}

// ---------------------------------------------------------------------------
// Conversions

void asciiToUnicode(unsigned short* dst, const char* src) {
  // dst must have room for strlen(src) + 1 units, since the terminator is copied too.
  if (dst == nullptr || src == nullptr) return;
  // Example: byte 0xE9 becomes -23 and then 0xFFE9, whose low byte is 0xE9 again.
  do {
    // Sign extension keeps the low byte, so unicodeToAscii gives the text back.
    *dst++ = static_cast<unsigned short>(static_cast<short>(static_cast<signed char>(*src)));
  } while (*src++ != '\0');
}

void unicodeToAscii(char* dst, const unsigned short* src) {
  if (dst == nullptr || src == nullptr) return;
  // Only the low byte of each unit survives; the loop copies through the terminator, so dst needs
  // one char per unit.
  do {
    *dst++ = static_cast<char>(*src & 0xFF);
  } while (*src++ != 0);
}

int asciiToPYXWideStr(PYXWideStr& dst, const char* src) {
  // Old content is freed first, so even a null source leaves dst empty.
  deletePYXData(dst);
  if (src == nullptr) return PYX_VALUE_BAD_STRING;
  const std::size_t n = std::strlen(src);
  // Keeps the length within ULONG range.
  if (n >= 0xFFFFFFFFu) return PYX_VALUE_NO_MEMORY;
  unsigned short* buf = allocate<unsigned short>(n + 1);
  if (buf == nullptr) return PYX_VALUE_NO_MEMORY;
  asciiToUnicode(buf, src);
  dst.length = static_cast<ULONG>(n);
  dst.ptr = buf;
  return PYX_VALUE_OK;
}

int PYXWideStrToAscii(char*& dst, PYXWideStr& src) {
  dst = nullptr;
  if (src.ptr == nullptr) return PYX_VALUE_BAD_STRING;
  char* buf = allocate<char>(static_cast<std::size_t>(src.length) + 1);
  if (buf == nullptr) return PYX_VALUE_NO_MEMORY;
  // Each unit keeps its low byte, and the result is always terminated at length.
  for (ULONG i = 0; i < src.length; ++i) buf[i] = static_cast<char>(src.ptr[i] & 0xFF);
  buf[src.length] = '\0';
  dst = buf;
  // Reads the unit after the last, so src needs length + 1 units; a missing terminator is written
  // in and reported as BAD_STRING, yet dst still holds the converted text for the caller to free.
  if (src.ptr[src.length] != 0) {
    src.ptr[src.length] = 0;
    return PYX_VALUE_BAD_STRING;
  }
  return PYX_VALUE_OK;
}

int PYXCompare(PYXWideStr a, PYXWideStr b) {
  int result = 0;
  // Lengths decide first: a 3-unit string sorts before a 5-unit one whatever the units hold.
  if (a.length > b.length) {
    result = 1;
  } else if (a.length < b.length) {
    result = -1;
  } else if (a.ptr == nullptr || b.ptr == nullptr) {
    // A string without buffer sorts before one with a buffer.
    result = (a.ptr == nullptr) == (b.ptr == nullptr) ? 0 : (a.ptr == nullptr ? -1 : 1);
  } else {
    const auto* pa = reinterpret_cast<const unsigned char*>(a.ptr);
    const auto* pb = reinterpret_cast<const unsigned char*>(b.ptr);
    // Compares length units plus the terminator byte by byte in memory order.
    const std::size_t bytes = (static_cast<std::size_t>(a.length) + 1) * sizeof(unsigned short);
    for (std::size_t i = 0; i < bytes; ++i) {
      if (pa[i] != pb[i]) {
        result = pa[i] < pb[i] ? -1 : 1;
        break;
      }
    }
  }
  // Both buffers are consumed; when a and b share one buffer, it is freed only once.
  if (a.ptr != b.ptr) delete[] a.ptr;
  delete[] b.ptr;
  return result;
}

int PYXConcat(PYXWideStr& out, PYXWideStr a, PYXWideStr b) {
  // `out` may share its buffer with an argument (PYXConcat(s, s, t)); build
  // the result before anything is freed and free each buffer once.
  unsigned short* const oldOut = out.ptr;
  int result = PYX_VALUE_OK;
  unsigned short* buf = nullptr;
  ULONG length = 0;
  // A null argument gives BAD_STRING, but the argument buffers are still freed below and out ends
  // empty.
  if (a.ptr == nullptr || b.ptr == nullptr) {
    result = PYX_VALUE_BAD_STRING;
  } else if (static_cast<std::uint64_t>(a.length) + b.length >= 0xFFFFFFFFu) {
    result = PYX_VALUE_NO_MEMORY;
  } else {
    length = a.length + b.length;
    buf = allocate<unsigned short>(static_cast<std::size_t>(length) + 1);
    if (buf == nullptr) {
      result = PYX_VALUE_NO_MEMORY;
    } else {
      // a is copied without its terminator and b with it, so the result ends terminated at
      // a.length + b.length.
      std::memcpy(buf, a.ptr, sizeof(unsigned short) * a.length);
      std::memcpy(buf + a.length, b.ptr, sizeof(unsigned short) * (static_cast<std::size_t>(b.length) + 1));
    }
  }
  // out's old buffer is freed unless it is also a or b, which are freed next.
  if (oldOut != a.ptr && oldOut != b.ptr) delete[] oldOut;
  if (a.ptr != b.ptr) delete[] a.ptr;
  delete[] b.ptr;
  out.ptr = buf;
  // On any failure out ends as an empty string with a null buffer.
  out.length = buf != nullptr ? length : 0;
  return result;
}
