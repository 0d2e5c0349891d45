/*
 * Tests PYXSummaryInfoWrapper against a compound file created fresh for each test in a private
 * folder. A wrapper is built on the file's root either to create the SummaryInformation set, using
 * the three-argument form with a flag for the creation time, or to open an existing one, using the
 * two-argument form, and either way it reports a numeric error code. Values travel in
 * PYXSummaryInformation structures, filled by hand for setInfo and released with
 * PYXFreeSummaryInformation. Writers are scoped or reset before the set is opened again. Some
 * tests bypass the wrapper and read or write the stream's raw bytes to check the stored code page
 * and string encoding.
 */
#include "toolkit/storage/summary_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "platform/comptr.h"
#include "structures_support.h"
#include "toolkit/storage/property.h"
#include "toolkit/storage/property_set.h"

namespace {

// The PYXStr owns a new[] buffer holding the text and its terminator, while length counts only the
// text: "abc" gives length 3 in four bytes. Structures filled this way are released with
// PYXFreeSummaryInformation.
PYXStr text(const char* s) {
  PYXStr out;
  out.length = static_cast<ULONG>(std::strlen(s));
  out.ptr = new unsigned char[out.length + 1];
  std::memcpy(out.ptr, s, out.length + 1);
  return out;
}

// Builds from length rather than from the terminator, so embedded zero bytes survive into the
// comparison; a null buffer reads as empty.
std::string str(const PYXStr& s) { return s.ptr ? std::string(reinterpret_cast<char*>(s.ptr), s.length) : ""; }

// s starts null and is returned as GetSection leaves it, so callers check for null when the set
// may lack a SummaryInformation section.
PYXOLEPropSection* summarySection(PYXSummaryInfoWrapper& w) {
  PYXOLEPropSection* s = nullptr;
  w.getPropertySet()->GetSection(PYX_FMTID_SummaryInformation, &s);
  return s;
}

class Summary : public ::testing::Test {
 protected:
  // dir is declared before file, so the file's path lies in a folder that already exists, and the
  // file is closed and committed before the folder is removed.
  PrivateDir dir;
  DiskFile file{dir.file("summary.fpx")};
  void SetUp() override { ASSERT_TRUE(file.create()); }
};

TEST_F(Summary, NewSetHoldsCodePageAndCreationTime) {
  const std::time_t before = std::time(nullptr);
  int error = -1;
  // Held by unique_ptr so it can be destroyed halfway through the test; flag 1 asks for a creation
  // time, and error comes back 0 on success.
  auto holder = std::make_unique<PYXSummaryInfoWrapper>(file.root(), 1, error);
  PYXSummaryInfoWrapper& w = *holder;
  ASSERT_EQ(error, 0);
  PYXOLEPropSection* s = summarySection(w);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->NbProps(), 2u);
  // A new set holds exactly two properties: 1, the code page, stored as VT_I2 with the value 1252,
  // and 12, the creation time, stored as VT_FILETIME.
  EXPECT_EQ(s->PropertyID(0), 1u);
  EXPECT_EQ(s->PropertyID(1), 12u);
  PYXOLEProperty* p = nullptr;
  ASSERT_EQ(s->GetProperty(1, &p), 1);
  EXPECT_EQ(p->Type(), VT_I2);
  EXPECT_EQ(static_cast<short>(*p), 1252);
  ASSERT_EQ(s->GetProperty(12, &p), 1);
  EXPECT_EQ(p->Type(), VT_FILETIME);
  // Converted to LONG, the file time is compared as seconds, bracketed by clock readings taken
  // before construction and after it.
  EXPECT_GE(static_cast<LONG>(*p), static_cast<LONG>(before));
  EXPECT_LE(static_cast<LONG>(*p), static_cast<LONG>(std::time(nullptr)));

