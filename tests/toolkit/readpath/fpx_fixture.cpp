/*
 * Builds FlashPix-style compound files for the read-path tests, through the toolkit's own OLE
 * storage layer. writeImage lays out one image inside a storage: class, optional CompObj stream
 * and summary information, an image contents property set, then one storage per resolution holding
 * a subimage header stream and a tile data stream, and commits it. writeImageFile and
 * writeViewFile create the file; the view writer adds global info, data objects and transforms,
 * and nests whole images in data object stores. buildImage produces such an image from generated
 * 64 x 64 tiles, together with the pixels a reader should decode at each resolution. Storage
 * errors become std::runtime_error through check, and the override fields let tests write headers
 * that disagree with the data.
 */
#include "fpx_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "jpeg_fixture.h"
#include "toolkit/storage/compobj_stream.h"
#include "toolkit/storage/ole_file.h"
#include "toolkit/storage/ole_storage.h"
#include "toolkit/storage/ole_stream.h"
#include "toolkit/storage/property.h"
#include "toolkit/storage/property_set.h"
#include "toolkit/storage/summary_info.h"

namespace fixture {
namespace {

// Takes ownership of the error: nothing happens for null, otherwise the error is deleted and its
// message, prefixed with what, is thrown as std::runtime_error.
void check(PYXOLEError* e, const char* what) {
  if (!e) return;
  std::string m = std::string(what) + ": " + e->Message();
  delete e;
  throw std::runtime_error(m);
}

// Little-endian: 0x01020304 appends 04 03 02 01.
void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
void put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
// 16 bytes: Data1 as 4 little-endian bytes, Data2 and Data3 as 2 each, then the 8 Data4 bytes in
// order.
void putGuid(std::vector<uint8_t>& v, const GUID& g) {
  put32(v, g.Data1);
  put16(v, g.Data2);
  put16(v, g.Data3);
  for (uint8_t b : g.Data4) v.push_back(b);
}

// The 28-byte header of a headered stream: byte order, format, OS version,
// class identifier, reserved.
std::vector<uint8_t> streamHeader(const GUID& clsid) {
  // 2 + 2 + 4 + 16 + 4 bytes, which makes up the 28.
  std::vector<uint8_t> v;
  put16(v, 0xFFFE);
  put16(v, 0);
  put32(v, 0x00020005);
  putGuid(v, clsid);
  put32(v, 1);
  return v;
}

void writeStream(PYXOLEStorage* storage, const char* name, const std::vector<uint8_t>& bytes) {
  PYXOLEStream* s = nullptr;
  check(storage->CreateStream(name, &s), name);
  // The holder deletes the stream on every path, thrown errors included.
  std::unique_ptr<PYXOLEStream> holder(s);
  if (s->WriteArray(bytes.data(), static_cast<LONG>(bytes.size())) != 0)
    throw std::runtime_error(std::string("writing ") + name);
  // Only file streams are committed here.
  if (auto* fs = dynamic_cast<PYXOLEFileStream*>(s)) {
    PYXOLEError* e = nullptr;
    fs->Commit(e);
    check(e, name);
  }
}

// Throws when no property comes back, so callers can dereference the result.
PYXOLEProperty* newProperty(PYXOLEPropSection* section, ULONG id, ULONG type) {
  PYXOLEProperty* p = nullptr;
  section->NewProperty(id, type, &p);
  if (!p) throw std::runtime_error("NewProperty");
  return p;
}

// The value goes in through assignment to the property.
void setUI4(PYXOLEPropSection* section, ULONG id, ULONG value) { *newProperty(section, id, VT_UI4) = value; }

void setBlob(PYXOLEPropSection* section, ULONG id, const std::vector<uint8_t>& bytes) {
  PYXOLEProperty* p = newProperty(section, id, VT_BLOB);
  // The bytes replace whatever the new blob property holds.
  p->BlobStream()->Bytes().assign(bytes.begin(), bytes.end());
}

void setUI4Vector(PYXOLEPropSection* section, ULONG id, const std::vector<uint32_t>& values) {
  auto* p = static_cast<PYXOLEVectorProperty*>(newProperty(section, id, VT_VECTOR | VT_UI4));
  // The count is set first so that each element exists before it is assigned.
  p->SetCount(static_cast<ULONG>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) *(*p)[static_cast<int>(i)] = ULONG{values[i]};
}

// Runs `fill` on the section of a new property set and commits the set.
template <typename Fill>
void propertySet(PYXOLEStorage* storage, const GUID& fmtid, const char* name, Fill fill) {
  PYXOLEPropertySet* set = nullptr;
  check(storage->CreatePropertySet(fmtid, name, &set), name);
  std::unique_ptr<PYXOLEPropertySet> holder(set);
  PYXOLEPropSection* section = nullptr;
  // An existing section for fmtid is reused; otherwise a new one is made.
  if (!set->GetSection(fmtid, &section)) set->NewSection(fmtid, &section);
  if (!section) throw std::runtime_error("no section");
  fill(section);
  PYXOLEError* e = nullptr;
  set->Commit(e);
  check(e, name);
}

// The result is cut to 63 characters; "Resolution %04d" with 2 gives "Resolution 0002".
std::string format(const char* pattern, int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, pattern, n);
  return buf;
}

}  // namespace

