#include "toolkit/image/image_write.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "toolkit/image/decimation.h"
#include "toolkit/storage/compobj_stream.h"
#include "toolkit/storage/headered_stream.h"
#include "toolkit/storage/ole_storage.h"
#include "toolkit/storage/property_set.h"

namespace {

constexpr GUID fpxGuid(uint32_t data1) {
  return GUID{data1, 0xC154, 0x11CE, {0x85, 0x53, 0x00, 0xAA, 0x00, 0xA1, 0xF9, 0x5B}};
}

const GUID kImageClass = fpxGuid(0x56616000);
const GUID kImageContentsFmtid = fpxGuid(0x56616400);
const GUID kResolutionClass = fpxGuid(0x56616100);
const GUID kSubimageHeaderClass = fpxGuid(0x00010000);
const GUID kSubimageDataClass = fpxGuid(0x00010100);
const GUID kSummaryFmtid = {0xF29F85E0, 0x4FF9, 0x1068, {0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9}};

constexpr uint32_t PYX_NUMRES = 0x01000000;
constexpr uint32_t PYX_FULLRESWIDTH = 0x01000002;
constexpr uint32_t PYX_FULLRESHEIGTH = 0x01000003;
constexpr uint32_t kMaxResolutions = 29;

struct ErrorDeleter {
  void operator()(PYXOLEError* e) const { delete e; }
};
using ErrorPtr = std::unique_ptr<PYXOLEError, ErrorDeleter>;

// Group of a colour code for the consistency check; opacity is -1.
int groupOf(uint32_t code) {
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

uint64_t fileTimeNow() {
  using namespace std::chrono;
  const auto since1970 = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  return static_cast<uint64_t>(since1970) * 10 + 116444736000000000ULL;
}

}  // namespace

bool PYXColorWords(const PYXColorSpace_T& space, uint32_t words[4]) {
  const int n = space.componentCount;
  if (n < 1 || n > 4) return false;
  int group = 0;
  bool opacity = false;
  for (int i = 0; i < n; ++i) {
    const uint32_t c = space.components[i].color;
    if (c > 27) return false;
    if (c == 27) {
      opacity = true;
      continue;
    }
    const int g = groupOf(c);
    if (group && g != group) return false;
    group = g;
  }
  // Opacity takes the space of the first colour group (0 when only opacity or CMYK-like).
  const uint32_t opacitySpace = (group == 6 || group == 0) ? 0 : static_cast<uint32_t>(group);
  static const uint32_t kWords[27] = {0x20000, 0x20001, 0x20002, 0x30000, 0x30001, 0x30002, 0x10000,
                                      0x40000, 0x40001, 0x40002, 0x50000, 0x50001, 0x50002, 0x70000,
                                      0x70001, 0x70002, 0x60000, 0x60001, 0x60002, 0x60003, 0x80000,
                                      0x80001, 0x80002, 0x90000, 0x90002, 0x90001, 0xA0000};
  for (int i = 0; i < n; ++i) {
    const uint32_t c = space.components[i].color;
    uint32_t w = 0;
    if (c == 27) {
      w = opacitySpace * 0x10000 + 0x7FFE;
    } else {
      w = kWords[c];
      if (opacity) w |= 0x8000;
    }
    if (space.uncalibrated) w |= 0x80000000u;
    words[i] = w;
  }
  return true;
}

PYXImageWriter::PYXImageWriter() : tables_(256) {}
PYXImageWriter::~PYXImageWriter() = default;

int PYXImageWriter::fail(int code, const std::string& message) {
  message_ = message;
  return code;
}

int PYXImageWriter::fail(PYXOLEError* error) {
  ErrorPtr owned(error);
  if (!error) return 7;
  message_ = error->Message();
  return error->Code() ? static_cast<int>(error->Code()) : 1;
}

int PYXImageWriter::create(PYXOLEStorage* storage, uint32_t width, uint32_t height, const PYXColorSpace_T& space,
                           uint32_t tileWidth, uint32_t tileHeight) {
  if (storage_) return fail(PYX_ERR_STATE, "Image already created in PYXImageWriter::create.");
  if (!storage || width == 0 || height == 0 || tileWidth == 0 || tileHeight == 0)
    return fail(1, "Bad storage or size in PYXImageWriter::create.");
  uint32_t flag = 0;
  uint32_t words[4];
  if (PYXDeriveConciseColor(space, concise_, flag) != 0 || !PYXColorWords(space, words))
    return fail(1, "Inconsistent color components in  PYXImageWriter::create.");
  uint32_t count = 1, w = width, h = height;
  while (h > tileHeight || w > tileWidth) {
    w = (w + 1) / 2, h = (h + 1) / 2, ++count;
    if (count > kMaxResolutions) return fail(8, "numResolutions too large in PYXTiler constructor.");
  }
  const size_t bytes = size_t{width} * height * space.componentCount;
  try {
    pixels_.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    return fail(7, "Can't allocate the image buffer in PYXImageWriter::create.");
  }
  if (PYXOLEError* e = storage->SetClass(kImageClass)) return fail(e);
  storage_ = storage;
  width_ = width, height_ = height, tileWidth_ = tileWidth, tileHeight_ = tileHeight;
  space_ = space;
  channels_ = space.componentCount;
  resolutions_ = static_cast<int>(count);
  record_ = PYXResolution{};
  record_.numberOfResolutions = static_cast<uint16_t>(count);
  w = width, h = height;
  for (int r = resolutions_ - 1; r >= 0; --r) {
    PYXResolutionEntry& e = record_.entries[r];
    e.compressionOption = 4;
    e.jpegQuality = 90;
    e.jpegTableGroup = 1;
    e.dctMethod = 2;
    e.horizontalSubsampling = 1;
    e.verticalSubsampling = 1;
    e.decimation = r == resolutions_ - 1 ? 0 : 8;
    e.width = w, e.height = h;
    e.present = 1;
    w = (w + 1) / 2, h = (h + 1) / 2;
  }
  const uint32_t family = concise_ >> 28;
  convert_ = (family == 3 || family == 8) ? 1 : 0;
  return setJPEGCompression(90);
}

int PYXImageWriter::setJPEGCompression(int quality) {
  if (quality < 0 || quality > 100) return fail(19, "JPEG quality above 100 in PYXJPEGer::setJPEGCompression.");
  for (int r = 0; r < static_cast<int>(kMaxResolutions); ++r) {
    tableMode_[r] = 1;
    tableIndex_[r] = 255;
    if (r < resolutions_) record_.entries[r].jpegQuality = static_cast<uint8_t>(quality);
  }
  for (int r = 0; r < resolutions_; ++r) record_.entries[r].jpegTableGroup = 255;
  return 0;
}

int PYXImageWriter::setJPEGCompression(int resolution, int quality) {
  if (resolution < 0 || resolution >= resolutions_) return fail(10, "Invalid resolution in PYXJPEGer::setJPEGCompression.");
  if (quality < 0 || quality > 100) return fail(19, "JPEG quality above 100 in PYXJPEGer::setJPEGCompression.");
  int index = 254 - resolution;
  for (int r = 0; r < resolution; ++r)
    if (tableMode_[r] == 1 && record_.entries[r].jpegQuality == quality) {
      index = tableIndex_[r];
      break;
    }
  tableMode_[resolution] = 1;
  tableIndex_[resolution] = index;
  record_.entries[resolution].jpegQuality = static_cast<uint8_t>(quality);
  record_.entries[resolution].jpegTableGroup = static_cast<uint8_t>(index);
  return 0;
}

int PYXImageWriter::setJPEGDCTMethod(int method) {
  for (int r = 0; r < resolutions_; ++r) record_.entries[r].dctMethod = (method == 0 || method == 1) ? method : 2;
  return 0;
}

int PYXImageWriter::setCompression(int option) {
  if (option != 0 && option != 3 && option != 4) return fail(9, "Invalid compression option in PYXImage::setResolutionInfo.");
  for (int r = 0; r < resolutions_; ++r) record_.entries[r].compressionOption = option;
  return 0;
}

int PYXImageWriter::setCompressionParameters(int hSub, int vSub, int convert) {
  // Checked now so that a bad combination fails before any tile is written.
  PYXJPEGCompressor probe(tileWidth_, tileHeight_);
  if (PYXOLEError* e = probe.setCompressionParameters(hSub, vSub, convert, concise_)) return fail(e);
  for (int r = 0; r < resolutions_; ++r) {
    record_.entries[r].horizontalSubsampling = hSub ? hSub : 1;
    record_.entries[r].verticalSubsampling = vSub ? vSub : 1;
  }
  convert_ = convert ? 1 : 0;
  return 0;
}

int PYXImageWriter::setDecimationQuality(int setting) {
  for (int r = 0; r + 1 < resolutions_; ++r) record_.entries[r].decimation = setting;
  return 0;
}

int PYXImageWriter::makeNonHierarchical() {
  nonHierarchical_ = true;
  for (int r = 0; r + 1 < resolutions_; ++r) record_.entries[r] = PYXResolutionEntry{};
  return 0;
}

int PYXImageWriter::writeImageLine(uint32_t line, const uint8_t* pixels) {
  if (!storage_ || flushed_) return fail(PYX_ERR_STATE, "Image not writable in PYXImageWriter::writeImageLine.");
  if (line >= height_ || !pixels) return fail(57, "Line outside the image in PYXImageWriter::writeImageLine.");
  const size_t row = size_t{width_} * channels_;
  std::memcpy(&pixels_[row * line], pixels, row);
  return 0;
}

int PYXImageWriter::writeImageRectangle(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, const PYXImageDesc* desc) {
  if (!storage_ || flushed_) return fail(PYX_ERR_STATE, "Image not writable in PYXImageWriter::writeImageRectangle.");
  if (!desc) return fail(87, "NULL image descriptor in PYXImageWriter::writeImageRectangle.");
  if (x0 > x1 || y0 > y1 || x1 >= width_ || y1 >= height_)
    return fail(57, "Rectangle outside the image in PYXImageWriter::writeImageRectangle.");
  if (desc->numberOfComponents < 1 || desc->numberOfComponents > 4)
    return fail(50, "Bad component count in PYXImageWriter::writeImageRectangle.");
  int channelOf[4];
  for (uint32_t i = 0; i < desc->numberOfComponents; ++i) {
    channelOf[i] = -1;
    for (int c = 0; c < channels_; ++c)
      if (space_.components[c].color == desc->components[i].myColorType) channelOf[i] = c;
    if (channelOf[i] < 0 || !desc->components[i].theData)
      return fail(19, "Component colour absent from the image in PYXImageWriter::writeImageRectangle.");
  }
  for (uint32_t i = 0; i < desc->numberOfComponents; ++i) {
    const PYXImageComponentDesc& comp = desc->components[i];
    for (uint32_t y = y0; y <= y1; ++y) {
      const uint8_t* src = comp.theData + static_cast<ptrdiff_t>(comp.lineStride) * (y - y0);
      uint8_t* dst = &pixels_[(size_t{y} * width_ + x0) * channels_ + channelOf[i]];
      for (uint32_t x = x0; x <= x1; ++x, src += comp.columnStride, dst += channels_) *dst = *src;
    }
  }
  return 0;
}

bool PYXImageWriter::report(int32_t total, int32_t done) {
  return progress_ && progress_(total, done, progressUser_) != 0;
}

int PYXImageWriter::writeResolution(int r, const uint8_t* plane, uint32_t w, uint32_t h, uint32_t& tilesDone,
                                    uint32_t tilesTotal) {
  const PYXResolutionEntry& entry = record_.entries[r];
  char name[32];
  std::snprintf(name, sizeof name, "Resolution %04d", r);
  PYXOLEStorage* resRaw = nullptr;
  if (PYXOLEError* e = storage_->CreateStorage(name, &resRaw, &kResolutionClass)) {
    delete resRaw;
    return fail(e);
  }
  std::unique_ptr<PYXOLEStorage> res(resRaw);
  PYXOLEHeaderedStream* headerRaw = nullptr;
  PYXOLEHeaderedStream* dataRaw = nullptr;
  PYXOLEError* e1 = res->CreateStream("Subimage 0000 Header", &headerRaw, &kSubimageHeaderClass);
  std::unique_ptr<PYXOLEHeaderedStream> header(headerRaw);
  if (e1) return fail(e1);
  PYXOLEError* e2 = res->CreateStream("Subimage 0000 Data", &dataRaw, &kSubimageDataClass);
  std::unique_ptr<PYXOLEHeaderedStream> data(dataRaw);
  if (e2) return fail(e2);

  const uint32_t across = (w + tileWidth_ - 1) / tileWidth_, down = (h + tileHeight_ - 1) / tileHeight_;
  const uint32_t tiles = across * down;
  if (PYXOLEError* e = header->SetSize(static_cast<LONG>(36 + 16 * tiles))) return fail(e);

  const size_t ch = static_cast<size_t>(channels_);
  const size_t tileBytes = size_t{tileWidth_} * tileHeight_ * ch;
  std::vector<uint8_t> tile(tileBytes), jpeg;
  std::vector<PYXTileHeader> table(tiles);
  const bool useJpeg = entry.compressionOption == 3 || entry.compressionOption == 4;
  ULONG offset = 0;
  if (data->Seek(0)) return fail(data->Error());
  for (uint32_t t = 0; t < tiles; ++t) {
    const uint32_t tx = t % across, ty = t / across;
    const uint32_t x0 = tx * tileWidth_, y0 = ty * tileHeight_;
    const uint32_t cw = std::min(tileWidth_, w - x0), chgt = std::min(tileHeight_, h - y0);
    // Covered part, then the last column and the last line repeated to the tile's edges.
    for (uint32_t y = 0; y < tileHeight_; ++y) {
      uint8_t* dst = &tile[size_t{y} * tileWidth_ * ch];
      if (y < chgt) {
        std::memcpy(dst, plane + ((size_t{y0} + y) * w + x0) * ch, cw * ch);
        for (uint32_t x = cw; x < tileWidth_; ++x) std::memcpy(dst + x * ch, dst + (cw - 1) * ch, ch);
      } else {
        std::memcpy(dst, &tile[size_t{chgt - 1} * tileWidth_ * ch], tileWidth_ * ch);
      }
    }
    bool single = true;
    for (size_t i = ch; i < tileBytes && single; ++i) single = tile[i] == tile[i % ch];
    PYXTileHeader& th = table[t];
    if (single) {
      uint32_t packed = 0;
      for (size_t c = 0; c < ch; ++c) packed |= static_cast<uint32_t>(tile[c]) << (8 * c);
      th = {0, 0, 1, packed};
      ++counts_.singleColor;
    } else {
      const uint8_t* bytes = tile.data();
      size_t size = tileBytes;
      uint32_t subtype = 0;
      if (useJpeg) {
        if (PYXOLEError* e = compressor_->compressTile(tile.data(), entry.jpegQuality, entry.dctMethod,
                                                       tableIndex_[r], jpeg, subtype))
          return fail(e);
        bytes = jpeg.data(), size = jpeg.size();
        ++counts_.jpeg;
      } else {
        ++counts_.uncompressed;
      }
      if (data->WriteArray(bytes, static_cast<LONG>(size))) return fail(data->Error());
      th = {offset, static_cast<ULONG>(size), useJpeg ? 2u : 0u, subtype};
      offset += static_cast<ULONG>(size);
    }
    ++tilesDone;
    if (report(static_cast<int32_t>(tilesTotal), static_cast<int32_t>(tilesDone)))
      return fail(PYX_ERR_CANCELLED, "Cancelled in PYXImage::flush.");
  }
  PYXSubImageHeaderFixedPortion fixed;
  fixed.width = w, fixed.height = h, fixed.numberOfTiles = tiles;
  fixed.tileWidth = tileWidth_, fixed.tileHeight = tileHeight_, fixed.numberOfChannels = static_cast<ULONG>(ch);
  if (header->Seek(0) || header->Write(fixed)) return fail(header->Error());
  for (const PYXTileHeader& th : table)
    if (header->Write(th)) return fail(header->Error());
  PYXOLEError* commitError = nullptr;
  if (header->Commit(commitError) || commitError) return commitError ? fail(commitError) : fail(2, "Commit failed.");
  if (data->Commit(commitError) || commitError) return commitError ? fail(commitError) : fail(2, "Commit failed.");
  if (PYXOLEError* e = res->Commit()) {
    fail(e);
    return 2;
  }
  return 0;
}

int PYXImageWriter::writeImageContents() {
  PYXOLEPropertySet* setRaw = nullptr;
  if (PYXOLEError* e = storage_->CreatePropertySet(kImageContentsFmtid, "\005Image Contents", &setRaw)) {
    delete setRaw;
    return fail(e);
  }
  std::unique_ptr<PYXOLEPropertySet> set(setRaw);
  PYXOLEPropSection* s = nullptr;
  if (set->NewSection(kImageContentsFmtid, &s) != 1 || !s)
    return fail(19, "Failed to create PYX_IMAGE_CONTENTS_CLSID Section in  PYXImage::createRequiredPropertySetsAndStorages.");
  auto add = [&](uint32_t id, uint32_t type, const char* name, const char* where) -> PYXOLEProperty* {
    PYXOLEProperty* p = nullptr;
    if (s->NewProperty(id, type, &p) != 1 || !p) {
      fail(19, std::string("Failed to create ") + name + " property in  " + where + ".");
      return nullptr;
    }
    return p;
  };
  PYXOLEProperty* p;
  if (!(p = add(PYX_NUMRES, VT_UI4, "PYX_NUMRES", "PYXImage::writeImageContentsPset"))) return 19;
  *p = static_cast<ULONG>(nonHierarchical_ ? 1 : resolutions_);
  if (!(p = add(PYX_FULLRESWIDTH, VT_UI4, "PYX_FULLRESWIDTH", "PYXImage::writeImageContentsPset"))) return 19;
  *p = static_cast<ULONG>(width_);
  if (!(p = add(PYX_FULLRESHEIGTH, VT_UI4, "PYX_FULLRESHEIGTH", "PYXImage::writeImageContentsPset"))) return 19;
  *p = static_cast<ULONG>(height_);

  uint32_t words[4] = {};
  PYXColorWords(space_, words);
  const char* where = "PYXResolutionary::contributeToImageContentsPSet";
  for (int r = nonHierarchical_ ? resolutions_ - 1 : 0; r < resolutions_; ++r) {
    const uint32_t base = 0x02000000u + static_cast<uint32_t>(r) * 0x10000u;
    const PYXResolutionEntry& e = record_.entries[r];
    if (!(p = add(base + 0, VT_UI4, "PYX_SUBIWIDTH", where))) return 19;
    *p = static_cast<ULONG>(e.width);
    if (!(p = add(base + 1, VT_UI4, "PYX_SUBIHEIGHT", where))) return 19;
    *p = static_cast<ULONG>(e.height);
    if (!(p = add(base + 2, VT_BLOB, "PYX_SUBICOLOR", where))) return 19;
    unsigned char blob[24];
    auto put = [&](size_t at, uint32_t v) {
      for (int b = 0; b < 4; ++b) blob[at + b] = static_cast<unsigned char>(v >> (8 * b));
    };
    put(0, 1);
    put(4, static_cast<uint32_t>(channels_));
    for (int c = 0; c < channels_; ++c) put(8 + 4 * c, words[c]);
    static_cast<PYXOLEBlobProperty*>(p)->setContents(reinterpret_cast<const char*>(blob), 8 + 4 * channels_);
    if (!(p = add(base + 3, VT_VECTOR | VT_UI4, "PYX_SUBINUMERICALFORMAT", where))) return 19;
    auto* vec = static_cast<PYXOLEVectorProperty*>(p);
    if (!vec->SetCount(static_cast<ULONG>(channels_))) return fail(7, "No memory in PYXResolutionary::writeNumericalFormatProperty.");
    for (int c = 0; c < channels_; ++c) *(*vec)[c] = static_cast<ULONG>(17);
    if (!(p = add(base + 4, VT_I4, "PYX_DECIMATION_METHOD", where))) return 19;
    *p = static_cast<LONG>(e.decimation);
  }
  // JPEG table groups that some written resolution uses.
  int last = 0;
  for (int t = 1; t < 256; ++t) {
    if (tables_[t].empty()) continue;
    bool used = false;
    for (int r = nonHierarchical_ ? resolutions_ - 1 : 0; r < resolutions_; ++r)
      used = used || (tableIndex_[r] == t && record_.entries[r].compressionOption != 0);
    if (!used) continue;
    const uint32_t id = (static_cast<uint32_t>(t) << 16) | 0x03000001u;
    if (!(p = add(id, VT_BLOB, "PYX_JPEGTABLES", "PYXJPEGer::contributeToTheImageContentsSection"))) return 19;
    static_cast<PYXOLEBlobProperty*>(p)->setContents(reinterpret_cast<const char*>(tables_[t].data()),
                                                      static_cast<LONG>(tables_[t].size()));
    last = t;
  }
  if (last) {
    if (!(p = add(0x03000002, VT_UI4, "PYX_MAX_JPEG_TABLE_INDEX", "PYXJPEGer::contributeToTheImageContentsSection")))
      return 19;
    *p = static_cast<ULONG>(last);
  }
  PYXOLEError* commitError = nullptr;
  if (set->Commit(commitError) || commitError) {
    if (commitError) fail(commitError);
    return 2;
  }
  return 0;
}

int PYXImageWriter::writeCompObjAndSummary() {
  PYXOLECompObjStream* compRaw = nullptr;
  PYXOLEError* e = storage_->CreateStream("\001CompObj", &compRaw, kImageClass, "VORN_Toolkit", "FlashPix Object");
  std::unique_ptr<PYXOLECompObjStream> comp(compRaw);
  if (e) return fail(e);
  PYXOLEError* commitError = nullptr;
  if (comp->Commit(commitError) || commitError) {
    if (commitError) fail(commitError);
    return 2;
  }
  PYXOLEPropertySet* setRaw = nullptr;
  if (PYXOLEError* se = storage_->CreatePropertySet(kSummaryFmtid, "\005SummaryInformation", &setRaw)) {
    delete setRaw;
    fail(se);
    return 26;
  }
  std::unique_ptr<PYXOLEPropertySet> set(setRaw);
  PYXOLEPropSection* s = nullptr;
  if (set->NewSection(kSummaryFmtid, &s) != 1 || !s)
    return fail(26, "Can't contruct summary info wrapper in PYXImage::createRequiredPropertySetsAndStorages.");
  PYXOLEProperty* p = nullptr;
  if (s->GetProperty(1, &p) != 1 || !p || p->Type() != VT_I2) {
    s->DestroyProperty(1);
    p = nullptr;
    if (s->NewProperty(1, VT_I2, &p) != 1 || !p) return fail(19, "Failed to create the code page property.");
  }
  *p = static_cast<short>(1252);
  p = nullptr;
  if (s->NewProperty(12, VT_FILETIME, &p) != 1 || !p) return fail(19, "Failed to create the creation time property.");
  static_cast<PYXOLEFileTimeProperty*>(p)->SetFileTime(fileTimeNow());
  if (set->Commit(commitError) || commitError) {
    if (commitError) fail(commitError);
    return 2;
  }
  return 0;
}

int PYXImageWriter::flush() {
  if (!storage_ || flushed_) return fail(PYX_ERR_STATE, "Image not writable in PYXImage::flush.");
  flushed_ = true;
  counts_ = Counts{};
  const int full = resolutions_ - 1;
  const int lowest = nonHierarchical_ ? full : 0;
  bool anyJpeg = false;
  for (int r = lowest; r <= full; ++r) {
    const int option = record_.entries[r].compressionOption;
    anyJpeg = anyJpeg || option == 3 || option == 4;
  }
  if (anyJpeg) {
    compressor_ = std::make_unique<PYXJPEGCompressor>(tileWidth_, tileHeight_);
    const PYXResolutionEntry& e = record_.entries[full];
    if (PYXOLEError* err = compressor_->setCompressionParameters(e.horizontalSubsampling, e.verticalSubsampling,
                                                                 convert_, concise_))
      return fail(err);
    for (int r = lowest; r <= full; ++r) {
      const int t = tableIndex_[r];
      if (t < 1 || t > 255 || !tables_[t].empty()) continue;
      if (PYXOLEError* err = compressor_->buildTableStream(record_.entries[r].jpegQuality, tables_[t])) return fail(err);
      if (tables_[t].size() > 1400) return fail(19, "JPEG Table Stream larger than PYX_MAX_TABLE_STREAM_SIZE.");
    }
  }
  uint32_t total = 0, done = 0;
  for (int r = lowest; r <= full; ++r) {
    const PYXResolutionEntry& e = record_.entries[r];
    total += ((e.width + tileWidth_ - 1) / tileWidth_) * ((e.height + tileHeight_ - 1) / tileHeight_);
  }
  std::vector<uint8_t> current, next;
  const uint8_t* plane = pixels_.data();
  uint32_t w = width_, h = height_;
  for (int r = full; r >= lowest; --r) {
    if (r != full) {
      PYXDecimationFilter filter(PYXDecimationFilter::tapsForSetting(record_.entries[r].decimation));
      filter.decimate(plane, w, h, channels_, next);
      current.swap(next);
      plane = current.data();
      w = (w + 1) / 2, h = (h + 1) / 2;
    }
    if (int rc = writeResolution(r, plane, w, h, done, total)) return rc;
  }
  if (int rc = writeImageContents()) return rc;
  if (report(5, 1)) return fail(PYX_ERR_CANCELLED, "Cancelled in PYXImage::flush.");
  if (int rc = writeCompObjAndSummary()) return rc;
  if (report(5, 2)) return fail(PYX_ERR_CANCELLED, "Cancelled in PYXImage::flush.");
  if (report(5, 3)) return fail(PYX_ERR_CANCELLED, "Cancelled in PYXImage::flush.");
  if (PYXOLEError* e = storage_->Commit()) {
    fail(e);
    return 2;
  }
  if (report(5, 4)) return fail(PYX_ERR_CANCELLED, "Cancelled in PYXImage::flush.");
  if (report(5, 5)) return fail(PYX_ERR_CANCELLED, "Cancelled in PYXImage::flush.");
  return 0;
}
