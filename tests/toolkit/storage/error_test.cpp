/*
 * Checks how PYXOLEError objects are built and reported: a default error, messages that grow line
 * by line under a length cap, failing HRESULT statuses translated into errors with a code and a
 * named message, internal errors, and the one shared out-of-memory error. Each test reads back
 * Code, Status and Message.
 */
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "toolkit/storage/ole_error.h"

// A default error already has code 19, a zero status and an empty message that is not null.
TEST(PYXOLEError, NewObjectHasCode19AndNoMessage) {
  PYXOLEError e;
  EXPECT_EQ(e.Code(), 19);
  EXPECT_EQ(e.Status(), 0);
  EXPECT_STREQ(e.Message(), "");
}

TEST(PYXOLEError, AppendMakesLinesAndIgnoresNull) {
  PYXOLEError e;
  // Each appended text becomes one line: a line feed is added unless the text already ends in one,
  // so "abc" then "def" give "abc\ndef\n", and a null text adds nothing.
  e.appendToMessage("abc");
  e.appendToMessage(nullptr);
  e.appendToMessage("def");
  EXPECT_STREQ(e.Message(), "abc\ndef\n");
  e.appendToMessage("ghi\n");  // already a line
  EXPECT_STREQ(e.Message(), "abc\ndef\nghi\n");
}

TEST(PYXOLEError, AppendTruncatesAt1023WithoutLineFeed) {
  // The message stops at 1023 characters: of 2000 'x' only the first 1023 are kept, with no room
  // left for a line feed, and later appends such as "more" are dropped.
  PYXOLEError e;
  const std::string text(2000, 'x');
  e.appendToMessage(text.c_str());
  EXPECT_EQ(std::string(e.Message()), std::string(1023, 'x'));
  e.appendToMessage("more");
  EXPECT_EQ(std::string(e.Message()), std::string(1023, 'x'));

  PYXOLEError f;
  const std::string almost(1022, 'y');
  f.appendToMessage(almost.c_str());  // 1022 characters leave room for the line feed only
  EXPECT_EQ(std::string(f.Message()), almost + "\n");
  // Assignment copies the message text, so the copy reads the same characters as f.
  PYXOLEError copy;
  copy = f;
  EXPECT_STREQ(copy.Message(), f.Message());
}

TEST(PYXOLEError, NonNegativeStatusGivesNoError) {
  // Only negative statuses are failures; zero and every positive value up to 0x7FFFFFFF give no
  // error.
  EXPECT_EQ(PYXOLETranslateStatus(0), nullptr);
  EXPECT_EQ(PYXOLETranslateStatus(1), nullptr);
  EXPECT_EQ(PYXOLETranslateStatus(0x7FFFFFFF), nullptr);
}

