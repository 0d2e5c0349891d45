// The toolkit's public face for property sets, storages and streams: thin
// wrappers answering plain integer result codes, handed out to callers who
// give them back with Release, with typed access to property values.
#pragma once

#include "platform/wintypes.h"

class PYXOLEProperty;
class PYXOLEPropSection;
class PYXOLEPropertySet;
class PYXOLEFileStream;
class PYXOLEHeaderedStream;
class PYXOLEStorage;
struct IStorage;

// Result codes of the wrapper layer.
enum : int {
  PYX_WRAP_OK = 0,
  PYX_WRAP_RESERVED_STORAGE_OPEN = 20,
  PYX_WRAP_RESERVED_PROPERTY_SET = 61,
  PYX_WRAP_FAILURE = 94,
  PYX_WRAP_STREAM_READ = 95,
  PYX_WRAP_STREAM_CREATE = 96,
};

// ---------------------------------------------------------------------------
// Property wrappers: each holds a value it does not own.

class PYXExtProperty {
 public:
  explicit PYXExtProperty(PYXOLEProperty* property);
  virtual ~PYXExtProperty();
  PYXExtProperty(const PYXExtProperty&) = delete;
  PYXExtProperty& operator=(const PYXExtProperty&) = delete;

  virtual void Release();
  virtual PYXExtProperty& operator=(const unsigned short* text);
  virtual PYXExtProperty& operator=(const char* text);
  virtual PYXExtProperty& operator=(const ULONG& v);
  virtual PYXExtProperty& operator=(const unsigned short& v);
  virtual PYXExtProperty& operator=(const unsigned char& v);
  virtual PYXExtProperty& operator=(const double& v);
  virtual PYXExtProperty& operator=(const float& v);
  virtual PYXExtProperty& operator=(const LONG& v);
  virtual PYXExtProperty& operator=(const short& v);
  virtual PYXExtProperty& operator=(const char& v);
  // The wrapper itself; vectors answer an element.
  virtual PYXExtProperty* operator[](int index);
  // Null; variants answer the wrapper of their inner value.
  virtual PYXExtProperty* PROP();
  virtual operator char();
  virtual operator short();
  virtual operator LONG();
  virtual operator float();
  virtual operator double();
  virtual operator unsigned char();
  virtual operator unsigned short();
  virtual operator ULONG();
  virtual operator char*();
  virtual operator unsigned short*();

  // The wrapped value's variant type.
  DWORD Type() const;
  PYXOLEProperty* Wrapped() const { return property_; }

 protected:
  PYXOLEProperty* property_;
};

class PYXExt_CLSID_Property : public PYXExtProperty {
 public:
  using PYXExtProperty::PYXExtProperty;
  using PYXExtProperty::operator=;
  void setContents(const GUID& value);
  void getContents(GUID& value);
};

class PYXExt_BLOB_Property : public PYXExtProperty {
 public:
  using PYXExtProperty::PYXExtProperty;
  using PYXExtProperty::operator=;
  void Clear() {}
  void setContents(const char* data, LONG count);
  // The value's own bytes (not a copy) and their count.
  void getContents(char*& data, LONG& count);
};

class PYXExt_VECTOR_Property : public PYXExtProperty {
 public:
  explicit PYXExt_VECTOR_Property(PYXOLEProperty* property);
  ~PYXExt_VECTOR_Property() override;
  using PYXExtProperty::operator=;
  // The element's wrapper for 0 to count - 1, null outside.
  PYXExtProperty* operator[](int index) override;
  // Sets the element count (new elements of the vector's type, surplus ones
  // deleted) and drops the element wrappers.
  PYXExtProperty& operator=(const LONG& count) override;
  PYXExtProperty& operator=(const ULONG& count) override;
  operator LONG() override;
  operator ULONG() override;
  void Clear();

 private:
  ULONG count_ = 0;
  PYXExtProperty** elements_ = nullptr;
};

class PYXExt_VARIANT_Property : public PYXExtProperty {
 public:
  explicit PYXExt_VARIANT_Property(PYXOLEProperty* property);
  ~PYXExt_VARIANT_Property() override;
  using PYXExtProperty::operator=;
  PYXExtProperty* PROP() override;
  // The inner value's type.
  operator ULONG() override;
  // Gives the variant a fresh inner value of that type.
  PYXExtProperty& operator=(const ULONG& type) override;
  void Clear();

 private:
  void rebuild();
  DWORD innerType_ = 0;
  PYXExtProperty* inner_ = nullptr;
};

// The wrapper of a value by its type (null for a null value or no memory).
PYXExtProperty* PYXMakeExtProperty(PYXOLEProperty* property);

// ---------------------------------------------------------------------------
// Sections and sets

class PYXOLEPropSectionWrapper {
 public:
  explicit PYXOLEPropSectionWrapper(PYXOLEPropSection* section) : section_(section) {}
  virtual ~PYXOLEPropSectionWrapper() = default;
  PYXOLEPropSectionWrapper(const PYXOLEPropSectionWrapper&) = delete;
  PYXOLEPropSectionWrapper& operator=(const PYXOLEPropSectionWrapper&) = delete;

