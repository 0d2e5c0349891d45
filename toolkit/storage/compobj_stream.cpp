/*
 * Reads and writes the CompObj stream layout: a header with the class identifier, then the 8-bit
 * user type, clipboard-format text and program identifier, then an optional marker followed by
 * UTF-16 forms of those three. The reading constructor parses everything through ReadAll, while
 * the other constructors only fill fields in memory. Setters and getters work on those fields.
 * Commit rewrites the whole stream from offset 0 out of whatever they hold, converting the 8-bit
 * forms where no UTF-16 form was set.
 */
#include "toolkit/storage/compobj_stream.h"

#include <cstring>
#include <new>
#include <vector>

#include "toolkit/storage/ole_text.h"
#include "toolkit/storage/out_of_memory.h"

namespace {

constexpr const char* kWhere = " in PYXOLECompObjStream::PYXOLECompObjStream.";

PYXOLEError* NewError(LONG code, const char* text) {
  return PYXOLENewError(code, (std::string(text) + kWhere).c_str());
}

char* NewCopy(const std::string& s) {
  char* out = new (pyxNoThrow) char[s.size() + 1];
  if (out) std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

unsigned short* NewCopy(const std::vector<unsigned short>& s) {
  auto* out = new (pyxNoThrow) unsigned short[s.size() + 1];
  if (!out) return nullptr;
  for (size_t i = 0; i < s.size(); ++i) out[i] = s[i];
  out[s.size()] = 0;
  return out;
}

std::vector<unsigned short> WideFrom(const unsigned short* text) {
  std::vector<unsigned short> out;
  if (text)
    for (; *text; ++text) out.push_back(*text);
  return out;
}

}  // namespace

// Defaults for a new stream made without explicit names; the class identifier stays null until
// set.
PYXOLECompObjStream::PYXOLECompObjStream(PYXOLEStorage* storage, IStream* stream)
    : PYXOLEFileStream(storage, stream, 0), programId_("VORN_ToolKit"), userType_("FlashPix Object") {}

PYXOLECompObjStream::PYXOLECompObjStream(PYXOLEStorage* storage, IStream* stream, const GUID& clsid,
                                         const char* programId, const char* userType, PYXOLEError*& error)
    : PYXOLEFileStream(storage, stream, 0), clsid_(clsid) {
  error = nullptr;
  if (programId) programId_ = programId;
  if (userType) userType_ = userType;
  // A null argument leaves that field at its default and still reports an error, whose text names
  // the program identifier even when only the user type was null.
  if (!programId || !userType) error = NewError(PYX_ERR_STORAGE, "NULL ProgramID");
}

PYXOLECompObjStream::PYXOLECompObjStream(PYXOLEStorage* storage, IStream* stream, GUID* clsid, char*& programId,
                                         char*& userType, PYXOLEError*& error)
    : PYXOLEFileStream(storage, stream, 0) {
  programId = nullptr;
  userType = nullptr;
  error = ReadAll(clsid, programId, userType);
}

PYXOLECompObjStream::~PYXOLECompObjStream() = default;

int PYXOLECompObjStream::ReadNarrow(std::optional<std::string>& out, LONG end) {
  ULONG n = 0;
  if (Read(&n, PYX_LITTLE_ENDIAN)) return 1;
  // A zero length leaves out absent, which ReadAll hands back to the caller as a null copy.
  if (n == 0) return 0;
  // A length beyond the stream's end is a short read; nothing is allocated for it.
  if (n > static_cast<ULONG>(end - CurrentOffset())) return FailStatus(PYX_E_SHORTREAD);
  std::string bytes(n, '\0');
  if (ReadArray(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<LONG>(n))) return 1;
  // The last stored byte is forced to zero and c_str stops at the first zero, so a length of 5
  // holding "ab\0cd" yields "ab".
  bytes[n - 1] = '\0';
  out = std::string(bytes.c_str());
  return 0;
}

int PYXOLECompObjStream::ReadWide(std::optional<Wide>& out, LONG end) {
  ULONG bytes = 0;
  if (Read(&bytes, PYX_LITTLE_ENDIAN)) return 1;
  // Only whole 16-bit units count; a byte length of 10 gives 5 units, and the last of them is then
  // overwritten with zero.
  const ULONG units = bytes / 2;
  if (units == 0) return 0;
  if (units * 2 > static_cast<ULONG>(end - CurrentOffset())) return FailStatus(PYX_E_SHORTREAD);
  // The whole string in one read, then its little-endian units.
  std::vector<unsigned char> raw(static_cast<size_t>(units) * 2);
  if (ReadArray(raw.data(), static_cast<LONG>(raw.size()))) return 1;
  Wide text(units);
  for (ULONG i = 0; i < units; ++i) text[i] = static_cast<unsigned short>(raw[2 * i] | (raw[2 * i + 1] << 8));
  text[units - 1] = 0;
  // held keeps only the units before the first zero, dropping the terminator and anything after an
  // early zero.
  Wide held;
  for (unsigned short u : text) {
    if (!u) break;
    held.push_back(u);
  }
  out = std::move(held);
  return 0;
}

PYXOLEError* PYXOLECompObjStream::ReadAll(GUID* clsid, char*& programId, char*& userType) {
  // The end offset bounds every length read below, so a corrupt length fails as a short read
  // before anything is allocated.
  const LONG end = GetEndOfFile();
  // A stream that already carries an error reports a copy of it and parses nothing.
  if (const PYXOLEError* e = PeekError()) return PYXOLECopyError(e);
  PYXOLEError* result = nullptr;
  unsigned short one = 0, marker = 0;
  ULONG version = 0, minusOne = 0;
  GUID headerClsid{};
  char clipboard[1024] = {};
  GUID parsed{};

  if (Seek(0) || Read(&one, PYX_LITTLE_ENDIAN) || Read(&marker, PYX_LITTLE_ENDIAN) ||
      Read(&version, PYX_LITTLE_ENDIAN) || Read(&minusOne, PYX_LITTLE_ENDIAN) ||
      Read(&headerClsid, PYX_LITTLE_ENDIAN)) {
    result = Error();
    goto done;
  }
  // The header must hold 1, the little-endian mark, the expected version and an all-ones word; the
  // class identifier is taken only after all four match.
  if (one != 1 || marker != PYX_LITTLE_ENDIAN || version != kVersion || minusOne != 0xFFFFFFFF) {
    result = NewError(PYX_ERR_COMPOBJ_HEADER, "Bad header");
    goto done;
  }
  clsid_ = headerClsid;
  if (ReadNarrow(userType_, end)) {
    result = Error();
    goto done;
  }
  {
    ULONG m = 0;
    if (Read(&m, PYX_LITTLE_ENDIAN)) {
      result = Error();
      goto done;
    }
    // The clipboard text goes into a 1024-byte buffer whose last read byte becomes the terminator,
    // so up to 1023 bytes are accepted.
    if (m > 1023) {
      result = NewError(PYX_ERR_COMPOBJ_CLIPFORMAT, "The guid length (ASCII) is much too large");
      goto done;
    }
    if (m > 0) {
      if (ReadArray(reinterpret_cast<unsigned char*>(clipboard), static_cast<LONG>(m))) {
        result = Error();
        goto done;
      }
      clipboard[m - 1] = '\0';
    }
  }
  if (ReadNarrow(programId_, end)) {
    result = Error();
    goto done;
  }
  // The clipboard text must parse as a class identifier, and that value replaces the header's and
  // is the one reported through clsid.
  if (!PYXOLEStringToGuid(clipboard, parsed)) {
    result = NewError(PYX_ERR_COMPOBJ_CLIPFORMAT, "Can't convert string to a GUID");
    goto done;
  }
  clsid_ = parsed;
  if (clsid) *clsid = clsid_;
  {
    ULONG unicode = 0;
    // Older writers end the stream before the UTF-16 forms.
    if (Read(&unicode, PYX_LITTLE_ENDIAN)) {
      // Clearing the failed read's error lets such a stream succeed with only its 8-bit forms.
      ClearError();
      goto done;
    }
    if (unicode != kUnicodeMarker) {
      result = NewError(PYX_ERR_COMPOBJ_UNICODE, "Bad UNICODE magic number");
      goto done;
    }
  }
  if (ReadWide(userTypeWide_, end)) {
    result = Error();
    goto done;
  }
  {
    ULONG bytes = 0;
    if (Read(&bytes, PYX_LITTLE_ENDIAN)) {
      result = Error();
      goto done;
    }
    // A UTF-16 clipboard length over 1023 bytes ends parsing without an error, and the program
    // identifier's UTF-16 form is left unread.
    if (bytes > 1023) goto done;
    unsigned char skip[1024];
    // The UTF-16 clipboard text is read only to skip it; an odd byte count skips one byte less, so
    // 7 skips 6.
    if (bytes / 2 > 0 && ReadArray(skip, static_cast<LONG>(bytes / 2 * 2))) {
      result = Error();
      goto done;
    }
  }
  if (ReadWide(programIdWide_, end)) result = Error();

done:
  // Reached on success and on every failure, so fields parsed before an error still come back to
  // the caller, while a field never read comes back null.
  if (userType_) userType = NewCopy(*userType_);
  if (programId_) programId = NewCopy(*programId_);
  return result;
}

int PYXOLECompObjStream::WriteWide(const std::optional<Wide>& wide, const std::optional<std::string>& narrow) {
  Wide units;
  if (wide) {
    units = *wide;
  } else if (narrow) {
    // The 8-bit form is in the system code page; its UTF-16 form is its conversion.
    const std::u16string converted = PYXOLEToWide(narrow->c_str());
    units.assign(converted.begin(), converted.end());
  }
  // The terminator counts in the written length, so "ab" is stored as length 6 followed by three
  // units; with neither form held, only the terminator is written.
  units.push_back(0);
  if (Write(static_cast<ULONG>(units.size() * 2), PYX_LITTLE_ENDIAN)) return 1;
  for (unsigned short u : units)
    if (Write(u, PYX_LITTLE_ENDIAN)) return 1;
  return 0;
}

int PYXOLECompObjStream::Commit(PYXOLEError*& error) {
  error = nullptr;
  // An absent 8-bit field is written as length 1 followed by a single zero byte.
  auto writeNarrow = [this](const std::optional<std::string>& text) {
    const std::string bytes = text ? *text : std::string();
    return Write(static_cast<ULONG>(bytes.size() + 1), PYX_LITTLE_ENDIAN) ||
           WriteArray(reinterpret_cast<const unsigned char*>(bytes.c_str()), static_cast<LONG>(bytes.size() + 1));
  };
  // The clipboard-format text: the registry form of the class identifier and two zero bytes.
  const std::string registry = PYXOLEGuidToString(clsid_);
  std::string clipboard = registry;
  clipboard.push_back('\0');
  clipboard.push_back('\0');

  // Fields go out in the order ReadAll expects; the first failed write stops the chain and its
  // error is returned.
  if (Seek(0) || Write(static_cast<unsigned short>(1), PYX_LITTLE_ENDIAN) ||
      Write(PYX_LITTLE_ENDIAN, PYX_LITTLE_ENDIAN) || Write(kVersion, PYX_LITTLE_ENDIAN) ||
      Write(static_cast<ULONG>(0xFFFFFFFF), PYX_LITTLE_ENDIAN) || Write(clsid_, PYX_LITTLE_ENDIAN) ||
      writeNarrow(userType_) || Write(static_cast<ULONG>(clipboard.size()), PYX_LITTLE_ENDIAN) ||
      WriteArray(reinterpret_cast<const unsigned char*>(clipboard.data()), static_cast<LONG>(clipboard.size())) ||
      writeNarrow(programId_) || Write(kUnicodeMarker, PYX_LITTLE_ENDIAN) || WriteWide(userTypeWide_, userType_) ||
      Write(static_cast<ULONG>(clipboard.size() * 2), PYX_LITTLE_ENDIAN)) {
    error = Error();
    return 1;
  }
  // The UTF-16 clipboard form is the 8-bit text with each byte widened to one unit, both trailing
  // zeros included, which matches the byte count written just before.
  for (char c : clipboard) {
    if (Write(static_cast<unsigned short>(static_cast<signed char>(c)), PYX_LITTLE_ENDIAN)) {
      error = Error();
      return 1;
    }
  }
  if (WriteWide(programIdWide_, programId_)) {
    error = Error();
    return 1;
  }
  // The base stream is committed only after every field has been written.
  return PYXOLEFileStream::Commit(error);
}

// Null leaves the UTF-16 form present but empty, so Commit writes an empty string instead of
// converting the 8-bit form.
void PYXOLECompObjStream::SetProgramID(const unsigned short* programId) { programIdWide_ = WideFrom(programId); }
void PYXOLECompObjStream::SetProgramID(const char* programId) { programId_ = programId ? programId : ""; }
void PYXOLECompObjStream::GetProgramID(unsigned short*& programId) {
  // An absent field is copied as the empty string, so a null result means only that allocation
  // failed.
  programId = NewCopy(programIdWide_ ? *programIdWide_ : Wide());
}
void PYXOLECompObjStream::GetProgramID(char*& programId) { programId = NewCopy(programId_ ? *programId_ : ""); }
void PYXOLECompObjStream::SetUserType(const unsigned short* userType) { userTypeWide_ = WideFrom(userType); }
void PYXOLECompObjStream::SetUserType(const char* userType) { userType_ = userType ? userType : ""; }
void PYXOLECompObjStream::GetUserType(unsigned short*& userType) {
  userType = NewCopy(userTypeWide_ ? *userTypeWide_ : Wide());
}
void PYXOLECompObjStream::GetUserType(char*& userType) { userType = NewCopy(userType_ ? *userType_ : ""); }
