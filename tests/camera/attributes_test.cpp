// Attributes: every tag of the table read and written with its conversion,
// the tag lists, refusals, and many attributes at once through a compound
// file.
#include <cmath>

#include "camera/attributes.h"
#include "camera_fixture.h"
#include "platform/storage/storage.h"

namespace camtest {
namespace {

// Fixture for the attribute tests: every test opens the simulated camera that SetUp configures,
// and the expected numbers below trace back to the values written here.
class AttributesTest : public CameraTest {
 protected:
  // The base SetUp has to run first, because WriteConf and WriteCameraState both write into the
  // environment it prepares.
  void SetUp() override {
    CameraTest::SetUp();
    // These status values come back through tags: battery 80 is read as 1001 and firmware
    // 0x00000102 as 1027 (12) and 1122 ("0.12"); connection_type 1 is read as 1103 (4).
    WriteConf(1, "VX410", 115200,
              "battery = 80\nmains = 1\ncard_present = 1\ncard_formatted = 1\ncard_capacity = 40\n"
              "flash_charged = 1\nfirmware = 0x00000102\nconnection_type = 1\n");
    // The single stored picture is the one the picture tags describe: light 12.25 comes back as
    // the float of 1060, aperture 56 as 1063, battery 77 as 1094, exposureMs 125 as 1062 and
    // exposureComp -3 as 1061.
    PictureSpec p;
    p.name = "PICT0001.JPG";
    p.type = 3;
    p.resolution = 1;
    p.quality = 3;
    p.flashUsed = 1;
    p.flashMode = 4;
    p.light = 12.25;
    p.aperture = 56;
    p.battery = 77;
    p.exposureMs = 125;
    p.exposureComp = -3;
    p.focus = 2;
    p.zoom = 1;
    p.time = "2026-03-04T05:06:07";
    p.bytes = 1234;
    // The camera's stored configuration is what the settable tags read before any write: zoom 3
    // reads as 34 through 1051, exposure_comp -2 as 1043 and config2 7 as 1039.
    WriteCameraState(1,
                     "identifier = TESTCAM\nfile_type = 4\nresolution = 0\nquality = 2\nflash_mode = 3\n"
                     "exposure_comp = -2\ncapture_delay = 1\nfocus_mode = 2\nzoom = 3\nconfig2 = 7\n",
                     {p});
  }

  // Returns the bytes of one attribute and frees the buffer that GetAttribute allocated, since the
  // caller owns it. On failure it checks that the record was cleared to size 0 and a null pointer.
  static std::vector<BYTE> Read(IOSRAttributes* attributes, LONG tag, HRESULT expect = S_OK) {
    // Filled with non-empty values (size -1 and pointer 1) so that a failing GetAttribute is seen
    // actually resetting both fields.
    OSRATTRIBUTE value{-1, reinterpret_cast<BYTE*>(1)};
    HRESULT hr = attributes->GetAttribute(tag, &value);
    EXPECT_EQ(hr, expect) << "tag " << tag;
    if (FAILED(hr)) {
      EXPECT_EQ(value.lSize, 0) << tag;
      EXPECT_EQ(value.pData, nullptr) << tag;
      return {};
    }
    // The byte copy is taken before CoTaskMemFree, so the returned vector stays valid after the
    // camera's buffer is released.
    std::vector<BYTE> bytes(value.pData, value.pData + value.lSize);
    CoTaskMemFree(value.pData);
    return bytes;
  }

  // Integer tags must come back as exactly 4 bytes; any other size is a test failure, and then 0
  // is returned.
  static LONG ReadInt(IOSRAttributes* attributes, LONG tag) {
    std::vector<BYTE> bytes = Read(attributes, tag);
    EXPECT_EQ(bytes.size(), 4u) << "tag " << tag;
    LONG v = 0;
    // The copy is guarded so that a short or empty result is never read past its end.
    if (bytes.size() == 4) std::memcpy(&v, bytes.data(), 4);
    return v;
  }

  // Sends size bytes from data as one attribute value, for integers and for raw records such as
  // strings and date fields.
  static HRESULT WriteBytes(IOSRAttributes* attributes, LONG tag, const void* data, LONG size) {
    // Copies the input into a writable buffer, because OSRATTRIBUTE holds a non-const pointer to
    // exactly size bytes.
    std::vector<BYTE> copy(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size);
    OSRATTRIBUTE value{size, copy.data()};
    return attributes->SetAttribute(tag, &value);
  }

