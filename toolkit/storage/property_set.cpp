/*
 * Reads and writes a property-set stream: a 28-byte header, a table of 20-byte entries that pair a
 * format identifier with a section offset, then the sections. Each section holds a size, a
 * property count, an id/offset table and the values. PYXOLEPropertySet keeps identifiers and owned
 * sections in two parallel vectors, so index i of one matches index i of the other. Revert parses
 * the header and table, then has each PYXOLEPropSection parse its own table and values; all of
 * them draw on one memory budget and record only the first problem met. Commit writes everything
 * with placeholder offsets, then seeks back to patch them once each section's position is known.
 * While a section is read or written, the set's text code page holds that section's code page.
 */
#include "toolkit/storage/property_set.h"

#include <limits>
#include <memory>
#include <new>
#include <string>

#include "toolkit/storage/ole_text.h"
#include "toolkit/storage/out_of_memory.h"

namespace {

// Byte order (2), format version (2), OS version (4), class identifier (16) and section count (4)
// add up to 28 bytes.
constexpr LONG kHeaderSize = 28;
// A 16-byte format identifier followed by a 4-byte section offset.
constexpr LONG kSectionEntrySize = 20;

// Sets the set's text code page for the lifetime of one section's read or write.
class CodePageScope {
 public:
  CodePageScope(PYXOLEPropertySet& set, unsigned codePage) : set_(set) { set_.SetTextCodePage(codePage); }
  // Resetting to 0 in the destructor restores the no-conversion state on every return path of the
  // enclosing read or write.
  ~CodePageScope() { set_.SetTextCodePage(0); }
  CodePageScope(const CodePageScope&) = delete;
  CodePageScope& operator=(const CodePageScope&) = delete;

 private:
  PYXOLEPropertySet& set_;
};

// The code page a VT_I2 code-page property names (stored signed: 65001 reads as -535).
unsigned CodePageOf(PYXOLEProperty* p) {
  // A missing property, or one of another type, gives 0, which converts nothing.
  return p && p->Type() == VT_I2 ? static_cast<unsigned short>(p->IntValue()) : 0;
}

std::string Hex(ULONG v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(v));
  return text;
}

}  // namespace

PYXOLEPropertySet::PYXOLEPropertySet(const GUID& clsid, PYXOLEStorage* storage, IStream* stream,
                                     PYXOLEError*& error, int create)
    : PYXOLEFileStream(storage, stream, 0), osVersion_(PYXOLEOSVersion()), clsid_(clsid) {
  // Cleared first, so the create and short-stream paths report no error.
  error = nullptr;
  // With create set, nothing is read: the set starts with no sections, the class identifier passed
  // in and the OS version from PYXOLEOSVersion.
  if (create) return;
  // A stream too short for a header holds no set yet.
  if (GetEndOfFile() < 25) return;
  // Revert answers nonzero on any failure; ReadProblem then tells which check failed.
  if (Revert()) {
    error = PYXOLENewError(PYX_ERR_STORAGE, "error reading in property set ");
    if (error) error->appendToMessage("PYXOLEPropertySet::PYXOLEPropertySet");
  }
}

PYXOLEPropertySet::~PYXOLEPropertySet() { DropSections(); }

void PYXOLEPropertySet::DropSections() {
  sections_.clear();
  fmtids_.clear();
}

void PYXOLEPropertySet::NoteProblem(const std::string& text) {
  // Only the first problem is kept; later calls leave it unchanged until Revert clears it.
  if (problem_.empty()) problem_ = text;
}

bool PYXOLEPropertySet::ChargeRead(ULONGLONG bytes) {
  // A refused request takes nothing from the budget.
  if (bytes > readBudget_) {
    NoteProblem("the values would take more than " + std::to_string(PYX_READ_COST_FACTOR) +
                " times the stream's size in memory");
    return false;
  }
  readBudget_ -= bytes;
  return true;
}

GUID PYXOLEPropertySet::FormatID(ULONG index) const { return index < fmtids_.size() ? fmtids_[index] : GUID_NULL; }

