/*
 * Writes FlashPix files. PYXWriteFlashPixFile creates the file and, for a view, has
 * PYXWriteViewParts put the view class, CompObj stream and three property sets in the root, then
 * creates the image sub-storage. It streams the rows through a PYXImageWriter, stamps the storage
 * times and commits, then reports the file size. writeSet makes each property set as one section
 * filled by a callback and commits it. failWith turns a storage error into a return code and
 * message and frees the error.
 */
#include "toolkit/view/view_write.h"

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/olechar.h"
#include "toolkit/image/image_write.h"
#include "toolkit/storage/compobj_stream.h"
#include "toolkit/storage/ole_file.h"
#include "toolkit/storage/ole_storage.h"
#include "toolkit/storage/property_set.h"
#include "toolkit/view/view_image.h"

namespace {

// The FlashPix identifiers used here share every field but the first.
constexpr GUID fpxGuid(uint32_t data1) {
  return GUID{data1, 0xC154, 0x11CE, {0x85, 0x53, 0x00, 0xAA, 0x00, 0xA1, 0xF9, 0x5B}};
}
const GUID kViewClass = fpxGuid(0x56616700);
const GUID kImageClass = fpxGuid(0x56616000);
const GUID kSummaryFmtid = {0xF29F85E0, 0x4FF9, 0x1068, {0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9}};

struct ErrorDeleter {
  void operator()(PYXOLEError* e) const { delete e; }
};
using ErrorPtr = std::unique_ptr<PYXOLEError, ErrorDeleter>;

int failWith(PYXOLEError* e, std::string* message, int fallback) {
  // The error is owned from here on and deleted on return, whichever branch is taken.
  ErrorPtr owned(e);
  if (message) *message = e ? e->Message() : "out of memory";
  // A null error or one with code 0 gives the caller's fallback code.
  return e && e->Code() ? static_cast<int>(e->Code()) : fallback;
}

uint64_t fileTimeNow() {
  using namespace std::chrono;
  const auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  // Microseconds times 10 are 100 ns ticks, and the constant moves the origin to that of FILETIME.
  // Example: one second after the Unix epoch gives 10,000,000 plus the constant.
  return static_cast<uint64_t>(us) * 10 + 116444736000000000ULL;
}

FILETIME toFileTime(uint64_t t) {
  FILETIME ft;
  // FILETIME holds the 64-bit count as two 32-bit halves.
  ft.dwLowDateTime = static_cast<DWORD>(t & 0xffffffffu);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}

// Gives a storage, its image data-object store and its resolution storages
// the time.
void stampStorages(IStorage* storage, const FILETIME& ft) {
  storage->SetElementTimes(nullptr, &ft, nullptr, &ft);
  // Its result is not checked.
  storage->SetElementTimes(vx410::Ole(u"Data Object Store 000001"), &ft, nullptr, &ft);
  char16_t name[] = u"Resolution 0000";
  // Names are tried in order and the loop ends at the first one whose times cannot be set.
  for (int r = 0; r < 10000; ++r) {
    // Digits are written from the right, e.g. r = 12 gives "Resolution 0012".
    for (int i = 0, v = r; i < 4; ++i, v /= 10) name[14 - i] = static_cast<char16_t>(u'0' + v % 10);
    if (storage->SetElementTimes(vx410::Ole(name), &ft, nullptr, &ft) != S_OK) break;
  }
}

// Creates a property set with one section; `fill` adds the properties.
template <class Fill>
int writeSet(PYXOLEStorage* root, const GUID& fmtid, const char* name, std::string* message, Fill fill) {
  PYXOLEPropertySet* raw = nullptr;
  if (PYXOLEError* e = root->CreatePropertySet(fmtid, name, &raw)) {
    delete raw;
    return failWith(e, message, 19);
  }
  std::unique_ptr<PYXOLEPropertySet> set(raw);
  PYXOLEPropSection* s = nullptr;
  // NewSection answers 1 on success; anything else, or a null section, fails.
  if (set->NewSection(fmtid, &s) != 1 || !s) {
    // name + 1 drops the name's first character from the message.
    if (message) *message = std::string("Failed to create the section of ") + (name + 1);
    return 19;
  }
  if (!fill(*s)) {
    if (message) *message = std::string("Failed to create a property of ") + (name + 1);
    return 19;
  }
  PYXOLEError* commitError = nullptr;
  // Either a non-zero return or an error object counts as a failed commit, and the code is 2 in
  // both cases.
  if (set->Commit(commitError) || commitError) {
    failWith(commitError, message, 2);
    return 2;
  }
  return 0;
}

bool addUI4(PYXOLEPropSection& s, ULONG id, ULONG value) {
  PYXOLEProperty* p = nullptr;
  if (s.NewProperty(id, VT_UI4, &p) != 1 || !p) return false;
  *p = value;
  return true;
}

bool addVector(PYXOLEPropSection& s, ULONG id, std::initializer_list<ULONG> values) {
  PYXOLEProperty* p = nullptr;
  if (s.NewProperty(id, VT_VECTOR | VT_UI4, &p) != 1 || !p) return false;
  auto* vec = static_cast<PYXOLEVectorProperty*>(p);
  // The count is set before the elements are written; an empty list gives a vector of count 0.
  if (!vec->SetCount(static_cast<ULONG>(values.size()))) return false;
  int i = 0;
  for (ULONG v : values) *(*vec)[i++] = v;
  return true;
}

}  // namespace

