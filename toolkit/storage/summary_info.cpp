/*
 * Converts the SummaryInformation property set to and from a flat record, through a wrapper that
 * holds the set and its one section. Three tables pair each group of record fields (strings,
 * times, counts) with their property identifiers and the record's member pointers, so getInfo,
 * setInfo and PYXFreeSummaryInformation walk the same lists. One constructor creates the set with
 * code page 1252 and, optionally, the creation time; the other opens an existing set and checks
 * its class identifier and section. setInfo changes properties only in memory, and commit settles
 * the code page before committing the set.
 */
#include "toolkit/storage/summary_info.h"

#include <cstring>
#include <ctime>
#include <new>

#include "toolkit/storage/ole_storage.h"
#include "toolkit/storage/ole_text.h"
#include "toolkit/storage/property.h"
#include "toolkit/storage/property_set.h"
#include "toolkit/storage/out_of_memory.h"

namespace {

// Code answered for every failure that the storage layer does not report with its own code.
constexpr int kFailure = 19;
// A time of t seconds since 1970 becomes t * 10,000,000 + this value, so t = 0 maps to exactly
// this constant.
constexpr ULONGLONG kEpochDifference = 116444736000000000ULL;  // 1601 to 1970 in 100 ns

// Joins the two 32-bit halves into one 64-bit count, the high word shifted up 32 bits; the inverse
// of toFileTime.
ULONGLONG toULL(const FILETIME& ft) {
  return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// Splits a 64-bit count back into its low and high 32-bit words.
FILETIME toFileTime(ULONGLONG v) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(v);
  ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
  return ft;
}

// The string fields in record order with their identifiers.
struct StringField {
  ULONG id;
  unsigned char PYXSummaryInformation::*flag;
  PYXStr PYXSummaryInformation::*text;
};

// getInfo reads in this order and stops at the first bad field, so the strings before it are
// already filled and owned by the record.
constexpr StringField kLeadingStrings[] = {
    {PYX_PIDSI_TITLE, &PYXSummaryInformation::titleIsValid, &PYXSummaryInformation::title},
    {PYX_PIDSI_SUBJECT, &PYXSummaryInformation::subjectIsValid, &PYXSummaryInformation::subject},
    {PYX_PIDSI_AUTHOR, &PYXSummaryInformation::authorIsValid, &PYXSummaryInformation::author},
    {PYX_PIDSI_KEYWORDS, &PYXSummaryInformation::keywordsIsValid, &PYXSummaryInformation::keywords},
    {PYX_PIDSI_COMMENTS, &PYXSummaryInformation::commentsIsValid, &PYXSummaryInformation::comments},
    {PYX_PIDSI_TEMPLATE, &PYXSummaryInformation::templateIsValid, &PYXSummaryInformation::templateName},
    {PYX_PIDSI_LASTAUTHOR, &PYXSummaryInformation::lastAuthorIsValid, &PYXSummaryInformation::lastAuthor},
    {PYX_PIDSI_REVNUMBER, &PYXSummaryInformation::revisionNumberIsValid, &PYXSummaryInformation::revisionNumber},
};

struct TimeField {
  ULONG id;
  PYXSummaryTime PYXSummaryInformation::*time;
};

// setInfo skips the creation time in this table; only the creating constructor writes it.
constexpr TimeField kTimes[] = {
    {PYX_PIDSI_EDITTIME, &PYXSummaryInformation::editTime},
    {PYX_PIDSI_LASTPRINTED, &PYXSummaryInformation::lastPrinted},
    {PYX_PIDSI_CREATE_DTM, &PYXSummaryInformation::created},
    {PYX_PIDSI_LASTSAVE_DTM, &PYXSummaryInformation::lastSaved},
};

struct CountField {
  ULONG id;
  unsigned char PYXSummaryInformation::*flag;
  LONG PYXSummaryInformation::*value;
};

// On reading, the character count is taken whatever its type; the other two must be VT_I4.
constexpr CountField kCounts[] = {
    {PYX_PIDSI_PAGECOUNT, &PYXSummaryInformation::pageCountIsValid, &PYXSummaryInformation::pageCount},
    {PYX_PIDSI_WORDCOUNT, &PYXSummaryInformation::wordCountIsValid, &PYXSummaryInformation::wordCount},
    {PYX_PIDSI_CHARCOUNT, &PYXSummaryInformation::charCountIsValid, &PYXSummaryInformation::charCount},
};

// GetProperty answers nonzero when found, so a missing identifier gives null.
PYXOLEProperty* find(PYXOLEPropSection* section, ULONG id) {
  PYXOLEProperty* p = nullptr;
  return section->GetProperty(id, &p) != 0 ? p : nullptr;
}

// The property with that identifier and type, made when missing; an existing
// one of another type is replaced so the file ends up with the standard type.
PYXOLEProperty* take(PYXOLEPropSection* section, ULONG id, ULONG type) {
  PYXOLEProperty* p = find(section, id);
  if (p != nullptr && p->Type() == type) return p;
  // The old property is destroyed first so that NewProperty can make the identifier again with the
  // wanted type.
  if (p != nullptr) section->DestroyProperty(id);
  p = nullptr;
  // Null when the section cannot make the property; callers turn that into kFailure.
  if (section->NewProperty(id, type, &p) == 0) return nullptr;
  return p;
}

// Copies a stored 8-bit string into a record field.
bool readString(PYXOLEProperty* p, PYXStr& out) {
  auto* s = dynamic_cast<PYXOLEStringProperty*>(p);
  if (s == nullptr) return false;
  const std::vector<char>& bytes = s->Bytes();
  // Bytes holds the text and its terminator, so "abc" arrives as 4 bytes and gives length 3 and a
  // buffer of 4; an empty vector gives length 0.
  const ULONG length = bytes.empty() ? 0 : static_cast<ULONG>(bytes.size() - 1);
  // On allocation failure out is left untouched and false is answered.
  auto* buf = new (pyxNoThrow) unsigned char[static_cast<std::size_t>(length) + 1];
  if (buf == nullptr) return false;
  if (length > 0) std::memcpy(buf, bytes.data(), length);
  buf[length] = 0;
  out.length = length;
  out.ptr = buf;
  return true;
}

}  // namespace

