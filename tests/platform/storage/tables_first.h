// Lays a compound file out the way many other writers do: the allocation
// table, the directory and the mini table first, then the mini stream, then
// every large stream's data in one run. Our own writer puts its tables at the
// end, so a file cut short loses tables first; a file laid out like this loses
// stream data first, which is what the truncation tests need.
//
// The copy is made from any open storage (version 3, 512-byte sectors, no
// DIFAT: files up to about 7 MB). Offsets of what was placed are reported so
// that tests can cut the bytes at meaningful places.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/combase.h"
#include "platform/comptr.h"
#include "platform/storage/storage.h"

namespace stgtest {

struct TablesFirstFile {
  std::vector<std::uint8_t> bytes;  // whole sectors
  std::size_t tablesEnd = 0;        // end of the FAT, directory and mini FAT sectors
  std::size_t miniBegin = 0, miniEnd = 0;  // the mini stream's bytes (miniEnd: its size, not padded)
  struct Extent {
    std::string path;          // "/a/b", names in UTF-8 (ASCII for the tests)
    std::size_t begin, end;    // file offsets of the stream's first byte and one past its last
  };
  std::vector<Extent> large;   // streams of 4096 bytes or more, in file order
  // One past the last byte any stream needs: a file cut here still holds
  // everything (a short last sector, as some writers leave it).
  std::size_t dataEnd = 0;
};

namespace tables_first_detail {

struct Node {
  std::u16string name;
  std::uint8_t type = 0;  // 1 storage, 2 stream, 5 root
  CLSID clsid{};
  std::vector<std::uint8_t> data;
  std::vector<std::size_t> children;
  std::uint32_t left = 0xFFFFFFFF, right = 0xFFFFFFFF, child = 0xFFFFFFFF;
  std::uint32_t start = 0xFFFFFFFE;
  std::string path;
};

inline char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }
inline bool NameLess(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return Upper(a[i]) < Upper(b[i]);
  return false;
}

// path by value: the recursion passes a node's own path while it grows the vector.
inline HRESULT Load(IStorage* stg, std::size_t at, std::string path, std::vector<Node>& nodes) {
  STATSTG self{};
  HRESULT hr = stg->Stat(&self, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  nodes[at].clsid = self.clsid;
  ComPtr<IEnumSTATSTG> e;
  hr = stg->EnumElements(0, nullptr, 0, e.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  STATSTG st{};
  ULONG got = 0;
  while (e->Next(1, &st, &got) == S_OK && got == 1) {
    Node n;
    n.name = st.pwcsName;
    CoTaskMemFree(st.pwcsName);
    n.path = path + "/" + std::string(n.name.begin(), n.name.end());
    const std::size_t id = nodes.size();
    nodes[at].children.push_back(id);
    if (st.type == STGTY_STORAGE) {
      n.type = 1;
      nodes.push_back(n);
      ComPtr<IStorage> sub;
      hr = stg->OpenStorage(nodes[id].name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                            sub.ReleaseAndGetAddressOf());
      if (FAILED(hr)) return hr;
      hr = Load(sub.Get(), id, nodes[id].path, nodes);
      if (FAILED(hr)) return hr;
    } else {
      n.type = 2;
      ComPtr<IStream> s;
      hr = stg->OpenStream(n.name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.ReleaseAndGetAddressOf());
      if (FAILED(hr)) return hr;
      n.data.resize(static_cast<std::size_t>(st.cbSize.QuadPart));
      ULONG read = 0;
      if (!n.data.empty()) {
        hr = s->Read(n.data.data(), static_cast<ULONG>(n.data.size()), &read);
        if (FAILED(hr)) return hr;
        if (read != n.data.size()) return STG_E_READFAULT;
      }
      nodes.push_back(std::move(n));
    }
  }
  return S_OK;
}

inline void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace tables_first_detail

// Copies every element under `root` into a tables-first file.
inline HRESULT MakeTablesFirst(IStorage* root, TablesFirstFile* out) {
  using namespace tables_first_detail;
  constexpr std::size_t ss = 512, per = ss / 4;
  std::vector<Node> nodes(1);
  nodes[0].name = u"Root Entry";
  nodes[0].type = 5;
  HRESULT hr = Load(root, 0, "", nodes);
  if (FAILED(hr)) return hr;
  // Siblings as a right-leaning chain in name order: a valid search tree.
  for (Node& n : nodes) {
    std::sort(n.children.begin(), n.children.end(),
              [&](std::size_t a, std::size_t b) { return NameLess(nodes[a].name, nodes[b].name); });
    if (n.children.empty()) continue;
    n.child = static_cast<std::uint32_t>(n.children[0]);
    for (std::size_t i = 0; i + 1 < n.children.size(); ++i)
      nodes[n.children[i]].right = static_cast<std::uint32_t>(n.children[i + 1]);
  }
  std::vector<std::uint8_t> mini;
  std::vector<std::uint32_t> miniFat;
  std::vector<std::size_t> large;
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    Node& n = nodes[i];
    if (n.type != 2 || n.data.empty()) continue;
    if (n.data.size() >= 4096) {
      large.push_back(i);
      continue;
    }
    const std::size_t first = mini.size() / 64, count = (n.data.size() + 63) / 64;
    n.start = static_cast<std::uint32_t>(first);
    mini.insert(mini.end(), n.data.begin(), n.data.end());
    mini.resize((first + count) * 64, 0);
    for (std::size_t k = 0; k < count; ++k)
      miniFat.push_back(k + 1 < count ? static_cast<std::uint32_t>(first + k + 1) : 0xFFFFFFFE);
  }
  auto sectors = [](std::size_t bytes) { return (bytes + ss - 1) / ss; };
  const std::size_t dirSecs = sectors(nodes.size() * 128), miniFatSecs = sectors(miniFat.size() * 4),
                    miniSecs = sectors(mini.size());
  std::size_t dataSecs = 0;
  for (std::size_t i : large) dataSecs += sectors(nodes[i].data.size());
  std::size_t fatSecs = 1;
  while (fatSecs * per < fatSecs + dirSecs + miniFatSecs + miniSecs + dataSecs) ++fatSecs;
  if (fatSecs > 109) return STG_E_MEDIUMFULL;
  const std::size_t total = fatSecs + dirSecs + miniFatSecs + miniSecs + dataSecs;
  std::vector<std::uint32_t> fat(fatSecs * per, 0xFFFFFFFF);
  std::size_t cursor = 0;
  auto take = [&](std::size_t count, std::uint32_t mark, bool chain) {
    const std::size_t first = cursor;
    for (std::size_t k = 0; k < count; ++k)
      fat[first + k] = chain ? (k + 1 < count ? static_cast<std::uint32_t>(first + k + 1) : 0xFFFFFFFE) : mark;
    cursor += count;
    return static_cast<std::uint32_t>(first);
  };
  take(fatSecs, 0xFFFFFFFD, false);
  const std::uint32_t dirFirst = take(dirSecs, 0, true);
  const std::uint32_t miniFatFirst = miniFatSecs ? take(miniFatSecs, 0, true) : 0xFFFFFFFE;
  const std::uint32_t miniFirst = miniSecs ? take(miniSecs, 0, true) : 0xFFFFFFFE;
  nodes[0].start = miniFirst;
  for (std::size_t i : large) nodes[i].start = take(sectors(nodes[i].data.size()), 0, true);

  std::vector<std::uint8_t>& b = out->bytes;
  b.assign((total + 1) * ss, 0);
  auto at = [](std::size_t sector) { return (sector + 1) * ss; };
  static const std::uint8_t kSig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(b.data(), kSig, 8);
  Put16(b, 24, 0x3E);
  Put16(b, 26, 3);
  Put16(b, 28, 0xFFFE);
  Put16(b, 30, 9);
  Put16(b, 32, 6);
  Put32(b, 44, static_cast<std::uint32_t>(fatSecs));
  Put32(b, 48, dirFirst);
  Put32(b, 56, 4096);
  Put32(b, 60, miniFatFirst);
  Put32(b, 64, static_cast<std::uint32_t>(miniFatSecs));
  Put32(b, 68, 0xFFFFFFFE);
  for (std::size_t i = 0; i < 109; ++i) Put32(b, 76 + 4 * i, i < fatSecs ? static_cast<std::uint32_t>(i) : 0xFFFFFFFF);
  for (std::size_t i = 0; i < fat.size(); ++i) Put32(b, at(0) + 4 * i, fat[i]);
  for (std::size_t i = 0; i < dirSecs * ss / 128; ++i) {
    const std::size_t p = at(dirFirst) + 128 * i;
    if (i >= nodes.size()) {
      Put32(b, p + 68, 0xFFFFFFFF), Put32(b, p + 72, 0xFFFFFFFF), Put32(b, p + 76, 0xFFFFFFFF);
      continue;
    }
    const Node& n = nodes[i];
    for (std::size_t c = 0; c < n.name.size(); ++c) Put16(b, p + 2 * c, n.name[c]);
    Put16(b, p + 64, static_cast<std::uint32_t>((n.name.size() + 1) * 2));
    b[p + 66] = n.type;
    b[p + 67] = 1;
    Put32(b, p + 68, n.left), Put32(b, p + 72, n.right), Put32(b, p + 76, n.type == 2 ? 0xFFFFFFFF : n.child);
    if (n.type != 2) {
      Put32(b, p + 80, n.clsid.Data1), Put16(b, p + 84, n.clsid.Data2), Put16(b, p + 86, n.clsid.Data3);
      std::memcpy(&b[p + 88], n.clsid.Data4, 8);
    }
    const std::size_t size = n.type == 5 ? mini.size() : (n.type == 2 ? n.data.size() : 0);
    Put32(b, p + 116, size ? n.start : (n.type == 1 ? 0 : 0xFFFFFFFE));
    Put32(b, p + 120, static_cast<std::uint32_t>(size));
  }
  for (std::size_t i = 0; i < miniFatSecs * per; ++i)
    Put32(b, at(miniFatFirst) + 4 * i, i < miniFat.size() ? miniFat[i] : 0xFFFFFFFF);
  if (miniSecs) std::memcpy(&b[at(miniFirst)], mini.data(), mini.size());
  out->tablesEnd = at(fatSecs + dirSecs + miniFatSecs);
  out->miniBegin = miniSecs ? at(miniFirst) : out->tablesEnd;
  out->miniEnd = out->miniBegin + mini.size();
  out->dataEnd = out->miniEnd;
  out->large.clear();
  for (std::size_t i : large) {
    const Node& n = nodes[i];
    std::memcpy(&b[at(n.start)], n.data.data(), n.data.size());
    out->large.push_back({n.path, at(n.start), at(n.start) + n.data.size()});
    out->dataEnd = at(n.start) + n.data.size();
  }
  return S_OK;
}

}  // namespace stgtest
