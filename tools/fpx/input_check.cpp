#include "tools/fpx/input_check.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tools/fpx/fpx_system.h"
#include "tools/fpx/image_input.h"

namespace {

constexpr uint32_t kFreeSector = 0xFFFFFFFFu;
constexpr uint32_t kLastRegular = 0xFFFFFFF9u;  // above: end of chain, FAT, DIFAT, free markers

uint32_t le32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }

bool readAt(int fd, uint64_t offset, uint8_t* out, size_t size) {
  std::string ignored;
  return FpxReadAt(fd, offset, out, size, ignored);
}

// The size the file must have: through the last sector its allocation table
// marks as used (or that holds a table sector). Reads only sectors that are
// there, so a damaged header cannot make it read or allocate much.
uint64_t neededSize(int fd, const uint8_t* header, uint64_t fileSize) {
  const uint16_t shift = static_cast<uint16_t>(header[0x1E] | header[0x1F] << 8);
  if (shift != 9 && shift != 12) return 0;  // damaged: left to the container layer
  const uint64_t sector = uint64_t{1} << shift;
  const uint64_t present = fileSize > sector ? (fileSize - sector) / sector : 0;
  uint64_t highest = 0;
  bool any = false;
  auto note = [&](uint32_t s) {
    if (s > kLastRegular) return;
    highest = any ? std::max<uint64_t>(highest, s) : s;
    any = true;
  };
  std::vector<uint32_t> fatSectors;
  for (int i = 0; i < 109; ++i) {
    const uint32_t s = le32(header + 0x4C + 4 * i);
    if (s == kFreeSector) continue;
    fatSectors.push_back(s);
  }
  // DIFAT sectors past the header, as far as they are present.
  uint32_t difat = le32(header + 0x44);
  std::vector<uint8_t> buffer(sector);
  for (uint32_t hops = 0; difat <= kLastRegular && hops < present; ++hops) {
    note(difat);
    if (difat >= present || !readAt(fd, (uint64_t{difat} + 1) * sector, buffer.data(), sector)) break;
    for (uint64_t i = 0; i + 1 < sector / 4; ++i) {
      const uint32_t s = le32(&buffer[i * 4]);
      if (s != kFreeSector) fatSectors.push_back(s);
    }
    difat = le32(&buffer[sector - 4]);
  }
  for (size_t k = 0; k < fatSectors.size(); ++k) {
    const uint32_t fat = fatSectors[k];
    note(fat);
    if (fat >= present || !readAt(fd, (uint64_t{fat} + 1) * sector, buffer.data(), sector)) continue;
    // Entry i of the k-th FAT sector describes sector k * (sector / 4) + i.
    const uint64_t base = uint64_t{k} * (sector / 4);
    for (uint64_t i = 0; i < sector / 4; ++i)
      if (le32(&buffer[i * 4]) != kFreeSector && base + i <= kLastRegular) note(static_cast<uint32_t>(base + i));
  }
  return any ? (highest + 2) * sector : sector;
}

}  // namespace

bool FpxCheckCompoundInput(const std::string& path, std::string& reason) {
  FpxFileInfo st;
  const int fd = FpxOpenInput(path, st, reason);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { FpxClose(fd); }
  } closer{fd};
  if (st.size == 0) return reason = "empty", false;
  uint8_t header[512] = {};
  const size_t got = static_cast<size_t>(std::min<uint64_t>(st.size, 512));
  if (!FpxReadAt(fd, 0, header, got, reason)) return false;
  const FpxFileKind kind = FpxDetectKind(header, got);
  if (kind != FpxFileKind::CompoundFile) {
    reason = "not a compound file";
    if (kind != FpxFileKind::Unknown) reason += std::string(" (it is ") + FpxKindName(kind) + ")";
    return false;
  }
  const uint64_t size = st.size;
  if (size < 512) return reason = "truncated (" + std::to_string(size) + " of at least 512 bytes)", false;
  const uint64_t need = neededSize(fd, header, size);
  if (need > size) return reason = "truncated (" + std::to_string(size) + " of " + std::to_string(need) + " bytes)", false;
  return true;
}
