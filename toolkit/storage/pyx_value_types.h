// The toolkit's small value types: counted 8-bit and UTF-16 strings, arrays of
// numbers, strings and extensions, and the free functions that clone, grow,
// compare, concatenate and free them. The owner frees contents with
// deletePYXData.
#pragma once

#include "platform/wintypes.h"

// Result codes of the value-type functions.
enum : int {
  PYX_VALUE_OK = 0,
  PYX_VALUE_NO_MEMORY = 7,
  PYX_VALUE_BAD_STRING = 19,
  PYX_VALUE_NOT_FOUND = 84,
};

// 8-bit string: length without terminator, buffer of length + 1 bytes.
struct PYXStr {
  ULONG length = 0;
  unsigned char* ptr = nullptr;
};

// UTF-16 string: length in units without terminator, buffer of length + 1 units.
struct PYXWideStr {
  ULONG length = 0;
  unsigned short* ptr = nullptr;
};

struct PYXShortArray {
  ULONG length = 0;
  unsigned short* ptr = nullptr;
};

struct PYXLongArray {
  ULONG length = 0;
  ULONG* ptr = nullptr;
};

struct PYXStrArray {
  ULONG length = 0;
  PYXStr* ptr = nullptr;
};

struct PYXWideStrArray {
  ULONG length = 0;
  PYXWideStr* ptr = nullptr;
};

struct PYXWideStrArrayOfArrays {
  ULONG length = 0;
  PYXWideStrArray* ptr = nullptr;
};

// One entry of an image's extension list, known by its extension number.
struct PYXExtension {
  unsigned short number = 0;
  PYXWideStr name;
  GUID classId{};
};

struct PYXExtensionArray {
  ULONG length = 0;
  PYXExtension* ptr = nullptr;
};

// Buffers handed to it are deleted (delete[]) with the manager.
class PYXMemoryObjectManager {
 public:
  PYXMemoryObjectManager() = default;
  ~PYXMemoryObjectManager();
  PYXMemoryObjectManager(const PYXMemoryObjectManager&) = delete;
  PYXMemoryObjectManager& operator=(const PYXMemoryObjectManager&) = delete;

  // Returns 0, or 7 when the list node cannot be made (the buffer is then
  // deleted at once, so it never leaks).
  int add(char* buffer);
  int add(unsigned char* buffer);

 private:
  enum class Kind { Chars, Bytes };
  struct Node {
    Kind kind;
    void* buffer;
    Node* next;
  };
  Node* head_ = nullptr;
};

// Appends a deep copy of the element; 7 on allocation failure (the array is
// then unchanged).
int add(PYXWideStrArray& array, const PYXWideStr& element);
int add(PYXWideStrArrayOfArrays& array, const PYXWideStrArray& element);
int add(PYXWideStrArrayOfArrays& array);  // appends an empty array
int add(PYXExtensionArray& array, const PYXExtension& element);
int add(PYXLongArray& array, ULONG element);
int add(PYXShortArray& array, unsigned short element);
int add(PYXStrArray& array, const PYXStr& element);

// Stores a copy at the index, first growing the array to index + 1 with zero
// or empty values when the index is at or beyond the count.
int set(PYXWideStrArray& array, ULONG index, const PYXWideStr& element);
int set(PYXShortArray& array, ULONG index, unsigned short element);
int set(PYXLongArray& array, ULONG index, ULONG element);

// Removes the element with that value (the extension with that number); 84
// when none has it.
int remove(PYXShortArray& array, unsigned short value);
int remove(PYXExtensionArray& array, unsigned short number);

// Deep copies into the destination, whose old contents are not freed (free
// them with deletePYXData first when it holds any). A source
// with length 0 or no buffer gives length 0 and no buffer.
int PYXClone(PYXStr& dst, const PYXStr& src);
int PYXClone(PYXWideStr& dst, const PYXWideStr& src);
int PYXClone(PYXShortArray& dst, const PYXShortArray& src);
int PYXClone(PYXLongArray& dst, const PYXLongArray& src);
int PYXClone(PYXStrArray& dst, const PYXStrArray& src);
int PYXClone(PYXWideStrArray& dst, const PYXWideStrArray& src);
int PYXClone(PYXWideStrArrayOfArrays& dst, const PYXWideStrArrayOfArrays& src);
int PYXClone(PYXExtension& dst, const PYXExtension& src);
int PYXClone(PYXExtensionArray& dst, const PYXExtensionArray& src);

// Frees the buffer (and the contents of every element) and sets the count to 0.
void deletePYXData(PYXStr& x);
void deletePYXData(PYXWideStr& x);
void deletePYXData(PYXShortArray& x);
void deletePYXData(PYXLongArray& x);
void deletePYXData(PYXStrArray& x);
void deletePYXData(PYXWideStrArray& x);
void deletePYXData(PYXWideStrArrayOfArrays& x);
void deletePYXData(PYXExtension& x);
void deletePYXData(PYXExtensionArray& x);

// Deletes what the pointer holds and nulls it: the number forms a buffer made
// with new[], the two structures an object made with new, with its contents.
void PYXRelease(float*& p);
void PYXRelease(unsigned char*& p);
void PYXRelease(ULONG*& p);
void PYXRelease(unsigned short*& p);
void PYXRelease(PYXWideStr*& p);
void PYXRelease(PYXWideStrArray*& p);

// Copies each byte, terminator included, into one unit by sign extension.
void asciiToUnicode(unsigned short* dst, const char* src);
// The low byte of each unit, terminator included.
void unicodeToAscii(char* dst, const unsigned short* src);

// Frees the old contents and makes the string from an 8-bit text; 7 on
// allocation failure, 19 for a null text.
int asciiToPYXWideStr(PYXWideStr& dst, const char* src);
// A new 8-bit buffer (delete[]) of length + 1 bytes holding the low byte of
// each unit. 19 when the string has no buffer; 19 also when the unit after the
// last is not 0, which is then set to 0 in the source too (the result is still
// terminated).
int PYXWideStrToAscii(char*& dst, PYXWideStr& src);

// Consumes (deletes) both arguments' buffers. A longer first string gives 1, a
// shorter one -1; equal lengths compare the length + 1 units byte by byte
// (unsigned): 0, or -1/1 by the first differing byte.
int PYXCompare(PYXWideStr a, PYXWideStr b);
// Frees `out` and makes it the first string followed by the second; consumes
// both arguments' buffers. 19 when either has no buffer, 7 on allocation
// failure. `out` may share a buffer with an argument.
int PYXConcat(PYXWideStr& out, PYXWideStr a, PYXWideStr b);
