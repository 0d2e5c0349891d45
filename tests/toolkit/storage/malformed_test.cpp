// Damaged property sets: every one fails with an error, allocates nothing
// absurd and does not crash (run under the address sanitizer too).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "toolkit/storage/property_set.h"

namespace {

std::vector<unsigned char> Header(unsigned long sections) {
  // Builds the fixed 28-byte set header: byte order 0xFFFE, a zero 16-bit word, the 32-bit value
  // 0x00020005, the class kGuidB and the section count (2 + 2 + 4 + 16 + 4).
  std::vector<unsigned char> v;
  Put16(v, 0xFFFE);
  Put16(v, 0);
  Put32(v, 0x00020005);
  PutGuid(v, kGuidB);
  Put32(v, sections);
  return v;
}

// One section at 48 holding one property at section offset 16 with the given bytes.
std::vector<unsigned char> OneProperty(ULONG id, const std::vector<unsigned char>& value) {
  // After the 28-byte header, one 20-byte section entry (GUID plus offset) ends at 48, where the
  // section starts.
  std::vector<unsigned char> v = Header(1);
  PutGuid(v, kGuidA);
  Put32(v, 48);
  // The section size counts the 4-byte size, the 4-byte count and the single 8-byte entry, then
  // the value.
  Put32(v, 16 + value.size());
  Put32(v, 1);
  Put32(v, id);
  Put32(v, 16);
  v.insert(v.end(), value.begin(), value.end());
  return v;
}

// A value is its 32-bit type tag followed by the given 32-bit words.
std::vector<unsigned char> Typed(ULONG type, std::vector<unsigned long> words) {
  std::vector<unsigned char> v;
  Put32(v, type);
  for (unsigned long w : words) Put32(v, w);
  return v;
}

ErrorPtr Open(const std::vector<unsigned char>& bytes) {
  // The file lives only inside this call, so only the error comes back; a failed open must also
  // leave the set null.
  MemoryFile f;
  PutStream(f.root(), "P", bytes);
  PYXOLEPropertySet* set = nullptr;
  ErrorPtr e(f.root()->OpenPropertySet("P", &set));
  if (e) {
    EXPECT_EQ(set, nullptr);
  }
  delete set;
  return e;
}

}  // namespace

