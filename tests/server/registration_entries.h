// Reads registration_entries.txt: the registry entries the module writes,
// shared by the server test and the Windows build's check.
#pragma once

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/winreg.h"

struct RegistrationSection {
  bool subkeys = false;      // "subkeys": lines are subkey names; "key": the key's dump
  bool windowsOnly = false;  // written by the Windows module only
  std::string root;          // HKCR or HKLM
  std::string path;
  std::vector<std::string> lines;
};

// Replaces every "{name}" of the map in text.
inline std::string ExpandPlaceholders(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    const std::string token = "{" + name + "}";
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
      text.replace(at, token.size(), value);
  }
  return text;
}

// The sections of the file, placeholders expanded; empty when the file
// cannot be read or a line stands outside a section.
// Lines only the Windows module writes ("windows: ") are kept when `windows`.
inline std::vector<RegistrationSection> ReadRegistrationEntries(const std::string& file,
                                                                const std::map<std::string, std::string>& values,
                                                                bool windows) {
  std::ifstream in(file);
  std::vector<RegistrationSection> sections;
  if (!in) return sections;
  std::string line;
  bool windowsKey = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line == "windows") {
      windowsKey = true;
      continue;
    }
    std::istringstream words(line);
    std::string first, root;
    words >> first >> root;
    if ((first == "key" || first == "subkeys") && (root == "HKCR" || root == "HKLM")) {
      RegistrationSection s;
      s.subkeys = first == "subkeys";
      s.windowsOnly = windowsKey;
      s.root = root;
      std::getline(words >> std::ws, s.path);
      s.path = ExpandPlaceholders(s.path, values);
      sections.push_back(std::move(s));
      windowsKey = false;
      continue;
    }
    if (sections.empty()) return {};
    const std::string windowsLine = "windows: ";
    if (line.compare(0, windowsLine.size(), windowsLine) == 0) {
      if (!windows) continue;
      line.erase(0, windowsLine.size());
    }
    sections.back().lines.push_back(ExpandPlaceholders(line, values));
  }
  return sections;
}

// Every key and value below root\path, in the store's order: one line per
// key ("path") and per value ("path|name=text", "@" for the default value).
inline std::vector<std::string> Dump(HKEY root, const std::string& path) {
  std::vector<std::string> lines;
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return lines;
  lines.push_back(path);
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD nameLength = sizeof name, type = 0;
    BYTE data[1024];
    DWORD size = sizeof data;
    if (RegEnumValueA(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    std::string text = type == REG_SZ ? std::string(reinterpret_cast<char*>(data)) : "?";
    lines.push_back(path + "|" + (nameLength ? std::string(name) : "@") + "=" + text);
  }
  std::vector<std::string> subkeys;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD length = sizeof name;
    if (RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subkeys.emplace_back(name, length);
  }
  RegCloseKey(key);
  for (const std::string& sub : subkeys)
    for (std::string& line : Dump(root, path + "\\" + sub)) lines.push_back(std::move(line));
  return lines;
}

inline std::vector<std::string> Subkeys(HKEY root, const std::string& path) {
  std::vector<std::string> names;
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD length = sizeof name;
    if (RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  RegCloseKey(key);
  return names;
}