int PYXOLEPropertySet::Revert() {
  problem_.clear();
  const LONG end = GetEndOfFile();
  // Example: a 1000-byte stream gets 1048576 + 16 * 1000 = 1064576 bytes, and a negative end
  // counts as 0, leaving only the floor.
  readBudget_ = PYX_READ_COST_FLOOR + PYX_READ_COST_FACTOR * static_cast<ULONGLONG>(end > 0 ? end : 0);
  ULONG count = 0;
  // Every header field is read little-endian whatever the byte-order field says; the chain stops
  // at the first failing seek or read.
  if (Seek(0) || Read(&byteOrder_, PYX_LITTLE_ENDIAN) || Read(&formatVersion_, PYX_LITTLE_ENDIAN) ||
      Read(&osVersion_, PYX_LITTLE_ENDIAN) || Read(&clsid_, PYX_LITTLE_ENDIAN) || Read(&count, PYX_LITTLE_ENDIAN)) {
    NoteProblem("the header cannot be read");
    return 1;
  }
  if (count == 0) {
    NoteProblem("the set has no section");
    return 1;
  }
  // Each section needs its 20-byte table entry: a larger count is damage.
  if (count > static_cast<ULONG>(std::max<LONG>(0, end - kHeaderSize) / kSectionEntrySize)) {
    NoteProblem("section count " + std::to_string(count) + " exceeds the stream");
    return 1;
  }
  // Sections from an earlier read are dropped only once the header and count checks pass.
  DropSections();
  // Charges, per section, its identifier, its pointer slot, the section object and the allocator's
  // overhead before any of them is allocated.
  if (!ChargeRead(static_cast<ULONGLONG>(count) * (sizeof(GUID) + sizeof(PYXOLEPropSection*) +
                                                  sizeof(PYXOLEPropSection) + PYX_ALLOCATION_OVERHEAD)))
    return 1;
  // make_unique and push_back report allocation failure by throwing; the catch turns that into a
  // return of 1 with the problem noted.
  try {
    for (ULONG i = 0; i < count; ++i) {
      GUID fmtid{};
      ULONG offset = 0;
      // Entries are read in order straight after the header, since the header reads left the
      // position there.
      if (Read(&fmtid, PYX_LITTLE_ENDIAN) || Read(&offset, PYX_LITTLE_ENDIAN)) {
        NoteProblem("the section table cannot be read");
        return 1;
      }
      // Each section only records its offset here; its contents are parsed below, once the whole
      // table is in.
      auto section = std::make_unique<PYXOLEPropSection>(this, offset);
      fmtids_.push_back(fmtid);
      sections_.push_back(std::move(section));
    }
  } catch (...) {
    PYXNoteOutOfMemory();
    NoteProblem("out of memory");
    return 1;
  }
  int result = 0;
  // Every section is read even after one fails; the results are OR-ed, so any failure gives a
  // nonzero answer.
  for (const auto& s : sections_) result |= s->Read(byteOrder_);
  return result;
}

int PYXOLEPropertySet::Commit(PYXOLEError*& error) {
  error = nullptr;
  const auto count = static_cast<ULONG>(sections_.size());
  // Prefers the stream's own error, when it has one, over a generic storage error.
  auto fail = [&]() {
    error = Error();
    if (!error) error = PYXOLENewError(PYX_ERR_STORAGE, "error writing property set");
    return 1;
  };
  // The byte-order field names the order the values are written in.
  if (Seek(0) || Write(byteOrder_, PYX_LITTLE_ENDIAN) || Write(formatVersion_, PYX_LITTLE_ENDIAN) ||
      Write(osVersion_, PYX_LITTLE_ENDIAN) || Write(clsid_, PYX_LITTLE_ENDIAN) || Write(count, PYX_LITTLE_ENDIAN))
    return fail();
  // Offsets are not known yet, so each entry gets 0 as a placeholder.
  for (ULONG i = 0; i < count; ++i)
    if (Write(fmtids_[i], PYX_LITTLE_ENDIAN) || Write(ULONG{0}, PYX_LITTLE_ENDIAN)) return fail();
  // Each section writes at the current position, which follows the table and then the previous
  // section, and records that position as its offset.
  for (ULONG i = 0; i < count; ++i)
    if (sections_[i]->Write(i, byteOrder_)) return fail();
  // Patches each entry's offset field, 16 bytes into the entry; for section 1 that is 28 + 16 + 20
  // = 64.
  for (ULONG i = 0; i < count; ++i)
    if (WriteWithOffset(kHeaderSize + 16 + kSectionEntrySize * static_cast<LONG>(i), sections_[i]->Offset(),
                        PYX_LITTLE_ENDIAN))
      return fail();
  // The underlying stream is committed only after all writes and patches succeed.
  if (PYXOLEFileStream::Commit(error)) return 1;
  if (count == 0) {
    error = PYXOLENewError(PYX_ERR_STORAGE, "property set without a section in PYXOLEPropertySet::Commit");
    return 1;
  }
  return 0;
}