int PYXWriteViewParts(PYXOLEStorage* root, std::string* message, uint64_t creationTime) {
  if (creationTime == 0) creationTime = fileTimeNow();
  if (PYXOLEError* e = root->SetClass(kViewClass)) return failWith(e, message, 19);
  PYXOLECompObjStream* compRaw = nullptr;
  PYXOLEError* e = root->CreateStream("\001CompObj", &compRaw, kViewClass, "VORN_Toolkit", "FlashPix Image View");
  std::unique_ptr<PYXOLECompObjStream> comp(compRaw);
  if (e) return failWith(e, message, 19);
  PYXOLEError* commitError = nullptr;
  // The stream is committed and closed before any property set is written.
  if (comp->Commit(commitError) || commitError) return failWith(commitError, message, 2);
  comp.reset();
  int rc = writeSet(root, kSummaryFmtid, "\005SummaryInformation", message, [creationTime](PYXOLEPropSection& s) {
    PYXOLEProperty* p = nullptr;
    // An existing property 1 is reused only if it is VT_I2; otherwise it is replaced.
    if (s.GetProperty(1, &p) != 1 || !p || p->Type() != VT_I2) {
      s.DestroyProperty(1);
      p = nullptr;
      if (s.NewProperty(1, VT_I2, &p) != 1 || !p) return false;
    }
    *p = static_cast<short>(1252);
    p = nullptr;
    if (s.NewProperty(12, VT_FILETIME, &p) != 1 || !p) return false;
    static_cast<PYXOLEFileTimeProperty*>(p)->SetFileTime(creationTime);
    return true;
  });
  if (rc) return rc;
  rc = writeSet(root, PYX_FMTID_GLOBAL_INFO, "\005Global Info", message, [](PYXOLEPropSection& s) {
    // These values agree with the view reader: no transforms, so it takes the primary output 1,
    // and thus store 000001, as the image.
    return addVector(s, PYX_GI_LOCKED_PROPERTIES, {}) && addVector(s, PYX_GI_VISIBLE_OUTPUTS, {1}) &&
           addUI4(s, PYX_GI_MAX_IMAGE_INDEX, 1) && addUI4(s, PYX_GI_MAX_TRANSFORM_INDEX, 0) &&
           addUI4(s, PYX_GI_MAX_OPERATION_INDEX, 0);
  });
  if (rc) return rc;
  return writeSet(root, PYX_FMTID_DATA_OBJECT, "\005Data Object 000001", message, [](PYXOLEPropSection& s) {
    PYXOLEProperty* p = nullptr;
    if (s.NewProperty(PYX_DO_ID, VT_CLSID, &p) != 1 || !p) return false;
    static_cast<PYXOLEClsidProperty*>(p)->setContents(kImageClass);
    return addUI4(s, PYX_DO_CREATING_TRANSFORM, 0);  // a source image: no transform made it
  });
}

