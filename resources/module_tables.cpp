// The module's string table and binary resources as tables, gathered from
// the pieces that own them. The Linux build registers them at run time
// (vx410_resources.cpp); the Windows build writes its resource script from
// them (rc_script.cpp).
#include <iterator>

#include "platform/resources.h"
#include "resources/broker_resources.h"
#include "resources/control_resources.h"
#include "resources/vx410_resources.h"

namespace {

// The module's own strings, which come first in the merged list. Each text must stay printable
// ASCII, because rc_script stops the Windows build on any other character when it writes the
// string table.
const VX410StringResource kStrings[] = {
    {IDS_NO_INPUT_EVENT_SINK, "No InputEventSink provided to Import Filter."},
    {IDS_NOT_ENOUGH_MEMORY, "Not enough memory to complete the operation."},
    {IDS_MAP_VIEW_FAILED, "Unable to map view of file."},
    {IDS_CREATE_MAPPING_FILE_FAILED, "Unable to create file for mapping."},
    {IDS_CREATE_FILE_ACCESS_DENIED, "Access denied: unable to create file for mapping."},
    {IDS_CREATE_FILE_WRITE_PROTECTED, "The disk is write-protected: unable to create file for mapping."},
    {IDS_PERSIST_VERSION, "1.001"},
    {IDS_PERSIST_WRONG_VERSION, "Persistence stream was not written with this version of this class object."},
    {IDS_PERSIST_CORRUPT, "Persistence stream is invalid or corrupt."},
    {IDS_PERSIST_WRITE, "Error Writing to persistence stream."},
    {IDS_PERSIST_READ, "Error Reading from persistence stream."},
    {IDS_PERSIST_MEMORY, "Ran out of memory (or got a memory error)."},
    {IDS_PERSIST_BAD_ATTRIBUTE, "Attempt to persist a bad attribute."},
    {IDS_PERSIST_UNSPECIFIED, "Some unspecified error event occurred."},
    {IDS_CAMERA_DESCRIPTION, "OSTREL VX400/VX410"},
};

}  // namespace

std::vector<VX410StringResource> VX410ModuleStrings() {
  // The result is the module's table, then the broker's, then the control's, in that order. The
  // same list serves the run-time registration and rc_script.
  std::vector<VX410StringResource> strings(std::begin(kStrings), std::end(kStrings));
  size_t brokerCount = 0;
  // The count comes back through the pointer. Starting it at 0 makes the insert add nothing unless
  // the call sets it.
  const VX410StringResource* brokerStrings = BrokerStrings(&brokerCount);
  strings.insert(strings.end(), brokerStrings, brokerStrings + brokerCount);
  size_t controlCount = 0;
  const VX410StringResource* controlStrings = ControlStrings(&controlCount);
  strings.insert(strings.end(), controlStrings, controlStrings + controlCount);
  return strings;
}

std::vector<VX410BinaryResource> VX410ModuleItems() {
  // Five items in a fixed order. One size variable serves every call, so each getter must set it;
  // otherwise an item would carry the previous item's size.
  std::vector<VX410BinaryResource> items;
  DWORD size = 0;
  const BYTE* bytes = CameraBitmapBytes(&size);
  // Ids are narrowed to WORD, which holds 202 and any id up to 65535. rc_script writes the id and
  // the type from these fields.
  items.push_back({RT_BITMAP, static_cast<WORD>(IDB_CAMERA), bytes, size});
  bytes = BrokerBitmapBytes(&size);
  items.push_back({RT_BITMAP, static_cast<WORD>(IDB_BROKER), bytes, size});
  bytes = ControlIconGroupBytes(&size);
  items.push_back({RT_GROUP_ICON, static_cast<WORD>(IDI_VX410), bytes, size});
  bytes = ControlIconImageBytes(&size);
  items.push_back({RT_ICON, static_cast<WORD>(IDI_VX410_IMAGE), bytes, size});
  bytes = ToolboxBitmapBytes(&size);
  items.push_back({RT_BITMAP, static_cast<WORD>(IDB_TOOLBOX), bytes, size});
  return items;
}
