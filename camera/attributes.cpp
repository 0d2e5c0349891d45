/*
 * Converts between the camera driver's records and attribute values. FillStatusCache,
 * FillConfigCache and FillPictureCache copy driver records into caches, and BuildConfigRecords
 * turns the configuration cache back into driver records. A descriptor table maps each attribute
 * tag to the cache it reads, what committing a write involves, a reader that fills a CoTaskMem
 * value block, and an optional writer that changes only the AttributeState. AttributeDescriptor
 * looks up a tag and answers one request. ReadableTags and SettableTags return a prefix of fixed
 * tag arrays, chosen by model.
 */
#include "camera/attributes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// A plain field-by-field copy; the status words are kept in the cache next to the named fields.
void FillStatusCache(const VX410_STATUS1& s1, const VX410_STATUS2& s2, StatusCache* c) {
  c->firmware = s1.firmware;
  c->pictures = s1.pictures;
  c->remaining = s1.remaining;
  for (int i = 0; i < 6; ++i) c->status1Words[i] = s1.reserved28[i];
  c->capacity = s1.capacity;
  c->bytesUsed = s1.bytes_used;
  c->battery = s2.battery;
  c->mains = s2.mains;
  c->cardPresent = s2.card_present;
  c->cardFormatted = s2.card_formatted;
  c->flashCharged = s2.flash_charged;
  c->pictureCount = s2.picture_count;
  for (int i = 0; i < 3; ++i) c->status2Words[i] = s2.reserved22[i];
  c->connectionType = s2.connection_type;
}

// c2.config3 must point to a valid record, because it is dereferenced without a check.
void FillConfigCache(const VX410_CONFIG1& c1, const VX410_CONFIG2& c2, const char* identifier, ConfigCache* c) {
  c->config2 = c2.value;
  const VX410_CONFIG3& c3 = *c2.config3;
  c->fileType = c3.file_type;
  c->resolution = c3.resolution;
  c->quality = c3.quality;
  c->flashMode = c3.flash_mode;
  c->exposureComp = c3.exposure_comp;
  c->captureDelay = c3.capture_delay;
  c->focusMode = c3.focus_mode;
  c->zoom = c3.zoom;
  for (int i = 0; i < 9; ++i) c->dateTime[i] = c1.datetime[i];
  // The driver's buffer is not trusted to be terminated.
  size_t n = strnlen(identifier, kIdentifierChars);
  // Copies at most kIdentifierChars bytes, so c->identifier needs room for kIdentifierChars + 1.
  std::memcpy(c->identifier, identifier, n);
  c->identifier[n] = '\0';
}

void FillPictureCache(const VX410_PICTURE& p, const VX410_PICTINFO& info, PictureCache* c) {
  c->number = p.number;
  c->thumbWidth = p.thumb_width;
  c->thumbHeight = p.thumb_height;
  c->width = p.width;
  c->height = p.height;
  c->reserved24 = p.reserved24;
  c->reserved28 = p.reserved28;
  c->nativeSize = p.native_size;
  c->fileType = info.file_type;
  c->resolution = info.resolution;
  c->quality = info.quality;
  c->flashUsed = info.flash_used;
  c->flashMode = info.flash_mode;
  c->reserved20 = info.reserved20;
  c->lightValue = info.light_value;
  c->aperture = info.aperture;
  c->battery = info.battery;
  c->exposureMs = info.exposure_ms;
  c->exposureComp = info.exposure_comp;
  c->focusMode = info.focus_mode;
  c->zoom = info.zoom;
  // As with the identifier, the name is copied up to kPictureNameChars bytes and terminated in the
  // cache.
  size_t n = strnlen(info.name, kPictureNameChars);
  std::memcpy(c->name, info.name, n);
  c->name[n] = '\0';
  for (int i = 0; i < 9; ++i) c->dateTime[i] = p.datetime[i];
}

