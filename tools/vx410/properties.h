// The control's properties as `vx410 config` shows and sets them: type,
// whether a set reaches the camera, and the values a set accepts (checked
// before the control is called).
#pragma once

#include <string>
#include <vector>

#include "tools/vx410/automation.h"

namespace vx410tool {

enum class PropertyType { kInt16, kInt32, kFlag, kFloat, kString, kDate };

struct Property {
  const char* name;
  PropertyType type;
  bool settable;
  bool vx410Only;
  const char* range;           // the accepted values, for people
  std::vector<long> allowed;   // whole-number sets; empty: see low/high
  long low = 0, high = 0;      // whole-number range when `allowed` is empty
  const char* about;
};

const std::vector<Property>& Properties();
// Exact name first, then ignoring case; null when unknown.
const Property* FindProperty(const std::string& name);
const char* TypeName(PropertyType type);

// The value to put for `text`; a usage error names what is accepted.
Variant CheckedValue(const Property& property, const std::string& text);

}  // namespace vx410tool