  static HRESULT WriteInt(IOSRAttributes* attributes, LONG tag, LONG v) { return WriteBytes(attributes, tag, &v, 4); }
};

// Decodes a list attribute as it is returned: a header of OSRLIST_INLINE_ITEMS bytes, then
// lByteSize bytes of 4-byte items. A buffer too short for the header gives an empty list, so the
// comparison that follows fails.
std::vector<LONG> ListItems(const std::vector<BYTE>& bytes) {
  OSRLIST header{};
  if (bytes.size() < OSRLIST_INLINE_ITEMS) return {};
  std::memcpy(&header, bytes.data(), sizeof header);
  // The total size has to match the header's byte count exactly, so extra or missing trailing
  // bytes are caught.
  EXPECT_EQ(bytes.size(), OSRLIST_INLINE_ITEMS + static_cast<size_t>(header.lByteSize));
  std::vector<LONG> items(static_cast<size_t>(header.lByteSize) / 4);
  std::memcpy(items.data(), bytes.data() + OSRLIST_INLINE_ITEMS, items.size() * 4);
  return items;
}

TEST_F(AttributesTest, EveryReadableTagWithItsConversion) {
  ComPtr<IUnknown> camera = OpenCamera();
  auto attributes = As<IOSRAttributes>(camera, IID_IOSRAttributes);
  struct IntCase {
    LONG tag;
    LONG expected;
  };
  // Each pair is a tag and its converted value for the SetUp data. For example, stored zoom 3
  // reads as 34 (1051), picture zoom 1 as 51 (1065), stored picture flash mode 4 as 5 (1059) and
  // connection_type 1 as 4 (1103).
  const IntCase ints[] = {
      {1000, 1},    {1001, 80},  {1002, 1},  {1003, 1},  {1004, 1},  {1014, 4},  {1009, 39}, {1010, 1},
      {1025, 1},    {1026, 1152}, {1027, 12}, {1012, 2},  {1018, 1},  {1035, 1},  {1046, 10}, {1038, 1},
      {1043, -2},   {1056, 0},   {1057, 3},  {1058, 1},  {1059, 5},  {1061, -3}, {1063, 56}, {1070, 1},
      {1094, 77},   {1095, 1},   {1062, 125}, {1039, 7}, {1105, 106}, {1103, 4}, {1050, 2},  {1051, 34},
      {1064, 2},    {1065, 51},
  };
  for (const IntCase& c : ints) EXPECT_EQ(ReadInt(attributes.Get(), c.tag), c.expected) << "tag " << c.tag;

  struct ListCase {
    LONG tag;
    std::vector<LONG> items;
  };
  const ListCase lists[] = {
      {1005, {72, 96, 864, 1152}}, {1100, {0, 10}},         {1099, {0, 1, 2, 4, 5}},
      {1101, {1, 2, 3}},           {1102, {2, 3, 4}},       {1096, {0, 29, 34, 41, 51, 58}},
      {1097, {0, 2}},
  };
  // 1096 lists the zoom values that 1051 accepts. Stored zooms 0 to 4 map onto 58, 51, 41, 34 and
  // 29 in turn.
  for (const ListCase& c : lists) EXPECT_EQ(ListItems(Read(attributes.Get(), c.tag)), c.items) << "tag " << c.tag;

  // String tags have a fixed size: the identifier fills a 33-byte slot and the picture name a
  // 13-byte slot, each padded after its terminator.
  std::vector<BYTE> id = Read(attributes.Get(), 1006);
  ASSERT_EQ(id.size(), 33u);
  EXPECT_STREQ(reinterpret_cast<char*>(id.data()), "TESTCAM");
  std::vector<BYTE> name = Read(attributes.Get(), 1028);
  ASSERT_EQ(name.size(), 13u);
  EXPECT_STREQ(reinterpret_cast<char*>(name.data()), "PICT0001.JPG");
  // The firmware text includes its terminating zero, so "0.12" is compared as 5 bytes.
  std::vector<BYTE> firmware = Read(attributes.Get(), 1122);
  EXPECT_EQ(std::string(firmware.begin(), firmware.end()), std::string("0.12", 5));

  // 1060 is a 4-byte float, not a LONG, so it is compared as a float.
  std::vector<BYTE> light = Read(attributes.Get(), 1060);
  ASSERT_EQ(light.size(), 4u);
  float lv = 0;
  std::memcpy(&lv, light.data(), 4);
  EXPECT_FLOAT_EQ(lv, 12.25f);

  // Date values are nine LONGs laid out like struct tm: seconds, minutes, hour, day, month from 0,
  // year minus 1900, weekday, then -1 for day of year and for daylight saving. So
  // 2026-03-04T05:06:07 becomes {7,6,5,4,2,126,3,-1,-1}.
  std::vector<BYTE> stamp = Read(attributes.Get(), 1071);
  ASSERT_EQ(stamp.size(), 36u);
  LONG fields[9];
  std::memcpy(fields, stamp.data(), 36);
  const LONG expectedStamp[9] = {7, 6, 5, 4, 2, 126, 3, -1, -1};  // a Wednesday
  for (int i = 0; i < 9; ++i) EXPECT_EQ(fields[i], expectedStamp[i]) << i;

  // 1011 is the camera clock, so only the year (at least 2020) and the two trailing -1 fields can
  // be checked.
  std::vector<BYTE> now = Read(attributes.Get(), 1011);
  ASSERT_EQ(now.size(), 36u);
  std::memcpy(fields, now.data(), 36);
  EXPECT_GE(fields[5], 120) << "camera clock: the host's year";
  EXPECT_EQ(fields[7], -1);
  EXPECT_EQ(fields[8], -1);
}

// Each firmware word splits into four bytes b0 to b3. The number is b0*1000 + b1*100 + b2*10 + b3.
// The text is hex of the first byte of each pair only when it is nonzero, then hex of the second,
// with a dot between the pairs. Example: 0x0A0B0C0D gives 10000 + 1100 + 120 + 13 = 11233 and
// "ab.cd", while 0x00000F10 gives 150 + 16 = 166 and "0.f10".
TEST_F(AttributesTest, FirmwareFromGivenBytes) {
  struct Case {
    const char* word;
    LONG number;
    const char* text;
  };
  const Case cases[] = {
      {"0x00000102", 12, "0.12"},       {"0x0A0B0C0D", 11233, "ab.cd"}, {"0x00010204", 124, "1.24"},
      {"0x00000000", 0, "0.0"},         {"0x01000000", 1000, "1" "0.0"}, {"0x00000F10", 166, "0.f10"},
  };
  ComPtr<IUnknown> camera = OpenCamera();
  auto attributes = As<IOSRAttributes>(camera, IID_IOSRAttributes);
  for (const Case& c : cases) {
    // Rewriting the configuration between reads, with the same camera object still open, shows
    // that both tags re-read the status each time rather than keep an earlier value.
    WriteConf(1, "VX410", 115200, std::string("firmware = ") + c.word + "\n");
    EXPECT_EQ(ReadInt(attributes.Get(), 1027), c.number) << c.word;
    std::vector<BYTE> text = Read(attributes.Get(), 1122);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), 0) << c.word;
    EXPECT_STREQ(reinterpret_cast<char*>(text.data()), c.text) << c.word;
  }
}

