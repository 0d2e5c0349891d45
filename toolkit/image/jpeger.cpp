/*
 * Decodes JPEG tiles of a stored image with libjpeg, taking their quantisation and Huffman tables
 * from table-group streams fetched on demand through the PYXJPEGTableSource. createDecompressor
 * makes one decompressor lazily and keeps in createState_ whether that worked.
 * setDecompressionParameters picks, from the target concise colour code, the output channel count
 * and three stored/produced colour-space pairs, indexed by a tile's internal conversion byte.
 * decompressTile loads the tile's table group (loadedTable_ caches which group the decompressor
 * holds), reads the tile header, checks the frame against the tile size, decodes the rows into the
 * caller's buffer and then applies any YCbCr to RGB step the library does not do itself. Library
 * errors longjmp through raise back to the setjmp of the running call.
 */
#include "toolkit/image/jpeger.h"
#include "toolkit/storage/out_of_memory.h"

#include <cstdio>
#include <cstring>
#include <new>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

namespace {

// Memory data source: the whole buffer is handed over at once. Running past
// its end inserts an end-of-image marker and warns, which this codec treats as
// a failure (a short tile is never returned).
struct MemorySource {
  // pub comes first so that dinfo_->src can be cast back to this struct; data and size are
  // recorded by pointSource.
  jpeg_source_mgr pub;
  const uint8_t* data;
  size_t size;
};

// A static end-of-image marker handed out when the buffer runs dry; it lives outside any call.
const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void initSource(j_decompress_ptr) {}

// Reached only after the whole buffer has been consumed. The warning goes to emitMessage, which
// turns it into a fatal error, so with this file's handlers installed the fake marker is never
// decoded.
boolean fillInputBuffer(j_decompress_ptr cinfo) {
  WARNMS(cinfo, JWRN_JPEG_EOF);
  cinfo->src->next_input_byte = kEndOfImage;
  cinfo->src->bytes_in_buffer = 2;
  return TRUE;
}

// Skips inside the buffer; a skip beyond its end goes through fillInputBuffer and so fails. For
// example, 10 bytes left and a skip of 4 leaves 6.
void skipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  while (count > static_cast<long>(src->bytes_in_buffer)) {
    count -= static_cast<long>(src->bytes_in_buffer);
    fillInputBuffer(cinfo);
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= static_cast<size_t>(count);
}

void termSource(j_decompress_ptr) {}

// Which tables a JPEG stream defines before its first scan: quantisation,
// Huffman (or arithmetic conditioning). A marker segment that runs past the
// buffer ends the walk: the decoder itself reports such a stream.
struct TablesInside {
  bool quantisation = false;
  bool entropy = false;
  bool any() const { return quantisation || entropy; }
};

// Walks marker segments from offset 2. Each step needs four bytes: the marker and its length. For
// example, a quantisation marker at 2 with length 67 moves the walk to 71. A byte other than 0xFF
// stops the walk.
TablesInside tablesInside(const uint8_t* data, size_t size) {
  TablesInside found;
  size_t at = 2;  // after SOI
  while (at + 4 <= size) {
    if (data[at] != 0xFF) break;
    const uint8_t marker = data[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xDB) found.quantisation = true;
    if (marker == 0xC4 || marker == 0xCC) found.entropy = true;
    if (marker == 0xDA || marker == 0xD9) break;  // scan or end of image
    at += 2 + ((size_t{data[at + 2]} << 8) | data[at + 3]);
  }
  return found;
}

// A stream carrying either kind of table counts as carrying tables.
bool carriesTables(const uint8_t* data, size_t size) { return tablesInside(data, size).any(); }

// 0 means the space has no fixed count, and decompressTile then checks against outComponents_
// alone.
int componentsOf(int space) {
  switch (space) {
    case PYX_JCS_GRAYSCALE: return 1;
    case PYX_JCS_RGB:
    case PYX_JCS_YCbCr:
    case PYX_JCS_YCC: return 3;
    case PYX_JCS_CMYK:
    case PYX_JCS_RGBA:
    case PYX_JCS_YCbCrA:
    case PYX_JCS_YCbCrA_TO_INVERTED:
    case PYX_JCS_YCCA:
    case PYX_JCS_YCCK: return 4;
    default: return 0;  // any count
  }
}

// The library's own spaces where it has them; the others decode raw.
J_COLOR_SPACE libraryStored(int space) {
  switch (space) {
    case PYX_JCS_GRAYSCALE: return JCS_GRAYSCALE;
    case PYX_JCS_RGB: return JCS_RGB;
    case PYX_JCS_YCbCr: return JCS_YCbCr;
    case PYX_JCS_CMYK: return JCS_CMYK;
    case PYX_JCS_YCCK: return JCS_YCCK;
    default: return JCS_UNKNOWN;
  }
}

// Only these spaces are produced by the library; the rest come out raw, and convertAfterDecode
// finishes those it knows.
J_COLOR_SPACE libraryProduced(int space) {
  switch (space) {
    case PYX_JCS_GRAYSCALE: return JCS_GRAYSCALE;
    case PYX_JCS_RGB: return JCS_RGB;
    case PYX_JCS_CMYK: return JCS_CMYK;
    default: return JCS_UNKNOWN;
  }
}

// Fixed-point tables of the library's YCbCr to RGB conversion.
struct YCbCrTables {
  int crR[256], cbB[256];
  int32_t crG[256], cbG[256];
  YCbCrTables() {
    constexpr int kScale = 16;
    constexpr int32_t kHalf = int32_t{1} << (kScale - 1);
    auto fix = [](double x) { return static_cast<int32_t>(x * (1L << kScale) + 0.5); };
    for (int i = 0; i < 256; ++i) {
      int32_t x = i - 128;
      crR[i] = static_cast<int>((fix(1.40200) * x + kHalf) >> kScale);
      cbB[i] = static_cast<int>((fix(1.77200) * x + kHalf) >> kScale);
      // The green terms stay unshifted so that their sum is rounded once at the >> 16 in
      // pyxYCbCrToRGB; the kHalf folded into cbG supplies that rounding.
      crG[i] = -fix(0.71414) * x;
      cbG[i] = -fix(0.34414) * x + kHalf;
    }
  }
};

uint8_t clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

// stride is the byte distance between pixels. Only the first three bytes of each pixel change, so
// a fourth (opacity) byte is kept. When invert is set, each channel becomes 255 minus its clamped
// value.
void pyxYCbCrToRGB(uint8_t* pixels, size_t count, int stride, bool invert) {
  static const YCbCrTables t;
  for (size_t i = 0; i < count; ++i, pixels += stride) {
    int y = pixels[0], cb = pixels[1], cr = pixels[2];
    int r = clamp255(y + t.crR[cr]);
    int g = clamp255(y + static_cast<int>((t.cbG[cb] + t.crG[cr]) >> 16));
    int b = clamp255(y + t.cbB[cb]);
    if (invert) {
      r = 255 - r;
      g = 255 - g;
      b = 255 - b;
    }
    pixels[0] = static_cast<uint8_t>(r);
    pixels[1] = static_cast<uint8_t>(g);
    pixels[2] = static_cast<uint8_t>(b);
  }
}

// pub comes first so that ownerOf can cast the library's err pointer back to this struct.
struct PYXJPEGer::ErrorManager {
  jpeg_error_mgr pub;
  PYXJPEGer* owner;
};

namespace {

PYXJPEGer* ownerOf(j_common_ptr cinfo) {
  return reinterpret_cast<PYXJPEGer::ErrorManager*>(cinfo->err)->owner;
}

// Never returns: raise longjmps. Out-of-memory becomes error 7, any other library error 19.
void errorExit(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX] = {};
  cinfo->err->format_message(cinfo, text);
  ownerOf(cinfo)->raise(cinfo->err->msg_code == JERR_OUT_OF_MEMORY ? 7 : 19, text);
}

// A warning means a damaged tile: stop instead of returning doubtful pixels.
void emitMessage(j_common_ptr cinfo, int level) {
  if (level < 0) errorExit(cinfo);
}

}  // namespace