void BuildConfigRecords(const ConfigCache& c, ConfigRecords* r) {
  // Every byte not set below, padding included, goes to the driver as zero.
  std::memset(r, 0, sizeof(*r));
  for (int i = 0; i < 9; ++i) r->config1.datetime[i] = static_cast<int16_t>(c.dateTime[i]);
  // Copies the whole cached identifier array; the next line terminates it at kIdentifierChars
  // whatever the cache held.
  std::memcpy(r->identifier, c.identifier, sizeof(r->identifier));
  r->identifier[kIdentifierChars] = '\0';
  // config1 and config2 point into this same ConfigRecords object, so a copy of the object would
  // still point into the original.
  r->config1.identifier = r->identifier;
  r->config3.file_type = c.fileType;
  r->config3.resolution = c.resolution;
  r->config3.quality = c.quality;
  r->config3.flash_mode = c.flashMode;
  r->config3.exposure_comp = static_cast<int16_t>(c.exposureComp);
  r->config3.capture_delay = c.captureDelay;
  r->config3.focus_mode = c.focusMode;
  // Zoom code 5 (what writing 0 mm stores) goes to the camera as 4.
  r->config3.zoom = c.zoom == 5 ? 4 : c.zoom;
  r->config2.value = c.config2;
  r->config2.config3 = &r->config3;
}

// Speeds are in hundreds of baud: 576 (57600 baud) gives code 4; any unlisted speed gives 0.
LONG SpeedCodeFromBaud100(LONG speed) {
  switch (speed) {
    case 96: return 1;
    case 192: return 2;
    case 384: return 3;
    case 576: return 4;
    case 1152: return 5;
    default: return 0;
  }
}

LONG Baud100FromSpeedCode(LONG code) {
  static constexpr LONG kBaud[] = {0, 96, 192, 384, 576, 1152};
  // The inverse of SpeedCodeFromBaud100; a code outside 0..5 reads as 0, as code 0 does.
  return code >= 0 && code <= 5 ? kBaud[code] : 0;
}

namespace {

// ---- conversions -------------------------------------------------------------

LONG QualityRead(LONG v) { return v >= 1 && v <= 3 ? v : 0; }
// Any value other than 2 or 3 is written as 1, so a read after a write of 7 gives 1.
LONG QualityWrite(LONG v) { return v == 2 || v == 3 ? v : 1; }

// Camera codes 0..4 read as 0, 1, 2, 4 and 5. The value 3 is never returned for a known code; any
// other code reads as 3.
LONG FlashRead(LONG v) {
  switch (v) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2;
    case 3: return 4;
    case 4: return 5;
    default: return 3;
  }
}

// The inverse of FlashRead. A value of 3 or any unlisted value writes code 0, which reads back as
// 0.
LONG FlashWrite(LONG v) {
  switch (v) {
    case 1: return 1;
    case 2: return 2;
    case 4: return 3;
    case 5: return 4;
    default: return 0;
  }
}

// Camera codes 0..4 become the positions 58, 51, 41, 34 and 29, the same values as kZoomPositions;
// code 5, or any other code, reads as 0.
LONG ZoomRead(LONG v) {
  switch (v) {
    case 0: return 58;
    case 1: return 51;
    case 2: return 41;
    case 3: return 34;
    case 4: return 29;
    default: return 0;
  }
}

// 58 has no case of its own and falls to code 0, which ZoomRead turns back into 58. 0 gives code
// 5, and unlisted values give code 0.
LONG ZoomWrite(LONG v) {
  switch (v) {
    case 0: return 5;
    case 29: return 4;
    case 34: return 3;
    case 41: return 2;
    case 51: return 1;
    default: return 0;
  }
}

// Only mode 2 survives; every other value, in either direction, becomes 0.
LONG FocusMap(LONG v) { return v == 2 ? 2 : 0; }

// Camera 0 reads as 3 and 1 as 4; anything else reads as 2. The write below maps these back.
LONG ConnectionTypeRead(LONG v) { return v == 0 ? 3 : v == 1 ? 4 : 2; }
LONG ConnectionTypeWrite(LONG v) { return v == 3 ? 0 : v == 4 ? 1 : 2; }

// One decimal digit per byte, highest byte first: 0x01020304 gives 1*1000 + 2*100 + 3*10 + 4 =
// 1234.
LONG FirmwareNumber(LONG firmware) {
  auto b = [firmware](int i) { return static_cast<LONG>((static_cast<uint32_t>(firmware) >> (8 * i)) & 0xFF); };
  return b(3) * 1000 + b(2) * 100 + b(1) * 10 + b(0);
}