  // Only the creation-time flags set: nothing is written.
  PYXSummaryInformation info{};
  // With only the created flags set, and seconds 5, the count stays at two and property 12 is not
  // 5, so setInfo leaves the creation time alone.
  info.created.secondsIsValid = 1;
  info.created.seconds = 5;
  info.created.fileTimeIsValid = 1;
  EXPECT_EQ(w.setInfo(info), 0);
  EXPECT_EQ(s->NbProps(), 2u);
  ASSERT_EQ(s->GetProperty(12, &p), 1);
  EXPECT_NE(static_cast<LONG>(*p), 5);
  holder.reset();  // the set's stream is held exclusively while it lives

  int error2 = -1;
  // Built with flag 0, a new set holds only the code page.
  PYXSummaryInfoWrapper noTime(file.root(), 0, error2);
  ASSERT_EQ(error2, 0);
  EXPECT_EQ(summarySection(noTime)->NbProps(), 1u);
}

TEST_F(Summary, EveryFieldRoundTripsThroughTheFile) {
  PYXSummaryInformation in{};
  in.titleIsValid = 1, in.title = text("Camera picture");
  in.subjectIsValid = 1, in.subject = text("Test card");
  in.authorIsValid = 1, in.author = text("VX410");
  in.keywordsIsValid = 1, in.keywords = text("bars, colour");
  in.commentsIsValid = 1, in.comments = text("");
  in.templateIsValid = 1, in.templateName = text("none");
  in.lastAuthorIsValid = 1, in.lastAuthor = text("toolkit");
  in.revisionNumberIsValid = 1, in.revisionNumber = text("3");
  in.editTime.fileTimeIsValid = 1;
  // 0x8 × 2^32 + 0x61C46800 = 34359738368 + 1640261632 = 36000000000 units, which at 10^7 units
  // per second is 3600 s.
  in.editTime.fileTime = {0x61C46800, 0x8};  // 3600 s in 100 ns units
  in.lastPrinted.secondsIsValid = 1, in.lastPrinted.seconds = 1600000000;
  in.lastSaved.secondsIsValid = 1, in.lastSaved.seconds = 1700000000;
  in.pageCountIsValid = 1, in.pageCount = 1;
  in.wordCountIsValid = 1, in.wordCount = 42;
  in.charCountIsValid = 1, in.charCount = 4321;
  const unsigned char thumb[6] = {40, 0, 0, 0, 9, 8};
  // The six bytes are copied into a new[] buffer owned by in, and after reading they are only
  // compared byte for byte.
  in.thumbnailIsValid = 1, in.thumbnailSize = 6, in.thumbnail = new unsigned char[6];
  std::memcpy(in.thumbnail, thumb, 6);
  in.appNameIsValid = 1, in.appName = text("structures test");
  in.securityIsValid = 1, in.security = 2;
  {
    int error = -1;
    PYXSummaryInfoWrapper w(file.root(), 1, error);
    ASSERT_EQ(error, 0);
    ASSERT_EQ(w.setInfo(in), 0);
    ASSERT_EQ(w.commit(), 0);
  }
  // in is freed once the wrapper has committed and gone; closing the file commits the root, and
  // reopening read-only makes every value below come from disk.
  PYXFreeSummaryInformation(in);
  file.close();
  ASSERT_TRUE(file.open(false));

  int error = -1;
  PYXSummaryInfoWrapper w(file.root(), error);
  ASSERT_EQ(error, 0);
  PYXSummaryInformation out{};
  ASSERT_EQ(w.getInfo(&out), 0);
  EXPECT_EQ(out.titleIsValid, 1);
  EXPECT_EQ(str(out.title), "Camera picture");
  // The length excludes the terminator, yet the returned buffer still ends with a zero byte at
  // index 14.
  EXPECT_EQ(out.title.length, 14u);
  EXPECT_EQ(out.title.ptr[14], 0);
  EXPECT_EQ(str(out.subject), "Test card");
  EXPECT_EQ(str(out.author), "VX410");
  EXPECT_EQ(str(out.keywords), "bars, colour");
  EXPECT_EQ(out.commentsIsValid, 1);
  EXPECT_EQ(out.comments.length, 0u);
  EXPECT_EQ(str(out.templateName), "none");
  EXPECT_EQ(str(out.lastAuthor), "toolkit");
  EXPECT_EQ(str(out.revisionNumber), "3");
  EXPECT_EQ(out.editTime.fileTimeIsValid, 1);
  EXPECT_EQ(out.editTime.fileTime.dwLowDateTime, 0x61C46800u);
  EXPECT_EQ(out.editTime.fileTime.dwHighDateTime, 0x8u);
  EXPECT_EQ(out.lastPrinted.seconds, 1600000000);
  EXPECT_EQ(out.lastSaved.secondsIsValid, 1);
  EXPECT_EQ(out.lastSaved.seconds, 1700000000);
  // Only seconds were written for lastSaved, yet reading also yields a file time: seconds since
  // 1970 plus the 11644473600 seconds from 1601 to 1970, times 10^7, here (1700000000 +
  // 11644473600) × 10^7 = 133444736000000000.
  const ULONGLONG saved = (static_cast<ULONGLONG>(out.lastSaved.fileTime.dwHighDateTime) << 32) |
                          out.lastSaved.fileTime.dwLowDateTime;
  EXPECT_EQ(saved, (1700000000ULL + 11644473600ULL) * 10000000ULL);
  // created was never set in in; it was stamped by the flag-1 wrapper when the set was made, so
  // this holds only while the clock is past 1700000000.
  EXPECT_EQ(out.created.secondsIsValid, 1);
  EXPECT_GT(out.created.seconds, 1700000000);
  EXPECT_EQ(out.pageCount, 1);
  EXPECT_EQ(out.wordCount, 42);
  EXPECT_EQ(out.charCount, 4321);
  ASSERT_EQ(out.thumbnailIsValid, 1);
  ASSERT_EQ(out.thumbnailSize, 6u);
  EXPECT_EQ(std::memcmp(out.thumbnail, thumb, 6), 0);
  EXPECT_EQ(str(out.appName), "structures test");
  EXPECT_EQ(out.security, 2);
  PYXFreeSummaryInformation(out);

  // The thumbnail is tagged as a device-independent bitmap.
  PYXOLEProperty* p = nullptr;
  ASSERT_EQ(summarySection(w)->GetProperty(17, &p), 1);
  // The cast gives null unless property 17 comes back as a PYXOLEClipboardProperty.
  auto* cf = dynamic_cast<PYXOLEClipboardProperty*>(p);
  ASSERT_NE(cf, nullptr);
  EXPECT_EQ(cf->Tag(), 0xFFFFFFFFu);
  EXPECT_EQ(cf->Format(), 8u);
}