// Only the first field varies; the remaining fields are fixed.
GUID guidOf(uint32_t first) {
  return GUID{first, 0xC154, 0x11CE, {0x85, 0x53, 0x00, 0xAA, 0x00, 0xA1, 0xF9, 0x5B}};
}

void writeImage(PYXOLEStorage* storage, const ImageFile& image) {
  // The storage's class is set before anything is written into it.
  check(storage->SetClass(image.rootClass), "SetClass");
  if (image.compObj) {
    PYXOLECompObjStream* cs = nullptr;
    check(storage->CreateStream("\001CompObj", &cs, image.compObjClass, "FlashPix.Image", "FlashPix Image"),
          "CompObj");
    std::unique_ptr<PYXOLECompObjStream> holder(cs);
    PYXOLEError* e = nullptr;
    cs->Commit(e);
    check(e, "CompObj commit");
  }
  if (image.summaryInfo) {
    int error = 0;
    PYXSummaryInfoWrapper summary(storage, 1, error);
    if (error || summary.commit()) throw std::runtime_error("summary information");
  }
  if (image.imageContents) {
    propertySet(storage, image.contentsFmtid, "\005Image Contents", [&](PYXOLEPropSection* s) {
      // The resolution count is written only when numResPresent is set, so a test can leave it
      // out.
      if (image.numResPresent) setUI4(s, 0x01000000, image.numRes);
      if (image.widthType == VT_UI4) {
        setUI4(s, 0x01000002, image.width);
      } else {
        *newProperty(s, 0x01000002, VT_UI2) = static_cast<unsigned short>(image.width);
      }
      setUI4(s, 0x01000003, image.height);
      ULONG maxTable = 0;
      for (const auto& [index, bytes] : image.tables) {
        // The table index goes into bits 16 and up: index 3 gives property 0x03030001.
        setBlob(s, (ULONG(index) << 16) | 0x03000001, bytes);
        maxTable = std::max<ULONG>(maxTable, ULONG(index));
      }
      // The highest table index is written only when there are tables.
      if (!image.tables.empty()) setUI4(s, 0x03000002, maxTable);
      for (size_t r = 0; r < image.resolutions.size(); ++r) {
        const Resolution& res = image.resolutions[r];
        if (!res.present || !res.properties) continue;
        // Each resolution's properties sit in their own block of ids: r = 2 starts at 0x02020000,
        // with width, height, colour blob, per-channel vector and a zero I4 at offsets 0 to 4.
        ULONG base = 0x02000000 + ULONG(r) * 0x10000;
        setUI4(s, base + 0, res.width);
        setUI4(s, base + 1, res.height);
        std::vector<uint8_t> color;
        // The colour blob is the 32-bit value 1, the number of colour words, then the words.
        put32(color, 1);
        put32(color, uint32_t(res.colorWords.size()));
        for (uint32_t w : res.colorWords) put32(color, w);
        setBlob(s, base + 2, color);
        setUI4Vector(s, base + 3, std::vector<uint32_t>(res.colorWords.size(), 17));
        *newProperty(s, base + 4, VT_I4) = LONG{0};
      }
    });
  }
  // A resolution gets a storage when it is present and its storage flag is set, independently of
  // whether its properties were written.
  for (size_t r = 0; r < image.resolutions.size(); ++r) {
    const Resolution& res = image.resolutions[r];
    if (!res.present || !res.storage) continue;
    PYXOLEStorage* rs = nullptr;
    check(storage->CreateStorage(format("Resolution %04d", int(r)).c_str(), &rs, &res.storageClass), "resolution");
    std::unique_ptr<PYXOLEStorage> holder(rs);
    std::vector<uint8_t> header = streamHeader(guidOf(0x00010000));
    std::vector<uint8_t> data = streamHeader(guidOf(0x00010100));
    // A non-negative override replaces the real tile count in the header.
    uint32_t tiles = res.tileCountOverride >= 0 ? uint32_t(res.tileCountOverride) : uint32_t(res.tiles.size());
    // Nine 32-bit fields follow the 28-byte header, so an unpadded header is 64 bytes before the
    // tile entries.
    for (uint32_t f : {res.headerLength, res.width, res.height, tiles, 64u, 64u, uint32_t(res.colorWords.size()),
                       res.tableOffset, res.entryLength})
      put32(header, f);
    // Padding up to the table (the fixed portion's own extension included).
    // (An offset far beyond any stream is written as it is, without padding.)
    if (28 + size_t{res.tableOffset} > header.size() && res.tableOffset < (1u << 16))
      header.resize(28 + size_t{res.tableOffset}, 0xEE);
    for (const Tile& t : res.tiles) {
      // Offsets count from the end of the data stream's 28-byte header, so the first tile is at 0.
      uint32_t offset = uint32_t(data.size() - 28);
      // Single-colour tiles (type 1) store no data; their entries get offset 0 and size 0 unless
      // overridden.
      if (t.storedType != 1) data.insert(data.end(), t.bytes.begin(), t.bytes.end());
      uint32_t size = t.storedType == 1 ? 0 : uint32_t(t.bytes.size());
      const size_t entry = header.size();
      // Each entry is 16 bytes: offset, size, type and subtype, the first two replaceable by the
      // tile's overrides.
      put32(header, t.offsetOverride >= 0 ? uint32_t(t.offsetOverride) : (t.storedType == 1 ? 0 : offset));
      put32(header, t.sizeOverride >= 0 ? uint32_t(t.sizeOverride) : size);
      put32(header, t.storedType);
      put32(header, t.subtype);
      // Entries longer than 16 bytes (below 65536) are padded with 0xEE.
      if (res.entryLength > 16 && res.entryLength < (1u << 16)) header.resize(entry + res.entryLength, 0xEE);
    }
    writeStream(rs, "Subimage 0000 Header", header);
    // The data stream can be left out, leaving the header with nothing to point into.
    if (res.dataStream) writeStream(rs, "Subimage 0000 Data", data);
    // Each resolution storage is committed before the root commit below.
    check(rs->Commit(), "resolution commit");
  }
  check(storage->Commit(), "commit");
}