// Writes each settable tag and reads it back through the same object, then checks that a second
// camera object opened afterwards sees the changes.
TEST_F(AttributesTest, EverySettableTagWrittenAndReadBack) {
  ComPtr<RecordingErrorSink> errors = RecordingErrorSink::Make();
  ComPtr<IUnknown> camera = OpenCamera(errors.Get());
  auto attributes = As<IOSRAttributes>(camera, IID_IOSRAttributes);
  struct Case {
    LONG tag;
    LONG written;
    LONG readBack;
  };
  // A value outside a tag's accepted set reads back as a fixed substitute, for example 7 or 0 for
  // 1012 read as 1, and 3 for 1014 read as 0. For zoom 1051, writing 0 is stored as 5 and sent to
  // the camera as 4, which reads back as 29. Writing 30 reads back as 58.
  const Case cases[] = {
      {1012, 3, 3},      {1012, 2, 2},     {1012, 7, 1},     {1012, 0, 1},     {1014, 4, 4},   {1014, 5, 5},
      {1014, 1, 1},      {1014, 2, 2},     {1014, 3, 0},     {1014, 0, 0},     {1025, 6, 6},   {1025, 1, 1},
      {1026, 192, 192},  {1026, 100, 0},   {1026, 1152, 1152}, {1038, 1, 1},   {1038, 0, 0},   {1039, 12345, 12345},
      {1043, -5, -5},    {1043, 20, 20},   {1046, 5, 10},    {1046, 0, 0},     {1046, -1, 10}, {1051, 30, 58},
      {1051, 0, 29},     {1051, 41, 41},   {1051, 29, 29},   {1051, 34, 34},   {1051, 51, 51}, {1050, 2, 2},
      {1050, 1, 0},      {1050, 0, 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(WriteInt(attributes.Get(), c.tag, c.written), S_OK) << c.tag << " = " << c.written;
    EXPECT_EQ(ReadInt(attributes.Get(), c.tag), c.readBack) << c.tag << " = " << c.written;
  }
  EXPECT_TRUE(errors->reports.empty());

  // The camera keeps the changes: a second object sees them.
  ASSERT_EQ(WriteInt(attributes.Get(), 1012, 3), S_OK);
  // The first object is closed and released before reopening, so the values read next can only
  // come from the camera.
  ASSERT_EQ(As<IOSRInputObject2>(camera, IID_IOSRInputObject2)->CloseObject(), S_OK);
  camera.Reset();
  attributes.Reset();
  ComPtr<IUnknown> again = OpenCamera();
  auto second = As<IOSRAttributes>(again, IID_IOSRAttributes);
  EXPECT_EQ(ReadInt(second.Get(), 1012), 3);
  EXPECT_EQ(ReadInt(second.Get(), 1050), 0);
  EXPECT_EQ(ReadInt(second.Get(), 1039), 12345);

  // sizeof includes the terminator, so 7 bytes are sent.
  const char id[] = "NEW-ID";
  ASSERT_EQ(WriteBytes(second.Get(), 1006, id, sizeof id), S_OK);
  EXPECT_STREQ(reinterpret_cast<char*>(Read(second.Get(), 1006).data()), "NEW-ID");
  // A 33-byte value without a terminator keeps its first 32 characters.
  std::string full(33, 'Q');
  // A full 33-byte value without a terminator is accepted, but only 32 characters survive, because
  // the last byte of the slot holds the terminator.
  ASSERT_EQ(WriteBytes(second.Get(), 1006, full.data(), 33), S_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Read(second.Get(), 1006).data())), std::string(32, 'Q'));

  // Date and time: the seven fields are stored (2027-05-10 09:08:07).
  LONG when[9] = {7, 8, 9, 10, 4, 127, 1, -1, -1};
  // Only seconds through year are compared below. The seconds are allowed to run from 7 to 12
  // because the camera clock keeps ticking between the write and the read.
  ASSERT_EQ(WriteBytes(second.Get(), 1011, when, 36), S_OK);
  std::vector<BYTE> read = Read(second.Get(), 1011);
  LONG fields[9];
  std::memcpy(fields, read.data(), 36);
  EXPECT_GE(fields[0], 7);
  EXPECT_LE(fields[0], 12) << "the camera clock runs on";
  for (int i = 1; i < 6; ++i) EXPECT_EQ(fields[i], when[i]) << i;
}

