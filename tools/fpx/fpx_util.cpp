#include "tools/fpx/fpx_util.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/combase.h"
#include "platform/comptr.h"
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

namespace {

GUID FlashPixGuid(uint32_t first) {
  return GUID{first, 0xC154, 0x11CE, {0x85, 0x53, 0x00, 0xAA, 0x00, 0xA1, 0xF9, 0x5B}};
}

// The first stream under `storage` whose bytes are not all in the file.
std::string FindDamage(IStorage* storage, const std::string& path, int depth) {
  ComPtr<IEnumSTATSTG> elements;
  if (depth > 64 || FAILED(storage->EnumElements(0, nullptr, 0, elements.ReleaseAndGetAddressOf()))) return "";
  STATSTG st{};
  ULONG fetched = 0;
  while (elements->Next(1, &st, &fetched) == S_OK && fetched == 1) {
    const std::u16string name = st.pwcsName ? std::u16string(st.pwcsName) : std::u16string();
    CoTaskMemFree(st.pwcsName);
    const std::string childPath = path + "/" + FpxDisplay(PYXOLEToNarrow(name));
    if (st.type == STGTY_STORAGE) {
      ComPtr<IStorage> sub;
      HRESULT hr = storage->OpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                        sub.ReleaseAndGetAddressOf());
      if (hr == STG_E_DOCFILECORRUPT) return childPath;
      if (SUCCEEDED(hr)) {
        std::string found = FindDamage(sub.Get(), childPath, depth + 1);
        if (!found.empty()) return found;
      }
    } else if (st.type == STGTY_STREAM) {
      ComPtr<IStream> stream;
      if (storage->OpenStream(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                              stream.ReleaseAndGetAddressOf()) == STG_E_DOCFILECORRUPT)
        return childPath;
    }
  }
  return "";
}

}  // namespace

std::string FpxDiagnoseImageFile(const std::string& file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return errno == ENOENT ? "no such file" : std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "a folder, not a file";
  if (st.st_size == 0) return "not a compound file (the file is empty)";
  std::string name = file;
  PYXOLEStorage* rootRaw = nullptr;
  PYXOLEError* error = nullptr;
  if (!OpenOLEFileReadOnly(name.data(), &rootRaw, &error)) {
    const HRESULT status = error ? error->Status() : 0;
    const LONG code = error ? error->Code() : 0;
    delete error;
    if (code == PYX_ERR_ACCESS_DENIED) return "permission denied";
    if (status == STG_E_FILEALREADYEXISTS || status == STG_E_INVALIDHEADER || status == STG_E_OLDFORMAT)
      return "not a compound file";
    if (status == STG_E_DOCFILECORRUPT) return "the compound file is damaged (cut short or corrupt)";
    return "";
  }
  FpxStoragePtr root(rootRaw);
  GUID cls{};
  delete root->GetClass(cls);
  if (IsEqualGUID(cls, FlashPixGuid(0x56616000)))
    return "a FlashPix image without a view (a plain image file, root class " + FpxGuid(cls) +
           "); the toolkit's entry functions open image views only";
  if (!IsEqualGUID(cls, FlashPixGuid(0x56616700)) && !IsEqualGUID(cls, FlashPixGuid(0x56616800)))
    return "a compound file but not a FlashPix image view (root class " + FpxGuid(cls) + ")";
  const std::string damaged = FindDamage(root->GetRealStorage(), "", 0);
  if (!damaged.empty()) return "the file is damaged: the data of " + damaged + " is missing (cut short or corrupt)";
  return "";
}