// The bytes as hexadecimal digits, with a point after the second byte; a zero top or bottom byte
// is left out. 0x01020304 gives "12.34", and 0x00020300 gives "2.3".
std::string FirmwareText(LONG firmware) {
  auto b = [firmware](int i) { return static_cast<unsigned>((static_cast<uint32_t>(firmware) >> (8 * i)) & 0xFF); };
  char text[16];
  std::string out;
  if (b(3) != 0) {
    std::snprintf(text, sizeof(text), "%x", b(3));
    out += text;
  }
  std::snprintf(text, sizeof(text), "%x.%x", b(2), b(1));
  out += text;
  if (b(0) != 0) {
    std::snprintf(text, sizeof(text), "%x", b(0));
    out += text;
  }
  return out;
}

// ---- value blocks --------------------------------------------------------------

HRESULT Allocate(OSRATTRIBUTE* value, size_t size) {
  // On failure lSize is set to 0 while pData is null, so the block stays consistent.
  value->pData = static_cast<BYTE*>(CoTaskMemAlloc(size));
  if (!value->pData) {
    value->lSize = 0;
    return E_OUTOFMEMORY;
  }
  value->lSize = static_cast<LONG>(size);
  return S_OK;
}

HRESULT ReadInt(OSRATTRIBUTE* value, LONG v) {
  HRESULT hr = Allocate(value, sizeof(LONG));
  if (SUCCEEDED(hr)) std::memcpy(value->pData, &v, sizeof(v));
  return hr;
}

HRESULT ReadFloat(OSRATTRIBUTE* value, float v) {
  HRESULT hr = Allocate(value, sizeof(float));
  if (SUCCEEDED(hr)) std::memcpy(value->pData, &v, sizeof(v));
  return hr;
}

// A text of fixed size (NUL included); longer text is cut.
HRESULT ReadText(OSRATTRIBUTE* value, const char* text, size_t size) {
  HRESULT hr = Allocate(value, size);
  if (FAILED(hr)) return hr;
  std::memset(value->pData, 0, size);
  // Text longer than size - 1 is cut; the zeroed block supplies the NUL and fills the rest.
  size_t n = std::min(std::strlen(text), size - 1);
  std::memcpy(value->pData, text, n);
  return S_OK;
}

// Date and time: the seven fields, then -1, -1.
HRESULT ReadDateTime(OSRATTRIBUTE* value, const LONG* fields) {
  LONG out[9];
  // fields must hold at least seven values; the block is always nine LONGs long.
  for (int i = 0; i < 7; ++i) out[i] = fields[i];
  out[7] = out[8] = -1;
  HRESULT hr = Allocate(value, sizeof(out));
  if (SUCCEEDED(hr)) std::memcpy(value->pData, out, sizeof(out));
  return hr;
}

// A list in one block: header, then the items.
HRESULT ReadList(OSRATTRIBUTE* value, const LONG* items, size_t count) {
  size_t itemBytes = count * sizeof(LONG);
  // The block holds the OSRLIST header at its start, then the items at OSRLIST_INLINE_ITEMS.
  HRESULT hr = Allocate(value, OSRLIST_INLINE_ITEMS + itemBytes);
  if (FAILED(hr)) return hr;
  // pItems points into the same allocation, so the block is only valid where it was allocated;
  // lByteSize counts the items alone.
  OSRLIST header{static_cast<LONG>(itemBytes), static_cast<LONG>(count), value->pData + OSRLIST_INLINE_ITEMS};
  std::memcpy(value->pData, &header, sizeof(header));
  std::memcpy(value->pData + OSRLIST_INLINE_ITEMS, items, itemBytes);
  return S_OK;
}

// A written value: the given bytes, at most the shape's size. Shorter values
// fill the low bytes of a zero value.
HRESULT WrittenInt(const OSRATTRIBUTE* value, LONG* out) {
  // lSize 0 is accepted and writes the value 0; more than four bytes are refused.
  if (value->lSize < 0 || value->lSize > static_cast<LONG>(sizeof(LONG))) return E_INVALIDARG;
  if (value->lSize > 0 && !value->pData) return E_POINTER;
  LONG v = 0;
  if (value->lSize > 0) std::memcpy(&v, value->pData, static_cast<size_t>(value->lSize));
  *out = v;
  return S_OK;
}

