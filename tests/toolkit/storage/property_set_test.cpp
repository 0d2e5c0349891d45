/*
 * Tests the property-set codec end to end. A set is either written through the section and
 * property API and committed into an in-memory compound file by WriteSet, or assembled byte by
 * byte with BuildSet and Value and stored as a raw stream. It is then reopened through
 * OpenPropertySet and its values compared, or its stream bytes are checked at computed offsets.
 * Several tests commit a set they have just read and reopen it, which checks that reading and
 * writing agree with each other. Sets and errors are raw pointers owned by the test, so each is
 * deleted exactly once, either directly or by ReadSet or ErrorPtr.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"
#include "toolkit/storage/ole_text.h"
#include "toolkit/storage/property_set.h"

namespace {

// The format id names the single section and is used to look it up again by GUID; the class id
// goes into the header and comes back from ClassID().
const GUID kFmt = kGuidA;
const GUID kClass = kGuidB;

// Writes a set through fill(), commits it, answers the stream's bytes.
template <class Fill>
std::vector<unsigned char> WriteSet(MemoryFile& f, const char* name, Fill fill) {
  PYXOLEPropertySet* set = nullptr;
  ErrorPtr e(f.root()->CreatePropertySet(kClass, name, &set));
  EXPECT_EQ(e, nullptr);
  // A failed creation yields an empty vector, so any later byte comparison fails visibly instead
  // of crashing.
  if (!set) return {};
  PYXOLEPropSection* section = nullptr;
  // NewSection answers 1 for a section it creates; a second call with the same format id answers 0
  // and hands back the existing one.
  EXPECT_EQ(set->NewSection(kFmt, &section), 1);
  fill(*section);
  PYXOLEError* commitError = nullptr;
  // Commit answers 0 on success and reports problems through the reference argument. It has to run
  // before GetStream, which returns whatever the stream holds at that moment.
  EXPECT_EQ(set->Commit(commitError), 0);
  EXPECT_EQ(commitError, nullptr);
  delete commitError;
  delete set;
  return GetStream(f.root(), name);
}

// Owns what OpenSet hands back. A test that deletes set early must set it to nullptr, as
// BigEndianSetIsReadHighByteFirst does, or the destructor deletes it a second time.
struct ReadSet {
  ErrorPtr error;
  PYXOLEPropertySet* set = nullptr;
  ~ReadSet() { delete set; }
};

void OpenSet(MemoryFile& f, const char* name, ReadSet& out) {
  // The returned error is put straight into the ErrorPtr, so it is freed even when the test stops
  // on a failed assertion.
  out.error.reset(f.root()->OpenPropertySet(name, &out.set));
}

// The header, one section table entry and a section with the given (id, bytes) properties.
std::vector<unsigned char> BuildSet(const std::vector<std::pair<ULONG, std::vector<unsigned char>>>& props,
                                    unsigned byteOrder = 0xFFFE) {
  std::vector<unsigned char> v;
  // Only the byte-order mark changes with byteOrder; Put16 and Put32 still write every header,
  // table and size field low byte first, so callers pass value bytes already in the order they
  // want to test.
  Put16(v, byteOrder);
  Put16(v, 0);
  Put32(v, 0x00020005);
  PutGuid(v, kClass);
  Put32(v, 1);
  PutGuid(v, kFmt);
  // 48 is the section's offset: the header fields before it take 2 + 2 + 4 + 16 + 4 + 16 + 4 = 48
  // bytes, so the section follows directly.
  Put32(v, 48);
  std::vector<unsigned char> section;
  // Value offsets are counted from the section's start: 8 bytes of size and count, then 8 bytes
  // per (id, offset) entry. With two properties the first value therefore starts at 24.
  const size_t table = 8 + 8 * props.size();
  size_t at = table;
  std::vector<unsigned char> values;
  Put32(section, 0);  // size patched below
  Put32(section, props.size());
  for (const auto& [id, bytes] : props) {
    Put32(section, id);
    Put32(section, at);
    // Values are placed end to end with no fill, so callers supply already padded bytes unless
    // they want a value cut short, as the NoFill case does.
    at += bytes.size();
    values.insert(values.end(), bytes.begin(), bytes.end());
  }
  section.insert(section.end(), values.begin(), values.end());
  const size_t size = section.size();
  // The size is known only once the values are appended, so it is patched into the first four
  // bytes afterwards; it counts the size field itself, the table and the values.
  for (int i = 0; i < 4; ++i) section[i] = static_cast<unsigned char>(size >> (8 * i));
  v.insert(v.end(), section.begin(), section.end());
  return v;
}

// Builds a value as its 32-bit type word followed by the given bytes, adding no count or padding.
std::vector<unsigned char> Value(ULONG type, const std::vector<unsigned char>& bytes) {
  std::vector<unsigned char> v;
  // Sized first: growing it twice makes GCC 12 at -O3 warn (-Wstringop-overread).
  v.reserve(4 + bytes.size());
  Put32(v, type);
  v.insert(v.end(), bytes.begin(), bytes.end());
  return v;
}

}  // namespace

TEST(PYXOLEPropertySet, NewSetWithOneSectionIs72Bytes) {
  MemoryFile f;
  const std::vector<unsigned char> bytes = WriteSet(f, "P", [](PYXOLEPropSection&) {});
  std::vector<unsigned char> expected = {0xFE, 0xFF, 0x00, 0x00};
  // The version word comes from PYXOLEOSVersion(), whereas the hand-built streams write a fixed
  // word.
  Put32(expected, PYXOLEOSVersion());
  PutGuid(expected, kClass);
  Put32(expected, 1);
  PutGuid(expected, kFmt);
  Put32(expected, 48);
  // A 24-byte section holding only the code page property: size, count 1, the entry (id 1, offset
  // 16), then type 2 and the bytes B0 04, which are 1200 read low byte first, padded to four. 48 +
  // 24 gives the 72 bytes checked below.
  Put32(expected, 24);
  Put32(expected, 1);
  Put32(expected, 1);
  Put32(expected, 16);
  Put32(expected, 2);
  expected.insert(expected.end(), {0xB0, 0x04, 0x00, 0x00});
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(bytes.size(), 72u);
}

// A new section declares UTF-16 (1200): its 8-bit strings are stored as
// UTF-16 units with a two-byte terminator, the count in bytes, and read back
// as the system code page's text; in UTF-8 (65001) they are stored as given.
TEST(PYXOLEPropertySet, EightBitStringsFollowTheSectionsCodePage) {
  struct Case {
    short codePage;
    // Compared at the string's offset, fill included. For 1200: three UTF-16 units plus a two-byte
    // terminator give the count 8. For 65001: four bytes plus NUL give 5, padded to 8. For 1252:
    // the two UTF-8 bytes of é become the single byte E9, giving the count 4.
    std::vector<unsigned char> stored;  // type, count, bytes, fill
  } cases[] = {
      {1200, {30, 0, 0, 0, 8, 0, 0, 0, 'a', 0, 0xE9, 0, 'b', 0, 0, 0}},
      {static_cast<short>(65001), {30, 0, 0, 0, 5, 0, 0, 0, 'a', 0xC3, 0xA9, 'b', 0, 0, 0, 0}},
      {1252, {30, 0, 0, 0, 4, 0, 0, 0, 'a', 0xE9, 'b', 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    MemoryFile f;
    const std::vector<unsigned char> bytes = WriteSet(f, "P", [&](PYXOLEPropSection& s) {
      PYXOLEProperty* p = nullptr;
      // A new section already has property 1, the code page, so GetProperty finds it; it is
      // changed here before the set is committed.
      ASSERT_EQ(s.GetProperty(1, &p), 1);
      *p = c.codePage;
      ASSERT_EQ(s.NewProperty(2, VT_LPSTR, &p), 1);
      *p = "a\xc3\xa9" "b";
      ASSERT_EQ(s.NewProperty(0, VT_EMPTY, &p), 1);
      // The dictionary's names are stored in the same code page, so the UTF-8 name must also come
      // back unchanged in each of the three cases.
      static_cast<PYXOLEDictionary*>(p)->SetName(2, "N\xc3\xa4me");
    });
    // The string is the second table entry, after the code page: the section starts at 48, its
    // table at 56, so the second entry's offset field is at 68.
    const size_t lpstr = 48 + Get32(bytes, 68);
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + lpstr, bytes.begin() + lpstr + c.stored.size()), c.stored);
    PYXOLEStorage* root = f.root();
    PYXOLEPropertySet* set = nullptr;
    ASSERT_EQ(root->OpenPropertySet("P", &set), nullptr);
    PYXOLEPropSection* section = nullptr;
    ASSERT_EQ(set->GetSection(0UL, &section), 1);
    PYXOLEProperty* p = nullptr;
    ASSERT_EQ(section->GetProperty(2, &p), 1);
    // Whatever the stored form, reading converts the string back to the same UTF-8 text that was
    // assigned.
    EXPECT_STREQ(static_cast<char*>(*p), "a\xc3\xa9" "b");
    ASSERT_EQ(section->GetProperty(0, &p), 1);
    const auto& entries = static_cast<PYXOLEDictionary*>(p)->Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_STREQ(entries[0].name.data(), "N\xc3\xa4me");
    delete set;
  }
}

TEST(PYXOLEPropertySet, ValueLayouts) {
  MemoryFile f;
  const std::vector<unsigned char> bytes = WriteSet(f, "P", [](PYXOLEPropSection& s) {
    PYXOLEProperty* p = nullptr;
    // 8-bit strings are stored in the section's code page: a single-byte one here.
    ASSERT_EQ(s.GetProperty(1, &p), 1);
    *p = static_cast<short>(1252);
    ASSERT_EQ(s.NewProperty(2, VT_LPSTR, &p), 1);
    *p = "ab";
    ASSERT_EQ(s.NewProperty(3, VT_VECTOR | VT_I2, &p), 1);
    auto* vec = static_cast<PYXOLEVectorProperty*>(p);
    ASSERT_TRUE(vec->SetCount(3));
    for (int i = 0; i < 3; ++i) *(*vec)[i] = static_cast<short>(i + 1);
    ASSERT_EQ(s.NewProperty(4, VT_VECTOR | VT_BOOL, &p), 1);
    ASSERT_TRUE(static_cast<PYXOLEVectorProperty*>(p)->SetCount(3));
    *(*p)[1] = static_cast<short>(-1);
  });
  // Section at 48: size, count 4, table of 4 entries, then the values from 48 + 40 = 88.
  ASSERT_EQ(Get32(bytes, 52), 4u);
  const size_t codePage = 48 + Get32(bytes, 60);
  const size_t lpstr = 48 + Get32(bytes, 68);
  const size_t shorts = 48 + Get32(bytes, 76);
  const size_t bools = 48 + Get32(bytes, 84);
  // The code page value takes 8 bytes (its type word plus a two-byte short padded to four), so the
  // string starts at 96.
  EXPECT_EQ(codePage, 88u);
  EXPECT_EQ(lpstr, 96u);
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + lpstr, bytes.begin() + shorts),
            (std::vector<unsigned char>{30, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 0, 0}));
  // The I2 vector takes its type, its count, 3 × 2 bytes and 2 fill bytes to reach a four-byte
  // boundary, so 16 bytes.
  EXPECT_EQ(bools - shorts, 4u + 4 + 6 + 2);
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + shorts, bytes.begin() + bools),
            (std::vector<unsigned char>{0x02, 0x10, 0, 0, 3, 0, 0, 0, 1, 0, 2, 0, 3, 0, 0, 0}));
  // Unlike the I2 vector, each bool element takes four bytes here, giving 4 + 4 + 12. Element 0 is
  // still 0, and element 1, set to -1, reads as 0xFFFF in the low half with zero above it.
  EXPECT_EQ(bytes.size() - bools, 4u + 4 + 3 * 4);
  EXPECT_EQ(Get32(bytes, bools + 8), 0u);
  EXPECT_EQ(Get32(bytes, bools + 12), 0xFFFFu);
  // The size field at the section's start covers everything to the end of the stream, because this
  // is the only section.
  EXPECT_EQ(Get32(bytes, 48), bytes.size() - 48);
}

TEST(PYXOLEPropertySet, EveryKindRoundTrips) {
  MemoryFile f;
  // Kept so the section can be looked up by GUID when the set is read back.
  const GUID fmtid = kFmt;
  char dib[5] = {1, 2, 3, 4, 5};
  WriteSet(f, "P", [&](PYXOLEPropSection& s) {
    PYXOLEProperty* p = nullptr;
    // Clears p first, so a failed NewProperty leaves nullptr rather than the previous property;
    // the id is printed with the failure.
    auto add = [&](ULONG id, ULONG type) {
      p = nullptr;
      EXPECT_EQ(s.NewProperty(id, type, &p), 1) << id;
      return p;
    };
    *add(2, VT_I2) = static_cast<short>(-2);
    *add(3, VT_I4) = static_cast<LONG>(-300000);
    *add(4, VT_R4) = 1.5f;
    *add(5, VT_R8) = -2.25;
    // CY and I8 are 64-bit values and are set with SetInt instead of by assignment.
    add(6, VT_CY)->SetInt(0x123456789ALL);
    *add(7, VT_DATE) = 45000.5;
    *add(8, VT_BSTR) = "bstr";
    *add(11, VT_BOOL) = static_cast<short>(-1);
    *add(16, VT_I1) = static_cast<char>(-5);
    *add(17, VT_UI1) = static_cast<unsigned char>(250);
    *add(18, VT_UI2) = static_cast<unsigned short>(65000);
    *add(19, VT_UI4) = static_cast<ULONG>(4000000000u);
    add(20, VT_I8)->SetInt(-9000000000LL);
    *add(30, VT_LPSTR) = "hello";
    *add(31, VT_LPWSTR) = "w\xC3\xA9";
    // File-time, blob, clipboard and class-id values have their own setters, reached by casting to
    // the concrete property class.
    static_cast<PYXOLEFileTimeProperty*>(add(64, VT_FILETIME))->SetFileTime(132000000000000000ULL);
    static_cast<PYXOLEBlobProperty*>(add(65, VT_BLOB))->setContents("blob!", 5);
    static_cast<PYXOLEClipboardProperty*>(add(71, VT_CF))->setContents(dib, 5);
    static_cast<PYXOLEClsidProperty*>(add(72, VT_CLSID))->setContents(kGuidB);
    auto* variant = static_cast<PYXOLEVariantProperty*>(add(12, VT_VARIANT));
    ASSERT_TRUE(variant->SetInnerType(VT_LPSTR));
    *variant = "inner";
    auto* strings = static_cast<PYXOLEVectorProperty*>(add(100, VT_VECTOR | VT_LPSTR));
    ASSERT_TRUE(strings->SetCount(2));
    *(*strings)[0] = "one";
    *(*strings)[1] = "three";
    auto* variants = static_cast<PYXOLEVectorProperty*>(add(101, VT_VECTOR | VT_VARIANT));
    ASSERT_TRUE(variants->SetCount(2));
    static_cast<PYXOLEVariantProperty*>((*variants)[0])->SetInnerType(VT_UI4);
    *(*variants)[0] = static_cast<ULONG>(7);
    static_cast<PYXOLEVariantProperty*>((*variants)[1])->SetInnerType(VT_R8);
    *(*variants)[1] = 0.5;
    // Id 0 created as VT_EMPTY is a PYXOLEDictionary; it names the two vector properties below.
    auto* dict = static_cast<PYXOLEDictionary*>(add(0, VT_EMPTY));
    dict->SetName(100, "Strings");
    dict->SetName(101, "Variants");
    // Property 102 has a type but no value; 103 is VT_EMPTY given a LONG, to check that it is
    // still accepted and the set still reads back.
    add(102, VT_NULL);
    *add(103, VT_EMPTY) = static_cast<LONG>(0);
  });

  ReadSet r;
  OpenSet(f, "P", r);
  ASSERT_EQ(r.error, nullptr) << r.error->Message();
  EXPECT_EQ(r.set->ClassID(), kClass);
  EXPECT_EQ(r.set->NbSections(), 1u);
  PYXOLEPropSection* s = nullptr;
  ASSERT_EQ(r.set->GetSection(fmtid, &s), 1);
  auto get = [&](ULONG id) {
    PYXOLEProperty* p = nullptr;
    EXPECT_EQ(s->GetProperty(id, &p), 1) << id;
    return p;
  };
  // Property 1 is never set in this test, so it reads back as 1200, the code page a new section
  // declares.
  EXPECT_EQ(static_cast<short>(*get(1)), 1200);
  EXPECT_EQ(static_cast<short>(*get(2)), -2);
  EXPECT_EQ(static_cast<LONG>(*get(3)), -300000);
  EXPECT_EQ(static_cast<float>(*get(4)), 1.5f);
  EXPECT_EQ(static_cast<double>(*get(5)), -2.25);
  EXPECT_EQ(static_cast<LONG>(*get(5)), -2);  // truncated toward zero
  EXPECT_EQ(get(6)->IntValue(), 0x123456789ALL);
  EXPECT_EQ(static_cast<double>(*get(7)), 45000.5);
  EXPECT_STREQ(static_cast<char*>(*get(8)), "bstr");
  EXPECT_TRUE(static_cast<PYXOLEIntegerProperty*>(get(11))->IsTrue());
  EXPECT_EQ(static_cast<LONG>(*get(16)), -5);
  EXPECT_EQ(static_cast<LONG>(*get(17)), 250);
  EXPECT_EQ(static_cast<LONG>(*get(18)), 65000);
  EXPECT_EQ(static_cast<ULONG>(*get(19)), 4000000000u);
  EXPECT_EQ(get(20)->IntValue(), -9000000000LL);
  EXPECT_STREQ(static_cast<char*>(*get(30)), "hello");
  // Read as a LONG, an 8-bit string gives its length: 5 for "hello".
  EXPECT_EQ(static_cast<LONG>(*get(30)), 5);
  const unsigned short* wide = static_cast<unsigned short*>(*get(31));
  ASSERT_NE(wide, nullptr);
  // The UTF-8 input "w\xC3\xA9" comes back as 16-bit units: 'w', 0xE9 and a zero terminator.
  EXPECT_EQ(wide[0], 'w');
  EXPECT_EQ(wide[1], 0xE9);
  EXPECT_EQ(wide[2], 0);
  EXPECT_EQ(static_cast<PYXOLEFileTimeProperty*>(get(64))->GetFileTime(), 132000000000000000ULL);
  char* data = nullptr;
  LONG count = 0;
  static_cast<PYXOLEBlobProperty*>(get(65))->getContents(data, count);
  EXPECT_EQ(std::string(data, static_cast<size_t>(count)), "blob!");
  auto* cf = static_cast<PYXOLEClipboardProperty*>(get(71));
  // setContents gives a clipboard value tag 0xFFFFFFFF and format 8; read as a LONG it gives the
  // data length, 5.
  EXPECT_EQ(cf->Tag(), 0xFFFFFFFFu);
  EXPECT_EQ(cf->Format(), 8u);
  EXPECT_EQ(static_cast<LONG>(*cf), 5);
  GUID g{};
  static_cast<PYXOLEClsidProperty*>(get(72))->getContents(g);
  EXPECT_EQ(g, kGuidB);
  EXPECT_STREQ(static_cast<char*>(*get(12)), "inner");
  EXPECT_EQ(get(12)->InnerValue()->Type(), static_cast<DWORD>(VT_LPSTR));
  PYXOLEProperty* strings = get(100);
  EXPECT_EQ(static_cast<LONG>(*strings), 2);
  EXPECT_STREQ(static_cast<char*>(*(*strings)[1]), "three");
  // An index past the vector's count yields nullptr.
  EXPECT_EQ((*strings)[2], nullptr);
  PYXOLEProperty* variants = get(101);
  EXPECT_EQ(static_cast<ULONG>(*(*variants)[0]), 7u);
  EXPECT_EQ(static_cast<double>(*(*variants)[1]), 0.5);
  auto* dict = static_cast<PYXOLEDictionary*>(get(0));
  ASSERT_EQ(dict->Entries().size(), 2u);
  EXPECT_STREQ(dict->Entries()[1].name.data(), "Variants");
  EXPECT_EQ(get(102)->Type(), static_cast<DWORD>(VT_NULL));
}

TEST(PYXOLEPropertySet, SectionsAndPropertiesAreManaged) {
  MemoryFile f;
  PYXOLEPropertySet* set = nullptr;
  ErrorPtr e(f.root()->CreatePropertySet(kClass, "P", &set));
  ASSERT_EQ(e, nullptr);
  PYXOLEPropSection* a = nullptr;
  PYXOLEPropSection* again = nullptr;
  ASSERT_EQ(set->NewSection(kGuidA, &a), 1);
  // A duplicate format id is refused with 0, and the existing section is handed back.
  EXPECT_EQ(set->NewSection(kGuidA, &again), 0);
  EXPECT_EQ(again, a);
  PYXOLEPropSection* b = nullptr;
  ASSERT_EQ(set->NewSection(kGuidB, &b), 1);
  PYXOLEProperty* p = nullptr;
  PYXOLEProperty* q = nullptr;
  ASSERT_EQ(b->NewProperty(5, VT_I4, &p), 1);
  // A duplicate property id is refused with 0 and returns the existing property; the new type is
  // ignored.
  EXPECT_EQ(b->NewProperty(5, VT_LPSTR, &q), 0);
  EXPECT_EQ(q, p);
  // VT_DISPATCH alone, an array and a vector of VT_DISPATCH are each refused with 0.
  EXPECT_EQ(b->NewProperty(6, 9, &q), 0);             // no value class for VT_DISPATCH
  EXPECT_EQ(b->NewProperty(6, VT_ARRAY | VT_I4, &q), 0);
  EXPECT_EQ(b->NewProperty(6, VT_VECTOR | 9, &q), 0);
  EXPECT_EQ(b->DestroyProperty(77), 0);
  // Id 1 is the code page every new section starts with; removing it leaves only property 5.
  EXPECT_EQ(b->DestroyProperty(1), 1);
  EXPECT_EQ(b->NbProps(), 1u);
  EXPECT_EQ(b->PropertyID(0), 5u);
  EXPECT_EQ(set->GetSection(1, &again), 1);
  EXPECT_EQ(again, b);
  EXPECT_EQ(set->DestroySection(kGuidA), 1);
  // Sections are indexed by position, so after section a is destroyed, b moves from index 1 to 0.
  EXPECT_EQ(set->GetSection(0, &again), 1);
  EXPECT_EQ(again, b);
  EXPECT_EQ(set->GetSection(kGuidA, &again), 0);
  EXPECT_EQ(again, nullptr);
  // An index past the last section is refused with 0.
  EXPECT_EQ(set->DestroySection(5u), 0);
  EXPECT_EQ(set->DestroySection(0u), 1);
  // A set without sections is still written, but reported as a failure.
  PYXOLEError* commitError = nullptr;
  EXPECT_NE(set->Commit(commitError), 0);
  EXPECT_NE(commitError, nullptr);
  delete commitError;
  delete set;
}

TEST(PYXOLEPropertySet, ShortStreamOpensEmptyAndLastValueNeedsNoFill) {
  MemoryFile f;
  // 24 bytes is less than the 48-byte header, yet the set opens without error and with no
  // sections.
  PutStream(f.root(), "Tiny", std::vector<unsigned char>(24, 0));
  {
    ReadSet r;
    OpenSet(f, "Tiny", r);
    ASSERT_EQ(r.error, nullptr);
    EXPECT_EQ(r.set->NbSections(), 0u);
  }
  // A VT_UI1 as the last value, the stream ending right after its byte.
  PutStream(f.root(), "NoFill", BuildSet({{1, Value(VT_I2, {0xB0, 0x04, 0, 0})}, {2, Value(VT_UI1, {42})}}));
  ReadSet r;
  OpenSet(f, "NoFill", r);
  ASSERT_EQ(r.error, nullptr) << r.error->Message();
  PYXOLEPropSection* s = nullptr;
  ASSERT_EQ(r.set->GetSection(0u, &s), 1);
  PYXOLEProperty* p = nullptr;
  ASSERT_EQ(s->GetProperty(2, &p), 1);
  EXPECT_EQ(static_cast<LONG>(*p), 42);
}

TEST(PYXOLEPropertySet, BigEndianSetIsReadHighByteFirst) {
  std::vector<unsigned char> r4 = {0x3F, 0xC0, 0x00, 0x00};  // 1.5f high byte first
  // A count of 2 high byte first, then 'h' and the terminator as high-byte-first 16-bit units.
  std::vector<unsigned char> wide = {0, 0, 0, 2, 0x00, 'h', 0, 0};
  auto be32 = [](unsigned long v) {
    return std::vector<unsigned char>{static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                      static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  };
  std::vector<unsigned char> cy = be32(0x12);
  const std::vector<unsigned char> cyLow = be32(0x345678);
  // The CY value is written as its high word 0x12 and then its low word 0x345678, both high byte
  // first, which together read as 0x1200345678.
  cy.insert(cy.end(), cyLow.begin(), cyLow.end());
  MemoryFile f;
  PutStream(f.root(), "BE", BuildSet({{2, Value(VT_I4, be32(0x01020304))},
                                      {3, Value(VT_R4, r4)},
                                      {4, Value(VT_LPWSTR, wide)},
                                      {5, Value(VT_CY, cy)}},
                                     0xFEFF));
  ReadSet r;
  OpenSet(f, "BE", r);
  ASSERT_EQ(r.error, nullptr) << r.error->Message();
  EXPECT_EQ(r.set->FileByteOrder(), 0xFEFF);
  PYXOLEPropSection* s = nullptr;
  ASSERT_EQ(r.set->GetSection(kFmt, &s), 1);
  PYXOLEProperty* p = nullptr;
  ASSERT_EQ(s->GetProperty(2, &p), 1);
  EXPECT_EQ(static_cast<LONG>(*p), 0x01020304);
  ASSERT_EQ(s->GetProperty(3, &p), 1);
  EXPECT_EQ(static_cast<float>(*p), 1.5f);
  ASSERT_EQ(s->GetProperty(4, &p), 1);
  EXPECT_EQ(static_cast<unsigned short*>(*p)[0], 'h');
  ASSERT_EQ(s->GetProperty(5, &p), 1);
  EXPECT_EQ(p->IntValue(), 0x1200345678LL);

  // Writing it back keeps it readable: the byte-order field follows the values.
  PYXOLEError* commitError = nullptr;
  // The byte order is set before Commit, so the rewritten stream keeps the big-endian mark.
  r.set->SetByteOrder(0xFEFF);
  ASSERT_EQ(r.set->Commit(commitError), 0);
  delete r.set;
  // Cleared so ReadSet's destructor does not delete the set again.
  r.set = nullptr;
  ReadSet again;
  OpenSet(f, "BE", again);
  ASSERT_EQ(again.error, nullptr);
  ASSERT_EQ(again.set->GetSection(kFmt, &s), 1);
  ASSERT_EQ(s->GetProperty(2, &p), 1);
  EXPECT_EQ(static_cast<LONG>(*p), 0x01020304);
  ASSERT_EQ(s->GetProperty(3, &p), 1);
  EXPECT_EQ(static_cast<float>(*p), 1.5f);
}

TEST(PYXOLEPropertySet, FileTimeIsRewrittenInWholeSeconds) {
  const unsigned long long withFraction = 132000000001234567ULL;
  std::vector<unsigned char> ft;
  Put32(ft, static_cast<unsigned long>(withFraction & 0xFFFFFFFF));
  // A file time is stored as its low 32-bit word first, then its high word.
  Put32(ft, static_cast<unsigned long>(withFraction >> 32));
  MemoryFile f;
  PutStream(f.root(), "T", BuildSet({{12, Value(VT_FILETIME, ft)}}));
  {
    ReadSet r;
    OpenSet(f, "T", r);
    ASSERT_EQ(r.error, nullptr);
    PYXOLEPropSection* s = nullptr;
    ASSERT_EQ(r.set->GetSection(0u, &s), 1);
    PYXOLEProperty* p = nullptr;
    ASSERT_EQ(s->GetProperty(12, &p), 1);
    EXPECT_EQ(static_cast<PYXOLEFileTimeProperty*>(p)->GetFileTime(), withFraction);
    // IntValue gives seconds since 1970: the 1601-to-1970 offset in 100 ns units is subtracted and
    // the result divided by 10^7.
    EXPECT_EQ(p->IntValue(), (static_cast<long long>(withFraction) - 116444736000000000LL) / 10000000);
    PYXOLEError* commitError = nullptr;
    ASSERT_EQ(r.set->Commit(commitError), 0);
  }
  ReadSet r;
  OpenSet(f, "T", r);
  ASSERT_EQ(r.error, nullptr);
  PYXOLEPropSection* s = nullptr;
  ASSERT_EQ(r.set->GetSection(0u, &s), 1);
  PYXOLEProperty* p = nullptr;
  ASSERT_EQ(s->GetProperty(12, &p), 1);
  // The rewrite drops the sub-second part: 132000000001234567 becomes 132000000000000000.
  EXPECT_EQ(static_cast<PYXOLEFileTimeProperty*>(p)->GetFileTime(), withFraction / 10000000 * 10000000);
}

TEST(PYXOLEPropertySet, ClipboardFormatNameSurvivesRewrite) {
  std::vector<unsigned char> cf;
  // The size word, 11, counts the tag, the four name bytes and three data bytes; one fill byte
  // follows the data.
  Put32(cf, 4 + 4 + 3);  // tag, "PNG\0", three data bytes
  Put32(cf, 4);
  cf.insert(cf.end(), {'P', 'N', 'G', 0, 7, 8, 9, 0});
  MemoryFile f;
  PutStream(f.root(), "C", BuildSet({{17, Value(VT_CF, cf)}}));
  // The second round reads back what the first round's Commit wrote, so the name and data must
  // survive a rewrite.
  for (int round = 0; round < 2; ++round) {
    ReadSet r;
    OpenSet(f, "C", r);
    ASSERT_EQ(r.error, nullptr);
    PYXOLEPropSection* s = nullptr;
    ASSERT_EQ(r.set->GetSection(0u, &s), 1);
    PYXOLEProperty* p = nullptr;
    ASSERT_EQ(s->GetProperty(17, &p), 1);
    auto* clip = static_cast<PYXOLEClipboardProperty*>(p);
    EXPECT_EQ(clip->Tag(), 4u);
    EXPECT_EQ(clip->FormatName().size(), 4u);
    EXPECT_EQ(clip->Data(), (std::vector<unsigned char>{7, 8, 9}));
    PYXOLEError* commitError = nullptr;
    ASSERT_EQ(r.set->Commit(commitError), 0);
  }
}

TEST(PYXOLEPropertySet, SerializeGivesTypeAndValue) {
  PYXOLEStringProperty p(nullptr, VT_LPSTR, PYX_NO_OFFSET);
  p = "ab";
  ULONG size = 0;
  // Serialize returns a buffer allocated with new[] that the caller frees with delete[]. It holds
  // the type, the count and the string with its NUL (11 bytes), with no fill.
  unsigned char* bytes = p.Serialize(size);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + size),
            (std::vector<unsigned char>{30, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 0}));
  delete[] bytes;

  PYXOLEBlobObject blob;
  // A negative seek fails and leaves error 1000 with the message below; seeking past the end
  // instead moves the end of file to 10.
  EXPECT_NE(blob.Seek(-1), 0);
  ErrorPtr e(blob.Error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code(), 1000);
  EXPECT_STREQ(e->Message(), "Internal Error:\nNegative seek in PYXOLEBlobObject::Seek\n");
  EXPECT_EQ(blob.Seek(10), 0);
  EXPECT_EQ(blob.GetEndOfFile(), 10);
}

TEST(PYXOLEPropertySet, FileTimeExtremesSurviveRewrite) {
  struct Case {
    unsigned long long fileTime;
    unsigned long long written;
  };
  const Case cases[] = {
      {0, 0},                                                    // "not set": stays 0
      {36000000000ULL, 36000000000ULL},                          // an editing time of one hour
      {5, 0},                                                    // before 1970 with a fraction: rounded down
      {~0ULL, ~0ULL / 10000000 * 10000000},                      // the largest file time
  };
  for (const Case& c : cases) {
    PYXOLEFileTimeProperty p(nullptr, VT_FILETIME, PYX_NO_OFFSET);
    p.SetFileTime(c.fileTime);
    ULONG size = 0;
    unsigned char* bytes = p.Serialize(size);
    // 12 bytes: the four-byte type word, then the 8-byte file time.
    ASSERT_EQ(size, 12u);
    unsigned long long written = 0;
    // Reassembles the file time from the eight bytes after the type word, low byte first.
    for (int i = 0; i < 8; ++i) written |= static_cast<unsigned long long>(bytes[4 + i]) << (8 * i);
    delete[] bytes;
    EXPECT_EQ(written, c.written) << c.fileTime;
  }
  PYXOLEFileTimeProperty q(nullptr, VT_FILETIME, PYX_NO_OFFSET);
  q = static_cast<LONG>(0);  // numeric assignment sets the seconds since 1970
  // Zero seconds since 1970 maps to the offset 116444736000000000 in 100 ns units.
  EXPECT_EQ(q.GetFileTime(), 116444736000000000ULL);
}