bool writeImageFile(const std::string& path, const ImageFile& image) {
  // A writable, NUL-terminated copy, since CreateOLEFile takes a non-const name.
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  PYXOLEStorage* root = nullptr;
  PYXOLEError* error = nullptr;
  // Only a failing create returns false; later storage errors throw from check.
  if (!CreateOLEFile(name.data(), &root, &error, 0)) {
    delete error;
    return false;
  }
  // Deleting a null error is a no-op, so this covers both outcomes.
  delete error;
  std::unique_ptr<PYXOLEStorage> holder(root);
  writeImage(root, image);
  return true;
}

bool writeViewFile(const std::string& path, const ViewFile& view) {
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  PYXOLEStorage* root = nullptr;
  PYXOLEError* error = nullptr;
  if (!CreateOLEFile(name.data(), &root, &error, 0)) {
    delete error;
    return false;
  }
  delete error;
  std::unique_ptr<PYXOLEStorage> holder(root);
  check(root->SetClass(view.rootClass), "view class");
  if (view.globalInfo) {
    // Global info holds the visible outputs vector and the three maximum indices.
    propertySet(root, guidOf(0x56616F00), "\005Global Info", [&](PYXOLEPropSection* s) {
      setUI4Vector(s, 0x00010100, view.visibleOutputs);
      setUI4(s, 0x00010101, view.maxImage);
      setUI4(s, 0x00010102, view.maxTransform);
      setUI4(s, 0x00010103, view.maxOperation);
    });
  }
  for (const auto& [index, creating] : view.dataObjects) {
    // Each data object gets its own property set named with a six-digit index, so 1 gives "Data
    // Object 000001" after the \005 prefix.
    propertySet(root, guidOf(0x56616080), format("\005Data Object %06d", index).c_str(),
                [&](PYXOLEPropSection* s) { setUI4(s, 0x00010101, creating); });
  }
  for (const auto& [index, inputs] : view.transforms) {
    propertySet(root, guidOf(0x56616E00), format("\005Transform %06d", index).c_str(),
                [&](PYXOLEPropSection* s) { setUI4Vector(s, 0x00010100, inputs); });
  }
  for (const auto& [index, image] : view.stores) {
    PYXOLEStorage* ds = nullptr;
    // Each store is a storage of kImageClass holding a complete image; writeImage commits it
    // before the root commit.
    check(root->CreateStorage(format("Data Object Store %06d", index).c_str(), &ds, &kImageClass), "store");
    std::unique_ptr<PYXOLEStorage> store(ds);
    writeImage(ds, image);
  }
  check(root->Commit(), "view commit");
  return true;
}