TEST(MalformedPropertySet, AbsurdCountsAndLengthsFail) {
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
  };
  std::vector<Case> cases;
  {
    std::vector<unsigned char> v = Header(0);
    // With zero sections the stream is padded to 48 bytes so that only the count is wrong.
    v.resize(48, 0);
    cases.push_back({"no section", v});
  }
  {
    std::vector<unsigned char> v = Header(0xFFFFFFFF);
    v.resize(64, 0);
    cases.push_back({"huge section count", v});
  }
  {
    std::vector<unsigned char> v = Header(1);
    PutGuid(v, kGuidA);
    // The section offset 0xFFFFFFF0 lies far past the 48-byte stream.
    Put32(v, 0xFFFFFFF0);
    cases.push_back({"section offset beyond the stream", v});
  }
  {
    std::vector<unsigned char> v = Header(1);
    PutGuid(v, kGuidA);
    Put32(v, 48);
    Put32(v, 8);
    // With 8-byte entries, 0x20000000 properties would need 0x100000000 bytes in a section
    // declared as 8 bytes long.
    Put32(v, 0x20000000);
    cases.push_back({"huge property count", v});
  }
  {
    std::vector<unsigned char> v = Header(1);
    PutGuid(v, kGuidA);
    Put32(v, 48);
    Put32(v, 8);
    Put32(v, 0);
    cases.push_back({"section without property", v});
  }
  {
    std::vector<unsigned char> v = Header(1);
    PutGuid(v, kGuidA);
    Put32(v, 48);
    Put32(v, 16);
    Put32(v, 1);
    Put32(v, 2);
    Put32(v, 0xFFFFFFF8);  // property offset wraps past the end
    cases.push_back({"property offset beyond the stream", v});
  }
  cases.push_back({"huge string", OneProperty(2, Typed(VT_LPSTR, {0xFFFFFFFF}))});
  cases.push_back({"huge wide string", OneProperty(2, Typed(VT_LPWSTR, {0x80000000}))});
  cases.push_back({"huge blob", OneProperty(2, Typed(VT_BLOB, {0x7FFFFFFF}))});
  cases.push_back({"huge vector", OneProperty(2, Typed(VT_VECTOR | VT_I4, {0x40000000}))});
  // The byte vector claims 0x10 = 16 elements, but no bytes follow the count.
  cases.push_back({"huge byte vector", OneProperty(2, Typed(VT_VECTOR | VT_UI1, {0x10}))});
  cases.push_back({"huge string vector", OneProperty(2, Typed(VT_VECTOR | VT_LPSTR, {1, 0xFFFFFFFF}))});
  cases.push_back({"huge null vector", OneProperty(2, Typed(VT_VECTOR | VT_NULL, {0xFFFFFFFF}))});
  // For property 0 the first word is read as the dictionary entry count, here 0x10000000.
  cases.push_back({"huge dictionary", OneProperty(0, Typed(0x10000000, {}))});
  // One dictionary entry, id 5, whose name length is 0xFFFFFFFF.
  cases.push_back({"huge dictionary name", OneProperty(0, Typed(1, {5, 0xFFFFFFFF}))});
  cases.push_back({"huge clipboard size", OneProperty(2, Typed(VT_CF, {0xFFFFFFFF, 0xFFFFFFFF, 8}))});
  cases.push_back({"clipboard size below its tag", OneProperty(2, Typed(VT_CF, {2, 0}))});
  cases.push_back({"clipboard name longer than the value", OneProperty(2, Typed(VT_CF, {8, 100, 0}))});
  cases.push_back({"clipboard fmtid in a short value", OneProperty(2, Typed(VT_CF, {8, 0xFFFFFFFD, 0, 0, 0, 0}))});
  cases.push_back({"unsupported type", OneProperty(2, Typed(9, {0}))});
  cases.push_back({"array type", OneProperty(2, Typed(VT_ARRAY | VT_I4, {0}))});
  cases.push_back({"variant in a variant", OneProperty(2, Typed(VT_VARIANT, {VT_VARIANT, VT_I4, 5}))});
  {
    // Vectors of variants holding vectors of variants, deeper than accepted.
    std::vector<unsigned long> words;
    for (int i = 0; i < 40; ++i) {
      // Each level is one element typed as another vector of variants, repeated 40 times.
      words.push_back(1);
      words.push_back(VT_VECTOR | VT_VARIANT);
    }
    cases.push_back({"deep nesting", OneProperty(2, Typed(VT_VECTOR | VT_VARIANT, words))});
  }
  {
    // Many properties sharing one large blob would multiply what reading allocates.
    std::vector<unsigned char> v = Header(1);
    PutGuid(v, kGuidA);
    Put32(v, 48);
    const unsigned count = 400;
    // Entries start at 8 and take 8 bytes each, so the shared blob starts at 8 + 8 * 400 = 3208.
    // Reading all 400 copies would allocate 400 * 4000 = 1,600,000 bytes from a 4008-byte value.
    const unsigned blobAt = 8 + 8 * count;
    Put32(v, blobAt + 8 + 4000);
    Put32(v, count);
    for (unsigned i = 0; i < count; ++i) {
      Put32(v, i + 2);
      Put32(v, blobAt);
    }
    Put32(v, VT_BLOB);
    Put32(v, 4000);
    v.resize(v.size() + 4000, 0xAB);
    cases.push_back({"overlapping values", v});
  }
  for (const Case& c : cases) {
    ErrorPtr e = Open(c.bytes);
    ASSERT_NE(e, nullptr) << c.what;
    EXPECT_EQ(e->Code(), 19) << c.what;
    // Every damaged case gives code 19 and the same two-line message from the property-set
    // constructor.
    EXPECT_STREQ(e->Message(), "error reading in property set \nPYXOLEPropertySet::PYXOLEPropertySet\n") << c.what;
  }
}

TEST(MalformedPropertySet, EveryTruncationFailsOrReadsCleanly) {
  // A valid set with one property of each variable-length kind.
  std::vector<unsigned char> values;
  std::vector<std::pair<ULONG, std::vector<unsigned char>>> props = {
      {1, Typed(VT_I2, {1200})},
      {2, Typed(VT_LPSTR, {5, 0x6C6C6568, 0x0000006F})},
      {3, Typed(VT_VECTOR | VT_UI4, {2, 7, 8})},
      {4, Typed(VT_BLOB, {3, 0x00030201})},
      {5, Typed(VT_VECTOR | VT_VARIANT, {1, VT_LPSTR, 2, 0x00000041})},
      {0, Typed(1, {9, 2, 0x00000041})},  // the dictionary: count, id, length, name
  };
  std::vector<unsigned char> v = Header(1);
  PutGuid(v, kGuidA);
  Put32(v, 48);
  std::vector<unsigned char> section;
  // Values start after the size, count and six 8-byte entries: 8 + 8 * 6 = 56.
  size_t at = 8 + 8 * props.size();
  Put32(section, 0);
  Put32(section, props.size());
  for (auto& [id, bytes] : props) {
    Put32(section, id);
    Put32(section, at);
    at += bytes.size();
    values.insert(values.end(), bytes.begin(), bytes.end());
  }
  section.insert(section.end(), values.begin(), values.end());
  v.insert(v.end(), section.begin(), section.end());
  {
    ErrorPtr e = Open(v);
    ASSERT_EQ(e, nullptr) << e->Message();
  }
  int failures = 0;
  // Tries every prefix from 25 bytes up to one byte short of the full set; any prefix that fails
  // must do so with code 19.
  for (size_t n = 25; n < v.size(); ++n) {
    ErrorPtr e = Open(std::vector<unsigned char>(v.begin(), v.begin() + static_cast<long>(n)));
    if (e) {
      ++failures;
      EXPECT_EQ(e->Code(), 19);
    }
  }
  // Only cuts inside the last value's fill can still read.
  EXPECT_GE(failures, static_cast<int>(v.size()) - 25 - 3);
}
