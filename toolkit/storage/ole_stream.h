// Byte streams of the container layer: the abstract stream with byte-order
// aware typed reads and writes, and the stream of a compound file.
#pragma once

#include "platform/objidl.h"
#include "toolkit/storage/ole_error.h"

class PYXOLEFile;
class PYXOLEStorage;

// Byte order marks: 0xFFFE lays values out low byte first, 0xFEFF high byte first.
constexpr unsigned short PYX_LITTLE_ENDIAN = 0xFFFE;
constexpr unsigned short PYX_BIG_ENDIAN = 0xFEFF;

// All operations answer 0 on success and nonzero on failure; Error() then
// describes the most recent operation.
class PYXOLEStream {
 public:
  PYXOLEStream() = default;
  virtual ~PYXOLEStream();
  PYXOLEStream(const PYXOLEStream&) = delete;
  PYXOLEStream& operator=(const PYXOLEStream&) = delete;

  virtual int WriteInFile(const unsigned char* data, LONG count, LONG* written) = 0;
  virtual int ReadFromFile(unsigned char* buffer, LONG count, LONG* read) = 0;
  virtual int Seek(LONG offset) = 0;
  virtual LONG GetEndOfFile() = 0;
  virtual PYXOLEError* SetSize(LONG size) = 0;

  int Write(short value, unsigned short byteOrder);
  int Write(unsigned short value, unsigned short byteOrder);
  int Write(LONG value, unsigned short byteOrder);
  int Write(ULONG value, unsigned short byteOrder);
  int Write(const GUID& value, unsigned short byteOrder);
  int WriteArray(const unsigned char* data, LONG count);
  int Read(short* value, unsigned short byteOrder);
  int Read(unsigned short* value, unsigned short byteOrder);
  int Read(LONG* value, unsigned short byteOrder);
  int Read(ULONG* value, unsigned short byteOrder);
  int Read(GUID* value, unsigned short byteOrder);
  int ReadArray(unsigned char* buffer, LONG count);

  int WriteWithOffset(LONG offset, short value, unsigned short byteOrder);
  int WriteWithOffset(LONG offset, unsigned short value, unsigned short byteOrder);
  int WriteWithOffset(LONG offset, LONG value, unsigned short byteOrder);
  int WriteWithOffset(LONG offset, ULONG value, unsigned short byteOrder);
  int WriteWithOffset(LONG offset, const GUID& value, unsigned short byteOrder);
  int WriteArrayWithOffset(LONG offset, const unsigned char* data, LONG count);
  int ReadWithOffset(LONG offset, short* value, unsigned short byteOrder);
  int ReadWithOffset(LONG offset, unsigned short* value, unsigned short byteOrder);
  int ReadWithOffset(LONG offset, LONG* value, unsigned short byteOrder);
  int ReadWithOffset(LONG offset, ULONG* value, unsigned short byteOrder);
  int ReadWithOffset(LONG offset, GUID* value, unsigned short byteOrder);
  int ReadArrayWithOffset(LONG offset, unsigned char* buffer, LONG count);

  // The bytes Write/WriteArray would produce, put into out instead of the stream.
  static int asSerializedPropertyValue(short value, unsigned char* out, unsigned short byteOrder);
  static int asSerializedPropertyValue(unsigned short value, unsigned char* out, unsigned short byteOrder);
  static int asSerializedPropertyValue(LONG value, unsigned char* out, unsigned short byteOrder);
  static int asSerializedPropertyValue(ULONG value, unsigned char* out, unsigned short byteOrder);
  static int asSerializedPropertyValue(const unsigned char* data, LONG count, unsigned char* out);

  LONG CurrentOffset() const { return offset_; }
  // A new copy of the last error (the caller deletes it), or null.
  PYXOLEError* Error() const;
  // The last error itself, still owned by the stream; null when there is none.
  const PYXOLEError* PeekError() const { return error_; }

 protected:
  void ClearError();
  // Takes ownership of error; a null error leaves the stream without one.
  void SetError(PYXOLEError* error);
  // Records the translation of a failing status and answers 1.
  int FailStatus(HRESULT status);
  int FailInternal(const char* text);

  LONG offset_ = 0;

 private:
  int WriteBytes(const unsigned char* data, LONG count);
  int ReadBytes(unsigned char* buffer, LONG count);

  PYXOLEError* error_ = nullptr;
};

// A stream of a compound file. Logical offset 0 is at the data origin inside
// the platform stream (0 for a plain stream).
class PYXOLEFileStream : public PYXOLEStream {
 public:
  // Takes over the platform stream reference.
  PYXOLEFileStream(PYXOLEStorage* storage, IStream* stream, int unused);
  ~PYXOLEFileStream() override;

  int WriteInFile(const unsigned char* data, LONG count, LONG* written) override;
  int ReadFromFile(unsigned char* buffer, LONG count, LONG* read) override;
  int Seek(LONG offset) override;
  LONG GetEndOfFile() override;
  PYXOLEError* SetSize(LONG size) override;
  int Commit(PYXOLEError*& error);

  IStream* GetRealStream() const { return stream_; }
  PYXOLEFile* GetFile() const { return file_; }

 protected:
  LONG origin_ = 0;
  IStream* stream_ = nullptr;

 private:
  PYXOLEFile* file_ = nullptr;
};