// Each resolution starts at quality 100 and DCT method 2, which decompressTile maps to the float
// DCT.
PYXJPEGer::PYXJPEGer(PYXJPEGTableSource* tables, uint32_t tileWidth, uint32_t tileHeight)
    : tables_(tables), tileWidth_(tileWidth), tileHeight_(tileHeight) {
  quality_.fill(100);
  dctMethod_.fill(2);
}

PYXJPEGer::~PYXJPEGer() {
  if (dinfo_ && createState_ == 2) jpeg_destroy_decompress(dinfo_.get());
}

// The message is copied into a member before the jump, because text lives in errorExit's frame,
// which the longjmp discards; snprintf cuts it to the member's size.
void PYXJPEGer::raise(int code, const char* message) {
  lastCode_ = code;
  std::snprintf(lastMessage_, sizeof lastMessage_, "%s", message);
  std::longjmp(recovery_, 1);
}

// Aborting only when the object exists keeps the decompressor reusable for the next tile.
PYXOLEError* PYXJPEGer::libraryFailure() {
  if (dinfo_ && createState_ == 2) jpeg_abort_decompress(dinfo_.get());
  return pyxMakeError(lastCode_, lastMessage_);
}

// Only a group whose slot is already loaded can be selected; tableMode_ 1 marks the resolution as
// using a selected group.
PYXOLEError* PYXJPEGer::selectJPEGTableGroup(int resolution, int tableIndex) {
  if (resolution < 0 || resolution >= PYX_MAX_RESOLUTIONS)
    return pyxMakeError(10, "Invalid resolution in PYXJPEGer::selectJPEGTableGroup.");
  if (tableIndex < 1 || tableIndex > 255 || !slots_[tableIndex])
    return pyxMakeError(19, "JPEG table group not loaded in PYXJPEGer::selectJPEGTableGroup.");
  tableIndex_[resolution] = static_cast<uint8_t>(tableIndex);
  tableMode_[resolution] = 1;
  return nullptr;
}

