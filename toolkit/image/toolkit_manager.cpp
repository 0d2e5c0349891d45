/*
 * Keeps one process-wide manager behind a use count. The first initialize creates it and starts
 * the component library, and later calls only add to the count. The close that brings the count to
 * zero destroys the manager and stops the library. Colour converters are made for each direction
 * on first request and live as long as the manager.
 */
#include "toolkit/image/toolkit_manager.h"

#include <new>

#include "platform/combase.h"
#include "toolkit/storage/out_of_memory.h"

namespace {
// The caller serialises toolkit use; the manager is deliberately unguarded.
PYX_ToolkitManager* theManager = nullptr;
}  // namespace

int PYX_ToolkitManager::initialize() {
  if (theManager) {
    ++theManager->count_;
    return 1;
  }
  theManager = new (pyxNoThrow) PYX_ToolkitManager();
  if (!theManager) return -1;
  // On this failure the manager remains with a count of zero, so the next initialize counts it to
  // 1 and returns 1.
  if (FAILED(OleInitialize(nullptr))) return -1;
  ++theManager->count_;
  return 0;
}

int PYX_ToolkitManager::close() {
  if (!theManager) return 0;
  if (--theManager->count_ > 0) return 0;
  delete theManager;
  theManager = nullptr;
  OleUninitialize();
  return 0;
}

PYX_ToolkitManager* PYX_ToolkitManager::getTheManager() { return theManager; }

PYXColorConv* PYX_ToolkitManager::getColorConverter(PYX_COCO_TYPE type) {
  std::unique_ptr<PYXColorConv>& slot = type == PYX_COCO_YCC_TO_RGB ? yccToRgb_ : rgbToYcc_;
  if (type != PYX_COCO_YCC_TO_RGB && type != PYX_COCO_RGB_TO_YCC) return nullptr;
  if (!slot) slot.reset(new (pyxNoThrow) PYXColorConv(type));
  return slot.get();
}
