/*
 * Reads back a written image file for the tests. It opens the compound file read-only and, for
 * view files, steps into the view's data store. It takes the image size and the per-resolution
 * properties from the image-contents property section. It then decodes each resolution's tiles
 * into one interleaved pixel buffer per level. SectionTables lets the tile decoder fetch its table
 * blobs from that same section, so the section must stay open while tiles are decoded. Psnr scores
 * decoded pixels against a reference, and TempDir gives each test a scratch folder that its
 * destructor removes.
 */
#include "readback.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "toolkit/image/jpeger.h"
#include "toolkit/storage/headered_stream.h"
#include "toolkit/storage/ole_file.h"
#include "toolkit/storage/ole_storage.h"
#include "toolkit/storage/property_set.h"

namespace {

// Identifies the property section that ReadFlashPix looks up in the image-contents property set.
const GUID kContents = {0x56616400, 0xC154, 0x11CE, {0x85, 0x53, 0x00, 0xAA, 0x00, 0xA1, 0xF9, 0x5B}};

// Adapts the property section to the decoder's table source. A lookup answers false when the
// property is absent and otherwise reports the stored type. Bytes are copied only for blob
// properties; for any other type, bytes is left as it was.
class SectionTables : public PYXJPEGTableSource {
 public:
  explicit SectionTables(PYXOLEPropSection* s) : s_(s) {}
  bool readTableProperty(uint32_t id, uint16_t& vt, std::vector<uint8_t>& bytes) override {
    PYXOLEProperty* p = nullptr;
    if (s_->GetProperty(id, &p) != 1 || !p) return false;
    vt = static_cast<uint16_t>(p->Type());
    if (p->Type() == VT_BLOB) bytes.assign(p->BlobStream()->Bytes().begin(), p->BlobStream()->Bytes().end());
    return true;
  }

 private:
  // Not owned: the section belongs to the property set that ReadFlashPix keeps alive while
  // decoding.
  PYXOLEPropSection* s_;
};

// Answers false and leaves v unchanged when the property is missing or is not an unsigned 32-bit
// value, so callers can keep defaults for optional properties.
bool getUI4(PYXOLEPropSection* s, uint32_t id, uint32_t& v) {
  PYXOLEProperty* p = nullptr;
  if (s->GetProperty(id, &p) != 1 || !p || p->Type() != VT_UI4) return false;
  v = static_cast<ULONG>(*p);
  return true;
}

}  // namespace

