#include "tools/fpx/fpx_util.h"

#include <cstdio>

#include "toolkit/storage/ole_file.h"
#include "toolkit/storage/ole_text.h"

namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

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
  std::string name = file;
  PYXOLEStorage* root = nullptr;
  PYXOLEError* error = nullptr;
  if (OpenOLEFileReadOnly(name.data(), &root, &error)) return FpxStoragePtr(root);
  const HRESULT status = error ? error->Status() : 0;
  if (error && error->Code() == PYX_ERR_NOT_FOUND) {
    reason = "no such file";
  } else if (error && error->Code() == PYX_ERR_ACCESS_DENIED) {
    reason = "permission denied";
  } else if (status == STG_E_FILEALREADYEXISTS || status == STG_E_INVALIDHEADER || status == STG_E_OLDFORMAT ||
             status == STG_E_DOCFILECORRUPT) {
    reason = "not a compound file or damaged (" + FpxReason(error, "unknown") + ")";
  } else {
    reason = "cannot open as a compound file (" + FpxReason(error, "unknown error") + ")";
  }
  delete error;
  return nullptr;
}
