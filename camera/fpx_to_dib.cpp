#include "camera/fpx_to_dib.h"

#include <cstring>
#include <memory>

#include "camera/packed_dib.h"
#include "framework/critical_section_lock.h"
#include "framework/module_lock.h"
#include "platform/combase.h"
#include "toolkit/view/toolkit_api.h"

namespace {

// Two camera objects convert on their own workers; the toolkit's manager and
// its cached converters are shared and unguarded.
CRITICAL_SECTION* ToolkitSection() {
  static CRITICAL_SECTION* section = [] {
    auto* cs = new CRITICAL_SECTION;
    InitializeCriticalSection(cs);
    // Kept while the module may be called; an unloaded module gives it back.
    VX410AtModuleUnload([] {
      DeleteCriticalSection(section);
      delete section;
    });
    return cs;
  }();
  return section;
}

struct TaskMemFree {
  void operator()(void* p) const { CoTaskMemFree(p); }
};

bool OpenSucceeded(int rc) {
  return rc == PYX_RC_OK || rc == PYX_RC_OPEN_IMAGE || rc == PYX_RC_OPEN_VIEW || rc == PYX_RC_OPEN_VIEW_TRANSFORM;
}

}  // namespace

HRESULT FlashPixToDib(const char* path, LONG width, LONG height, int resolution, size_t scratchSize, BYTE* output,
                      size_t capacity, int* toolkitResult) {
  if (toolkitResult) *toolkitResult = PYX_RC_GENERIC;
  if (!path || !output) return E_POINTER;
  if (width <= 0 || height <= 0) return E_FAIL;
  const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
  const size_t size = DibSize(w, h);
  if (size == 0 || size > scratchSize || size > capacity) return E_FAIL;
  std::unique_ptr<BYTE, TaskMemFree> scratch(static_cast<BYTE*>(CoTaskMemAlloc(scratchSize)));
  if (!scratch) {
    if (toolkitResult) *toolkitResult = PYX_RC_MEMORY;
    return E_FAIL;
  }
  const size_t stride = DibStride(w);

  int rc;
  {
    CCriticalSectionLock lock(ToolkitSection());
    if (PYX_InitToolkit() != 0) {
      if (toolkitResult) *toolkitResult = PYX_RC_INIT;
      return E_FAIL;
    }
    PYXImageHandle handle = nullptr;
    uint32_t imageWidth = 0, imageHeight = 0, tileWidth = 0, tileHeight = 0;
    PYXColorSpace_T space;
    rc = PYX_OpenImageByFilename(&imageWidth, &imageHeight, &tileWidth, &tileHeight, &space, path, nullptr, &handle,
                                 PYX_OPEN_READ_ONLY);
    if (OpenSucceeded(rc)) {
      // Blue, green and red at bytes 0, 1 and 2 of each pixel, lines one
      // padded stride apart, from just after the header.
      PYXImageDesc desc;
      desc.numberOfComponents = 3;
      BYTE* pixels = scratch.get() + kDibHeaderBytes;
      const uint32_t colours[3] = {PYX_COLOR_BLUE, PYX_COLOR_GREEN, PYX_COLOR_RED};
      for (int i = 0; i < 3; ++i)
        desc.components[i] = PYXImageComponentDesc{colours[i], 0, 1, 1, 3, static_cast<int32_t>(stride), pixels + i};
      rc = PYX_ReadImageRectangle(&handle, 0, 0, w - 1, h - 1, resolution, &desc, nullptr, nullptr);
    }
    PYX_CloseImage(&handle, nullptr, nullptr, nullptr);
    PYX_ExitToolkit();
  }
  if (toolkitResult) *toolkitResult = OpenSucceeded(rc) ? PYX_RC_OK : rc;
  // A read that stopped part-way leaves lines unwritten: no picture.
  if (!OpenSucceeded(rc)) return E_FAIL;

  WriteDibHeader(output, w, h);
  // The toolkit wrote the top line first; the bitmap starts with the bottom.
  const BYTE* from = scratch.get() + kDibHeaderBytes + stride * (h - 1);
  BYTE* to = output + kDibHeaderBytes;
  for (uint32_t y = 0; y < h; ++y, from -= stride, to += stride) std::memcpy(to, from, stride);
  return S_OK;
}