// The record is reset by value-initialisation after freeing, so every flag is 0 and every pointer
// null again.
void PYXFreeSummaryInformation(PYXSummaryInformation& info) {
  for (const StringField& f : kLeadingStrings) deletePYXData(info.*(f.text));
  deletePYXData(info.appName);
  delete[] info.thumbnail;
  info = PYXSummaryInformation{};
}

// error starts at 0 and is overwritten by the first failing step; the constructor then returns
// with the later steps skipped.
PYXSummaryInfoWrapper::PYXSummaryInfoWrapper(PYXOLEStorage* root, int withCreationTime, int& error) : root_(root) {
  error = 0;
  if (root_ == nullptr) {
    error = kFailure;
    return;
  }
  // set_ is deleted and cleared here, so it cannot outlive a failed creation.
  if (PYXOLEError* e = root_->CreatePropertySet(PYX_FMTID_SummaryInformation, PYX_SUMMARY_STREAM_NAME, &set_)) {
    error = e->Code();
    delete e;
    delete set_;
    set_ = nullptr;
    return;
  }
  // NewSection answers 0 on failure; a null section counts as failure too.
  if (set_ == nullptr || set_->NewSection(PYX_FMTID_SummaryInformation, &section_) == 0 || section_ == nullptr) {
    error = kFailure;
    return;
  }
  PYXOLEProperty* codePage = take(section_, PYX_PIDSI_CODEPAGE, VT_I2);
  if (codePage == nullptr) {
    error = kFailure;
    return;
  }
  *codePage = static_cast<short>(1252);
  // The current time is stored as a FILETIME, for example one second after 1970 gives 10,000,000 +
  // kEpochDifference.
  if (withCreationTime != 0) {
    auto* created = dynamic_cast<PYXOLEFileTimeProperty*>(take(section_, PYX_PIDSI_CREATE_DTM, VT_FILETIME));
    if (created == nullptr) {
      error = kFailure;
      return;
    }
    const ULONGLONG now = static_cast<ULONGLONG>(std::time(nullptr));
    created->SetFileTime(now * 10000000ULL + kEpochDifference);
  }
}