// Each refusal returns E_INVALIDARG without reaching the camera, so the error sink stays empty
// until the fault at the end.
TEST_F(AttributesTest, RefusedWrites) {
  ComPtr<RecordingErrorSink> errors = RecordingErrorSink::Make();
  ComPtr<IUnknown> camera = OpenCamera(errors.Get());
  auto attributes = As<IOSRAttributes>(camera, IID_IOSRAttributes);
  EXPECT_EQ(WriteInt(attributes.Get(), 1042, 1), E_INVALIDARG) << "settable without a descriptor";
  EXPECT_EQ(WriteInt(attributes.Get(), 1103, 3), E_INVALIDARG) << "connection type is never sent";
  EXPECT_EQ(ReadInt(attributes.Get(), 1103), 4) << "the camera is unchanged";
  EXPECT_EQ(WriteInt(attributes.Get(), 1001, 50), E_INVALIDARG) << "read-only";
  EXPECT_EQ(WriteInt(attributes.Get(), 9999, 50), E_INVALIDARG);

  // Values larger than their shape are refused, the cache untouched.
  LONG big[3] = {2, 2, 2};
  // Sizes larger than the tag's shape are refused: 12 bytes for a 4-byte integer, 40 for the
  // 36-byte date, 40 for the 33-byte identifier. The identifier reading "TESTCAM" afterwards shows
  // that nothing was stored.
  EXPECT_EQ(WriteBytes(attributes.Get(), 1012, big, 12), E_INVALIDARG);
  LONG when[10] = {7, 8, 9, 10, 4, 127, 1, -1, -1, 0};
  EXPECT_EQ(WriteBytes(attributes.Get(), 1011, when, 40), E_INVALIDARG);
  std::string longId(40, 'x');
  EXPECT_EQ(WriteBytes(attributes.Get(), 1006, longId.data(), 40), E_INVALIDARG);
  EXPECT_STREQ(reinterpret_cast<char*>(Read(attributes.Get(), 1006).data()), "TESTCAM");
  // A negative size is refused just like an oversized one, and a null record gives E_POINTER
  // instead.
  OSRATTRIBUTE negative{-4, reinterpret_cast<BYTE*>(big)};
  EXPECT_EQ(attributes->SetAttribute(1012, &negative), E_INVALIDARG);
  EXPECT_EQ(attributes->SetAttribute(1012, nullptr), E_POINTER);
  EXPECT_TRUE(errors->reports.empty());

  // A tag that is not settable clears the caller's value record.
  LONG one = 1;
  OSRATTRIBUTE value{4, reinterpret_cast<BYTE*>(&one)};
  // The caller's record is reset to size 0 and a null pointer even though it pointed at the
  // caller's own variable.
  EXPECT_EQ(attributes->SetAttribute(1001, &value), E_INVALIDARG);
  EXPECT_EQ(value.lSize, 0);
  EXPECT_EQ(value.pData, nullptr);

  // A camera that refuses the change: reported, E_FAIL.
  SetFault("VX410_SetConfig", -1003, 1);
  // With the armed fault, the driver's SetConfig failure becomes E_FAIL, and exactly one report
  // with message 1504 reaches the sink.
  EXPECT_EQ(WriteInt(attributes.Get(), 1012, 3), E_FAIL);
  ASSERT_EQ(errors->reports.size(), 1u);
  EXPECT_EQ(errors->reports[0].messageId, 1504);
}

