/*
 * Unit tests of the plain value helpers for PYX strings and arrays: narrow and wide conversions,
 * comparison and concatenation that consume their arguments, set, add and remove on arrays, deep
 * cloning, and release helpers that null pointers. Many assertions concern ownership, so leaks and
 * double frees are left for the address sanitizer to report rather than being checked directly.
 * Results are numeric codes, 0 on success, with 19, 7 and 84 for the failing cases exercised here.
 */
#include "toolkit/storage/pyx_value_types.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Fails the current test unless asciiToPYXWideStr returns 0; the result owns its buffer, which
// callers pass to a consuming call or to deletePYXData.
PYXWideStr wide(const char* text) {
  PYXWideStr s;
  EXPECT_EQ(asciiToPYXWideStr(s, text), 0);
  return s;
}

// Keeps the low byte of each of the first length units, ignoring the terminator, so it is exact
// only for ASCII text.
std::string narrow(const PYXWideStr& s) {
  std::string out;
  for (ULONG i = 0; i < s.length; ++i) out += static_cast<char>(s.ptr[i] & 0xFF);
  return out;
}

TEST(ValueTypes, CompareConsumesBothArguments) {
  PYXWideStr a = wide("Image"), b = wide("Image");
  // The call deletes the buffers; a leak or double free shows under the
  // address sanitizer.
  EXPECT_EQ(PYXCompare(a, b), 0);

  // A longer string with an equal prefix compares as 1 and a shorter one as -1; otherwise the
  // first differing character decides, as with Imagf against Image.
  EXPECT_EQ(PYXCompare(wide("Images"), wide("Image")), 1);
  EXPECT_EQ(PYXCompare(wide("Imag"), wide("Image")), -1);
  EXPECT_EQ(PYXCompare(wide("Imagf"), wide("Image")), 1);
  EXPECT_EQ(PYXCompare(wide("Abc"), wide("Abd")), -1);
  // Same buffer passed twice is freed once.
  PYXWideStr same = wide("x");
  // The same buffer in both places has to be freed only once.
  EXPECT_EQ(PYXCompare(same, same), 0);
  // No buffer at all.
  EXPECT_EQ(PYXCompare(PYXWideStr{}, PYXWideStr{}), 0);
}

TEST(ValueTypes, CompareIsBytewiseInMemoryOrder) {
  // Units 0x0100 and 0x00FF: memory bytes 00 01 and FF 00; the first byte decides.
  PYXWideStr a, b;
  a.length = b.length = 1;
  a.ptr = new unsigned short[2]{0x0100, 0};
  b.ptr = new unsigned short[2]{0x00FF, 0};
  const std::uint16_t probe = 1;
  // Reads the first byte of the value 1 in memory to learn the byte order.
  const bool littleEndian = *reinterpret_cast<const unsigned char*>(&probe) == 1;
  // On little-endian memory the first bytes are 00 and FF, so a sorts lower even though 0x0100 >
  // 0x00FF; on big-endian they are 01 and 00, so a sorts higher.
  EXPECT_EQ(PYXCompare(a, b), littleEndian ? -1 : 1);
}

TEST(ValueTypes, ConcatJoinsAndConsumes) {
  PYXWideStr out = wide("old contents");
  // Both arguments are consumed and out's old contents replaced: 12 + 5 = 17 units, with a
  // terminator written at index 17.
  ASSERT_EQ(PYXConcat(out, wide("Data Object "), wide("Store")), 0);
  EXPECT_EQ(out.length, 17u);
  EXPECT_EQ(narrow(out), "Data Object Store");
  EXPECT_EQ(out.ptr[17], 0);

  // The output may be one of the arguments.
  ASSERT_EQ(PYXConcat(out, out, wide(" 000001")), 0);
  EXPECT_EQ(narrow(out), "Data Object Store 000001");

  // Missing buffer: 19, out emptied, the other argument still consumed.
  EXPECT_EQ(PYXConcat(out, PYXWideStr{}, wide("x")), 19);
  EXPECT_EQ(out.ptr, nullptr);
  EXPECT_EQ(out.length, 0u);
}

