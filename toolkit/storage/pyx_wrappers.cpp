/*
 * Wraps the container layer's property values, sections, property sets, streams and storages in
 * objects that answer integer result codes. Container error objects are turned into codes by
 * codeOf, which also deletes them. Each property value gets a wrapper chosen by its variant type
 * in PYXMakeExtProperty: vector wrappers make element wrappers on first access and cache them, and
 * variant wrappers rebuild the wrapper of their inner value whenever the inner type is set.
 * Storages hand out new wrappers through WrapMade, which either gives the wrapper ownership of
 * what the container made or deletes it. Callers give every wrapper back with Release, which
 * deletes it.
 */
#include "toolkit/storage/pyx_wrappers.h"

#include <cstring>
#include <new>
#include <string>

#include "toolkit/storage/headered_stream.h"
#include "toolkit/storage/ole_storage.h"
#include "toolkit/storage/property.h"
#include "toolkit/storage/property_set.h"
#include "toolkit/storage/out_of_memory.h"

namespace {

// Answers the error's code (deleting it), or `fallback` without one.
int codeOf(PYXOLEError* error, int fallback) {
  // A null error gives the fallback, so each caller decides what no error means:
  // PYXStorage::Commit passes PYX_WRAP_OK, while the stream calls, which only get here after a
  // failed call, pass a failure code.
  if (error == nullptr) return fallback;
  const int code = error->Code();
  delete error;
  return code;
}

// Hands what a container call made to a new wrapper, which owns it from then
// on. An error, nothing made or no memory for the wrapper: the error and the
// object go, and `failure` is returned.
template <class Wrapper, class Inner>
int WrapMade(PYXOLEError* error, Inner* made, Wrapper*& out, int failure) {
  // Both are deleted even when only one is set (deleting null does nothing), so an error that
  // arrives with a half-made object leaks neither.
  if (error != nullptr || made == nullptr) {
    delete error;
    delete made;
    return failure;
  }
  // From here the wrapper owns `made`, and its destructor deletes it. If the wrapper cannot be
  // allocated, no one owns `made`, so it is deleted before returning.
  out = new (pyxNoThrow) Wrapper(made);
  if (out == nullptr) {
    delete made;
    return failure;
  }
  return PYX_WRAP_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// PYXExtProperty

PYXExtProperty::PYXExtProperty(PYXOLEProperty* property) : property_(property) {}
// The wrapped value is not deleted, so releasing a property wrapper leaves the section's value in
// place.
PYXExtProperty::~PYXExtProperty() = default;

// Deletes through the virtual destructor, so vector and variant wrappers also release their cached
// element or inner wrappers.
void PYXExtProperty::Release() { delete this; }

DWORD PYXExtProperty::Type() const { return property_ != nullptr ? property_->Type() : DWORD{VT_EMPTY}; }

// Each assignment forwards to the wrapped value's operator for the same argument type. With no
// value it is silently ignored, and the wrapper is still returned so chained assignments compile
// and run.
#define PYX_FORWARD_ASSIGN(ArgType)                                 \
  PYXExtProperty& PYXExtProperty::operator=(ArgType v) {            \
    if (property_ != nullptr) *property_ = v;                       \
    return *this;                                                   \
  }
PYX_FORWARD_ASSIGN(const unsigned short*)
PYX_FORWARD_ASSIGN(const char*)
PYX_FORWARD_ASSIGN(const ULONG&)
PYX_FORWARD_ASSIGN(const unsigned short&)
PYX_FORWARD_ASSIGN(const unsigned char&)
PYX_FORWARD_ASSIGN(const double&)
PYX_FORWARD_ASSIGN(const float&)
PYX_FORWARD_ASSIGN(const LONG&)
PYX_FORWARD_ASSIGN(const short&)
PYX_FORWARD_ASSIGN(const char&)
#undef PYX_FORWARD_ASSIGN

PYXExtProperty* PYXExtProperty::operator[](int) { return this; }
// Only the variant wrapper overrides this, so a null result means the value is not a variant or
// the variant has no inner value.
PYXExtProperty* PYXExtProperty::PROP() { return nullptr; }

// Each conversion casts the wrapped value to the target type, or gives 0 when nothing is wrapped.
#define PYX_FORWARD_CONVERT(Type, Zero)                                        \
  PYXExtProperty::operator Type() {                                            \
    return property_ != nullptr ? static_cast<Type>(*property_) : (Zero);      \
  }
PYX_FORWARD_CONVERT(char, 0)
PYX_FORWARD_CONVERT(short, 0)
PYX_FORWARD_CONVERT(LONG, 0)
PYX_FORWARD_CONVERT(float, 0)
PYX_FORWARD_CONVERT(double, 0)
PYX_FORWARD_CONVERT(unsigned char, 0)
PYX_FORWARD_CONVERT(unsigned short, 0)
PYX_FORWARD_CONVERT(ULONG, 0)
#undef PYX_FORWARD_CONVERT

PYXExtProperty::operator char*() { return property_ != nullptr ? static_cast<char*>(*property_) : nullptr; }
PYXExtProperty::operator unsigned short*() {
  return property_ != nullptr ? static_cast<unsigned short*>(*property_) : nullptr;
}

// ---------------------------------------------------------------------------
// Kinds with contents of their own

void PYXExt_CLSID_Property::setContents(const GUID& value) {
  // Acts only when the wrapped value really is a CLSID property; over any other kind the call does
  // nothing.
  if (auto* p = dynamic_cast<PYXOLEClsidProperty*>(property_)) p->setContents(value);
}

void PYXExt_CLSID_Property::getContents(GUID& value) {
  // Reset first, so that over a value of another kind the caller gets GUID_NULL rather than
  // whatever its variable held before.
  value = GUID_NULL;
  if (auto* p = dynamic_cast<PYXOLEClsidProperty*>(property_)) p->getContents(value);
}

void PYXExt_BLOB_Property::setContents(const char* data, LONG count) {
  if (auto* p = dynamic_cast<PYXOLEBlobProperty*>(property_)) p->setContents(data, count);
}

void PYXExt_BLOB_Property::getContents(char*& data, LONG& count) {
  // Cleared first, so a wrapper over a non-blob value yields null data and a count of 0.
  data = nullptr;
  count = 0;
  if (auto* p = dynamic_cast<PYXOLEBlobProperty*>(property_)) p->getContents(data, count);
}

// ---------------------------------------------------------------------------
// PYXExt_VECTOR_Property

PYXExt_VECTOR_Property::PYXExt_VECTOR_Property(PYXOLEProperty* property) : PYXExtProperty(property) {
  // The count is read once here and then changed only by the count assignments. It also sizes
  // elements_, so the two must stay in step.
  if (auto* v = dynamic_cast<PYXOLEVectorProperty*>(property_)) count_ = v->Count();
}

PYXExt_VECTOR_Property::~PYXExt_VECTOR_Property() { Clear(); }

void PYXExt_VECTOR_Property::Clear() {
  if (elements_ == nullptr) return;
  // Releases exactly count_ slots. This works because count_ only changes in operator= after Clear
  // has already freed the table.
  for (ULONG i = 0; i < count_; ++i)
    if (elements_[i] != nullptr) elements_[i]->Release();
  delete[] elements_;
  elements_ = nullptr;
}

// Bounds check example: with count_ 3, indexes 0 to 2 pass, while 3 and -1 give null. The vector's
// live Count() is checked as well, in case it has shrunk since count_ was read.
PYXExtProperty* PYXExt_VECTOR_Property::operator[](int index) {
  auto* v = dynamic_cast<PYXOLEVectorProperty*>(property_);
  // The count can change behind the wrapper when the value is shared.
  if (v == nullptr || index < 0 || static_cast<ULONG>(index) >= count_ || static_cast<ULONG>(index) >= v->Count())
    return nullptr;
  if (elements_ == nullptr) {
    // The table is allocated on first access, with every slot null through value-initialisation.
    // Each slot is filled once on demand, so asking for the same index again returns the same
    // wrapper.
    elements_ = new (pyxNoThrow) PYXExtProperty*[count_]();
    if (elements_ == nullptr) return nullptr;
  }
  // If making the wrapper fails, the slot stays null and the next access tries again.
  if (elements_[index] == nullptr) elements_[index] = PYXMakeExtProperty((*v)[index]);
  return elements_[index];
}

PYXExtProperty& PYXExt_VECTOR_Property::operator=(const ULONG& count) {
  // Clearing first frees the table while count_ still matches its size. It also drops element
  // wrappers before SetCount can remove the values they wrap.
  Clear();
  if (auto* v = dynamic_cast<PYXOLEVectorProperty*>(property_)) {
    v->SetCount(count);
    // The count is read back from the vector rather than copied from the argument, so count_
    // matches what the vector actually holds.
    count_ = v->Count();
  }
  return *this;
}

PYXExtProperty& PYXExt_VECTOR_Property::operator=(const LONG& count) {
  // Negative counts clamp to 0, so -5 empties the vector; the result then goes through the ULONG
  // form.
  const ULONG n = count < 0 ? 0 : static_cast<ULONG>(count);
  return *this = n;
}

PYXExt_VECTOR_Property::operator LONG() { return static_cast<LONG>(count_); }
PYXExt_VECTOR_Property::operator ULONG() { return count_; }

// ---------------------------------------------------------------------------
// PYXExt_VARIANT_Property

PYXExt_VARIANT_Property::PYXExt_VARIANT_Property(PYXOLEProperty* property) : PYXExtProperty(property) { rebuild(); }

PYXExt_VARIANT_Property::~PYXExt_VARIANT_Property() { Clear(); }

void PYXExt_VARIANT_Property::Clear() {
  if (inner_ != nullptr) inner_->Release();
  inner_ = nullptr;
}

void PYXExt_VARIANT_Property::rebuild() {
  // Releases the old inner wrapper before anything else, because the inner value it wrapped may
  // just have been replaced.
  Clear();
  auto* v = dynamic_cast<PYXOLEVariantProperty*>(property_);
  if (v == nullptr) return;
  // Over a non-variant value this point is never reached, so innerType_ keeps its previous value
  // (0 at first) and inner_ stays null.
  innerType_ = v->InnerType();
  if (v->InnerValue() != nullptr) inner_ = PYXMakeExtProperty(v->InnerValue());
}

PYXExtProperty* PYXExt_VARIANT_Property::PROP() { return inner_; }

// Unlike the base class, this reports the inner value's type, not a converted value.
PYXExt_VARIANT_Property::operator ULONG() { return innerType_; }

PYXExtProperty& PYXExt_VARIANT_Property::operator=(const ULONG& type) {
  // The inner type is set first and rebuild then re-reads both the type and the value, so the
  // cached inner wrapper always matches the variant.
  if (auto* v = dynamic_cast<PYXOLEVariantProperty*>(property_)) v->SetInnerType(type);
  rebuild();
  return *this;
}

PYXExtProperty* PYXMakeExtProperty(PYXOLEProperty* property) {
  if (property == nullptr) return nullptr;
  const DWORD type = property->Type();
  // The vector bit is tested before the switch, so a vector of variants becomes a vector wrapper,
  // and each element is wrapped by this same function when accessed. Plain numbers and strings
  // fall to the base wrapper.
  if ((type & VT_VECTOR) != 0) return new (pyxNoThrow) PYXExt_VECTOR_Property(property);
  switch (type) {
    case VT_VARIANT:
      return new (pyxNoThrow) PYXExt_VARIANT_Property(property);
    case VT_BLOB:
      return new (pyxNoThrow) PYXExt_BLOB_Property(property);
    case VT_CLSID:
      return new (pyxNoThrow) PYXExt_CLSID_Property(property);
    default:
      return new (pyxNoThrow) PYXExtProperty(property);
  }
}

// ---------------------------------------------------------------------------
// Sections and sets

void PYXOLEPropSectionWrapper::Release() { delete this; }

int PYXOLEPropSectionWrapper::NewProperty(ULONG id, ULONG type, PYXExtProperty*& property) {
  // The output is nulled first so that every failure leaves null. A container call answering 0
  // counts as failure, and the new wrapper does not own the property.
  property = nullptr;
  PYXOLEProperty* p = nullptr;
  if (section_ == nullptr || section_->NewProperty(id, type, &p) == 0 || p == nullptr) return PYX_WRAP_FAILURE;
  property = PYXMakeExtProperty(p);
  return property != nullptr ? PYX_WRAP_OK : PYX_WRAP_FAILURE;
}

int PYXOLEPropSectionWrapper::GetProperty(ULONG id, PYXExtProperty*& property) {
  property = nullptr;
  PYXOLEProperty* p = nullptr;
  if (section_ == nullptr || section_->GetProperty(id, &p) == 0 || p == nullptr) return PYX_WRAP_FAILURE;
  property = PYXMakeExtProperty(p);
  return property != nullptr ? PYX_WRAP_OK : PYX_WRAP_FAILURE;
}

int PYXOLEPropSectionWrapper::DestroyProperty(ULONG id) {
  if (section_ == nullptr || section_->DestroyProperty(id) == 0) return PYX_WRAP_FAILURE;
  return PYX_WRAP_OK;
}

int PYXOLEPropSectionWrapper::GetNumberOfProperties(ULONG& count) {
  // Always answers PYX_WRAP_OK; without a section the count is 0.
  count = section_ != nullptr ? section_->NbProps() : 0;
  return PYX_WRAP_OK;
}

int PYXOLEPropSectionWrapper::GetPropertyIDTable(const ULONG*& ids) {
  // Always answers PYX_WRAP_OK; without a section the table pointer is null.
  ids = section_ != nullptr ? section_->PropertyIDTable() : nullptr;
  return PYX_WRAP_OK;
}

PYXOLEPropertySetWrapper::~PYXOLEPropertySetWrapper() {
  // The set is deleted only when owned. PYXExtPropertySet always passes 1, while PYXPropertySet
  // takes the flag from its caller.
  if (owns_ != 0) delete set_;
}

void PYXOLEPropertySetWrapper::Release() { delete this; }

int PYXOLEPropertySetWrapper::Commit() {
  if (set_ == nullptr) return PYX_WRAP_FAILURE;
  PYXOLEError* error = nullptr;
  const int failed = set_->Commit(error);
  // When the commit produced an error, its code is returned no matter what the return value was.
  // Only without an error does a nonzero result become the generic failure.
  if (error != nullptr) return codeOf(error, PYX_WRAP_FAILURE);
  return failed != 0 ? PYX_WRAP_FAILURE : PYX_WRAP_OK;
}

GUID& PYXOLEPropertySetWrapper::ClassID() {
  // The fallback is one object shared by every wrapper without a set. It is reset on each such
  // call because a caller may have written through the returned reference.
  static GUID none = GUID_NULL;
  if (set_ == nullptr) {
    none = GUID_NULL;
    return none;
  }
  return set_->ClassID();
}

int PYXExtPropertySet::NewSection(const GUID& fmtid, PYXExtPropSection*& section) {
  section = nullptr;
  PYXOLEPropSection* s = nullptr;
  if (set_ == nullptr || set_->NewSection(fmtid, &s) == 0 || s == nullptr) return PYX_WRAP_FAILURE;
  // The section wrapper's destructor does not delete the section, so the section stays with the
  // set even if this allocation fails.
  section = new (pyxNoThrow) PYXExtPropSection(s);
  return section != nullptr ? PYX_WRAP_OK : PYX_WRAP_FAILURE;
}

int PYXExtPropertySet::GetSection(ULONG index, PYXExtPropSection*& section) {
  section = nullptr;
  PYXOLEPropSection* s = nullptr;
  if (set_ == nullptr || set_->GetSection(index, &s) == 0 || s == nullptr) return PYX_WRAP_FAILURE;
  section = new (pyxNoThrow) PYXExtPropSection(s);
  return section != nullptr ? PYX_WRAP_OK : PYX_WRAP_FAILURE;
}

int PYXExtPropertySet::DestroySection(ULONG index) {
  return set_ != nullptr && set_->DestroySection(index) != 0 ? PYX_WRAP_OK : PYX_WRAP_FAILURE;
}

int PYXExtPropertySet::DestroySection(const GUID& fmtid) {
  return set_ != nullptr && set_->DestroySection(fmtid) != 0 ? PYX_WRAP_OK : PYX_WRAP_FAILURE;
}

int PYXPropertySet::GetSection(PYXPropSection*& section) {
  section = nullptr;
  PYXOLEPropSection* s = nullptr;
  // The single section is looked up using the set's own class identifier as its format identifier.
  if (set_ == nullptr || set_->GetSection(set_->ClassID(), &s) == 0 || s == nullptr) return PYX_WRAP_FAILURE;
  section = new (pyxNoThrow) PYXPropSection(s);
  return section != nullptr ? PYX_WRAP_OK : PYX_WRAP_FAILURE;
}

// ---------------------------------------------------------------------------
// Streams

PYXExtStream::~PYXExtStream() { delete stream_; }
void PYXExtStream::Release() { delete this; }

int PYXExtStream::WriteInFile(const unsigned char* data, LONG count, LONG* written) {
  if (stream_ == nullptr) return PYX_WRAP_FAILURE;
  // Stream calls answer 0 on success. On failure the stream's error object, if any, supplies the
  // code and is deleted by codeOf.
  if (stream_->WriteInFile(data, count, written) == 0) return PYX_WRAP_OK;
  return codeOf(stream_->Error(), PYX_WRAP_FAILURE);
}

int PYXExtStream::ReadFromFile(unsigned char* buffer, LONG count, LONG* read) {
  if (stream_ == nullptr) return PYX_WRAP_FAILURE;
  if (stream_->ReadFromFile(buffer, count, read) == 0) return PYX_WRAP_OK;
  return codeOf(stream_->Error(), PYX_WRAP_FAILURE);
}

int PYXExtStream::Seek(LONG offset) {
  if (stream_ == nullptr) return PYX_WRAP_FAILURE;
  if (stream_->Seek(offset) == 0) return PYX_WRAP_OK;
  return codeOf(stream_->Error(), PYX_WRAP_FAILURE);
}

int PYXExtStream::GetEndOfFile(LONG& end) {
  end = stream_ != nullptr ? stream_->GetEndOfFile() : 0;
  return PYX_WRAP_OK;
}

int PYXExtStream::Commit() {
  if (stream_ == nullptr) return PYX_WRAP_FAILURE;
  PYXOLEError* error = nullptr;
  const int failed = stream_->Commit(error);
  if (error != nullptr) return codeOf(error, PYX_WRAP_FAILURE);
  return failed != 0 ? PYX_WRAP_FAILURE : PYX_WRAP_OK;
}

PYXExtFpxStream::~PYXExtFpxStream() { delete stream_; }
void PYXExtFpxStream::Release() { delete this; }

int PYXExtFpxStream::ReadFromFile(unsigned char* buffer, LONG count, LONG* read) {
  // This stream reports read and seek failures as PYX_WRAP_STREAM_READ and commit failures as
  // PYX_WRAP_STREAM_CREATE, not the generic code.
  if (stream_ == nullptr) return PYX_WRAP_STREAM_READ;
  if (stream_->ReadFromFile(buffer, count, read) == 0) return PYX_WRAP_OK;
  return codeOf(stream_->Error(), PYX_WRAP_STREAM_READ);
}

int PYXExtFpxStream::Seek(LONG offset) {
  if (stream_ == nullptr) return PYX_WRAP_STREAM_READ;
  if (stream_->Seek(offset) == 0) return PYX_WRAP_OK;
  return codeOf(stream_->Error(), PYX_WRAP_STREAM_READ);
}

int PYXExtFpxStream::Commit() {
  if (stream_ == nullptr) return PYX_WRAP_STREAM_CREATE;
  PYXOLEError* error = nullptr;
  const int failed = stream_->Commit(error);
  if (error != nullptr) return codeOf(error, PYX_WRAP_STREAM_CREATE);
  return failed != 0 ? PYX_WRAP_STREAM_CREATE : PYX_WRAP_OK;
}

// ---------------------------------------------------------------------------
// Reserved names

namespace {

// Each digit maps to '9', so "Subimage 0012 Data" becomes "Subimage 9999 Data". The number of
// digits still has to match: "Subimage 12 Data" becomes "Subimage 99 Data" and is not reserved.
std::string digitsAsNines(const char* name) {
  std::string s = name;
  for (char& c : s)
    if (c >= '0' && c <= '9') c = '9';
  return s;
}

}  // namespace

bool PYXIsReservedStorageName(const char* name) {
  if (name == nullptr) return false;
  const std::string s = digitsAsNines(name);
  return s == "Pyx Image" || s == "Data Object Store 999999";
}

bool PYXIsReservedStreamName(const char* name) {
  if (name == nullptr) return false;
  const std::string s = digitsAsNines(name);
  static const char* const kPlain[] = {"Subimage 9999 Data", "Subimage 9999 Header", "Support Data 9999",
                                       "ICC Profile 9999"};
  for (const char* r : kPlain)
    if (s == r) return true;
  // Names in this second list count only when they begin with '\x05'. The rest of the name, after
  // that first character, must equal a pattern exactly.
  if (s.empty() || s[0] != '\x05') return false;
  static const char* const kProperty[] = {"Image Contents",     "Image Info",       "Transform List",
                                          "Global Info",        "Data Object 9999", "Data Value 999999",
                                          "Operation 999999",   "Transform 999999", "SummaryInformation"};
  // The comparison is exact: "\x05Image Info" matches, but "\x05Image Info2" does not.
  for (const char* r : kProperty)
    if (s.compare(1, std::string::npos, r) == 0) return true;
  return false;
}

// ---------------------------------------------------------------------------
// PYXStorage

PYXStorage::~PYXStorage() {
  // The storage is deleted only when owned; every child storage wrapped in this file is made with
  // owns set to 1.
  if (owns_ != 0) delete storage_;
}

void PYXStorage::Release() { delete this; }

int PYXStorage::CreatePropertySet(const GUID& clsid, const char* name, PYXExtPropertySet*& set) {
  set = nullptr;
  // The name is checked against the reserved stream names before the storage is touched. A null
  // name passes the check.
  if (PYXIsReservedStreamName(name)) return PYX_WRAP_RESERVED_PROPERTY_SET;
  if (storage_ == nullptr) return PYX_WRAP_FAILURE;
  PYXOLEPropertySet* s = nullptr;
  PYXOLEError* error = storage_->CreatePropertySet(clsid, name, &s);
  // Any container error becomes the generic failure here, whereas CreateStorage returns the
  // error's own code.
  return WrapMade(error, s, set, PYX_WRAP_FAILURE);
}

int PYXStorage::OpenPropertySet(const char* name, PYXExtPropertySet*& set) {
  set = nullptr;
  if (storage_ == nullptr) return PYX_WRAP_FAILURE;
  PYXOLEPropertySet* s = nullptr;
  PYXOLEError* error = storage_->OpenPropertySet(name, &s);
  return WrapMade(error, s, set, PYX_WRAP_FAILURE);
}

int PYXStorage::CreateFpxStream(const char* name, PYXExtFpxStream*& stream, const GUID* clsid) {
  stream = nullptr;
  if (storage_ == nullptr) return PYX_WRAP_STREAM_CREATE;
  PYXOLEHeaderedStream* s = nullptr;
  PYXOLEError* error = storage_->CreateStream(name, &s, clsid);
  return WrapMade(error, s, stream, PYX_WRAP_STREAM_CREATE);
}

int PYXStorage::OpenFpxStream(const char* name, PYXExtFpxStream*& stream, GUID* clsid) {
  stream = nullptr;
  if (storage_ == nullptr) return PYX_WRAP_FAILURE;
  PYXOLEHeaderedStream* s = nullptr;
  PYXOLEError* error = storage_->OpenStream(name, &s, clsid);
  return WrapMade(error, s, stream, PYX_WRAP_FAILURE);
}

int PYXStorage::CreateStream(const char* name, PYXExtStream*& stream) {
  stream = nullptr;
  if (storage_ == nullptr) return PYX_WRAP_FAILURE;
  PYXOLEStream* s = nullptr;
  PYXOLEError* error = storage_->CreateStream(name, &s);
  // Only file streams can be wrapped. Any other kind is deleted here, and WrapMade then sees null
  // and answers failure.
  auto* fileStream = dynamic_cast<PYXOLEFileStream*>(s);
  if (fileStream == nullptr) delete s;  // only a file stream can be wrapped
  return WrapMade(error, fileStream, stream, PYX_WRAP_FAILURE);
}

int PYXStorage::OpenStream(const char* name, PYXExtStream*& stream) {
  stream = nullptr;
  if (storage_ == nullptr) return PYX_WRAP_FAILURE;
  PYXOLEStream* s = nullptr;
  PYXOLEError* error = storage_->OpenStream(name, &s);
  auto* fileStream = dynamic_cast<PYXOLEFileStream*>(s);
  if (fileStream == nullptr) delete s;  // only a file stream can be wrapped
  return WrapMade(error, fileStream, stream, PYX_WRAP_FAILURE);
}

int PYXStorage::CreateStorage(const char* name, PYXStorage*& storage, const GUID* clsid) {
  storage = nullptr;
  if (storage_ == nullptr) return PYX_WRAP_FAILURE;
  // A reserved name is reported, but the storage is made all the same: the
  // toolkit's own layers create their storages through here too.
  const bool reserved = PYXIsReservedStorageName(name);
  PYXOLEStorage* s = nullptr;
  PYXOLEError* error = storage_->CreateStorage(name, &s, clsid);
  // With an error, the error's own code is returned and any storage made alongside it is deleted.
  if (error != nullptr) {
    delete s;
    return codeOf(error, PYX_WRAP_FAILURE);
  }
  if (s == nullptr) return PYX_WRAP_FAILURE;
  storage = new (pyxNoThrow) PYXStorage(s, 1);
  if (storage == nullptr) {
    delete s;
    return PYX_WRAP_FAILURE;
  }
  // The wrapper is handed out even for a reserved name, so a caller that gets PYX_WRAP_FAILURE
  // must still Release a non-null storage.
  return reserved ? PYX_WRAP_FAILURE : PYX_WRAP_OK;
}

int PYXStorage::OpenStorage(const char* name, PYXStorage*& storage, GUID* clsid) {
  storage = nullptr;
  if (storage_ == nullptr) return PYX_WRAP_FAILURE;
  const bool reserved = PYXIsReservedStorageName(name);
  PYXOLEStorage* s = nullptr;
  PYXOLEError* error = storage_->OpenStorage(name, &s, clsid);
  if (error != nullptr) {
    delete s;
    return codeOf(error, PYX_WRAP_FAILURE);
  }
  if (s == nullptr) return PYX_WRAP_FAILURE;
  storage = new (pyxNoThrow) PYXStorage(s, 1);
  if (storage == nullptr) {
    delete s;
    return PYX_WRAP_FAILURE;
  }
  // Opening a reserved storage answers PYX_WRAP_RESERVED_STORAGE_OPEN, yet still hands out a
  // usable wrapper that must be released.
  return reserved ? PYX_WRAP_RESERVED_STORAGE_OPEN : PYX_WRAP_OK;
}

int PYXStorage::DestroyElement(const char* name) {
  if (storage_ == nullptr) return PYX_WRAP_FAILURE;
  PYXOLEError* error = storage_->DestroyElement(name);
  // The error's own code is dropped; every error becomes the generic failure.
  if (error == nullptr) return PYX_WRAP_OK;
  delete error;
  return PYX_WRAP_FAILURE;
}

int PYXStorage::Commit() {
  if (storage_ == nullptr) return PYX_WRAP_FAILURE;
  // No error means success; otherwise the result is the error's own code.
  return codeOf(storage_->Commit(), PYX_WRAP_OK);
}

// Gives null when no storage is wrapped.
IStorage* PYXStorage::GetRealStorage() { return storage_ != nullptr ? storage_->GetRealStorage() : nullptr; }