// Read refusals return E_INVALIDARG and report nothing. A driver failure while reading returns
// E_FAIL and sends one report.
TEST_F(AttributesTest, ReadFailuresAndRefusals) {
  ComPtr<RecordingErrorSink> errors = RecordingErrorSink::Make();
  ComPtr<IUnknown> camera = OpenCamera(errors.Get());
  auto attributes = As<IOSRAttributes>(camera, IID_IOSRAttributes);
  // 1042 can be written but not read, so reading it is refused just like the unknown tag 4242.
  Read(attributes.Get(), 1042, E_INVALIDARG);  // settable, not readable
  Read(attributes.Get(), 4242, E_INVALIDARG);
  EXPECT_EQ(attributes->GetAttribute(1001, nullptr), E_POINTER);
  EXPECT_EQ(attributes->SetAttributes(nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(attributes->GetAttributes(nullptr, nullptr), E_NOTIMPL);

  // The GetStatus fault makes the status read fail and report 1508. The following read returns 80
  // again, so this fault covered only that one call.
  SetFault("VX410_GetStatus", -1027, 1);
  Read(attributes.Get(), 1001, E_FAIL);
  ASSERT_EQ(errors->reports.size(), 1u);
  EXPECT_EQ(errors->reports[0].messageId, 1508);
  EXPECT_EQ(ReadInt(attributes.Get(), 1001), 80);

  // Picture tags need a current picture; nothing is reported.
  ASSERT_EQ(As<IOSRSelectImage>(camera, IID_IOSRSelectImage)->SetCurrentImageNum(0), S_OK);
  // Once image 0 is selected, a picture tag fails with E_FAIL, and the report count stays at 1.
  Read(attributes.Get(), 1056, E_FAIL);
  EXPECT_EQ(errors->reports.size(), 1u);
}

// The tag list depends on the model: 47 tags for VX410 and 41 for VX400. Tags the VX400 lacks,
// such as 1096 and a zoom write, are refused there.
TEST_F(AttributesTest, TagListsFollowTheModel) {
  ComPtr<IUnknown> camera = OpenCamera();
  auto attributes = As<IOSRAttributes>(camera, IID_IOSRAttributes);
  OSRLIST list{};
  ASSERT_EQ(attributes->GetAttributeList(&list), S_OK);
  // lByteSize is lCount times 4, since each tag is a LONG.
  EXPECT_EQ(list.lCount, 47);
  EXPECT_EQ(list.lByteSize, 47 * 4);
  const LONG* tags = static_cast<const LONG*>(list.pItems);
  const LONG head[] = {1000, 1001, 1002, 1003, 1004, 1005, 1014, 1009, 1010, 1006};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(tags[i], head[i]) << i;
  EXPECT_EQ(tags[40], 1103);
  const LONG tail[] = {1096, 1050, 1051, 1064, 1065, 1097};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(tags[41 + i], tail[i]) << i;
  // Every listed tag can be read.
  for (LONG i = 0; i < list.lCount; ++i) Read(attributes.Get(), tags[i]);
  CoTaskMemFree(list.pItems);
  EXPECT_EQ(attributes->GetAttributeList(nullptr), E_POINTER);
  camera.Reset();
  attributes.Reset();

  // Only the model name changes here, so the differences below come from the model alone.
  WriteConf(1, "VX400", 115200);
  ComPtr<IUnknown> vx400 = OpenCamera();
  auto a400 = As<IOSRAttributes>(vx400, IID_IOSRAttributes);
  ASSERT_EQ(a400->GetAttributeList(&list), S_OK);
  EXPECT_EQ(list.lCount, 41);
  CoTaskMemFree(list.pItems);
  // 1105 reads 106 on the VX410 and 105 on the VX400.
  EXPECT_EQ(ReadInt(a400.Get(), 1105), 105);
  Read(a400.Get(), 1096, E_INVALIDARG);
  EXPECT_EQ(WriteInt(a400.Get(), 1051, 29), E_INVALIDARG) << "zoom is VX410 only";
  EXPECT_EQ(WriteInt(a400.Get(), 1012, 1), S_OK);
}

// Calls the descriptor function directly with a zeroed AttributeState and no camera, checking the
// source and commit answers and the value conversions.
TEST(AttributeDescriptors, RequestsAndConversionsWithoutACamera) {
  AttributeState state{};
  LONG answer = -1;
  EXPECT_EQ(AttributeDescriptor(1042, REQUEST_SOURCE, &state, nullptr, &answer), S_OK);
  EXPECT_EQ(answer, SOURCE_NONE);
  EXPECT_EQ(AttributeDescriptor(1042, REQUEST_COMMIT, &state, nullptr, &answer), S_OK);
  EXPECT_EQ(answer, COMMIT_NOTHING);
  OSRATTRIBUTE value{0, nullptr};
  EXPECT_EQ(AttributeDescriptor(1042, REQUEST_READ, &state, &value, nullptr), E_INVALIDARG);
  // 7 is not one of the request kinds used here, and the descriptor answers it with E_FAIL.
  EXPECT_EQ(AttributeDescriptor(1001, 7, &state, &value, nullptr), E_FAIL);
  EXPECT_EQ(AttributeDescriptor(1012, REQUEST_COMMIT, &state, nullptr, &answer), S_OK);
  EXPECT_EQ(answer, COMMIT_CAMERA);
  EXPECT_EQ(AttributeDescriptor(1025, REQUEST_COMMIT, &state, nullptr, &answer), S_OK);
  EXPECT_EQ(answer, COMMIT_NOTHING);

  // Zoom: what writing 0 stores (5) travels to the camera as 4.
  LONG zero = 0;
  // The descriptor test uses the same 4-byte LONG shape for its value as the camera tests do.
  value = {4, reinterpret_cast<BYTE*>(&zero)};
  ASSERT_EQ(AttributeDescriptor(1051, REQUEST_WRITE, &state, &value, nullptr), S_OK);
  EXPECT_EQ(state.config.zoom, 5);
  ConfigRecords records;
  // The built records point into themselves: config2.config3 points at records.config3, and
  // config1.identifier points at records.identifier. A copy of ConfigRecords would still point
  // into the original object.
  BuildConfigRecords(state.config, &records);
  EXPECT_EQ(records.config3.zoom, 4);
  EXPECT_EQ(records.config2.config3, &records.config3);
  EXPECT_EQ(records.config1.identifier, records.identifier);

  // Read conversions of the picture record's mapped fields.
  const std::pair<LONG, LONG> flash[] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {4, 5}, {9, 3}};
  // Flash conversion: stored 0, 1 and 2 read as they are, 3 reads as 4, 4 reads as 5, and any
  // other value (9 here) reads as 3.
  for (auto [stored, shown] : flash) {
    state.picture.flashMode = stored;
    ASSERT_EQ(AttributeDescriptor(1059, REQUEST_READ, &state, &value, nullptr), S_OK);
    EXPECT_EQ(*reinterpret_cast<LONG*>(value.pData), shown) << stored;
    CoTaskMemFree(value.pData);
  }
  // Zoom conversion: stored 0 to 4 read as 58, 51, 41, 34 and 29. Stored 5, and negative values,
  // read as 0.
  const std::pair<LONG, LONG> zoom[] = {{0, 58}, {1, 51}, {2, 41}, {3, 34}, {4, 29}, {5, 0}, {-1, 0}};
  for (auto [stored, shown] : zoom) {
    state.picture.zoom = stored;
    ASSERT_EQ(AttributeDescriptor(1065, REQUEST_READ, &state, &value, nullptr), S_OK);
    EXPECT_EQ(*reinterpret_cast<LONG*>(value.pData), shown) << stored;
    CoTaskMemFree(value.pData);
  }
  // Quality conversion: 0, 1 and 3 read as they are, and 4 reads as 0.
  const std::pair<LONG, LONG> quality[] = {{0, 0}, {1, 1}, {3, 3}, {4, 0}};
  for (auto [stored, shown] : quality) {
    state.picture.quality = stored;
    ASSERT_EQ(AttributeDescriptor(1057, REQUEST_READ, &state, &value, nullptr), S_OK);
    EXPECT_EQ(*reinterpret_cast<LONG*>(value.pData), shown) << stored;
    CoTaskMemFree(value.pData);
  }
  // Connection conversion: 0 reads as 3, 1 reads as 4, and every other value reads as 2.
  const std::pair<LONG, LONG> connection[] = {{0, 3}, {1, 4}, {2, 2}, {7, 2}};
  for (auto [stored, shown] : connection) {
    state.status.connectionType = stored;
    ASSERT_EQ(AttributeDescriptor(1103, REQUEST_READ, &state, &value, nullptr), S_OK);
    EXPECT_EQ(*reinterpret_cast<LONG*>(value.pData), shown) << stored;
    CoTaskMemFree(value.pData);
  }
}

// GetProperties writes each requested tag into a temporary compound file, one stream per tag named
// by its decimal number and holding the same bytes that GetAttribute returns.
TEST_F(AttributesTest, PropertiesThroughACompoundFile) {
  ComPtr<IUnknown> camera = OpenCamera();
  auto properties = As<IOSRProperties>(camera, IID_IOSRProperties);
  const LONG tags[] = {1001, 1006, 1051, 1060};
  // 16 bytes for the 4 tags of 4 bytes each.
  OSRLIST list{16, 4, const_cast<LONG*>(tags)};
  ComPtr<IStorage> storage;
  ASSERT_EQ(properties->GetProperties(&list, storage.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_TRUE(storage);
  // At most 64 bytes are read, which is enough for every tag requested here.
  auto streamBytes = [&](const char16_t* name) {
    ComPtr<IStream> stream;
    EXPECT_EQ(storage->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.ReleaseAndGetAddressOf()),
              S_OK);
    std::vector<BYTE> bytes(64);
    ULONG read = 0;
    if (stream) stream->Read(bytes.data(), 64, &read);
    bytes.resize(read);
    return bytes;
  };
  std::vector<BYTE> battery = streamBytes(u"1001");
  ASSERT_EQ(battery.size(), 4u);
  EXPECT_EQ(battery[0], 80);
  std::vector<BYTE> id = streamBytes(u"1006");
  ASSERT_EQ(id.size(), 33u);
  EXPECT_STREQ(reinterpret_cast<char*>(id.data()), "TESTCAM");
  std::vector<BYTE> zoom = streamBytes(u"1051");
  ASSERT_EQ(zoom.size(), 4u);
  EXPECT_EQ(zoom[0], 34);
  EXPECT_EQ(streamBytes(u"1060").size(), 4u);

  // The temporary file lives in TMPDIR until the storage is released.
  auto files = [&] {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(home_ + "/tmp")) n += entry.is_regular_file();
    return n;
  };
  // Exactly one temporary file exists while the storage is held, and releasing the storage removes
  // it.
  EXPECT_EQ(files(), 1u);
  storage.Reset();
  EXPECT_EQ(files(), 0u);

  // One tag that cannot be read (1042) makes the whole request fail, and no storage is returned.
  const LONG unreadable[] = {1001, 1042};
  OSRLIST bad{8, 2, const_cast<LONG*>(unreadable)};
  EXPECT_EQ(properties->GetProperties(&bad, storage.ReleaseAndGetAddressOf()), E_INVALIDARG);
  EXPECT_FALSE(storage);
  EXPECT_EQ(properties->GetProperties(&list, nullptr), E_POINTER);
}

// SetProperties applies every stream of a compound file as a tag write. If any stream is refused,
// none of the writes is applied.
TEST_F(AttributesTest, SetPropertiesFromACompoundFile) {
  ComPtr<RecordingErrorSink> errors = RecordingErrorSink::Make();
  ComPtr<IUnknown> camera = OpenCamera(errors.Get());
  auto properties = As<IOSRProperties>(camera, IID_IOSRProperties);
  auto attributes = As<IOSRAttributes>(camera, IID_IOSRAttributes);

  auto makeStorage = [&](const std::vector<std::pair<std::u16string, std::vector<BYTE>>>& streams) {
    ComPtr<IStorage> storage;
    // A null name creates a temporary docfile, and STGM_DELETEONRELEASE removes it once the
    // storage is released.
    EXPECT_EQ(StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE,
                               0, storage.ReleaseAndGetAddressOf()),
              S_OK);
    for (const auto& [name, bytes] : streams) {
      ComPtr<IStream> stream;
      EXPECT_EQ(storage->CreateStream(name.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                      stream.ReleaseAndGetAddressOf()),
                S_OK);
      ULONG written = 0;
      stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    }
    return storage;
  };
  auto intBytes = [](LONG v) {
    std::vector<BYTE> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  };

  // All three streams hold settable tags that the camera accepts, so all three take effect.
  ComPtr<IStorage> good = makeStorage({{u"1012", intBytes(1)}, {u"1051", intBytes(41)}, {u"1046", intBytes(0)}});
  ASSERT_EQ(properties->SetProperties(good.Get()), S_OK);
  EXPECT_EQ(ReadInt(attributes.Get(), 1012), 1);
  EXPECT_EQ(ReadInt(attributes.Get(), 1051), 41);
  EXPECT_EQ(ReadInt(attributes.Get(), 1046), 0);

  // A tag whose change does not go to the camera, a tag that is not settable,
  // a name that is not a tag: refused, and nothing is changed.
  for (const char16_t* name : {u"1025", u"1001", u"zoom"}) {
    // Each storage pairs a valid 1012 = 3 with one bad stream. 1012 still reading 1 afterwards
    // shows that the valid write was not applied either.
    ComPtr<IStorage> bad = makeStorage({{u"1012", intBytes(3)}, {name, intBytes(2)}});
    EXPECT_EQ(properties->SetProperties(bad.Get()), E_INVALIDARG);
    EXPECT_EQ(ReadInt(attributes.Get(), 1012), 1);
  }
  // An 8-byte stream for a 4-byte tag is refused in the same way as an oversized SetAttribute.
  ComPtr<IStorage> oversized = makeStorage({{u"1012", std::vector<BYTE>(8, 2)}});
  EXPECT_EQ(properties->SetProperties(oversized.Get()), E_INVALIDARG);
  EXPECT_EQ(properties->SetProperties(nullptr), E_POINTER);
  EXPECT_TRUE(errors->reports.empty());
}

}  // namespace
}  // namespace camtest