// Linear search; when identifiers repeat, the first match wins.
int PYXOLEPropertySet::GetSection(const GUID& fmtid, PYXOLEPropSection** section) {
  for (size_t i = 0; i < fmtids_.size(); ++i) {
    if (fmtids_[i] == fmtid) {
      if (section) *section = sections_[i].get();
      return 1;
    }
  }
  if (section) *section = nullptr;
  return 0;
}

int PYXOLEPropertySet::GetSection(ULONG index, PYXOLEPropSection** section) {
  if (index < sections_.size()) {
    if (section) *section = sections_[index].get();
    return 1;
  }
  if (section) *section = nullptr;
  return 0;
}

int PYXOLEPropertySet::NewSection(const GUID& fmtid, PYXOLEPropSection** section) {
  // When the identifier exists, GetSection has already stored that section in the out-parameter,
  // and the answer is 0.
  if (GetSection(fmtid, section)) return 0;
  // The no-throw form turns allocation failure into null; the section has no offset until it is
  // written.
  std::unique_ptr<PYXOLEPropSection> owned(new (pyxNoThrow) PYXOLEPropSection(this, PYX_NO_OFFSET));
  if (!owned) return 0;
  PYXOLEPropSection* fresh = owned.get();
  try {
    fmtids_.push_back(fmtid);
    sections_.push_back(std::move(owned));
  } catch (...) {
    PYXNoteOutOfMemory();
    // If only the identifier was pushed, it is popped so both vectors keep the same length.
    if (fmtids_.size() > sections_.size()) fmtids_.pop_back();
    return 0;
  }
  PYXOLEProperty* codePage = nullptr;
  // Failing to add the code page property does not undo the new section.
  if (fresh->NewProperty(PYX_PID_CODEPAGE, VT_I2, &codePage) && codePage) *codePage = static_cast<short>(1200);
  if (section) *section = fresh;
  return 1;
}

int PYXOLEPropertySet::DestroySection(ULONG index) {
  if (index >= sections_.size()) return 0;
  // Both vectors are erased at the same index to stay aligned; later sections shift down one
  // index.
  sections_.erase(sections_.begin() + index);
  fmtids_.erase(fmtids_.begin() + index);
  return 1;
}

int PYXOLEPropertySet::DestroySection(const GUID& fmtid) {
  for (size_t i = 0; i < fmtids_.size(); ++i)
    if (fmtids_[i] == fmtid) return DestroySection(static_cast<ULONG>(i));
  return 0;
}

// ---- PYXOLEPropSection -----------------------------------------------------------

PYXOLEPropSection::PYXOLEPropSection(PYXOLEPropertySet* parent, ULONG offset) : parent_(parent), offset_(offset) {}

PYXOLEPropSection::~PYXOLEPropSection() { DropProperties(); }

void PYXOLEPropSection::DropProperties() {
  props_.clear();
  ids_.clear();
}

// Linear search over the ids; the first match wins.
int PYXOLEPropSection::GetProperty(ULONG id, PYXOLEProperty** property) {
  for (size_t i = 0; i < ids_.size(); ++i) {
    if (ids_[i] == id) {
      if (property) *property = props_[i].get();
      return 1;
    }
  }
  if (property) *property = nullptr;
  return 0;
}

int PYXOLEPropSection::NewProperty(ULONG id, ULONG type, PYXOLEProperty** property) {
  // An existing id leaves that property in the out-parameter and answers 0.
  if (GetProperty(id, property)) return 0;
  // Id PYX_PID_DICTIONARY always gets a dictionary whatever the type; other ids get the class
  // PYXOLEMakeProperty picks for the type, or null when it has none.
  std::unique_ptr<PYXOLEProperty> owned(id == PYX_PID_DICTIONARY ? new (pyxNoThrow) PYXOLEDictionary(parent_, PYX_NO_OFFSET)
                                                                  : PYXOLEMakeProperty(type, parent_, this, PYX_NO_OFFSET));
  if (!owned) return 0;
  PYXOLEProperty* fresh = owned.get();
  try {
    ids_.push_back(id);
    props_.push_back(std::move(owned));
  } catch (...) {
    PYXNoteOutOfMemory();
    // Pops a lone id so ids_ and props_ keep the same length.
    if (ids_.size() > props_.size()) ids_.pop_back();
    return 0;
  }
  if (property) *property = fresh;
  return 1;
}

