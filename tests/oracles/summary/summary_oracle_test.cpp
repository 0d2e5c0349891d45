// The SummaryInformation we write must read back the same in olefile.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "toolkit/storage/ole_file.h"
#include "toolkit/storage/ole_storage.h"
#include "toolkit/storage/summary_info.h"

namespace {

// Copies s with its terminator into a new[] buffer and records the length without the terminator.
// The structure is later passed to PYXFreeSummaryInformation.
PYXStr text(const char* s) {
  PYXStr out;
  out.length = static_cast<ULONG>(std::strlen(s));
  out.ptr = new unsigned char[out.length + 1];
  std::memcpy(out.ptr, s, out.length + 1);
  return out;
}

// Renders seconds since the epoch in UTC, in the form the test compares against olefile's
// create_time.
std::string utc(LONG seconds) {
  const std::time_t t = seconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Output of a command, or "" when it fails.
std::string run(const std::string& command) {
  // Output counts only when the command exits with status zero, so a failing script gives "" and
  // the empty-output assert reports it.
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  return pclose(pipe) == 0 ? out : "";
}

// Wraps s in single quotes and turns each quote inside into '\'' (close, escaped quote, reopen),
// so it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

TEST(SummaryOracle, OlefileReadsWhatWeWrite) {
  const char* source = VX410_TEST_SOURCE_DIR;
  // mkdtemp replaces the trailing XXXXXX in place, so the pattern is copied into a writable,
  // zero-terminated buffer.
  std::string pattern = std::filesystem::temp_directory_path().string() + "/summary-oracle-XXXXXX";
  std::vector<char> dir(pattern.begin(), pattern.end());
  dir.push_back('\0');
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::string path = std::string(dir.data()) + "/picture.fpx";

  LONG created = 0;
  {
    PYXOLEStorage* root = nullptr;
    PYXOLEError* error = nullptr;
    ASSERT_EQ(CreateOLEFile(path.data(), &root, &error, 0), 1);
    int code = -1;
    {
      PYXSummaryInfoWrapper w(root, 1, code);
      ASSERT_EQ(code, 0);
      PYXSummaryInformation info{};
      info.titleIsValid = 1, info.title = text("Picture 7");
      info.subjectIsValid = 1, info.subject = text("Colour bars");
      info.authorIsValid = 1, info.author = text("VX410 camera");
      info.keywordsIsValid = 1, info.keywords = text("bars");
      // Strings are given in the system code page (UTF-8 here).
      info.commentsIsValid = 1, info.comments = text("Caf\xc3\xa9 \xe2\x82\xac" "5 test");
      info.lastAuthorIsValid = 1, info.lastAuthor = text("toolkit");
      info.revisionNumberIsValid = 1, info.revisionNumber = text("2");
      info.editTime.fileTimeIsValid = 1;
      info.editTime.fileTime = {0x61C46800, 0x8};  // 3600 s
      info.lastSaved.secondsIsValid = 1, info.lastSaved.seconds = 1700000000;
      info.pageCountIsValid = 1, info.pageCount = 1;
      info.wordCountIsValid = 1, info.wordCount = 42;
      info.charCountIsValid = 1, info.charCount = 4321;
      info.appNameIsValid = 1, info.appName = text("fpx");
      info.securityIsValid = 1, info.security = 0;
      ASSERT_EQ(w.setInfo(info), 0);
      PYXFreeSummaryInformation(info);
      ASSERT_EQ(w.commit(), 0);
      // The test never sets the creation time, so it is read back here and later compared in UTC
      // with olefile's create_time.
      PYXSummaryInformation back{};
      ASSERT_EQ(w.getInfo(&back), 0);
      created = back.created.seconds;
      PYXFreeSummaryInformation(back);
    }
    // Commit returns an error object, which is deleted without being looked at; the root is
    // deleted after it.
    delete root->Commit();
    delete root;
  }

  const std::string out = run("/usr/bin/python3 " + shellQuoted(std::string(source) + "/tests/oracles/summary/read_summary.py") +
                              " " + shellQuoted(path));
  // The directory is removed before any assert, so a failing check leaves no files behind.
  std::filesystem::remove_all(dir.data());
  ASSERT_FALSE(out.empty()) << "olefile could not read the file";
  const nlohmann::json m = nlohmann::json::parse(out);
  // Everything written in this test fits code page 1252, so the section declares 1252.
  EXPECT_EQ(m["codepage"], 1252);
  EXPECT_EQ(m["title"], "Picture 7");
  EXPECT_EQ(m["subject"], "Colour bars");
  EXPECT_EQ(m["author"], "VX410 camera");
  EXPECT_EQ(m["keywords"], "bars");
  EXPECT_EQ(m["comments"], "Caf\xc3\xa9 \xe2\x82\xac" "5 test");  // stored in code page 1252, decoded by it
  EXPECT_EQ(m["last_saved_by"], "toolkit");
  EXPECT_EQ(m["revision_number"], "2");
  EXPECT_EQ(m["total_edit_time"], 3600);  // olefile gives the duration in seconds
  EXPECT_EQ(m["create_time"], utc(created));
  // The 1700000000 seconds set above, rendered in UTC.
  EXPECT_EQ(m["last_saved_time"], "2023-11-14 22:13:20");
  // Properties that were never set come back as null.
  EXPECT_TRUE(m["last_printed"].is_null());
  EXPECT_EQ(m["num_pages"], 1);
  EXPECT_EQ(m["num_words"], 42);
  EXPECT_EQ(m["num_chars"], 4321);
  EXPECT_EQ(m["creating_application"], "fpx");
  EXPECT_EQ(m["security"], 0);
  EXPECT_TRUE(m["template"].is_null());
}

// Text that code page 1252 cannot hold: the section declares UTF-8 and the
// bytes are UTF-8, so a reader that follows the declaration gets it right.
TEST(SummaryOracle, TextBeyondCodePage1252IsDeclaredAsUtf8) {
  const char* source = VX410_TEST_SOURCE_DIR;
  std::string pattern = std::filesystem::temp_directory_path().string() + "/summary-oracle-XXXXXX";
  std::vector<char> dir(pattern.begin(), pattern.end());
  dir.push_back('\0');
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::string path = std::string(dir.data()) + "/picture.fpx";
  {
    PYXOLEStorage* root = nullptr;
    PYXOLEError* error = nullptr;
    ASSERT_EQ(CreateOLEFile(path.data(), &root, &error, 0), 1);
    int code = -1;
    {
      PYXSummaryInfoWrapper w(root, 0, code);
      ASSERT_EQ(code, 0);
      PYXSummaryInformation info{};
      info.titleIsValid = 1, info.title = text("\xe6\x97\xa5\xe6\x9c\xac");
      info.authorIsValid = 1, info.author = text("Caf\xc3\xa9");
      ASSERT_EQ(w.setInfo(info), 0);
      PYXFreeSummaryInformation(info);
      ASSERT_EQ(w.commit(), 0);
    }
    delete root->Commit();
    delete root;
  }
  const std::string out = run("/usr/bin/python3 " + shellQuoted(std::string(source) + "/tests/oracles/summary/read_summary.py") +
                              " " + shellQuoted(path));
  std::filesystem::remove_all(dir.data());
  ASSERT_FALSE(out.empty()) << "olefile could not read the file";
  const nlohmann::json m = nlohmann::json::parse(out);
  // 65001 is the UTF-8 code page. The title's bytes have no 1252 form, so the whole section is
  // declared UTF-8, author included.
  EXPECT_EQ(m["codepage"], 65001);
  EXPECT_EQ(m["title"], "\xe6\x97\xa5\xe6\x9c\xac");
  EXPECT_EQ(m["author"], "Caf\xc3\xa9");
}

}  // namespace
