// The camera's status and settings as the control's properties: every one
// read, every settable one written and read back, the range refusals (which
// leave the camera as it was) and the code of each property's failure.
#include <cmath>
#include <string>
#include <variant>

#include "control_fixture.h"

namespace controltest {
namespace {

// A camera whose every value is known and differs from the defaults.
class Properties : public ControlTest {
 protected:
  // The fixture puts a VX410 on port 3 with status values, settings and two pictures chosen to
  // differ from the defaults, so each read in the tests below can only pass through the right
  // conversion. The control is then opened directly on that port.
  void SetUp() override {
    ControlTest::SetUp();
    // These status lines feed the expectations that follow. card_capacity 10 with the two pictures
    // below gives NumImagesRemainingOnPCCard 8. firmware 0x01020304 reads as 1234 and as "12.34".
    // mains 1 gives IsACAdapterPresent 1, and connection_type 1 reads as ConnectionType 2.
    WriteConf({{3, "VX410"}},
              "speed = 57600\nbattery = 55\nmains = 1\ncard_capacity = 10\nflash_charged = 0\n"
              "firmware = 0x01020304\nconnection_type = 1\n");
    // The identifier is stored percent-encoded and reads as "Garden camera". Camera flash_mode 3
    // reads as FlashMode 4, and capture_delay 1 reads as 10 seconds. Picture 1 (type 4) reads as
    // "fpx" and picture 2 (type 3) as "jpg". Each picture's aperture is tenths of an f-stop.
    WriteCameraState(3,
                     "identifier = Garden%20camera\nfile_type = 4\nresolution = 1\nquality = 3\nflash_mode = 3\n"
                     "exposure_comp = -5\ncapture_delay = 1\nfocus_mode = 2\nzoom = 1\n",
                     {"type=4 resolution=1 width=1152 height=864 quality=3 flash_used=1 flash_mode=4 light=12.25 "
                      "aperture=35 battery=77 exposure_ms=125 exposure_comp=-7 focus=2 zoom=2 "
                      "time=2025-02-03T04:05:06",
                      "type=3 resolution=0 width=640 height=480 quality=1 flash_used=0 flash_mode=0 light=9.5 "
                      "aperture=20 battery=60 exposure_ms=8 exposure_comp=3 focus=0 zoom=0 "
                      "time=2025-02-04T23:59:59"});
    // SerialPortNumber reads back 3 because the control is opened on this port.
    OpenDirect(3);
  }
};

using Value = std::variant<double, std::string>;

// Reads one property and checks that it succeeded with LastError 0, then compares the value. A
// double expectation must arrive as a non-string variant within 1e-6; a string expectation must
// arrive as a BSTR. A failed ASSERT here returns only from this helper, not from the calling test.
void ExpectValue(ControlHost& host, const char16_t* name, const Value& expected, std::initializer_list<Var> args = {}) {
  Result r = host.Get(name, args);
  std::string what;
  // Property names are ASCII, so truncating each char16_t gives a readable name for failure
  // messages.
  for (const char16_t* c = name; *c; ++c) what += static_cast<char>(*c);
  ASSERT_EQ(r.hr, S_OK) << what << " LastError " << host.LastError();
  EXPECT_EQ(host.LastError(), 0) << what;
  if (const double* d = std::get_if<double>(&expected)) {
    EXPECT_NE(r.value.vt(), VT_BSTR) << what;
    // The 1e-6 tolerance absorbs float rounding of VT_R4 values and the fractional seconds of
    // VT_DATE values.
    EXPECT_NEAR(r.value.Double(), *d, 1e-6) << what;
  } else {
    EXPECT_EQ(r.value.vt(), VT_BSTR) << what;
    EXPECT_EQ(r.value.Narrow(), std::get<std::string>(expected)) << what;
  }
}

// 2025-02-03 04:05:06 as an Automation date: days since 1899-12-30.
constexpr double kTimeStamp = 45691 + (4 * 3600 + 5 * 60 + 6) / 86400.0;

TEST_F(Properties, EveryPropertyReadsWithItsConversion) {
  struct Case {
    const char16_t* name;
    Value value;
    VARTYPE vt;
  };
  // Each case gives the expected value and the variant type it must arrive in. Values carry their
  // source in SetUp: FlashMode 4 comes from camera code 3, and the CurImage values come from the
  // first picture's line.
  const Case cases[] = {
      {u"IsPresent", 1.0, VT_I4},
      {u"BatteryLevel", 55.0, VT_I2},
      {u"IsPCCardSupported", 1.0, VT_I4},
      {u"IsPCCardPresent", 1.0, VT_I4},
      {u"NumImagesOnPCCard", 2.0, VT_I4},
      {u"FlashMode", 4.0, VT_I2},                    // camera code 3
      {u"NumImagesRemainingOnPCCard", 8.0, VT_I4},  // capacity 10, two taken
      {u"IsACAdapterPresent", 1.0, VT_I4},
      {u"CameraID", std::string("Garden camera"), VT_BSTR},
      {u"SerialPortNumber", 3.0, VT_I2},
      {u"SerialPortSpeed", 57600.0, VT_I4},
      {u"FirmwareVersionNumber", 1234.0, VT_I4},
      {u"CurImageName", std::string("PIC00001.JPG"), VT_BSTR},
      {u"TimeDisplayIn24HourMode", 1.0, VT_I4},
      {u"FocusMode", 2.0, VT_I2},
      {u"FlashIsCharged", 0.0, VT_I4},
      {u"CaptureFileType", std::string("fpx"), VT_BSTR},
      {u"ExposureCompValue", -5.0, VT_I2},
      {u"ZoomPositionMMs", 51.0, VT_I2},
      {u"CurImageFileType", std::string("fpx"), VT_BSTR},
      {u"CurImageFlashUsed", 1.0, VT_I4},
      {u"CurImageFlashMode", 5.0, VT_I2},
      {u"CurImageLightValue", 12.25, VT_R4},
      {u"CurImageExposureCompValue", -7.0, VT_I2},
      {u"CurImageManualExposure", 125.0, VT_I4},
      {u"CurImageFStop", static_cast<double>(static_cast<float>(35 * 0.1)), VT_R4},
      {u"CurImageFocusMode", 2.0, VT_I2},
      {u"CurImageZoomPositionMMs", 41.0, VT_I2},
      {u"CurImageCaptureBatteryLevel", 77.0, VT_I2},
      {u"CurImageTimeStamp", kTimeStamp, VT_DATE},
      {u"PCCardIsFormatted", 1.0, VT_I4},
      {u"NumCameraZoomPositions", 5.0, VT_I2},
      {u"IsAbleToDeleteSingleImages", 1.0, VT_I4},
      {u"CaptureDelaySECs", 10.0, VT_I2},
      {u"PictureQuality", 3.0, VT_I2},
      {u"CurImagePictureQuality", 3.0, VT_I2},
      {u"FirmwareVersionString", std::string("12.34"), VT_BSTR},
      {u"NumCameraCaptureTimerDelays", 2.0, VT_I2},
      {u"ConnectionType", 2.0, VT_I2},
      {u"NumCameraAvailConnectionTypes", 3.0, VT_I2},
  };
  for (const Case& c : cases) {
    ExpectValue(host, c.name, c.value);
    // The type is checked with a second read, so this check still runs if ExpectValue stopped on a
    // failed assertion.
    EXPECT_EQ(host.Get(c.name).value.vt(), c.vt);
  }
  // The second picture: other values.
  ASSERT_EQ(host.Put(u"CurrentImage", 2), S_OK);
  // Picture 2 has its own line in SetUp, so these four values change with the choice of picture.
  ExpectValue(host, u"CurImageFileType", std::string("jpg"));
  // 20 * 0.1 is computed in double and then rounded to float, matching what a VT_R4 can hold.
  ExpectValue(host, u"CurImageFStop", static_cast<double>(static_cast<float>(20 * 0.1)));
  // 45692 is one day after kTimeStamp's 45691. 23:59:59 is 86399 / 86400 of a day, which shows
  // that the last second before midnight stays on the same day.
  ExpectValue(host, u"CurImageTimeStamp", 45692 + (23 * 3600 + 59 * 60 + 59) / 86400.0);
  ExpectValue(host, u"CurImagePictureQuality", 1.0);

  // The camera's clock reads as the wall-clock time it was set to.
  Result now = host.Get(u"DateTime");
  // Only success and the type are checked, because the clock keeps running.
  ASSERT_EQ(now.hr, S_OK);
  EXPECT_EQ(now.value.vt(), VT_DATE);
}

TEST_F(Properties, IndexedValuesAndTheirRanges) {
  // The zoom table in millimetres, indexed from 0; index 2 is the 41 mm that the first picture's
  // zoom 2 reads as.
  const SHORT zooms[] = {29, 34, 41, 51, 58};
  for (SHORT i = 0; i < 5; ++i) ExpectValue(host, u"IndexedZoomPosition", static_cast<double>(zooms[i]), {Var::I2(i)});
  // One past each end of 0..4; both are refused with E_FAIL and LastError 10.
  for (SHORT bad : {5, -1}) {
    Result r = host.Get(u"IndexedZoomPosition", {Var::I2(bad)});
    EXPECT_EQ(r.hr, E_FAIL);
    EXPECT_EQ(host.LastError(), 10);
  }
  // Timer delays are numbered from 1: delay 1 is no delay, and delay 2 is the 10 seconds the
  // camera is set to.
  ExpectValue(host, u"IndexedCaptureTimerDelay", 0.0, {Var::I2(1)});
  ExpectValue(host, u"IndexedCaptureTimerDelay", 10.0, {Var::I2(2)});
  // Connection types are numbered from 1, and number i is type i - 1.
  for (int i = 1; i <= 3; ++i) ExpectValue(host, u"IndexedConnectionType", i - 1.0, {Var::I2(static_cast<SHORT>(i))});
  // Out of range is told by LastError only.
  struct Case {
    const char16_t* name;
    SHORT index;
  };
  // Each index lies just outside its list: 1..2 for delays and 1..3 for connection types.
  for (const Case& c : {Case{u"IndexedCaptureTimerDelay", 0}, Case{u"IndexedCaptureTimerDelay", 3},
                        Case{u"IndexedConnectionType", 0}, Case{u"IndexedConnectionType", 4}}) {
    // Unlike IndexedZoomPosition, these report the bad index with S_OK and only set LastError.
    EXPECT_EQ(host.Get(c.name, {Var::I2(c.index)}).hr, S_OK);
    EXPECT_EQ(host.LastError(), 11);
  }
}

TEST_F(Properties, SettableValuesAreWrittenAndReadBack) {
  struct Case {
    const char16_t* name;
    Var value;
    Value readBack;
  };
  // Exactly 32 characters, the longest identifier accepted; the 33-character one in the next test
  // is refused with 60.
  const std::u16string id32 = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
  // The cases run in order on one camera, so each write starts from the state the one before it
  // left. They cover the ends of each range: exposure ±20, zoom 29 and 58, and flash modes 5, 0
  // and 2.
  const Case cases[] = {
      {u"FlashMode", Var::I2(5), 5.0},
      {u"FlashMode", Var::I2(0), 0.0},
      {u"FlashMode", Var::I2(2), 2.0},
      {u"FocusMode", Var::I2(0), 0.0},
      {u"ExposureCompValue", Var::I2(-20), -20.0},
      {u"ExposureCompValue", Var::I2(20), 20.0},
      {u"ZoomPositionMMs", Var::I2(29), 29.0},
      {u"ZoomPositionMMs", Var::I2(58), 58.0},
      {u"CaptureDelaySECs", Var::I2(0), 0.0},
      {u"PictureQuality", Var::I2(1), 1.0},
      {u"CameraID", Var(id32), std::string(id32.begin(), id32.end())},
      {u"CameraID", Var(u""), std::string()},
      {u"CaptureFileType", Var(u"JPG"), std::string("jpg")},
      {u"CaptureFileType", Var(u"fPx"), std::string("fpx")},
      // Scripts pass plain numbers and text: they are coerced.
      {u"PictureQuality", Var(u"2"), 2.0},
      {u"ZoomPositionMMs", Var(41), 41.0},
  };
  for (const Case& c : cases) {
    // The write must succeed and leave LastError 0 before the read-back, so a refused write is
    // reported as such.
    ASSERT_EQ(host.Put(c.name, c.value), S_OK) << host.LastError();
    EXPECT_EQ(host.LastError(), 0);
    ExpectValue(host, c.name, c.readBack);
  }

  // The clock, to the second, on either side of a daylight-saving change in
  // any zone the test runs in.
  for (double date : {kTimeStamp, 45853.5, 36526.0 + 1 / 86400.0}) {
    // 36526.0 + 1 / 86400 is one second past midnight, which checks that whole seconds survive the
    // round trip.
    ASSERT_EQ(host.Put(u"DateTime", Var::Date(date)), S_OK);
    Result r = host.Get(u"DateTime");
    ASSERT_EQ(r.hr, S_OK);
    // The camera's clock runs on from the time set.
    EXPECT_GE(r.value.Double(), date - 0.5 / 86400);
    EXPECT_LT(r.value.Double(), date + 60.0 / 86400) << "more than a minute on";
  }
}

TEST_F(Properties, ValuesOutOfRangeAreRefusedWithoutWritingTheCamera) {
  struct Case {
    const char16_t* name;
    Var value;
    LONG code;
  };
  // Each value lies just outside what the camera accepts. Flash 3 and focus 1 sit between accepted
  // codes, zoom 30 is not in the table and 5 is not a timer delay. Quality must be 1..3, the
  // identifier at most 32 characters and the file type jpg or fpx. Date 0 is refused with 62.
  const Case cases[] = {
      {u"FlashMode", Var::I2(3), 10},        {u"FlashMode", Var::I2(-1), 10},
      {u"FocusMode", Var::I2(1), 10},        {u"ExposureCompValue", Var::I2(21), 10},
      {u"ExposureCompValue", Var::I2(-21), 10}, {u"ZoomPositionMMs", Var::I2(30), 10},
      {u"CaptureDelaySECs", Var::I2(5), 10}, {u"PictureQuality", Var::I2(0), 10},
      {u"PictureQuality", Var::I2(4), 10},   {u"CameraID", Var(u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"), 60},
      {u"CaptureFileType", Var(u"bmp"), 120}, {u"CaptureFileType", Var(u"jpeg"), 120},
      {u"DateTime", Var::Date(0), 62},
  };
  for (const Case& c : cases) {
    // Read first, so that the read after the refusal proves the camera was not written.
    Result before = host.Get(c.name);
    ASSERT_EQ(before.hr, S_OK);
    EXPECT_EQ(host.Put(c.name, c.value), E_FAIL);
    EXPECT_EQ(host.LastError(), c.code);
    Result after = host.Get(c.name);
    ASSERT_EQ(after.hr, S_OK);
    // Date(0) is the only VT_DATE case; its property is not compared because the clock advances
    // between the two reads.
    if (c.value.vt() == VT_DATE) continue;  // the clock runs on
    // Comparing both the text and the number covers string and numeric properties with one check.
    EXPECT_EQ(after.value.Narrow(), before.value.Narrow());
    EXPECT_EQ(after.value.Double(), before.value.Double());
  }
}

// A property whose camera read or write fails gives its own code and the
// camera's result.
TEST_F(Properties, FailuresGiveEachPropertysCode) {
  struct Case {
    const char* fault;
    const char16_t* name;
    LONG code;
  };
  // Each property reports its own code, even when several share one failing camera call.
  const Case reads[] = {
      {"VX410_GetStatus", u"BatteryLevel", 25},          {"VX410_GetStatus", u"IsPCCardPresent", 27},
      {"VX410_GetStatus", u"NumImagesOnPCCard", 28},     {"VX410_GetStatus", u"NumImagesRemainingOnPCCard", 65},
      {"VX410_GetStatus", u"IsACAdapterPresent", 31},    {"VX410_GetStatus", u"FirmwareVersionNumber", 35},
      {"VX410_GetStatus", u"FlashIsCharged", 39},        {"VX410_GetStatus", u"PCCardIsFormatted", 54},
      {"VX410_GetStatus", u"FirmwareVersionString", 63}, {"VX410_GetStatus", u"ConnectionType", 173},
      {"VX410_GetConfig", u"FlashMode", 29},             {"VX410_GetConfig", u"CameraID", 32},
      {"VX410_GetConfig", u"DateTime", 37},              {"VX410_GetConfig", u"FocusMode", 38},
      {"VX410_GetConfig", u"CaptureFileType", 40},       {"VX410_GetConfig", u"ExposureCompValue", 41},
      {"VX410_GetConfig", u"ZoomPositionMMs", 42},       {"VX410_GetConfig", u"CaptureDelaySECs", 57},
      {"VX410_GetConfig", u"PictureQuality", 58},        {"VX410_GetCameraPictInfo", u"CurImageName", 36},
      {"VX410_GetCameraPictInfo", u"CurImageFileType", 43}, {"VX410_GetCameraPictInfo", u"CurImageFlashUsed", 44},
      {"VX410_GetCameraPictInfo", u"CurImageFlashMode", 45}, {"VX410_GetCameraPictInfo", u"CurImageLightValue", 46},
      {"VX410_GetCameraPictInfo", u"CurImageExposureCompValue", 47},
      {"VX410_GetCameraPictInfo", u"CurImageManualExposure", 48},
      {"VX410_GetCameraPictInfo", u"CurImageFStop", 49}, {"VX410_GetCameraPictInfo", u"CurImageFocusMode", 50},
      {"VX410_GetCameraPictInfo", u"CurImageZoomPositionMMs", 51},
      {"VX410_GetCameraPictInfo", u"CurImageCaptureBatteryLevel", 52},
      {"VX410_GetCameraPictInfo", u"CurImageTimeStamp", 53},
      {"VX410_GetCameraPictInfo", u"CurImagePictureQuality", 59},
  };
  for (const Case& c : reads) {
    // The fault is armed again for every case, so each property meets the failure itself rather
    // than an earlier case's.
    SetFault(c.fault, -1002, 1);
    EXPECT_EQ(host.Get(c.name).hr, E_FAIL);
    EXPECT_EQ(host.LastError(), c.code);
  }
  struct Write {
    const char* fault;
    const char16_t* name;
    SHORT value;
    LONG code;
  };
  // ExposureCompValue's write is expected to fail with 41 when the configuration read faults, not
  // the configuration write.
  const Write writes[] = {{"VX410_SetConfig", u"FlashMode", 2, 29},        {"VX410_SetConfig", u"PictureQuality", 2, 58},
                          {"VX410_SetConfig", u"CaptureDelaySECs", 0, 57}, {"VX410_GetConfig", u"ExposureCompValue", 0, 41},
                          {"VX410_SetConfig", u"FocusMode", 0, 38},        {"VX410_SetConfig", u"ZoomPositionMMs", 34, 42}};
  for (const Write& c : writes) {
    SetFault(c.fault, -1002, 1);
    EXPECT_EQ(host.Put(c.name, Var::I2(c.value)), E_FAIL);
    EXPECT_EQ(host.LastError(), c.code);
  }
  // The string and date writes pass other variant types, so they are outside the SHORT table
  // above.
  SetFault("VX410_SetConfig", -1002, 1);
  EXPECT_EQ(host.Put(u"CameraID", Var(u"x")), E_FAIL);
  EXPECT_EQ(host.LastError(), 32);
  SetFault("VX410_SetConfig", -1002, 1);
  EXPECT_EQ(host.Put(u"CaptureFileType", Var(u"jpg")), E_FAIL);
  EXPECT_EQ(host.LastError(), 40);
  SetFault("VX410_SetConfig", -1002, 1);
  EXPECT_EQ(host.Put(u"DateTime", Var::Date(kTimeStamp)), E_FAIL);
  EXPECT_EQ(host.LastError(), 37);
}

// The VX400 has no focus or zoom: those members refuse with 23.
TEST_F(Properties, AVx400RefusesTheVx410Members) {
  // A VX400 on port 4 with no settings and one picture; the control is then reopened on it.
  WriteConf({{4, "VX400"}});
  WriteCameraState(4, "", {"type=3 resolution=0 width=640 height=480 quality=2 time=2025-02-03T04:05:06"});
  ASSERT_EQ(host.Call(u"InitControlForSpecificCamera", {Var::I2(4), 0, Var::I2(0)}).hr, S_OK);
  EXPECT_EQ(host.Get(u"CameraType").value.Narrow(), "OSTREL VX400");
  // Each read of a focus or zoom member fails with 23 on this model.
  for (const char16_t* name : {u"FocusMode", u"ZoomPositionMMs", u"CurImageFocusMode", u"CurImageZoomPositionMMs",
                               u"NumCameraZoomPositions"}) {
    EXPECT_EQ(host.Get(name).hr, E_FAIL);
    EXPECT_EQ(host.LastError(), 23);
  }
  EXPECT_EQ(host.Get(u"IndexedZoomPosition", {Var::I2(0)}).hr, E_FAIL);
  EXPECT_EQ(host.LastError(), 23);
  // The model is tested before the range.
  EXPECT_EQ(host.Put(u"FocusMode", Var::I2(1)), E_FAIL);
  EXPECT_EQ(host.LastError(), 23);
  // Zoom 29 is within range, so this write fails only because of the model.
  EXPECT_EQ(host.Put(u"ZoomPositionMMs", Var::I2(29)), E_FAIL);
  EXPECT_EQ(host.LastError(), 23);
  // Everything else is there.
  ExpectValue(host, u"FlashMode", 0.0);
}

}  // namespace
}  // namespace controltest
