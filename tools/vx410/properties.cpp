/*
 * Holds the table of control properties and validates text given for one before it is set. Read
 * and Set build the read-only and settable entries. Properties builds the table once in a
 * function-local static, so the pointers FindProperty returns stay valid. CheckedValue parses text
 * by the entry's type and checks it against the allowed list or the low..high range. It returns
 * the typed Variant to put, or throws a usage error that names the accepted values.
 */
#include "tools/vx410/properties.h"

#include <strings.h>

#include <algorithm>

#include "tools/vx410/command.h"

namespace vx410tool {

namespace {

using T = PropertyType;

Property Read(const char* name, T type, const char* about, bool vx410Only = false) {
  // Read-only entries: flags describe themselves as "0 or 1", other types get no range text, and
  // the allowed list and low and high stay empty or zero.
  return Property{name, type, false, vx410Only, type == T::kFlag ? "0 or 1" : "", {}, 0, 0, about};
}

Property Set(const char* name, T type, const char* range, std::vector<long> allowed, long low, long high,
             const char* about, bool vx410Only = false) {
  // When `allowed` is non-empty, CheckedValue ignores low and high.
  return Property{name, type, true, vx410Only, range, std::move(allowed), low, high, about};
}

}  // namespace

const std::vector<Property>& Properties() {
  // Entries are built on the first call and never changed, so they keep their addresses.
  // FlashMode, CaptureDelaySECs, FocusMode and ZoomPositionMMs are checked against allowed lists,
  // and PictureQuality and ExposureCompValue against low..high. CameraID's high of 32 is a byte
  // limit on its text, while CaptureFileType and DateTime are checked by special cases in
  // CheckedValue.
  static const std::vector<Property> all = {
      Read("CameraType", T::kString, "camera model"),
      Set("CameraID", T::kString, "text of at most 32 bytes", {}, 0, 32, "the camera's name"),
      Read("FirmwareVersionString", T::kString, "firmware version"),
      Read("FirmwareVersionNumber", T::kInt32, "firmware version word"),
      Read("SerialPortNumber", T::kInt16, "serial port of the camera"),
      Read("SerialPortSpeed", T::kInt32, "line speed in baud"),
      Read("ConnectionType", T::kInt16, "connection type (0..2)"),
      Read("NumCameraAvailConnectionTypes", T::kInt16, "connection types the camera offers"),
      Read("IsPresent", T::kFlag, "the camera answers"),
      Read("BatteryLevel", T::kInt16, "battery charge in percent"),
      Read("IsACAdapterPresent", T::kFlag, "mains adapter connected"),
      Read("IsPCCardSupported", T::kFlag, "the camera takes a memory card"),
      Read("IsPCCardPresent", T::kFlag, "a memory card is inserted"),
      Read("PCCardIsFormatted", T::kFlag, "the card is formatted"),
      Read("NumImagesOnPCCard", T::kInt32, "pictures on the card"),
      Read("NumImagesRemainingOnPCCard", T::kInt32, "pictures that still fit on the card"),
      Read("TotalImages", T::kInt32, "pictures in the camera"),
      Read("IsAbleToDeleteSingleImages", T::kFlag, "single pictures can be deleted"),
      Set("DateTime", T::kDate, "YYYY-MM-DD HH:MM:SS, or now", {}, 0, 0, "the camera's clock"),
      Read("TimeDisplayIn24HourMode", T::kFlag, "the clock shows 24 hours"),
      Set("CaptureFileType", T::kString, "jpg or fpx", {}, 0, 0, "file type of new pictures"),
      Set("PictureQuality", T::kInt16, "1..3", {}, 1, 3, "quality of new pictures"),
      Set("FlashMode", T::kInt16, "0, 1, 2, 4 or 5", {0, 1, 2, 4, 5}, 0, 0, "flash mode"),
      Read("FlashIsCharged", T::kFlag, "the flash is ready"),
      Set("ExposureCompValue", T::kInt16, "-20..20", {}, -20, 20, "exposure compensation"),
      Set("CaptureDelaySECs", T::kInt16, "0 or 10", {0, 10}, 0, 0, "self-timer delay in seconds"),
      Read("NumCameraCaptureTimerDelays", T::kInt16, "self-timer delays offered"),
      Set("FocusMode", T::kInt16, "0 or 2", {0, 2}, 0, 0, "focus mode", true),
      Set("ZoomPositionMMs", T::kInt16, "29, 34, 41, 51 or 58", {29, 34, 41, 51, 58}, 0, 0, "zoom in millimetres",
          true),
      Read("NumCameraZoomPositions", T::kInt16, "zoom positions offered", true),
      Read("NumCameraResolutions", T::kInt32, "capture resolutions offered"),
      Read("NumCamAvailable", T::kInt32, "free cameras the broker found"),
      Read("CurrentImage", T::kInt32, "the selected picture"),
      Read("CurImageName", T::kString, "selected picture: name"),
      Read("CurImageFileType", T::kString, "selected picture: jpg or fpx"),
      Read("NumCurImageResolutions", T::kInt32, "selected picture: resolutions offered"),
      Read("CurImageTimeStamp", T::kDate, "selected picture: capture date"),
      Read("CurImagePictureQuality", T::kInt16, "selected picture: quality"),
      Read("CurImageFlashUsed", T::kFlag, "selected picture: the flash fired"),
      Read("CurImageFlashMode", T::kInt16, "selected picture: flash mode"),
      Read("CurImageLightValue", T::kFloat, "selected picture: light value"),
      Read("CurImageExposureCompValue", T::kInt16, "selected picture: exposure compensation"),
      Read("CurImageManualExposure", T::kInt32, "selected picture: manual exposure"),
      Read("CurImageFStop", T::kFloat, "selected picture: f-stop"),
      Read("CurImageCaptureBatteryLevel", T::kInt16, "selected picture: battery at capture"),
      Read("CurImageFocusMode", T::kInt16, "selected picture: focus mode", true),
      Read("CurImageZoomPositionMMs", T::kInt16, "selected picture: zoom in millimetres", true),
      Read("ImportResolutionSetting", T::kInt32, "resolution of bitmap copies (-1: the caller's)"),
  };
  return all;
}

const Property* FindProperty(const std::string& name) {
  // The exact pass covers the whole table before the case-blind pass runs, so an exact match
  // always wins; "flashmode" still finds FlashMode through the second pass.
  for (const Property& p : Properties())
    if (name == p.name) return &p;
  for (const Property& p : Properties())
    if (strcasecmp(name.c_str(), p.name) == 0) return &p;
  return nullptr;
}

const char* TypeName(PropertyType type) {
  switch (type) {
    case T::kInt16: return "int16";
    case T::kInt32: return "int32";
    // Flags are put as 32-bit integers, since CheckedValue returns I4 for them.
    case T::kFlag: return "int32";
    case T::kFloat: return "float";
    case T::kString: return "string";
    case T::kDate: return "date";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

Variant CheckedValue(const Property& p, const std::string& text) {
  auto refuse = [&]() -> ToolError {
    // Example: PictureQuality with "4" gives "PictureQuality accepts 1..3, not '4'".
    return UsageError(std::string(p.name) + " accepts " + p.range + ", not '" + text + "'");
  };
  switch (p.type) {
    case T::kInt16:
    case T::kInt32:
    case T::kFlag: {
      long value = 0;
      try {
        // Parsed over the full signed 32-bit range. Any parse error is replaced by refuse(), so
        // the message lists the accepted values rather than the parser's complaint.
        value = ParseLong(text, -2147483647L - 1, 2147483647L, p.name);
      } catch (const ToolError&) {
        throw refuse();
      }
      // Example: FlashMode "3" is not in {0, 1, 2, 4, 5}, and ExposureCompValue "-21" is below
      // -20.
      bool ok = p.allowed.empty() ? value >= p.low && value <= p.high
                                  : std::find(p.allowed.begin(), p.allowed.end(), value) != p.allowed.end();
      if (!ok) throw refuse();
      // kInt16 values go out as 16-bit; kInt32 and flags go out as 32-bit.
      return p.type == T::kInt16 ? Variant::I2(static_cast<SHORT>(value)) : Variant::I4(static_cast<LONG>(value));
    }
    case T::kString: {
      if (std::string(p.name) == "CaptureFileType") {
        // Case is ignored in this check, but the text is put as typed, so "JPG" is passed on as
        // "JPG".
        if (strcasecmp(text.c_str(), "jpg") != 0 && strcasecmp(text.c_str(), "fpx") != 0) throw refuse();
      } else if (static_cast<long>(text.size()) > p.high) {  // bytes: the camera keeps 32 of them
        throw refuse();
      }
      return Variant::Str(text);
    }
    case T::kDate: {
      DATE date = 0;
      // Text that ParseDate rejects, or that yields a zero date, is refused.
      if (!ParseDate(text, &date) || date == 0) throw refuse();
      return Variant::Date(date);
    }
    // No float is accepted: this case falls through to the refusal after the switch.
    case T::kFloat: break;
  }
  throw refuse();
}

}  // namespace vx410tool
