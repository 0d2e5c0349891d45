// fpx props: one property-set stream decoded, section by section.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/comptr.h"
#include "tools/fpx/commands.h"
#include "tools/fpx/fpx_util.h"
#include "toolkit/storage/ole_text.h"
#include "toolkit/storage/property_set.h"

namespace {

using nlohmann::json;

struct SetDeleter {
  void operator()(PYXOLEPropertySet* s) const { delete s; }
};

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

json Value(PYXOLEProperty& p);

json VariantValue(PYXOLEProperty& p) {
  PYXOLEProperty* inner = p.InnerValue();
  if (!inner) return json{{"type", VT_EMPTY}, {"value", nullptr}};
  return json{{"type", inner->Type()}, {"value", Value(*inner)}};
}

json Value(PYXOLEProperty& p) {
  const DWORD type = p.Type();
  if (type & VT_VECTOR) {
    auto& vec = static_cast<PYXOLEVectorProperty&>(p);
    json out = json::array();
    for (ULONG i = 0; i < vec.Count(); ++i) {
      PYXOLEProperty* e = vec[static_cast<int>(i)];
      out.push_back((type & 0x0FFF) == VT_VARIANT ? VariantValue(*e) : Value(*e));
    }
    return out;
  }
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
      return static_cast<ULONGLONG>(p.IntValue());
    case VT_BSTR:
    case VT_LPSTR:
    case VT_STREAM:
    case VT_STORAGE:
      return StringBytes(static_cast<PYXOLEStringProperty&>(p).Bytes());
    case VT_LPWSTR: {
      const auto& units = static_cast<PYXOLEWideStringProperty&>(p).Units();
      std::u16string text(units.begin(), units.end());
      if (!text.empty() && text.back() == 0) text.pop_back();
      return PYXOLEToNarrow(text);
    }
    case VT_FILETIME:
      return static_cast<PYXOLEFileTimeProperty&>(p).GetFileTime();
    case VT_BLOB: {
      const auto& bytes = p.BlobStream()->Bytes();
      return HexBytes(bytes.data(), bytes.size());
    }
    case VT_CF: {
      // The value as stored after its size: format tag, format, data.
      auto& cf = static_cast<PYXOLEClipboardProperty&>(p);
      PYXOLEBlobObject sink;
      cf.WriteValue(sink, PYX_LITTLE_ENDIAN);
      const auto& bytes = sink.Bytes();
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
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

int RunProps(const FpxArgs& args) {
  bool asJson = false;
  FpxArgs positional;
  if (!FpxParseOptions("props", args, asJson, positional)) return 2;
  if (positional.size() != 2) return FpxUsage("props");
  const std::string& file = positional[0];
  const std::string& path = positional[1];
  std::vector<std::string> names;
  std::string reason;
  if (!FpxSplitPath(path, names, reason)) return FpxFail(file + ": " + path, reason);
  std::string shown;
  for (const std::string& name : names) {
    shown += '/';
    shown += FpxDisplay(name);
  }
  const std::string where = file + ": " + (shown.empty() ? std::string("/") : shown);
  if (names.empty()) return FpxFail(where, "the root is a storage, not a property-set stream");

  FpxStoragePtr root = FpxOpenFile(file, reason);
  if (!root) return FpxFail(file, reason);
  std::vector<FpxStoragePtr> chain;
  PYXOLEStorage* storage = root.get();
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    PYXOLEStorage* sub = nullptr;
    PYXOLEError* error = storage->OpenStorage(names[i].c_str(), &sub, nullptr);
    if (error) {
      reason = error->Code() == PYX_ERR_NOT_FOUND ? "no storage named " + FpxDisplay(names[i])
                                                  : "cannot open storage " + FpxDisplay(names[i]) + " (" +
                                                        FpxReason(error, "unknown") + ")";
      delete error;
      delete sub;
      return FpxFail(where, reason);
    }
    chain.emplace_back(sub);
    storage = sub;
  }

  // The stream is opened here (not through OpenPropertySet) to keep the reason of a read failure.
  const std::u16string wide = PYXOLEToWide(names.back().c_str());
  IStream* stream = nullptr;
  const HRESULT hr =
      storage->GetRealStorage()->OpenStream(wide.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
  if (FAILED(hr) || !stream) {
    return FpxFail(where, hr == STG_E_FILENOTFOUND ? std::string("no such stream")
                                                   : std::string("cannot open stream (") + PYXOLEStatusName(hr) + ")");
  }
  PYXOLEError* error = nullptr;
  std::unique_ptr<PYXOLEPropertySet, SetDeleter> set(new PYXOLEPropertySet(GUID_NULL, storage, stream, error, 0));
  if (error) {
    delete error;
    return FpxFail(where, "not a readable property set: " +
                              (set->ReadProblem().empty() ? std::string("read error") : set->ReadProblem()));
  }
  if (set->NbSections() == 0) return FpxFail(where, "not a property set: the stream is too short for a header");

  json out{{"byte_order", set->FileByteOrder()},
           {"format_version", set->FormatVersion()},
           {"os_version", set->OSVersion()},
           {"clsid", FpxGuid(set->ClassID())},
           {"sections", json::array()}};
  for (ULONG i = 0; i < set->NbSections(); ++i) {
    PYXOLEPropSection* section = nullptr;
    set->GetSection(i, &section);
    json properties = json::array();
    for (ULONG j = 0; j < section->NbProps(); ++j) {
      PYXOLEProperty* p = section->PropertyAt(j);
      const ULONG id = section->PropertyID(j);
      if (id == PYX_PID_DICTIONARY) {
        json names = json::object();
        for (const auto& entry : static_cast<PYXOLEDictionary*>(p)->Entries())
          names[std::to_string(entry.id)] = StringBytes(entry.name);
        properties.push_back({{"id", id}, {"type", VT_EMPTY}, {"value", names}});
      } else {
        properties.push_back({{"id", id}, {"type", p->Type()}, {"value", Value(*p)}});
      }
    }
    out["sections"].push_back({{"fmtid", FpxGuid(set->FormatID(i))}, {"properties", properties}});
  }

  if (asJson) {
    std::printf("%s\n", out.dump(2, ' ', false, json::error_handler_t::replace).c_str());
    return 0;
  }
  std::printf("byte order      0x%04X\nformat version  %u\nOS version      0x%08X\nclass           %s\n",
              set->FileByteOrder(), set->FormatVersion(), static_cast<unsigned>(set->OSVersion()),
              FpxGuid(set->ClassID()).c_str());
  for (size_t i = 0; i < out["sections"].size(); ++i) {
    const json& section = out["sections"][i];
    std::printf("\nsection %zu  %s  (%zu properties)\n", i, section["fmtid"].get<std::string>().c_str(),
                section["properties"].size());
    std::printf("  %-10s  %-22s  %s\n", "ID", "TYPE", "VALUE");
    for (const json& p : section["properties"]) {
      const ULONG id = p["id"].get<ULONG>();
      const std::string type = id == 0 ? std::string("dictionary") : TypeText(p["type"].get<DWORD>());
      char idText[16];
      std::snprintf(idText, sizeof idText, "0x%08X", static_cast<unsigned>(id));
      std::printf("  %-10s  %-22s  %s\n", idText, type.c_str(), Text(p["value"]).c_str());
    }
  }
  return 0;
}
