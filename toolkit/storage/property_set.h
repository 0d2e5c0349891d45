// A property-set stream: header, section table and sections of typed values.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "toolkit/storage/ole_stream.h"
#include "toolkit/storage/property.h"

class PYXOLEPropSection;

// Memory a property set read may take: this many times the stream's size...
constexpr ULONGLONG PYX_READ_COST_FACTOR = 16;
// ...plus this much, so that small sets of many small values still read.
constexpr ULONGLONG PYX_READ_COST_FLOOR = 1 << 20;

class PYXOLEPropertySet : public PYXOLEFileStream {
 public:
  // create 1 makes an empty set with class identifier clsid; create 0 reads the stream.
  PYXOLEPropertySet(const GUID& clsid, PYXOLEStorage* storage, IStream* stream, PYXOLEError*& error, int create);
  ~PYXOLEPropertySet() override;

  // Reads the whole stream again: 0 on success.
  int Revert();
  // Writes the whole set and commits the platform stream: 0 on success.
  int Commit(PYXOLEError*& error);

  // 1 when found (the out-parameter is then the section), else 0 and null.
  int GetSection(const GUID& fmtid, PYXOLEPropSection** section);
  int GetSection(ULONG index, PYXOLEPropSection** section);
  // Appends a section with the code page property (VT_I2 1200) and answers 1;
  // an existing identifier answers 0 and that section.
  int NewSection(const GUID& fmtid, PYXOLEPropSection** section);
  int DestroySection(ULONG index);
  int DestroySection(const GUID& fmtid);

  unsigned short FileByteOrder() const { return byteOrder_; }
  void SetByteOrder(unsigned short byteOrder) { byteOrder_ = byteOrder; }
  unsigned short FormatVersion() const { return formatVersion_; }
  ULONG OSVersion() const { return osVersion_; }
  GUID& ClassID() { return clsid_; }
  ULONG NbSections() const { return static_cast<ULONG>(sections_.size()); }
  // The format identifier of the section at index (all zero outside).
  GUID FormatID(ULONG index) const;
  // What made the last Revert fail, for people reading a damaged file.
  const std::string& ReadProblem() const { return problem_; }
  void NoteProblem(const std::string& text);
  // What one Revert allocates (objects, tables and buffers, with the
  // allocator's overhead) may come to at most PYX_READ_COST_FACTOR times the
  // stream's size plus PYX_READ_COST_FLOOR: a stream of tiny elements, or of
  // values that overlap one another, cannot multiply what it holds into
  // memory. Answers false (and takes nothing) when the bytes are not left.
  bool ChargeRead(ULONGLONG bytes);
  // The code page of the 8-bit strings of the section being read or written
  // (its property 1); 0 outside, which converts nothing.
  unsigned TextCodePage() const { return textCodePage_; }
  void SetTextCodePage(unsigned codePage) { textCodePage_ = codePage; }

 private:
  void DropSections();

  unsigned short byteOrder_ = PYX_LITTLE_ENDIAN;
  unsigned short formatVersion_ = 0;
  ULONG osVersion_ = 0;
  GUID clsid_ = GUID_NULL;
  std::vector<GUID> fmtids_;
  // Owned here, so that a read that throws part way through leaves nothing behind.
  std::vector<std::unique_ptr<PYXOLEPropSection>> sections_;
  std::string problem_;
  ULONGLONG readBudget_ = 0;
  unsigned textCodePage_ = 0;
};

class PYXOLEPropSection {
 public:
  PYXOLEPropSection(PYXOLEPropertySet* parent, ULONG offset);
  virtual ~PYXOLEPropSection();
  PYXOLEPropSection(const PYXOLEPropSection&) = delete;
  PYXOLEPropSection& operator=(const PYXOLEPropSection&) = delete;

  // 1 and the property when found, else 0 and null.
  int GetProperty(ULONG id, PYXOLEProperty** property);
  // 1 and the new property; 0 when the identifier exists (the out-parameter
  // then holds it) or the type has no value class. Identifier 0 makes the dictionary.
  int NewProperty(ULONG id, ULONG type, PYXOLEProperty** property);
  int DestroyProperty(ULONG id);

  ULONG Size() const { return size_; }
  ULONG Offset() const { return offset_; }
  ULONG NbProps() const { return static_cast<ULONG>(ids_.size()); }
  PYXOLEPropertySet* Parent() const { return parent_; }
  // The identifier table, valid until the section changes.
  const ULONG* PropertyIDTable() const { return ids_.data(); }
  ULONG PropertyID(ULONG index) const { return index < ids_.size() ? ids_[index] : 0; }
  PYXOLEProperty* PropertyAt(ULONG index) const { return index < props_.size() ? props_[index].get() : nullptr; }

 protected:
  friend class PYXOLEPropertySet;
  // Writes the section at the set's current offset.
  virtual int Write(ULONG index, unsigned short byteOrder);
  virtual int Read(unsigned short byteOrder);

 private:
  void DropProperties();

  PYXOLEPropertySet* parent_;
  ULONG offset_;
  ULONG size_ = 0;
  std::vector<ULONG> ids_;
  std::vector<std::unique_ptr<PYXOLEProperty>> props_;
};