PYXSummaryInfoWrapper::PYXSummaryInfoWrapper(PYXOLEStorage* root, int& error) : root_(root) {
  error = 0;
  if (root_ == nullptr) {
    error = kFailure;
    return;
  }
  if (PYXOLEError* e = root_->OpenPropertySet(PYX_SUMMARY_STREAM_NAME, &set_)) {
    error = e->Code();
    delete e;
    delete set_;
    set_ = nullptr;
    return;
  }
  // An opened set whose class identifier is not SummaryInformation is refused with kFailure,
  // though set_ stays held until destruction.
  if (set_ == nullptr || !IsEqualGUID(set_->ClassID(), PYX_FMTID_SummaryInformation)) {
    error = kFailure;
    return;
  }
  // A set without the SummaryInformation section is no summary either.
  if (set_->GetSection(PYX_FMTID_SummaryInformation, &section_) == 0 || section_ == nullptr) {
    // With section_ null, getInfo and setInfo refuse with kFailure.
    section_ = nullptr;
    error = kFailure;
  }
}

// Only the set is deleted; section_ is not deleted here, and root_ is not deleted.
PYXSummaryInfoWrapper::~PYXSummaryInfoWrapper() { delete set_; }

int PYXSummaryInfoWrapper::getInfo(PYXSummaryInformation* info) {
  // Both a null record and a wrapper without a section answer kFailure before the record is
  // touched.
  if (info == nullptr || section_ == nullptr) return kFailure;
  *info = PYXSummaryInformation{};

  for (const StringField& f : kLeadingStrings) {
    PYXOLEProperty* p = find(section_, f.id);
    if (p == nullptr) continue;
    // Wrong type or failed copy ends the read at once with earlier strings still allocated; free
    // the record with PYXFreeSummaryInformation either way.
    if (p->Type() != VT_LPSTR || !readString(p, info->*(f.text))) return kFailure;
    info->*(f.flag) = 1;
  }
  for (const TimeField& f : kTimes) {
    PYXOLEProperty* p = find(section_, f.id);
    if (p == nullptr) continue;
    auto* t = dynamic_cast<PYXOLEFileTimeProperty*>(p);
    if (p->Type() != VT_FILETIME || t == nullptr) return kFailure;
    PYXSummaryTime& out = info->*(f.time);
    out.secondsIsValid = 1;
    // Both representations come from the same property: IntValue for the seconds and GetFileTime
    // for the 64-bit count.
    out.seconds = static_cast<LONG>(t->IntValue());
    out.fileTimeIsValid = 1;
    out.fileTime = toFileTime(t->GetFileTime());
  }
  for (const CountField& f : kCounts) {
    PYXOLEProperty* p = find(section_, f.id);
    if (p == nullptr) continue;
    // Writers disagree on the character count's type; take it as it comes.
    if (p->Type() != VT_I4 && f.id != PYX_PIDSI_CHARCOUNT) return kFailure;
    info->*(f.flag) = 1;
    info->*(f.value) = static_cast<LONG>(*p);
  }
  if (PYXOLEProperty* p = find(section_, PYX_PIDSI_THUMBNAIL)) {
    auto* cf = dynamic_cast<PYXOLEClipboardProperty*>(p);
    if (p->Type() != VT_CF || cf == nullptr) return kFailure;
    char* data = nullptr;
    LONG count = 0;
    // The thumbnail is copied only when count is positive; otherwise the flag is still set, with
    // size 0 and a null pointer.
    cf->getContents(data, count);
    unsigned char* copy = nullptr;
    if (count > 0) {
      copy = new (pyxNoThrow) unsigned char[static_cast<std::size_t>(count)];
      if (copy == nullptr) return kFailure;
      std::memcpy(copy, data, static_cast<std::size_t>(count));
    }
    info->thumbnailIsValid = 1;
    info->thumbnailSize = count > 0 ? static_cast<ULONG>(count) : 0;
    info->thumbnail = copy;
  }
  if (PYXOLEProperty* p = find(section_, PYX_PIDSI_APPNAME)) {
    if (p->Type() != VT_LPSTR || !readString(p, info->appName)) return kFailure;
    info->appNameIsValid = 1;
  }
  if (PYXOLEProperty* p = find(section_, PYX_PIDSI_SECURITY)) {
    // Security must be VT_I4, like the counts.
    if (p->Type() != VT_I4) return kFailure;
    info->securityIsValid = 1;
    info->security = static_cast<LONG>(*p);
  }
  return 0;
}

