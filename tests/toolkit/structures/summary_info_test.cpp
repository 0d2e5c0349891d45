#include "toolkit/storage/summary_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "structures_support.h"
#include "toolkit/storage/property.h"
#include "toolkit/storage/property_set.h"

namespace {

PYXStr text(const char* s) {
  PYXStr out;
  out.length = static_cast<ULONG>(std::strlen(s));
  out.ptr = new unsigned char[out.length + 1];
  std::memcpy(out.ptr, s, out.length + 1);
  return out;
}

std::string str(const PYXStr& s) { return s.ptr ? std::string(reinterpret_cast<char*>(s.ptr), s.length) : ""; }

PYXOLEPropSection* summarySection(PYXSummaryInfoWrapper& w) {
  PYXOLEPropSection* s = nullptr;
  w.getPropertySet()->GetSection(PYX_FMTID_SummaryInformation, &s);
  return s;
}

class Summary : public ::testing::Test {
 protected:
  PrivateDir dir;
  DiskFile file{dir.file("summary.fpx")};
  void SetUp() override { ASSERT_TRUE(file.create()); }
};

TEST_F(Summary, NewSetHoldsCodePageAndCreationTime) {
  const std::time_t before = std::time(nullptr);
  int error = -1;
  auto holder = std::make_unique<PYXSummaryInfoWrapper>(file.root(), 1, error);
  PYXSummaryInfoWrapper& w = *holder;
  ASSERT_EQ(error, 0);
  PYXOLEPropSection* s = summarySection(w);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->NbProps(), 2u);
  EXPECT_EQ(s->PropertyID(0), 1u);
  EXPECT_EQ(s->PropertyID(1), 12u);
  PYXOLEProperty* p = nullptr;
  ASSERT_EQ(s->GetProperty(1, &p), 1);
  EXPECT_EQ(p->Type(), VT_I2);
  EXPECT_EQ(static_cast<short>(*p), 1252);
  ASSERT_EQ(s->GetProperty(12, &p), 1);
  EXPECT_EQ(p->Type(), VT_FILETIME);
  EXPECT_GE(static_cast<LONG>(*p), static_cast<LONG>(before));
  EXPECT_LE(static_cast<LONG>(*p), static_cast<LONG>(std::time(nullptr)));

  // Only the creation-time flags set: nothing is written.
  PYXSummaryInformation info{};
  info.created.secondsIsValid = 1;
  info.created.seconds = 5;
  info.created.fileTimeIsValid = 1;
  EXPECT_EQ(w.setInfo(info), 0);
  EXPECT_EQ(s->NbProps(), 2u);
  ASSERT_EQ(s->GetProperty(12, &p), 1);
  EXPECT_NE(static_cast<LONG>(*p), 5);
  holder.reset();  // the set's stream is held exclusively while it lives

  int error2 = -1;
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
  in.editTime.fileTime = {0x61C46800, 0x8};  // 3600 s in 100 ns units
  in.lastPrinted.secondsIsValid = 1, in.lastPrinted.seconds = 1600000000;
  in.lastSaved.secondsIsValid = 1, in.lastSaved.seconds = 1700000000;
  in.pageCountIsValid = 1, in.pageCount = 1;
  in.wordCountIsValid = 1, in.wordCount = 42;
  in.charCountIsValid = 1, in.charCount = 4321;
  const unsigned char thumb[6] = {40, 0, 0, 0, 9, 8};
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
  const ULONGLONG saved = (static_cast<ULONGLONG>(out.lastSaved.fileTime.dwHighDateTime) << 32) |
                          out.lastSaved.fileTime.dwLowDateTime;
  EXPECT_EQ(saved, (1700000000ULL + 11644473600ULL) * 10000000ULL);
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
    ASSERT_EQ(summarySection(w)->NewProperty(2, VT_LPWSTR, &p), 1);
    const unsigned short wide[] = {'T', 0};
    *p = wide;
    ASSERT_EQ(w.commit(), 0);
  }
  int error = -1;
  PYXSummaryInfoWrapper w(file.root(), error);
  ASSERT_EQ(error, 0);
  PYXSummaryInformation out{};
  EXPECT_EQ(w.getInfo(&out), 19);
  EXPECT_EQ(out.titleIsValid, 0);
  EXPECT_EQ(out.subjectIsValid, 0);  // after the title's position: not reached
  PYXFreeSummaryInformation(out);
}

TEST_F(Summary, OpenRefusesOtherSetsAndReportsMissingOnes) {
  int error = -1;
  { PYXSummaryInfoWrapper w(file.root(), error); }
  EXPECT_EQ(error, 4);  // no such stream

  const GUID other = {0xD5CDD502, 0x2E9C, 0x101B, {0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE}};
  PYXOLEPropertySet* set = nullptr;
  ErrorHolder e(file.root()->CreatePropertySet(other, PYX_SUMMARY_STREAM_NAME, &set));
  ASSERT_EQ(e, nullptr);
  PYXOLEPropSection* s = nullptr;
  ASSERT_EQ(set->NewSection(other, &s), 1);
  PYXOLEError* ce = nullptr;
  ASSERT_EQ(set->Commit(ce), 0);
  delete set;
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
  ASSERT_EQ(summarySection(w)->NewProperty(14, VT_I2, &p), 1);
  PYXSummaryInformation in{};
  in.pageCountIsValid = 1, in.pageCount = 7;
  ASSERT_EQ(w.setInfo(in), 0);
  PYXSummaryInformation out{};
  ASSERT_EQ(w.getInfo(&out), 0);
  EXPECT_EQ(out.pageCount, 7);
}

}  // namespace