int PYXOLEPropSection::DestroyProperty(ULONG id) {
  for (size_t i = 0; i < ids_.size(); ++i) {
    if (ids_[i] == id) {
      // props_ and ids_ are erased at the same index to stay parallel.
      props_.erase(props_.begin() + static_cast<long>(i));
      ids_.erase(ids_.begin() + static_cast<long>(i));
      return 1;
    }
  }
  return 0;
}

int PYXOLEPropSection::Read(unsigned short) {
  // Properties from an earlier read go first, so a failed read leaves only what was read before
  // the failure.
  DropProperties();
  PYXOLEPropertySet& set = *parent_;
  const LONGLONG end = set.GetEndOfFile();
  // The 8 bytes are the size and count fields; example: a section at 0x60 in a 0x64-byte stream is
  // refused.
  if (offset_ == PYX_NO_OFFSET || static_cast<LONGLONG>(offset_) + 8 > end) {
    set.NoteProblem("section offset " + Hex(offset_) + " lies outside the stream");
    return 1;
  }
  ULONG count = 0;
  if (set.Seek(static_cast<LONG>(offset_)) || set.Read(&size_, PYX_LITTLE_ENDIAN) ||
      set.Read(&count, PYX_LITTLE_ENDIAN)) {
    set.NoteProblem("section at " + Hex(offset_) + " cannot be read");
    return 1;
  }
  if (count == 0) {
    set.NoteProblem("section at " + Hex(offset_) + " has no property");
    return 1;
  }
  // Each table entry takes 8 bytes after the section's 8-byte head: with end 100 and offset 48,
  // (100 - 48 - 8) / 8 = 5 entries at most.
  if (count > static_cast<ULONGLONG>(end - offset_ - 8) / 8) {
    set.NoteProblem("property count " + std::to_string(count) + " exceeds the stream");
    return 1;
  }
  // The two tables read here and the two the section keeps.
  if (!set.ChargeRead(static_cast<ULONGLONG>(count) * (3 * sizeof(ULONG) + sizeof(PYXOLEProperty*)))) return 1;
  std::vector<ULONG> ids, offsets;
  try {
    ids.resize(count);
    offsets.resize(count);
  } catch (...) {
    PYXNoteOutOfMemory();
    set.NoteProblem("out of memory");
    return 1;
  }
  // Entries are read in order straight after the count.
  for (ULONG j = 0; j < count; ++j) {
    if (set.Read(&ids[j], PYX_LITTLE_ENDIAN) || set.Read(&offsets[j], PYX_LITTLE_ENDIAN)) {
      set.NoteProblem("property table of the section at " + Hex(offset_) + " cannot be read");
      return 1;
    }
  }
  // The code page comes first: the section's strings are read in it.
  ULONG codePageIndex = count;
  std::unique_ptr<PYXOLEProperty> codePage;
  // Stops at the first code-page entry whose value reads as VT_I2; an entry of another type or a
  // failed read ends the search without a code page.
  for (ULONG j = 0; j < count && codePageIndex == count; ++j) {
    const ULONGLONG at = static_cast<ULONGLONG>(offset_) + offsets[j];
    ULONG type = 0;
    // Property offsets are relative to the section start.
    if (ids[j] != PYX_PID_CODEPAGE || at >= static_cast<ULONGLONG>(end)) continue;
    if (set.Seek(static_cast<LONG>(at)) || set.Read(&type, PYX_LITTLE_ENDIAN) || type != VT_I2) break;
    codePage.reset(PYXOLEMakeProperty(type, parent_, this, static_cast<ULONG>(at)));
    // A code page that fails to read is dropped, so the section is then read with code page 0.
    if (codePage && codePage->Read()) codePage.reset();
    if (codePage) codePageIndex = j;
  }
  // Set before any other value is read, so their strings convert with this section's code page.
  CodePageScope scope(set, CodePageOf(codePage.get()));
  int result = 0;
  for (ULONG j = 0; j < count; ++j) {
    const ULONGLONG at = static_cast<ULONGLONG>(offset_) + offsets[j];
    const std::string what = "property " + std::to_string(ids[j]) + " at " + Hex(static_cast<ULONG>(at));
    // A property outside the stream is skipped, not fatal: the rest of the section is still read,
    // and the answer becomes 1.
    if (at >= static_cast<ULONGLONG>(end)) {
      set.NoteProblem(what + " lies outside the stream");
      result = 1;
      continue;
    }
    // Dictionaries are charged here for their object; other types are charged through
    // PYXOLEPropertyObjectCost. An exhausted budget stops the whole section with break, not
    // continue.
    std::unique_ptr<PYXOLEProperty> property;
    if (j != codePageIndex && ids[j] == PYX_PID_DICTIONARY &&
        !set.ChargeRead(sizeof(PYXOLEDictionary) + PYX_ALLOCATION_OVERHEAD)) {
      result = 1;
      break;
    }
    if (j == codePageIndex) {
      // The code page was already read in the first pass, so it is moved in and not read again.
      property = std::move(codePage);
    } else if (ids[j] == PYX_PID_DICTIONARY) {
      property.reset(new (pyxNoThrow) PYXOLEDictionary(parent_, static_cast<ULONG>(at)));
    } else {
      ULONG type = 0;
      if (set.Seek(static_cast<LONG>(at)) || set.Read(&type, PYX_LITTLE_ENDIAN)) {
        set.NoteProblem(what + ": type cannot be read");
        result = 1;
        continue;
      }
      // A cost of 0 charges nothing.
      const size_t cost = PYXOLEPropertyObjectCost(type);
      if (cost && !set.ChargeRead(cost)) {
        result = 1;
        break;
      }
      property.reset(PYXOLEMakeProperty(type, parent_, this, static_cast<ULONG>(at)));
      if (!property) {
        set.NoteProblem(what + ": unsupported type " + Hex(type));
        result = 1;
        continue;
      }
    }
    // Failed values are skipped, so ids_ and props_ hold only the properties that read.
    if (!property || (j != codePageIndex && property->Read())) {
      set.NoteProblem(what + ": value cannot be read");
      result = 1;
      continue;
    }
    try {
      ids_.push_back(ids[j]);
      props_.push_back(std::move(property));
    } catch (...) {
      PYXNoteOutOfMemory();
      // Pops a lone id so ids_ and props_ keep the same length.
      if (ids_.size() > props_.size()) ids_.pop_back();
      result = 1;
    }
  }
  return result;
}

