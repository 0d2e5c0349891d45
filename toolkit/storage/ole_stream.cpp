/*
 * Reads and writes fixed-size values in a chosen byte order over a PYXOLEFileStream, which holds a
 * platform stream and a reference to the file. The typed Read and Write calls pack or unpack bytes
 * with the helpers below and pass through ReadBytes and WriteBytes to ReadFromFile and
 * WriteInFile. The WithOffset forms seek first. Status results are 0 for success and 1 for
 * failure, and a failing call leaves its cause as the stream's last error, which the file stream's
 * next call clears.
 */
#include "toolkit/storage/ole_stream.h"

#include <limits>

#include "toolkit/storage/ole_file.h"
#include "toolkit/storage/ole_storage.h"

namespace {

// Big-endian writes the high byte first; any other byteOrder value writes little-endian. For
// 0x1234, big gives 12 34 and little gives 34 12.
void Put16(unsigned short v, unsigned char* out, unsigned short byteOrder) {
  if (byteOrder == PYX_BIG_ENDIAN) {
    out[0] = static_cast<unsigned char>(v >> 8);
    out[1] = static_cast<unsigned char>(v);
  } else {
    out[0] = static_cast<unsigned char>(v);
    out[1] = static_cast<unsigned char>(v >> 8);
  }
}

// Byte i takes shift 24-8i in big-endian and 8i otherwise, so 0x11223344 becomes 11 22 33 44 big
// and 44 33 22 11 little.
void Put32(ULONG v, unsigned char* out, unsigned short byteOrder) {
  for (int i = 0; i < 4; ++i) {
    const int shift = byteOrder == PYX_BIG_ENDIAN ? 24 - 8 * i : 8 * i;
    out[i] = static_cast<unsigned char>(v >> shift);
  }
}

unsigned short Get16(const unsigned char* in, unsigned short byteOrder) {
  return byteOrder == PYX_BIG_ENDIAN ? static_cast<unsigned short>(in[0] << 8 | in[1])
                                     : static_cast<unsigned short>(in[1] << 8 | in[0]);
}

ULONG Get32(const unsigned char* in, unsigned short byteOrder) {
  ULONG v = 0;
  for (int i = 0; i < 4; ++i) {
    const int shift = byteOrder == PYX_BIG_ENDIAN ? 24 - 8 * i : 8 * i;
    v |= static_cast<ULONG>(in[i]) << shift;
  }
  return v;
}

}  // namespace

PYXOLEStream::~PYXOLEStream() { delete error_; }

PYXOLEError* PYXOLEStream::Error() const { return PYXOLECopyError(error_); }

void PYXOLEStream::ClearError() {
  delete error_;
  error_ = nullptr;
}

// Storing the error it already holds would otherwise delete it and keep a dangling pointer.
void PYXOLEStream::SetError(PYXOLEError* error) {
  if (error == error_) return;
  delete error_;
  error_ = error;
}

// Both failure helpers answer 1 so a caller can return them directly as its failure status.
int PYXOLEStream::FailStatus(HRESULT status) {
  SetError(PYXOLETranslateStatus(status));
  return 1;
}

int PYXOLEStream::FailInternal(const char* text) {
  SetError(PYXOLEInternalError(text));
  return 1;
}

int PYXOLEStream::WriteBytes(const unsigned char* data, LONG count) {
  LONG written = 0;
  return WriteInFile(data, count, &written);
}

// The count read is dropped; a short read still fails, since ReadFromFile treats it as an error.
int PYXOLEStream::ReadBytes(unsigned char* buffer, LONG count) {
  LONG read = 0;
  return ReadFromFile(buffer, count, &read);
}

int PYXOLEStream::Write(short value, unsigned short byteOrder) {
  return Write(static_cast<unsigned short>(value), byteOrder);
}
int PYXOLEStream::Write(unsigned short value, unsigned short byteOrder) {
  unsigned char b[2];
  Put16(value, b, byteOrder);
  return WriteBytes(b, 2);
}
int PYXOLEStream::Write(LONG value, unsigned short byteOrder) { return Write(static_cast<ULONG>(value), byteOrder); }
int PYXOLEStream::Write(ULONG value, unsigned short byteOrder) {
  unsigned char b[4];
  Put32(value, b, byteOrder);
  return WriteBytes(b, 4);
}
// Data1, Data2 and Data3 follow byteOrder; the eight Data4 bytes are copied as they are, 16 bytes
// in all.
int PYXOLEStream::Write(const GUID& value, unsigned short byteOrder) {
  unsigned char b[16];
  Put32(value.Data1, b, byteOrder);
  Put16(value.Data2, b + 4, byteOrder);
  Put16(value.Data3, b + 6, byteOrder);
  for (int i = 0; i < 8; ++i) b[8 + i] = value.Data4[i];
  return WriteBytes(b, 16);
}
int PYXOLEStream::WriteArray(const unsigned char* data, LONG count) { return WriteBytes(data, count); }