namespace {

struct Picture {
  uint32_t width, height;
  int channels;
  std::vector<uint8_t> pixels;
  // Coordinates are clamped to the last column and row, so reads past the edge repeat the edge
  // pixels; tiles overhanging the picture and halving odd sizes rely on this.
  uint8_t at(uint32_t x, uint32_t y, int c) const {
    x = std::min(x, width - 1);
    y = std::min(y, height - 1);
    return pixels[(size_t{y} * width + x) * channels + c];
  }
};

// A 2 x 2 box average with rounding: 10, 11, 12, 12 sum to 45, and (45 + 2) / 4 gives 11. Sizes
// round up, 75 to 38, the missing column repeating through at.
Picture halve(const Picture& p) {
  Picture h{(p.width + 1) / 2, (p.height + 1) / 2, p.channels, {}};
  h.pixels.resize(size_t{h.width} * h.height * p.channels);
  for (uint32_t y = 0; y < h.height; ++y)
    for (uint32_t x = 0; x < h.width; ++x)
      for (int c = 0; c < p.channels; ++c) {
        int sum = p.at(2 * x, 2 * y, c) + p.at(2 * x + 1, 2 * y, c) + p.at(2 * x, 2 * y + 1, c) +
                  p.at(2 * x + 1, 2 * y + 1, c);
        h.pixels[(size_t{y} * h.width + x) * p.channels + c] = uint8_t((sum + 2) / 4);
      }
  return h;
}

// One word per channel, so the list's length is the channel count: 4 for the alpha variants, 1 for
// Mono.
std::vector<uint32_t> wordsOf(Colour c) {
  switch (c) {
    case Colour::RGB: return {0x30000, 0x30001, 0x30002};
    case Colour::YCC: return {0x20000, 0x20001, 0x20002};
    case Colour::RGBA: return {0x38000, 0x38001, 0x38002, 0x37FFE};
    case Colour::YCCA: return {0x28000, 0x28001, 0x28002, 0x27FFE};
    case Colour::Mono: return {0x10000};
  }
  // Reached only by a value outside the listed cases, and then gives no channels.
  return {};
}

}  // namespace