TEST(PYXOLEError, TranslationCodesAndNames) {
  struct Case {
    DWORD status;
    LONG code;
    const char* name;
  };
  // Only the two not-found statuses map to code 4, and only the storage access-denied status maps
  // to 101. Every other status, the general E_ACCESSDENIED included, gets code 19, and values
  // without a name, such as 0x80004006, read "Unrecognized Scode".
  const Case cases[] = {
      {0x80030002, 4, "STG_E_FILENOTFOUND"},
      {0x80030003, 4, "STG_E_PATHNOTFOUND"},
      {0x80030005, 101, "STG_E_ACCESSDENIED"},
      {0x80070005, 19, "E_ACCESSDENIED"},
      {0x80004001, 19, "E_NOTIMPL"},
      {0x80004005, 19, "E_FAIL"},
      {0x80004006, 19, "Unrecognized Scode"},
      {0x8000FFFF, 19, "E_UNEXPECTED"},
      {0x80070006, 19, "E_HANDLE"},
      {0x8007000E, 19, "E_OUTOFMEMORY"},
      {0x80070057, 19, "E_INVALIDARG"},
      {0x80030001, 19, "STG_E_INVALIDFUNCTION"},
      {0x80030006, 19, "STG_E_INVALIDHANDLE"},
      {0x80030007, 19, "Unrecognized Scode"},
      {0x80030008, 19, "STG_E_INSUFFICIENTMEMORY"},
      {0x80030009, 19, "STG_E_INVALIDPOINTER"},
      {0x80030012, 19, "STG_E_NOMOREFILES"},
      {0x80030013, 19, "STG_E_DISKISWRITEPROTECTED"},
      {0x80030019, 19, "STG_E_SEEKERROR"},
      {0x8003001D, 19, "STG_E_WRITEFAULT"},
      {0x8003001E, 19, "STG_E_READFAULT"},
      {0x80030020, 19, "STG_E_SHAREVIOLATION"},
      {0x80030021, 19, "STG_E_LOCKVIOLATION"},
      {0x80030050, 19, "STG_E_FILEALREADYEXISTS"},
      {0x80030057, 19, "STG_E_INVALIDPARAMETER"},
      {0x80030070, 19, "STG_E_MEDIUMFULL"},
      {0x800300FA, 19, "STG_E_ABNORMALAPIEXIT"},
      {0x800300FE, 19, "STG_E_UNIMPLEMENTEDFUNCTION"},
      {0x80030108, 19, "STG_E_EXTANTMARSHALLINGS"},
      {0x80030109, 19, "Unrecognized Scode"},
      {0x80040000, 19, "OLE_E_OLEVERB"},
      {0x8004000E, 19, "OLE_E_WRONGCOMPOBJ"},
      {0x80040012, 19, "OLE_E_NOSTORAGE"},
      {0x80040013, 19, "Unrecognized Scode"},
      {0x8004FFFF, 19, "Read from an OLE SS Stream is short. I.e. EOF."},
      {0x80000000, 19, "Unrecognized Scode"},
  };
  for (const Case& c : cases) {
    ErrorPtr e(PYXOLETranslateStatus(static_cast<HRESULT>(c.status)));
    ASSERT_NE(e, nullptr) << std::hex << c.status;
    EXPECT_EQ(e->Code(), c.code) << std::hex << c.status;
    // Status keeps the raw value, compared as DWORD so the bits of the negative HRESULT match.
    EXPECT_EQ(static_cast<DWORD>(e->Status()), c.status);
    EXPECT_EQ(std::string(e->Message()), std::string(c.name) + "\n") << std::hex << c.status;
  }
}

TEST(PYXOLEError, InternalErrorHasTwoLines) {
  ErrorPtr e(PYXOLEInternalError("NULL oleStream in PYXOLEFileStream::Seek"));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code(), 1000);
  EXPECT_EQ(e->Status(), 0);
  EXPECT_STREQ(e->Message(), "Internal Error:\nNULL oleStream in PYXOLEFileStream::Seek\n");
}

// The error answered when no error can be allocated is one shared object:
// deleting it or changing it leaves it as it is, and a copy of it is an
// ordinary error of its own.
TEST(PYXOLEError, SharedOutOfMemoryErrorOutlivesDeleteAndChanges) {
  PYXOLEError* shared = PYXOLEOutOfMemoryError();
  ASSERT_NE(shared, nullptr);
  // Re-checks the three fields the shared error answered first, after each attempt to change,
  // delete or release it.
  auto unchanged = [&] {
    EXPECT_EQ(shared->Code(), PYX_ERR_ALLOCATION);
    EXPECT_EQ(shared->Status(), E_OUTOFMEMORY);
    EXPECT_STREQ(shared->Message(), "E_OUTOFMEMORY\n");
  };
  unchanged();
  shared->appendToMessage("while reading");
  shared->SetCode(PYX_ERR_STORAGE);
  shared->SetStatus(E_FAIL);
  *shared = PYXOLEError(PYX_ERR_NOT_FOUND, "assigned");
  unchanged();
  // Deleting the shared error leaves it in place, and the next call answers the same address.
  delete shared;
  ErrorPtr held(PYXOLEOutOfMemoryError());
  held.reset();
  EXPECT_EQ(PYXOLEOutOfMemoryError(), shared);
  unchanged();

  // The copy is a separate error that takes appends and a new code while the shared one stays as
  // it was.
  ErrorPtr copy(PYXOLECopyError(shared));
  ASSERT_NE(copy.get(), nullptr);
  EXPECT_NE(copy.get(), shared);
  copy->appendToMessage("copied");
  copy->SetCode(PYX_ERR_STORAGE);
  EXPECT_STREQ(copy->Message(), "E_OUTOFMEMORY\ncopied\n");
  EXPECT_EQ(copy->Code(), PYX_ERR_STORAGE);
  unchanged();
}
