// The standard SummaryInformation property set of a FlashPix file's root
// storage, converted to and from a flat record in which every field has a
// presence flag.
#pragma once

#include "platform/wintypes.h"
#include "toolkit/storage/pyx_value_types.h"

class PYXOLEStorage;
class PYXOLEPropertySet;
class PYXOLEPropSection;

// F29F85E0-4FF9-1068-AB91-08002B27B3D9, the format and class identifier of
// SummaryInformation.
inline constexpr GUID PYX_FMTID_SummaryInformation = {
    0xF29F85E0, 0x4FF9, 0x1068, {0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9}};
inline constexpr char PYX_SUMMARY_STREAM_NAME[] = "\005SummaryInformation";

// Property identifiers of SummaryInformation.
enum : ULONG {
  PYX_PIDSI_CODEPAGE = 1,
  PYX_PIDSI_TITLE = 2,
  PYX_PIDSI_SUBJECT = 3,
  PYX_PIDSI_AUTHOR = 4,
  PYX_PIDSI_KEYWORDS = 5,
  PYX_PIDSI_COMMENTS = 6,
  PYX_PIDSI_TEMPLATE = 7,
  PYX_PIDSI_LASTAUTHOR = 8,
  PYX_PIDSI_REVNUMBER = 9,
  PYX_PIDSI_EDITTIME = 10,
  PYX_PIDSI_LASTPRINTED = 11,
  PYX_PIDSI_CREATE_DTM = 12,
  PYX_PIDSI_LASTSAVE_DTM = 13,
  PYX_PIDSI_PAGECOUNT = 14,
  PYX_PIDSI_WORDCOUNT = 15,
  PYX_PIDSI_CHARCOUNT = 16,
  PYX_PIDSI_THUMBNAIL = 17,
  PYX_PIDSI_APPNAME = 18,
  PYX_PIDSI_SECURITY = 19,
};

// A time field: seconds since 1970 and the 64-bit file time, each flagged.
struct PYXSummaryTime {
  unsigned char secondsIsValid;
  LONG seconds;
  unsigned char fileTimeIsValid;
  FILETIME fileTime;
};

// Strings (PYXStr: length without terminator, buffer of length + 1 bytes) and
// the thumbnail are owned by the record; PYXFreeSummaryInformation frees them.
struct PYXSummaryInformation {
  unsigned char titleIsValid;
  PYXStr title;
  unsigned char subjectIsValid;
  PYXStr subject;
  unsigned char authorIsValid;
  PYXStr author;
  unsigned char keywordsIsValid;
  PYXStr keywords;
  unsigned char commentsIsValid;
  PYXStr comments;
  unsigned char templateIsValid;
  PYXStr templateName;
  unsigned char lastAuthorIsValid;
  PYXStr lastAuthor;
  unsigned char revisionNumberIsValid;
  PYXStr revisionNumber;
  PYXSummaryTime editTime;
  PYXSummaryTime lastPrinted;
  PYXSummaryTime created;
  PYXSummaryTime lastSaved;
  unsigned char pageCountIsValid;
  LONG pageCount;
  unsigned char wordCountIsValid;
  LONG wordCount;
  unsigned char charCountIsValid;
  LONG charCount;
  unsigned char thumbnailIsValid;
  ULONG thumbnailSize;
  unsigned char* thumbnail;
  unsigned char appNameIsValid;
  PYXStr appName;
  unsigned char securityIsValid;
  LONG security;
};

// Frees every string and the thumbnail and clears the record.
void PYXFreeSummaryInformation(PYXSummaryInformation& info);

class PYXSummaryInfoWrapper {
 public:
  // Creates the set in the storage: code page 1252 and, when withCreationTime
  // is nonzero, the creation time now. error: 0, the storage layer's code, or
  // 19 when the section or a property cannot be made.
  PYXSummaryInfoWrapper(PYXOLEStorage* root, int withCreationTime, int& error);
  // Opens the existing set. error: 0, the open failure's code, or 19 for a
  // set that is not SummaryInformation.
  PYXSummaryInfoWrapper(PYXOLEStorage* root, int& error);
  virtual ~PYXSummaryInfoWrapper();
  PYXSummaryInfoWrapper(const PYXSummaryInfoWrapper&) = delete;
  PYXSummaryInfoWrapper& operator=(const PYXSummaryInfoWrapper&) = delete;

  // Clears the record and fills every present field; 19 as soon as a
  // property has another type (the fields filled so far stay). Strings come
  // in the system code page, converted from the section's; a string's length
  // is its stored count less the terminator.
  int getInfo(PYXSummaryInformation* info);
  // Writes every flagged field (not the creation time); 19 when a property
  // cannot be made. Strings are given in the system code page.
  int setInfo(const PYXSummaryInformation& info);
  // 0, or 19 when the commit fails. Strings are stored in the declared code
  // page; when one does not fit a single-byte page the section declares
  // UTF-8 (65001) instead.
  int commit();

  PYXOLEPropertySet* getPropertySet() const { return set_; }

 private:
  bool settleCodePage();
  PYXOLEStorage* root_;
  PYXOLEPropertySet* set_ = nullptr;
  PYXOLEPropSection* section_ = nullptr;
};
