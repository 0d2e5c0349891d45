// Process-wide state of the toolkit: the initialisation count and the two
// colour converters, made on first request.
#pragma once

#include <memory>

#include "toolkit/image/color_conv.h"

class PYX_ToolkitManager {
public:
  // 0 when created, 1 when it already existed, -1 when the component library
  // could not be initialised (the manager then stays created).
  static int initialize();
  // Drops one initialisation; the last one destroys the manager. Returns 0.
  static int close();
  static PYX_ToolkitManager* getTheManager();

  // The converter of the direction (1 RGB to YCC, 2 YCC to RGB), made on the
  // first request; null when it cannot be made.
  PYXColorConv* getColorConverter(PYX_COCO_TYPE type);
  bool strictInterpretation() const { return strict_; }
  void setStrictInterpretation(bool strict) { strict_ = strict; }
  int initialisations() const { return count_; }

private:
  PYX_ToolkitManager() = default;
  int count_ = 0;
  bool strict_ = true;
  std::unique_ptr<PYXColorConv> yccToRgb_;
  std::unique_ptr<PYXColorConv> rgbToYcc_;
};
