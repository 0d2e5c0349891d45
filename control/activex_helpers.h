// Small helpers of the control's members: little-endian reads of the values
// the camera hands out, text conversion between ANSI and Automation strings,
// and owners of the task-allocator blocks that come back from the camera.
#pragma once

#include <cstring>
#include <string>

#include "framework/osr_interfaces.h"
#include "platform/com.h"
#include "platform/kernel.h"
#include "platform/olechar.h"

namespace vx410::control {

inline LONG Get32(const BYTE* p) {
  return static_cast<LONG>(static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
                           static_cast<DWORD>(p[3]) << 24);
}

inline void Put32(BYTE* p, DWORD v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

inline void Put16(BYTE* p, WORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}

// An attribute value read from the camera; its block is freed with the owner.
struct AttributeValue {
  OSRATTRIBUTE value{0, nullptr};
  AttributeValue() = default;
  AttributeValue(const AttributeValue&) = delete;
  AttributeValue& operator=(const AttributeValue&) = delete;
  ~AttributeValue() { CoTaskMemFree(value.pData); }
  // Bytes that are really there (a negative size counts as none).
  size_t Size() const { return value.pData && value.lSize > 0 ? static_cast<size_t>(value.lSize) : 0; }
};

// A list value held in an attribute: the three-field header, then the items in
// the same block. Only items that lie inside the block are counted.
struct AttributeList {
  const BYTE* items = nullptr;
  LONG count = 0;
};
inline bool ReadAttributeList(const AttributeValue& v, size_t itemBytes, AttributeList* out) {
  constexpr size_t kHeader = OSRLIST_INLINE_ITEMS;
  if (v.Size() < 8) return false;
  LONG declared = Get32(v.value.pData + 4);
  size_t there = v.Size() > kHeader ? (v.Size() - kHeader) / itemBytes : 0;
  out->count = declared < 0 ? 0 : static_cast<size_t>(declared) < there ? declared : static_cast<LONG>(there);
  out->items = v.value.pData + kHeader;
  return true;
}

// A list handed out in a caller's record, its items in a separate block that
// the owner frees.
struct SeparateList {
  OSRLIST list{0, 0, nullptr};
  SeparateList() = default;
  SeparateList(const SeparateList&) = delete;
  SeparateList& operator=(const SeparateList&) = delete;
  ~SeparateList() { CoTaskMemFree(list.pItems); }
  // Items that the block's byte size covers.
  LONG Count(size_t itemBytes) const {
    if (!list.pItems || list.lCount <= 0 || list.lByteSize <= 0) return 0;
    size_t there = static_cast<size_t>(list.lByteSize) / itemBytes;
    return static_cast<size_t>(list.lCount) < there ? list.lCount : static_cast<LONG>(there);
  }
  const BYTE* Items() const { return static_cast<const BYTE*>(list.pItems); }
};

// ANSI text (at most `bytes`, up to its NUL) as a new string; null when
// there is no memory.
inline BSTR AnsiToBstr(const char* text, size_t bytes) {
  const int n = static_cast<int>(strnlen(text, bytes));
  if (n == 0) return SysAllocStringLen(vx410::Ole(u""), 0);
  const int wide = MultiByteToWideChar(CP_ACP, 0, text, n, nullptr, 0);
  if (wide <= 0) return SysAllocStringLen(vx410::Ole(u""), 0);
  BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(wide));
  if (out) MultiByteToWideChar(CP_ACP, 0, text, n, out, wide);
  return out;
}

// A string in ANSI.
inline std::string BstrToAnsi(const OLECHAR* text, UINT length) {
  if (!text || length == 0) return {};
  const int n = WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}

inline std::string BstrToAnsi(BSTR text) { return BstrToAnsi(text, SysStringLen(text)); }

}  // namespace vx410::control
