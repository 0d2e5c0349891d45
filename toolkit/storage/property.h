// Typed values of a property set: one class per value kind, the factory that
// makes them from a variant type, and the byte codec of each kind.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/oaidl.h"  // VARENUM: the variant types of property values
#include "toolkit/storage/ole_stream.h"

class PYXOLEPropertySet;
class PYXOLEPropSection;

// Bytes one value object of the type takes in memory (the object, what it
// owns from the start, and the allocator's own overhead); 0 for types
// without a value class. Reading charges it against the set's budget.
size_t PYXOLEPropertyObjectCost(DWORD type);
// The allocator's overhead per block, counted with every object and buffer.
constexpr size_t PYX_ALLOCATION_OVERHEAD = 16;

// The property identifier of a section's dictionary and of its code page.
constexpr ULONG PYX_PID_DICTIONARY = 0;
constexpr ULONG PYX_PID_CODEPAGE = 1;
// Offset of a value not yet read or written.
constexpr ULONG PYX_NO_OFFSET = 0xFFFFFFFF;

// A stream over a blob's own bytes; seeking or writing past the end grows it.
class PYXOLEBlobObject : public PYXOLEStream {
 public:
  PYXOLEBlobObject() = default;
  ~PYXOLEBlobObject() override;
  int WriteInFile(const unsigned char* data, LONG count, LONG* written) override;
  int ReadFromFile(unsigned char* buffer, LONG count, LONG* read) override;
  int Seek(LONG offset) override;
  LONG GetEndOfFile() override { return static_cast<LONG>(bytes_.size()); }
  PYXOLEError* SetSize(LONG) override { return nullptr; }

  std::vector<unsigned char>& Bytes() { return bytes_; }
  const std::vector<unsigned char>& Bytes() const { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
};

class PYXOLEProperty {
 public:
  // Deepest nesting of vectors and variants accepted when reading.
  static constexpr int kMaxDepth = 8;

  PYXOLEProperty(PYXOLEPropertySet* set, DWORD type, ULONG offset);
  virtual ~PYXOLEProperty();
  PYXOLEProperty(const PYXOLEProperty&) = delete;
  PYXOLEProperty& operator=(const PYXOLEProperty&) = delete;

  virtual void Clear() {}
  virtual PYXOLEProperty& operator=(const unsigned short* text);
  virtual PYXOLEProperty& operator=(const char* text);
  virtual PYXOLEProperty& operator=(const ULONG& v);
  virtual PYXOLEProperty& operator=(const unsigned short& v);
  virtual PYXOLEProperty& operator=(const unsigned char& v);
  virtual PYXOLEProperty& operator=(const double& v);
  virtual PYXOLEProperty& operator=(const float& v);
  virtual PYXOLEProperty& operator=(const LONG& v);
  virtual PYXOLEProperty& operator=(const short& v);
  virtual PYXOLEProperty& operator=(const char& v);
  // Vectors answer their element (null outside), other kinds themselves.
  virtual PYXOLEProperty* operator[](int index);
  virtual operator char();
  virtual operator short();
  // The element count of a vector, the data size of clipboard data, the
  // length of an 8-bit string without its terminator, else the value.
  virtual operator LONG();
  virtual operator float();
  virtual operator double();
  // 8-bit string kinds: the held buffer itself; null for other kinds.
  virtual operator char*();
  virtual ULONG RawValue();
  // VT_LPWSTR: the held buffer itself; null for other kinds.
  virtual operator unsigned short*();
  // VT_BLOB: the stream over its bytes; null for other kinds.
  virtual PYXOLEBlobObject* BlobStream();
  // VT_VARIANT: the inner value; null for other kinds.
  virtual PYXOLEProperty* InnerValue();
  virtual operator unsigned char();
  virtual operator unsigned short();
  virtual operator ULONG();
  // Reads type word, value and fill at the value's offset in the set.
  virtual int Read();
  // Writes type word, value and fill at the set's current offset.
  virtual int Write();
  // Type word and value in a new buffer (delete[]); size receives its length.
  virtual unsigned char* Serialize(ULONG& size);

  // The value bytes alone, in the given byte order, at the stream's offset.
  virtual int ReadValue(PYXOLEStream& s, unsigned short byteOrder, int depth) = 0;
  virtual int WriteValue(PYXOLEStream& s, unsigned short byteOrder) = 0;