// ---- the descriptor table ------------------------------------------------------

using Reader = HRESULT (*)(AttributeState&, OSRATTRIBUTE*);
using Writer = HRESULT (*)(AttributeState&, const OSRATTRIBUTE*);

struct Descriptor {
  // The attribute number that AttributeDescriptor and the tag lists look up.
  LONG tag;
  // The cache the reader uses, as the table shows: SOURCE_STATUS entries read s.status,
  // SOURCE_CONFIG entries s.config, SOURCE_PICTURE entries s.picture, and SOURCE_NONE entries none
  // of them.
  LONG source;
  // What a write to this tag needs afterwards: COMMIT_CAMERA for configuration values,
  // COMMIT_NOTHING for values held only in the state, and COMMIT_REFUSED for the connection type.
  LONG commit;
  Reader read;
  Writer write;  // null: read-only
};

// The lambda's parameter is named s, so expr refers to the state as s.
#define READ_INT(expr) [](AttributeState& s, OSRATTRIBUTE* v) -> HRESULT { return ReadInt(v, (expr)); }
// stmt runs with v holding the written value and s the state, and only after WrittenInt has
// accepted the value.
#define WRITE_INT(stmt)                                                  \
  [](AttributeState& s, const OSRATTRIBUTE* value) -> HRESULT {          \
    LONG v = 0;                                                          \
    HRESULT hr = WrittenInt(value, &v);                                  \
    if (FAILED(hr)) return hr;                                           \
    stmt;                                                                \
    return S_OK;                                                         \
  }

constexpr LONG kZoomPositions[] = {0, 29, 34, 41, 51, 58};
constexpr LONG kFocusModes[] = {0, 2};
constexpr LONG kFlashModes[] = {0, 1, 2, 4, 5};
constexpr LONG kCaptureDelays[] = {0, 10};
constexpr LONG kQualities[] = {1, 2, 3};
constexpr LONG kConnectionTypes[] = {2, 3, 4};

