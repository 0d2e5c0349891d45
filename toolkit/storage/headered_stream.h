// A stream whose data follows a 28-byte header (byte order, format, OS
// version, class identifier, reserved word). Offset 0 is the first byte after
// the header.
#pragma once

#include "toolkit/storage/ole_stream.h"
#include "toolkit/storage/subimage_records.h"

class PYXOLEHeaderedStream : public PYXOLEFileStream {
 public:
  static constexpr LONG kHeaderSize = 28;

  PYXOLEHeaderedStream(PYXOLEStorage* storage, IStream* stream);
  // Writes a header with the class identifier; its error (or null) goes to error.
  PYXOLEHeaderedStream(PYXOLEStorage* storage, IStream* stream, const GUID& clsid, PYXOLEError*& error);
  // Reads the header; clsid (when given) receives its class identifier, or zeros when reading failed.
  PYXOLEHeaderedStream(PYXOLEStorage* storage, IStream* stream, GUID* clsid, PYXOLEError*& error);
  ~PYXOLEHeaderedStream() override;

  int Seek(LONG offset) override;
  LONG GetEndOfFile() override;
  PYXOLEError* SetSize(LONG size) override;
  virtual PYXOLEError* WriteHeader();
  virtual PYXOLEError* ReadHeader();
  virtual void SetCLSID(const GUID& clsid) { clsid_ = clsid; }
  virtual void GetCLSID(GUID& clsid) { clsid = clsid_; }
  virtual int Write(const PYXTileHeader& header);
  virtual int Write(const PYXSubImageHeaderFixedPortion& header);
  virtual int Read(PYXTileHeader& header);
  virtual int Read(PYXSubImageHeaderFixedPortion& header);
  using PYXOLEStream::Read;
  using PYXOLEStream::Write;

  unsigned short ByteOrder() const { return byteOrder_; }
  unsigned short Format() const { return format_; }
  ULONG OSVersion() const { return osVersion_; }
  ULONG Reserved() const { return reserved_; }

 private:
  unsigned short byteOrder_ = PYX_LITTLE_ENDIAN;
  unsigned short format_ = 0;
  ULONG osVersion_;
  GUID clsid_ = GUID_NULL;
  ULONG reserved_ = 1;
};