// Stops at the first failure, leaving the earlier resolutions with the new index.
PYXOLEError* PYXJPEGer::selectJPEGTableGroup(int tableIndex) {
  for (int r = 0; r < PYX_MAX_RESOLUTIONS; ++r)
    if (PYXOLEError* e = selectJPEGTableGroup(r, tableIndex)) return e;
  return nullptr;
}

PYXOLEError* PYXJPEGer::resetJPEGTableGroup(int resolution) {
  if (resolution < 0 || resolution >= PYX_MAX_RESOLUTIONS)
    return pyxMakeError(10, "Invalid resolution in PYXJPEGer::resetJPEGTableGroup.");
  tableIndex_[resolution] = 0;
  tableMode_[resolution] = 0;
  return nullptr;
}

PYXOLEError* PYXJPEGer::setJPEGCompression(int resolution, int quality) {
  if (resolution < 0 || resolution >= PYX_MAX_RESOLUTIONS)
    return pyxMakeError(10, "Invalid resolution in PYXJPEGer::setJPEGCompression.");
  if (quality < 0 || quality > 100) return pyxMakeError(19, "Quality too large in PYXJPEGer::setJPEGCompression.");
  quality_[resolution] = static_cast<uint8_t>(quality);
  return nullptr;
}

PYXOLEError* PYXJPEGer::setJPEGCompression(int quality) {
  for (int r = 0; r < PYX_MAX_RESOLUTIONS; ++r)
    if (PYXOLEError* e = setJPEGCompression(r, quality)) return e;
  return nullptr;
}

PYXOLEError* PYXJPEGer::setJPEGDCTMethod(int resolution, int method) {
  if (resolution < 0 || resolution >= PYX_MAX_RESOLUTIONS)
    return pyxMakeError(10, "Invalid resolution in PYXJPEGer::setJPEGDCTMethod.");
  dctMethod_[resolution] = method;
  return nullptr;
}

// The method is stored unchecked; any value other than 0 or 1 decodes with the float DCT.
PYXOLEError* PYXJPEGer::setJPEGDCTMethod(int method) {
  dctMethod_.fill(method);
  return nullptr;
}

