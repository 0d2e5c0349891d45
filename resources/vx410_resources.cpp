#include "resources/vx410_resources.h"

#include <iterator>
#include <mutex>
#include <vector>

#include "platform/resources.h"
#include "resources/broker_resources.h"
#include "resources/control_resources.h"

namespace {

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

VX410BinaryResource g_items[5];
std::vector<VX410StringResource> g_strings;
VX410ResourceTable g_table;
std::once_flag g_once;

}  // namespace

HMODULE VX410ResourceModule() {
  HMODULE self = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&kStrings), &self);
  return self;
}

void VX410EnsureResources() {
  std::call_once(g_once, [] {
    DWORD size = 0;
    const BYTE* bitmap = CameraBitmapBytes(&size);
    g_items[0] = {RT_BITMAP, static_cast<WORD>(IDB_CAMERA), bitmap, size};
    DWORD brokerSize = 0;
    const BYTE* brokerBitmap = BrokerBitmapBytes(&brokerSize);
    g_items[1] = {RT_BITMAP, static_cast<WORD>(IDB_BROKER), brokerBitmap, brokerSize};
    DWORD pictureSize = 0;
    const BYTE* picture = ControlIconGroupBytes(&pictureSize);
    g_items[2] = {RT_GROUP_ICON, static_cast<WORD>(IDI_VX410), picture, pictureSize};
    picture = ControlIconImageBytes(&pictureSize);
    g_items[3] = {RT_ICON, static_cast<WORD>(IDI_VX410_IMAGE), picture, pictureSize};
    picture = ToolboxBitmapBytes(&pictureSize);
    g_items[4] = {RT_BITMAP, static_cast<WORD>(IDB_TOOLBOX), picture, pictureSize};
    size_t brokerCount = 0;
    const VX410StringResource* brokerStrings = BrokerStrings(&brokerCount);
    g_strings.assign(std::begin(kStrings), std::end(kStrings));
    g_strings.insert(g_strings.end(), brokerStrings, brokerStrings + brokerCount);
    size_t controlCount = 0;
    const VX410StringResource* controlStrings = ControlStrings(&controlCount);
    g_strings.insert(g_strings.end(), controlStrings, controlStrings + controlCount);
    g_table = {g_strings.data(), g_strings.size(), g_items, std::size(g_items)};
    VX410RegisterResources(VX410ResourceModule(), &g_table);
  });
}
