/*
 * Checks PYXOLECompObjStream's exact byte layout and its parser on streams held in an in-memory
 * compound file. Head and PutText build the fixed header and length-prefixed, NUL-terminated 8-bit
 * texts. OpenBytes stores bytes under kName, opens them back, and records the error, class
 * identifier and both texts, freeing every returned array and the stream. The tests cover the
 * written bytes, a round trip through the UTF-16 forms and constructor defaults, each header,
 * length, GUID and marker error with its code and message, and every truncation point and huge
 * length.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "toolkit/storage/compobj_stream.h"

namespace {

// The literal is split because "\x01C" would read as a single hex escape that swallows the C.
const char kName[] = "\x01" "CompObj";

// The fixed head of a CompObj stream: 01 00 FE FF, version, -1, class identifier.
std::vector<unsigned char> Head(unsigned version = 0x0A03) {
  // The header is 4 + 4 + 4 + 16 = 28 bytes. A version other than 0x0A03, such as 0x0A02, is
  // refused with code 28.
  std::vector<unsigned char> v = {0x01, 0x00, 0xFE, 0xFF};
  Put32(v, version);
  Put32(v, 0xFFFFFFFF);
  PutGuid(v, GUID_NULL);
  return v;
}

void PutText(std::vector<unsigned char>& v, const std::string& text) {
  // The length counts the terminating NUL, so "User" takes 4 + 5 = 9 bytes.
  Put32(v, text.size() + 1);
  v.insert(v.end(), text.begin(), text.end());
  v.push_back(0);
}

struct Opened {
  ErrorPtr error;
  GUID clsid = GUID_NULL;
  // "<null>" tells a text that was never returned apart from an empty one.
  std::string programId = "<null>";
  std::string userType = "<null>";
};

Opened OpenBytes(const std::vector<unsigned char>& bytes) {
  MemoryFile f;
  PutStream(f.root(), kName, bytes);
  Opened o;
  PYXOLECompObjStream* s = nullptr;
  char* programId = nullptr;
  char* userType = nullptr;
  // The error pointer goes to ErrorPtr, and both texts come back as arrays the caller frees with
  // delete[].
  o.error.reset(f.root()->OpenStream(kName, &s, &o.clsid, programId, userType));
  if (programId) o.programId = programId;
  if (userType) o.userType = userType;
  delete[] programId;
  delete[] userType;
  delete s;
  return o;
}

}  // namespace

TEST(PYXOLECompObjStream, WrittenLayout) {
  MemoryFile f;
  PYXOLECompObjStream* s = nullptr;
  ErrorPtr e(f.root()->CreateStream(kName, &s, GUID_NULL, "P", "U"));
  ASSERT_EQ(e, nullptr);
  PYXOLEError* commitError = nullptr;
  EXPECT_EQ(s->Commit(commitError), 0);
  EXPECT_EQ(commitError, nullptr);
  delete s;

  std::vector<unsigned char> expected = Head();
  PutText(expected, "U");
  // The 38-character GUID text plus two NULs makes the 40-byte clipboard field.
  Put32(expected, 40);
  const std::string zero = "{00000000-0000-0000-0000-000000000000}";
  expected.insert(expected.end(), zero.begin(), zero.end());
  expected.push_back(0), expected.push_back(0);
  PutText(expected, "P");
  Put32(expected, 0x71B239F4);
  // The UTF-16 lengths are in bytes: 'U' and its terminator take 4, and the GUID's 40 units take
  // 80.
  Put32(expected, 4), Put16(expected, 'U'), Put16(expected, 0);
  Put32(expected, 80);
  for (char c : zero) Put16(expected, static_cast<unsigned char>(c));
  Put16(expected, 0), Put16(expected, 0);
  Put32(expected, 4), Put16(expected, 'P'), Put16(expected, 0);
  EXPECT_EQ(GetStream(f.root(), kName), expected);
}

TEST(PYXOLECompObjStream, RoundTripWithDefaultsAndWideForms) {
  MemoryFile f;
  PYXOLECompObjStream* s = nullptr;
  ErrorPtr e(f.root()->CreateStream(kName, &s, kGuidB, "Prog.1", "Caf\xC3\xA9 Object"));
  ASSERT_EQ(e, nullptr);
  PYXOLEError* commitError = nullptr;
  ASSERT_EQ(s->Commit(commitError), 0);
  delete s;

  GUID clsid{};
  char* programId = nullptr;
  char* userType = nullptr;
  e.reset(f.root()->OpenStream(kName, &s, &clsid, programId, userType));
  ASSERT_EQ(e, nullptr) << e->Message();
  EXPECT_EQ(clsid, kGuidB);
  EXPECT_STREQ(programId, "Prog.1");
  EXPECT_STREQ(userType, "Caf\xC3\xA9 Object");
  delete[] programId;
  delete[] userType;
  unsigned short* wide = nullptr;
  s->GetUserType(wide);
  ASSERT_NE(wide, nullptr);
  // "Caf\xC3\xA9 Object" is 11 characters, so é is one unit, 0xE9, at index 3, and the terminator
  // is at index 11.
  EXPECT_EQ(wide[3], 0xE9);  // the UTF-16 form is the text, not its bytes
  EXPECT_EQ(wide[11], 0);
  delete[] wide;
  delete s;

  // The plain constructor's defaults; a missing text makes code 19.
  PYXOLECompObjStream plain(nullptr, nullptr);
  char* text = nullptr;
  plain.GetProgramID(text);
  EXPECT_STREQ(text, "VORN_ToolKit");
  delete[] text;
  plain.GetUserType(text);
  EXPECT_STREQ(text, "FlashPix Object");
  delete[] text;
  plain.SetUserType(static_cast<const char*>(nullptr));
  plain.GetUserType(text);
  EXPECT_STREQ(text, "");
  delete[] text;
  PYXOLEError* nullError = nullptr;
  // A null program identifier is reported through the error out-parameter with code 19, not by
  // throwing.
  PYXOLECompObjStream missing(nullptr, nullptr, kGuidA, nullptr, "U", nullError);
  ASSERT_NE(nullError, nullptr);
  EXPECT_EQ(nullError->Code(), 19);
  EXPECT_STREQ(nullError->Message(), "NULL ProgramID in PYXOLECompObjStream::PYXOLECompObjStream.\n");
  delete nullError;
}

TEST(PYXOLECompObjStream, ReadingCases) {
  const std::string zero = "{00000000-0000-0000-0000-000000000000}";
  const std::string guidB = "{56616100-C154-11CE-8553-00AA00A1F95B}";
  auto body = [&](const std::string& clip, unsigned clipLength) {
    std::vector<unsigned char> v = Head();
    PutText(v, "User");
    Put32(v, clipLength);
    v.insert(v.end(), clip.begin(), clip.end());
    // A length larger than the text pads the field with zeros, as the written form does.
    v.resize(v.size() + (clipLength > clip.size() ? clipLength - clip.size() : 0), 0);
    PutText(v, "Prog");
    return v;
  };
  {
    // Ends right after the 8-bit program identifier: fine.
    Opened o = OpenBytes(body(guidB, 40));
    EXPECT_EQ(o.error, nullptr) << o.error->Message();
    EXPECT_EQ(o.clsid, kGuidB);
    EXPECT_EQ(o.userType, "User");
    EXPECT_EQ(o.programId, "Prog");
  }
  {
    std::vector<unsigned char> v = Head(0x0A02);
    Opened o = OpenBytes(v);
    ASSERT_NE(o.error, nullptr);
    EXPECT_EQ(o.error->Code(), 28);
    EXPECT_STREQ(o.error->Message(), "Bad header in PYXOLECompObjStream::PYXOLECompObjStream.\n");
  }
  {
    std::vector<unsigned char> v = Head();
    PutText(v, "User");
    // A 1024-byte clipboard field is refused with 29, while the 40-byte field above is accepted.
    Put32(v, 1024);
    v.resize(v.size() + 1024, 'x');
    Opened o = OpenBytes(v);
    ASSERT_NE(o.error, nullptr);
    EXPECT_EQ(o.error->Code(), 29);
    EXPECT_STREQ(o.error->Message(),
                 "The guid length (ASCII) is much too large in PYXOLECompObjStream::PYXOLECompObjStream.\n");
  }
  for (const std::string& bad : {std::string(), std::string("{not a guid at all, just some text....}")}) {
    Opened o = OpenBytes(body(bad, static_cast<unsigned>(bad.size())));
    ASSERT_NE(o.error, nullptr);
    EXPECT_EQ(o.error->Code(), 29);
    EXPECT_STREQ(o.error->Message(), "Can't convert string to a GUID in PYXOLECompObjStream::PYXOLECompObjStream.\n");
  }
  {
    std::vector<unsigned char> v = body(zero, 40);
    // Any value after the program identifier other than the marker written by Commit gives code
    // 30.
    Put32(v, 0x12345678);
    Opened o = OpenBytes(v);
    ASSERT_NE(o.error, nullptr);
    EXPECT_EQ(o.error->Code(), 30);
    EXPECT_STREQ(o.error->Message(), "Bad UNICODE magic number in PYXOLECompObjStream::PYXOLECompObjStream.\n");
  }
  {
    // A UTF-16 clipboard length above 1023 ends reading without error.
    std::vector<unsigned char> v = body(zero, 40);
    Put32(v, 0x71B239F4);
    Put32(v, 4), Put16(v, 'U'), Put16(v, 0);
    Put32(v, 5000);
    Opened o = OpenBytes(v);
    EXPECT_EQ(o.error, nullptr);
  }
}

TEST(PYXOLECompObjStream, TruncatedAndHugeLengthsFailWithoutCrashing) {
  const std::string guidB = "{56616100-C154-11CE-8553-00AA00A1F95B}";
  std::vector<unsigned char> full = Head();
  PutText(full, "User");
  Put32(full, 40);
  full.insert(full.end(), guidB.begin(), guidB.end());
  full.push_back(0), full.push_back(0);
  PutText(full, "Prog");
  Put32(full, 0x71B239F4);
  // The UTF-16 user type is 5 units, 10 bytes. The clipboard field is 40 'x' units, 80 bytes.
  Put32(full, 10);
  for (char c : std::string("User")) Put16(full, static_cast<unsigned char>(c));
  Put16(full, 0);
  Put32(full, 80);
  for (int i = 0; i < 40; ++i) Put16(full, 'x');
  Put32(full, 10);
  for (char c : std::string("Prog")) Put16(full, static_cast<unsigned char>(c));
  Put16(full, 0);
  {
    Opened o = OpenBytes(full);
    EXPECT_EQ(o.error, nullptr);
  }
  // A cut before the end of the 8-bit program identifier (byte 90) or inside
  // the UTF-16 part fails; a cut where the Unicode marker would start reads.
  ASSERT_EQ(full.size(), 206u);
  for (size_t n = 0; n < full.size(); ++n) {
    Opened o = OpenBytes(std::vector<unsigned char>(full.begin(), full.begin() + static_cast<long>(n)));
    const bool readable = n >= 90 && n < 94;
    EXPECT_EQ(o.error == nullptr, readable) << n;
  }
  // A huge user-type length is refused as a short read before anything is allocated.
  std::vector<unsigned char> huge = Head();
  // Directly after the header, so the reader must reject this length before reading any text.
  Put32(huge, 0xFFFFFFF0);
  Opened o = OpenBytes(huge);
  ASSERT_NE(o.error, nullptr);
  EXPECT_EQ(static_cast<DWORD>(o.error->Status()), 0x8004FFFFu);
  // And a huge UTF-16 length likewise.
  std::vector<unsigned char> hugeWide(full.begin(), full.begin() + 28 + 9 + 44 + 9 + 4);
  Put32(hugeWide, 0xFFFFFFFE);
  Opened w = OpenBytes(hugeWide);
  ASSERT_NE(w.error, nullptr);
  EXPECT_EQ(static_cast<DWORD>(w.error->Status()), 0x8004FFFFu);
}