// Looked up by tag with a linear search; the order of the entries does not matter.
const Descriptor kDescriptors[] = {
    {1000, SOURCE_NONE, COMMIT_NOTHING, READ_INT(s.present), nullptr},
    {1001, SOURCE_STATUS, COMMIT_NOTHING, READ_INT(s.status.battery), nullptr},
    {1002, SOURCE_NONE, COMMIT_NOTHING, READ_INT(((void)s, 1)), nullptr},
    {1018, SOURCE_NONE, COMMIT_NOTHING, READ_INT(((void)s, 1)), nullptr},
    {1070, SOURCE_NONE, COMMIT_NOTHING, READ_INT(((void)s, 1)), nullptr},
    {1003, SOURCE_STATUS, COMMIT_NOTHING, READ_INT(s.status.cardPresent != 0 ? 1 : 0), nullptr},
    {1004, SOURCE_STATUS, COMMIT_NOTHING, READ_INT(s.status.pictures), nullptr},
    {1005, SOURCE_PICTURE, COMMIT_NOTHING,
     [](AttributeState& s, OSRATTRIBUTE* v) -> HRESULT {
       // (height, width) pairs: the thumbnail, then the picture's own size.
       const LONG items[4] = {72, 96, s.picture.resolution == 0 ? 480 : 864, s.picture.resolution == 0 ? 640 : 1152};
       // The four LONGs are reported as two items, each a (height, width) pair of 8 bytes;
       // lByteSize stays 16. For example, resolution 0 gives 72 x 96 and 480 x 640.
       HRESULT hr = ReadList(v, items, 4);
       if (SUCCEEDED(hr)) {
         // Two items of 8 bytes each.
         OSRLIST header;
         std::memcpy(&header, v->pData, sizeof(header));
         header.lCount = 2;
         std::memcpy(v->pData, &header, sizeof(header));
       }
       return hr;
     },
     nullptr},
    {1006, SOURCE_CONFIG, COMMIT_CAMERA,
     [](AttributeState& s, OSRATTRIBUTE* v) -> HRESULT { return ReadText(v, s.config.identifier, kIdentifierChars + 1); },
     [](AttributeState& s, const OSRATTRIBUTE* value) -> HRESULT {
       // At most kIdentifierChars + 1 bytes; lSize 0 clears the identifier.
       if (value->lSize < 0 || value->lSize > static_cast<LONG>(kIdentifierChars + 1)) return E_INVALIDARG;
       if (value->lSize > 0 && !value->pData) return E_POINTER;
       // Copying stops at the first NUL or after kIdentifierChars bytes, so the stored identifier
       // always fits and is terminated.
       size_t limit = std::min(static_cast<size_t>(value->lSize), kIdentifierChars);
       const char* text = reinterpret_cast<const char*>(value->pData);
       size_t n = value->lSize > 0 ? strnlen(text, limit) : 0;
       std::memcpy(s.config.identifier, text ? text : "", n);
       s.config.identifier[n] = '\0';
       return S_OK;
     }},
    {1009, SOURCE_STATUS, COMMIT_NOTHING, READ_INT(s.status.remaining), nullptr},
    {1010, SOURCE_STATUS, COMMIT_NOTHING, READ_INT(s.status.mains), nullptr},
    {1011, SOURCE_CONFIG, COMMIT_CAMERA,
     [](AttributeState& s, OSRATTRIBUTE* v) -> HRESULT { return ReadDateTime(v, s.config.dateTime); },
     [](AttributeState& s, const OSRATTRIBUTE* value) -> HRESULT {
       // Up to nine LONGs are accepted; fields beyond the seventh are never stored.
       constexpr LONG kShape = 9 * sizeof(LONG);
       if (value->lSize < 0 || value->lSize > kShape) return E_INVALIDARG;
       if (value->lSize > 0 && !value->pData) return E_POINTER;
       LONG fields[9];
       std::memcpy(fields, s.config.dateTime, sizeof(fields));
       // Only the seven date and time fields are stored.
       size_t n = std::min(static_cast<size_t>(value->lSize), 7 * sizeof(LONG));
       // A short value replaces only the leading fields. For example, lSize 8 changes the first
       // two fields and keeps the other five.
       if (n > 0) std::memcpy(fields, value->pData, n);
       std::memcpy(s.config.dateTime, fields, 7 * sizeof(LONG));
       return S_OK;
     }},
    {1012, SOURCE_CONFIG, COMMIT_CAMERA, READ_INT(QualityRead(s.config.quality)),
     WRITE_INT(s.config.quality = QualityWrite(v))},
    {1014, SOURCE_CONFIG, COMMIT_CAMERA, READ_INT(FlashRead(s.config.flashMode)),
     WRITE_INT(s.config.flashMode = FlashWrite(v))},
    {1025, SOURCE_NONE, COMMIT_NOTHING, READ_INT(s.port), WRITE_INT(s.port = v)},
    {1026, SOURCE_NONE, COMMIT_NOTHING, READ_INT(Baud100FromSpeedCode(s.speed)),
     WRITE_INT(s.speed = SpeedCodeFromBaud100(v))},
    {1027, SOURCE_STATUS, COMMIT_NOTHING, READ_INT(FirmwareNumber(s.status.firmware)), nullptr},
    {1028, SOURCE_PICTURE, COMMIT_NOTHING,
     [](AttributeState& s, OSRATTRIBUTE* v) -> HRESULT { return ReadText(v, s.picture.name, 13); }, nullptr},
    {1035, SOURCE_STATUS, COMMIT_NOTHING, READ_INT(s.status.flashCharged), nullptr},
    {1038, SOURCE_CONFIG, COMMIT_CAMERA, READ_INT(s.config.fileType - 3), WRITE_INT(s.config.fileType = v + 3)},
    {1039, SOURCE_CONFIG, COMMIT_CAMERA, READ_INT(s.config.config2), WRITE_INT(s.config.config2 = v)},
    {1043, SOURCE_CONFIG, COMMIT_CAMERA, READ_INT(s.config.exposureComp), WRITE_INT(s.config.exposureComp = v)},
    {1046, SOURCE_CONFIG, COMMIT_CAMERA, READ_INT(s.config.captureDelay != 0 ? 10 : 0),
     WRITE_INT(s.config.captureDelay = v == 0 ? 0 : 1)},
    {1050, SOURCE_CONFIG, COMMIT_CAMERA, READ_INT(FocusMap(s.config.focusMode)),
     WRITE_INT(s.config.focusMode = FocusMap(v))},
    {1051, SOURCE_CONFIG, COMMIT_CAMERA, READ_INT(ZoomRead(s.config.zoom)), WRITE_INT(s.config.zoom = ZoomWrite(v))},
    {1056, SOURCE_PICTURE, COMMIT_NOTHING, READ_INT(s.picture.fileType - 3), nullptr},
    {1057, SOURCE_PICTURE, COMMIT_NOTHING, READ_INT(QualityRead(s.picture.quality)), nullptr},
    {1058, SOURCE_PICTURE, COMMIT_NOTHING, READ_INT(s.picture.flashUsed), nullptr},
    {1059, SOURCE_PICTURE, COMMIT_NOTHING, READ_INT(FlashRead(s.picture.flashMode)), nullptr},
    {1060, SOURCE_PICTURE, COMMIT_NOTHING,
     [](AttributeState& s, OSRATTRIBUTE* v) -> HRESULT {
       // The one reader that returns a float instead of a LONG.
       return ReadFloat(v, static_cast<float>(s.picture.lightValue));
     },
     nullptr},
    {1061, SOURCE_PICTURE, COMMIT_NOTHING, READ_INT(s.picture.exposureComp), nullptr},
    {1062, SOURCE_PICTURE, COMMIT_NOTHING, READ_INT(s.picture.exposureMs), nullptr},
    {1063, SOURCE_PICTURE, COMMIT_NOTHING, READ_INT(s.picture.aperture), nullptr},
    {1064, SOURCE_PICTURE, COMMIT_NOTHING, READ_INT(FocusMap(s.picture.focusMode)), nullptr},
    {1065, SOURCE_PICTURE, COMMIT_NOTHING, READ_INT(ZoomRead(s.picture.zoom)), nullptr},
    {1071, SOURCE_PICTURE, COMMIT_NOTHING,
     [](AttributeState& s, OSRATTRIBUTE* v) -> HRESULT { return ReadDateTime(v, s.picture.dateTime); }, nullptr},
    {1094, SOURCE_PICTURE, COMMIT_NOTHING, READ_INT(s.picture.battery), nullptr},
    {1095, SOURCE_STATUS, COMMIT_NOTHING, READ_INT(s.status.cardFormatted), nullptr},
    {1096, SOURCE_NONE, COMMIT_NOTHING,
     [](AttributeState&, OSRATTRIBUTE* v) -> HRESULT { return ReadList(v, kZoomPositions, 6); }, nullptr},
    {1097, SOURCE_NONE, COMMIT_NOTHING,
     [](AttributeState&, OSRATTRIBUTE* v) -> HRESULT { return ReadList(v, kFocusModes, 2); }, nullptr},
    {1099, SOURCE_NONE, COMMIT_NOTHING,
     [](AttributeState&, OSRATTRIBUTE* v) -> HRESULT { return ReadList(v, kFlashModes, 5); }, nullptr},
    {1100, SOURCE_NONE, COMMIT_NOTHING,
     [](AttributeState&, OSRATTRIBUTE* v) -> HRESULT { return ReadList(v, kCaptureDelays, 2); }, nullptr},
    {1101, SOURCE_NONE, COMMIT_NOTHING,
     [](AttributeState&, OSRATTRIBUTE* v) -> HRESULT { return ReadList(v, kQualities, 3); }, nullptr},
    {1102, SOURCE_NONE, COMMIT_NOTHING,
     [](AttributeState&, OSRATTRIBUTE* v) -> HRESULT { return ReadList(v, kConnectionTypes, 3); }, nullptr},
    // The connection type is kept in the status cache only; the camera is
    // never changed, so the commit is refused.
    {1103, SOURCE_STATUS, COMMIT_REFUSED, READ_INT(ConnectionTypeRead(s.status.connectionType)),
     WRITE_INT(s.status.connectionType = ConnectionTypeWrite(v))},
    {1105, SOURCE_NONE, COMMIT_NOTHING, READ_INT(s.model), nullptr},
    {1122, SOURCE_STATUS, COMMIT_NOTHING,
     [](AttributeState& s, OSRATTRIBUTE* v) -> HRESULT {
       std::string text = FirmwareText(s.status.firmware);
       return ReadText(v, text.c_str(), text.size() + 1);
     },
     nullptr},
};