// A failure stops at the first problem and leaves out partly filled: levels decoded before it stay
// in out.levels.
bool ReadFlashPix(const std::string& path, bool view, uint32_t concise, ReadBack& out, std::string& error) {
  // Copied into a mutable null-terminated buffer because the open call takes a non-const char
  // pointer.
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  PYXOLEStorage* rootRaw = nullptr;
  PYXOLEError* e = nullptr;
  // The error object may come back set on either path, so it is deleted both after a failure and
  // after success.
  if (!OpenOLEFileReadOnly(name.data(), &rootRaw, &e) || !rootRaw) {
    error = e ? e->Message() : "cannot open";
    delete e;
    delete rootRaw;
    return false;
  }
  delete e;
  // Locals are destroyed in reverse declaration order, so store (the sub-storage) is released
  // before root, its parent.
  std::unique_ptr<PYXOLEStorage> root(rootRaw), store;
  PYXOLEStorage* image = root.get();
  // View files keep the image inside this sub-storage; otherwise the image contents sit at the
  // root.
  if (view) {
    PYXOLEStorage* raw = nullptr;
    GUID clsid{};
    if (PYXOLEError* oe = root->OpenStorage("Data Object Store 000001", &raw, &clsid)) {
      error = oe->Message();
      delete oe;
      return false;
    }
    store.reset(raw);
    image = raw;
  }
  PYXOLEPropertySet* setRaw = nullptr;
  if (PYXOLEError* oe = image->OpenPropertySet("\005Image Contents", &setRaw)) {
    error = oe->Message();
    delete oe;
    return false;
  }
  std::unique_ptr<PYXOLEPropertySet> set(setRaw);
  PYXOLEPropSection* s = nullptr;
  // The comma expression stores the reason and then returns false; later failures use the same
  // form.
  if (set->GetSection(kContents, &s) != 1 || !s) return error = "no Image Contents section", false;
  if (!getUI4(s, 0x01000000, out.numres) || !getUI4(s, 0x01000002, out.width) || !getUI4(s, 0x01000003, out.height))
    return error = "missing size properties", false;
  // Optional property: when it is absent, maxTableIndex keeps its default of 0.
  getUI4(s, 0x03000002, out.maxTableIndex);
  SectionTables tables(s);
  // The decoder pulls JPEG tables through tables, which reads the open section. 64 by 64 matches
  // the tile size that every loop below assumes.
  PYXJPEGer jpeger(&tables, 64, 64);
  if (PYXOLEError* je = jpeger.setDecompressionParameters(concise, concise)) {
    error = je->Message();
    delete je;
    return false;
  }
  // Counts levels by halving both sides, rounding up, until both fit in one tile. Example: 640x480
  // goes 320x240, 160x120, 80x60, 40x30, so count is 5 and the full image is level 4.
  uint32_t count = 1, w = out.width, h = out.height;
  while (w > 64 || h > 64) w = (w + 1) / 2, h = (h + 1) / 2, ++count;
  // With a single stored resolution, only the full one (level count-1) is read. Otherwise levels
  // run from 0, the smallest, so out.levels ends up smallest first.
  const int first = out.numres == 1 ? static_cast<int>(count) - 1 : 0;
  for (int r = first; r < static_cast<int>(count); ++r) {
    ReadLevel level;
    level.number = r;
    // Each resolution's properties sit 0x10000 apart: base is the width, base+1 the height, base+2
    // the colour blob and base+4 the decimation.
    const uint32_t base = 0x02000000u + static_cast<uint32_t>(r) * 0x10000u;
    if (!getUI4(s, base, level.width) || !getUI4(s, base + 1, level.height))
      return error = "missing resolution size " + std::to_string(r), false;
    PYXOLEProperty* p = nullptr;
    if (s->GetProperty(base + 2, &p) != 1 || !p || p->Type() != VT_BLOB) return error = "no colour blob", false;
    const auto& blob = p->BlobStream()->Bytes();
    // The channel count is a word at byte offset 4, so the blob needs at least 8 bytes.
    if (blob.size() < 8) return error = "short colour blob", false;
    // Little-endian 32-bit read at a byte offset into the blob.
    auto word = [&](size_t at) {
      return uint32_t{blob[at]} | uint32_t{blob[at + 1]} << 8 | uint32_t{blob[at + 2]} << 16 |
             uint32_t{blob[at + 3]} << 24;
    };
    out.channels = word(4);
    out.colorWords.clear();
    // Reads one colour word per channel from offset 8 and stops early if the blob ends; 3 channels
    // need 20 bytes. These image-wide fields are overwritten on every level, so the last level
    // read wins.
    for (uint32_t c = 0; c < out.channels && 8 + 4 * c + 4 <= blob.size(); ++c) out.colorWords.push_back(word(8 + 4 * c));
    // Optional: decimation stays -1 when this property is missing.
    if (s->GetProperty(base + 4, &p) == 1 && p) level.decimation = static_cast<LONG>(*p);

    char resName[32];
    std::snprintf(resName, sizeof resName, "Resolution %04d", r);
    PYXOLEStorage* resRaw = nullptr;
    GUID clsid{};
    if (PYXOLEError* oe = image->OpenStorage(resName, &resRaw, &clsid)) {
      error = oe->Message();
      delete oe;
      return false;
    }
    std::unique_ptr<PYXOLEStorage> res(resRaw);
    // Both streams are opened before either error is checked. The unique_ptrs take whatever came
    // back, so both streams are freed on every exit.
    PYXOLEHeaderedStream *hRaw = nullptr, *dRaw = nullptr;
    PYXOLEError* he = res->OpenStream("Subimage 0000 Header", &hRaw, &clsid);
    std::unique_ptr<PYXOLEHeaderedStream> header(hRaw);
    PYXOLEError* de = res->OpenStream("Subimage 0000 Data", &dRaw, &clsid);
    std::unique_ptr<PYXOLEHeaderedStream> data(dRaw);
    if (he || de) {
      error = "cannot open subimage streams";
      delete he;
      delete de;
      return false;
    }
    PYXSubImageHeaderFixedPortion fixed;
    // A non-zero result from Seek or Read counts as failure, here and for the tile streams below.
    if (header->Seek(0) || header->Read(fixed)) return error = "cannot read subimage header", false;
    if (fixed.width != level.width || fixed.height != level.height || fixed.numberOfChannels != out.channels)
      return error = "subimage header disagrees with the properties", false;
    // The grid rounds up: a width of 130 gives 3 tiles across, and 70 rows give 2 down.
    const uint32_t across = (level.width + 63) / 64, down = (level.height + 63) / 64;
    if (fixed.numberOfTiles != across * down) return error = "tile count", false;
    const size_t ch = out.channels;
    // Zero-filled, interleaved buffer of width*height*channels bytes.
    level.pixels.assign(size_t{level.width} * level.height * ch, 0);
    // tile always holds a full 64x64 block, even for edge tiles; bytes is reused from tile to
    // tile.
    std::vector<uint8_t> tile(64 * 64 * ch), bytes;
    for (uint32_t t = 0; t < fixed.numberOfTiles; ++t) {
      PYXTileHeader th;
      // Tile entries follow a 36-byte fixed portion at 16 bytes each, so tile t's entry starts at
      // 36+16t.
      if (header->Seek(static_cast<LONG>(36 + 16 * t)) || header->Read(th)) return error = "tile entry", false;
      if (th.compressionType == 1) {
        // For a single-colour tile, byte c of the subtype is channel c's value, repeated over the
        // whole block. Example: RGB 10,20,30 is subtype 0x1E140A.
        for (size_t i = 0; i < tile.size(); ++i) tile[i] = static_cast<uint8_t>(th.compressionSubtype >> (8 * (i % ch)));
        ++level.singleTiles;
      } else {
        bytes.resize(th.tileSize);
        // A zero tile size is treated as a failure for raw and JPEG tiles alike.
        if (th.tileSize == 0 || data->Seek(static_cast<LONG>(th.tileOffset)) ||
            data->ReadArray(bytes.data(), static_cast<LONG>(bytes.size())))
          return error = "tile bytes", false;
        if (th.compressionType == 0) {
          // A raw tile must be a full 64x64 block, even at the image edge.
          if (bytes.size() != tile.size()) return error = "raw tile size", false;
          tile = bytes;
          ++level.rawTiles;
        } else if (th.compressionType == 2) {
          PYXJPEGTileInfo info;
          // The subtype's bytes, from low to high, give interleave, chroma subsampling, internal
          // colour conversion and table index. The decoder writes the tile with a row stride of
          // 64*ch.
          info.interleave = static_cast<uint8_t>(th.compressionSubtype);
          info.chromaSubsampling = static_cast<uint8_t>(th.compressionSubtype >> 8);
          info.internalColorConversion = static_cast<uint8_t>(th.compressionSubtype >> 16);
          info.jpegTableIndex = static_cast<uint8_t>(th.compressionSubtype >> 24);
          if (PYXOLEError* je = jpeger.decompressTile(r, tile.data(), tile.size(), 64 * ch, info, bytes.data(), bytes.size())) {
            error = std::string("decode: ") + je->Message();
            delete je;
            return false;
          }
          ++level.jpegTiles;
          // Subtypes are recorded only for JPEG tiles, in tile order.
          level.subtypes.push_back(th.compressionSubtype);
        } else {
          return error = "unknown tile type", false;
        }
      }
      // Tiles run row by row, and edge tiles are clipped when copied. Example: for width 130, tile
      // 2 starts at x0 128 and copies only 2 columns.
      const uint32_t x0 = (t % across) * 64, y0 = (t / across) * 64;
      const uint32_t cw = std::min<uint32_t>(64, level.width - x0), chh = std::min<uint32_t>(64, level.height - y0);
      for (uint32_t y = 0; y < chh; ++y)
        std::copy_n(&tile[y * 64 * ch], cw * ch, &level.pixels[((y0 + y) * size_t{level.width} + x0) * ch]);
    }
    out.levels.push_back(std::move(level));
  }
  return true;
}

// Returns -1 for unequal or empty inputs and 99 for identical ones, which also keeps log10 away
// from a zero error. Otherwise it returns 10*log10(255^2/MSE); for example, an MSE of 10 gives
// about 38.1 dB.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return -1;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  if (sum == 0) return 99.0;
  const double mse = sum / double(a.size());
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place, so the template goes into a mutable
  // null-terminated buffer.
  std::string base = std::filesystem::temp_directory_path().string() + "/fpxwrite-XXXXXX";
  std::vector<char> buffer(base.begin(), base.end());
  buffer.push_back('\0');
  // Throws rather than leaving path_ naming a folder that was never made.
  if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing; a failed removal is silently
  // ignored.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}
