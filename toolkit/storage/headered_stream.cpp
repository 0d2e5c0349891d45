/*
 * Puts a 28-byte header before a file stream's data. origin_ shifts offset 0 past the header, so
 * the header itself is reached at offset -28. The writing constructor stores a class identifier
 * and writes the header at once, and the reading constructor loads it. Tile and sub-image records
 * move field by field in little-endian order, and each call returns 1 at the first failed field.
 */
#include "toolkit/storage/headered_stream.h"

#include "toolkit/storage/ole_text.h"

PYXOLEHeaderedStream::PYXOLEHeaderedStream(PYXOLEStorage* storage, IStream* stream)
    : PYXOLEFileStream(storage, stream, 0), osVersion_(PYXOLEOSVersion()) {
  // Set before any seek, because the header methods rely on Seek(-kHeaderSize) landing on the
  // header's first byte.
  origin_ = kHeaderSize;
}

PYXOLEHeaderedStream::PYXOLEHeaderedStream(PYXOLEStorage* storage, IStream* stream, const GUID& clsid,
                                           PYXOLEError*& error)
    : PYXOLEHeaderedStream(storage, stream) {
  clsid_ = clsid;
  error = WriteHeader();
}

PYXOLEHeaderedStream::PYXOLEHeaderedStream(PYXOLEStorage* storage, IStream* stream, GUID* clsid,
                                           PYXOLEError*& error)
    : PYXOLEHeaderedStream(storage, stream) {
  error = ReadHeader();
  // On failure clsid gets the null identifier rather than a partly read one.
  if (clsid) *clsid = error ? GUID_NULL : clsid_;
}

PYXOLEHeaderedStream::~PYXOLEHeaderedStream() = default;

// These overrides forward unchanged to the file-stream versions.
int PYXOLEHeaderedStream::Seek(LONG offset) { return PYXOLEFileStream::Seek(offset); }

LONG PYXOLEHeaderedStream::GetEndOfFile() { return PYXOLEFileStream::GetEndOfFile(); }

PYXOLEError* PYXOLEHeaderedStream::SetSize(LONG size) { return PYXOLEFileStream::SetSize(size); }

PYXOLEError* PYXOLEHeaderedStream::WriteHeader() {
  // The five fields take 2, 2, 4, 16 and 4 bytes, which fills kHeaderSize, and the closing Seek(0)
  // leaves the position at the first data byte.
  if (Seek(-kHeaderSize) || Write(byteOrder_, PYX_LITTLE_ENDIAN) || Write(format_, PYX_LITTLE_ENDIAN) ||
      Write(osVersion_, PYX_LITTLE_ENDIAN) || Write(clsid_, PYX_LITTLE_ENDIAN) ||
      Write(reserved_, PYX_LITTLE_ENDIAN) || Seek(0))
    return Error();
  return nullptr;
}

PYXOLEError* PYXOLEHeaderedStream::ReadHeader() {
  if (Seek(-kHeaderSize) || Read(&byteOrder_, PYX_LITTLE_ENDIAN) || Read(&format_, PYX_LITTLE_ENDIAN) ||
      Read(&osVersion_, PYX_LITTLE_ENDIAN) || Read(&clsid_, PYX_LITTLE_ENDIAN) ||
      Read(&reserved_, PYX_LITTLE_ENDIAN) || Seek(0))
    return Error();
  return nullptr;
}

int PYXOLEHeaderedStream::Write(const PYXTileHeader& h) {
  return Write(h.tileOffset, PYX_LITTLE_ENDIAN) || Write(h.tileSize, PYX_LITTLE_ENDIAN) ||
                 Write(h.compressionType, PYX_LITTLE_ENDIAN) || Write(h.compressionSubtype, PYX_LITTLE_ENDIAN)
             ? 1
             : 0;
}

int PYXOLEHeaderedStream::Write(const PYXSubImageHeaderFixedPortion& h) {
  // Nine 4-byte fields, so the fixed portion takes 36 bytes on the stream.
  const ULONG fields[9] = {h.headerLength,     h.width,      h.height,
                           h.numberOfTiles,    h.tileWidth,  h.tileHeight,
                           h.numberOfChannels, h.tileHeaderTableOffset, h.tileHeaderLength};
  for (ULONG v : fields)
    if (Write(v, PYX_LITTLE_ENDIAN)) return 1;
  return 0;
}

int PYXOLEHeaderedStream::Read(PYXTileHeader& h) {
  return Read(&h.tileOffset, PYX_LITTLE_ENDIAN) || Read(&h.tileSize, PYX_LITTLE_ENDIAN) ||
                 Read(&h.compressionType, PYX_LITTLE_ENDIAN) || Read(&h.compressionSubtype, PYX_LITTLE_ENDIAN)
             ? 1
             : 0;
}

int PYXOLEHeaderedStream::Read(PYXSubImageHeaderFixedPortion& h) {
  ULONG* fields[9] = {&h.headerLength,     &h.width,      &h.height,
                      &h.numberOfTiles,    &h.tileWidth,  &h.tileHeight,
                      &h.numberOfChannels, &h.tileHeaderTableOffset, &h.tileHeaderLength};
  for (ULONG* v : fields)
    if (Read(v, PYX_LITTLE_ENDIAN)) return 1;
  return 0;
}