const Descriptor* FindDescriptor(LONG tag) {
  for (const Descriptor& d : kDescriptors)
    if (d.tag == tag) return &d;
  return nullptr;
}

// The common tags come first and the VX410-only tags last, so a model's list is a prefix of this
// array.
constexpr LONG kReadable[] = {1000, 1001, 1002, 1003, 1004, 1005, 1014, 1009, 1010, 1006, 1025, 1026,
                              1027, 1028, 1011, 1012, 1018, 1035, 1046, 1038, 1043, 1056, 1057, 1058,
                              1059, 1060, 1061, 1063, 1070, 1094, 1071, 1095, 1062, 1039, 1122, 1105,
                              1100, 1099, 1101, 1102, 1103,
                              // VX410 only
                              1096, 1050, 1051, 1064, 1065, 1097};
constexpr size_t kReadableCommon = 41;
static_assert(std::size(kReadable) == kReadableCommon + 6);

// The same layout: the 12 common tags, then the 2 VX410-only tags.
constexpr LONG kSettable[] = {1006, 1011, 1012, 1014, 1025, 1026, 1038, 1042, 1043, 1046, 1039, 1103,
                              // VX410 only
                              1051, 1050};
constexpr size_t kSettableCommon = 12;
static_assert(std::size(kSettable) == kSettableCommon + 2);

}  // namespace

