// A FlashPix file from memory: opened the way the entry functions open one
// (view layer first, then the image), every resolution read whole, and
// rectangles chosen by the input's last bytes read from each resolution
// (including ones reaching past the image).
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/combase.h"
#include "toolkit/image/pyx_image.h"
#include "toolkit/image/toolkit_manager.h"
#include "toolkit/storage/ole_file.h"
#include "toolkit/storage/ole_storage.h"
#include "toolkit/view/view_image.h"

namespace {

// Pixels read per resolution at most: keeps one input's work bounded.
constexpr uint64_t kMaxPixels = 1u << 20;

struct Rect {
  uint32_t x0, y0, x1, y1;
};

void readRect(PYXImage& image, int r, const PYXResolutionEntry& e, Rect rect) {
  if (rect.x1 < rect.x0 || rect.y1 < rect.y0) return;
  const uint64_t w = uint64_t{rect.x1} - rect.x0 + 1, h = uint64_t{rect.y1} - rect.y0 + 1;
  if (w * h > kMaxPixels) return;
  std::vector<uint8_t> rgba(size_t(w * h * 4));
  PYXImageDesc d;
  d.numberOfComponents = 4;
  const uint32_t kinds[4] = {3, 4, 5, 27};  // red, green, blue, opacity
  for (int i = 0; i < 4; ++i)
    d.components[i] = PYXImageComponentDesc{kinds[i], 0, 1, 1, 4, int32_t(w * 4), rgba.data() + i};
  image.readImageRectangle(rect.x0, rect.y0, rect.x1, rect.y1, r, &d, nullptr, nullptr);
}

void readAll(PYXImage& image, const uint8_t* tail) {
  PYXResolution rec;
  if (image.getResolutionInfo(&rec) != 0) return;
  for (int r = 0; r < rec.numberOfResolutions && r < 29; ++r) {
    const PYXResolutionEntry& e = rec.entries[r];
    if (!e.present || e.width == 0 || e.height == 0 || uint64_t{e.width} * e.height > kMaxPixels) continue;
    std::vector<uint8_t> rgb(size_t{e.width} * e.height * 3);
    PYXImageDesc d;
    d.numberOfComponents = 3;
    for (int i = 0; i < 3; ++i)
      d.components[i] = PYXImageComponentDesc{uint32_t(3 + i), 0, 1, 1, 3, int32_t(e.width * 3), rgb.data() + i};
    image.readImageRectangle(0, 0, e.width - 1, e.height - 1, r, &d, nullptr, nullptr);
    // A rectangle inside the resolution, and one reaching a little past it.
    const uint32_t x0 = tail[0] % e.width, y0 = tail[1] % e.height;
    readRect(image, r, e, {x0, y0, x0 + tail[2] % (e.width - x0), y0 + tail[3] % (e.height - y0)});
    readRect(image, r, e, {x0, y0, e.width - 1 + tail[4] % 65, e.height - 1 + tail[5] % 65});
    PYXTileDesc td;
    if (image.readImageCompressedTile(r, 0, &td, nullptr, nullptr) == 0 && td.buffer) CoTaskMemFree(td.buffer);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int init = PYX_ToolkitManager::initialize();
  (void)init;
  if (size < 6) return 0;
  const uint8_t* tail = data + size - 6;
  std::vector<char> buffer(data, data + size);
  PYXOLEStorage* root = nullptr;
  PYXOLEError* error = nullptr;
  if (!OpenOLEMemoryFile(buffer.data(), static_cast<ULONG>(buffer.size()), &root, &error)) {
    delete error;
    return 0;
  }
  delete error;
  std::unique_ptr<PYXOLEStorage> holder(root);
  int status = 0;
  std::unique_ptr<PYXX_Image> view(new PYXX_Image(root, 0, status));
  if (status == 9001 || status == 9002) {
    std::unique_ptr<PYXImage> image(view->takeImageObject());
    if (image) readAll(*image, tail);
  } else {
    int rc = 0;
    PYXImage image(root, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &rc);
    if (rc == 0) readAll(image, tail);
  }
  return 0;
}