int PYXOLEStream::Read(short* value, unsigned short byteOrder) {
  unsigned short v = 0;
  // The 16 bits are read unsigned and reinterpreted, so bytes FF FF give -1.
  const int r = Read(&v, byteOrder);
  *value = static_cast<short>(v);
  return r;
}
int PYXOLEStream::Read(unsigned short* value, unsigned short byteOrder) {
  unsigned char b[2] = {};
  // On failure the value is 0, not a partial decode.
  const int r = ReadBytes(b, 2);
  *value = r ? 0 : Get16(b, byteOrder);
  return r;
}
int PYXOLEStream::Read(LONG* value, unsigned short byteOrder) {
  ULONG v = 0;
  const int r = Read(&v, byteOrder);
  *value = static_cast<LONG>(v);
  return r;
}
int PYXOLEStream::Read(ULONG* value, unsigned short byteOrder) {
  unsigned char b[4] = {};
  const int r = ReadBytes(b, 4);
  *value = r ? 0 : Get32(b, byteOrder);
  return r;
}
int PYXOLEStream::Read(GUID* value, unsigned short byteOrder) {
  unsigned char b[16] = {};
  const int r = ReadBytes(b, 16);
  if (r) {
    *value = GUID_NULL;
    return r;
  }
  value->Data1 = Get32(b, byteOrder);
  value->Data2 = Get16(b + 4, byteOrder);
  value->Data3 = Get16(b + 6, byteOrder);
  for (int i = 0; i < 8; ++i) value->Data4[i] = b[8 + i];
  return 0;
}
int PYXOLEStream::ReadArray(unsigned char* buffer, LONG count) { return ReadBytes(buffer, count); }

// Offsets are relative to the stream's origin, as Seek takes them; a failed seek skips the write.
#define WITH_OFFSET_WRITE(T)                                                          \
  int PYXOLEStream::WriteWithOffset(LONG offset, T value, unsigned short byteOrder) { \
    if (Seek(offset)) return 1;                                                       \
    return Write(value, byteOrder);                                                   \
  }
// A failed seek zeroes the value, matching what a failed Read leaves.
#define WITH_OFFSET_READ(T)                                                           \
  int PYXOLEStream::ReadWithOffset(LONG offset, T* value, unsigned short byteOrder) { \
    if (Seek(offset)) {                                                               \
      *value = {};                                                                     \
      return 1;                                                                       \
    }                                                                                 \
    return Read(value, byteOrder);                                                    \
  }
WITH_OFFSET_WRITE(short)
WITH_OFFSET_WRITE(unsigned short)
WITH_OFFSET_WRITE(LONG)
WITH_OFFSET_WRITE(ULONG)
WITH_OFFSET_WRITE(const GUID&)
WITH_OFFSET_READ(short)
WITH_OFFSET_READ(unsigned short)
WITH_OFFSET_READ(LONG)
WITH_OFFSET_READ(ULONG)
WITH_OFFSET_READ(GUID)
#undef WITH_OFFSET_WRITE
#undef WITH_OFFSET_READ

int PYXOLEStream::WriteArrayWithOffset(LONG offset, const unsigned char* data, LONG count) {
  if (Seek(offset)) return 1;
  return WriteArray(data, count);
}
int PYXOLEStream::ReadArrayWithOffset(LONG offset, unsigned char* buffer, LONG count) {
  if (Seek(offset)) return 1;
  return ReadArray(buffer, count);
}

// These only encode into the caller's buffer, which must hold 2, 4 or count bytes; they touch no
// stream and always answer 0.
int PYXOLEStream::asSerializedPropertyValue(short value, unsigned char* out, unsigned short byteOrder) {
  Put16(static_cast<unsigned short>(value), out, byteOrder);
  return 0;
}
int PYXOLEStream::asSerializedPropertyValue(unsigned short value, unsigned char* out, unsigned short byteOrder) {
  Put16(value, out, byteOrder);
  return 0;
}
int PYXOLEStream::asSerializedPropertyValue(LONG value, unsigned char* out, unsigned short byteOrder) {
  Put32(static_cast<ULONG>(value), out, byteOrder);
  return 0;
}
int PYXOLEStream::asSerializedPropertyValue(ULONG value, unsigned char* out, unsigned short byteOrder) {
  Put32(value, out, byteOrder);
  return 0;
}
int PYXOLEStream::asSerializedPropertyValue(const unsigned char* data, LONG count, unsigned char* out) {
  for (LONG i = 0; i < count; ++i) out[i] = data[i];
  return 0;
}

// ---- PYXOLEFileStream -------------------------------------------------------

PYXOLEFileStream::PYXOLEFileStream(PYXOLEStorage* storage, IStream* stream, int)
    : stream_(stream), file_(storage ? storage->GetFile() : nullptr) {
  // The stream holds its own file reference, so the file stays alive as long as the stream does;
  // the int argument is ignored.
  if (file_) file_->AddRef();
}

PYXOLEFileStream::~PYXOLEFileStream() {
  if (stream_) stream_->Release();
  // This may be the last reference, in which case the file is deleted here.
  if (file_) file_->RemRef();
}