HRESULT AttributeDescriptor(LONG tag, LONG request, AttributeState* state, OSRATTRIBUTE* value, LONG* answer) {
  const Descriptor* d = FindDescriptor(tag);
  switch (request) {
    case REQUEST_SOURCE:
      // A tag that is not in the table answers SOURCE_NONE and COMMIT_NOTHING with S_OK, and no
      // lookup error is reported.
      if (answer) *answer = d ? d->source : SOURCE_NONE;
      return S_OK;
    case REQUEST_COMMIT:
      if (answer) *answer = d ? d->commit : COMMIT_NOTHING;
      return S_OK;
    case REQUEST_READ:
      if (!d) return E_INVALIDARG;
      if (!value) return E_POINTER;
      // Cleared before the reader runs, so a failed allocation leaves an empty block instead of
      // stale values.
      value->lSize = 0;
      value->pData = nullptr;
      // state must be valid for reads and writes; it is dereferenced without a check.
      return d->read(*state, value);
    case REQUEST_WRITE:
      // A tag without a descriptor and a read-only tag are refused in the same way.
      if (!d || !d->write) return E_INVALIDARG;
      if (!value) return E_POINTER;
      return d->write(*state, value);
    default:
      // A request code outside the four handled ones gives E_FAIL.
      return E_FAIL;
  }
}

// Only the two known models offer the VX410-only tags; an unknown model gets
// the common tags, which are the only ones defined for it.
size_t ReadableTags(LONG model, const LONG** tags) {
  *tags = kReadable;
  // For example, the VX410 gets all 47 readable tags and any other model gets the first 41.
  return model == VX410_MODEL_VX410 ? std::size(kReadable) : kReadableCommon;
}

size_t SettableTags(LONG model, const LONG** tags) {
  *tags = kSettable;
  return model == VX410_MODEL_VX410 ? std::size(kSettable) : kSettableCommon;
}

bool IsReadable(LONG model, LONG tag) {
  const LONG* tags = nullptr;
  size_t n = ReadableTags(model, &tags);
  // Searches only the model's prefix, so a VX410-only tag is not readable for another model.
  return std::find(tags, tags + n, tag) != tags + n;
}

bool IsSettable(LONG model, LONG tag) {
  const LONG* tags = nullptr;
  size_t n = SettableTags(model, &tags);
  return std::find(tags, tags + n, tag) != tags + n;
}
