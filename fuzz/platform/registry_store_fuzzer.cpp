// Any bytes as the registry store file: its keys and values are enumerated
// and read (the first 64 calls from each root); a store that reads takes a
// change, and the file written then must read again with the change in it.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/winreg.h"

namespace {

// Every call of the functions reads the whole store file again, as it must
// (another process may have changed it), so the walk is bounded in calls
// rather than in keys and values: a store of thousands of values would
// otherwise be read thousands of times for one input. The first calls still
// reach every kind of key and value the input holds near its top.
constexpr int kCallsPerWalk = 64;

// Returns false when a call failed on the store (damaged, unreadable).
bool Walk(HKEY key, int depth, int& calls) {
  std::vector<char> name(256);
  std::vector<BYTE> data(256);
  for (DWORD i = 0; calls > 0; ++i) {
    --calls;
    DWORD cch = static_cast<DWORD>(name.size()), type = 0, cb = static_cast<DWORD>(data.size());
    LONG r = RegEnumValueA(key, i, name.data(), &cch, nullptr, &type, data.data(), &cb);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r == ERROR_MORE_DATA) {
      if (cb > (1u << 24)) std::abort();  // more than the store file can hold
      data.resize(cb > data.size() ? cb : data.size());
      // A name too long for its buffer leaves the count as it was: the
      // buffer doubles (growing it by one would read the whole store again
      // for every character of a long name).
      if (cch >= name.size()) {
        if (name.size() > (1u << 24)) std::abort();
        name.resize(name.size() * 2);
      }
      --i;
      continue;
    }
    if (r != ERROR_SUCCESS) return false;
  }
  for (DWORD i = 0; calls > 0; ++i) {
    calls -= 2;  // the name, then the open
    DWORD cch = static_cast<DWORD>(name.size());
    LONG r = RegEnumKeyExA(key, i, name.data(), &cch, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS) return false;
    HKEY sub = nullptr;
    if (RegOpenKeyExA(key, name.data(), 0, KEY_READ, &sub) != ERROR_SUCCESS) return false;
    // Deep trees are walked only partly: each level re-reads the whole store.
    bool ok = depth > 3 || Walk(sub, depth + 1, calls);
    RegCloseKey(sub);
    if (!ok) return false;
  }
  return true;
}

bool WalkAll() {
  bool ok = true;
  for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    int calls = kCallsPerWalk;
    ok = Walk(root, 0, calls) && ok;
  }
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    // Memory-backed when there is such a place: the store is rewritten (and
    // synced) for every input.
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string dir = base + "/registry-store-fuzz-XXXXXX";
    if (!mkdtemp(dir.data())) std::abort();
    std::string p = dir + "/registry.reg";
    setenv("VX410_REGISTRY", p.c_str(), 1);
    static std::string made = dir;
    std::atexit([] { std::filesystem::remove_all(made); });
    return p;
  }();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  if (!WalkAll()) return 0;
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Fuzz", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return 0;
  const char text[] = "changed \"value\" \\ with quotes";
  LONG r = RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS) return 0;
  // What was written must read again, with the value as it was set.
  if (!WalkAll()) std::abort();
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Fuzz", 0, KEY_READ, &key) != ERROR_SUCCESS) std::abort();
  char back[64] = {};
  DWORD cb = sizeof back, type = 0;
  r = RegQueryValueExA(key, "v", nullptr, &type, reinterpret_cast<BYTE*>(back), &cb);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS || type != REG_SZ || std::strcmp(back, text) != 0) std::abort();
  return 0;
}