  virtual void Release();
  int NewProperty(ULONG id, ULONG type, PYXExtProperty*& property);
  int GetProperty(ULONG id, PYXExtProperty*& property);
  int DestroyProperty(ULONG id);
  int GetNumberOfProperties(ULONG& count);
  int GetPropertyIDTable(const ULONG*& ids);
  PYXOLEPropSection* Wrapped() const { return section_; }

 protected:
  PYXOLEPropSection* section_;
};

class PYXExtPropSection : public PYXOLEPropSectionWrapper {
 public:
  using PYXOLEPropSectionWrapper::PYXOLEPropSectionWrapper;
};

class PYXPropSection : public PYXOLEPropSectionWrapper {
 public:
  using PYXOLEPropSectionWrapper::PYXOLEPropSectionWrapper;
};

class PYXOLEPropertySetWrapper {
 public:
  PYXOLEPropertySetWrapper(PYXOLEPropertySet* set, int owns) : set_(set), owns_(owns) {}
  virtual ~PYXOLEPropertySetWrapper();
  PYXOLEPropertySetWrapper(const PYXOLEPropertySetWrapper&) = delete;
  PYXOLEPropertySetWrapper& operator=(const PYXOLEPropertySetWrapper&) = delete;

  virtual void Release();
  // 0, or the code of the commit's error.
  int Commit();
  GUID& ClassID();
  PYXOLEPropertySet* Wrapped() const { return set_; }

 protected:
  PYXOLEPropertySet* set_;
  int owns_;
};

// A set of any number of sections; owns its set.
class PYXExtPropertySet : public PYXOLEPropertySetWrapper {
 public:
  explicit PYXExtPropertySet(PYXOLEPropertySet* set) : PYXOLEPropertySetWrapper(set, 1) {}
  int NewSection(const GUID& fmtid, PYXExtPropSection*& section);
  int GetSection(ULONG index, PYXExtPropSection*& section);
  int DestroySection(ULONG index);
  int DestroySection(const GUID& fmtid);
};

// A set whose single section has the set's class identifier as format identifier.
class PYXPropertySet : public PYXOLEPropertySetWrapper {
 public:
  PYXPropertySet(PYXOLEPropertySet* set, int owns) : PYXOLEPropertySetWrapper(set, owns) {}
  int GetSection(PYXPropSection*& section);
};

// ---------------------------------------------------------------------------
// Streams and storages

class PYXExtStream {
 public:
  explicit PYXExtStream(PYXOLEFileStream* stream) : stream_(stream) {}
  virtual ~PYXExtStream();
  PYXExtStream(const PYXExtStream&) = delete;
  PYXExtStream& operator=(const PYXExtStream&) = delete;

  virtual void Release();
  int WriteInFile(const unsigned char* data, LONG count, LONG* written);
  int ReadFromFile(unsigned char* buffer, LONG count, LONG* read);
  int Seek(LONG offset);
  int GetEndOfFile(LONG& end);
  int Commit();

 private:
  PYXOLEFileStream* stream_;
};

// A headered stream; offsets start after its 28-byte header.
class PYXExtFpxStream {
 public:
  explicit PYXExtFpxStream(PYXOLEHeaderedStream* stream) : stream_(stream) {}
  virtual ~PYXExtFpxStream();
  PYXExtFpxStream(const PYXExtFpxStream&) = delete;
  PYXExtFpxStream& operator=(const PYXExtFpxStream&) = delete;

  virtual void Release();
  int ReadFromFile(unsigned char* buffer, LONG count, LONG* read);
  int Seek(LONG offset);
  int Commit();
  PYXOLEHeaderedStream* Wrapped() const { return stream_; }

 private:
  PYXOLEHeaderedStream* stream_;
};

class PYXStorage {
 public:
  PYXStorage(PYXOLEStorage* storage, int owns) : storage_(storage), owns_(owns) {}
  virtual ~PYXStorage();
  PYXStorage(const PYXStorage&) = delete;
  PYXStorage& operator=(const PYXStorage&) = delete;

  virtual void Release();
  int CreatePropertySet(const GUID& clsid, const char* name, PYXExtPropertySet*& set);
  int OpenPropertySet(const char* name, PYXExtPropertySet*& set);
  int CreateFpxStream(const char* name, PYXExtFpxStream*& stream, const GUID* clsid);
  int OpenFpxStream(const char* name, PYXExtFpxStream*& stream, GUID* clsid);
  int CreateStream(const char* name, PYXExtStream*& stream);
  int OpenStream(const char* name, PYXExtStream*& stream);
  int CreateStorage(const char* name, PYXStorage*& storage, const GUID* clsid);
  int OpenStorage(const char* name, PYXStorage*& storage, GUID* clsid);
  int DestroyElement(const char* name);
  int Commit();
  IStorage* GetRealStorage();
  PYXOLEStorage* Wrapped() const { return storage_; }

 private:
  PYXOLEStorage* storage_;
  int owns_;
};

// Names the toolkit keeps for itself, compared with every digit taken as '9'.
bool PYXIsReservedStorageName(const char* name);
bool PYXIsReservedStreamName(const char* name);
