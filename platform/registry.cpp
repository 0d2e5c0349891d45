// The registry store: one .reg text file, re-read for every call and
// replaced atomically under a file lock for every change.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/winreg.h"

namespace {

// ---- the tree --------------------------------------------------------------

struct Value {
  // An empty name is the key's default value, written as @ in the file and read back from @.
  std::string name;
  // Only REG_SZ and REG_DWORD are ever stored: RegSetValueExA refuses other types and Parse makes
  // no others.
  DWORD type;
  std::string data;  // REG_SZ: the text without NUL; REG_DWORD: 4 bytes, little-endian
};

struct Key {
  // Kept with the case it was given; lookups compare it through SameName, so case never makes two
  // keys.
  std::string name;
  std::vector<Value> values;
  // Insertion order is the order RegEnumKeyExA indexes. Each Key sits behind a unique_ptr so a
  // Key* handed out by FindSub or ParseIndex stays valid while the vector grows.
  std::vector<std::unique_ptr<Key>> subkeys;
};

// Levels of keys below a root at most, as on the real platform; it also keeps
// the recursive walks of the tree shallow.
constexpr size_t kMaxDepth = 512;

// The position of a name is its index in Store::roots, the offset of its predefined handle from
// 0x80000000, and the order of its section in the file.
constexpr const char* kRootNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"};
constexpr int kRoots = 3;

// Built fresh by each Load and dropped after the call, so no tree outlives one registry function.
struct Store {
  Key roots[kRoots];
};

// Folds only ASCII letters; other bytes, including those of 0x80 and above, must match exactly.
// "Software" equals "SOFTWARE", but two UTF-8 letters that differ only in case do not.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Linear scan that returns the first match.
Key* FindSub(Key& key, const std::string& name) {
  for (auto& k : key.subkeys)
    if (SameName(k->name, name)) return k.get();
  return nullptr;
}

// An empty path yields the root itself; nullptr as soon as any level is missing.
Key* FindPath(Key& root, const std::vector<std::string>& path) {
  Key* k = &root;
  for (const auto& part : path) {
    k = FindSub(*k, part);
    if (!k) return nullptr;
  }
  return k;
}

// Missing levels are appended at the end of their parent's list. `created` is only ever set to
// true, so the caller must start it at false.
Key* MakePath(Key& root, const std::vector<std::string>& path, bool* created) {
  Key* k = &root;
  for (const auto& part : path) {
    Key* next = FindSub(*k, part);
    if (!next) {
      auto fresh = std::make_unique<Key>();
      fresh->name = part;
      next = fresh.get();
      k->subkeys.push_back(std::move(fresh));
      if (created) *created = true;
    }
    k = next;
  }
  return k;
}

Value* FindValue(Key& key, const std::string& name) {
  for (auto& v : key.values)
    if (SameName(v.name, name)) return &v;
  return nullptr;
}

// ---- the file format -----------------------------------------------------------

bool NeedsHex(const std::string& text) {
  // Control bytes such as tab or newline would break the line-based file if quoted, so such
  // strings are written as hex(1). Bytes of 0x80 and above stay quoted.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// Only backslash and double quote get a backslash; ReadQuoted takes any character after a
// backslash literally, so a"b\c becomes "a\"b\\c" and reads back unchanged.
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A key that has no values but has subkeys gets no line of its own: reading
// a descendant's line makes it again. Writing every level of a deep path
// would make the file grow with the square of the depth.
// `path` is one buffer for the whole walk (each level appends its name and
// takes it off again), so a deep tree does not hold a copy per level.
void WriteKey(const Key& key, std::string& path, bool isRoot, std::string* out) {
  // A section is written for a key with values, or for a non-root key with no subkeys, so an empty
  // leaf survives a round trip. Example: HKEY_CURRENT_USER\A\B holding one value writes only
  // [HKEY_CURRENT_USER\A\B]; A comes back when that line is read.
  if (!key.values.empty() || (!isRoot && key.subkeys.empty())) {
    *out += "[" + path + "]\n";
    for (const auto& v : key.values) {
      *out += v.name.empty() ? std::string("@") : Quote(v.name);
      *out += '=';
      if (v.type == REG_DWORD) {
        uint32_t d = 0;
        // REG_DWORD data is always 4 bytes, so v.data[0..3] exist. Reassembling little-endian
        // keeps the text the same whatever the host's byte order.
        for (int i = 0; i < 4; ++i) d |= static_cast<uint32_t>(static_cast<unsigned char>(v.data[i])) << (8 * i);
        char buf[16];
        // "dword:" plus eight digits plus the NUL is 15 bytes.
        std::snprintf(buf, sizeof buf, "dword:%08x", d);
        *out += buf;
      } else if (NeedsHex(v.data)) {
        *out += "hex(1):";
        // Two digits, a comma and the NUL. Each byte becomes "xx," and a closing 00 follows, which
        // Parse cuts off at the first NUL: "a\tb" is written as hex(1):61,09,62,00.
        char buf[4];
        for (unsigned char c : v.data) {
          std::snprintf(buf, sizeof buf, "%02x,", c);
          *out += buf;
        }
        *out += "00";
      } else {
        *out += Quote(v.data);
      }
      *out += '\n';
    }
    *out += '\n';
  }
  for (const auto& sub : key.subkeys) {
    const size_t length = path.size();
    path += '\\';
    path += sub->name;
    WriteKey(*sub, path, false, out);
    // Takes the child's name off again so the next sibling starts from this key's path.
    path.resize(length);
  }
}

// Roots are written in kRootNames order under the REGEDIT4 header; Parse reads this text back to
// the same tree.
std::string Serialise(const Store& store) {
  std::string out = "REGEDIT4\n\n";
  for (int r = 0; r < kRoots; ++r) {
    std::string path = kRootNames[r];
    WriteKey(store.roots[r], path, true, &out);
  }
  return out;
}

// `line` counts from 1; 0 marks a failure that belongs to no line.
struct ParseError {
  size_t line;
  std::string what;
};

// Reads a quoted string at text[*i] (which is '"'); false when it is not closed.
bool ReadQuoted(const std::string& text, size_t* i, std::string* out) {
  out->clear();
  for (size_t j = *i + 1; j < text.size(); ++j) {
    char c = text[j];
    if (c == '\\') {
      // A backslash as the last character escapes nothing, so the string is unclosed.
      if (j + 1 >= text.size()) return false;
      *out += text[++j];
    } else if (c == '"') {
      *i = j + 1;
      return true;
    } else {
      *out += c;
    }
  }
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Rejects empty parts (leading, trailing or doubled backslash) and parts over 255 bytes: "A\B"
// gives A and B, while "A\\B" and "" fail.
bool SplitPath(const std::string& path, std::vector<std::string>* parts) {
  parts->clear();
  size_t start = 0;
  for (;;) {
    size_t end = path.find('\\', start);
    std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part.size() > 255) return false;
    parts->push_back(part);
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// Lookups by name while a file is read. The tree's own lookups go through a
// key's subkeys or values one by one, so a file of many keys or values side
// by side would take the square of their number to read (every call of the
// functions reads the file again); here each line finds its key and its
// value in one hashed step. Names compare as SameName does.
class ParseIndex {
 public:
  // The subkey of that name, made when it is new.
  Key* Child(Key& parent, const std::string& name) {
    // Parse fills a fresh Store, so every subkey was made here and is in keys_; the parent's own
    // list is never searched.
    std::string id = Id(&parent, name);
    if (auto it = keys_.find(id); it != keys_.end()) return it->second;
    auto fresh = std::make_unique<Key>();
    fresh->name = name;
    Key* key = fresh.get();
    parent.subkeys.push_back(std::move(fresh));
    keys_.emplace(std::move(id), key);
    return key;
  }
  // Adds the value, or replaces the one of the same name in its place.
  void Set(Key& key, Value value) {
    // The index kept is the value's position in key.values; values are only appended while
    // parsing, so positions stay valid. A later line of the same name replaces the earlier value
    // in its place: "a"="1" then "A"="2" leaves one value, A = 2, at position 0.
    std::string id = Id(&key, value.name);
    if (auto it = values_.find(id); it != values_.end()) {
      key.values[it->second] = std::move(value);
      return;
    }
    key.values.push_back(std::move(value));
    values_.emplace(std::move(id), key.values.size() - 1);
  }

 private:
  static std::string Id(const Key* key, const std::string& name) {
    // The parent's address bytes followed by the lower-cased name, so the same name under two
    // parents gives two ids. The addresses stay distinct because every Key lives until Parse
    // returns.
    std::string id(reinterpret_cast<const char*>(&key), sizeof key);
    id.reserve(sizeof key + name.size());
    for (char c : name) id += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    return id;
  }

  std::unordered_map<std::string, Key*> keys_;
  std::unordered_map<std::string, size_t> values_;
};

// The text is split into lines first because a hex(1) value can pull in the lines after it. On
// false the store may be half filled; LoadFile then returns ERROR_BADDB and callers do not use the
// store.
bool Parse(const std::string& text, Store* store, ParseError* error) {
  std::vector<std::string> lines;
  {
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      // Accepts CRLF line ends.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  size_t first = 0;
  while (first < lines.size() && lines[first].empty()) ++first;
  if (first == lines.size()) return true;  // an empty file is an empty store
  // Both export headers are read; Serialise writes REGEDIT4.
  if (lines[first] != "REGEDIT4" && lines[first] != "Windows Registry Editor Version 5.00") {
    *error = {first + 1, "not a registry export (first line)"};
    return false;
  }
  ParseIndex index;
  Key* current = nullptr;
  for (size_t n = first + 1; n < lines.size(); ++n) {
    std::string line = lines[n];
    const size_t lineNo = n + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      // "[]" and deletion sections such as [-HKEY_...] are refused.
      if (line.size() < 3 || line.back() != ']' || line[1] == '-') {
        *error = {lineNo, "bad key line"};
        return false;
      }
      // The depth is checked before the path is split: a line of many short
      // names would otherwise be many strings first.
      if (static_cast<size_t>(std::count(line.begin(), line.end(), '\\')) > kMaxDepth) {
        *error = {lineNo, "key path deeper than 512 levels"};
        return false;
      }
      std::vector<std::string> parts;
      // Drops the brackets before splitting.
      if (!SplitPath(line.substr(1, line.size() - 2), &parts)) {
        *error = {lineNo, "bad key path"};
        return false;
      }
      int root = -1;
      // Only the first part names the root, in any case; "[HKEY_CURRENT_USER]" alone makes the
      // root the current key.
      for (int r = 0; r < kRoots; ++r)
        if (SameName(parts[0], kRootNames[r])) root = r;
      if (root < 0) {
        *error = {lineNo, "unknown root key"};
        return false;
      }
      current = &store->roots[root];
      // Intermediate keys are made as needed, so a section may name a path never listed before.
      for (size_t k = 1; k < parts.size(); ++k) current = index.Child(*current, parts[k]);
      continue;
    }
    if (!current || (line[0] != '"' && line[0] != '@')) {
      *error = {lineNo, current ? "bad line" : "value outside a key"};
      return false;
    }
    std::string name;
    size_t i = 1;
    // For a quoted name, i is reset to 0 and ReadQuoted leaves it after the closing quote
    // ("\"x\"=" gives i = 3); for @, i stays at 1, on the '='.
    if (line[0] == '"' && (i = 0, !ReadQuoted(line, &i, &name))) {
      *error = {lineNo, "unterminated value name"};
      return false;
    }
    if (i >= line.size() || line[i] != '=') {
      *error = {lineNo, "missing '='"};
      return false;
    }
    ++i;
    Value v{name, REG_SZ, {}};
    if (i < line.size() && line[i] == '"') {
      // The closing quote must end the line; trailing text is an error.
      if (!ReadQuoted(line, &i, &v.data) || i != line.size()) {
        *error = {lineNo, "bad string value"};
        return false;
      }
    } else if (line.compare(i, 6, "dword:") == 0) {
      std::string hex = line.substr(i + 6);
      uint32_t d = 0;
      // Exactly eight digits: dword:1 is refused.
      if (hex.size() != 8) {
        *error = {lineNo, "bad dword value"};
        return false;
      }
      for (char c : hex) {
        int h = HexDigit(c);
        if (h < 0) {
          *error = {lineNo, "bad dword value"};
          return false;
        }
        // Digits come most significant first: "0000012c" gives 300, stored as the bytes 2c 01 00
        // 00.
        d = (d << 4) | static_cast<uint32_t>(h);
      }
      v.type = REG_DWORD;
      for (int k = 0; k < 4; ++k) v.data += static_cast<char>((d >> (8 * k)) & 0xFF);
    } else if (line.compare(i, 7, "hex(1):") == 0) {
      std::string hex = line.substr(i + 7);
      // Long lists may continue on following lines after a backslash.
      while (!hex.empty() && hex.back() == '\\' && n + 1 < lines.size()) {
        hex.pop_back();
        std::string next = lines[++n];
        size_t s = next.find_first_not_of(' ');
        hex += s == std::string::npos ? std::string() : next.substr(s);
      }
      std::string bytes;
      // Each pair must be followed by a comma unless it ends the text: "61,62,00" gives a, b and
      // NUL; an empty list gives no bytes; a lone "6" fails.
      for (size_t k = 0; k < hex.size();) {
        int hi = k < hex.size() ? HexDigit(hex[k]) : -1;
        int lo = k + 1 < hex.size() ? HexDigit(hex[k + 1]) : -1;
        if (hi < 0 || lo < 0 || (k + 2 < hex.size() && hex[k + 2] != ',')) {
          *error = {lineNo, "bad hex(1) value"};
          return false;
        }
        bytes += static_cast<char>(hi * 16 + lo);
        k += 3;
      }
      // Strings are kept without their terminator, so everything from the first NUL on is dropped.
      size_t nul = bytes.find('\0');
      v.data = nul == std::string::npos ? bytes : bytes.substr(0, nul);
    } else {
      *error = {lineNo, "unsupported value type"};
      return false;
    }
    index.Set(*current, std::move(v));
  }
  return true;
}

// ---- the file --------------------------------------------------------------------

std::string StorePath() {
  // VX410_REGISTRY, if set and non-empty, names the file; otherwise XDG_CONFIG_HOME is used only
  // when absolute, then HOME, then /.
  if (const char* p = std::getenv("VX410_REGISTRY"); p && *p) return p;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/') return std::string(x) + "/vx410/registry.reg";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/") + "/.config/vx410/registry.reg";
}

// "/a/b.reg" gives "/a", "/x" gives "/", and a bare name gives ".".
std::string Directory(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Recurses to make parents first; each directory is created with mode 0700.
void MakeDirectories(const std::string& dir) {
  if (dir.empty() || dir == "/" || dir == ".") return;
  struct stat st{};
  if (stat(dir.c_str(), &st) == 0) return;
  MakeDirectories(Directory(dir));
  mkdir(dir.c_str(), 0700);
}

// Said once, not at every call that reads the damaged store. Only the last
// report is remembered: a process that meets many damaged stores, or one
// damaged in ever new places, keeps no list that grows with them.
void ReportDamage(const std::string& path, const ParseError& e) {
  static std::mutex m;
  static std::string last;
  std::string message = "vx410: the registry store " + path + " is damaged at line " + std::to_string(e.line) +
                        " (" + e.what + "); it is left as it is until repaired\n";
  std::lock_guard lock(m);
  // Only the same message twice in a row is suppressed: damage at A, then B, then A again prints
  // three times.
  if (message == last) return;
  std::fputs(message.c_str(), stderr);
  last = std::move(message);
}

LONG LoadFile(const std::string& path, Store* store);

// Counts failed loads, failed saves and lock failures; VX410RegistryStoreFailures reads it.
std::atomic<DWORD> storeFailures{0};

// Counts a failure to read or write the store file.
LONG StoreFailure(LONG status) {
  ++storeFailures;
  return status;
}

// Loads the store; ERROR_SUCCESS also when the file does not exist yet.
LONG Load(const std::string& path, Store* store) {
  LONG r = LoadFile(path, store);
  return r == ERROR_SUCCESS ? r : StoreFailure(r);
}

LONG LoadFile(const std::string& path, Store* store) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing file is an empty store; any other open error is a read failure.
  if (fd < 0) return errno == ENOENT ? ERROR_SUCCESS : ERROR_CANTREAD;
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return ERROR_CANTREAD;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    // Checked after each 64 KiB read, so no more than one chunk beyond 64 MiB is ever held.
    if (text.size() > (64u << 20)) {
      close(fd);
      ReportDamage(path, {0, "larger than 64 MiB"});
      return ERROR_BADDB;
    }
  }
  close(fd);
  ParseError e{};
  if (!Parse(text, store, &e)) {
    ReportDamage(path, e);
    return ERROR_BADDB;
  }
  return ERROR_SUCCESS;
}

LONG SaveFile(const std::string& path, const Store& store);

LONG Save(const std::string& path, const Store& store) {
  LONG r = SaveFile(path, store);
  return r == ERROR_SUCCESS ? r : StoreFailure(r);
}

LONG SaveFile(const std::string& path, const Store& store) {
  std::string text = Serialise(store);
  // The temporary file sits in the same directory, so rename stays on one file system and replaces
  // the store in one step; mkstemp fills in the XXXXXX.
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return ERROR_CANTWRITE;
  size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    // A write of zero bytes counts as failure, so the loop cannot spin forever.
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // The data reaches the disk before the rename makes it the store.
  ok = ok && fsync(fd) == 0;
  // close runs even after an earlier failure so the descriptor is never left open.
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    // On any failure the temporary file goes and the old store stays as it was.
    unlink(temp.c_str());
    return ERROR_CANTWRITE;
  }
  return ERROR_SUCCESS;
}

// Runs `change` on the freshest store while holding the store's lock, and
// writes the result when `change` says it changed something.
LONG Modify(const std::function<LONG(Store&, bool* changed)>& change) {
  const std::string path = StorePath();
  MakeDirectories(Directory(path));
  // The lock is taken on a separate file because the store file is replaced by rename; a lock on
  // the store itself would sit on an inode the next save detaches.
  int lock = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return StoreFailure(ERROR_CANTWRITE);
  while (flock(lock, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close(lock);
      return StoreFailure(ERROR_CANTWRITE);
    }
  }
  Store store;
  // Loaded only after the lock is held, so `change` sees every save that finished before.
  LONG r = Load(path, &store);
  bool changed = false;
  if (r == ERROR_SUCCESS) r = change(store, &changed);
  // Nothing is written when nothing changed.
  if (r == ERROR_SUCCESS && changed) r = Save(path, store);
  close(lock);  // releases the lock
  return r;
}

// Readers take no lock: saves replace the file by rename, so a reader opens either the old whole
// file or the new one.
LONG Read(const std::function<LONG(Store&)>& look) {
  Store store;
  LONG r = Load(StorePath(), &store);
  return r == ERROR_SUCCESS ? look(store) : r;
}

// ---- handles --------------------------------------------------------------------

struct KeyHandle {
  // Index into kRootNames; `path` is relative to that root and holds no empty part.
  int root;
  std::vector<std::string> path;
  REGSAM access;
};

std::mutex& HandleMutex() {
  // Never destroyed, so handles can still be used and closed while static objects are torn down at
  // exit.
  static auto* m = new std::mutex;
  return *m;
}

std::unordered_map<HKEY, KeyHandle>& OpenKeys() {
  static auto* k = new std::unordered_map<HKEY, KeyHandle>;
  return *k;
}

bool Resolve(HKEY key, KeyHandle* out) {
  auto raw = reinterpret_cast<ULONG_PTR>(key);
  // The three values from 0x80000000 up stand for the roots in kRootNames order, with full access
  // and no table entry. The entry is copied out so the caller works without the mutex.
  if (raw >= 0x80000000u && raw < 0x80000000u + kRoots) {
    *out = KeyHandle{static_cast<int>(raw - 0x80000000u), {}, KEY_ALL_ACCESS};
    return true;
  }
  std::lock_guard lock(HandleMutex());
  auto it = OpenKeys().find(key);
  if (it == OpenKeys().end()) return false;
  *out = it->second;
  return true;
}

HKEY NewKeyHandle(KeyHandle h) {
  // Held until the table has it (see NewHandle).
  auto address = std::make_unique<char>();
  // A freshly allocated byte gives each open handle an address no other live handle has.
  const HKEY key = address.get();
  std::lock_guard lock(HandleMutex());
  OpenKeys()[key] = std::move(h);
  // Released only after the table owns the address, so a throwing insertion frees it.
  address.release();
  return key;
}

// Parses `subKey` below the handle's key; an empty or null subKey is the key.
LONG Below(const KeyHandle& base, LPCSTR subKey, KeyHandle* out) {
  *out = base;
  if (!subKey || !*subKey) return ERROR_SUCCESS;
  // Depth is checked before splitting, as in Parse: a base 510 levels deep plus "a\b\c" (two
  // separators, three levels) makes 513 and is refused.
  const size_t separators = std::count(subKey, subKey + std::strlen(subKey), '\\');
  if (base.path.size() + separators + 1 > kMaxDepth) return ERROR_INVALID_PARAMETER;
  std::vector<std::string> parts;
  if (!SplitPath(subKey, &parts)) return ERROR_INVALID_PARAMETER;
  // Key names are written inside [ ] unescaped, so a control character such as a newline would
  // break the file.
  for (const auto& p : parts)
    for (unsigned char c : p)
      if (c < 0x20 || c == 0x7F) return ERROR_INVALID_PARAMETER;
  out->path.insert(out->path.end(), parts.begin(), parts.end());
  return ERROR_SUCCESS;
}

// Every bit of `need` must be granted: KEY_ALL_ACCESS passes any check.
bool Allowed(const KeyHandle& h, REGSAM need) { return (h.access & need) == need; }

}  // namespace

// Arguments are checked before the lock is taken. The base must still exist, and
// KEY_CREATE_SUB_KEY is needed only when the target is missing.
STDAPI_(LSTATUS) RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM desired,
                                 const SECURITY_ATTRIBUTES*, PHKEY result, DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  KeyHandle base, target;
  if (!Resolve(key, &base)) return ERROR_INVALID_HANDLE;
  if (LONG r = Below(base, subKey, &target); r != ERROR_SUCCESS) return r;
  bool created = false;
  LONG r = Modify([&](Store& s, bool* changed) -> LONG {
    Key& root = s.roots[base.root];
    if (!FindPath(root, base.path)) return ERROR_KEY_DELETED;
    if (!FindPath(root, target.path) && !Allowed(base, KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    MakePath(root, target.path, &created);
    *changed = created;
    return ERROR_SUCCESS;
  });
  if (r != ERROR_SUCCESS) return r;
  // The new handle gets the access asked for, not the base handle's.
  target.access = desired;
  *result = NewKeyHandle(std::move(target));
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

STDAPI_(LSTATUS) RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM desired, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  KeyHandle base, target;
  if (!Resolve(key, &base)) return ERROR_INVALID_HANDLE;
  if (LONG r = Below(base, subKey, &target); r != ERROR_SUCCESS) return r;
  LONG r = Read([&](Store& s) -> LONG {
    return FindPath(s.roots[base.root], target.path) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
  if (r != ERROR_SUCCESS) return r;
  target.access = desired;
  *result = NewKeyHandle(std::move(target));
  return ERROR_SUCCESS;
}

STDAPI_(DWORD) VX410RegistryStoreFailures() { return storeFailures.load(); }

// Root handles are never in the table, so closing one does nothing.
STDAPI_(LSTATUS) RegCloseKey(HKEY key) {
  auto raw = reinterpret_cast<ULONG_PTR>(key);
  if (raw >= 0x80000000u && raw < 0x80000000u + kRoots) return ERROR_SUCCESS;
  {
    std::lock_guard lock(HandleMutex());
    // Erased before the byte is freed, so no lookup can return a handle whose address is being
    // reused.
    if (OpenKeys().erase(key) == 0) return ERROR_INVALID_HANDLE;
  }
  // Frees the single char that NewKeyHandle allocated.
  delete static_cast<char*>(static_cast<void*>(key));
  return ERROR_SUCCESS;
}

STDAPI_(LSTATUS) RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD cbData) {
  KeyHandle h;
  if (!Resolve(key, &h)) return ERROR_INVALID_HANDLE;
  if (!Allowed(h, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  // A null buffer is allowed only with a size of zero.
  if (!data && cbData) return ERROR_INVALID_PARAMETER;
  std::string name = valueName ? valueName : "";
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return ERROR_INVALID_PARAMETER;
  Value v{name, type, {}};
  // Text stops at the first NUL or at cbData: "ab\0" with cbData 3 gives "ab", and "abc" with
  // cbData 2 gives "ab".
  if (type == REG_SZ) {
    const char* text = reinterpret_cast<const char*>(data);
    size_t n = 0;
    while (n < cbData && text[n]) ++n;
    // text can be null only when cbData is 0, and then n is 0.
    v.data.assign(text ? text : "", n);
  } else if (type == REG_DWORD) {
    if (cbData != 4) return ERROR_INVALID_PARAMETER;
    v.data.assign(reinterpret_cast<const char*>(data), 4);
  } else {
    return ERROR_INVALID_PARAMETER;  // only strings and numbers are kept
  }
  return Modify([&](Store& s, bool* changed) -> LONG {
    Key* k = FindPath(s.roots[h.root], h.path);
    if (!k) return ERROR_KEY_DELETED;
    if (Value* old = FindValue(*k, name)) {
      *changed = old->type != v.type || old->data != v.data;
      old->type = v.type;
      old->data = v.data;
    } else {
      k->values.push_back(v);
      *changed = true;
    }
    return ERROR_SUCCESS;
  });
}

namespace {

// Adds the terminator that REG_SZ data is stored without, so "ab" is reported as 3 bytes.
std::string ValueBytes(const Value& v) { return v.type == REG_SZ ? v.data + '\0' : v.data; }

// *type is set before any check. With no buffer only the size is reported; when the buffer is
// short, *cbData holds the size needed and nothing is copied.
LONG CopyData(const Value& v, DWORD* type, BYTE* data, DWORD* cbData) {
  if (type) *type = v.type;
  std::string bytes = ValueBytes(v);
  if (!cbData) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  DWORD room = *cbData;
  *cbData = static_cast<DWORD>(bytes.size());
  if (!data) return ERROR_SUCCESS;
  if (room < bytes.size()) return ERROR_MORE_DATA;
  std::memcpy(data, bytes.data(), bytes.size());
  return ERROR_SUCCESS;
}

// The name must fit with its NUL: "Run" needs 4. On success *cch counts without the NUL; on
// ERROR_MORE_DATA it is left unchanged.
LONG CopyName(const std::string& name, LPSTR out, DWORD* cch) {
  if (!out || !cch) return ERROR_INVALID_PARAMETER;
  if (name.size() + 1 > *cch) return ERROR_MORE_DATA;
  std::memcpy(out, name.c_str(), name.size() + 1);
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

}  // namespace

STDAPI_(LSTATUS) RegQueryValueExA(HKEY key, LPCSTR valueName, DWORD*, DWORD* type, BYTE* data, DWORD* cbData) {
  KeyHandle h;
  if (!Resolve(key, &h)) return ERROR_INVALID_HANDLE;
  if (!Allowed(h, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  std::string name = valueName ? valueName : "";
  return Read([&](Store& s) -> LONG {
    Key* k = FindPath(s.roots[h.root], h.path);
    if (!k) return ERROR_KEY_DELETED;
    Value* v = FindValue(*k, name);
    if (!v) return ERROR_FILE_NOT_FOUND;
    return CopyData(*v, type, data, cbData);
  });
}

// The index runs over subkeys in stored order; each call reads the file again, so changes between
// calls can shift what an index names.
STDAPI_(LSTATUS) RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, DWORD* cchName, DWORD*, LPSTR className,
                               DWORD* cchClassName, FILETIME* lastWriteTime) {
  KeyHandle h;
  if (!Resolve(key, &h)) return ERROR_INVALID_HANDLE;
  if (!Allowed(h, KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  return Read([&](Store& s) -> LONG {
    Key* k = FindPath(s.roots[h.root], h.path);
    if (!k) return ERROR_KEY_DELETED;
    if (index >= k->subkeys.size()) return ERROR_NO_MORE_ITEMS;
    LONG r = CopyName(k->subkeys[index]->name, name, cchName);
    if (r != ERROR_SUCCESS) return r;
    // Class names and write times are not kept: each call reports an empty class and a zero time.
    if (className && cchClassName && *cchClassName) className[0] = '\0';
    if (cchClassName) *cchClassName = 0;
    if (lastWriteTime) *lastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
  });
}

STDAPI_(LSTATUS) RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, DWORD* cchValueName, DWORD*, DWORD* type,
                               BYTE* data, DWORD* cbData) {
  KeyHandle h;
  if (!Resolve(key, &h)) return ERROR_INVALID_HANDLE;
  if (!Allowed(h, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  return Read([&](Store& s) -> LONG {
    Key* k = FindPath(s.roots[h.root], h.path);
    if (!k) return ERROR_KEY_DELETED;
    if (index >= k->values.size()) return ERROR_NO_MORE_ITEMS;
    const Value& v = k->values[index];
    LONG r = CopyName(v.name, valueName, cchValueName);
    if (r != ERROR_SUCCESS) return r;
    return CopyData(v, type, data, cbData);
  });
}

namespace {

LONG DeleteKey(HKEY key, LPCSTR subKey, bool tree) {
  KeyHandle base, target;
  if (!Resolve(key, &base)) return ERROR_INVALID_HANDLE;
  if (LONG r = Below(base, subKey, &target); r != ERROR_SUCCESS) return r;
  return Modify([&](Store& s, bool* changed) -> LONG {
    Key& root = s.roots[base.root];
    Key* k = FindPath(root, target.path);
    // Tells a missing target apart from a base key deleted through another handle.
    if (!k) return FindPath(root, base.path) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
    // With an empty subKey the key is emptied of its subkeys and values.
    if (tree && (!subKey || !*subKey)) {
      // Everything below the key; the key itself stays.
      *changed = !k->subkeys.empty() || !k->values.empty();
      k->subkeys.clear();
      k->values.clear();
      return ERROR_SUCCESS;
    }
    if (target.path.empty()) return ERROR_ACCESS_DENIED;  // a root cannot go
    if (!tree && !k->subkeys.empty()) return ERROR_ACCESS_DENIED;
    // The parent exists because the target was just found through this path.
    std::vector<std::string> parentPath(target.path.begin(), target.path.end() - 1);
    Key* parent = FindPath(root, parentPath);
    for (auto it = parent->subkeys.begin(); it != parent->subkeys.end(); ++it) {
      if (it->get() == k) {
        parent->subkeys.erase(it);
        break;
      }
    }
    *changed = true;
    return ERROR_SUCCESS;
  });
}

}  // namespace

// A null subKey is refused, but an empty one deletes the handle's own key when it has no subkeys;
// later calls on that handle then return ERROR_KEY_DELETED.
STDAPI_(LSTATUS) RegDeleteKeyA(HKEY key, LPCSTR subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  return DeleteKey(key, subKey, false);
}

// A null or empty subKey empties the key instead of deleting it.
STDAPI_(LSTATUS) RegDeleteTreeA(HKEY key, LPCSTR subKey) { return DeleteKey(key, subKey, true); }

STDAPI_(LSTATUS) RegDeleteValueA(HKEY key, LPCSTR valueName) {
  KeyHandle h;
  if (!Resolve(key, &h)) return ERROR_INVALID_HANDLE;
  if (!Allowed(h, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  std::string name = valueName ? valueName : "";
  return Modify([&](Store& s, bool* changed) -> LONG {
    Key* k = FindPath(s.roots[h.root], h.path);
    if (!k) return ERROR_KEY_DELETED;
    // Names are unique within a key, so the first match is the only one.
    for (auto it = k->values.begin(); it != k->values.end(); ++it) {
      if (SameName(it->name, name)) {
        k->values.erase(it);
        *changed = true;
        return ERROR_SUCCESS;
      }
    }
    return ERROR_FILE_NOT_FOUND;
  });
}