Built buildImage(uint32_t width, uint32_t height, const BuildOptions& o) {
  Built b;
  b.channels = int(wordsOf(o.colour).size());
  const int n = b.channels;
  uint32_t count = 1;
  // Halves, rounding up, until both sides fit in 64: 300 x 200, 150 x 100, 75 x 50, 38 x 25 gives
  // 4.
  for (uint32_t w = width, h = height; w > 64 || h > 64; w = (w + 1) / 2, h = (h + 1) / 2) ++count;
  b.file.width = width;
  b.file.height = height;
  // A non-hierarchical file claims one resolution, but all levels are still computed so that the
  // full one is filled in the same loop.
  b.file.numRes = o.hierarchical ? count : 1;
  b.file.resolutions.resize(count);
  b.expected.resize(count);

  JpegParams jp;
  jp.components = n;
  jp.quality = o.quality;
  // Sampling factor 2 in both directions when subsampling, 1 otherwise.
  jp.hSamp = jp.vSamp = o.subsample ? 2 : 1;
  int stored = 0, out = 0;  // J_COLOR_SPACE for the reference decode
  switch (o.colour) {
    case Colour::RGB:
      jp.inSpace = 2;
      // RGB with conversion is encoded in the other colour space while the reference decode still
      // outputs RGB, so expected pixels include the conversion's loss.
      jp.jpegSpace = o.conversion ? 3 : 2;
      stored = jp.jpegSpace;
      out = 2;
      break;
    case Colour::YCC:
      jp.inSpace = jp.jpegSpace = 3;
      stored = out = 3;
      break;
    case Colour::Mono:
      jp.inSpace = jp.jpegSpace = 1;
      stored = out = 1;
      break;
    default:
      jp.inSpace = jp.jpegSpace = 0;
      stored = out = 0;
      break;
  }
  // Shared tables are encoded once under tableIndex before any tile, because each shared tile's
  // reference decode splices them in.
  if (o.kind == TileKind::JpegSharedTables) b.file.tables[o.tableIndex] = encodeTables(jp);

  Picture pic{width, height, n, testPixels(int(width), int(height), n, o.seed)};
  // From the full resolution at index count - 1 down to 0, halving the picture after each level.
  for (int r = int(count) - 1; r >= 0; --r) {
    Resolution& res = b.file.resolutions[r];
    // Without a hierarchy only the full resolution is present.
    res.present = o.hierarchical || r == int(count) - 1;
    res.width = pic.width;
    res.height = pic.height;
    res.colorWords = wordsOf(o.colour);
    // Tile counts round up: 300 x 200 gives 5 across and 4 down.
    uint32_t across = (pic.width + 63) / 64, down = (pic.height + 63) / 64;
    std::vector<uint8_t>& expect = b.expected[r];
    expect.assign(size_t{pic.width} * pic.height * n, 0);
    for (uint32_t ty = 0; ty < down; ++ty)
      for (uint32_t tx = 0; tx < across; ++tx) {
        std::vector<uint8_t> tile(64 * 64 * size_t(n));
        uint32_t tileNumber = ty * across + tx;
        for (uint32_t y = 0; y < 64; ++y)
          for (uint32_t x = 0; x < 64; ++x)
            for (int c = 0; c < n; ++c) {
              uint8_t v = pic.at(tx * 64 + x, ty * 64 + y, c);
              // Single-colour tiles get a value from tile number, channel and resolution so
              // mixed-up tiles show: tile 1, channel 2, resolution 3 gives 40 + 140 + 3 = 183,
              // wrapping modulo 256 for large tile numbers.
              if (o.kind == TileKind::SingleColour) v = uint8_t(tileNumber * 40 + c * 70 + r);
              tile[(size_t{y} * 64 + x) * n + c] = v;
            }
        Tile t;
        std::vector<uint8_t> decoded;
        switch (o.kind) {
          case TileKind::Uncompressed:
            t.storedType = 0;
            t.bytes = tile;
            decoded = tile;
            break;
          case TileKind::SingleColour:
            t.storedType = 1;
            // Channel c's value goes into byte c: values 10 and 20 give 0x140A.
            for (int c = 0; c < n; ++c) t.subtype |= uint32_t(tile[c]) << (8 * c);
            decoded = tile;
            break;
          case TileKind::JpegSharedTables:
          case TileKind::JpegOwnTables: {
            bool shared = o.kind == TileKind::JpegSharedTables;
            t.storedType = 2;
            t.bytes = encodeTile(jp, tile, shared);
            uint8_t sub = o.subsample ? 0x22 : 0x11;
            uint8_t conversion = o.colour == Colour::RGB ? o.conversion : 0;
            // Byte 1 holds the sampling (0x22 or 0x11), byte 2 the conversion (RGB only), byte 3
            // the table index when tables are shared.
            t.subtype = uint32_t(sub) << 8 | uint32_t(conversion) << 16 | uint32_t(shared ? o.tableIndex : 0) << 24;
            // Expected pixels are decoded from exactly the stored bytes, shared tables spliced in
            // first.
            decoded = referenceDecode(shared ? splice(b.file.tables[o.tableIndex], t.bytes) : t.bytes, stored, out);
            break;
          }
        }
        res.tiles.push_back(t);
        // Only the part of the tile inside the picture reaches the expected pixels.
        for (uint32_t y = 0; y < 64 && ty * 64 + y < pic.height; ++y)
          for (uint32_t x = 0; x < 64 && tx * 64 + x < pic.width; ++x)
            for (int c = 0; c < n; ++c)
              expect[(size_t{ty * 64 + y} * pic.width + tx * 64 + x) * n + c] = decoded[(size_t{y} * 64 + x) * n + c];
      }
    // No halving after the smallest level.
    if (r > 0) pic = halve(pic);
  }
  // Only the full resolution, the last entry, keeps expected pixels without a hierarchy.
  if (!o.hierarchical)
    for (uint32_t r = 0; r + 1 < count; ++r) b.expected[r].clear();
  return b;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // TMPDIR when set and non-empty, /tmp otherwise.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/vx410-readpath-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // Unlike the test's own folder helper, a failed mkdtemp throws here.
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp");
  dir_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace fixture
