// fpx tree: every storage and stream of a compound file, depth first.
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/combase.h"
#include "platform/comptr.h"
#include "platform/olechar.h"
#include "tools/fpx/commands.h"
#include "tools/fpx/fpx_util.h"
#include "toolkit/storage/ole_text.h"

namespace {

// One output row: the path from the root, whether the element is a storage, its stream size
// (always 0 for storages) and the class id from its STATSTG.
struct Element {
  std::string path;
  bool storage;
  ULONGLONG size;
  GUID clsid;
};

// Keeps its own copy of the name so the enumerator's allocated name can be freed at once;
// stat.pwcsName is then nulled so nothing points at freed memory.
struct Child {
  std::u16string name;
  STATSTG stat;
};

// The root "/" is not doubled: Join("/", "A") gives "/A", and Join("/A", "B") gives "/A/B".
std::string Join(const std::string& parent, const std::string& name) {
  return parent == "/" ? "/" + name : parent + "/" + name;
}

// Lists the storage's children; answers false with the reason on failure.
bool Walk(IStorage* storage, const std::string& path, std::vector<Element>& out, std::string& reason, int depth) {
  // Bounds the recursion: the root is walked at depth 0, so a storage nested 65 levels below it
  // fails with a reason instead of recursing further.
  if (depth > 64) {
    reason = path + ": storages nested too deeply";
    return false;
  }
  ComPtr<IEnumSTATSTG> elements;
  HRESULT hr = storage->EnumElements(0, nullptr, 0, elements.ReleaseAndGetAddressOf());
  if (FAILED(hr)) {
    reason = path + ": cannot list elements (" + PYXOLEStatusName(hr) + ")";
    return false;
  }
  std::vector<Child> children;
  // Fetches one element per call; Next answers S_FALSE once nothing is left, which ends the loop
  // below.
  for (;;) {
    STATSTG st{};
    ULONG fetched = 0;
    hr = elements->Next(1, &st, &fetched);
    if (FAILED(hr)) {
      reason = path + ": cannot list elements (" + PYXOLEStatusName(hr) + ")";
      return false;
    }
    if (hr != S_OK || fetched == 0) break;
    // A null name becomes an empty string; the allocated name is freed right after the copy
    // whether or not it was null.
    Child child{st.pwcsName ? std::u16string(vx410::U16(st.pwcsName)) : std::u16string(), st};
    CoTaskMemFree(st.pwcsName);
    child.stat.pwcsName = nullptr;
    children.push_back(std::move(child));
  }
  // A stable order for people and scripts: by name.
  std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) { return a.name < b.name; });
  // Each storage is added before its children are walked, so parents come ahead of their contents;
  // elements that are neither storage nor stream are left out.
  for (const Child& c : children) {
    const std::string childPath = Join(path, PYXOLEToNarrow(c.name));
    if (c.stat.type == STGTY_STORAGE) {
      out.push_back({childPath, true, 0, c.stat.clsid});
      ComPtr<IStorage> sub;
      // Opened read-only and exclusive; the ComPtr releases it when this iteration ends, after its
      // whole subtree has been walked.
      hr = storage->OpenStorage(vx410::Ole(c.name.c_str()), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                sub.ReleaseAndGetAddressOf());
      if (FAILED(hr)) {
        reason = childPath + ": cannot open storage (" + PYXOLEStatusName(hr) + ")";
        return false;
      }
      // The inner call has already set reason, so the failure is passed up unchanged and the walk
      // stops at the first error.
      if (!Walk(sub.Get(), childPath, out, reason, depth + 1)) return false;
    } else if (c.stat.type == STGTY_STREAM) {
      // Opening checks that every sector the stream's size needs is in the
      // file: a file cut short is reported here, not listed as sound.
      ComPtr<IStream> stream;
      hr = storage->OpenStream(vx410::Ole(c.name.c_str()), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                               stream.ReleaseAndGetAddressOf());
      if (FAILED(hr)) {
        reason = childPath + (hr == STG_E_DOCFILECORRUPT
                                  ? ": the stream's data is missing or damaged (the file is cut short or corrupt)"
                                  : ": cannot open stream (" + std::string(PYXOLEStatusName(hr)) + ")");
        return false;
      }
      // The size comes from the enumeration's STATSTG; the opened stream only serves as the check
      // and is released at the end of the iteration.
      out.push_back({childPath, false, c.stat.cbSize.QuadPart, c.stat.clsid});
    }
  }
  return true;
}

}  // namespace

namespace {

// Prints one file's tree as a table or a JSON array and answers 0, or FpxFail's status when the
// file cannot be opened or walked; heading adds the file name above the table.
int TreeOne(const std::string& file, bool json, bool heading) {
  std::string reason;
  FpxStoragePtr root = FpxOpenFile(file, reason);
  if (!root) return FpxFail("tree", file, reason);
  IStorage* storage = root->GetRealStorage();
  STATSTG rootStat{};
  // STATFLAG_NONAME asks for no name, so there is nothing to free; only the root's clsid is used.
  HRESULT hr = storage->Stat(&rootStat, STATFLAG_NONAME);
  if (FAILED(hr))
    return FpxFail("tree", file, std::string("damaged (cannot read the root storage: ") + PYXOLEStatusName(hr) + ")");

  // The root is listed first with path "/", which Walk then uses as the parent of every top-level
  // name.
  std::vector<Element> elements = {{"/", true, 0, rootStat.clsid}};
  if (!Walk(storage, "/", elements, reason, 0)) return FpxFail("tree", file, "damaged (" + reason + ")");

  if (json) {
    nlohmann::json out = nlohmann::json::array();
    for (const Element& e : elements) {
      out.push_back({{"path", e.path},
                     {"type", e.storage ? "storage" : "stream"},
                     {"size", e.size},
                     {"clsid", FpxGuid(e.clsid)}});
    }
    // Indented by 2; the replace handler puts U+FFFD in place of invalid UTF-8 in a name instead
    // of throwing.
    std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return 0;
  }
  if (heading) std::printf("%s:\n", file.c_str());
  std::printf("%-8s %10s  %-38s  %s\n", "TYPE", "SIZE", "CLSID", "PATH");
  for (const Element& e : elements) {
    std::printf("%-8s %10llu  %-38s  %s\n", e.storage ? "storage" : "stream",
                static_cast<unsigned long long>(e.size), FpxGuid(e.clsid).c_str(), FpxDisplay(e.path).c_str());
  }
  return 0;
}

}  // namespace

// Lists every file given even after one fails; the result is the highest status seen, so any
// failure status outranks 0. Answers 2 when the options do not parse.
int RunTree(const FpxArgs& args) {
  FpxOptions o;
  if (!o.Parse("tree", args, {{"--json", false}})) return 2;
  if (o.Positional().empty()) return FpxUsageError("tree", "no FILE given");
  int status = 0;
  const size_t n = o.Positional().size();
  for (size_t i = 0; i < n; ++i) {
    // A blank line separates the tables; in JSON mode each file prints its own array with nothing
    // between them.
    if (i && !o.Has("--json")) std::printf("\n");
    status = std::max(status, TreeOne(o.Positional()[i], o.Has("--json"), n > 1));
  }
  return status;
}
