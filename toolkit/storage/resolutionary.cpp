/*
 * Manages one resolution level of an image kept in a compound-storage file: a storage named after
 * the level, holding a header stream (a 36-byte fixed portion followed by a table of 16-byte tile
 * entries) and a data stream of tile bytes. A level is either built new, where the constructor
 * derives colour words and a default tile table in memory, or read from a file, where the
 * constructor reads only the level's properties and the streams and tile table are opened lazily
 * on first use. Tiles are appended to the data stream and their offset, size and compression go
 * into table entries marked present; flush writes the fixed portion and the present entries, then
 * commits the streams and the storage. Property helpers read and write the level's width, height,
 * colour blob and numerical format in the image-contents section, and a per-tile cache keeps
 * copies of decoded tiles. Free functions convert between colour codes and the packed colour words
 * stored in the file.
 */
#include "toolkit/storage/resolutionary.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "toolkit/storage/headered_stream.h"
#include "toolkit/storage/ole_storage.h"
#include "toolkit/storage/property.h"
#include "toolkit/storage/property_set.h"
#include "toolkit/storage/pyx_wrappers.h"
#include "toolkit/storage/out_of_memory.h"

namespace {

// Nine 32-bit little-endian fields make up the fixed portion (9 x 4 = 36 bytes); each tile entry
// holds four (offset, size, compression type, subtype), hence 16.
constexpr ULONG kFixedPortionSize = 36;
constexpr ULONG kTileEntrySize = 16;
// The header stream (36 + 16 x tiles bytes) must stay addressable with 32-bit
// signed offsets.
constexpr ULONG kMaxTiles = (0x7FFFFFFFu - kFixedPortionSize) / kTileEntrySize;
constexpr ULONG kNumericalFormatUI1 = 17;  // VT_UI1: 8-bit unsigned samples

// Every error is a fresh object handed to the caller, who owns it; getResolutionStorage, for
// example, reads its code and deletes it.
PYXOLEError* fail(LONG code, const char* message) { return new (pyxNoThrow) PYXOLEError(code, message); }

// The error of a failed stream operation, or a generic one when the stream
// kept none.
PYXOLEError* streamError(const PYXOLEStream* stream, const char* where) {
  // Prefers the error the stream recorded for the failed seek, read or write, and falls back to a
  // generic storage error carrying the caller's message.
  PYXOLEError* e = stream != nullptr ? stream->Error() : nullptr;
  return e != nullptr ? e : fail(PYX_ERR_STORAGE, where);
}

// Writes the lowest byte first whatever the host byte order, e.g. 0x01020304 is stored as 04 03 02
// 01.
void putLE32(unsigned char* p, ULONG v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// Inverse of putLE32: the same four bytes 04 03 02 01 read back as 0x01020304.
ULONG getLE32(const unsigned char* p) {
  return static_cast<ULONG>(p[0]) | (static_cast<ULONG>(p[1]) << 8) | (static_cast<ULONG>(p[2]) << 16) |
         (static_cast<ULONG>(p[3]) << 24);
}

// Packs four channel bytes with values[0] in the low byte, the layout readTileEntry unpacks with
// (s >> 8*i) & 0xFF; a null array packs to 0.
ULONG packValues(const unsigned char values[4]) {
  if (values == nullptr) return 0;
  return static_cast<ULONG>(values[0]) | (static_cast<ULONG>(values[1]) << 8) |
         (static_cast<ULONG>(values[2]) << 16) | (static_cast<ULONG>(values[3]) << 24);
}

// Rounds the quotient up without forming a + b - 1, so it cannot wrap near the top of the range,
// e.g. 1000 / 64 gives 15 + 1 = 16; b must be nonzero, which callers check or guard before use.
ULONG ceilDiv(ULONG a, ULONG b) { return a / b + (a % b != 0 ? 1 : 0); }

// Colour-space number of each colour code's group (opacity has none).
LONG spaceOfCode(ULONG code) {
  // Consecutive runs of codes share a number, e.g. codes 0 to 2 give 2 and codes 16 to 19 give 6;
  // any code above 26 gives -1.
  if (code <= 2) return 2;
  if (code <= 5) return 3;
  if (code == 6) return 1;
  if (code <= 9) return 4;
  if (code <= 12) return 5;
  if (code <= 15) return 7;
  if (code <= 19) return 6;
  if (code <= 22) return 8;
  if (code <= 25) return 9;
  if (code == 26) return 10;
  return -1;
}

// First colour code of each group.
ULONG groupStart(ULONG code) {
  // Indexed directly by the code, so the index must be at most 26; each entry is the first code of
  // the run that spaceOfCode maps to the same number, e.g. codes 16 to 19 all start at 16.
  static constexpr ULONG starts[27] = {0, 0, 0, 3, 3, 3, 6, 7, 7, 7, 10, 10, 10, 13,
                                       13, 13, 16, 16, 16, 16, 20, 20, 20, 23, 23, 23, 26};
  return starts[code];
}

}  // namespace

// Builds a word as the space number in the upper 16 bits plus the channel's position within its
// run; e.g. code 4 has run start 3, so channel 1 and space 3, giving 0x30001. Opacity instead
// takes the caller's opacitySpace in the upper half.
bool PYXColorCodeToWord(ULONG colorCode, ULONG opacitySpace, ULONG& word) {
  if (colorCode == PYX_COLOR_OPACITY) {
    word = (opacitySpace << 16) + PYX_COLORWORD_OPACITY_CHANNEL;
    return true;
  }
  if (colorCode > PYX_COLOR_OPACITY) return false;
  ULONG channel = colorCode - groupStart(colorCode);
  // The last family stores its two chroma channels the other way round.
  if (colorCode == 24) channel = 2;
  if (colorCode == 25) channel = 1;
  // Code 24 has run start 23 and would be channel 1; after the swap it is channel 2, giving (9 <<
  // 16) + 2 = 0x90002.
  word = (static_cast<ULONG>(spaceOfCode(colorCode)) << 16) + channel;
  return true;
}

// Inverse of PYXColorCodeToWord: the flag bits are dropped first, so a premultiplied or
// uncalibrated word still maps back to its plain code.
bool PYXColorWordToCode(ULONG word, ULONG& colorCode) {
  word &= ~(PYX_COLORWORD_UNCALIBRATED | PYX_COLORWORD_PREMULTIPLIED);
  // Opacity is recognised from the low half alone, so any space number in the upper half is
  // accepted for it.
  if ((word & 0xFFFF) == PYX_COLORWORD_OPACITY_CHANNEL) {
    colorCode = PYX_COLOR_OPACITY;
    return true;
  }
  // Searches by building each code's word and comparing; the opacitySpace argument is irrelevant
  // here because it only affects the opacity word, which is handled above.
  for (ULONG code = 0; code < PYX_COLOR_OPACITY; ++code) {
    ULONG w = 0;
    if (PYXColorCodeToWord(code, 0, w) && w == word) {
      colorCode = code;
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Construction

PYXResolutionary::PYXResolutionary(LONG resolution, ULONG width, ULONG height, ULONG tileWidth, ULONG tileHeight,
                                   PYXColorSpace_T colorSpace, const unsigned char defaultValues[4],
                                   PYXOLEStorage* parent, PYXOLEError*& error)
    : resolution_(resolution), parent_(parent) {
  // Each failing step stores its error and returns early, skipping the rest of the set-up, so
  // callers must check error before using the object.
  error = buildColorWords(colorSpace);
  if (error != nullptr) return;
  // Checked before ceilDiv, which divides by both tile sizes.
  if (tileWidth == 0 || tileHeight == 0) {
    error = fail(PYX_ERR_STORAGE, "Zero tile size in  PYXResolutionary::PYXResolutionary.");
    return;
  }
  // Multiplied in 64 bits so two large per-axis counts cannot wrap; e.g. 1000 x 500 pixels in 64 x
  // 64 tiles gives 16 x 8 = 128 tiles.
  const ULONGLONG tiles = static_cast<ULONGLONG>(ceilDiv(width, tileWidth)) * ceilDiv(height, tileHeight);
  // A zero width or height still gets one entry, and counts above kMaxTiles become kMaxTiles + 1
  // so allocateTileTable rejects them instead of allocating a truncated table; the packed default
  // values become every entry's subtype.
  error = allocateTileTable(tiles == 0 ? 1 : (tiles > kMaxTiles ? kMaxTiles + 1 : static_cast<ULONG>(tiles)),
                            packValues(defaultValues));
  if (error != nullptr) return;
  // Describes the layout writeTileHeaderTable will emit: the table directly after the 36-byte
  // fixed portion, in 16-byte entries.
  fixed_.headerLength = kFixedPortionSize;
  fixed_.width = width;
  fixed_.height = height;
  fixed_.tileWidth = tileWidth;
  fixed_.tileHeight = tileHeight;
  fixed_.numberOfChannels = channelCount_;
  fixed_.tileHeaderTableOffset = kFixedPortionSize;
  fixed_.tileHeaderLength = kTileEntrySize;
  // Marked loaded so that a later loadTileHeaderTable keeps this in-memory table instead of
  // reading a header stream that does not exist yet.
  tileTableLoaded_ = true;
  makeElementNames();
}

// A level read from a file only reads its properties here; fromFile_ makes later calls open rather
// than create the streams and compare the header's size against the property width and height.
PYXResolutionary::PYXResolutionary(LONG resolution, PYXOLEStorage* parent, PYXOLEPropSection* imageContents,
                                   ULONG& width, ULONG& height, PYXColorSpace_T* colorSpace, PYXOLEError*& error)
    : resolution_(resolution), parent_(parent), fromFile_(true) {
  makeElementNames();
  error = readProperties(imageContents, width, height, colorSpace);
}

// The cached tiles are freed while fixed_.numberOfTiles still gives the cache length, and the
// streams are deleted before the storage that contains them.
PYXResolutionary::~PYXResolutionary() {
  freeDecompressedTileCache();
  delete[] cache_;
  delete dataStream_;
  delete headerStream_;
  delete storage_;
  delete[] tiles_;
  delete[] present_;
}

void PYXResolutionary::makeElementNames() {
  // E.g. resolution 3 gives "Resolution 0003"; the subimage index is always 0, matching the single
  // subimage recorded in subimageCount_.
  std::snprintf(storageName_, sizeof storageName_, "Resolution %04d", static_cast<int>(resolution_));
  std::snprintf(headerName_, sizeof headerName_, "Subimage %04d Header", 0);
  std::snprintf(dataName_, sizeof dataName_, "Subimage %04d Data", 0);
}

// Accepts one to kMaxChannels components, each a known code, with every non-opacity code from the
// same run group; then each channel's word is the space and channel from PYXColorCodeToWord plus
// flag bits.
PYXOLEError* PYXResolutionary::buildColorWords(const PYXColorSpace_T& colorSpace) {
  const ULONG n = colorSpace.componentCount;
  // The record holds four components at most, and a level needs one.
  if (n == 0 || n > kMaxChannels)
    return fail(PYX_ERR_COLOR, "Unrecognized color component in  PYXResolutionary::PYXResolutionary.");
  LONG space = -1;
  bool opacity = false;
  for (ULONG i = 0; i < n; ++i) {
    const ULONG code = colorSpace.components[i].color;
    if (code > PYX_COLOR_OPACITY)
      return fail(PYX_ERR_COLOR, "Unrecognized color component in  PYXResolutionary::PYXResolutionary.");
    if (code == PYX_COLOR_OPACITY) {
      opacity = true;
      continue;
    }
    const LONG s = spaceOfCode(code);
    if (space >= 0 && s != space)
      return fail(PYX_ERR_COLOR, "Inconsistent color components in  PYXResolutionary::PYXResolutionary.");
    space = s;
  }
  // The opacity channel names the space it belongs to; the four-channel
  // family has no such number.
  const ULONG opacitySpace = (space < 0 || space == 6) ? 0 : static_cast<ULONG>(space);
  for (ULONG i = 0; i < n; ++i) {
    const ULONG code = colorSpace.components[i].color;
    ULONG word = 0;
    // With an opacity component present, every colour channel is flagged premultiplied;
    // readProperties later requires exactly this pattern.
    if (opacity && code != PYX_COLOR_OPACITY) word |= PYX_COLORWORD_PREMULTIPLIED;
    if (colorSpace.uncalibrated != 0) word |= PYX_COLORWORD_UNCALIBRATED;
    ULONG base = 0;
    // The return value can be ignored because every code was range-checked in the loop above.
    PYXColorCodeToWord(code, opacitySpace, base);
    colorWords_[i] = word + base;
  }
  subimageCount_ = 1;
  channelCount_ = n;
  return nullptr;
}

// Both arrays are allocated before the old ones are released, so a failed allocation leaves the
// previous table and fixed_.numberOfTiles untouched.
PYXOLEError* PYXResolutionary::allocateTileTable(ULONG tiles, ULONG defaultSubtype) {
  const char* message = tileTableLoaded_ || fromFile_
                            ? "Can't allocate tileheader array in PYXResolutionary::loadTileHeaderTable."
                            : "Failed to allocate tile header array in  PYXResolutionary::PYXResolutionary.";
  // Bounds the allocation and rejects the kMaxTiles + 1 marker the constructor uses for oversized
  // levels.
  if (tiles > kMaxTiles) return fail(PYX_ERR_ALLOCATION, message);
  PYXTileHeader* table = new (pyxNoThrow) PYXTileHeader[tiles];
  // Zero-initialised: no entry is present until it is stored or loaded from the stream, and only
  // present entries are written back by writeTileHeaderTable.
  unsigned char* present = new (pyxNoThrow) unsigned char[tiles]();
  if (table == nullptr || present == nullptr) {
    delete[] table;
    delete[] present;
    return fail(PYX_ERR_ALLOCATION, message);
  }
  // Default entries read as uncompressed with size 0, which readTile returns as an empty tile.
  for (ULONG t = 0; t < tiles; ++t) table[t] = PYXTileHeader{0, 0, PYX_STORED_UNCOMPRESSED, defaultSubtype};
  delete[] tiles_;
  delete[] present_;
  tiles_ = table;
  present_ = present;
  // Every tile-number check compares against this count, so it must always match the allocated
  // length.
  fixed_.numberOfTiles = tiles;
  return nullptr;
}

// Returns null when no table exists or the tile is out of range; the pointer is into tiles_ and is
// invalidated when the table is reallocated.
const PYXTileHeader* PYXResolutionary::tileHeader(ULONG tile) const {
  if (tiles_ == nullptr || tile >= fixed_.numberOfTiles) return nullptr;
  return &tiles_[tile];
}

// ---------------------------------------------------------------------------
// Properties

namespace {

PYXOLEProperty* findProperty(PYXOLEPropSection* section, ULONG id) {
  PYXOLEProperty* p = nullptr;
  // A null section and a lookup returning 0 both come back as null, which callers report as a
  // missing property.
  if (section == nullptr || section->GetProperty(id, &p) == 0) return nullptr;
  return p;
}

}  // namespace

// Order matters: width and height must be VT_UI4 and are saved for loadTileHeaderTable's
// consistency check; the colour blob sets channelCount_, which the numerical-format check needs;
// then the flags are checked and the caller's colour space rebuilt from the words.
PYXOLEError* PYXResolutionary::readProperties(PYXOLEPropSection* section, ULONG& width, ULONG& height,
                                              PYXColorSpace_T* colorSpace) {
  const ULONG r = static_cast<ULONG>(resolution_);
  PYXOLEProperty* p = findProperty(section, PYXSubimageProperty(r, PYX_SUBIWIDTH));
  if (p == nullptr)
    return fail(PYX_ERR_NO_WIDTH, "Failed to get PYX_SUBIWIDTH property in  PYXResolutionary::PYXResolutionary.");
  if (p->Type() != VT_UI4)
    return fail(PYX_ERR_WIDTH_TYPE, " PYX_SUBIWIDTH property is wrong VT_TYPE in  PYXResolutionary::PYXResolutionary.");
  width = static_cast<ULONG>(*p);

  p = findProperty(section, PYXSubimageProperty(r, PYX_SUBIHEIGHT));
  if (p == nullptr)
    return fail(PYX_ERR_NO_HEIGHT, "Failed to get PYX_SUBIHEIGHT property in  PYXResolutionary::PYXResolutionary.");
  if (p->Type() != VT_UI4)
    return fail(PYX_ERR_HEIGHT_TYPE,
                " PYX_SUBIHEIGHT property is wrong VT_TYPE in  PYXResolutionary::PYXResolutionary.");
  height = static_cast<ULONG>(*p);
  propertyWidth_ = width;
  propertyHeight_ = height;

  PYXColorSpace_T local = PYXEmptyColorSpace();
  // A local colour space stands in when the caller passes null, so the same checks still run.
  PYXColorSpace_T* space = colorSpace != nullptr ? colorSpace : &local;
  if (PYXOLEError* e = readColorSpaceProperty(section, space)) return e;
  if (PYXOLEError* e = readNumericalFormatProperty(section)) return e;

  // Premultiplication and calibration must hold for the whole space.
  const ULONG n = channelCount_;
  ULONG opacityWords = 0, premultiplied = 0, uncalibrated = 0;
  for (ULONG i = 0; i < n; ++i) {
    if ((colorWords_[i] & 0xFFFF) == PYX_COLORWORD_OPACITY_CHANNEL) ++opacityWords;
    if ((colorWords_[i] & PYX_COLORWORD_PREMULTIPLIED) != 0) ++premultiplied;
    if ((colorWords_[i] & PYX_COLORWORD_UNCALIBRATED) != 0) ++uncalibrated;
  }
  // All channels other than the opacity one must be premultiplied, e.g. four channels with one
  // opacity word need a premultiplied count of 3.
  if (opacityWords > 0 && premultiplied != n - 1)
    return fail(PYX_ERR_COLOR,
                "Color components don't all have premultiplied opacity in  PYXResolutionary::PYXResolutionary.");
  // The uncalibrated flag must be on none or all of the channels; with the four-channel case, a
  // count of 2 is rejected.
  if (uncalibrated != 0 && uncalibrated != n)
    return fail(PYX_ERR_COLOR, "Color components don't all have Uncalibrated flag in  PYXResolutionary::PYXResolutionary.");
  space->uncalibrated = uncalibrated != 0 ? 1 : 0;
  space->componentCount = static_cast<std::uint16_t>(n);
  // All kMaxChannels slots are reset first so slots past n keep no values from the caller's colour
  // space.
  for (ULONG i = 0; i < kMaxChannels; ++i) space->components[i] = {PYX_COLOR_FAMILY_A, 0};
  for (ULONG i = 0; i < n; ++i) {
    ULONG code = 0;
    // Only the uncalibrated flag is carried into the colour space; premultiplication needs no
    // field because buildColorWords derives it from an opacity component.
    if (!PYXColorWordToCode(colorWords_[i], code))
      return fail(PYX_ERR_COLOR, "Unrecognized color component from file in  PYXResolutionary::PYXResolutionary.");
    space->components[i] = {code, 0};
  }

  p = findProperty(section, PYXSubimageProperty(r, PYX_DECIMATION_METHOD));
  if (p == nullptr)
    return fail(PYX_ERR_NO_DECIMATION,
                "Failed to get PYX_DECIMATION_METHOD property in  PYXResolutionary::PYXResolutionary.");
  // The decimation property's type is not checked; the value comes from the property's LONG
  // conversion.
  decimationMethod_ = static_cast<LONG>(*p);
  return nullptr;
}

// The blob holds a LE32 subimage count (must be 1), a LE32 channel count n, then n LE32 colour
// words; e.g. n = 3 needs 8 + 12 = 20 bytes.
PYXOLEError* PYXResolutionary::readColorSpaceProperty(PYXOLEPropSection* section, PYXColorSpace_T* colorSpace) {
  PYXOLEProperty* p = findProperty(section, PYXSubimageProperty(static_cast<ULONG>(resolution_), PYX_SUBICOLOR));
  if (p == nullptr)
    return fail(PYX_ERR_STORAGE, "Failed to get PYX_SUBICOLOR property in  PYXResolutionary::readColorSpaceProperty.");
  PYXOLEBlobObject* blob = p->Type() == VT_BLOB ? p->BlobStream() : nullptr;
  if (blob == nullptr)
    return fail(PYX_ERR_STORAGE,
                " PYX_SUBICOLOR property is wrong VT_TYPE in  PYXResolutionary::readColorSpaceProperty.");
  const std::vector<unsigned char>& bytes = blob->Bytes();
  if (bytes.size() < 8)
    return fail(PYX_ERR_STORAGE,
                " PYX_SUBICOLOR property is much too small in  PYXResolutionary::readColorSpaceProperty.");
  if (getLE32(&bytes[0]) != 1)
    return fail(PYX_ERR_STORAGE,
                " PYX_SUBICOLOR property has wrong number of subImages in PYXResolutionary::readColorSpaceProperty.");
  const ULONG n = getLE32(&bytes[4]);
  // 4ull keeps 4 * n in 64 bits, so a huge n in the file cannot wrap the required size below the
  // blob's length.
  if (bytes.size() < 4ull * n + 8)
    return fail(PYX_ERR_STORAGE, " PYX_SUBICOLOR property is wrong size in  PYXResolutionary::readColorSpaceProperty.");
  // Colour words are kept for four channels at most.
  if (n == 0 || n > kMaxChannels)
    return fail(PYX_ERR_STORAGE,
                " PYX_SUBICOLOR property has wrong number of channels in  PYXResolutionary::readColorSpaceProperty.");
  // The size and channel checks both pass before any word is copied into colorWords_, which has
  // kMaxChannels slots.
  subimageCount_ = 1;
  channelCount_ = n;
  for (ULONG i = 0; i < n; ++i) colorWords_[i] = getLE32(&bytes[8 + 4 * i]);
  // Only the count is set here; readProperties fills the components after validating the flags.
  if (colorSpace != nullptr) colorSpace->componentCount = static_cast<std::uint16_t>(n);
  return nullptr;
}

// Must run after readColorSpaceProperty, since the vector's length is compared against
// channelCount_; each element must be 17, the one sample format this code supports.
PYXOLEError* PYXResolutionary::readNumericalFormatProperty(PYXOLEPropSection* section) {
  PYXOLEProperty* p =
      findProperty(section, PYXSubimageProperty(static_cast<ULONG>(resolution_), PYX_SUBINUMERICALFORMAT));
  if (p == nullptr)
    return fail(PYX_ERR_STORAGE,
                "Failed to get PYX_SUBINUMERICALFORMAT property in  PYXResolutionary::readNumericalFormatProperty.");
  // The dynamic_cast result is tested together with the declared type, so a property claiming a
  // vector type but lacking the vector interface is rejected as well.
  auto* vector = dynamic_cast<PYXOLEVectorProperty*>(p);
  if (p->Type() != (VT_VECTOR | VT_UI4) || vector == nullptr)
    return fail(PYX_ERR_STORAGE,
                " PYX_SUBINUMERICALFORMAT property is wrong VT_TYPE in  PYXResolutionary::readNumericalFormatProperty.");
  if (vector->Count() != channelCount_)
    return fail(PYX_ERR_STORAGE, " PYX_SUBINUMERICALFORMAT property has wrong number of channels in  "
                                 "PYXResolutionary::readNumericalFormatProperty.");
  for (ULONG i = 0; i < channelCount_; ++i) {
    PYXOLEProperty* element = (*vector)[static_cast<int>(i)];
    if (element == nullptr || static_cast<ULONG>(*element) != kNumericalFormatUI1)
      return fail(PYX_ERR_STORAGE,
                  " PYX_SUBINUMERICALFORMAT has wrong numerical type in  PYXResolutionary::readNumericalFormatProperty.");
  }
  return nullptr;
}

// out is a pointer to a PYXOLEProperty* and receives the new property; the id combines this
// level's resolution with the property number, and long names are truncated to the 160-byte
// message.
PYXOLEError* PYXResolutionary::createProperty(PYXOLEPropSection* section, ULONG property, ULONG type,
                                              const char* name, const char* operation, void* out) {
  PYXOLEProperty* p = nullptr;
  if (section == nullptr ||
      section->NewProperty(PYXSubimageProperty(static_cast<ULONG>(resolution_), property), type, &p) == 0 ||
      p == nullptr) {
    char message[160];
    std::snprintf(message, sizeof message, "Failed to create %s property in  PYXResolutionary::%s.", name, operation);
    return fail(PYX_ERR_STORAGE, message);
  }
  *static_cast<PYXOLEProperty**>(out) = p;
  return nullptr;
}

// Writes the layout readColorSpaceProperty expects; the buffer is sized for kMaxChannels, but only
// 8 + 4 x channelCount_ bytes are stored, e.g. 20 bytes for three channels.
PYXOLEError* PYXResolutionary::writeColorSpaceProperty(PYXOLEPropSection* section) {
  PYXOLEProperty* p = nullptr;
  if (PYXOLEError* e = createProperty(section, PYX_SUBICOLOR, VT_BLOB, "PYX_SUBICOLOR", "writeColorSpaceProperty", &p))
    return e;
  unsigned char bytes[8 + 4 * kMaxChannels];
  putLE32(&bytes[0], subimageCount_);
  putLE32(&bytes[4], channelCount_);
  for (ULONG i = 0; i < channelCount_; ++i) putLE32(&bytes[8 + 4 * i], colorWords_[i]);
  auto* blob = dynamic_cast<PYXOLEBlobProperty*>(p);
  if (blob == nullptr)
    return fail(PYX_ERR_STORAGE, "Failed to create PYX_SUBICOLOR property in  PYXResolutionary::writeColorSpaceProperty.");
  blob->setContents(reinterpret_cast<const char*>(bytes), static_cast<LONG>(8 + 4 * channelCount_));
  return nullptr;
}

PYXOLEError* PYXResolutionary::writeNumericalFormatProperty(PYXOLEPropSection* section) {
  PYXOLEProperty* p = nullptr;
  if (PYXOLEError* e = createProperty(section, PYX_SUBINUMERICALFORMAT, VT_VECTOR | VT_UI4, "PYX_SUBINUMERICALFORMAT",
                                      "writeNumericalFormatProperty", &p))
    return e;
  auto* vector = dynamic_cast<PYXOLEVectorProperty*>(p);
  // SetCount creates one element per channel before each is set to the UI1 format code.
  if (vector == nullptr || !vector->SetCount(channelCount_))
    return fail(PYX_ERR_STORAGE, "Failed to create PYX_SUBINUMERICALFORMAT property in  "
                                 "PYXResolutionary::writeNumericalFormatProperty.");
  for (ULONG i = 0; i < channelCount_; ++i) {
    PYXOLEProperty* element = (*vector)[static_cast<int>(i)];
    if (element == nullptr)
      return fail(PYX_ERR_STORAGE, "Failed to create PYX_SUBINUMERICALFORMAT property in  "
                                   "PYXResolutionary::writeNumericalFormatProperty.");
    *element = kNumericalFormatUI1;
  }
  return nullptr;
}

// Adds this level's width, height, colour, numerical format, decimation method and optional ICC
// index to the image-contents section; calling it again for a level already described changes
// nothing.
PYXOLEError* PYXResolutionary::contributeToImageContentsPSet(PYXOLEPropSection* section) {
  if (section == nullptr)
    return fail(PYX_ERR_STORAGE, "NULL imageContents section in PYXResolutionary::contributeToImageContentsPSet.");
  // Written once: an existing width means this level is already described.
  if (findProperty(section, PYXSubimageProperty(static_cast<ULONG>(resolution_), PYX_SUBIWIDTH)) != nullptr)
    return nullptr;
  static const char kOp[] = "contributeToImageContentsPSet";
  PYXOLEProperty* p = nullptr;
  if (PYXOLEError* e = createProperty(section, PYX_SUBIWIDTH, VT_UI4, "PYX_SUBIWIDTH", kOp, &p)) return e;
  *p = fixed_.width;
  if (PYXOLEError* e = createProperty(section, PYX_SUBIHEIGHT, VT_UI4, "PYX_SUBIHEIGHT", kOp, &p)) return e;
  *p = fixed_.height;
  if (PYXOLEError* e = writeColorSpaceProperty(section)) return e;
  if (PYXOLEError* e = writeNumericalFormatProperty(section)) return e;
  if (PYXOLEError* e = createProperty(section, PYX_DECIMATION_METHOD, VT_I4, "PYX_DECIMATION_METHOD", kOp, &p))
    return e;
  *p = decimationMethod_;
  // The ICC index is only written after setICCProfile, as a one-element vector of unsigned 16-bit
  // values.
  if (iccSet_) {
    if (PYXOLEError* e = createProperty(section, PYX_SUBIICC, VT_VECTOR | VT_UI2, "PYX_SUBIICC", kOp, &p)) return e;
    auto* vector = dynamic_cast<PYXOLEVectorProperty*>(p);
    PYXOLEProperty* element = nullptr;
    if (vector == nullptr || !vector->SetCount(1) || (element = (*vector)[0]) == nullptr)
      return fail(PYX_ERR_STORAGE, "Failed to create PYX_SUBIICC property in  PYXResolutionary::contributeToImageContentsPSet.");
    *element = iccIndex_;
  }
  return nullptr;
}

// Takes effect only through a later contributeToImageContentsPSet for a level not yet described in
// the section; always returns 0.
int PYXResolutionary::setDecimationMethod(LONG method) {
  decimationMethod_ = method;
  return 0;
}

// Both the index and the iccSet_ flag are needed; contributeToImageContentsPSet writes the ICC
// property only when the flag is set.
int PYXResolutionary::setICCProfile(unsigned short index) {
  iccIndex_ = index;
  iccSet_ = true;
  return 0;
}

// ---------------------------------------------------------------------------
// Storages and streams

PYXOLEError* PYXResolutionary::openStoragesAndStreams() {
  // haveStreams_ is set only after the storage and both streams open with the expected class ids,
  // so a repeat call is a no-op only after full success.
  if (haveStreams_) return nullptr;
  // A failed open leaves nothing behind, so a later call tries again rather
  // than reporting success over missing streams.
  if (parent_ == nullptr)
    return fail(PYX_ERR_STORAGE, "NULL parent storage in PYXResolutionary::openStoragesAndStreams.");
  // Deletes whatever was opened so far and nulls the pointers, so the destructor does not delete
  // them twice and a retry starts clean.
  auto cleanup = [this](PYXOLEError* e) {
    delete dataStream_;
    delete headerStream_;
    delete storage_;
    dataStream_ = headerStream_ = nullptr;
    storage_ = nullptr;
    return e;
  };
  // Reset before each open so each class-id check sees only the value reported by that open.
  GUID clsid = GUID_NULL;
  if (PYXOLEError* e = parent_->OpenStorage(storageName_, &storage_, &clsid)) return cleanup(e);
  if (storage_ == nullptr) return cleanup(fail(PYX_ERR_STORAGE, "NULL storage in PYXResolutionary::openStoragesAndStreams."));
  if (!IsEqualGUID(clsid, PYX_CLSID_RESOLUTION_STORAGE))
    return cleanup(fail(PYX_ERR_WRONG_CLSID,
                        "Wrong GUID in resolution storage in PYXResolutionary::openStoragesAndStreams."));
  clsid = GUID_NULL;
  if (PYXOLEError* e = storage_->OpenStream(headerName_, &headerStream_, &clsid)) return cleanup(e);
  if (headerStream_ == nullptr) return cleanup(fail(PYX_ERR_STORAGE, "NULL stream in PYXResolutionary::openStoragesAndStreams."));
  if (!IsEqualGUID(clsid, PYX_CLSID_SUBIMAGE_HEADER))
    return cleanup(fail(PYX_ERR_WRONG_CLSID,
                        "Wrong GUID in subimage header stream in PYXResolutionary::openStoragesAndStreams."));
  clsid = GUID_NULL;
  if (PYXOLEError* e = storage_->OpenStream(dataName_, &dataStream_, &clsid)) return cleanup(e);
  if (dataStream_ == nullptr) return cleanup(fail(PYX_ERR_STORAGE, "NULL stream in PYXResolutionary::openStoragesAndStreams."));
  if (!IsEqualGUID(clsid, PYX_CLSID_SUBIMAGE_DATA))
    return cleanup(fail(PYX_ERR_WRONG_CLSID,
                        "Wrong GUID in subimage data stream in PYXResolutionary::openStoragesAndStreams."));
  haveStreams_ = true;
  // New tiles of a level opened for update go after the existing ones.
  const LONG end = dataStream_->GetEndOfFile();
  // A negative end of file is treated as an empty stream, so appending starts at offset 0.
  dataOffset_ = end > 0 ? static_cast<ULONG>(end) : 0;
  return nullptr;
}

// Creates the level's storage and both streams with their class ids; used for levels built new,
// while levels from a file go through openStoragesAndStreams.
PYXOLEError* PYXResolutionary::createStoragesAndStreams() {
  if (haveStreams_) return nullptr;
  if (parent_ == nullptr)
    return fail(PYX_ERR_STORAGE, "NULL parent storage in PYXResolutionary::createStoragesAndStreams.");
  auto cleanup = [this](PYXOLEError* e) {
    delete dataStream_;
    delete headerStream_;
    delete storage_;
    dataStream_ = headerStream_ = nullptr;
    storage_ = nullptr;
    return e;
  };
  if (PYXOLEError* e = parent_->CreateStorage(storageName_, &storage_, &PYX_CLSID_RESOLUTION_STORAGE))
    return cleanup(e);
  if (storage_ == nullptr) return cleanup(fail(PYX_ERR_STORAGE, "NULL storage in PYXResolutionary::createStoragesAndStreams."));
  if (PYXOLEError* e = storage_->CreateStream(headerName_, &headerStream_, &PYX_CLSID_SUBIMAGE_HEADER))
    return cleanup(e);
  if (headerStream_ == nullptr) return cleanup(fail(PYX_ERR_STORAGE, "NULL stream in PYXResolutionary::createStoragesAndStreams."));
  // Sized for the whole table up front, e.g. 128 tiles need 36 + 16 x 128 = 2084 bytes, so the
  // entry seeks of writeTileHeaderTable land inside the stream even when only some entries are
  // written.
  if (PYXOLEError* e = headerStream_->SetSize(static_cast<LONG>(kFixedPortionSize + kTileEntrySize * fixed_.numberOfTiles)))
    return cleanup(e);
  if (PYXOLEError* e = storage_->CreateStream(dataName_, &dataStream_, &PYX_CLSID_SUBIMAGE_DATA)) return cleanup(e);
  if (dataStream_ == nullptr) return cleanup(fail(PYX_ERR_STORAGE, "NULL stream in PYXResolutionary::createStoragesAndStreams."));
  haveStreams_ = true;
  dataOffset_ = 0;
  return nullptr;
}

// Only the level's own storage name is accepted; streams are opened or created on demand, and an
// error is turned into its code and deleted, with 0 meaning success and a new PYXStorage wrapper
// handed to the caller.
int PYXResolutionary::getResolutionStorage(const char* name, PYXStorage*& storage) {
  storage = nullptr;
  if (name == nullptr || std::strcmp(name, storageName_) != 0) return PYX_ERR_STORAGE_NAME;
  if (!haveStreams_) {
    PYXOLEError* e = fromFile_ ? openStoragesAndStreams() : createStoragesAndStreams();
    if (e != nullptr) {
      const int code = e->Code();
      delete e;
      return code;
    }
  }
  storage = new (pyxNoThrow) PYXStorage(storage_, 0);
  if (storage == nullptr) return PYX_ERR_ALLOCATION;
  return 0;
}

// ---------------------------------------------------------------------------
// Tile table

// Where tile t's entry starts: the table's offset plus whole entries of the
// stored length (checked against the stream when the table was loaded).
LONG PYXResolutionary::entryOffset(ULONG tile) const {
  // Computed in 64 bits before narrowing; e.g. offset 36 with 16-byte entries puts tile 5 at 36 +
  // 80 = 116. For loaded tables the end of the whole table was checked against the stream length,
  // which fits a LONG.
  return static_cast<LONG>(fixed_.tileHeaderTableOffset + static_cast<ULONGLONG>(fixed_.tileHeaderLength) * tile);
}

// Reads and checks the fixed portion, then replaces fixed_ and allocates a table with every entry
// absent; the entries themselves are read one at a time by loadTileHeader when a tile is first
// used.
PYXOLEError* PYXResolutionary::loadTileHeaderTable() {
  if (tileTableLoaded_) return nullptr;
  if (PYXOLEError* e = openStoragesAndStreams()) return e;
  unsigned char bytes[kFixedPortionSize];
  if (headerStream_->Seek(0) != 0 || headerStream_->ReadArray(bytes, kFixedPortionSize) != 0)
    return streamError(headerStream_, "Failed to read subimage header in PYXResolutionary::loadTileHeaderTable.");
  PYXSubImageHeaderFixedPortion h;
  h.headerLength = getLE32(bytes + 0);
  h.width = getLE32(bytes + 4);
  h.height = getLE32(bytes + 8);
  h.numberOfTiles = getLE32(bytes + 12);
  h.tileWidth = getLE32(bytes + 16);
  h.tileHeight = getLE32(bytes + 20);
  h.numberOfChannels = getLE32(bytes + 24);
  h.tileHeaderTableOffset = getLE32(bytes + 28);
  h.tileHeaderLength = getLE32(bytes + 32);

  // Writers may lengthen the fixed portion and the tile entries and move the
  // table: their own lengths and offset are honoured, as long as the fields
  // this reader knows are all there and the table does not overlap them.
  if (h.headerLength < kFixedPortionSize || h.tileHeaderLength < kTileEntrySize ||
      h.tileHeaderTableOffset < h.headerLength)
    return fail(PYX_ERR_STORAGE, "Unsupported subimage header layout in PYXResolutionary::loadTileHeaderTable.");
  // The tile table is sized from the file: it must agree with the level's
  // geometry and fit inside the stream before anything is allocated.
  bool sound = h.tileWidth != 0 && h.tileHeight != 0 && h.numberOfTiles != 0 && h.numberOfTiles <= kMaxTiles;
  // E.g. a 1000 x 500 level in 64 x 64 tiles must declare 16 x 8 = 128 tiles and a stream at least
  // offset + 16 x 128 bytes long; a level from a file must also match the width and height of its
  // properties.
  if (sound) {
    ULONGLONG expected = static_cast<ULONGLONG>(ceilDiv(h.width, h.tileWidth)) * ceilDiv(h.height, h.tileHeight);
    // A zero width or height expects one tile, as the constructor allocates.
    if (expected == 0) expected = 1;
    const LONG end = headerStream_->GetEndOfFile();
    const ULONGLONG tableEnd =
        h.tileHeaderTableOffset + static_cast<ULONGLONG>(h.tileHeaderLength) * h.numberOfTiles;
    sound = expected == h.numberOfTiles && end >= 0 && static_cast<ULONGLONG>(end) >= tableEnd &&
            (!fromFile_ || (h.width == propertyWidth_ && h.height == propertyHeight_));
  }
  if (!sound)
    return fail(PYX_ERR_STORAGE, "Inconsistent subimage header in PYXResolutionary::loadTileHeaderTable.");

  fixed_ = h;
  // Entries start at their defaults with subtype 0 and none present, so each is read from the
  // stream on first access.
  if (PYXOLEError* e = allocateTileTable(h.numberOfTiles, 0)) return e;
  tileTableLoaded_ = true;
  return nullptr;
}

// Reads only the first 16 bytes of the entry even when the file's entries are longer, since the
// offset uses the stored entry length; the entry is then marked present, so flush writes it back.
PYXOLEError* PYXResolutionary::loadTileHeader(ULONG tile) {
  if (PYXOLEError* e = openStoragesAndStreams()) return e;
  if (tiles_ == nullptr || tile >= fixed_.numberOfTiles)
    return fail(PYX_ERR_TILE_NUMBER, "TileNumber too large in PYXResolutionary::loadTileHeader.");
  unsigned char bytes[kTileEntrySize];
  if (headerStream_->Seek(entryOffset(tile)) != 0 || headerStream_->ReadArray(bytes, kTileEntrySize) != 0)
    return streamError(headerStream_, "Failed to read tile header in PYXResolutionary::loadTileHeader.");
  tiles_[tile] = PYXTileHeader{getLE32(bytes), getLE32(bytes + 4), getLE32(bytes + 8), getLE32(bytes + 12)};
  present_[tile] = 1;
  return nullptr;
}

// Writes the fixed portion, then only entries marked present; entries never stored or loaded are
// not written, so the stream keeps whatever bytes it held there.
PYXOLEError* PYXResolutionary::writeTileHeaderTable() {
  if (!haveStreams_ || headerStream_ == nullptr)
    return fail(PYX_ERR_STORAGE, "Don't have streams and storages in PYXResolutionary::writeTileHeaderTable.");
  // A level opened from a file whose table was never loaded has nothing new.
  if (!tileTableLoaded_) return nullptr;
  unsigned char bytes[kFixedPortionSize];
  const ULONG fields[9] = {fixed_.headerLength, fixed_.width, fixed_.height,
                           fixed_.numberOfTiles, fixed_.tileWidth, fixed_.tileHeight,
                           fixed_.numberOfChannels, fixed_.tileHeaderTableOffset, fixed_.tileHeaderLength};
  // Field order must match the decoding in loadTileHeaderTable.
  for (int i = 0; i < 9; ++i) putLE32(bytes + 4 * i, fields[i]);
  if (headerStream_->Seek(0) != 0 || headerStream_->WriteArray(bytes, kFixedPortionSize) != 0)
    return streamError(headerStream_, "Failed to write subimage header in PYXResolutionary::writeTileHeaderTable.");
  for (ULONG t = 0; t < fixed_.numberOfTiles; ++t) {
    if (present_[t] == 0) continue;
    unsigned char entry[kTileEntrySize];
    putLE32(entry, tiles_[t].tileOffset);
    putLE32(entry + 4, tiles_[t].tileSize);
    putLE32(entry + 8, tiles_[t].compressionType);
    putLE32(entry + 12, tiles_[t].compressionSubtype);
    if (headerStream_->Seek(entryOffset(t)) != 0 || headerStream_->WriteArray(entry, kTileEntrySize) != 0)
      return streamError(headerStream_, "Failed to write tile header in PYXResolutionary::writeTileHeaderTable.");
  }
  PYXOLEError* e = nullptr;
  // Commit reports failure through its argument, which becomes the result.
  headerStream_->Commit(e);
  return e;
}

// Header first, then the data stream, then the level's storage; writeTileHeaderTable fails when
// the streams are not open, so dataStream_ and storage_ are only used once haveStreams_ is set.
PYXOLEError* PYXResolutionary::flush() {
  if (PYXOLEError* e = writeTileHeaderTable()) return e;
  // Commit failures are reported too: a level that did not reach the file
  // must not look flushed.
  PYXOLEError* e = nullptr;
  // A failed seek is reported with the data stream's own error before any commit is attempted.
  if (dataStream_->Seek(0) != 0) return streamError(dataStream_, "Failed to seek in PYXResolutionary::flush.");
  dataStream_->Commit(e);
  if (e != nullptr) return e;
  // The storage commit's result is returned as is, null on success.
  return storage_->Commit();
}

// Splits each axis into whole tiles and a remainder, e.g. width 1000 with 64-pixel tiles gives 15
// whole tiles across and 40 pixels left over.
PYXOLEError* PYXResolutionary::getTileFillingInfo(ULONG& tileWidth, ULONG& tileHeight, ULONG& wholeTilesAcross,
                                                  ULONG& remainingWidth, ULONG& wholeTilesDown,
                                                  ULONG& remainingHeight, ULONG& width, ULONG& height,
                                                  LONG& decimationMethod) {
  if (PYXOLEError* e = loadTileHeaderTable()) return e;
  tileWidth = fixed_.tileWidth;
  tileHeight = fixed_.tileHeight;
  wholeTilesAcross = fixed_.width / fixed_.tileWidth;
  remainingWidth = fixed_.width % fixed_.tileWidth;
  wholeTilesDown = fixed_.height / fixed_.tileHeight;
  remainingHeight = fixed_.height % fixed_.tileHeight;
  width = fixed_.width;
  height = fixed_.height;
  decimationMethod = decimationMethod_;
  return nullptr;
}

// Tiles are numbered row by row; the parent level has half the width, rounded up. E.g. width 1000
// with 64-pixel tiles gives 16 across and 8 in the parent, so tile 37 (column 5, row 2) has parent
// tile 1 x 8 + 2 = 10 and quadrant 1 + 0 = 1.
PYXOLEError* PYXResolutionary::getParentTileQuadrant(ULONG tile, ULONG& parentTile, int& quadrant) {
  if (PYXOLEError* e = loadTileHeaderTable()) return e;
  if (tile >= fixed_.numberOfTiles)
    return fail(PYX_ERR_TILE_NUMBER, "TileNumber too large in PYXResolutionary::getParentTileQuadrant.");
  ULONG across = ceilDiv(fixed_.width, fixed_.tileWidth);
  // A zero width would make across 0 and the modulo below divide by zero; one tile is assumed, as
  // the constructor does.
  if (across == 0) across = 1;
  ULONG parentAcross = ceilDiv(fixed_.width / 2 + fixed_.width % 2, fixed_.tileWidth);
  if (parentAcross == 0) parentAcross = 1;
  const ULONG column = tile % across, row = tile / across;
  parentTile = (row / 2) * parentAcross + column / 2;
  // The quadrant is the column's parity plus twice the row's parity, so it is always 0 to 3.
  quadrant = static_cast<int>((column % 2) + 2 * (row % 2));
  return nullptr;
}

// ---------------------------------------------------------------------------
// Tiles

PYXOLEError* PYXResolutionary::readTileEntry(ULONG tile, PYXTileInfo& info, ULONG& size) {
  // The tile table is loaded here if nobody did it before.
  if (PYXOLEError* e = loadTileHeaderTable()) return e;
  // The tile number is checked against the table only after the table is loaded, since a level
  // from a file learns its count there.
  if (tile >= fixed_.numberOfTiles) return fail(PYX_ERR_TILE_NUMBER, "TileNumber too large in PYXResolutionary::readTile.");
  if (present_[tile] == 0)
    if (PYXOLEError* e = loadTileHeader(tile)) return e;
  const PYXTileHeader& entry = tiles_[tile];
  // Reset so fields belonging to other compression types read as zero.
  info = PYXTileInfo{};
  size = entry.tileSize;
  info.dataSize = entry.tileSize;
  const ULONG s = entry.compressionSubtype;
  switch (entry.compressionType) {
    case PYX_STORED_UNCOMPRESSED:
      info.compressionType = PYX_TILE_UNCOMPRESSED;
      break;
    case PYX_STORED_SINGLE_COLOR:
      info.compressionType = PYX_TILE_SINGLE_COLOR;
      // Unpacks the subtype with channel 0 in the low byte, the inverse of packValues.
      for (int i = 0; i < 4; ++i) info.channelValues[i] = (s >> (8 * i)) & 0xFF;
      break;
    case PYX_STORED_JPEG:
      info.compressionType = PYX_TILE_JPEG;
      // The subtype's four bytes, low to high, give interleave, chroma subsampling, colour
      // conversion and table index, e.g. 0x01020304 gives 4, 3, 2, 1.
      info.interleave = static_cast<unsigned char>(s);
      info.chromaSubsampling = static_cast<unsigned char>(s >> 8);
      info.internalColorConversion = static_cast<unsigned char>(s >> 16);
      info.jpegTableIndex = static_cast<unsigned char>(s >> 24);
      break;
    default:
      return fail(PYX_ERR_COMPRESSION, "Unrecognized compression type in PYXResolutionary::readTile.");
  }
  return nullptr;
}

PYXOLEError* PYXResolutionary::readTile(ULONG tile, unsigned char* buffer, ULONG capacity, ULONG& size) {
  size = 0;
  return fail(PYX_ERR_UNIMPLEMENTED_READ, "Haven't done this version of PYXResolutionary::readTile.");
}

PYXOLEError* PYXResolutionary::readTile(ULONG tile, PYXTileInfo& info, ULONG& size) {
  return readTileEntry(tile, info, size);
}

PYXOLEError* PYXResolutionary::readTile(ULONG tile, unsigned char* buffer, ULONG capacity, ULONG& size,
                                        PYXTileInfo& info) {
  // The capacity check uses the stored size; single-colour entries are stored with size 0, so they
  // pass even with no buffer.
  if (PYXOLEError* e = readTileEntry(tile, info, size)) return e;
  if (size > capacity || (size > 0 && buffer == nullptr))
    return fail(PYX_ERR_TILE_SIZE, "TileBuffer too small in PYXResolutionary::readTile.");
  if (info.compressionType == PYX_TILE_SINGLE_COLOR) {
    size = 0;
    return nullptr;
  }
  // An uncompressed entry with size 0, such as a default entry never written, yields no bytes.
  if (size == 0) return nullptr;
  const PYXTileHeader& entry = tiles_[tile];
  const LONG end = dataStream_->GetEndOfFile();
  // The range is checked in 64 bits against the stream's length before reading, so an entry
  // pointing past the end is rejected rather than partly read.
  if (end < 0 || static_cast<ULONGLONG>(entry.tileOffset) + entry.tileSize > static_cast<ULONGLONG>(end))
    return fail(PYX_ERR_STORAGE, "Tile lies outside the subimage data stream in PYXResolutionary::readTile.");
  if (dataStream_->Seek(static_cast<LONG>(entry.tileOffset)) != 0 ||
      dataStream_->ReadArray(buffer, static_cast<LONG>(entry.tileSize)) != 0)
    return streamError(dataStream_, "Failed to read tile in PYXResolutionary::readTile.");
  return nullptr;
}

PYXOLEError* PYXResolutionary::prepareForWriting() {
  // A level of a file keeps its storage: open it and load its table so new
  // tiles join the existing ones instead of replacing the level.
  if (fromFile_) return loadTileHeaderTable();
  return nullptr;
}

// Shared by both writeTile overloads: atStreamEnd places the tile at the data stream's current
// end, otherwise at the running offset dataOffset_.
PYXOLEError* PYXResolutionary::storeTile(bool atStreamEnd, ULONG tile, const unsigned char* data, ULONG size,
                                         ULONG compressionType, const unsigned char values[4], ULONG jpegSubtype) {
  if (PYXOLEError* e = prepareForWriting()) return e;
  // Checked after prepareForWriting, which gives a file level its loaded tile count.
  if (tile >= fixed_.numberOfTiles)
    return fail(PYX_ERR_TILE_NUMBER, "tile number out of range in PYXResolutionary::writeTile.");
  // Streams are created here for new levels; a level from a file already opened them in
  // prepareForWriting.
  if (!haveStreams_)
    if (PYXOLEError* e = createStoragesAndStreams()) return e;
  PYXTileHeader& entry = tiles_[tile];
  ULONG storedType = 0, subtype = 0;
  switch (compressionType) {
    case PYX_TILE_UNCOMPRESSED:
      storedType = PYX_STORED_UNCOMPRESSED;
      break;
    case PYX_TILE_SINGLE_COLOR:
      // A single-colour tile keeps its packed values in the entry's subtype and writes no data
      // bytes.
      entry = PYXTileHeader{0, 0, PYX_STORED_SINGLE_COLOR, packValues(values)};
      present_[tile] = 1;
      return nullptr;
    case PYX_TILE_JPEG:
      storedType = PYX_STORED_JPEG;
      subtype = jpegSubtype;
      break;
    default:
      return fail(PYX_ERR_COMPRESSION, "Unrecognized compression type in PYXResolutionary::writeTile.");
  }
  // Size and data are only checked for types that write bytes, so single-colour tiles may pass
  // none.
  if (size == 0) return fail(PYX_ERR_TILE_SIZE, "Zero sized tile in PYXResolutionary::writeTile.");
  if (data == nullptr || size > 0x7FFFFFFFu)
    return fail(PYX_ERR_STORAGE, "Bad tile data in PYXResolutionary::writeTile.");

  // E.g. with dataOffset_ at 4096 and the stream already 6000 bytes long, the plain form writes at
  // 4096 and the end form at 6000.
  ULONG offset = dataOffset_;
  if (atStreamEnd) {
    const LONG end = dataStream_->GetEndOfFile();
    offset = end > 0 ? static_cast<ULONG>(end) : 0;
  }
  // Summed in 64 bits so a tile crossing the 31-bit limit is rejected, e.g. offset 0x7FFFFFF0 with
  // 0x20 bytes.
  if (static_cast<ULONGLONG>(offset) + size > 0x7FFFFFFFu)
    return fail(PYX_ERR_STORAGE, "Subimage data stream too large in PYXResolutionary::writeTile.");
  // Seek explicitly: a tile read in between moves the stream position.
  if (dataStream_->Seek(static_cast<LONG>(offset)) != 0 ||
      dataStream_->WriteArray(data, static_cast<LONG>(size)) != 0)
    return streamError(dataStream_, "Failed to write tile in PYXResolutionary::writeTile.");
  // The entry is changed only after the bytes were written, so a failed write leaves the previous
  // entry in place.
  entry = PYXTileHeader{offset, size, storedType, subtype};
  present_[tile] = 1;
  // Both forms keep the running offset past every tile written, so mixing
  // them never lets one tile overwrite another.
  if (offset + size > dataOffset_) dataOffset_ = offset + size;
  return nullptr;
}

// Writes at the running offset; the PYXAtStreamEnd overload below writes at the stream's current
// end instead.
PYXOLEError* PYXResolutionary::writeTile(ULONG tile, const unsigned char* data, ULONG size, ULONG compressionType,
                                         const unsigned char values[4], ULONG jpegSubtype) {
  return storeTile(false, tile, data, size, compressionType, values, jpegSubtype);
}

PYXOLEError* PYXResolutionary::writeTile(PYXAtStreamEnd, ULONG tile, const unsigned char* data, ULONG size,
                                         ULONG compressionType, const unsigned char values[4], ULONG jpegSubtype) {
  return storeTile(true, tile, data, size, compressionType, values, jpegSubtype);
}

// ---------------------------------------------------------------------------
// Decoded-tile cache

PYXOLEError* PYXResolutionary::createDecompressedTileCacheTable() {
  // Created once with one null pointer per tile; its length comes from the table's tile count, so
  // the table is loaded first.
  if (cache_ != nullptr) return nullptr;
  if (PYXOLEError* e = loadTileHeaderTable()) return e;
  cache_ = new (pyxNoThrow) unsigned char*[fixed_.numberOfTiles]();
  if (cache_ == nullptr)
    return fail(PYX_ERR_ALLOCATION,
                "Can't allocate decompressedTileCacheTable array in PYXResolutionary::createDecompressedTileCacheTable.");
  return nullptr;
}

// Gives null when no cache exists or the tile was never cached; a returned buffer still belongs to
// the cache and is replaced or freed by later cache calls.
PYXOLEError* PYXResolutionary::getCachedDecompressedTile(ULONG tile, unsigned char*& buffer) {
  buffer = nullptr;
  if (PYXOLEError* e = loadTileHeaderTable()) return e;
  if (tile >= fixed_.numberOfTiles)
    return fail(PYX_ERR_TILE_NUMBER, "TileNumber too large in PYXResolutionary::getCachedDecompressedTile.");
  if (cache_ != nullptr) buffer = cache_[tile];
  return nullptr;
}

PYXOLEError* PYXResolutionary::cacheDecompressedTile(ULONG tile, PYXTileInfo info, const unsigned char* data,
                                                     ULONG size) {
  // Single-colour tiles are cheaper to redo than to keep.
  if (info.compressionType == PYX_TILE_SINGLE_COLOR) return nullptr;
  if (PYXOLEError* e = loadTileHeaderTable()) return e;
  if (tile >= fixed_.numberOfTiles)
    return fail(PYX_ERR_TILE_NUMBER, "TileNumber too large in PYXResolutionary::cacheDecompressedTile.");
  // Checked before the cache table is created, so rejected data allocates nothing.
  if (data == nullptr || size == 0)
    return fail(PYX_ERR_STORAGE, "No tile data in PYXResolutionary::cacheDecompressedTile.");
  if (PYXOLEError* e = createDecompressedTileCacheTable()) return e;
  unsigned char* copy = new (pyxNoThrow) unsigned char[size];
  if (copy == nullptr)
    return fail(PYX_ERR_ALLOCATION, "Can't allocate decompressed tile in PYXResolutionary::cacheDecompressedTile.");
  std::memcpy(copy, data, size);
  // The tile's previous copy, if any, is freed only after the new copy has been made.
  delete[] cache_[tile];
  cache_[tile] = copy;
  return nullptr;
}

// Frees each tile's copy but keeps the pointer array for later caching; the destructor deletes the
// array afterwards.
void PYXResolutionary::freeDecompressedTileCache() {
  if (cache_ == nullptr) return;
  for (ULONG t = 0; t < fixed_.numberOfTiles; ++t) {
    delete[] cache_[t];
    cache_[t] = nullptr;
  }
}