TEST_F(Summary, WideTitleStopsReading) {
  {
    int error = -1;
    PYXSummaryInfoWrapper w(file.root(), 0, error);
    ASSERT_EQ(error, 0);
    PYXSummaryInformation in{};
    in.subjectIsValid = 1, in.subject = text("later field");
    ASSERT_EQ(w.setInfo(in), 0);
    PYXFreeSummaryInformation(in);
    PYXOLEProperty* p = nullptr;
    // The title, ID 2, is added by hand as VT_LPWSTR after setInfo has written the subject, so the
    // stored set has a wide title for getInfo to meet.
    ASSERT_EQ(summarySection(w)->NewProperty(2, VT_LPWSTR, &p), 1);
    const unsigned short wide[] = {'T', 0};
    *p = wide;
    ASSERT_EQ(w.commit(), 0);
  }
  int error = -1;
  PYXSummaryInfoWrapper w(file.root(), error);
  ASSERT_EQ(error, 0);
  PYXSummaryInformation out{};
  // Reading stops at the wide title with 19, and the title is left marked invalid.
  EXPECT_EQ(w.getInfo(&out), 19);
  EXPECT_EQ(out.titleIsValid, 0);
  EXPECT_EQ(out.subjectIsValid, 0);  // after the title's position: not reached
  PYXFreeSummaryInformation(out);
}