  DWORD Type() const { return type_; }
  ULONG Offset() const { return offset_; }
  PYXOLEPropertySet* PropertySet() const { return set_; }
  // The value as a 64-bit integer or a double, for numeric kinds.
  virtual LONGLONG IntValue() { return 0; }
  virtual double RealValue() { return static_cast<double>(IntValue()); }
  // Numeric and text assignment behind the operators (floating values are
  // truncated toward zero for integer kinds).
  virtual void SetInt(LONGLONG) {}
  virtual void SetReal(double v);
  virtual void SetText(const std::string&) {}

 protected:

  PYXOLEPropertySet* set_;
  DWORD type_;
  ULONG offset_;
};

// VT_EMPTY (a 32-bit value), VT_I1, VT_UI1, VT_I2, VT_UI2, VT_BOOL, VT_I4, VT_UI4.
class PYXOLEIntegerProperty : public PYXOLEProperty {
 public:
  using PYXOLEProperty::operator=;
  PYXOLEIntegerProperty(PYXOLEPropertySet* set, DWORD type, ULONG offset);
  int ReadValue(PYXOLEStream& s, unsigned short byteOrder, int depth) override;
  int WriteValue(PYXOLEStream& s, unsigned short byteOrder) override;
  ULONG RawValue() override { return static_cast<ULONG>(value_); }
  LONGLONG IntValue() override;
  void Clear() override { value_ = 0; }
  bool IsTrue() const { return value_ != 0; }

 public:
  void SetInt(LONGLONG v) override { value_ = static_cast<ULONG>(v); }

 private:
  int Width() const;
  ULONG value_ = 0;  // the stored bits, zero-extended
};

// VT_NULL: no value bytes.
class PYXOLENullProperty : public PYXOLEProperty {
 public:
  using PYXOLEProperty::operator=;
  using PYXOLEProperty::PYXOLEProperty;
  int ReadValue(PYXOLEStream&, unsigned short, int) override { return 0; }
  int WriteValue(PYXOLEStream&, unsigned short) override { return 0; }
};

// VT_R4.
class PYXOLEFloatProperty : public PYXOLEProperty {
 public:
  using PYXOLEProperty::operator=;
  using PYXOLEProperty::PYXOLEProperty;
  int ReadValue(PYXOLEStream& s, unsigned short byteOrder, int depth) override;
  int WriteValue(PYXOLEStream& s, unsigned short byteOrder) override;
  LONGLONG IntValue() override;
  double RealValue() override { return value_; }
  void Clear() override { value_ = 0; }

 public:
  void SetInt(LONGLONG v) override { value_ = static_cast<float>(v); }
  void SetReal(double v) override { value_ = static_cast<float>(v); }

 private:
  float value_ = 0;
};

// VT_R8 and VT_DATE.
class PYXOLEDoubleProperty : public PYXOLEProperty {
 public:
  using PYXOLEProperty::operator=;
  using PYXOLEProperty::PYXOLEProperty;
  int ReadValue(PYXOLEStream& s, unsigned short byteOrder, int depth) override;
  int WriteValue(PYXOLEStream& s, unsigned short byteOrder) override;
  LONGLONG IntValue() override;
  double RealValue() override { return value_; }
  void Clear() override { value_ = 0; }

 public:
  void SetInt(LONGLONG v) override { value_ = static_cast<double>(v); }
  void SetReal(double v) override { value_ = v; }

 private:
  double value_ = 0;
};

// VT_I8 (8 bytes, laid out as VT_R8) and VT_CY (two 32-bit halves).
class PYXOLEInt64Property : public PYXOLEProperty {
 public:
  using PYXOLEProperty::operator=;
  using PYXOLEProperty::PYXOLEProperty;
  int ReadValue(PYXOLEStream& s, unsigned short byteOrder, int depth) override;
  int WriteValue(PYXOLEStream& s, unsigned short byteOrder) override;
  LONGLONG IntValue() override { return value_; }
  ULONG RawValue() override { return static_cast<ULONG>(value_); }
  void Clear() override { value_ = 0; }

 public:
  void SetInt(LONGLONG v) override { value_ = v; }

 private:
  LONGLONG value_ = 0;
};

// VT_LPSTR, VT_BSTR, VT_STREAM, VT_STORAGE: a byte count (terminator included) and the bytes.
class PYXOLEStringProperty : public PYXOLEProperty {
 public:
  using PYXOLEProperty::operator=;
  PYXOLEStringProperty(PYXOLEPropertySet* set, DWORD type, ULONG offset);
  int ReadValue(PYXOLEStream& s, unsigned short byteOrder, int depth) override;
  int WriteValue(PYXOLEStream& s, unsigned short byteOrder) override;
  operator char*() override { return bytes_.data(); }
  LONGLONG IntValue() override;
  void Clear() override { bytes_.assign(1, '\0'); }
  // The stored bytes, terminator included.
  const std::vector<char>& Bytes() const { return bytes_; }

