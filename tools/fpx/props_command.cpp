// fpx props: one property-set stream decoded, section by section.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/comptr.h"
#include "platform/olechar.h"
#include "tools/fpx/commands.h"
#include "tools/fpx/fpx_util.h"
#include "toolkit/image/image_contents.h"
#include "toolkit/storage/ole_text.h"
#include "toolkit/storage/property_set.h"
#include "toolkit/storage/resolutionary.h"
#include "toolkit/storage/summary_info.h"
#include "toolkit/view/view_image.h"

namespace {

using nlohmann::json;

// Deleter for the unique_ptr that holds the property set opened in RunProps.
struct SetDeleter {
  void operator()(PYXOLEPropertySet* s) const { delete s; }
};

// Two lower-case hex digits per byte, high nibble first: 0xA7 becomes "a7".
std::string HexBytes(const unsigned char* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

const char* TypeName(DWORD type) {
  // Masking with 0x0FFF drops VT_VECTOR and any other flag bits above the base type. So
  // VT_VECTOR|VT_LPSTR is named VT_LPSTR here, and TypeText adds the prefix.
  switch (type & 0x0FFF) {
    case VT_EMPTY: return "VT_EMPTY";
    case VT_NULL: return "VT_NULL";
    case VT_I2: return "VT_I2";
    case VT_I4: return "VT_I4";
    case VT_R4: return "VT_R4";
    case VT_R8: return "VT_R8";
    case VT_CY: return "VT_CY";
    case VT_DATE: return "VT_DATE";
    case VT_BSTR: return "VT_BSTR";
    case VT_BOOL: return "VT_BOOL";
    case VT_VARIANT: return "VT_VARIANT";
    case VT_I1: return "VT_I1";
    case VT_UI1: return "VT_UI1";
    case VT_UI2: return "VT_UI2";
    case VT_UI4: return "VT_UI4";
    case VT_I8: return "VT_I8";
    case VT_LPSTR: return "VT_LPSTR";
    case VT_LPWSTR: return "VT_LPWSTR";
    case VT_FILETIME: return "VT_FILETIME";
    case VT_BLOB: return "VT_BLOB";
    case VT_STREAM: return "VT_STREAM";
    case VT_STORAGE: return "VT_STORAGE";
    case VT_CF: return "VT_CF";
    case VT_CLSID: return "VT_CLSID";
    // An unknown base type prints "?" rather than failing.
    default: return "?";
  }
}

std::string TypeText(DWORD type) {
  return (type & VT_VECTOR) ? std::string("VT_VECTOR|") + TypeName(type) : std::string(TypeName(type));
}

// The 8-bit string without its terminator (bytes after an embedded zero are kept).
std::string StringBytes(const std::vector<char>& bytes) {
  size_t n = bytes.size();
  if (n && bytes[n - 1] == '\0') --n;
  return std::string(bytes.data(), n);
}

// FILETIME (100 ns since 1601, UTC) as ISO 8601: 2026-06-01T09:31:40Z, with
// the fraction when there is one.
std::string IsoTime(ULONGLONG t) {
  // t counts 100 ns ticks, 10,000,000 to a second; frac is the leftover ticks, printed later as
  // seven digits.
  const unsigned long long secs = t / 10000000u, frac = t % 10000000u;
  long long days = static_cast<long long>(secs / 86400) - 134774;  // days from 1970
  const unsigned rem = static_cast<unsigned>(secs % 86400);
  // Civil date from days since 1970 (proleptic Gregorian).
  days += 719468;
  // Adding 719468 counts days from 0000-03-01, so each leap day falls at the end of its year. An
  // era is 400 years, or 146097 days; the negative branch makes the division round toward minus
  // infinity for dates before that origin.
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  // yoe is the year within the era (0..399), doy is the day within a March-based year, mp is the
  // month counted from March (0..11), d is the day of the month, and m maps mp back to months
  // counted from January.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they count toward the next calendar year.
  // Traced for t = 0: days 584694, era 4, doe 306, yoe 0, doy 306, mp 10, d 1, m 1, y 1601, giving
  // 1601-01-01T00:00:00Z.
  const long long y = static_cast<long long>(yoe) + era * 400 + (m <= 2);
  char b[48];
  int n = std::snprintf(b, sizeof b, "%04lld-%02u-%02uT%02u:%02u:%02u", y, m, d, rem / 3600, rem / 60 % 60, rem % 60);
  // The fraction is added only when it is nonzero, as seven digits to match the 100 ns resolution:
  // 5 ticks give ".0000005".
  if (frac) n += std::snprintf(b + n, sizeof b - n, ".%07llu", static_cast<unsigned long long>(frac));
  std::snprintf(b + n, sizeof b - n, "Z");
  return b;
}

// A FILETIME that holds a span (the summary information's editing time) as
// an ISO 8601 duration: PT1H2M3S.
std::string IsoDuration(ULONGLONG t) {
  // The fraction of a second is dropped and the day count is always written: 37230000000 ticks are
  // 3723 seconds and give P0DT1H2M3S.
  const unsigned long long secs = t / 10000000u;
  char b[64];
  std::snprintf(b, sizeof b, "P%lluDT%lluH%lluM%lluS", secs / 86400, secs / 3600 % 24, secs / 60 % 60, secs % 60);
  return b;
}

const GUID kGlobalInfo = PYX_FMTID_GLOBAL_INFO;
const GUID kDataObject = PYX_FMTID_DATA_OBJECT;

// Answers nullptr for a section the tool does not name; the output then shows null.
const char* SectionName(const GUID& fmtid) {
  if (fmtid == PYX_FMTID_SummaryInformation) return "summary information";
  if (fmtid == PYX_FMTID_IMAGE_CONTENTS) return "image contents";
  if (fmtid == kGlobalInfo) return "global info";
  if (fmtid == kDataObject) return "data object";
  return nullptr;
}

// The toolkit's name of a property, or "" when it has none.
std::string PropertyName(const GUID& fmtid, ULONG id) {
  // Ids 0, 1 and 0x80000000 mean the same in every section, so they are checked before any
  // section's own names.
  if (id == 0) return "dictionary";
  if (id == 1) return "code_page";
  if (id == 0x80000000u) return "locale";
  if (fmtid == PYX_FMTID_SummaryInformation) {
    static const char* const names[] = {nullptr,         nullptr,          "title",       "subject",
                                        "author",        "keywords",       "comments",    "template",
                                        "last_author",   "revision_number", "edit_time",  "last_printed",
                                        "created",       "last_saved",     "page_count",  "word_count",
                                        "char_count",    "thumbnail",      "application_name", "security"};
    // An id past the table, or one whose entry is null, gives "". Ids 0 and 1 have already
    // returned above.
    return id < sizeof names / sizeof names[0] && names[id] ? names[id] : "";
  }
  if (fmtid == PYX_FMTID_IMAGE_CONTENTS) {
    if (id == 0x01000000u) return "number_of_resolutions";
    if (id == 0x01000002u) return "width";
    if (id == 0x01000003u) return "height";
    if (id == 0x03000002u) return "max_jpeg_table_index";
    // The index of the JPEG tables sits in bits 16..23: 0x03010001 gives "jpeg_tables_1".
    if ((id & 0xFF00FFFFu) == 0x03000001u) return "jpeg_tables_" + std::to_string((id >> 16) & 0xFF);
    // Per-resolution properties have a top byte equal to the base. Bits 16..23 give the resolution
    // and the low 16 bits give the field, so resolution 3 with field 1 gives
    // "resolution_3_height". Fields 5, 6 and anything above 7 stay unnamed.
    if ((id & 0xFF000000u) == PYX_SUBIMAGE_PROPERTY_BASE) {
      static const char* const sub[] = {"width", "height", "color", "numerical_format", "decimation_method",
                                        nullptr, nullptr, "icc_profile"};
      const ULONG k = id & 0xFFFF;
      if (k < 8 && sub[k]) return "resolution_" + std::to_string((id >> 16) & 0xFF) + "_" + sub[k];
    }
    return "";
  }
  if (fmtid == kGlobalInfo) {
    switch (id) {
      case PYX_GI_LOCKED_PROPERTIES: return "locked_properties";
      case PYX_GI_TITLE: return "title";
      case PYX_GI_LAST_MODIFIER: return "last_modifier";
      case PYX_GI_VISIBLE_OUTPUTS: return "visible_outputs";
      case PYX_GI_MAX_IMAGE_INDEX: return "max_image_index";
      case PYX_GI_MAX_TRANSFORM_INDEX: return "max_transform_index";
      case PYX_GI_MAX_OPERATION_INDEX: return "max_operation_index";
      default: return "";
    }
  }
  if (fmtid == kDataObject) {
    switch (id) {
      case PYX_DO_ID: return "data_object_id";
      case PYX_DO_STATUS: return "status";
      case PYX_DO_CREATING_TRANSFORM: return "creating_transform";
      case PYX_DO_USING_TRANSFORMS: return "using_transforms";
      default: return "";
    }
  }
  return "";
}

// Declared ahead because VariantValue and Value call each other for nested variants.
json Value(PYXOLEProperty& p);

// A variant becomes an object holding its inner type code and value. When there is no inner value,
// the type is VT_EMPTY and the value is null.
json VariantValue(PYXOLEProperty& p) {
  PYXOLEProperty* inner = p.InnerValue();
  if (!inner) return json{{"type", VT_EMPTY}, {"value", nullptr}};
  return json{{"type", inner->Type()}, {"value", Value(*inner)}};
}

json Value(PYXOLEProperty& p) {
  const DWORD type = p.Type();
  // A vector becomes a JSON array. In a variant vector each element carries its own type; other
  // elements are bare values.
  if (type & VT_VECTOR) {
    auto& vec = static_cast<PYXOLEVectorProperty&>(p);
    json out = json::array();
    for (ULONG i = 0; i < vec.Count(); ++i) {
      PYXOLEProperty* e = vec[static_cast<int>(i)];
      out.push_back((type & 0x0FFF) == VT_VARIANT ? VariantValue(*e) : Value(*e));
    }
    return out;
  }
  // Scalars switch on the whole type; vectors have already returned above.
  switch (type) {
    case VT_NULL:
      return nullptr;
    case VT_R4:
    case VT_R8:
    case VT_DATE:
      return p.RealValue();
    case VT_UI4:
    case VT_UI2:
    case VT_UI1:
      // Unsigned types are converted to ULONGLONG so that the JSON holds them as unsigned numbers;
      // signed integers reach the default branch.
      return static_cast<ULONGLONG>(p.IntValue());
    case VT_BSTR:
    case VT_LPSTR:
    case VT_STREAM:
    case VT_STORAGE:
      // The stored bytes are passed on as they are, minus one trailing zero.
      return StringBytes(static_cast<PYXOLEStringProperty&>(p).Bytes());
    case VT_LPWSTR: {
      const auto& units = static_cast<PYXOLEWideStringProperty&>(p).Units();
      std::u16string text(units.begin(), units.end());
      // One trailing zero unit is dropped before the UTF-16 units are converted to narrow text.
      if (!text.empty() && text.back() == 0) text.pop_back();
      return PYXOLEToNarrow(text);
    }
    case VT_FILETIME:
      return IsoTime(static_cast<PYXOLEFileTimeProperty&>(p).GetFileTime());
    case VT_BLOB: {
      const auto& bytes = p.BlobStream()->Bytes();
      // The blob's bytes become lower-case hex.
      return HexBytes(bytes.data(), bytes.size());
    }
    case VT_CF: {
      // The value as stored after its size: format tag, format, data.
      auto& cf = static_cast<PYXOLEClipboardProperty&>(p);
      PYXOLEBlobObject sink;
      cf.WriteValue(sink, PYX_LITTLE_ENDIAN);
      const auto& bytes = sink.Bytes();
      // The first 4 bytes written are skipped; a result shorter than that gives an empty string.
      return bytes.size() >= 4 ? HexBytes(bytes.data() + 4, bytes.size() - 4) : std::string();
    }
    case VT_CLSID: {
      GUID g{};
      static_cast<PYXOLEClsidProperty&>(p).getContents(g);
      return FpxGuid(g);
    }
    case VT_VARIANT:
      return VariantValue(p);
    default:
      // Signed integers, booleans and any type not listed fall back to IntValue.
      return p.IntValue();
  }
}

std::string Text(const json& value) {
  if (value.is_string()) {
    // Built in steps: GCC 12 at -O3 warns (-Wrestrict) on literal + temporary.
    std::string quoted = "\"";
    quoted += FpxDisplay(value.get<std::string>());
    quoted += '"';
    return quoted;
  }
  // Every non-string value is shown as compact JSON on one line, with invalid UTF-8 replaced
  // rather than thrown.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

int RunProps(const FpxArgs& args) {
  FpxOptions o;
  if (!o.Parse("props", args, {{"--json", false}})) return 2;
  const bool asJson = o.Has("--json");
  if (o.Positional().size() != 2) return FpxUsageError("props", "needs FILE and STREAM-PATH");
  const std::string& file = o.Positional()[0];
  const std::string& path = o.Positional()[1];
  std::vector<std::string> names;
  std::string reason;
  // The path is split before the file is opened, so a malformed STREAM-PATH is a usage error
  // (status 2) and not a file failure.
  if (!FpxSplitPath(path, names, reason)) return FpxUsageError("props", "STREAM-PATH " + path + ": " + reason);
  // shown is the path as it appears in messages, each name passed through FpxDisplay.
  std::string shown;
  for (const std::string& name : names) {
    shown += '/';
    shown += FpxDisplay(name);
  }
  // An empty name list means the path named the root.
  if (names.empty()) return FpxUsageError("props", "the root / is a storage, not a property-set stream");

  FpxStoragePtr root = FpxOpenFile(file, reason);
  if (!root) return FpxFail("props", file, reason);
  // Keeps every opened sub-storage alive until the end, because the stream and the property set
  // are opened from the innermost one.
  std::vector<FpxStoragePtr> chain;
  PYXOLEStorage* storage = root.get();
  // Every name except the last is a storage to descend into. A missing storage is reported as
  // such; any other error is reported as damage with the toolkit's reason.
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    PYXOLEStorage* sub = nullptr;
    PYXOLEError* error = storage->OpenStorage(names[i].c_str(), &sub, nullptr);
    if (error) {
      reason = error->Code() == PYX_ERR_NOT_FOUND ? shown + ": no storage named " + FpxDisplay(names[i])
                                                  : shown + ": damaged (cannot open storage " + FpxDisplay(names[i]) +
                                                        ": " + FpxReason(error, "unknown") + ")";
      // The error and any sub-storage returned are freed here, because neither has been handed to
      // chain yet.
      delete error;
      delete sub;
      return FpxFail("props", file, reason);
    }
    chain.emplace_back(sub);
    storage = sub;
  }

  // The stream is opened here (not through OpenPropertySet) to keep the reason of a read failure.
  const std::u16string wide = PYXOLEToWide(names.back().c_str());
  IStream* stream = nullptr;
  const HRESULT hr =
      storage->GetRealStorage()->OpenStream(vx410::Ole(wide.c_str()), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
  if (FAILED(hr) || !stream) {
    // STG_E_FILENOTFOUND means there is no stream of that name; any other failure is reported as
    // damage, with the status name.
    return FpxFail("props", file,
                   shown + (hr == STG_E_FILENOTFOUND ? std::string(": no such stream")
                                                     : std::string(": damaged (cannot open the stream: ") +
                                                           PYXOLEStatusName(hr) + ")"));
  }
  PYXOLEError* error = nullptr;
  // Construction reports a failure through error. ReadProblem then gives the detail, and "read
  // error" is shown when it is empty.
  std::unique_ptr<PYXOLEPropertySet, SetDeleter> set(new PYXOLEPropertySet(GUID_NULL, storage, stream, error, 0));
  if (error) {
    delete error;
    return FpxFail("props", file,
                   shown + ": not a property set, or damaged (" +
                       (set->ReadProblem().empty() ? std::string("read error") : set->ReadProblem()) + ")");
  }
  // A stream that parses without error but yields no section is taken to be too short for a
  // header.
  if (set->NbSections() == 0)
    return FpxFail("props", file, shown + ": not a property set (the stream is too short for a header)");

  // The whole result is first built as JSON. The text form below is printed from the same object,
  // so both forms show the same decoded values.
  json out{{"byte_order", set->FileByteOrder()},
           {"format_version", set->FormatVersion()},
           {"os_version", set->OSVersion()},
           {"clsid", FpxGuid(set->ClassID())},
           {"sections", json::array()}};
  for (ULONG i = 0; i < set->NbSections(); ++i) {
    PYXOLEPropSection* section = nullptr;
    set->GetSection(i, &section);
    const GUID fmtid = set->FormatID(i);
    json properties = json::array();
    for (ULONG j = 0; j < section->NbProps(); ++j) {
      PYXOLEProperty* p = section->PropertyAt(j);
      const ULONG id = section->PropertyID(j);
      const std::string name = PropertyName(fmtid, id);
      json entry{{"id", id}, {"name", name.empty() ? json(nullptr) : json(name)}};
      // The dictionary (id 0) has no value type of its own: it is listed with type VT_EMPTY and an
      // object that maps each decimal id to its name bytes.
      if (id == PYX_PID_DICTIONARY) {
        json names = json::object();
        for (const auto& e : static_cast<PYXOLEDictionary*>(p)->Entries()) names[std::to_string(e.id)] = StringBytes(e.name);
        entry["type"] = VT_EMPTY;
        entry["type_name"] = "dictionary";
        entry["value"] = names;
      } else {
        entry["type"] = p->Type();
        entry["type_name"] = TypeText(p->Type());
        entry["value"] = Value(*p);
        // A FILETIME also keeps its raw 64-bit tick count under "raw". For the summary
        // information's editing time, the value becomes a duration: 37230000000 ticks give
        // P0DT1H2M3S.
        if (p->Type() == VT_FILETIME) {
          const ULONGLONG raw = static_cast<PYXOLEFileTimeProperty*>(p)->GetFileTime();
          entry["raw"] = raw;
          // The summary information's editing time is a span, not a date.
          if (fmtid == PYX_FMTID_SummaryInformation && id == PYX_PIDSI_EDITTIME) entry["value"] = IsoDuration(raw);
        }
      }
      properties.push_back(entry);
    }
    const char* sectionName = SectionName(fmtid);
    out["sections"].push_back({{"fmtid", FpxGuid(fmtid)},
                               {"name", sectionName ? json(sectionName) : json(nullptr)},
                               {"properties", properties}});
  }

  if (asJson) {
    // Indented by 2, with invalid UTF-8 replaced rather than thrown.
    std::printf("%s\n", out.dump(2, ' ', false, json::error_handler_t::replace).c_str());
    return 0;
  }
  // The text form prints the header fields, then a table for each section with id, name, type name
  // and value.
  std::printf("byte order      0x%04X\nformat version  %u\nOS version      0x%08X\nclass           %s\n",
              set->FileByteOrder(), set->FormatVersion(), static_cast<unsigned>(set->OSVersion()),
              FpxGuid(set->ClassID()).c_str());
  for (size_t i = 0; i < out["sections"].size(); ++i) {
    const json& section = out["sections"][i];
    // The name and its two-space separator appear only for a named section.
    std::printf("\nsection %zu  %s%s%s  (%zu properties)\n", i, section["fmtid"].get<std::string>().c_str(),
                section["name"].is_null() ? "" : "  ",
                section["name"].is_null() ? "" : section["name"].get<std::string>().c_str(),
                section["properties"].size());
    std::printf("  %-10s  %-26s  %-22s  %s\n", "ID", "NAME", "TYPE", "VALUE");
    for (const json& p : section["properties"]) {
      char idText[16];
      // Ids print as eight hex digits; the locale, for example, shows as 0x80000000.
      std::snprintf(idText, sizeof idText, "0x%08X", static_cast<unsigned>(p["id"].get<ULONG>()));
      const std::string name = p["name"].is_null() ? "" : p["name"].get<std::string>();
      std::string value = Text(p["value"]);
      // A FILETIME's text is its ISO value, unquoted, followed by the raw count:
      // 1601-01-01T00:00:00Z (0) for a zero time.
      if (p.contains("raw")) value = p["value"].get<std::string>() + " (" + std::to_string(p["raw"].get<ULONGLONG>()) + ")";
      std::printf("  %-10s  %-26s  %-22s  %s\n", idText, name.c_str(), p["type_name"].get<std::string>().c_str(),
                  value.c_str());
    }
  }
  return 0;
}