TEST_F(Summary, OpenRefusesOtherSetsAndReportsMissingOnes) {
  int error = -1;
  { PYXSummaryInfoWrapper w(file.root(), error); }
  EXPECT_EQ(error, 4);  // no such stream

  // Another format identifier; a set of this class stored under the summary stream name is what
  // the wrapper has to refuse.
  const GUID other = {0xD5CDD502, 0x2E9C, 0x101B, {0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE}};
  PYXOLEPropertySet* set = nullptr;
  // CreatePropertySet returns an error object, expected to be null here, which ErrorHolder deletes
  // either way.
  ErrorHolder e(file.root()->CreatePropertySet(other, PYX_SUMMARY_STREAM_NAME, &set));
  ASSERT_EQ(e, nullptr);
  PYXOLEPropSection* s = nullptr;
  ASSERT_EQ(set->NewSection(other, &s), 1);
  PYXOLEError* ce = nullptr;
  // The set is committed to its stream and deleted, which lets the wrapper open that stream next.
  ASSERT_EQ(set->Commit(ce), 0);
  delete set;
  // The stream now exists but holds no SummaryInformation section, so construction reports 19
  // rather than 4, and getInfo on that wrapper also returns 19.
  PYXSummaryInfoWrapper w(file.root(), error);
  EXPECT_EQ(error, 19);
  PYXSummaryInformation out{};
  EXPECT_EQ(w.getInfo(&out), 19);
}

TEST_F(Summary, ExistingPropertyOfAnotherTypeIsReplaced) {
  int error = -1;
  PYXSummaryInfoWrapper w(file.root(), 0, error);
  ASSERT_EQ(error, 0);
  PYXOLEProperty* p = nullptr;
  // ID 14 is created as VT_I2 before setInfo runs; getInfo then reads pageCount 7, so setInfo
  // replaces a property stored with a type other than the one it writes.
  ASSERT_EQ(summarySection(w)->NewProperty(14, VT_I2, &p), 1);
  PYXSummaryInformation in{};
  in.pageCountIsValid = 1, in.pageCount = 7;
  ASSERT_EQ(w.setInfo(in), 0);
  PYXSummaryInformation out{};
  ASSERT_EQ(w.getInfo(&out), 0);
  EXPECT_EQ(out.pageCount, 7);
}

}  // namespace