TEST(ValueTypes, WideToAsciiRepairsAnUnterminatedSource) {
  PYXWideStr s = wide("abc");
  char* text = nullptr;
  ASSERT_EQ(PYXWideStrToAscii(text, s), 0);
  EXPECT_STREQ(text, "abc");
  delete[] text;

  s.ptr[3] = 'X';  // terminator overwritten
  // With the terminator gone the call returns 19, yet still yields "abc" from the length and
  // writes the zero back into the source.
  ASSERT_EQ(PYXWideStrToAscii(text, s), 19);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(s.ptr[3], 0);
  delete[] text;

  PYXWideStr empty;
  // A default PYXWideStr, which has no buffer, gives 19 and leaves text null.
  EXPECT_EQ(PYXWideStrToAscii(text, empty), 19);
  EXPECT_EQ(text, nullptr);
  deletePYXData(s);
}

TEST(ValueTypes, AsciiConversionsSignExtendAndRoundTrip) {
  const char in[] = "A\xE9z";
  unsigned short units[4];
  asciiToUnicode(units, in);
  EXPECT_EQ(units[0], 'A');
  // 0xE9 is sign-extended to 0xFFE9; converting back keeps only the low byte, so the round trip
  // restores the original four bytes.
  EXPECT_EQ(units[1], 0xFFE9);
  EXPECT_EQ(units[2], 'z');
  EXPECT_EQ(units[3], 0);
  char back[4];
  unicodeToAscii(back, units);
  EXPECT_EQ(std::memcmp(back, in, 4), 0);

  PYXWideStr s;
  EXPECT_EQ(asciiToPYXWideStr(s, nullptr), 19);
  EXPECT_EQ(s.ptr, nullptr);
}

TEST(ValueTypes, SetGrowsWithZeros) {
  PYXShortArray a;
  ASSERT_EQ(add(a, 7), 0);
  ASSERT_EQ(add(a, 8), 0);
  // Index 4 on a length-2 array grows it to length 5, with indexes 2 and 3 filled with zeros.
  ASSERT_EQ(set(a, 4, 9), 0);
  ASSERT_EQ(a.length, 5u);
  const unsigned short expected[5] = {7, 8, 0, 0, 9};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.ptr[i], expected[i]) << i;
  ASSERT_EQ(set(a, 1, 1), 0);
  EXPECT_EQ(a.length, 5u);
  EXPECT_EQ(a.ptr[1], 1);
  // Index 0xFFFFFFFF is refused with 7.
  EXPECT_EQ(set(a, 0xFFFFFFFFu, 1), 7);
  deletePYXData(a);
  EXPECT_EQ(a.length, 0u);
  EXPECT_EQ(a.ptr, nullptr);

  PYXLongArray l;
  ASSERT_EQ(set(l, 2, 0xABCDEF01u), 0);
  ASSERT_EQ(l.length, 3u);
  EXPECT_EQ(l.ptr[0], 0u);
  EXPECT_EQ(l.ptr[2], 0xABCDEF01u);
  deletePYXData(l);

  PYXWideStrArray w;
  PYXWideStr hello = wide("hello");
  // Index 1 on an empty string array grows it to two; the gap holds an empty string with no
  // buffer, and the stored element is a separate copy.
  ASSERT_EQ(set(w, 1, hello), 0);
  ASSERT_EQ(w.length, 2u);
  EXPECT_EQ(w.ptr[0].length, 0u);
  EXPECT_EQ(w.ptr[0].ptr, nullptr);
  EXPECT_EQ(narrow(w.ptr[1]), "hello");
  EXPECT_NE(w.ptr[1].ptr, hello.ptr);  // a copy
  // Replacing an element with itself must not free it first.
  ASSERT_EQ(set(w, 1, w.ptr[1]), 0);
  EXPECT_EQ(narrow(w.ptr[1]), "hello");
  deletePYXData(hello);
  deletePYXData(w);
}

TEST(ValueTypes, RemoveFindsByValue) {
  PYXShortArray a;
  for (unsigned short v : {3, 5, 7}) ASSERT_EQ(add(a, v), 0);
  // Short arrays are searched by value: removing 5 from {3, 5, 7} leaves {3, 7}; a value that is
  // absent, or any value once the array has been emptied, gives 84.
  EXPECT_EQ(remove(a, 5), 0);
  ASSERT_EQ(a.length, 2u);
  EXPECT_EQ(a.ptr[0], 3);
  EXPECT_EQ(a.ptr[1], 7);
  EXPECT_EQ(remove(a, 5), 84);
  deletePYXData(a);
  EXPECT_EQ(remove(a, 3), 84);

  PYXExtensionArray e;
  PYXExtension x;
  x.number = 2;
  x.name = wide("ext two");
  // add copies the extension, name included, so x can be reused with number 4 and then freed;
  // extension arrays are searched by number.
  ASSERT_EQ(add(e, x), 0);
  x.number = 4;
  ASSERT_EQ(add(e, x), 0);
  deletePYXData(x);
  EXPECT_EQ(remove(e, 2), 0);
  ASSERT_EQ(e.length, 1u);
  EXPECT_EQ(e.ptr[0].number, 4);
  EXPECT_EQ(narrow(e.ptr[0].name), "ext two");
  EXPECT_EQ(remove(e, 9), 84);
  deletePYXData(e);
}