int PYXOLEFileStream::WriteInFile(const unsigned char* data, LONG count, LONG* written) {
  // Each call starts by clearing the error, so Error afterwards describes only this call.
  ClearError();
  if (written) *written = 0;
  if (!stream_) return FailInternal("NULL oleStream in PYXOLEFileStream::WriteInFile");
  // A negative count is rejected before the cast to ULONG would make it huge.
  if (count < 0) return FailStatus(STG_E_INVALIDPARAMETER);
  if (count == 0) return 0;
  ULONG done = 0;
  const HRESULT hr = stream_->Write(data, static_cast<ULONG>(count), &done);
  // A reported count above the request is capped; offset_ advances by the bytes moved even when
  // the call failed.
  if (done > static_cast<ULONG>(count)) done = static_cast<ULONG>(count);
  offset_ += static_cast<LONG>(done);
  if (written) *written = static_cast<LONG>(done);
  if (FAILED(hr)) return FailStatus(hr);
  return 0;
}

int PYXOLEFileStream::ReadFromFile(unsigned char* buffer, LONG count, LONG* read) {
  ClearError();
  if (read) *read = 0;
  if (!stream_) return FailInternal("NULL oleStream in PYXOLEFileStream::ReadFromFile");
  if (count < 0) return FailStatus(STG_E_INVALIDPARAMETER);
  if (count == 0) return 0;
  ULONG done = 0;
  const HRESULT hr = stream_->Read(buffer, static_cast<ULONG>(count), &done);
  if (done > static_cast<ULONG>(count)) done = static_cast<ULONG>(count);
  offset_ += static_cast<LONG>(done);
  if (read) *read = static_cast<LONG>(done);
  // The short-read check comes before the status check, so a read that delivers 2 of 4 bytes
  // reports PYX_E_SHORTREAD with *read 2 and offset_ advanced by 2, whatever the platform status.
  if (done < static_cast<ULONG>(count)) return FailStatus(PYX_E_SHORTREAD);
  if (FAILED(hr)) return FailStatus(hr);
  return 0;
}

int PYXOLEFileStream::Seek(LONG offset) {
  ClearError();
  if (!stream_) return FailInternal("NULL oleStream in PYXOLEFileStream::Seek");
  LARGE_INTEGER move;
  // offset is relative to origin_: with origin_ 512, Seek(8) moves to absolute 520, and offset_ is
  // recomputed from where the platform ended, here 8.
  move.QuadPart = static_cast<LONGLONG>(origin_) + offset;
  ULARGE_INTEGER position{};
  const HRESULT hr = stream_->Seek(move, STREAM_SEEK_SET, &position);
  if (FAILED(hr)) return FailStatus(hr);
  offset_ = static_cast<LONG>(static_cast<LONGLONG>(position.QuadPart) - origin_);
  return 0;
}

LONG PYXOLEFileStream::GetEndOfFile() {
  ClearError();
  // A missing stream answers 0 with no error, so 0 alone does not tell failure from an empty
  // stream.
  if (!stream_) return 0;
  STATSTG st{};
  const HRESULT hr = stream_->Stat(&st, STATFLAG_NONAME);
  if (FAILED(hr)) {
    FailStatus(hr);
    return 0;
  }
  // Offsets of this layer are 32-bit; larger streams are seen as their first 2 GB.
  const LONGLONG size = st.cbSize.QuadPart > static_cast<ULONGLONG>(std::numeric_limits<LONG>::max())
                            ? std::numeric_limits<LONG>::max()
                            : static_cast<LONGLONG>(st.cbSize.QuadPart);
  // The answer is the size past origin_: a 1000-byte stream with origin_ 200 gives 800.
  return static_cast<LONG>(size - origin_);
}

PYXOLEError* PYXOLEFileStream::SetSize(LONG size) {
  ClearError();
  if (!stream_) {
    FailInternal("NULL oleStream in PYXOLEFileStream::SetSize");
    return Error();
  }
  // The size is measured from origin_; a total below zero is refused before the unsigned
  // conversion.
  const LONGLONG target = static_cast<LONGLONG>(origin_) + size;
  if (target < 0) {
    FailStatus(STG_E_INVALIDPARAMETER);
    return Error();
  }
  ULARGE_INTEGER newSize;
  newSize.QuadPart = static_cast<ULONGLONG>(target);
  const HRESULT hr = stream_->SetSize(newSize);
  if (FAILED(hr)) FailStatus(hr);
  // Error answers null here on success, since the error was cleared on entry.
  return Error();
}

// Failure is reported twice: as 1 and as a copy in error that the caller deletes.
int PYXOLEFileStream::Commit(PYXOLEError*& error) {
  ClearError();
  error = nullptr;
  if (!stream_) {
    FailInternal("NULL oleStream in PYXOLEFileStream::Commit");
    error = Error();
    return 1;
  }
  const HRESULT hr = stream_->Commit(STGC_DEFAULT);
  if (FAILED(hr)) {
    FailStatus(hr);
    error = Error();
    return 1;
  }
  return 0;
}