namespace {

// Same little-endian order as the header's put32, but appending to a std::string for the
// hand-built stream.
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

// A SummaryInformation stream laid out by hand: the code page and a title
// stored as `count` followed by `bytes`.
std::string rawSummary(uint16_t codePage, uint32_t count, const std::string& bytes) {
  // Title value: the type word 30, the byte count, the bytes, then zero padding to a multiple of
  // four; "Caf\xe9\0" with count 5 takes 4 + 4 + 5 = 13 bytes, padded to 16.
  std::string title;
  put32(title, 30);  // VT_LPSTR
  put32(title, count);
  title += bytes;
  while (title.size() % 4) title.push_back('\0');
  std::string section;
  // The section header (size and count, 8 bytes) plus two ID/offset pairs of 8 bytes each makes
  // 24: the code page value starts there and, taking 8 bytes, puts the title at 32. Offsets count
  // from the section's start.
  const uint32_t table = 8 + 2 * 8;
  // Section size is 24 + 8 + the padded title; with the 16-byte title above, 48.
  put32(section, table + 8 + static_cast<uint32_t>(title.size()));
  put32(section, 2);
  put32(section, 1), put32(section, table);
  put32(section, 2), put32(section, table + 8);
  put32(section, 2);  // VT_I2
  // The 16-bit code page goes low byte first, then two zero bytes pad the value to four.
  section.push_back(static_cast<char>(codePage & 0xFF));
  section.push_back(static_cast<char>(codePage >> 8));
  section.append(2, '\0');
  section += title;
  auto putGuid = [](std::string& out, const GUID& g) {
    put32(out, g.Data1);
    out.push_back(static_cast<char>(g.Data2 & 0xFF)), out.push_back(static_cast<char>(g.Data2 >> 8));
    out.push_back(static_cast<char>(g.Data3 & 0xFF)), out.push_back(static_cast<char>(g.Data3 >> 8));
    out.append(reinterpret_cast<const char*>(g.Data4), 8);
  };
  std::string set;
  // The set header is 4 + 4 + 16 + 4 = 28 bytes; the format identifier and offset pair then end at
  // 28 + 16 + 4 = 48, which is where the section starts.
  put32(set, 0x0000FFFE), put32(set, 0x00020005);  // byte order and version, OS version
  putGuid(set, PYX_FMTID_SummaryInformation);        // class identifier
  put32(set, 1);                                     // one section
  putGuid(set, PYX_FMTID_SummaryInformation);
  put32(set, 48);
  return set + section;
}

// Opens the stream straight from the underlying storage, read-only and exclusive, so no wrapper
// may hold it at the time; a missing stream gives an empty string.
std::string storedSummary(PYXOLEStorage* root) {
  ComPtr<IStream> s;
  if (FAILED(root->GetRealStorage()->OpenStream(u"\x05SummaryInformation", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                                s.ReleaseAndGetAddressOf())))
    return "";
  // At most 65536 bytes are read, and the string is cut to the count Read reports.
  std::string out(65536, '\0');
  ULONG got = 0;
  s->Read(out.data(), static_cast<ULONG>(out.size()), &got);
  out.resize(got);
  return out;
}

// The title's stored code page, count and bytes, from a stream we wrote.
void storedTitle(const std::string& set, uint16_t& codePage, std::string& bytes) {
  auto le32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(set[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(set[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(set[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(set[at + 3])) << 24;
  };
  // The first section's offset sits at byte 44, after the 28-byte header and the 16-byte format
  // identifier.
  const size_t section = le32(44);
  for (uint32_t i = 0, n = le32(section + 4); i < n; ++i) {
    const uint32_t id = le32(section + 8 + 8 * i);
    // Table offsets are relative to the section, so at is absolute; each value starts with its
    // 4-byte type word.
    const size_t at = section + le32(section + 12 + 8 * i);
    // The code page is the low 16 bits of the word after the type; for the title, the count at at
    // + 4 gives how many bytes to take from at + 8, terminator included. IDs that are absent leave
    // the outputs untouched.
    if (id == 1) codePage = static_cast<uint16_t>(le32(at + 4));
    if (id == 2) bytes = set.substr(at + 8, le32(at + 4));
  }
}

// Strings given in the system code page are stored in the code page the set
// declares, which always describes the bytes.
TEST_F(Summary, StringsAreStoredInTheDeclaredCodePage) {
  struct Case {
    const char* name;
    const char* text;  // UTF-8, the system code page
    uint16_t codePage;
    std::string stored;  // terminator included
  } cases[] = {
      {"ascii", "Picture 7", 1252, std::string("Picture 7\0", 10)},
      {"latin", "Caf\xc3\xa9", 1252, std::string("Caf\xe9\0", 5)},
      {"euro sign", "\xe2\x82\xac 5", 1252, std::string("\x80 5\0", 4)},
      {"beyond 1252", "\xe6\x97\xa5\xe6\x9c\xac caf\xc3\xa9", 65001,
       std::string("\xe6\x97\xa5\xe6\x9c\xac caf\xc3\xa9\0", 13)},
  };
  // Each case writes the title through a flag-0 wrapper, checks the raw bytes, then reads the set
  // back; the euro sign's three UTF-8 bytes are expected as one stored byte under 1252, while text
  // with characters outside 1252 is expected unchanged under 65001.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The wrapper lives only in this block, so it is gone before storedSummary opens the stream
      // exclusively.
      int error = -1;
      PYXSummaryInfoWrapper w(file.root(), 0, error);
      ASSERT_EQ(error, 0);
      PYXSummaryInformation in{};
      in.titleIsValid = 1, in.title = text(c.text);
      ASSERT_EQ(w.setInfo(in), 0);
      PYXFreeSummaryInformation(in);
      ASSERT_EQ(w.commit(), 0);
    }
    uint16_t codePage = 0;
    std::string bytes;
    storedTitle(storedSummary(file.root()), codePage, bytes);
    EXPECT_EQ(codePage, c.codePage);
    EXPECT_EQ(bytes, c.stored);
    int error = -1;
    PYXSummaryInfoWrapper w(file.root(), error);
    ASSERT_EQ(error, 0);
    PYXSummaryInformation out{};
    ASSERT_EQ(w.getInfo(&out), 0);
    EXPECT_EQ(str(out.title), c.text);
    // The length read back is the UTF-8 byte count, for example 5 for the four characters of
    // "Café".
    EXPECT_EQ(out.title.length, std::strlen(c.text));
    PYXFreeSummaryInformation(out);
  }
}

// Sets written elsewhere: the text comes in the system code page, converted
// from the declared one; the length is the stored count less the terminator.
TEST_F(Summary, StringsAreReadInTheDeclaredCodePage) {
  struct Case {
    const char* name;
    uint16_t codePage;
    uint32_t count;
    std::string bytes;
    std::string text;  // UTF-8
  } cases[] = {
      {"1252", 1252, 5, std::string("Caf\xe9\0", 5), "Caf\xc3\xa9"},
      {"1252 without a terminator", 1252, 4, "abcd", "abc"},
      {"1252 with an embedded zero", 1252, 6, std::string("ab\0cd\0", 6), std::string("ab\0cd", 5)},
      {"UTF-8", 65001, 6, std::string("Caf\xc3\xa9\0", 6), "Caf\xc3\xa9"},
      {"UTF-16", 1200, 8, std::string("w\0\xe9\0x\0\0\0", 8), "w\xc3\xa9x"},
      {"ISO 8859-1", 28591, 3, std::string("\xe9\xe8\0", 3), "\xc3\xa9\xc3\xa8"},
  };
  // Each case replaces the whole stream with a hand-made one and reads it through the wrapper:
  // "abcd" with count 4 gives "abc", since the last counted byte is dropped as the terminator
  // whether or not it is zero; an embedded zero stays in the 5-byte result; under 1200 the 8 bytes
  // are four UTF-16 units, the last one the terminator.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // STGM_CREATE replaces the previous case's stream, and s is released when the block ends,
      // before the wrapper opens the stream.
      ComPtr<IStream> s;
      ASSERT_EQ(file.root()->GetRealStorage()->CreateStream(u"\x05SummaryInformation",
                                                            STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                                            s.ReleaseAndGetAddressOf()),
                S_OK);
      const std::string raw = rawSummary(c.codePage, c.count, c.bytes);
      ASSERT_EQ(s->Write(raw.data(), static_cast<ULONG>(raw.size()), nullptr), S_OK);
    }
    int error = -1;
    PYXSummaryInfoWrapper w(file.root(), error);
    ASSERT_EQ(error, 0);
    PYXSummaryInformation out{};
    ASSERT_EQ(w.getInfo(&out), 0);
    ASSERT_EQ(out.titleIsValid, 1);
    EXPECT_EQ(str(out.title), c.text);
    EXPECT_EQ(out.title.length, c.text.size());
    PYXFreeSummaryInformation(out);
  }
}

}  // namespace
