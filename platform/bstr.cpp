// Automation strings: UTF-16 text after a 32-bit byte length, terminated by
// a NUL unit that the length does not count.
#include <cstdlib>
#include <cstring>

#include "platform/combase.h"

namespace {

// Largest byte length accepted. Allocate refuses anything above it, and SysAllocStringLen checks
// its unit count against half of it so that doubling the count cannot pass it.
constexpr UINT kMaxBytes = 0x7FFFFFF0u;

// Lays out one malloc block as the 4-byte length, the payload and two zero bytes, and returns the
// address just past the length. A null bytes pointer gives a zero-filled payload. For byteLength 6
// the block is 12 bytes and the result is block + 4.
BSTR Allocate(const void* bytes, UINT byteLength) {
  if (byteLength > kMaxBytes) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(4 + static_cast<size_t>(byteLength) + 2));
  if (!block) return nullptr;
  std::memcpy(block, &byteLength, 4);
  if (bytes)
    std::memcpy(block + 4, bytes, byteLength);
  else
    std::memset(block + 4, 0, byteLength);
  // These two zero bytes form the NUL unit after the text that the stored length leaves out.
  block[4 + byteLength] = 0;
  block[5 + byteLength] = 0;
  return reinterpret_cast<BSTR>(block + 4);
}

UINT Length(const OLECHAR* text) {
  UINT n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace

STDAPI_(BSTR) SysAllocString(const OLECHAR* text) { return text ? SysAllocStringLen(text, Length(text)) : nullptr; }

STDAPI_(BSTR) SysAllocStringLen(const OLECHAR* text, UINT length) {
  if (length > kMaxBytes / 2) return nullptr;
  return Allocate(text, length * 2);
}

STDAPI_(BSTR) SysAllocStringByteLen(LPCSTR bytes, UINT length) { return Allocate(bytes, length); }

STDAPI_(int) SysReAllocString(BSTR* bstr, const OLECHAR* text) {
  if (!bstr) return FALSE;
  BSTR fresh = SysAllocString(text);
  // A null text still frees the old string and stores null. Only a failed copy of real text leaves
  // *bstr untouched and returns FALSE.
  if (text && !fresh) return FALSE;
  SysFreeString(*bstr);
  *bstr = fresh;
  return TRUE;
}

STDAPI_(void) SysFreeString(BSTR bstr) {
  // Frees the whole block, which starts 4 bytes before the pointer handed out.
  if (bstr) std::free(reinterpret_cast<unsigned char*>(bstr) - 4);
}

STDAPI_(UINT) SysStringByteLen(BSTR bstr) {
  if (!bstr) return 0;
  UINT bytes;
  std::memcpy(&bytes, reinterpret_cast<unsigned char*>(bstr) - 4, 4);
  return bytes;
}

STDAPI_(UINT) SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / 2; }
