// detect, summary, config and list: what the camera is and what it holds.
#include <cstdio>

#include "tools/vx410/command.h"
#include "tools/vx410/properties.h"

namespace vx410tool {

namespace {

// Combining the method and property-get flags lets one read reach a member whether the control
// exposes it as a method or as a readable property; each read in this file goes through it.
constexpr WORD kGet = DISPATCH_METHOD | DISPATCH_PROPERTYGET;

// A read that may fail without ending the command: the value, or empty with
// the control's text in *error (and *vx410Only for code 23).
bool TryGet(CameraControl& c, const std::string& member, const std::vector<Variant>& args, Variant* value,
            std::string* error = nullptr, bool* vx410Only = nullptr) {
  std::string exception;
  // Invoke hands back the HRESULT instead of throwing, so a failed read can be turned into the
  // same ToolError a throwing Get would build, and then be dropped.
  HRESULT hr = c.Invoke(member, kGet, args, value, &exception);
  if (SUCCEEDED(hr)) return true;
  ToolError e = c.Failure(member, hr, kExitFailed, exception);
  // The flag is written on every failure, so it reflects only the latest failed read and is left
  // untouched on success.
  if (vx410Only) *vx410Only = e.code == 23;
  // The control's own text is preferred; the full message from what() is used only when that text
  // is empty.
  if (error) *error = e.text.empty() ? e.what() : e.text;
  return false;
}

// A numeric value becomes "yes" for any nonzero number (1 or -1 alike) and "no" for 0; a value
// that does not convert to a number is shown as its text.
std::string YesNo(const Variant& v) {
  long n = 0;
  return v.ToLong(&n) ? (n ? "yes" : "no") : v.ToText();
}

}  // namespace

// ---- detect ------------------------------------------------------------------------

int RunDetect(Context& context, const Args& args) {
  OptionParser options("detect", args);
  if (!options.Positionals().empty()) throw UsageError("detect takes no arguments");
  // Control() is taken rather than Camera(), so no camera is opened here; the loop below opens
  // each port itself.
  CameraControl& c = context.Control();

  // free is set only for ports where the direct open succeeded. holder is filled only for ports
  // that failed with a code other than 113. speed keeps its default 0 in the brace initialisers
  // below until it is read.
  struct Found {
    int port;
    bool free;
    std::string description, type, holder;
    long speed = 0;
  };
  std::vector<Found> found;
  // Each port is probed on its own, as the control's direct mode does it:
  // 113 says nobody answers, 6 that the camera is there but held elsewhere.
  for (int port = 1; port <= 9; ++port) {
    Variant ignored;
    // The port goes in as a 2-byte integer. The call's result is ignored; only the HRESULT decides
    // the case.
    HRESULT hr = c.Invoke("InitControlForSpecificCamera", DISPATCH_METHOD,
                          {Variant::I2(static_cast<SHORT>(port)), Variant::I4(0), Variant::I2(0)}, &ignored, nullptr);
    if (SUCCEEDED(hr)) {
      Found f{port, true, {}, {}, {}};
      Variant v;
      if (TryGet(c, "CameraDescription", {Variant::I4(1)}, &v)) f.description = v.ToText();
      if (TryGet(c, "CameraType", {}, &v)) f.type = v.ToText();
      long speed = 0;
      // A failed or non-numeric speed leaves 0, which the JSON shows as null and the table leaves
      // out.
      if (TryGet(c, "SerialPortSpeed", {}, &v) && v.ToLong(&speed)) f.speed = speed;
      // The probed camera is closed again before the next port is tried and before InitControl
      // below. Its outcome is not checked.
      c.Invoke("CloseCurCamera", DISPATCH_METHOD, {}, &ignored, nullptr);
      found.push_back(f);
    } else if (long code = c.LastError(); code != 113) {
      found.push_back(Found{port, false, {}, {}, PortHolderText(port)});
    }
  }
  // The broker's list names the held cameras too, in port order.
  Variant ignored;
  // InitControl without a port is the broker mode; if it fails, the probe results stand as they
  // are.
  if (SUCCEEDED(c.Invoke("InitControl", DISPATCH_METHOD, {}, &ignored, nullptr))) {
    std::vector<std::string> descriptions;
    // Descriptions are collected from index 1 upward and stop at the first index the control
    // refuses.
    for (long i = 1; i <= 9; ++i) {
      Variant d;
      if (FAILED(c.Invoke("CameraDescription", kGet, {Variant::I4(i)}, &d, nullptr))) break;
      descriptions.push_back(d.ToText());
    }
    // The broker's entries are paired with the probed ports only by position, and only when the
    // counts agree. For example, two probed ports and two broker entries let the second entry name
    // a held port whose description was empty. With three entries against two ports nothing is
    // filled.
    if (descriptions.size() == found.size())
      for (size_t i = 0; i < found.size(); ++i)
        if (found[i].description.empty()) found[i].description = descriptions[i];
  }

  Json cameras = Json::array();
  std::vector<std::vector<std::string>> rows = {{"port", "camera", "state"}};
  for (const Found& f : found) {
    Json j;
    j["port"] = f.port;
    j["description"] = f.description;
    j["type"] = f.type.empty() ? Json(nullptr) : Json(f.type);
    j["speed"] = f.speed ? Json(f.speed) : Json(nullptr);
    j["available"] = f.free;
    j["held_by"] = f.holder.empty() ? Json(nullptr) : Json(f.holder);
    cameras.push_back(j);
    // The state column reads, for example, "free, 115200 baud" for an open port with a known
    // speed. A held port shows the holder text, or "in use" when the holder is unknown.
    std::string state = f.free ? "free" : (f.holder.empty() ? "in use" : f.holder);
    if (f.free && f.speed) state += ", " + std::to_string(f.speed) + " baud";
    rows.push_back({std::to_string(f.port), f.description.empty() ? "(camera)" : f.description, state});
  }
  // The array is stored before the empty check, so the document carries "cameras": [] even when
  // the command fails below.
  context.doc["cameras"] = cameras;
  if (found.empty()) throw ToolError(kExitNoCamera, "no camera found on serial ports 1-9",
                                     "check the simulated camera's state folder ('vx410sim show' lists its cameras)");
  if (context.Text()) PrintTable(rows);
  return kExitOk;
}

// ---- summary -----------------------------------------------------------------------

int RunSummary(Context& context, const Args& args) {
  OptionParser options("summary", args);
  if (!options.Positionals().empty()) throw UsageError("summary takes no arguments");
  // Camera() opens the camera, unlike detect. The table rows follow the order of this list.
  CameraControl& c = context.Camera();
  static const std::vector<std::pair<const char*, const char*>> fields = {
      {"Camera", "CameraType"},
      {"Camera ID", "CameraID"},
      {"Firmware", "FirmwareVersionString"},
      {"Serial port", "SerialPortNumber"},
      {"Speed (baud)", "SerialPortSpeed"},
      {"Connection type", "ConnectionType"},
      {"Battery (%)", "BatteryLevel"},
      {"Mains adapter", "IsACAdapterPresent"},
      {"Card supported", "IsPCCardSupported"},
      {"Card present", "IsPCCardPresent"},
      {"Card formatted", "PCCardIsFormatted"},
      {"Pictures on card", "NumImagesOnPCCard"},
      {"Room for pictures", "NumImagesRemainingOnPCCard"},
      {"Pictures", "TotalImages"},
      {"Date and time", "DateTime"},
      {"File type", "CaptureFileType"},
      {"Picture quality", "PictureQuality"},
      {"Flash mode", "FlashMode"},
      {"Flash charged", "FlashIsCharged"},
      {"Exposure compensation", "ExposureCompValue"},
      {"Self-timer (s)", "CaptureDelaySECs"},
      {"Focus mode", "FocusMode"},
      {"Zoom (mm)", "ZoomPositionMMs"},
      {"Deletes single pictures", "IsAbleToDeleteSingleImages"},
      {"Camera present", "IsPresent"},
  };
  std::vector<std::vector<std::string>> rows;
  Json errors = Json::object();
  for (const auto& [label, member] : fields) {
    Variant v;
    std::string error;
    bool vx410Only = false;
    // A failed read does not end the command. The member gets null in the document, its message
    // under "errors", and an "unavailable" row.
    if (!TryGet(c, member, {}, &v, &error, &vx410Only)) {
      if (vx410Only) continue;  // a VX400 has no such setting
      context.doc[member] = nullptr;
      errors[member] = error;
      rows.push_back({label, "unavailable: " + error});
      continue;
    }
    // Members missing from the property table come back null and are shown as plain text rather
    // than yes/no.
    const Property* p = FindProperty(member);
    context.doc[member] = v.ToJson();
    rows.push_back({label, p && p->type == PropertyType::kFlag ? YesNo(v) : v.ToText()});
  }
  Json resolutions = Json::array();
  std::string text;
  Variant count;
  long n = 0;
  // Resolutions are numbered from 1 to NumCameraResolutions. One whose width or height cannot be
  // read is left out of both the JSON and the text, which joins the rest as "W x H, W x H". If the
  // count itself cannot be read, the list stays empty and the row is blank.
  if (TryGet(c, "NumCameraResolutions", {}, &count) && count.ToLong(&n)) {
    for (long i = 1; i <= n; ++i) {
      Variant w, h;
      long width = 0, height = 0;
      if (!TryGet(c, "CameraHorzResolution", {Variant::I4(i)}, &w) || !w.ToLong(&width) ||
          !TryGet(c, "CameraVertResolution", {Variant::I4(i)}, &h) || !h.ToLong(&height))
        continue;
      resolutions.push_back({{"width", width}, {"height", height}});
      text += (text.empty() ? "" : ", ") + std::to_string(width) + " x " + std::to_string(height);
    }
  }
  context.doc["resolutions"] = resolutions;
  rows.push_back({"Resolutions", text});
  // "errors" appears in the document only when at least one read failed.
  if (!errors.empty()) context.doc["errors"] = errors;
  if (context.Text()) PrintTable(rows);
  return kExitOk;
}

// ---- config ------------------------------------------------------------------------

namespace {

Json PropertyJson(const Property& p) {
  Json j;
  j["name"] = p.name;
  j["type"] = TypeName(p.type);
  j["settable"] = p.settable;
  // range is a C string: an empty one, whose first character is the terminator, becomes null.
  j["range"] = *p.range ? Json(p.range) : Json(nullptr);
  // The key is present only for VX410-only properties, never as false.
  if (p.vx410Only) j["vx410_only"] = true;
  j["about"] = p.about;
  return j;
}

}  // namespace

int RunConfig(Context& context, const Args& args) {
  OptionParser options("config", args);
  Args rest = options.Positionals();
  if (rest.empty()) throw UsageError("config needs list, get NAME or set NAME VALUE");
  const std::string& verb = rest[0];
  if (verb == "list") {
    if (rest.size() != 1) throw UsageError("config list takes no further arguments");
    // The camera is opened only for list here; get and set open it after their name checks, so a
    // mistyped name fails without touching the camera.
    CameraControl& c = context.Camera();
    Json list = Json::array();
    std::vector<std::vector<std::string>> rows = {{"name", "type", "set", "accepts", "value"}};
    for (const Property& p : Properties()) {
      Json j = PropertyJson(p);
      Variant v;
      std::string error;
      bool vx410Only = false;
      std::string shown;
      // Every property in the table is read. A failure does not stop the listing; the "value"
      // column tells VX410-only properties apart from other failures.
      if (TryGet(c, p.name, {}, &v, &error, &vx410Only)) {
        j["value"] = v.ToJson();
        shown = v.ToText();
      } else {
        j["value"] = nullptr;
        j["error"] = error;
        shown = vx410Only ? "(VX410 only)" : "unavailable";
      }
      list.push_back(j);
      rows.push_back({p.name, TypeName(p.type), p.settable ? "yes" : "no", p.range, shown});
    }
    context.doc["properties"] = list;
    if (context.Text()) PrintTable(rows);
    return kExitOk;
  }
  if (verb == "get") {
    if (rest.size() != 2) throw UsageError("usage: vx410 config get NAME");
    const Property* p = FindProperty(rest[1]);
    if (!p) throw UsageError("the control has no property named '" + rest[1] + "'", "'vx410 config list' shows them all");
    // Unlike list, get reads through the throwing Get, so a failed read ends the command with
    // kExitFailed.
    Variant v = context.Camera().Get(p->name);
    // The whole document is replaced by the property's description, and its value is added after
    // it.
    context.doc = PropertyJson(*p);
    context.doc["value"] = v.ToJson();
    if (context.Text()) std::printf("%s\n", v.ToText().c_str());
    return kExitOk;
  }
  if (verb == "set") {
    if (rest.size() != 3) throw UsageError("usage: vx410 config set NAME VALUE");
    const Property* p = FindProperty(rest[1]);
    if (!p) throw UsageError("the control has no property named '" + rest[1] + "'", "'vx410 config list' shows them all");
    if (!p->settable) throw UsageError(std::string(p->name) + " cannot be set", "'vx410 config list' shows what can");
    // The text is converted and checked against the property before the camera is opened or
    // anything is sent.
    Variant value = CheckedValue(*p, rest[2]);
    CameraControl& c = context.Camera();
    c.Put(p->name, value);
    // Put can succeed while the control still records a problem in LastError; that case is caught
    // here.
    c.CheckLastError(p->name);
    // Reading the value back shows what the camera now holds, which need not match the text given.
    Variant now = c.Get(p->name);
    context.doc = PropertyJson(*p);
    context.doc["value"] = now.ToJson();
    if (context.Text()) std::printf("%s = %s\n", p->name, now.ToText().c_str());
    return kExitOk;
  }
  throw UsageError("config needs list, get NAME or set NAME VALUE, not '" + verb + "'");
}

// ---- list ----------------------------------------------------------------------------

int RunList(Context& context, const Args& args) {
  OptionParser options("list", args);
  if (!options.Positionals().empty()) throw UsageError("list takes no arguments");
  CameraControl& c = context.Camera();
  // GetLong throws, so the listing cannot proceed without the picture count.
  long total = c.GetLong("TotalImages");
  // The camera's own resolutions tell standard from high.
  std::vector<std::pair<long, std::string>> classes;
  Variant count;
  long n = 0;
  if (TryGet(c, "NumCameraResolutions", {}, &count) && count.ToLong(&n))
    for (long i = 1; i <= n; ++i) {
      Variant w;
      long width = 0;
      if (TryGet(c, "CameraHorzResolution", {Variant::I4(i)}, &w) && w.ToLong(&width))
        classes.emplace_back(width, i == 1 ? "standard" : i == 2 ? "high" : std::to_string(i));
    }

  Json pictures = Json::array();
  std::vector<std::vector<std::string>> rows = {
      {"#", "name", "format", "resolution", "size", "taken", "quality", "flash"}};
  for (long number = 1; number <= total; ++number) {
    // Selecting the picture first makes every CurImage read below refer to it; a refusal ends the
    // command.
    c.Put("CurrentImage", Variant::I4(number));
    c.CheckLastError("CurrentImage");
    Json j;
    j["number"] = number;
    // Each read stores its value, or null on failure. VX410-only failures leave the key out
    // entirely. The returned Variant is what the VT_EMPTY checks below treat as missing.
    auto field = [&](const char* key, const char* member, std::vector<Variant> a = {}) -> Variant {
      Variant v;
      bool vx410Only = false;
      if (TryGet(c, member, a, &v, nullptr, &vx410Only)) {
        j[key] = v.ToJson();
      } else if (!vx410Only) {
        j[key] = nullptr;
      }
      return v;
    };
    std::string name = field("name", "CurImageName").ToText();
    std::string format = field("format", "CurImageFileType").ToText();
    long resolutions = 0, width = 0, height = 0;
    Variant r;
    // The picture's highest resolution number is the one described. Width and height stay 0 when
    // the count is 0 or the reads fail.
    if (TryGet(c, "NumCurImageResolutions", {}, &r) && r.ToLong(&resolutions) && resolutions > 0) {
      Variant w, h;
      if (TryGet(c, "CurImageHorzResolution", {Variant::I4(resolutions)}, &w)) w.ToLong(&width);
      if (TryGet(c, "CurImageVertResolution", {Variant::I4(resolutions)}, &h)) h.ToLong(&height);
    }
    std::string resolution;
    // The picture's width is matched against the camera's resolution widths; the last match wins,
    // and no match gives null.
    for (const auto& [w, label] : classes)
      if (w == width) resolution = label;
    j["resolution"] = resolution.empty() ? Json(nullptr) : Json(resolution);
    j["width"] = width;
    j["height"] = height;
    j["resolutions"] = resolutions;
    Variant taken = field("taken", "CurImageTimeStamp");
    Variant quality = field("quality", "CurImagePictureQuality");
    Variant flashUsed = field("flash_used", "CurImageFlashUsed");
    Variant flashMode = field("flash_mode", "CurImageFlashMode");
    field("light_value", "CurImageLightValue");
    field("exposure_compensation", "CurImageExposureCompValue");
    field("manual_exposure", "CurImageManualExposure");
    field("f_stop", "CurImageFStop");
    field("battery", "CurImageCaptureBatteryLevel");
    field("focus_mode", "CurImageFocusMode");
    field("zoom_mm", "CurImageZoomPositionMMs");
    // The raw value written by field is replaced by a boolean. A value that does not convert
    // leaves used at 0, so it becomes false.
    if (flashUsed.Type() != VT_EMPTY) {
      long used = 0;
      flashUsed.ToLong(&used);
      j["flash_used"] = used != 0;
    }
    pictures.push_back(j);
    long used = 0;
    // The flash column is "yes" or "no", "?" when unreadable, plus "(mode M)" when the mode could
    // be read.
    std::string flash = flashUsed.ToLong(&used) ? (used ? "yes" : "no") : "?";
    if (flashMode.Type() != VT_EMPTY) flash += " (mode " + flashMode.ToText() + ")";
    rows.push_back({std::to_string(number), name, format, resolution, std::to_string(width) + "x" + std::to_string(height),
                    taken.Type() == VT_EMPTY ? "?" : taken.ToText(), quality.ToText(), flash});
  }
  context.doc["pictures"] = pictures;
  if (context.Text()) {
    // With no pictures, only a message is printed in text mode; the document still holds an empty
    // "pictures" array.
    if (total == 0)
      std::printf("no pictures in the camera\n");
    else
      PrintTable(rows, {true});
  }
  return kExitOk;
}

}  // namespace vx410tool