 public:
  void SetText(const std::string& text) override;

 private:
  std::vector<char> bytes_;  // always ends in a zero byte
};

// VT_LPWSTR: a unit count (terminator included) and the UTF-16 units.
class PYXOLEWideStringProperty : public PYXOLEProperty {
 public:
  PYXOLEWideStringProperty(PYXOLEPropertySet* set, DWORD type, ULONG offset);
  int ReadValue(PYXOLEStream& s, unsigned short byteOrder, int depth) override;
  int WriteValue(PYXOLEStream& s, unsigned short byteOrder) override;
  PYXOLEProperty& operator=(const unsigned short* text) override;
  using PYXOLEProperty::operator=;
  operator unsigned short*() override { return units_.data(); }
  LONGLONG IntValue() override { return static_cast<LONGLONG>(units_.size()) - 1; }
  void Clear() override { units_.assign(1, 0); }
  const std::vector<unsigned short>& Units() const { return units_; }

 public:
  void SetText(const std::string& text) override;

 private:
  std::vector<unsigned short> units_;  // always ends in a zero unit
};

// VT_FILETIME: the 64-bit file time next to whole seconds since 1970.
class PYXOLEFileTimeProperty : public PYXOLEProperty {
 public:
  using PYXOLEProperty::operator=;
  static constexpr ULONGLONG kEpochDifference = 116444736000000000ULL;  // 1601 to 1970 in 100 ns
  using PYXOLEProperty::PYXOLEProperty;
  int ReadValue(PYXOLEStream& s, unsigned short byteOrder, int depth) override;
  // Writes the time of the held seconds.
  int WriteValue(PYXOLEStream& s, unsigned short byteOrder) override;
  LONGLONG IntValue() override { return seconds_; }
  ULONGLONG GetFileTime() const { return fileTime_; }
  void SetFileTime(ULONGLONG fileTime);
  void Clear() override { seconds_ = 0, fileTime_ = 0; }

 public:
  void SetInt(LONGLONG v) override;

 private:
  LONGLONG seconds_ = 0;
  ULONGLONG fileTime_ = 0;
};

// VT_BLOB: a byte count and the bytes, kept in a stream of their own.
class PYXOLEBlobProperty : public PYXOLEProperty {
 public:
  using PYXOLEProperty::operator=;
  using PYXOLEProperty::PYXOLEProperty;
  int ReadValue(PYXOLEStream& s, unsigned short byteOrder, int depth) override;
  int WriteValue(PYXOLEStream& s, unsigned short byteOrder) override;
  PYXOLEBlobObject* BlobStream() override { return &blob_; }
  LONGLONG IntValue() override { return static_cast<LONGLONG>(blob_.Bytes().size()); }
  void Clear() override { blob_.Bytes().clear(); }
  void setContents(const char* data, LONG count);
  // The held bytes themselves (owned by the value) and their count.
  void getContents(char*& data, LONG& count);

 private:
  PYXOLEBlobObject blob_;
};

// VT_CF: clipboard data with its format tag.
class PYXOLEClipboardProperty : public PYXOLEProperty {
 public:
  using PYXOLEProperty::operator=;
  static constexpr ULONG kTagWindows = 0xFFFFFFFF;
  static constexpr ULONG kTagMac = 0xFFFFFFFE;
  static constexpr ULONG kTagFmtid = 0xFFFFFFFD;
  static constexpr ULONG kFormatDib = 8;

  using PYXOLEProperty::PYXOLEProperty;
  int ReadValue(PYXOLEStream& s, unsigned short byteOrder, int depth) override;
  int WriteValue(PYXOLEStream& s, unsigned short byteOrder) override;
  LONGLONG IntValue() override { return static_cast<LONGLONG>(data_.size()); }
  void Clear() override;
  // Device-independent-bitmap data: tag 0xFFFFFFFF with format 8.
  void setContents(const char* data, LONG count);
  // The held bytes themselves (owned by the value) and their count.
  void getContents(char*& data, LONG& count);
  ULONG Tag() const { return tag_; }
  ULONG Format() const { return format_; }
  const GUID& FormatGuid() const { return formatGuid_; }
  const std::vector<unsigned char>& FormatName() const { return formatName_; }
  const std::vector<unsigned char>& Data() const { return data_; }