PYXColorSpace_T PYXMakeColorSpace(std::initializer_list<uint32_t> colors) {
  PYXColorSpace_T space = PYXEmptyColorSpace();
  space.uncalibrated = 0;
  // At most four channels are kept, e.g. five codes give a four-channel space whose fifth code is
  // dropped.
  space.componentCount = static_cast<uint16_t>(colors.size() > 4 ? 4 : colors.size());
  int i = 0;
  for (uint32_t c : colors) {
    if (i == 4) break;
    space.components[i++] = {c, 0};
  }
  return space;
}

int PYXWriteFlashPixFile(const char* path, uint32_t width, uint32_t height, const PYXColorSpace_T& space,
                         const uint8_t* pixels, const PYXWriteOptions& options, uint32_t* fileSize,
                         std::string* message) {
  // Cleared first, so every failure leaves a size of 0.
  if (fileSize) *fileSize = 0;
  if (!path || !*path) {
    if (message) *message = "no file name";
    return 10222;
  }
  if (!pixels) {
    if (message) *message = "no pixels";
    return 87;
  }
  // One time serves both the summary information and the storage stamps.
  const uint64_t created = options.creationTime ? options.creationTime : fileTimeNow();
  std::vector<char> name(path, path + std::strlen(path) + 1);
  PYXOLEStorage* rootRaw = nullptr;
  PYXOLEError* openError = nullptr;
  if (!CreateOLEFile(name.data(), &rootRaw, &openError, 0) || !rootRaw) {
    delete rootRaw;
    return failWith(openError, message, 1);
  }
  delete openError;
  std::unique_ptr<PYXOLEStorage> root(rootRaw);
  std::unique_ptr<PYXOLEStorage> store;
  // A plain file holds the image in the root; a view holds it in the sub-storage made below.
  PYXOLEStorage* imageStorage = root.get();
  if (options.view) {
    if (int rc = PYXWriteViewParts(root.get(), message, created)) return rc;
    PYXOLEStorage* storeRaw = nullptr;
    if (PYXOLEError* e = root->CreateStorage("Data Object Store 000001", &storeRaw, &kImageClass)) {
      delete storeRaw;
      return failWith(e, message, 19);
    }
    store.reset(storeRaw);
    imageStorage = storeRaw;
  }
  PYXImageWriter writer;
  auto check = [&](int rc) {
    // A failing writer call copies the writer's own text into `message`.
    if (rc && message) *message = writer.lastMessage();
    return rc;
  };
  if (int rc = check(writer.create(imageStorage, width, height, space))) return rc;
  if (options.compression != 4)
    if (int rc = check(writer.setCompression(options.compression))) return rc;
  if (int rc = check(writer.setJPEGCompression(options.quality))) return rc;
  // The top four bits of the concise colour pick the default conversion: families 3 and 8 give 1,
  // all others 0.
  const uint32_t family = writer.conciseColor() >> 28;
  const int convert = options.convert >= 0 ? options.convert : ((family == 3 || family == 8) ? 1 : 0);
  // Uncompressed images skip the subsampling and conversion settings.
  if (options.compression != 0)
    if (int rc = check(writer.setCompressionParameters(options.hSub, options.vSub, convert))) return rc;
  if (options.decimation != 8) writer.setDecimationQuality(options.decimation);
  if (!options.hierarchical) writer.makeNonHierarchical();
  writer.setSingleColorTiles(options.singleColorTiles);
  writer.setProgress(options.progress, options.progressUser);
  // Bytes per row, e.g. width 100 with three channels gives 300, so row y starts at 300 * y.
  const size_t row = size_t{width} * space.componentCount;
  for (uint32_t y = 0; y < height; ++y)
    if (int rc = check(writer.writeImageLine(y, pixels + row * y))) return rc;
  if (int rc = check(writer.flush())) return rc;
  // Storage times last: every element made above touched them.
  const FILETIME ft = toFileTime(created);
  if (store) stampStorages(store->GetRealStorage(), ft);
  stampStorages(root->GetRealStorage(), ft);
  // The sub-storage is closed before the root commits.
  store.reset();
  if (PYXOLEError* e = root->Commit()) {
    failWith(e, message, 2);
    return 2;
  }
  // The root is closed before stat, so the size read is that of the finished file, truncated to 32
  // bits.
  root.reset();
  struct stat st;
  if (fileSize && ::stat(path, &st) == 0) *fileSize = static_cast<uint32_t>(st.st_size);
  return 0;
}