TEST(ValueTypes, CloneIsDeep) {
  PYXWideStrArrayOfArrays src;
  PYXWideStrArray inner;
  PYXWideStr s = wide("one");
  ASSERT_EQ(add(inner, s), 0);
  PYXWideStr empty = wide("");
  ASSERT_EQ(add(inner, empty), 0);  // empty strings clone to no buffer
  deletePYXData(empty);
  ASSERT_EQ(add(src, inner), 0);
  // Called with no element, add appends an empty array.
  ASSERT_EQ(add(src), 0);  // an empty array
  deletePYXData(s);
  deletePYXData(inner);

  PYXWideStrArrayOfArrays copy;
  // The clone has fresh buffers at every level, so deleting src leaves copy readable.
  ASSERT_EQ(PYXClone(copy, src), 0);
  ASSERT_EQ(copy.length, 2u);
  ASSERT_EQ(copy.ptr[0].length, 2u);
  EXPECT_NE(copy.ptr[0].ptr, src.ptr[0].ptr);
  EXPECT_NE(copy.ptr[0].ptr[0].ptr, src.ptr[0].ptr[0].ptr);
  EXPECT_EQ(narrow(copy.ptr[0].ptr[0]), "one");
  EXPECT_EQ(copy.ptr[0].ptr[1].ptr, nullptr);
  EXPECT_EQ(copy.ptr[1].length, 0u);
  deletePYXData(src);
  EXPECT_EQ(narrow(copy.ptr[0].ptr[0]), "one");  // survives the source
  deletePYXData(copy);

  PYXStr a;
  a.length = 2;
  a.ptr = new unsigned char[3]{'h', 'i', 0};
  PYXStrArray sa;
  ASSERT_EQ(add(sa, a), 0);
  PYXStrArray sb;
  ASSERT_EQ(PYXClone(sb, sa), 0);
  EXPECT_EQ(std::memcmp(sb.ptr[0].ptr, "hi", 3), 0);
  deletePYXData(a);
  deletePYXData(sa);
  deletePYXData(sb);

  // Length 0 with a buffer still gives no buffer.
  PYXLongArray zero;
  zero.ptr = new ULONG[1]{5};
  PYXLongArray zc;
  ASSERT_EQ(PYXClone(zc, zero), 0);
  EXPECT_EQ(zc.ptr, nullptr);
  delete[] zero.ptr;
}

TEST(ValueTypes, ReleaseNullsPointers) {
  PYXWideStr* s = new PYXWideStr(wide("gone"));
  // PYXRelease frees what the pointer holds and sets the caller's pointer to null, whether it
  // holds a single string, a string array or a plain float array.
  PYXRelease(s);
  EXPECT_EQ(s, nullptr);
  PYXWideStrArray* a = new PYXWideStrArray;
  PYXWideStr x = wide("x");
  ASSERT_EQ(add(*a, x), 0);
  deletePYXData(x);
  PYXRelease(a);
  EXPECT_EQ(a, nullptr);
  float* f = new float[3];
  PYXRelease(f);
  EXPECT_EQ(f, nullptr);
  unsigned short* u = nullptr;
  PYXRelease(u);  // null is fine
  EXPECT_EQ(u, nullptr);
}

TEST(ValueTypes, MemoryObjectManagerFreesEverything) {
  // The manager takes each added buffer, null included, and frees them all when it is destroyed.
  PYXMemoryObjectManager manager;
  EXPECT_EQ(manager.add(new char[10]), 0);
  EXPECT_EQ(manager.add(new unsigned char[20]), 0);
  EXPECT_EQ(manager.add(static_cast<char*>(nullptr)), 0);
  // The sanitizer build reports a leak if the destructor misses one.
}

}  // namespace