// createState_ is 0 for not yet created, 1 for a creation that failed (every later call returns 19
// with the saved message and does not retry) and 2 for ready. A failed allocation leaves the state
// at 0, so the next call tries again.
PYXOLEError* PYXJPEGer::createDecompressor() {
  if (!dinfo_) {
    loadedTable_ = -1;
    dinfo_.reset(new (pyxNoThrow) jpeg_decompress_struct());
    errorManager_.reset(new (pyxNoThrow) ErrorManager());
    if (!dinfo_ || !errorManager_) {
      dinfo_.reset();
      errorManager_.reset();
      return pyxMakeError(20, "Can't allocate decompressor in PYXJPEGer::createDecompressor.");
    }
  }
  if (createState_ != 0) {
    if (createState_ == 1) return pyxMakeError(19, lastMessage_);
    return nullptr;
  }
  jpeg_std_error(&errorManager_->pub);
  errorManager_->pub.error_exit = errorExit;
  errorManager_->pub.emit_message = emitMessage;
  errorManager_->owner = this;
  dinfo_->err = &errorManager_->pub;
  // This recovery point only covers creating the object and allocating the source; later calls set
  // their own.
  if (setjmp(recovery_)) {
    createState_ = 1;
    return pyxMakeError(lastCode_, lastMessage_);
  }
  jpeg_CreateDecompress(dinfo_.get(), JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
  // The source lives in the permanent pool and is re-pointed for each buffer.
  auto* src = static_cast<MemorySource*>(
      dinfo_->mem->alloc_small(reinterpret_cast<j_common_ptr>(dinfo_.get()), JPOOL_PERMANENT, sizeof(MemorySource)));
  src->pub.init_source = initSource;
  src->pub.fill_input_buffer = fillInputBuffer;
  src->pub.skip_input_data = skipInputData;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = termSource;
  src->pub.next_input_byte = nullptr;
  src->pub.bytes_in_buffer = 0;
  dinfo_->src = &src->pub;
  createState_ = 2;
  return nullptr;
}

// Requires a created decompressor. Each call restarts reading at the start of the given buffer,
// which must stay alive while the library reads it.
void PYXJPEGer::pointSource(const uint8_t* data, size_t size) {
  auto* src = reinterpret_cast<MemorySource*>(dinfo_->src);
  src->data = data;
  src->size = size;
  src->pub.next_input_byte = data;
  src->pub.bytes_in_buffer = size;
}

// Source and target codes must match. The row found supplies the channel count, the pairs for
// conversion bytes 0, 1 and any other value, and whether conversion is allowed.
PYXOLEError* PYXJPEGer::setDecompressionParameters(uint32_t sourceColor, uint32_t targetColor) {
  if (sourceColor != targetColor)
    return pyxMakeError(19, "Source and destination color spaces not the same in PYXJPEGer::setDecompressionParameters");
  if (PYXOLEError* e = createDecompressor()) return e;
  struct Row {
    uint32_t codes[3];
    int components;
    Pair pairs[3];
    bool allowed;
  };
  static const Row kRows[] = {
      {{0x30000102, 0x80000102, 0}, 3, {{2, 2}, {3, 2}, {3, 2}}, true},
      {{0x30017FFE, 0x80017FFE, 0}, 4, {{6, 6}, {9, 8}, {7, 6}}, true},
      {{0x20000102, 0x90000102, 0}, 3, {{5, 5}, {5, 5}, {5, 5}}, false},
      {{0x20017FFE, 0x90017FFE, 0}, 4, {{10, 10}, {10, 10}, {10, 10}}, false},
      {{0x60010203, 0, 0}, 4, {{4, 4}, {4, 4}, {4, 4}}, false},
      {{0x40000102, 0x50000102, 0x70000102}, 3, {{0, 0}, {0, 0}, {0, 0}}, false},
      {{0x40017FFE, 0x50017FFE, 0x70017FFE}, 4, {{0, 0}, {0, 0}, {0, 0}}, false},
      {{0x10007FFE, 0xA0007FFE, 0}, 2, {{0, 0}, {0, 0}, {0, 0}}, false},
      {{0x10000000, 0xA0000000, 0x00007FFE}, 1, {{1, 1}, {1, 1}, {1, 1}}, false},
  };
  for (const Row& row : kRows) {
    for (uint32_t code : row.codes) {
      // Zero entries pad rows that have fewer codes, so a target code of 0 never matches.
      if (code == 0 || code != targetColor) continue;
      outComponents_ = row.components;
      for (int i = 0; i < 3; ++i) pairs_[i] = row.pairs[i];
      conversionForbidden_ = !row.allowed;
      parametersSet_ = true;
      return nullptr;
    }
  }
  return pyxMakeError(19, "Odd target color space in PYXJPEGer::setCompressionParameters");
}

// Only these two stored/produced pairs need work after decoding; every other pair already has its
// final layout.
void PYXJPEGer::convertAfterDecode(int stored, int produced, uint8_t* out, size_t lineStride) {
  if (stored == PYX_JCS_YCbCrA && produced == PYX_JCS_RGBA) {
    for (uint32_t y = 0; y < tileHeight_; ++y) pyxYCbCrToRGB(out + y * lineStride, tileWidth_, 4, false);
  } else if (stored == PYX_JCS_YCbCrA_TO_INVERTED && produced == PYX_JCS_INVERTED_RGBA) {
    for (uint32_t y = 0; y < tileHeight_; ++y) pyxYCbCrToRGB(out + y * lineStride, tileWidth_, 4, true);
  }
}

// t = 0 means the tile carries its own tables. A group's stream is fetched once and cached in its
// slot; for example, t = 3 reads property (3 << 16) | PYX_JPEGTABLES_BASE. The size is checked
// before it is copied into the fixed slot buffer.
PYXOLEError* PYXJPEGer::loadTableGroup(int t) {
  if (t != 0 && t != loadedTable_) {
    // Until the group's tables are in the decompressor, no group is: a load
    // that fails half-way leaves a mixture that no later tile may trust.
    loadedTable_ = -1;
    if (!slots_[t]) {
      std::unique_ptr<TableSlot> slot(new (pyxNoThrow) TableSlot());
      if (!slot) return pyxMakeError(7, "Can't allocate a PYXJPEGTableGroup in PYXJPEGer::decompressTile");
      if (!tables_) return pyxMakeError(19, "NULL image contents prop section in PYXJPEGer::decompressTile");
      uint16_t vt = 0;
      std::vector<uint8_t> blob;
      if (!tables_->readTableProperty((static_cast<uint32_t>(t) << 16) | PYX_JPEGTABLES_BASE, vt, blob))
        return pyxMakeError(19, "Failed to get PYX_JPEGTABLES property in PYXJPEGer::decompressTile.");
      // The property must have variant type 65 to be taken as a table stream.
      if (vt != 65) return pyxMakeError(19, " PYX_JPEGTABLES property is wrong VT_TYPE in  PYXJPEGer::decompressTile.");
      if (blob.empty()) return pyxMakeError(19, "Zero length JPEG Table stream in  PYXJPEGer::decompressTile.");
      if (blob.size() > PYX_MAX_TABLE_STREAM_SIZE)
        return pyxMakeError(
            19, "JPEG Table Stream larger than PYX_MAX_TABLE_STREAM_SIZE in  PYXJPEGer::decompressTile.");
      slot->length = static_cast<uint16_t>(blob.size());
      std::memcpy(slot->bytes, blob.data(), blob.size());
      slots_[t] = std::move(slot);
    }
    // The slot is stored before the library runs, so a failed parse keeps the cached bytes but
    // leaves loadedTable_ at -1.
    if (setjmp(recovery_)) return libraryFailure();
    pointSource(slots_[t]->bytes, slots_[t]->length);
    ++tableParses_;
    // A table stream must hold only tables; a stream with a frame is rejected and aborted.
    if (jpeg_read_header(dinfo_.get(), FALSE) != JPEG_HEADER_TABLES_ONLY) {
      jpeg_abort_decompress(dinfo_.get());
      return pyxMakeError(19, "JBad return value from jpeg_read_header in  PYXJPEGer::decompressTile.");
    }
    loadedTable_ = t;
  }

  return nullptr;
}

// True when the tile names no group and lacks quantisation or entropy tables, so decoding it
// depends on tables already in the decompressor.
bool pyxTileNeedsLoadedTables(const PYXJPEGTileInfo& info, const uint8_t* data, size_t size) {
  if (info.jpegTableIndex != 0 || !data) return false;
  const TablesInside inside = tablesInside(data, size);
  return !(inside.quantisation && inside.entropy);
}

// Best effort: every error is deleted and ignored. The decompressor ends up holding the group's
// tables overlaid by any tables in the tile; aborting ends the stream and leaves the tables
// loaded.
void PYXJPEGer::adoptTablesOf(const PYXJPEGTileInfo& info, const uint8_t* data, size_t size) {
  if (PYXOLEError* e = createDecompressor()) {
    delete e;
    return;
  }
  if (PYXOLEError* e = loadTableGroup(info.jpegTableIndex)) {
    delete e;
    return;
  }
  if (!data || size == 0 || !carriesTables(data, size)) return;
  // The decompressor now holds a mixture, so no group counts as loaded.
  loadedTable_ = -1;
  if (setjmp(recovery_)) {
    delete libraryFailure();
    return;
  }
  pointSource(data, size);
  jpeg_read_header(dinfo_.get(), TRUE);
  jpeg_abort_decompress(dinfo_.get());
}

// The tile goes into the caller's buffer, tileHeight_ rows spaced lineStride bytes apart, each
// holding tileWidth_ x outComponents_ bytes.
PYXOLEError* PYXJPEGer::decompressTile(int resolution, uint8_t* out, size_t outSize, size_t lineStride,
                                       const PYXJPEGTileInfo& info, const uint8_t* data, size_t size) {
  if (PYXOLEError* e = createDecompressor()) return e;
  if (!parametersSet_) return pyxMakeError(19, "Decompression parameters not set in PYXJPEGer::decompressTile");
  if (resolution < 0 || resolution >= PYX_MAX_RESOLUTIONS)
    return pyxMakeError(10, "Invalid resolution in PYXJPEGer::decompressTile.");
  // The output must hold tile-height rows of a full tile.
  size_t rowBytes = size_t{tileWidth_} * static_cast<size_t>(outComponents_);
  // For example, a 64 x 64 tile with 3 channels and a stride of 192 needs at least 192 * 63 + 192
  // = 12288 bytes.
  if (!out || tileHeight_ == 0 || lineStride < rowBytes || outSize < lineStride * (tileHeight_ - 1) + rowBytes)
    return pyxMakeError(19, "Output buffer too small in PYXJPEGer::decompressTile");
  if (!data || size == 0) return pyxMakeError(19, "Empty tile stream in PYXJPEGer::decompressTile");

  if (PYXOLEError* e = loadTableGroup(info.jpegTableIndex)) return e;

  // Tables inside the tile replace the group's in the decompressor, whatever
  // the tile's index says.
  if (carriesTables(data, size)) loadedTable_ = -1;
  if (setjmp(recovery_)) return libraryFailure();
  pointSource(data, size);
  if (jpeg_read_header(dinfo_.get(), TRUE) != JPEG_HEADER_OK) {
    jpeg_abort_decompress(dinfo_.get());
    return pyxMakeError(19, "Failed in jpeg_read_header of image data. PYXJPEGer::decompressTile");
  }
  // Conversion byte 0 selects the first pair, 1 the second, and any other value the third.
  const Pair pair = pairs_[info.internalColorConversion == 0 ? 0 : (info.internalColorConversion == 1 ? 1 : 2)];
  if (info.internalColorConversion != 0 && conversionForbidden_) {
    jpeg_abort_decompress(dinfo_.get());
    return pyxMakeError(19, "Trying to internallyConvert a color that's not appropriate. PYXJPEGer::decompressTile");
  }
  // Every tile is a full tile; other frames would not fit the decode buffer.
  int need = componentsOf(pair.stored);
  // The frame must be exactly one tile with outComponents_ channels; a space with a fixed count
  // must also agree with it.
  if (dinfo_->image_width != tileWidth_ || dinfo_->image_height != tileHeight_ ||
      dinfo_->num_components != (need ? need : outComponents_) || dinfo_->num_components != outComponents_) {
    jpeg_abort_decompress(dinfo_.get());
    return pyxMakeError(19, "Tile stream does not match the tile size or channels in PYXJPEGer::decompressTile");
  }
  // These override the colour spaces the library guessed from the header, so that the pair from
  // setDecompressionParameters is what decides the decode.
  dinfo_->jpeg_color_space = libraryStored(pair.stored);
  dinfo_->out_color_space = libraryProduced(pair.produced);
  int method = dctMethod_[resolution];
  dinfo_->dct_method = method == 0 ? JDCT_ISLOW : (method == 1 ? JDCT_IFAST : JDCT_FLOAT);
  jpeg_start_decompress(dinfo_.get());
  if (dinfo_->output_components != outComponents_) {
    jpeg_abort_decompress(dinfo_.get());
    return pyxMakeError(19, "Unexpected output channels in PYXJPEGer::decompressTile");
  }
  rows_.resize(tileHeight_);
  for (uint32_t i = 0; i < tileHeight_; ++i) rows_[i] = out + i * lineStride;
  // A call that yields no rows would loop for ever, so it ends the tile with an error.
  while (dinfo_->output_scanline < tileHeight_) {
    JDIMENSION got = jpeg_read_scanlines(dinfo_.get(), rows_.data() + dinfo_->output_scanline,
                                         tileHeight_ - dinfo_->output_scanline);
    if (got == 0) {
      jpeg_abort_decompress(dinfo_.get());
      return pyxMakeError(19, "Short tile stream in PYXJPEGer::decompressTile");
    }
  }
  // The library has finished with the rows here, so the conversion step can rewrite them in place.
  jpeg_finish_decompress(dinfo_.get());
  convertAfterDecode(pair.stored, pair.produced, out, lineStride);
  return nullptr;
}
