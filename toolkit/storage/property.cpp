/*
 * Reads and writes the typed property values of a property-set section; PYXOLEMakeProperty picks
 * the value class for a type code. A property's Read seeks the set's stream to its offset, checks
 * the little-endian type tag, runs the class's ReadValue in the set's byte order and skips fill up
 * to the next multiple of 4. Write records its starting offset and then writes the tag, the value
 * and the fill. Each ReadValue checks a stored length against the bytes left before allocating,
 * and charges what it allocates to the set's read budget. PYXOLEBlobObject is an in-memory stream
 * used both as blob storage and as the sink of Serialize.
 */
#include "toolkit/storage/property.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "toolkit/storage/ole_text.h"
#include "toolkit/storage/property_set.h"
#include "toolkit/storage/out_of_memory.h"

namespace {

// Bytes left between the stream's offset and its end.
LONGLONG Remaining(PYXOLEStream& s) {
  const LONG end = s.GetEndOfFile();
  // An offset past the end counts as 0 bytes left, never as a negative number.
  return std::max<LONGLONG>(0, static_cast<LONGLONG>(end) - s.CurrentOffset());
}

// Fails the stream's current operation the way a short read does.
int ShortRead(PYXOLEStream& s) {
  unsigned char byte;
  const LONG end = s.GetEndOfFile();
  // Reading one byte at the end makes the stream record its own short-read error, so callers see
  // the same failure as a truncated read. A failing seek keeps the seek's error instead. Always
  // answers 1.
  if (s.Seek(end)) return 1;
  s.ReadArray(&byte, 1);
  return 1;
}

// Counts bytes a value is about to allocate against the set's read budget.
bool Charge(PYXOLEPropertySet* set, ULONGLONG bytes) { return !set || set->ChargeRead(bytes); }

// The code page 8-bit strings are stored in while a section is read or written.
unsigned TextCodePage(PYXOLEPropertySet* set) { return set ? set->TextCodePage() : 0; }

// Bytes needed to reach the next multiple of 4: offset 13 gives (4 - 1) & 3 = 3, and offset 12
// gives 0.
int FillCount(LONG offset) { return static_cast<int>((4 - (static_cast<ULONG>(offset) & 3)) & 3); }

int WriteFill(PYXOLEStream& s) {
  static const unsigned char zeros[4] = {};
  const int n = FillCount(s.CurrentOffset());
  return n ? s.WriteArray(zeros, n) : 0;
}

// Skips the fill after a value; a stream that ends inside it is fine.
void SkipFill(PYXOLEStream& s) {
  unsigned char fill[4];
  // Capping at the bytes left means a value that ends the stream reads no fill and records no
  // error.
  const int n = static_cast<int>(std::min<LONGLONG>(FillCount(s.CurrentOffset()), Remaining(s)));
  if (n) s.ReadArray(fill, n);
}

// Any mark other than the little-endian one, an unknown mark included, reverses the bytes of
// reals, 64-bit integers and UTF-16 units.
bool SwapReals(unsigned short byteOrder) { return byteOrder != PYX_LITTLE_ENDIAN; }

int ReadRaw(PYXOLEStream& s, unsigned char* bytes, int count, bool reverse) {
  if (s.ReadArray(bytes, count)) return 1;
  // GetLE assembles values low byte first, so a value stored in the other order is reversed into
  // that order here.
  if (reverse) std::reverse(bytes, bytes + count);
  return 0;
}

int WriteRaw(PYXOLEStream& s, const unsigned char* bytes, int count, bool reverse) {
  // Callers pass 4 or 8 bytes, which fit the copy; reversing the copy leaves the caller's bytes as
  // they were.
  unsigned char copy[8];
  std::memcpy(copy, bytes, count);
  if (reverse) std::reverse(copy, copy + count);
  return s.WriteArray(copy, count);
}

void PutLE(unsigned char* out, ULONGLONG v, int count) {
  for (int i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

ULONGLONG GetLE(const unsigned char* in, int count) {
  ULONGLONG v = 0;
  for (int i = 0; i < count; ++i) v |= static_cast<ULONGLONG>(in[i]) << (8 * i);
  return v;
}

LONGLONG Truncate(double v) {
  if (std::isnan(v)) return 0;
  // Values beyond about ±9.2e18 saturate to the LONGLONG limits and NaN gives 0. Everything else
  // truncates toward zero, so -2.7 becomes -2.
  if (v >= 9.2e18) return std::numeric_limits<LONGLONG>::max();
  if (v <= -9.2e18) return std::numeric_limits<LONGLONG>::min();
  return static_cast<LONGLONG>(v);
}

}  // namespace

// ---- PYXOLEBlobObject ---------------------------------------------------------

PYXOLEBlobObject::~PYXOLEBlobObject() = default;

int PYXOLEBlobObject::WriteInFile(const unsigned char* data, LONG count, LONG* written) {
  ClearError();
  if (written) *written = 0;
  if (count < 0) return FailInternal("Negative count in PYXOLEBlobObject::WriteInFile");
  // The buffer grows to offset + count and zero-fills any gap left by an earlier Seek past the
  // end; it never shrinks.
  const size_t end = static_cast<size_t>(offset_) + static_cast<size_t>(count);
  try {
    if (bytes_.size() < end) bytes_.resize(end);
  } catch (...) {
    // A failed resize is noted for the entry call and reported as insufficient memory; nothing is
    // written and the offset stays where it was.
    PYXNoteOutOfMemory();
    return FailStatus(STG_E_INSUFFICIENTMEMORY);
  }
  if (count) std::memcpy(bytes_.data() + offset_, data, static_cast<size_t>(count));
  offset_ += count;
  if (written) *written = count;
  return 0;
}

int PYXOLEBlobObject::ReadFromFile(unsigned char* buffer, LONG count, LONG* read) {
  ClearError();
  if (read) *read = 0;
  if (count < 0) return FailInternal("Negative count in PYXOLEBlobObject::ReadFromFile");
  // An offset at or past the end leaves nothing to read.
  const size_t available = offset_ < static_cast<LONG>(bytes_.size()) ? bytes_.size() - offset_ : 0;
  const size_t n = std::min(available, static_cast<size_t>(count));
  if (n) std::memcpy(buffer, bytes_.data() + offset_, n);
  offset_ += static_cast<LONG>(n);
  if (read) *read = static_cast<LONG>(n);
  // A partial read still copies what there is and advances the offset before it fails. For
  // example, with 3 of 5 requested bytes left, read becomes 3 and the status is a short read.
  return n < static_cast<size_t>(count) ? FailStatus(PYX_E_SHORTREAD) : 0;
}

int PYXOLEBlobObject::Seek(LONG offset) {
  ClearError();
  if (offset < 0) return FailInternal("Negative seek in PYXOLEBlobObject::Seek");
  try {
    // Seeking past the end extends the buffer with zeros, so the offset never goes beyond the
    // size.
    if (static_cast<size_t>(offset) > bytes_.size()) bytes_.resize(static_cast<size_t>(offset));
  } catch (...) {
    PYXNoteOutOfMemory();
    return FailStatus(STG_E_INSUFFICIENTMEMORY);
  }
  offset_ = offset;
  return 0;
}

// ---- PYXOLEProperty -----------------------------------------------------------

PYXOLEProperty::PYXOLEProperty(PYXOLEPropertySet* set, DWORD type, ULONG offset)
    : set_(set), type_(type), offset_(offset) {}

PYXOLEProperty::~PYXOLEProperty() = default;

// The base form stores a real as an integer through Truncate, so 2.9 becomes 2 and -2.9 becomes
// -2.
void PYXOLEProperty::SetReal(double v) { SetInt(Truncate(v)); }

PYXOLEProperty& PYXOLEProperty::operator=(const unsigned short* text) {
  std::u16string wide;
  if (text)
    for (; *text; ++text) wide.push_back(static_cast<char16_t>(*text));
  SetText(PYXOLEToNarrow(wide));
  return *this;
}
PYXOLEProperty& PYXOLEProperty::operator=(const char* text) {
  // A null text is stored as an empty one.
  SetText(text ? text : "");
  return *this;
}
PYXOLEProperty& PYXOLEProperty::operator=(const ULONG& v) {
  SetInt(v);
  return *this;
}
PYXOLEProperty& PYXOLEProperty::operator=(const unsigned short& v) {
  SetInt(v);
  return *this;
}
PYXOLEProperty& PYXOLEProperty::operator=(const unsigned char& v) {
  SetInt(v);
  return *this;
}
PYXOLEProperty& PYXOLEProperty::operator=(const double& v) {
  SetReal(v);
  return *this;
}
PYXOLEProperty& PYXOLEProperty::operator=(const float& v) {
  SetReal(v);
  return *this;
}
PYXOLEProperty& PYXOLEProperty::operator=(const LONG& v) {
  SetInt(v);
  return *this;
}
PYXOLEProperty& PYXOLEProperty::operator=(const short& v) {
  SetInt(v);
  return *this;
}
PYXOLEProperty& PYXOLEProperty::operator=(const char& v) {
  // The signed char cast makes '\xFF' store -1 rather than 255, whatever the signedness of char.
  SetInt(static_cast<signed char>(v));
  return *this;
}

// The base form answers itself for any index; only vectors index their elements.
PYXOLEProperty* PYXOLEProperty::operator[](int) { return this; }
PYXOLEProperty::operator char() { return static_cast<char>(IntValue()); }
// Conversions narrow IntValue with plain casts, so 70000 read as a short wraps to 4464.
PYXOLEProperty::operator short() { return static_cast<short>(IntValue()); }
PYXOLEProperty::operator LONG() { return static_cast<LONG>(IntValue()); }
PYXOLEProperty::operator float() { return static_cast<float>(RealValue()); }
PYXOLEProperty::operator double() { return RealValue(); }
// The base form has no text buffer to expose and answers null.
PYXOLEProperty::operator char*() { return nullptr; }
ULONG PYXOLEProperty::RawValue() { return static_cast<ULONG>(IntValue()); }
PYXOLEProperty::operator unsigned short*() { return nullptr; }
PYXOLEBlobObject* PYXOLEProperty::BlobStream() { return nullptr; }
PYXOLEProperty* PYXOLEProperty::InnerValue() { return nullptr; }
PYXOLEProperty::operator unsigned char() { return static_cast<unsigned char>(IntValue()); }
PYXOLEProperty::operator unsigned short() { return static_cast<unsigned short>(IntValue()); }
PYXOLEProperty::operator ULONG() { return static_cast<ULONG>(IntValue()); }

int PYXOLEProperty::Read() {
  // A property with no set, no recorded offset, or an offset beyond what Seek accepts cannot be
  // read.
  if (!set_ || offset_ == PYX_NO_OFFSET || offset_ > static_cast<ULONG>(std::numeric_limits<LONG>::max())) return 1;
  ULONG type = 0;
  // The type tag is always little-endian, whatever the set's byte order; only the value follows
  // FileByteOrder.
  if (set_->Seek(static_cast<LONG>(offset_)) || set_->Read(&type, PYX_LITTLE_ENDIAN)) return 1;
  // A tag that differs from the type this object was made for fails the read and leaves the value
  // untouched.
  if (type != type_) return 1;
  if (ReadValue(*set_, set_->FileByteOrder(), 0)) return 1;
  SkipFill(*set_);
  return 0;
}

int PYXOLEProperty::Write() {
  if (!set_) return 1;
  // The offset is recorded before writing, so a later Read finds the tag written here.
  offset_ = static_cast<ULONG>(set_->CurrentOffset());
  if (set_->Write(static_cast<ULONG>(type_), PYX_LITTLE_ENDIAN)) return 1;
  if (WriteValue(*set_, set_->FileByteOrder())) return 1;
  // The fill pads the value to a multiple of 4, counted from the stream's offset.
  return WriteFill(*set_);
}

unsigned char* PYXOLEProperty::Serialize(ULONG& size) {
  size = 0;
  PYXOLEBlobObject sink;
  const unsigned short byteOrder = set_ ? set_->FileByteOrder() : PYX_LITTLE_ENDIAN;
  // The tag and the value go to a throwaway blob stream; no fill is written.
  if (sink.Write(static_cast<ULONG>(type_), PYX_LITTLE_ENDIAN) || WriteValue(sink, byteOrder)) return nullptr;
  // The caller owns the buffer and frees it with delete[]; it is one byte longer than size. A null
  // result with size 0 means failure, a memory shortage included (which is noted).
  auto* out = new (pyxNoThrow) unsigned char[sink.Bytes().size() + 1];
  if (!out) return nullptr;
  std::memcpy(out, sink.Bytes().data(), sink.Bytes().size());
  size = static_cast<ULONG>(sink.Bytes().size());
  return out;
}

// ---- integers -------------------------------------------------------------------

PYXOLEIntegerProperty::PYXOLEIntegerProperty(PYXOLEPropertySet* set, DWORD type, ULONG offset)
    : PYXOLEProperty(set, type, offset) {}

int PYXOLEIntegerProperty::Width() const {
  // Only the low 12 bits count, so a vector's element type measures the same. Every other type,
  // VT_I4 and VT_UI4 among them, takes 4 bytes.
  switch (type_ & 0x0FFF) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    default:
      return 4;
  }
}

LONGLONG PYXOLEIntegerProperty::IntValue() {
  // Stored bits are sign- or zero-extended according to the type: bits 0xFFFF give -1 for VT_I2
  // and VT_BOOL, and 65535 for VT_UI2.
  switch (type_ & 0x0FFF) {
    case VT_I1:
      return static_cast<signed char>(value_);
    case VT_UI1:
      return static_cast<unsigned char>(value_);
    case VT_I2:
    case VT_BOOL:
      return static_cast<short>(value_);
    case VT_UI2:
      return static_cast<unsigned short>(value_);
    case VT_UI4:
      return value_;
    default:
      return static_cast<LONG>(value_);
  }
}

int PYXOLEIntegerProperty::ReadValue(PYXOLEStream& s, unsigned short byteOrder, int) {
  value_ = 0;
  switch (Width()) {
    case 1: {
      unsigned char b = 0;
      // A single byte has no byte order and is read as it is.
      if (s.ReadArray(&b, 1)) return 1;
      value_ = b;
      return 0;
    }
    case 2: {
      unsigned short v = 0;
      // Two-byte values are read through the byte order and zero-extended; IntValue restores the
      // sign later.
      if (s.Read(&v, byteOrder)) return 1;
      value_ = v;
      return 0;
    }
    default:
      return s.Read(&value_, byteOrder);
  }
}

int PYXOLEIntegerProperty::WriteValue(PYXOLEStream& s, unsigned short byteOrder) {
  switch (Width()) {
    case 1: {
      // A write keeps only the low bytes of the width, so 0x1234 written as VT_UI1 writes 0x34.
      const unsigned char b = static_cast<unsigned char>(value_);
      return s.WriteArray(&b, 1);
    }
    case 2:
      return s.Write(static_cast<unsigned short>(value_), byteOrder);
    default:
      return s.Write(value_, byteOrder);
  }
}

// ---- floating point --------------------------------------------------------------

int PYXOLEFloatProperty::ReadValue(PYXOLEStream& s, unsigned short byteOrder, int) {
  unsigned char b[4];
  value_ = 0;
  // The four bytes are put into little-endian order and taken as the float's bit pattern.
  if (ReadRaw(s, b, 4, SwapReals(byteOrder))) return 1;
  const auto bits = static_cast<std::uint32_t>(GetLE(b, 4));
  std::memcpy(&value_, &bits, 4);
  return 0;
}

int PYXOLEFloatProperty::WriteValue(PYXOLEStream& s, unsigned short byteOrder) {
  std::uint32_t bits;
  std::memcpy(&bits, &value_, 4);
  unsigned char b[4];
  PutLE(b, bits, 4);
  return WriteRaw(s, b, 4, SwapReals(byteOrder));
}

// Truncate saturates large values and maps NaN to 0.
LONGLONG PYXOLEFloatProperty::IntValue() { return Truncate(value_); }

int PYXOLEDoubleProperty::ReadValue(PYXOLEStream& s, unsigned short byteOrder, int) {
  unsigned char b[8];
  value_ = 0;
  if (ReadRaw(s, b, 8, SwapReals(byteOrder))) return 1;
  const std::uint64_t bits = GetLE(b, 8);
  std::memcpy(&value_, &bits, 8);
  return 0;
}

int PYXOLEDoubleProperty::WriteValue(PYXOLEStream& s, unsigned short byteOrder) {
  std::uint64_t bits;
  std::memcpy(&bits, &value_, 8);
  unsigned char b[8];
  PutLE(b, bits, 8);
  return WriteRaw(s, b, 8, SwapReals(byteOrder));
}

LONGLONG PYXOLEDoubleProperty::IntValue() { return Truncate(value_); }

// ---- 64-bit integers ---------------------------------------------------------------

int PYXOLEInt64Property::ReadValue(PYXOLEStream& s, unsigned short byteOrder, int) {
  value_ = 0;
  // Currency is stored as two 32-bit halves, each in the file's byte order. Little-endian files
  // put the low half first; any other order puts the high half first.
  if ((type_ & 0x0FFF) == VT_CY) {
    ULONG first = 0, second = 0;
    if (s.Read(&first, byteOrder) || s.Read(&second, byteOrder)) return 1;
    const bool lowFirst = byteOrder == PYX_LITTLE_ENDIAN;
    // With halves 1 then 2 in a big-endian file, the value is 0x0000000100000002, the same result
    // as reversing all 8 bytes.
    const ULONGLONG low = lowFirst ? first : second, high = lowFirst ? second : first;
    value_ = static_cast<LONGLONG>(high << 32 | low);
    return 0;
  }
  unsigned char b[8];
  // VT_I8 is read as 8 bytes, reversed as a whole when the byte order is not little-endian.
  if (ReadRaw(s, b, 8, SwapReals(byteOrder))) return 1;
  value_ = static_cast<LONGLONG>(GetLE(b, 8));
  return 0;
}

int PYXOLEInt64Property::WriteValue(PYXOLEStream& s, unsigned short byteOrder) {
  const auto bits = static_cast<ULONGLONG>(value_);
  if ((type_ & 0x0FFF) == VT_CY) {
    const ULONG low = static_cast<ULONG>(bits), high = static_cast<ULONG>(bits >> 32);
    const bool lowFirst = byteOrder == PYX_LITTLE_ENDIAN;
    // Either failed write answers 1; if the first fails, the second is not attempted.
    return s.Write(lowFirst ? low : high, byteOrder) || s.Write(lowFirst ? high : low, byteOrder) ? 1 : 0;
  }
  unsigned char b[8];
  PutLE(b, bits, 8);
  return WriteRaw(s, b, 8, SwapReals(byteOrder));
}

// ---- 8-bit strings ------------------------------------------------------------------

PYXOLEStringProperty::PYXOLEStringProperty(PYXOLEPropertySet* set, DWORD type, ULONG offset)
    : PYXOLEProperty(set, type, offset), bytes_(1, '\0') {}

// The stored text keeps any embedded zero bytes and is always followed by one terminator.
void PYXOLEStringProperty::SetText(const std::string& text) {
  bytes_.assign(text.begin(), text.end());
  bytes_.push_back('\0');
}

// The length runs up to the first zero byte, so an embedded zero shortens it.
LONGLONG PYXOLEStringProperty::IntValue() { return static_cast<LONGLONG>(std::strlen(bytes_.data())); }

int PYXOLEStringProperty::ReadValue(PYXOLEStream& s, unsigned short byteOrder, int) {
  ULONG n = 0;
  if (s.Read(&n, byteOrder)) return 1;
  // A count larger than the bytes left is refused before the buffer is allocated.
  if (n > Remaining(s)) return ShortRead(s);
  // Both the stored bytes and the decoded text are charged, because both are allocated.
  if (!Charge(set_, n)) return 1;
  std::vector<char> stored(n);
  if (n && s.ReadArray(reinterpret_cast<unsigned char*>(stored.data()), static_cast<LONG>(n))) return 1;
  // The stored count includes the terminator: the text is what precedes it
  // (bytes after an embedded zero included), in the section's code page.
  const unsigned codePage = TextCodePage(set_);
  const size_t terminator = PYXOLETerminatorSize(codePage);
  // In a UTF-16 section 2 bytes are dropped, so a count of 6 with bytes 'A',0,'B',0,0,0 decodes to
  // "AB". A count below the terminator size decodes to nothing.
  const std::string text = PYXOLEDecodeText(codePage, stored.data(), n >= terminator ? n - terminator : 0);
  if (!Charge(set_, text.size())) return 1;
  bytes_.assign(text.begin(), text.end());
  bytes_.push_back('\0');
  return 0;
}

int PYXOLEStringProperty::WriteValue(PYXOLEStream& s, unsigned short byteOrder) {
  const unsigned codePage = TextCodePage(set_);
  std::string stored;
  // The encoder puts a substitute in place of characters the code page lacks, and its false result
  // is not checked.
  PYXOLEEncodeText(codePage, std::string(bytes_.data(), bytes_.size() - 1), stored);
  stored.append(PYXOLETerminatorSize(codePage), '\0');
  // The count written includes the terminator: "AB" in page 1252 gives 3.
  const auto n = static_cast<ULONG>(stored.size());
  if (s.Write(n, byteOrder)) return 1;
  return s.WriteArray(reinterpret_cast<const unsigned char*>(stored.data()), static_cast<LONG>(n));
}

// ---- UTF-16 strings --------------------------------------------------------------------

PYXOLEWideStringProperty::PYXOLEWideStringProperty(PYXOLEPropertySet* set, DWORD type, ULONG offset)
    : PYXOLEProperty(set, type, offset), units_(1, 0) {}

// Copies UTF-16 units up to the first zero and then adds a terminator; no narrow conversion takes
// place.
PYXOLEProperty& PYXOLEWideStringProperty::operator=(const unsigned short* text) {
  units_.clear();
  if (text)
    for (; *text; ++text) units_.push_back(*text);
  units_.push_back(0);
  return *this;
}

void PYXOLEWideStringProperty::SetText(const std::string& text) {
  const std::u16string wide = PYXOLEToWide(text.c_str(), text.size());
  units_.assign(wide.begin(), wide.end());
  units_.push_back(0);
}

int PYXOLEWideStringProperty::ReadValue(PYXOLEStream& s, unsigned short byteOrder, int) {
  ULONG n = 0;
  if (s.Read(&n, byteOrder)) return 1;
  // n counts 2-byte units, so it is checked against half the bytes left.
  if (n > Remaining(s) / 2) return ShortRead(s);
  if (!Charge(set_, 2ULL * n)) return 1;
  std::vector<unsigned short> units(n);
  // Units take the order that matches whether reals are swapped, so a file with an unknown mark
  // reads its units high byte first.
  const unsigned short unitOrder = SwapReals(byteOrder) ? PYX_BIG_ENDIAN : PYX_LITTLE_ENDIAN;
  for (ULONG i = 0; i < n; ++i)
    if (s.Read(&units[i], unitOrder)) return 1;
  // A terminator is added when the stored units lack one, so units_ always ends in 0.
  if (units.empty() || units.back() != 0) units.push_back(0);
  units_ = std::move(units);
  return 0;
}

int PYXOLEWideStringProperty::WriteValue(PYXOLEStream& s, unsigned short byteOrder) {
  // The count written includes the terminating unit.
  if (s.Write(static_cast<ULONG>(units_.size()), byteOrder)) return 1;
  const unsigned short unitOrder = SwapReals(byteOrder) ? PYX_BIG_ENDIAN : PYX_LITTLE_ENDIAN;
  for (unsigned short u : units_)
    if (s.Write(u, unitOrder)) return 1;
  return 0;
}

// ---- FILETIME ------------------------------------------------------------------------------

namespace {

// A file time counts 100-nanosecond ticks from 1601; this is the number of seconds from 1601 to
// 1970.
constexpr LONGLONG kSecondsTo1970 = 11644473600LL;
constexpr ULONGLONG kTicksPerSecond = 10000000ULL;

// Whole seconds since 1970, rounded down, of a file time.
LONGLONG SecondsOf(ULONGLONG fileTime) {
  const ULONGLONG epoch = PYXOLEFileTimeProperty::kEpochDifference;
  if (fileTime >= epoch) return static_cast<LONGLONG>((fileTime - epoch) / kTicksPerSecond);
  // Times before 1970 round toward negative infinity: one tick before the epoch gives (1 +
  // 9999999) / 10000000 = 1, so -1 second.
  return -static_cast<LONGLONG>((epoch - fileTime + kTicksPerSecond - 1) / kTicksPerSecond);
}

// The file time of whole seconds since 1970, kept within what a file time can hold.
ULONGLONG FileTimeOf(LONGLONG seconds) {
  // kMax is the last second whose tick count still fits in 64 bits once the seconds back to 1601
  // are added; seconds before 1601 clamp to file time 0.
  constexpr LONGLONG kMax = static_cast<LONGLONG>(~0ULL / kTicksPerSecond) - kSecondsTo1970;
  seconds = std::clamp(seconds, -kSecondsTo1970, kMax);
  return static_cast<ULONGLONG>(seconds + kSecondsTo1970) * kTicksPerSecond;
}

}  // namespace

void PYXOLEFileTimeProperty::SetFileTime(ULONGLONG fileTime) {
  fileTime_ = fileTime;
  // Both forms are kept: the exact ticks and the whole seconds.
  seconds_ = SecondsOf(fileTime);
}

void PYXOLEFileTimeProperty::SetInt(LONGLONG v) {
  seconds_ = v;
  fileTime_ = FileTimeOf(v);
}

int PYXOLEFileTimeProperty::ReadValue(PYXOLEStream& s, unsigned short byteOrder, int) {
  ULONG low = 0, high = 0;
  if (s.Read(&low, byteOrder) || s.Read(&high, byteOrder)) return 1;
  // The low 32-bit half comes first, then the high half, each in the byte order, whatever the
  // file's order.
  SetFileTime(static_cast<ULONGLONG>(high) << 32 | low);
  return 0;
}

int PYXOLEFileTimeProperty::WriteValue(PYXOLEStream& s, unsigned short byteOrder) {
  // The time written is that of the held seconds.
  fileTime_ = FileTimeOf(seconds_);
  // Sub-second ticks read from a file are dropped on write, so 1.5 s after 1970 is written back as
  // exactly 1 s.
  return s.Write(static_cast<ULONG>(fileTime_), byteOrder) || s.Write(static_cast<ULONG>(fileTime_ >> 32), byteOrder)
             ? 1
             : 0;
}

// ---- BLOB ------------------------------------------------------------------------------------

void PYXOLEBlobProperty::setContents(const char* data, LONG count) {
  auto& bytes = blob_.Bytes();
  // A null pointer or a count of zero or less empties the blob.
  if (!data || count <= 0) {
    bytes.clear();
    return;
  }
  bytes.assign(data, data + count);
}

void PYXOLEBlobProperty::getContents(char*& data, LONG& count) {
  auto& bytes = blob_.Bytes();
  // The pointer refers to the blob's own buffer; it stays valid only until the contents change,
  // and it may be null when the blob is empty.
  data = reinterpret_cast<char*>(bytes.data());
  count = static_cast<LONG>(bytes.size());
}

int PYXOLEBlobProperty::ReadValue(PYXOLEStream& s, unsigned short byteOrder, int) {
  ULONG n = 0;
  if (s.Read(&n, byteOrder)) return 1;
  // The length is checked against the bytes left and charged before allocating; the old contents
  // are replaced only after the whole read succeeds.
  if (n > Remaining(s)) return ShortRead(s);
  if (!Charge(set_, n)) return 1;
  std::vector<unsigned char> bytes(n);
  if (n && s.ReadArray(bytes.data(), static_cast<LONG>(n))) return 1;
  blob_.Bytes() = std::move(bytes);
  return 0;
}

int PYXOLEBlobProperty::WriteValue(PYXOLEStream& s, unsigned short byteOrder) {
  const auto& bytes = blob_.Bytes();
  if (s.Write(static_cast<ULONG>(bytes.size()), byteOrder)) return 1;
  return bytes.empty() ? 0 : s.WriteArray(bytes.data(), static_cast<LONG>(bytes.size()));
}

// ---- VT_CF -----------------------------------------------------------------------------------

void PYXOLEClipboardProperty::Clear() {
  // Resets every part of the value, so no field of an earlier value outlives a later read.
  tag_ = 0;
  format_ = 0;
  formatGuid_ = GUID_NULL;
  formatName_.clear();
  data_.clear();
}

void PYXOLEClipboardProperty::setContents(const char* data, LONG count) {
  Clear();
  // Contents set this way are always tagged as a Windows format with the DIB format code.
  tag_ = kTagWindows;
  format_ = kFormatDib;
  if (data && count > 0) data_.assign(data, data + count);
}

void PYXOLEClipboardProperty::getContents(char*& data, LONG& count) {
  data = reinterpret_cast<char*>(data_.data());
  count = static_cast<LONG>(data_.size());
}

int PYXOLEClipboardProperty::ReadValue(PYXOLEStream& s, unsigned short byteOrder, int) {
  Clear();
  ULONG size = 0, tag = 0;
  if (s.Read(&size, byteOrder) || s.Read(&tag, byteOrder)) return 1;
  // The size counts the tag and what follows it.
  if (size < 4 || size - 4 > Remaining(s)) return ShortRead(s);
  if (!Charge(set_, size)) return 1;
  ULONG header = 4;
  // The tag selects the header: a 4-byte format for Windows or Mac tags (8 bytes with the tag), a
  // 16-byte GUID for a format identifier (20), a name of tag bytes for any other nonzero tag (4 +
  // tag), and nothing for tag 0.
  if (tag == kTagWindows || tag == kTagMac) {
    if (size < 8 || s.Read(&format_, byteOrder)) return 1;
    header = 8;
  } else if (tag == kTagFmtid) {
    if (size < 20 || s.Read(&formatGuid_, byteOrder)) return 1;
    header = 20;
  } else if (tag != 0) {
    // The name length must fit within the size left after the tag.
    if (tag > size - 4) return ShortRead(s);
    formatName_.resize(tag);
    if (s.ReadArray(formatName_.data(), static_cast<LONG>(tag))) return 1;
    header = 4 + tag;
  }
  tag_ = tag;
  // The data is what the size leaves after the header: size 12 with a Windows tag gives 4 data
  // bytes.
  data_.resize(size - header);
  if (!data_.empty() && s.ReadArray(data_.data(), static_cast<LONG>(data_.size()))) return 1;
  return 0;
}

int PYXOLEClipboardProperty::WriteValue(PYXOLEStream& s, unsigned short byteOrder) {
  // The header is measured the same way as on read, so the size written matches what a later read
  // expects.
  ULONG header = 4;
  if (tag_ == kTagWindows || tag_ == kTagMac) {
    header = 8;
  } else if (tag_ == kTagFmtid) {
    header = 20;
  } else if (tag_ != 0) {
    header = 4 + static_cast<ULONG>(formatName_.size());
  }
  if (s.Write(static_cast<ULONG>(data_.size() + header), byteOrder) || s.Write(tag_, byteOrder)) return 1;
  if (tag_ == kTagWindows || tag_ == kTagMac) {
    if (s.Write(format_, byteOrder)) return 1;
  } else if (tag_ == kTagFmtid) {
    if (s.Write(formatGuid_, byteOrder)) return 1;
  } else if (!formatName_.empty()) {
    if (s.WriteArray(formatName_.data(), static_cast<LONG>(formatName_.size()))) return 1;
  }
  return data_.empty() ? 0 : s.WriteArray(data_.data(), static_cast<LONG>(data_.size()));
}

// ---- VT_CLSID -------------------------------------------------------------------------------

int PYXOLEClsidProperty::ReadValue(PYXOLEStream& s, unsigned short byteOrder, int) {
  // The GUID goes through the stream's byte-order aware form.
  return s.Read(&value_, byteOrder);
}

int PYXOLEClsidProperty::WriteValue(PYXOLEStream& s, unsigned short byteOrder) { return s.Write(value_, byteOrder); }

// ---- VT_VARIANT ----------------------------------------------------------------------------

PYXOLEVariantProperty::PYXOLEVariantProperty(PYXOLEPropertySet* set, DWORD type, ULONG offset)
    : PYXOLEProperty(set, type, offset) {
  // A new variant holds an empty value, so forwarded calls always find an inner value.
  inner_ = PYXOLEMakeProperty(VT_EMPTY, set, nullptr, PYX_NO_OFFSET);
}

PYXOLEVariantProperty::~PYXOLEVariantProperty() { delete inner_; }

bool PYXOLEVariantProperty::SetInnerType(DWORD type) {
  // A variant cannot hold a bare variant; on any refusal the old inner value stays.
  if (type == VT_VARIANT) return false;
  PYXOLEProperty* fresh = PYXOLEMakeProperty(type, set_, nullptr, PYX_NO_OFFSET);
  if (!fresh) return false;
  delete inner_;
  inner_ = fresh;
  return true;
}

void PYXOLEVariantProperty::Clear() {
  if (inner_) inner_->Clear();
}

PYXOLEProperty& PYXOLEVariantProperty::operator=(const unsigned short* v) {
  if (inner_) *inner_ = v;
  return *this;
}
PYXOLEProperty& PYXOLEVariantProperty::operator=(const char* v) {
  if (inner_) *inner_ = v;
  return *this;
}
void PYXOLEVariantProperty::SetInt(LONGLONG v) {
  if (inner_) inner_->SetInt(v);
}
void PYXOLEVariantProperty::SetReal(double v) {
  if (inner_) inner_->SetReal(v);
}

int PYXOLEVariantProperty::ReadValue(PYXOLEStream& s, unsigned short byteOrder, int depth) {
  ULONG type = 0;
  if (s.Read(&type, PYX_LITTLE_ENDIAN)) return 1;
  // A variant holds a plain value or a vector, never another bare variant.
  if (type == VT_VARIANT || depth >= kMaxDepth) return 1;
  // An unknown type costs 0 here and then cannot be made, so the read answers 1.
  if (!Charge(set_, PYXOLEPropertyObjectCost(type))) return 1;
  PYXOLEProperty* fresh = PYXOLEMakeProperty(type, set_, nullptr, PYX_NO_OFFSET);
  if (!fresh) return 1;
  // The old inner value is replaced only once a new one exists; a failing inner read leaves the
  // new, partly read value in place.
  delete inner_;
  inner_ = fresh;
  // Depth grows by one for each nested variant or vector, which bounds recursion at kMaxDepth.
  return inner_->ReadValue(s, byteOrder, depth + 1);
}

int PYXOLEVariantProperty::WriteValue(PYXOLEStream& s, unsigned short byteOrder) {
  // With no inner value, an empty type is written followed by a zero 4-byte word.
  if (!inner_) return s.Write(static_cast<ULONG>(VT_EMPTY), PYX_LITTLE_ENDIAN) || s.Write(ULONG{0}, byteOrder);
  if (s.Write(static_cast<ULONG>(inner_->Type()), PYX_LITTLE_ENDIAN)) return 1;
  // The inner value gets no fill of its own; a vector of variants pads after each element.
  return inner_->WriteValue(s, byteOrder);
}

// ---- VT_VECTOR ------------------------------------------------------------------------------

PYXOLEVectorProperty::PYXOLEVectorProperty(PYXOLEPropertySet* set, DWORD type, ULONG offset)
    : PYXOLEProperty(set, type, offset) {}

// The vector owns its elements and deletes them with itself.
PYXOLEVectorProperty::~PYXOLEVectorProperty() { Clear(); }

void PYXOLEVectorProperty::Clear() {
  for (PYXOLEProperty* e : elements_) delete e;
  elements_.clear();
}

bool PYXOLEVectorProperty::Packed() const {
  const DWORD t = ElementType();
  // These types are stored back to back with no fill after each element; the fill after the whole
  // value comes from Read or Write.
  return t == VT_I1 || t == VT_UI1 || t == VT_I2 || t == VT_UI2;
}

PYXOLEProperty* PYXOLEVectorProperty::operator[](int index) {
  // An index out of range answers null instead of failing.
  if (index < 0 || static_cast<size_t>(index) >= elements_.size()) return nullptr;
  return elements_[static_cast<size_t>(index)];
}

bool PYXOLEVectorProperty::SetCount(ULONG count) {
  try {
    // Shrinking deletes the extra elements from the end; growing makes new empty elements of the
    // element type.
    while (elements_.size() > count) {
      delete elements_.back();
      elements_.pop_back();
    }
    elements_.reserve(count);
    while (elements_.size() < count) {
      PYXOLEProperty* e = PYXOLEMakeProperty(ElementType(), set_, nullptr, PYX_NO_OFFSET);
      // A failed creation leaves the elements made so far in place.
      if (!e) return false;
      elements_.push_back(e);
    }
  } catch (...) {
    // reserve or push_back can throw, and that is noted as memory exhaustion.
    PYXNoteOutOfMemory();
    return false;
  }
  return true;
}

int PYXOLEVectorProperty::ReadValue(PYXOLEStream& s, unsigned short byteOrder, int depth) {
  Clear();
  ULONG count = 0;
  if (s.Read(&count, byteOrder)) return 1;
  // The count is read before the depth check, so a refused read has already consumed it.
  if (depth >= kMaxDepth) return 1;
  // Every element takes at least one byte (two for VT_I2 and VT_UI2, four
  // when padded), so a count the stream cannot hold is refused before allocating.
  const DWORD t = ElementType();
  const LONGLONG minimum = t == VT_I1 || t == VT_UI1 || t == VT_NULL ? 1 : Packed() ? 2 : 4;
  // For example, 1000 VT_I4 elements need at least 4000 bytes left; counts above kMaxElements are
  // refused whatever the stream holds.
  if (count > kMaxElements || static_cast<LONGLONG>(count) * minimum > Remaining(s)) return ShortRead(s);
  // Every element is an object of its own behind a pointer: that is what the
  // read costs, whatever few bytes the element takes in the stream.
  if (!Charge(set_, static_cast<ULONGLONG>(count) * (sizeof(PYXOLEProperty*) + PYXOLEPropertyObjectCost(t))))
    return 1;
  if (!SetCount(count)) return 1;
  for (PYXOLEProperty* e : elements_) {
    if (e->ReadValue(s, byteOrder, depth + 1)) return 1;
    // Each element that is not packed is padded to a multiple of 4 from the stream offset; an
    // element ending 1 byte past a multiple of 4 is followed by 3 fill bytes.
    if (!Packed()) SkipFill(s);
  }
  return 0;
}

int PYXOLEVectorProperty::WriteValue(PYXOLEStream& s, unsigned short byteOrder) {
  if (s.Write(static_cast<ULONG>(elements_.size()), byteOrder)) return 1;
  for (PYXOLEProperty* e : elements_) {
    if (e->WriteValue(s, byteOrder)) return 1;
    // Writing mirrors reading, with fill after each element that is not packed.
    if (!Packed() && WriteFill(s)) return 1;
  }
  return 0;
}

// ---- dictionary -------------------------------------------------------------------------------

PYXOLEDictionary::PYXOLEDictionary(PYXOLEPropertySet* set, ULONG offset) : PYXOLEProperty(set, VT_EMPTY, offset) {}

// An id already present has its name replaced; otherwise a new entry is added. A null name stores
// an empty one.
void PYXOLEDictionary::SetName(ULONG id, const char* name) {
  std::vector<char> bytes;
  if (name) bytes.assign(name, name + std::strlen(name));
  bytes.push_back('\0');
  for (Entry& e : entries_) {
    if (e.id == id) {
      e.name = std::move(bytes);
      return;
    }
  }
  entries_.push_back(Entry{id, std::move(bytes)});
}

int PYXOLEDictionary::Read() {
  // Unlike other properties, a dictionary has no type tag to check.
  if (!set_ || offset_ == PYX_NO_OFFSET || offset_ > static_cast<ULONG>(std::numeric_limits<LONG>::max())) return 1;
  if (set_->Seek(static_cast<LONG>(offset_))) return 1;
  if (ReadValue(*set_, set_->FileByteOrder(), 0)) return 1;
  SkipFill(*set_);
  return 0;
}

int PYXOLEDictionary::Write() {
  if (!set_) return 1;
  offset_ = static_cast<ULONG>(set_->CurrentOffset());
  if (WriteValue(*set_, set_->FileByteOrder())) return 1;
  return WriteFill(*set_);
}

unsigned char* PYXOLEDictionary::Serialize(ULONG& size) {
  size = 0;
  PYXOLEBlobObject sink;
  // Only the entries are serialized, with no tag and no fill.
  if (WriteValue(sink, set_ ? set_->FileByteOrder() : PYX_LITTLE_ENDIAN)) return nullptr;
  auto* out = new (pyxNoThrow) unsigned char[sink.Bytes().size() + 1];
  if (!out) return nullptr;
  std::memcpy(out, sink.Bytes().data(), sink.Bytes().size());
  size = static_cast<ULONG>(sink.Bytes().size());
  return out;
}

// Names are in the section's code page. In UTF-16 sections the length counts
// characters (terminator included) and each entry is padded to 4 bytes;
// otherwise the length counts bytes and entries follow one another.
int PYXOLEDictionary::ReadValue(PYXOLEStream& s, unsigned short byteOrder, int) {
  entries_.clear();
  ULONG count = 0;
  if (s.Read(&count, byteOrder)) return 1;
  // Each entry takes at least 8 bytes (its id and its length), so a count the stream cannot hold
  // is refused before anything is charged.
  if (static_cast<LONGLONG>(count) * 8 > Remaining(s)) return ShortRead(s);
  if (!Charge(set_, static_cast<ULONGLONG>(count) * (sizeof(Entry) + PYX_ALLOCATION_OVERHEAD))) return 1;
  const unsigned codePage = TextCodePage(set_);
  // The unit is the size of one counted character.
  const ULONGLONG unit = codePage == PYX_CP_UTF16 ? 2 : 1;
  for (ULONG i = 0; i < count; ++i) {
    Entry e{};
    ULONG length = 0;
    if (s.Read(&e.id, byteOrder) || s.Read(&length, byteOrder)) return 1;
    const ULONGLONG bytes = unit * length;
    // For example, a UTF-16 length of 3 means 6 bytes, checked against the bytes left before
    // allocating.
    if (bytes > static_cast<ULONGLONG>(Remaining(s))) return ShortRead(s);
    if (!Charge(set_, bytes)) return 1;
    std::vector<char> stored(static_cast<size_t>(bytes));
    if (bytes && s.ReadArray(reinterpret_cast<unsigned char*>(stored.data()), static_cast<LONG>(bytes))) return 1;
    // In UTF-16 sections each entry is padded to a multiple of 4, counted from the stream offset.
    if (unit == 2) SkipFill(s);
    // The last unit, the terminator, is dropped; a length of 0 decodes to nothing.
    const std::string text = PYXOLEDecodeText(codePage, stored.data(), bytes >= unit ? stored.size() - unit : 0);
    if (!Charge(set_, text.size())) return 1;
    e.name.assign(text.begin(), text.end());
    e.name.push_back('\0');
    entries_.push_back(std::move(e));
  }
  return 0;
}

int PYXOLEDictionary::WriteValue(PYXOLEStream& s, unsigned short byteOrder) {
  if (s.Write(static_cast<ULONG>(entries_.size()), byteOrder)) return 1;
  const unsigned codePage = TextCodePage(set_);
  const size_t unit = codePage == PYX_CP_UTF16 ? 2 : 1;
  for (const Entry& e : entries_) {
    std::string stored;
    PYXOLEEncodeText(codePage, std::string(e.name.data(), e.name.size() - 1), stored);
    stored.append(unit, '\0');
    // The length counts units including the terminator: "Ab" is written as 3 bytes with length 3
    // in page 1252, and as 6 bytes with length 3 in UTF-16, followed by fill.
    if (s.Write(e.id, byteOrder) || s.Write(static_cast<ULONG>(stored.size() / unit), byteOrder) ||
        s.WriteArray(reinterpret_cast<const unsigned char*>(stored.data()), static_cast<LONG>(stored.size())))
      return 1;
    if (unit == 2 && WriteFill(s)) return 1;
  }
  return 0;
}

// ---- factory -----------------------------------------------------------------------------------

size_t PYXOLEPropertyObjectCost(DWORD type) {
  constexpr size_t kOverhead = PYX_ALLOCATION_OVERHEAD;
  // Bits above the vector flag and the 12-bit base type mark a type with no value class, which
  // costs 0.
  if (type & ~static_cast<DWORD>(0x1FFF)) return 0;
  // For a vector only the vector object itself is counted; its elements are charged by count when
  // read.
  if (type & VT_VECTOR) return sizeof(PYXOLEVectorProperty) + kOverhead;
  switch (type) {
    case VT_EMPTY:
    case VT_I2:
    case VT_I4:
    case VT_BOOL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
      return sizeof(PYXOLEIntegerProperty) + kOverhead;
    case VT_NULL:
      return sizeof(PYXOLENullProperty) + kOverhead;
    case VT_R4:
      return sizeof(PYXOLEFloatProperty) + kOverhead;
    case VT_R8:
    case VT_DATE:
      return sizeof(PYXOLEDoubleProperty) + kOverhead;
    case VT_CY:
    case VT_I8:
      return sizeof(PYXOLEInt64Property) + kOverhead;
    case VT_BSTR:
    case VT_LPSTR:
    case VT_STREAM:
    case VT_STORAGE:
      return sizeof(PYXOLEStringProperty) + 2 * kOverhead;  // and its terminator's buffer
    case VT_VARIANT:
      return sizeof(PYXOLEVariantProperty) + kOverhead + PYXOLEPropertyObjectCost(VT_EMPTY);  // and its inner value
    case VT_LPWSTR:
      return sizeof(PYXOLEWideStringProperty) + 2 * kOverhead;
    case VT_FILETIME:
      return sizeof(PYXOLEFileTimeProperty) + kOverhead;
    case VT_BLOB:
      return sizeof(PYXOLEBlobProperty) + kOverhead;
    case VT_CF:
      return sizeof(PYXOLEClipboardProperty) + kOverhead;
    case VT_CLSID:
      return sizeof(PYXOLEClsidProperty) + kOverhead;
    // Unknown types cost 0, which matches PYXOLEMakeProperty refusing them.
    default:
      return 0;
  }
}

PYXOLEProperty* PYXOLEMakeProperty(DWORD type, PYXOLEPropertySet* set, PYXOLEPropSection*, ULONG offset) {
  if (type & ~static_cast<DWORD>(0x1FFF)) return nullptr;
  if (type & VT_VECTOR) {
    // The vector flag is masked off, so an element is never a vector itself.
    const DWORD element = type & 0x0FFF;
    // Only element types that have a value class make a vector.
    PYXOLEProperty* probe = PYXOLEMakeProperty(element, set, nullptr, PYX_NO_OFFSET);
    if (!probe) return nullptr;
    // The probe only tests the element type and is deleted at once; if the probe cannot be
    // allocated, the vector is refused too.
    delete probe;
    // Null when memory runs out, with the shortage noted.
    return new (pyxNoThrow) PYXOLEVectorProperty(set, type, offset);
  }
  switch (type) {
    case VT_EMPTY:
    case VT_I2:
    case VT_I4:
    case VT_BOOL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
      return new (pyxNoThrow) PYXOLEIntegerProperty(set, type, offset);
    case VT_NULL:
      return new (pyxNoThrow) PYXOLENullProperty(set, type, offset);
    case VT_R4:
      return new (pyxNoThrow) PYXOLEFloatProperty(set, type, offset);
    case VT_R8:
    case VT_DATE:
      return new (pyxNoThrow) PYXOLEDoubleProperty(set, type, offset);
    case VT_CY:
    case VT_I8:
      return new (pyxNoThrow) PYXOLEInt64Property(set, type, offset);
    case VT_BSTR:
    case VT_LPSTR:
    case VT_STREAM:
    case VT_STORAGE:
      return new (pyxNoThrow) PYXOLEStringProperty(set, type, offset);
    case VT_VARIANT:
      return new (pyxNoThrow) PYXOLEVariantProperty(set, type, offset);
    case VT_LPWSTR:
      return new (pyxNoThrow) PYXOLEWideStringProperty(set, type, offset);
    case VT_FILETIME:
      return new (pyxNoThrow) PYXOLEFileTimeProperty(set, type, offset);
    case VT_BLOB:
      return new (pyxNoThrow) PYXOLEBlobProperty(set, type, offset);
    case VT_CF:
      return new (pyxNoThrow) PYXOLEClipboardProperty(set, type, offset);
    case VT_CLSID:
      return new (pyxNoThrow) PYXOLEClsidProperty(set, type, offset);
    default:
      // Types without a value class answer null.
      return nullptr;
  }
}