 private:
  ULONG tag_ = 0;
  ULONG format_ = 0;
  GUID formatGuid_ = GUID_NULL;
  std::vector<unsigned char> formatName_;  // tag k > 0: the k bytes of the format's name
  std::vector<unsigned char> data_;
};

// VT_CLSID.
class PYXOLEClsidProperty : public PYXOLEProperty {
 public:
  using PYXOLEProperty::operator=;
  using PYXOLEProperty::PYXOLEProperty;
  int ReadValue(PYXOLEStream& s, unsigned short byteOrder, int depth) override;
  int WriteValue(PYXOLEStream& s, unsigned short byteOrder) override;
  void Clear() override { value_ = GUID_NULL; }
  void setContents(const GUID& value) { value_ = value; }
  void getContents(GUID& value) const { value = value_; }

 private:
  GUID value_ = GUID_NULL;
};

// VT_VARIANT: a type word and a value of that type.
class PYXOLEVariantProperty : public PYXOLEProperty {
 public:
  PYXOLEVariantProperty(PYXOLEPropertySet* set, DWORD type, ULONG offset);
  ~PYXOLEVariantProperty() override;
  int ReadValue(PYXOLEStream& s, unsigned short byteOrder, int depth) override;
  int WriteValue(PYXOLEStream& s, unsigned short byteOrder) override;
  PYXOLEProperty* InnerValue() override { return inner_; }
  // Replaces the inner value by a fresh one of the type; false when the type has no value class.
  bool SetInnerType(DWORD type);
  DWORD InnerType() const { return inner_ ? inner_->Type() : DWORD{VT_EMPTY}; }
  void Clear() override;

  PYXOLEProperty& operator=(const unsigned short* v) override;
  PYXOLEProperty& operator=(const char* v) override;
  using PYXOLEProperty::operator=;
  LONGLONG IntValue() override { return inner_ ? inner_->IntValue() : 0; }
  double RealValue() override { return inner_ ? inner_->RealValue() : 0; }
  operator char*() override { return inner_ ? static_cast<char*>(*inner_) : nullptr; }
  operator unsigned short*() override { return inner_ ? static_cast<unsigned short*>(*inner_) : nullptr; }

 public:
  void SetInt(LONGLONG v) override;
  void SetReal(double v) override;

 private:
  PYXOLEProperty* inner_ = nullptr;
};

// VT_VECTOR of a type: an element count and the elements.
class PYXOLEVectorProperty : public PYXOLEProperty {
 public:
  using PYXOLEProperty::operator=;
  // Most elements accepted when reading, whatever the stream's size.
  static constexpr ULONG kMaxElements = 1u << 24;

  PYXOLEVectorProperty(PYXOLEPropertySet* set, DWORD type, ULONG offset);
  ~PYXOLEVectorProperty() override;
  int ReadValue(PYXOLEStream& s, unsigned short byteOrder, int depth) override;
  int WriteValue(PYXOLEStream& s, unsigned short byteOrder) override;
  PYXOLEProperty* operator[](int index) override;
  LONGLONG IntValue() override { return static_cast<LONGLONG>(elements_.size()); }
  void Clear() override;
  // Grows (with fresh elements of the element type) or shrinks the vector; false on failure.
  bool SetCount(ULONG count);
  ULONG Count() const { return static_cast<ULONG>(elements_.size()); }
  DWORD ElementType() const { return type_ & 0x0FFF; }

 private:
  // Elements of these types are packed; others are padded to a multiple of 4.
  bool Packed() const;
  std::vector<PYXOLEProperty*> elements_;
};

// The dictionary (identifier 0): property identifiers and their names.
class PYXOLEDictionary : public PYXOLEProperty {
 public:
  using PYXOLEProperty::operator=;
  struct Entry {
    ULONG id;
    std::vector<char> name;  // in the system code page, terminator included
  };
  PYXOLEDictionary(PYXOLEPropertySet* set, ULONG offset);
  int Read() override;
  int Write() override;
  unsigned char* Serialize(ULONG& size) override;
  int ReadValue(PYXOLEStream& s, unsigned short byteOrder, int depth) override;
  int WriteValue(PYXOLEStream& s, unsigned short byteOrder) override;
  LONGLONG IntValue() override { return static_cast<LONGLONG>(entries_.size()); }
  void Clear() override { entries_.clear(); }
  // Sets (or replaces) the name of an identifier.
  void SetName(ULONG id, const char* name);
  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// Makes the value class of a variant type, or null when the type has none.
PYXOLEProperty* PYXOLEMakeProperty(DWORD type, PYXOLEPropertySet* set, PYXOLEPropSection* section, ULONG offset);