int PYXSummaryInfoWrapper::setInfo(const PYXSummaryInformation& info) {
  if (section_ == nullptr) return kFailure;
  // Each string goes through take, so an existing property of another type is replaced; a null
  // buffer is stored as an empty string.
  auto setString = [this](ULONG id, const PYXStr& s) {
    PYXOLEProperty* p = take(section_, id, VT_LPSTR);
    if (p == nullptr) return false;
    *p = s.ptr != nullptr ? reinterpret_cast<const char*>(s.ptr) : "";
    return true;
  };
  for (const StringField& f : kLeadingStrings)
    if (info.*(f.flag) != 0 && !setString(f.id, info.*(f.text))) return kFailure;
  for (const TimeField& f : kTimes) {
    // The creation time belongs to the set's creation.
    if (f.id == PYX_PIDSI_CREATE_DTM) continue;
    const PYXSummaryTime& t = info.*(f.time);
    // A time with neither flag set is left as it is in the section; when both are set, the file
    // time wins over the seconds.
    if (t.fileTimeIsValid == 0 && t.secondsIsValid == 0) continue;
    auto* p = dynamic_cast<PYXOLEFileTimeProperty*>(take(section_, f.id, VT_FILETIME));
    if (p == nullptr) return kFailure;
    if (t.fileTimeIsValid != 0)
      p->SetFileTime(toULL(t.fileTime));
    else
      static_cast<PYXOLEProperty&>(*p) = t.seconds;
  }
  for (const CountField& f : kCounts) {
    if (info.*(f.flag) == 0) continue;
    PYXOLEProperty* p = take(section_, f.id, VT_I4);
    if (p == nullptr) return kFailure;
    *p = static_cast<ULONG>(info.*(f.value));
  }
  if (info.thumbnailIsValid != 0) {
    auto* p = dynamic_cast<PYXOLEClipboardProperty*>(take(section_, PYX_PIDSI_THUMBNAIL, VT_CF));
    if (p == nullptr) return kFailure;
    // setContents tags the data as a device-independent bitmap (format 8).
    p->setContents(reinterpret_cast<const char*>(info.thumbnail),
                   info.thumbnail != nullptr ? static_cast<LONG>(info.thumbnailSize) : 0);
  }
  if (info.appNameIsValid != 0 && !setString(PYX_PIDSI_APPNAME, info.appName)) return kFailure;
  if (info.securityIsValid != 0) {
    PYXOLEProperty* p = take(section_, PYX_PIDSI_SECURITY, VT_I4);
    if (p == nullptr) return kFailure;
    *p = static_cast<LONG>(info.security);
  }
  return 0;
}

// The section's strings are stored in its declared code page. Code page 1252
// holds most Western text; when a string has a character 1252 lacks, the
// section declares UTF-8 (65001) instead, so nothing is lost and the
// declaration still describes the bytes.
bool PYXSummaryInfoWrapper::settleCodePage() {
  // Without a section there is nothing to settle, which counts as success.
  if (section_ == nullptr) return true;
  PYXOLEProperty* codePage = find(section_, PYX_PIDSI_CODEPAGE);
  // The value is read back as unsigned, so UTF-8 stored in a short as -535 reads as 65001; a
  // missing or non-VT_I2 code page gives 0.
  const unsigned declared =
      codePage != nullptr && codePage->Type() == VT_I2 ? static_cast<unsigned short>(codePage->IntValue()) : 0;
  bool fits = true;
  // The scan stops at the first string that does not encode in the declared page.
  for (ULONG i = 0; i < section_->NbProps() && fits; ++i) {
    auto* text = dynamic_cast<PYXOLEStringProperty*>(section_->PropertyAt(i));
    if (text == nullptr) continue;
    std::string stored;
    fits = PYXOLEEncodeText(declared, std::string(text->Bytes().data(), text->Bytes().size() - 1), stored);
  }
  // A nonzero declaration under which every string encodes is kept unchanged.
  if (fits && declared != 0) return true;
  // Reached when a string failed to encode or no page was declared: 1252 is declared when all
  // strings encoded, UTF-8 when one did not.
  codePage = take(section_, PYX_PIDSI_CODEPAGE, VT_I2);
  if (codePage == nullptr) return false;
  *codePage = static_cast<short>(static_cast<unsigned short>(fits ? PYX_CP_WINDOWS_1252 : PYX_CP_UTF8));
  return true;
}

int PYXSummaryInfoWrapper::commit() {
  if (set_ == nullptr) return kFailure;
  if (!settleCodePage()) return kFailure;
  PYXOLEError* error = nullptr;
  // A nonzero result and a returned error both count as failure; the error object is deleted
  // either way.
  const int failed = set_->Commit(error);
  const bool hadError = error != nullptr;
  delete error;
  return failed != 0 || hadError ? kFailure : 0;
}
