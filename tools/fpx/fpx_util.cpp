/*
 * Turns element paths typed by a user into decoded names, and names back into printable text. It
 * opens compound files read-only through the storage toolkit, with a one-line reason when that
 * fails. It recognises the two FlashPix class identifiers and parses whole numbers and command
 * options. FpxOpenFile runs FpxCheckCompoundInput before the toolkit sees a file, so the container
 * layer only meets input that passed that check. FpxOptions keeps option values in a map and the
 * remaining words in a list, and each Parse call clears and rebuilds both.
 */
#include "tools/fpx/fpx_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "toolkit/storage/ole_file.h"
#include "toolkit/storage/ole_text.h"
#include "tools/fpx/commands.h"
#include "tools/fpx/fpx_system.h"
#include "tools/fpx/input_check.h"

namespace {

// Answers -1 for any character that is not a hex digit, which the escape check relies on.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The loop runs one step past the end, so the last name is flushed like the others. "/A/" gives
// ["A"] and "/" gives no names, but "//A" fails. An escaped slash stays inside its name: "/a\x2Fb"
// gives one name of three bytes.
bool FpxSplitPath(const std::string& path, std::vector<std::string>& names, std::string& reason) {
  names.clear();
  if (path.empty() || path[0] != '/') {
    reason = "path must start with '/'";
    return false;
  }
  std::string current;
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (!current.empty()) {
        names.push_back(current);
      } else if (i != path.size()) {
        reason = "empty element name in path";
        return false;
      }
      current.clear();
      continue;
    }
    if (path[i] == '\\') {
      if (i + 1 < path.size() && path[i + 1] == '\\') {
        current.push_back('\\');
        ++i;
      } else if (i + 3 < path.size() && path[i + 1] == 'x' && Hex(path[i + 2]) >= 0 && Hex(path[i + 3]) >= 0) {
        current.push_back(static_cast<char>(Hex(path[i + 2]) * 16 + Hex(path[i + 3])));
        i += 3;
      } else {
        reason = "bad escape in path (use \\xHH or \\\\)";
        return false;
      }
      continue;
    }
    current.push_back(path[i]);
  }
  return true;
}

// Bytes from 0x80 up pass through unchanged, so UTF-8 names print as text. Control bytes take the
// same \xHH form that FpxSplitPath reads back.
std::string FpxDisplay(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
      out += buffer;
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string FpxGuid(const GUID& guid) { return PYXOLEGuidToString(guid); }

// When the first line is just "Internal Error:", the text after the first newline is used instead,
// without a trailing newline. An empty result falls back.
std::string FpxReason(const PYXOLEError* error, const char* fallback) {
  if (!error) return fallback;
  std::string text = error->Message();
  const size_t lf = text.find('\n');
  if (lf != std::string::npos) text.resize(lf);
  if (text == "Internal Error:") {
    text = error->Message();
    text = text.substr(text.find('\n') + 1);
    if (!text.empty() && text.back() == '\n') text.pop_back();
  }
  return text.empty() ? fallback : text;
}

FpxStoragePtr FpxOpenFile(const std::string& file, std::string& reason) {
  if (!FpxCheckCompoundInput(file, reason)) return nullptr;
  std::string name = FpxToolkitName(file);
  PYXOLEStorage* root = nullptr;
  PYXOLEError* error = nullptr;
  // Any error object is freed on success too, and on failure any root the toolkit created is
  // deleted.
  if (OpenOLEFileReadOnly(name.data(), &root, &error)) {
    delete error;
    return FpxStoragePtr(root);
  }
  delete root;
  if (error && error->Code() == PYX_ERR_ACCESS_DENIED)
    reason = "permission denied";
  else
    reason = "damaged (" + FpxReason(error, "the container layer cannot open it") + ")";
  delete error;
  return nullptr;
}

namespace {

// The two identifiers share Data2, Data3 and the eight tail bytes, and differ only in Data1.
bool IsFlashPixGuid(const GUID& g, uint32_t data1) {
  static const unsigned char tail[8] = {0x85, 0x53, 0x00, 0xAA, 0x00, 0xA1, 0xF9, 0x5B};
  return g.Data1 == data1 && g.Data2 == 0xC154 && g.Data3 == 0x11CE && std::memcmp(g.Data4, tail, 8) == 0;
}

}  // namespace

bool FpxIsViewClass(const GUID& clsid) { return IsFlashPixGuid(clsid, 0x56616700); }
bool FpxIsImageClass(const GUID& clsid) { return IsFlashPixGuid(clsid, 0x56616000); }

// Only digits are allowed, with no sign, spaces or hex. Nineteen digits always stay below the
// largest unsigned long long, so strtoull cannot overflow. "007" gives 7.
bool FpxParseNumber(const std::string& text, unsigned long long lo, unsigned long long hi, unsigned long long& value) {
  if (text.empty() || text.size() > 19) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (v < lo || v > hi) return false;
  value = v;
  return true;
}

const std::string* FpxOptions::Value(const std::string& name) const {
  auto it = values_.find(name);
  return it == values_.end() ? nullptr : &it->second;
}

// A lone "-" is positional, and "--" makes every later word positional. A value comes after '=' or
// as the next word, even one that starts with '-'. A repeated option keeps its last value. Each
// error prints usage and answers false.
bool FpxOptions::Parse(const char* command, const FpxArgs& args, const std::vector<FpxOptionSpec>& known) {
  values_.clear();
  positional_.clear();
  bool optionsDone = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (optionsDone || a.size() < 2 || a[0] != '-') {
      positional_.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsDone = true;
      continue;
    }
    const size_t eq = a.find('=');
    const std::string name = a.substr(0, eq);
    const FpxOptionSpec* spec = nullptr;
    for (const FpxOptionSpec& k : known)
      if (name == k.name) spec = &k;
    if (!spec) return FpxUsageError(command, "unknown option " + name), false;
    if (!spec->takesValue) {
      if (eq != std::string::npos) return FpxUsageError(command, name + " takes no value"), false;
      values_[name] = "";
    } else if (eq != std::string::npos) {
      values_[name] = a.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      values_[name] = args[++i];
    } else {
      return FpxUsageError(command, name + " needs a value"), false;
    }
  }
  return true;
}