int PYXOLEPropSection::Write(ULONG, unsigned short) {
  PYXOLEPropertySet& set = *parent_;
  PYXOLEProperty* codePage = nullptr;
  // A missing code page leaves codePage null, which CodePageOf turns into 0.
  GetProperty(PYX_PID_CODEPAGE, &codePage);
  CodePageScope scope(set, CodePageOf(codePage));
  // The section starts wherever the set's writer left the position, and that becomes its offset.
  const LONG start = set.CurrentOffset();
  offset_ = static_cast<ULONG>(start);
  const auto count = static_cast<ULONG>(ids_.size());
  // The size is written as 0 for now and patched at the end.
  if (set.Write(ULONG{0}, PYX_LITTLE_ENDIAN) || set.Write(count, PYX_LITTLE_ENDIAN)) return 1;
  for (ULONG j = 0; j < count; ++j)
    if (set.Write(ids_[j], PYX_LITTLE_ENDIAN) || set.Write(ULONG{0}, PYX_LITTLE_ENDIAN)) return 1;
  // Values follow the table in props_ order; each property's Offset() is read after its Write to
  // fill the table.
  for (const auto& p : props_)
    if (p->Write()) return 1;
  const LONG endOffset = set.CurrentOffset();
  for (ULONG j = 0; j < count; ++j) {
    // Entry j's offset field sits 12 + 8 * j bytes into the section (8-byte head, then a 4-byte
    // id), so entry 2 is at start + 28; the value is stored relative to the section start.
    if (set.WriteWithOffset(start + 12 + 8 * static_cast<LONG>(j), static_cast<ULONG>(props_[j]->Offset() - offset_),
                            PYX_LITTLE_ENDIAN))
      return 1;
  }
  // The size covers head, table and values.
  size_ = static_cast<ULONG>(endOffset - start);
  if (set.WriteWithOffset(start, size_, PYX_LITTLE_ENDIAN)) return 1;
  // Returns to the end, so the next section is written after this one.
  return set.Seek(endOffset);
}
