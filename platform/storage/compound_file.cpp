/*
 * Reads and writes compound files on top of an ILockBytes byte array. A compound file has a
 * header, a sector allocation table (FAT), a mini table for small streams and a directory of named
 * entries. Load parses the header, DIFAT, FAT, mini FAT and directory into vectors and rejects
 * cycles, shared sectors and out-of-range sectors; InitNew starts an empty version 3 file instead.
 * Stream I/O follows per-entry sector chains that LoadChain loads lazily; TransferRuns maps mini
 * streams into the root entry's stream. Structural edits change only the in-memory tables and set
 * dirty_, while stream data goes to the byte array as it is written; Flush rebuilds each storage's
 * tree and rewrites the tables, directory and header. Underneath, ReadAt and WriteAt share a
 * one-block read cache and a buffer of gathered small writes.
 */
#include "platform/storage/compound_file.h"

#include "platform/combase.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace vx410::storage {
namespace {

// Load compares the file's first eight bytes against this; Flush writes it at offset 0.
constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// The header stores this many FAT sector numbers itself, starting at offset 76; any further ones
// go into chained DIFAT sectors.
constexpr std::size_t kHeaderDifat = 109;
// A version 4 header is still read as these bytes, but Flush writes it padded to a whole 4096-byte
// sector.
constexpr std::size_t kHeaderSize = 512;

// All on-disk integers are little-endian: byte 0 is the lowest.
std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t Get64(const std::uint8_t* p) { return Get32(p) | (static_cast<std::uint64_t>(Get32(p + 4)) << 32); }
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(std::uint8_t* p, std::uint64_t v) {
  Put32(p, static_cast<std::uint32_t>(v));
  Put32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// The first three GUID fields are little-endian integers; the last eight bytes are copied as they
// stand.
GUID GetGuid(const std::uint8_t* p) {
  GUID g;
  g.Data1 = Get32(p);
  g.Data2 = Get16(p + 4);
  g.Data3 = Get16(p + 6);
  std::memcpy(g.Data4, p + 8, 8);
  return g;
}
void PutGuid(std::uint8_t* p, const GUID& g) {
  Put32(p, g.Data1);
  Put16(p + 4, g.Data2);
  Put16(p + 6, g.Data3);
  std::memcpy(p + 8, g.Data4, 8);
}
FILETIME GetTime(const std::uint8_t* p) { return FILETIME{Get32(p), Get32(p + 4)}; }
void PutTime(std::uint8_t* p, const FILETIME& t) {
  Put32(p, t.dwLowDateTime);
  Put32(p + 4, t.dwHighDateTime);
}

// Returns the current wall-clock time as a FILETIME, split into its low and high 32-bit halves.
FILETIME Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // 100 ns units since 1601-01-01.
  std::uint64_t v = (static_cast<std::uint64_t>(ts.tv_sec) + 11644473600ull) * 10000000ull +
                    static_cast<std::uint64_t>(ts.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// Upper-casing for name order: ASCII, Latin-1, Greek and Cyrillic letters.
char16_t Upper(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c < 0x80) return c;
  // Latin-1 lower-case letters sit 0x20 above their capitals. 0xF7 is skipped because it is not a
  // letter, and 0xFF has its capital outside Latin-1.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  // Greek lower case maps down by 0x20. Final sigma (0x3C2) is left as it is.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
  // The Cyrillic range 0x450–0x45F has its capitals at 0x400–0x40F, so the step is 0x50, not 0x20.
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  return c;
}

// Sector lists of one structure must not repeat a sector (a repeat is a
// cycle or a shared sector). Linear in the list length.
bool HasDuplicates(const std::vector<std::uint32_t>& v) {
  // An empty list gives top 0 and takes the sorting branch, which finds no duplicate.
  const std::uint32_t top = v.empty() ? 0 : *std::max_element(v.begin(), v.end());
  // A mark table only when it is small next to the list; sorting otherwise.
  if (v.size() < 64 || top / 16 > v.size()) {
    std::vector<std::uint32_t> c(v);
    std::sort(c.begin(), c.end());
    return std::adjacent_find(c.begin(), c.end()) != c.end();
  }
  // Example: 100 entries with a largest value of 1000 gives 1000 / 16 = 62, which is not above
  // 100, so a 1001-entry bit table is used. A largest value of 5000 gives 312, and the list is
  // sorted instead.
  std::vector<bool> seen(static_cast<std::size_t>(top) + 1);
  for (std::uint32_t s : v) {
    if (seen[s]) return true;
    seen[s] = true;
  }
  return false;
}

}  // namespace

// Orders by length first and only then by upper-cased characters, so "Z" sorts before "AB". Find,
// AddEntry, RenameEntry and LoadDirectory all keep children sorted by this order.
int CompareNames(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = Upper(a[i]), y = Upper(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// A name must have 1 to kMaxNameLength characters and must not contain '/', '\\', ':', '!' or a
// null character.
bool IsValidElementName(const std::u16string& name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  for (char16_t c : name) {
    if (c == u'/' || c == u'\\' || c == u':' || c == u'!' || c == 0) return false;
  }
  return true;
}

// The byte array gains a reference here, and the destructor releases it.
CompoundFile::CompoundFile(ILockBytes* bytes, bool writable) : bytes_(bytes), writable_(writable) {
  bytes_->AddRef();
}

// A pending write is sent only through Flush. unlink runs after Release, so the byte array no
// longer holds the file when it is removed.
CompoundFile::~CompoundFile() {
  if (deletePath_.empty()) Flush();  // a file removed anyway needs no final write
  bytes_->Release();
  if (!deletePath_.empty()) unlink(deletePath_.c_str());
}

// Gathered writes go out first, so a read always sees them.
HRESULT CompoundFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
  HRESULT hr = WritePending();
  if (FAILED(hr)) return hr;
  auto* out = static_cast<std::uint8_t*>(buffer);
  // Small reads (property sets and CompObj streams read a few bytes at a
  // time) come from one cached block of the file.
  if (count > 0 && count <= kCacheBlock / 2) {
    // The read is served from the cache only if it lies wholly inside the block that holds its
    // first byte; a read that crosses a block boundary falls through to the direct loop.
    const std::uint64_t block = offset / kCacheBlock * kCacheBlock;
    if (offset + count <= block + kCacheBlock) {
      if (cacheOffset_ != block || cache_.empty()) {
        // Not past the file's known end: some byte arrays (Wine's on
        // HGLOBAL) fail a read that runs past their end.
        std::size_t want = kCacheBlock;
        // knownEnd_ counts only when it lies inside this block; a knownEnd_ at or before the block
        // start leaves want at a full block.
        if (knownEnd_ > block && knownEnd_ - block < want) want = static_cast<std::size_t>(knownEnd_ - block);
        cache_.resize(want);
        ULONG got = 0;
        ULARGE_INTEGER pos;
        pos.QuadPart = block;
        hr = bytes_->ReadAt(pos, cache_.data(), static_cast<ULONG>(want), &got);
        if (FAILED(hr) || got > want) {
          cache_.clear();
          return FAILED(hr) ? hr : STG_E_READFAULT;
        }
        // A short read near the end of the file leaves a cache smaller than a block. The next
        // check rejects any request that reaches past the bytes actually cached.
        cache_.resize(got);
        cacheOffset_ = block;
      }
      if (offset + count > cacheOffset_ + cache_.size()) return STG_E_DOCFILECORRUPT;
      std::memcpy(out, cache_.data() + (offset - cacheOffset_), count);
      return S_OK;
    }
  }
  while (count > 0) {
    // Reads go in chunks of at most 1 GiB so that each count fits in a ULONG.
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(count, 1u << 30));
    ULONG got = 0;
    ULARGE_INTEGER pos;
    pos.QuadPart = offset;
    hr = bytes_->ReadAt(pos, out, chunk, &got);
    if (FAILED(hr)) return hr;
    if (got > chunk) return STG_E_READFAULT;
    // Every byte asked for lies inside a table or a stream's size: missing
    // bytes mean the file was cut short, never zeros.
    if (got < chunk) return STG_E_DOCFILECORRUPT;
    out += got;
    offset += got;
    count -= got;
  }
  return S_OK;
}

// Small writes that continue the previous one are gathered (up to
// kPendingLimit bytes) and go to the byte array in one call: a stream written in small
// pieces costs few large writes. Any read, a write elsewhere, and Flush send
// them first; a failure of the gathered write is the result of that call.
HRESULT CompoundFile::WriteAt(std::uint64_t offset, const void* data, std::size_t count) {
  const auto* in = static_cast<const std::uint8_t*>(data);
  if (count == 0) return S_OK;
  cache_.clear();  // the cached block may hold what this replaces
  // Whether the write continues the pending one must be decided before any call that could empty
  // pending_.
  const bool continues = !pending_.empty() && offset == pendingOffset_ + pending_.size();
  // Large writes cost more to copy than the calls they would save.
  if (count >= kGatherBelow) {
    // Pending bytes go out before this write, so the writes reach the byte array in the order they
    // were made, even where they overlap.
    HRESULT hr = WritePending();
    if (FAILED(hr)) return hr;
    return WriteThrough(offset, in, count);
  }
  if (continues && pending_.size() + count <= kPendingLimit) {
    pending_.insert(pending_.end(), in, in + count);
    knownEnd_ = std::max(knownEnd_, offset + count);
    return S_OK;
  }
  HRESULT hr = WritePending();
  if (FAILED(hr)) return hr;
  // The buffer is reserved once at kPendingLimit, so later appends up to the limit do not
  // reallocate.
  if (pending_.capacity() < kPendingLimit) pending_.reserve(kPendingLimit);
  pending_.assign(in, in + count);
  pendingOffset_ = offset;
  knownEnd_ = std::max(knownEnd_, offset + count);
  return S_OK;
}

// pending_ is emptied even when the write fails. The failure is returned once, to the call that
// triggered the send.
HRESULT CompoundFile::WritePending() {
  if (pending_.empty()) return S_OK;
  const HRESULT hr = WriteThrough(pendingOffset_, pending_.data(), pending_.size());
  pending_.clear();
  return hr;
}

// Writes in chunks of at most 1 GiB; anything short of a full chunk is a write fault. knownEnd_
// advances after each chunk that succeeds.
HRESULT CompoundFile::WriteThrough(std::uint64_t offset, const std::uint8_t* in, std::size_t count) {
  while (count > 0) {
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(count, 1u << 30));
    ULONG put = 0;
    ULARGE_INTEGER pos;
    pos.QuadPart = offset;
    HRESULT hr = bytes_->WriteAt(pos, in, chunk, &put);
    if (FAILED(hr)) return hr;
    if (put != chunk) return STG_E_WRITEFAULT;
    in += put;
    offset += put;
    count -= put;
    knownEnd_ = std::max(knownEnd_, offset);
  }
  return S_OK;
}

// Tests whether one byte at offset can be read. ProbeSize uses it to measure the readable length.
bool CompoundFile::Readable(std::uint64_t offset) {
  std::uint8_t b = 0;
  ULONG got = 0;
  ULARGE_INTEGER pos;
  pos.QuadPart = offset;
  return SUCCEEDED(bytes_->ReadAt(pos, &b, 1, &got)) && got == 1;
}

// Doubles hi until a byte fails to read, up to 2^40, then bisects. Example with 5 readable bytes:
// hi grows 2, 4, 8 (byte 7 fails). mid 6 fails, so hi becomes 6; mid 5 succeeds, so lo becomes 5;
// the result is 5.
std::uint64_t CompoundFile::ProbeSize() {
  if (!Readable(0)) return 0;
  std::uint64_t lo = 1, hi = 2;  // bytes [0, lo) readable; byte hi - 1 is not known to be
  while (hi < (std::uint64_t{1} << 40) && Readable(hi - 1)) {
    lo = hi;
    hi *= 2;
  }
  while (hi - lo > 1) {
    std::uint64_t mid = lo + (hi - lo) / 2;
    if (Readable(mid - 1)) lo = mid;
    else hi = mid;
  }
  // If doubling stopped at the 2^40 cap, hi - 1 may still be readable, so it is checked once more.
  return Readable(hi - 1) ? hi : lo;
}

// Follows a table chain to its end. Chains are never longer than the table, so
// a longer walk is a cycle; every sector must lie inside the table and below
// limit.
HRESULT CompoundFile::ReadChain(const std::vector<std::uint32_t>& table, std::uint32_t start, std::uint64_t limit,
                                std::vector<std::uint32_t>* chain) const {
  // A start of kEndOfChain gives an empty chain and S_OK.
  chain->clear();
  std::uint32_t s = start;
  while (s != kEndOfChain) {
    if (s >= table.size() || s >= limit) return STG_E_DOCFILECORRUPT;
    if (chain->size() >= table.size()) return STG_E_DOCFILECORRUPT;
    chain->push_back(s);
    s = table[s];
  }
  if (HasDuplicates(*chain)) return STG_E_DOCFILECORRUPT;
  return S_OK;
}

// Order matters: the header gives the FAT locations, the FAT gives the directory and mini FAT
// chains, and the directory tree must be linked before the root's chain (the mini stream) can be
// loaded.
HRESULT CompoundFile::Load() {
  STATSTG st{};
  HRESULT hr = bytes_->Stat(&st, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  CoTaskMemFree(st.pwcsName);  // a byte array may ignore STATFLAG_NONAME
  std::uint64_t fileSize = st.cbSize.QuadPart;
  // Some byte arrays report only what was written through them, not what
  // their buffer already holds; then the readable length is measured.
  if (fileSize < kHeaderSize) fileSize = std::max(fileSize, ProbeSize());
  knownEnd_ = fileSize;
  std::uint8_t h[kHeaderSize] = {};
  // A file too short to hold the signature, or one without it, is reported as not being a compound
  // file at all, rather than as a damaged one.
  if (fileSize < sizeof kSignature) return STG_E_FILEALREADYEXISTS;
  hr = ReadAt(0, h, static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kHeaderSize)));
  if (FAILED(hr)) return hr;
  if (std::memcmp(h, kSignature, sizeof kSignature) != 0) return STG_E_FILEALREADYEXISTS;
  // A file with the signature but shorter than a full header is treated as a damaged header.
  if (fileSize < kHeaderSize) return STG_E_INVALIDHEADER;

  const std::uint16_t major = Get16(h + 26);
  const std::uint16_t byteOrder = Get16(h + 28);
  const std::uint16_t shift = Get16(h + 30);
  const std::uint16_t miniShift = Get16(h + 32);
  const std::uint32_t numFat = Get32(h + 44);
  const std::uint32_t firstDir = Get32(h + 48);
  const std::uint32_t cutoff = Get32(h + 56);
  const std::uint32_t firstMiniFat = Get32(h + 60);
  const std::uint32_t firstDifat = Get32(h + 68);
  const std::uint32_t numDifat = Get32(h + 72);
  if (byteOrder != 0xFFFE) return STG_E_INVALIDHEADER;
  // Only two layouts are accepted: version 3 with 512-byte sectors (1 << 9) or version 4 with
  // 4096-byte sectors (1 << 12).
  if (!((major == 3 && shift == 9) || (major == 4 && shift == 12))) return STG_E_INVALIDHEADER;
  // Mini sectors must be 64 bytes (1 << 6), and the cutoff must equal the one this code uses when
  // it writes.
  if (miniShift != 6 || cutoff != kMiniCutoff) return STG_E_INVALIDHEADER;
  major_ = major;
  sectorShift_ = shift;
  const std::uint32_t ss = sectorSize();
  const std::uint32_t perSector = ss / 4;
  if (fileSize < ss) return STG_E_INVALIDHEADER;
  // This counts the sectors after the header sector, rounding up a partial last one. Example: 2600
  // bytes with 512-byte sectors gives (2088 + 511) / 512 = 5.
  const std::uint64_t fileSectors = (fileSize - ss + ss - 1) / ss;
  fileSectorsAtLoad_ = fileSectors;
  knownEnd_ = fileSize;
  // Every FAT or DIFAT sector occupies a file sector, so counts above fileSectors cannot be right.
  // This also bounds the loops below.
  if (numFat == 0 || numFat > fileSectors || numDifat > fileSectors) return STG_E_DOCFILECORRUPT;

  // FAT sector locations: 109 in the header, the rest in the DIFAT chain.
  fatSectors_.clear();
  for (std::size_t i = 0; i < kHeaderDifat && fatSectors_.size() < numFat; ++i) {
    fatSectors_.push_back(Get32(h + 76 + 4 * i));
  }
  std::vector<std::uint8_t> sector(ss);
  std::uint32_t next = firstDifat;
  // Each DIFAT sector holds perSector - 1 FAT sector numbers, and its last slot links to the next
  // DIFAT sector. Example with 512-byte sectors and numFat 300: 109 come from the header, 127 from
  // the first DIFAT sector and 64 from the second.
  for (std::uint32_t i = 0; i < numDifat && fatSectors_.size() < numFat; ++i) {
    if (next >= fileSectors) return STG_E_DOCFILECORRUPT;
    difatSectors_.push_back(next);
    hr = ReadAt(SectorOffset(next), sector.data(), ss);
    if (FAILED(hr)) return hr;
    for (std::uint32_t k = 0; k + 1 < perSector && fatSectors_.size() < numFat; ++k) {
      fatSectors_.push_back(Get32(sector.data() + 4 * k));
    }
    next = Get32(sector.data() + 4 * (perSector - 1));
  }
  if (fatSectors_.size() < numFat) return STG_E_DOCFILECORRUPT;
  if (HasDuplicates(difatSectors_) || HasDuplicates(fatSectors_)) return STG_E_DOCFILECORRUPT;

  // The table has perSector entries per FAT sector. Entries are ordered by the position of their
  // FAT sector in fatSectors_, not by the sector's place in the file.
  fat_.assign(static_cast<std::size_t>(numFat) * perSector, kFreeSect);
  for (std::uint32_t s : fatSectors_)
    if (s >= fileSectors || s >= fat_.size()) return STG_E_DOCFILECORRUPT;
  // One read per run of adjacent FAT sectors (at most 1 MB at a time).
  std::vector<std::uint8_t> run;
  for (std::size_t i = 0; i < fatSectors_.size();) {
    // A run stops where the next FAT sector is not adjacent or where the read would pass 1 MiB:
    // 2048 sectors of 512 bytes, or 256 of 4096.
    std::size_t n = 1;
    while (i + n < fatSectors_.size() && fatSectors_[i + n] == fatSectors_[i] + n && (n + 1) * ss <= (1u << 20)) ++n;
    run.resize(n * ss);
    hr = ReadAt(SectorOffset(fatSectors_[i]), run.data(), run.size());
    if (FAILED(hr)) return hr;
    for (std::size_t k = 0; k < n * perSector; ++k) fat_[i * perSector + k] = Get32(run.data() + 4 * k);
    i += n;
  }
  // Sloppy writers sometimes leave the table's own sectors marked free; never
  // hand them out as data.
  // A FAT must describe its own sectors and those of the DIFAT.
  for (std::uint32_t s : fatSectors_) fat_[s] = kFatSect;
  for (std::uint32_t s : difatSectors_) {
    if (s >= fat_.size()) return STG_E_DOCFILECORRUPT;
    fat_[s] = kDifSect;
  }

  // The directory must be a valid chain with at least one sector, since entry 0 must be the root.
  hr = ReadChain(fat_, firstDir, fileSectors, &dirChain_);
  if (FAILED(hr)) return hr;
  if (dirChain_.empty()) return STG_E_DOCFILECORRUPT;
  // A file with no mini FAT keeps miniFatChain_ empty, so miniFat_ stays empty too.
  if (firstMiniFat != kEndOfChain) {
    hr = ReadChain(fat_, firstMiniFat, fileSectors, &miniFatChain_);
    if (FAILED(hr)) return hr;
  }

  // One directory sector holds this many fixed-size entries, and dir_ gets that many slots per
  // sector in the chain.
  const std::uint32_t perDirSector = ss / kDirEntrySize;
  dir_.assign(dirChain_.size() * perDirSector, DirEntry{});
  for (std::size_t i = 0; i < dirChain_.size(); ++i) {
    hr = ReadAt(SectorOffset(dirChain_[i]), sector.data(), ss);
    if (FAILED(hr)) return hr;
    for (std::uint32_t k = 0; k < perDirSector; ++k) {
      const std::uint8_t* p = sector.data() + k * kDirEntrySize;
      DirEntry& e = dir_[i * perDirSector + k];
      const std::uint16_t nameBytes = Get16(p + 64);
      const std::uint8_t type = p[66];
      // Only the on-disk type codes that EntryType mirrors are kept; any other code makes the slot
      // empty.
      e.type = (type == 1 || type == 2 || type == 5) ? static_cast<EntryType>(type) : EntryType::kEmpty;
      // A malformed entry counts as free; reaching it through the tree is corruption.
      if (nameBytes > 64 || (nameBytes & 1)) e.type = EntryType::kEmpty;
      // nameBytes counts the terminating null, so c + 1 < nameBytes / 2 reads the characters
      // before it. Example: "Root Entry" is stored with nameBytes 22 and yields 10 characters. An
      // embedded null ends the name early.
      for (std::uint16_t c = 0; e.type != EntryType::kEmpty && c + 1 < nameBytes / 2; ++c) {
        char16_t ch = Get16(p + 2 * c);
        if (ch == 0) break;
        e.name.push_back(ch);
      }
      e.left = Get32(p + 68);
      e.right = Get32(p + 72);
      e.child = Get32(p + 76);
      e.clsid = GetGuid(p + 80);
      e.stateBits = Get32(p + 96);
      e.ctime = GetTime(p + 100);
      e.mtime = GetTime(p + 108);
      e.start = Get32(p + 116);
      // Version 3 reads only the low 32 bits of the size field; version 4 reads all 64.
      e.size = major_ == 3 ? Get32(p + 120) : Get64(p + 120);
    }
  }
  // Entry 0 must be the root; LoadDirectory starts its walk there.
  if (dir_[0].type != EntryType::kRoot) return STG_E_DOCFILECORRUPT;

  miniFat_.clear();
  miniFat_.reserve(miniFatChain_.size() * perSector);
  for (std::uint32_t s : miniFatChain_) {
    hr = ReadAt(SectorOffset(s), sector.data(), ss);
    if (FAILED(hr)) return hr;
    for (std::uint32_t k = 0; k < perSector; ++k) miniFat_.push_back(Get32(sector.data() + 4 * k));
  }
  hr = LoadDirectory();
  if (FAILED(hr)) return hr;
  // The root's chain is loaded at once, because every mini-stream read and write goes through it.
  return LoadChain(0);
}

// Walks every storage's tree once. Any well-formed binary tree is accepted; an
// entry reached twice (a loop or a shared subtree) is corruption.
HRESULT CompoundFile::LoadDirectory() {
  // Each stack item carries the storage that owns the entry. Left and right siblings keep the same
  // parent; a storage's child gets that storage as its parent. The root is marked as seen from the
  // start, so any link back to it is corruption.
  const std::size_t n = dir_.size();
  std::vector<std::uint8_t> seen(n, 0);
  seen[0] = 1;
  struct Item {
    std::uint32_t id, parent;
  };
  std::vector<Item> stack;
  if (dir_[0].child != kNoStream) stack.push_back({dir_[0].child, 0});
  while (!stack.empty()) {
    Item it = stack.back();
    stack.pop_back();
    if (it.id >= n || seen[it.id]) return STG_E_DOCFILECORRUPT;
    seen[it.id] = 1;
    DirEntry& e = dir_[it.id];
    // Reaching a root, empty or malformed entry through a link is corruption, as is reaching an
    // unnamed entry.
    if (e.type != EntryType::kStream && e.type != EntryType::kStorage) return STG_E_DOCFILECORRUPT;
    if (e.name.empty()) return STG_E_DOCFILECORRUPT;
    e.parent = it.parent;
    dir_[it.parent].children.push_back(it.id);
    if (e.left != kNoStream) stack.push_back({e.left, it.parent});
    if (e.right != kNoStream) stack.push_back({e.right, it.parent});
    if (e.type == EntryType::kStorage && e.child != kNoStream) stack.push_back({e.child, it.id});
  }
  for (std::size_t i = 1; i < n; ++i) {
    if (!seen[i]) dir_[i] = DirEntry{};  // unreachable: free for reuse
  }
  // Children are sorted once here, so Find and AddEntry can binary-search them. The on-disk tree
  // shape is discarded; Flush rebuilds it.
  for (DirEntry& e : dir_) {
    std::sort(e.children.begin(), e.children.end(),
              [this](std::uint32_t a, std::uint32_t b) { return CompareNames(dir_[a].name, dir_[b].name) < 0; });
    // Storages own no stream data, so any start and size on disk are dropped. Flush writes zeros
    // for them.
    if (e.type == EntryType::kStorage) {
      e.start = kEndOfChain;
      e.size = 0;
    }
  }
  return S_OK;
}

// Loads each entry's chain at most once; chainLoaded caches the result. On failure the entry stays
// unloaded, and a later call tries again.
HRESULT CompoundFile::LoadChain(std::uint32_t id) {
  DirEntry& e = dir_[id];
  if (e.chainLoaded) return S_OK;
  const bool mini = IsMini(id, e.size);
  const std::uint64_t unit = mini ? kMiniSectorSize : sectorSize();
  const std::vector<std::uint32_t>& table = mini ? miniFat_ : fat_;
  // need is the number of sectors the size covers, rounded up. Example: 1000 bytes in 64-byte mini
  // sectors needs 16.
  const std::uint64_t need = (e.size + unit - 1) / unit;
  if (need > table.size()) return STG_E_DOCFILECORRUPT;
  std::uint64_t limit = fat_.size();
  // Mini sectors must lie inside the mini stream the root holds. Example: a root size of 640
  // allows mini sectors 0 to 9.
  if (mini) limit = (dir_[0].size + kMiniSectorSize - 1) / kMiniSectorSize;
  e.chain.clear();
  e.chain.reserve(static_cast<std::size_t>(need));
  std::uint32_t s = e.start;
  // Only the sectors the size needs are followed; a longer chain's tail is
  // left alone.
  while (e.chain.size() < need) {
    if (s >= table.size() || s >= limit) return STG_E_DOCFILECORRUPT;
    // The bytes the size needs from this sector must be in the file: a file
    // cut short is found when the stream is opened, not read as zeros.
    if (!mini) {
      // Only the bytes of the last sector that the size uses must exist. Example: size 1300 with
      // 512-byte sectors needs 276 bytes of the third sector.
      const std::uint64_t used = std::min<std::uint64_t>(unit, e.size - e.chain.size() * unit);
      if (SectorOffset(s) + used > knownEnd_) {
        e.chain.clear();
        return STG_E_DOCFILECORRUPT;
      }
    }
    e.chain.push_back(s);
    s = table[s];
  }
  if (HasDuplicates(e.chain)) {
    e.chain.clear();
    return STG_E_DOCFILECORRUPT;
  }
  e.chainLoaded = true;
  return S_OK;
}

// Starts an empty version 3 file with 512-byte sectors and only a root entry. Flush then writes
// the header, the first FAT sector and the directory to the byte array.
HRESULT CompoundFile::InitNew() {
  major_ = 3;
  sectorShift_ = 9;
  dir_.assign(1, DirEntry{});
  DirEntry& root = dir_[0];
  root.name = u"Root Entry";
  root.type = EntryType::kRoot;
  root.chainLoaded = true;
  dirty_ = true;
  return Flush();
}

// Version 3 is limited by its 32-bit size field. Version 4 allows kMaxRegSect sectors of 4096
// bytes.
std::uint64_t CompoundFile::MaxStreamSize() const {
  return major_ == 3 ? 0xFFFFFFFFull : (static_cast<std::uint64_t>(kMaxRegSect) << 12);
}

// Binary search over the storage's children; this relies on them being kept sorted by
// CompareNames. Returns kNoStream if no child matches.
std::uint32_t CompoundFile::Find(std::uint32_t storage, const std::u16string& name) const {
  const auto& kids = dir_[storage].children;
  auto it = std::lower_bound(kids.begin(), kids.end(), name, [this](std::uint32_t a, const std::u16string& n) {
    return CompareNames(dir_[a].name, n) < 0;
  });
  if (it != kids.end() && CompareNames(dir_[*it].name, name) == 0) return *it;
  return kNoStream;
}

HRESULT CompoundFile::AddEntry(std::uint32_t storage, const std::u16string& name, EntryType type, std::uint32_t* id) {
  std::uint32_t slot = kNoStream;
  // The search starts at slot 1 or later, so the root slot is never reused. A free slot still held
  // open is skipped, so its old users keep a distinct entry.
  for (std::size_t i = std::max<std::size_t>(dirFreeHint_, 1); i < dir_.size(); ++i) {
    if (dir_[i].type == EntryType::kEmpty && dir_[i].openCount == 0) {
      slot = static_cast<std::uint32_t>(i);
      break;
    }
  }
  if (slot == kNoStream) {
    // Once the directory holds kMaxRegSect entries it cannot grow, and the call fails with
    // STG_E_MEDIUMFULL.
    if (dir_.size() >= kMaxRegSect) return STG_E_MEDIUMFULL;
    slot = static_cast<std::uint32_t>(dir_.size());
    // Grows by one directory sector's worth of empty entries. The first new one is taken, and the
    // rest are found by later scans.
    dir_.resize(dir_.size() + sectorSize() / kDirEntrySize);
  }
  dirFreeHint_ = slot + 1;
  DirEntry& e = dir_[slot];
  // The slot keeps its generation count, plus one, so the new entry differs from whatever occupied
  // the slot before.
  std::uint32_t gen = e.generation;
  e = DirEntry{};
  e.generation = gen + 1;
  e.name = name;
  e.type = type;
  e.parent = storage;
  e.chainLoaded = true;
  // Only storages get timestamps; Flush writes none for streams.
  if (type == EntryType::kStorage) e.ctime = e.mtime = Now();
  auto& kids = dir_[storage].children;
  auto pos = std::lower_bound(kids.begin(), kids.end(), name, [this](std::uint32_t a, const std::u16string& n) {
    return CompareNames(dir_[a].name, n) < 0;
  });
  // The new id is inserted at its sorted position, keeping the children in CompareNames order.
  kids.insert(pos, slot);
  Touch(storage);
  dirty_ = true;
  *id = slot;
  return S_OK;
}

// Only a storage gets a new mtime; for a stream this only marks the file dirty.
void CompoundFile::Touch(std::uint32_t id) {
  if (dir_[id].type == EntryType::kStorage) dir_[id].mtime = Now();
  dirty_ = true;
}

// Rejects the root and out-of-range ids. The entry is detached from its parent, then its whole
// subtree is freed depth-first.
HRESULT CompoundFile::RemoveEntry(std::uint32_t id) {
  if (id == 0 || id >= dir_.size()) return STG_E_INVALIDPARAMETER;
  std::uint32_t parent = dir_[id].parent;
  auto& kids = dir_[parent].children;
  kids.erase(std::remove(kids.begin(), kids.end(), id), kids.end());
  std::vector<std::uint32_t> work{id};
  while (!work.empty()) {
    std::uint32_t cur = work.back();
    work.pop_back();
    DirEntry& e = dir_[cur];
    for (std::uint32_t c : e.children) work.push_back(c);
    if (e.type == EntryType::kStream) {
      // A damaged chain cannot be freed; its sectors stay allocated.
      if (SUCCEEDED(LoadChain(cur))) FreeChain(cur);
    }
    // generation and openCount survive the reset, so open handles still see the slot as in use and
    // can tell it has changed.
    std::uint32_t gen = e.generation;
    std::uint32_t open = e.openCount;
    e = DirEntry{};
    e.generation = gen + 1;
    e.openCount = open;
    // A slot still open elsewhere is skipped now and found again after a reload.
    if (open == 0) dirFreeHint_ = std::min<std::size_t>(dirFreeHint_, cur);
  }
  Touch(parent);
  return S_OK;
}

// Renaming removes the id from the parent's children and reinserts it under the new name, keeping
// the order Find relies on. The name is not checked here.
HRESULT CompoundFile::RenameEntry(std::uint32_t id, const std::u16string& newName) {
  std::uint32_t parent = dir_[id].parent;
  auto& kids = dir_[parent].children;
  kids.erase(std::remove(kids.begin(), kids.end(), id), kids.end());
  dir_[id].name = newName;
  auto pos = std::lower_bound(kids.begin(), kids.end(), newName, [this](std::uint32_t a, const std::u16string& n) {
    return CompareNames(dir_[a].name, n) < 0;
  });
  kids.insert(pos, id);
  Touch(parent);
  return S_OK;
}

// Scans forward from freeHint_. A found sector is marked as a chain end, so the caller can link it
// or use it as a one-sector chain.
HRESULT CompoundFile::AllocSector(std::uint32_t* sector) {
  const std::uint32_t perSector = sectorSize() / 4;
  for (;;) {
    while (freeHint_ < fat_.size()) {
      if (fat_[freeHint_] == kFreeSect) {
        fat_[freeHint_] = kEndOfChain;
        *sector = static_cast<std::uint32_t>(freeHint_++);
        return S_OK;
      }
      ++freeHint_;
    }
    // The table is full: new FAT sectors go at the first sectors they describe.
    // They come in batches that grow with the file, so that large streams get
    // long runs of contiguous sectors.
    const std::size_t s = fat_.size();
    // Example: with 40 FAT sectors, batch is 10, adding 10 × perSector entries. With 1 FAT sector,
    // 1 / 4 = 0 is clamped up to 1.
    const std::size_t batch = std::clamp<std::size_t>(fatSectors_.size() / 4, 1, 64);
    if (s + batch * perSector > kMaxRegSect) return STG_E_MEDIUMFULL;
    fat_.resize(s + batch * perSector, kFreeSect);
    std::size_t next = s;
    for (std::size_t k = 0; k < batch; ++k) {
      // Each new FAT sector takes the first slot it describes, so the table covers its own
      // sectors. The loop then retries the scan, which now finds free slots after them.
      fat_[next] = kFatSect;
      fatSectors_.push_back(static_cast<std::uint32_t>(next++));
    }
    // The header holds 109 FAT sector numbers and each DIFAT sector perSector - 1 more. Once
    // fatSectors_ passes that, the next free slots become DIFAT sectors.
    while (fatSectors_.size() > kHeaderDifat + difatSectors_.size() * (perSector - 1)) {
      fat_[next] = kDifSect;
      difatSectors_.push_back(static_cast<std::uint32_t>(next++));
    }
    dirty_ = true;
  }
}

// Takes the first free mini FAT entry from miniFreeHint_, or appends one. The root's stream is
// then grown, if needed, to contain the mini sector.
HRESULT CompoundFile::AllocMiniSector(std::uint32_t* sector) {
  std::uint32_t m = kNoStream;
  while (miniFreeHint_ < miniFat_.size()) {
    if (miniFat_[miniFreeHint_] == kFreeSect) {
      m = static_cast<std::uint32_t>(miniFreeHint_++);
      break;
    }
    ++miniFreeHint_;
  }
  if (m == kNoStream) {
    if (miniFat_.size() >= kMaxRegSect) return STG_E_MEDIUMFULL;
    m = static_cast<std::uint32_t>(miniFat_.size());
    miniFat_.push_back(kFreeSect);
    miniFreeHint_ = miniFat_.size();
  }
  // The mini stream must reach the new mini sector.
  const std::uint64_t need = (static_cast<std::uint64_t>(m) + 1) * kMiniSectorSize;
  // Example: mini sector 9 needs 640 bytes of mini stream. With 512-byte sectors the root's chain
  // grows to 2 sectors.
  if (dir_[0].size < need) {
    HRESULT hr = ResizeChain(0, need, false);
    if (FAILED(hr)) return hr;
    dir_[0].size = need;
  }
  // The entry is claimed only after the mini stream has grown, so a failed growth leaves it free.
  miniFat_[m] = kEndOfChain;
  *sector = m;
  return S_OK;
}

// The table is chosen by the entry's current size, so this must run before that size changes. The
// entry is left empty, with size 0.
void CompoundFile::FreeChain(std::uint32_t id) {
  DirEntry& e = dir_[id];
  const bool mini = IsMini(id, e.size);
  for (std::uint32_t s : e.chain) {
    if (mini) {
      miniFat_[s] = kFreeSect;
      miniFreeHint_ = std::min<std::size_t>(miniFreeHint_, s);
    } else {
      fat_[s] = kFreeSect;
      freeHint_ = std::min<std::size_t>(freeHint_, s);
    }
  }
  e.chain.clear();
  e.start = kEndOfChain;
  e.size = 0;
  dirty_ = true;
}

// The caller must pass the same mini choice the stream is stored with, and must set the size
// itself; this only changes the chain and its table links.
HRESULT CompoundFile::ResizeChain(std::uint32_t id, std::uint64_t size, bool mini) {
  const std::uint64_t unit = mini ? kMiniSectorSize : sectorSize();
  const std::uint64_t need = (size + unit - 1) / unit;
  DirEntry& e = dir_[id];
  std::vector<std::uint32_t>& table = mini ? miniFat_ : fat_;
  if (e.chain.size() > need) {
    while (e.chain.size() > need) {
      std::uint32_t s = e.chain.back();
      e.chain.pop_back();
      table[s] = kFreeSect;
      if (mini) miniFreeHint_ = std::min<std::size_t>(miniFreeHint_, s);
      else freeHint_ = std::min<std::size_t>(freeHint_, s);
    }
    // After shrinking, the new last sector is ended, or the start is cleared when nothing remains.
    if (e.chain.empty()) e.start = kEndOfChain;
    else table[e.chain.back()] = kEndOfChain;
  }
  // Appending streams grow a little at a time: room grows geometrically, so
  // the sector list is not copied on every append.
  if (need > e.chain.capacity())
    e.chain.reserve(std::max(static_cast<std::size_t>(need), e.chain.capacity() * 2));
  // Each new sector is linked from the current tail. A failed allocation leaves the sectors linked
  // so far in place.
  while (e.chain.size() < need) {
    std::uint32_t s = 0;
    HRESULT hr = mini ? AllocMiniSector(&s) : AllocSector(&s);
    if (FAILED(hr)) return hr;
    if (e.chain.empty()) e.start = s;
    else table[e.chain.back()] = s;
    table[s] = kEndOfChain;
    e.chain.push_back(s);
  }
  dirty_ = true;
  return S_OK;
}

// Contiguous sectors are merged into one byte-array call. A mini stream is read through the root
// entry: mini sector m lies at byte m × 64 of the root's stream.
HRESULT CompoundFile::TransferRuns(std::uint32_t id, std::uint64_t offset, std::uint8_t* buffer, std::size_t count,
                                   bool write) {
  DirEntry& e = dir_[id];
  const bool mini = IsMini(id, e.size);
  const std::uint64_t unit = mini ? kMiniSectorSize : sectorSize();
  std::uint64_t index = offset / unit;
  std::uint64_t within = offset % unit;
  while (count > 0) {
    if (index >= e.chain.size()) return STG_E_DOCFILECORRUPT;
    const std::uint32_t first = e.chain[static_cast<std::size_t>(index)];
    // Example: chain [7, 8, 9, 20], 64-byte units, offset 100, count 150. The first pass covers
    // sectors 8 and 9 from byte 36, which is 92 bytes; the second pass reads 58 bytes from sector
    // 20.
    std::uint64_t run = 1;
    while (index + run < e.chain.size() && run * unit < within + count &&
           e.chain[static_cast<std::size_t>(index + run)] == first + run) {
      ++run;
    }
    const std::size_t bytes = static_cast<std::size_t>(std::min<std::uint64_t>(run * unit - within, count));
    HRESULT hr;
    if (mini) {
      // Contiguous mini sectors form one byte range of the mini stream, which the recursive call
      // splits again by the root's sectors.
      hr = TransferRuns(0, static_cast<std::uint64_t>(first) * kMiniSectorSize + within, buffer, bytes, write);
    } else {
      const std::uint64_t pos = SectorOffset(first) + within;
      hr = write ? WriteAt(pos, buffer, bytes) : ReadAt(pos, buffer, bytes);
    }
    if (FAILED(hr)) return hr;
    buffer += bytes;
    count -= bytes;
    index += run;
    within = 0;
  }
  return S_OK;
}

// Zeros [from, to) of the stream through a buffer of at most 1 MiB. An empty or reversed range
// does nothing.
HRESULT CompoundFile::ZeroFill(std::uint32_t id, std::uint64_t from, std::uint64_t to) {
  if (from >= to) return S_OK;
  std::vector<std::uint8_t> zeros(static_cast<std::size_t>(std::min<std::uint64_t>(to - from, 1u << 20)));
  while (from < to) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, zeros.size()));
    HRESULT hr = TransferRuns(id, from, zeros.data(), n, true);
    if (FAILED(hr)) return hr;
    from += n;
  }
  return S_OK;
}

HRESULT CompoundFile::ReadStream(std::uint32_t id, std::uint64_t offset, void* buffer, std::size_t count,
                                 std::size_t* done) {
  *done = 0;
  HRESULT hr = LoadChain(id);
  if (FAILED(hr)) return hr;
  const DirEntry& e = dir_[id];
  // A read at or past the end, or of zero bytes, succeeds with *done 0. Longer reads are cut off
  // at the stream's size.
  if (offset >= e.size || count == 0) return S_OK;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, e.size - offset));
  hr = TransferRuns(id, offset, static_cast<std::uint8_t*>(buffer), n, false);
  if (FAILED(hr)) return hr;
  *done = n;
  return S_OK;
}

HRESULT CompoundFile::WriteStream(std::uint32_t id, std::uint64_t offset, const void* data, std::size_t count,
                                  std::size_t* done) {
  *done = 0;
  if (count == 0) return S_OK;
  HRESULT hr = LoadChain(id);
  if (FAILED(hr)) return hr;
  // count is compared with the room left rather than added to offset, so offset + count cannot
  // overflow.
  if (offset > MaxStreamSize() || count > MaxStreamSize() - offset) return STG_E_MEDIUMFULL;
  const std::uint64_t end = offset + count;
  if (end > dir_[id].size) {
    // Example: a stream of 10 bytes written with 5 bytes at offset 100 becomes 105 bytes. Bytes 10
    // to 100 are zeroed; bytes 100 to 105 come from the write.
    hr = Resize(id, end, offset);  // only a gap before the write needs zeros
    if (FAILED(hr)) return hr;
  }
  // TransferRuns only reads from the buffer when writing.
  hr = TransferRuns(id, offset, const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(data)), count, true);
  if (FAILED(hr)) return hr;
  dirty_ = true;
  *done = count;
  return S_OK;
}

// A grown stream has all of its new bytes zeroed, since zeroTo equals the new size.
HRESULT CompoundFile::SetStreamSize(std::uint32_t id, std::uint64_t size) {
  HRESULT hr = LoadChain(id);
  if (FAILED(hr)) return hr;
  if (size > MaxStreamSize()) return STG_E_MEDIUMFULL;
  return Resize(id, size, size);
}

HRESULT CompoundFile::Resize(std::uint32_t id, std::uint64_t size, std::uint64_t zeroTo) {
  const std::uint64_t old = dir_[id].size;
  if (size == old) return S_OK;
  // Zeroing covers only [old, zeroTo). A shrink gives zeroTo ≤ old, so nothing is zeroed.
  zeroTo = std::min(zeroTo, size);
  const bool oldMini = IsMini(id, old), newMini = IsMini(id, size);
  HRESULT hr;
  if (oldMini == newMini) {
    hr = ResizeChain(id, size, newMini);
    if (FAILED(hr)) return hr;
    dir_[id].size = size;
    dirty_ = true;
    return ZeroFill(id, old, zeroTo);
  }
  // Crossing the mini-stream cutoff: the kept part is below it and moves.
  const std::size_t keep = static_cast<std::size_t>(std::min(old, size));
  // The kept bytes are read while the old chain is still current, since FreeChain clears the chain
  // and the size.
  std::vector<std::uint8_t> data(keep);
  std::size_t got = 0;
  hr = ReadStream(id, 0, data.data(), keep, &got);
  if (FAILED(hr)) return hr;
  // After FreeChain the size is 0, so ResizeChain builds a whole new chain in the other table.
  FreeChain(id);
  hr = ResizeChain(id, size, newMini);
  if (FAILED(hr)) {
    // Leave a consistent empty stream rather than a half-built one.
    ResizeChain(id, 0, newMini);
    dir_[id].size = 0;
    return hr;
  }
  dir_[id].size = size;
  dirty_ = true;
  hr = TransferRuns(id, 0, data.data(), keep, true);
  if (FAILED(hr)) return hr;
  return ZeroFill(id, keep, zeroTo);
}

// Sorted children become a balanced binary tree: levels above the last are
// full, so colouring the last level red (unless it is full) and everything
// else black gives a valid red-black tree.
void CompoundFile::BuildTree(std::uint32_t storage) {
  // Builds the tree in one pass from the sorted children, splitting at the lower middle. Links are
  // written through pointers into dir_, which does not resize during this loop.
  const auto& kids = dir_[storage].children;
  const std::size_t n = kids.size();
  if (n == 0) {
    dir_[storage].child = kNoStream;
    return;
  }
  unsigned height = 0;  // depth of the deepest level
  while ((std::size_t{2} << height) <= n) ++height;
  // n is one less than a power of two exactly when the tree is perfect. Example: n 5 gives height
  // 2 and not perfect, so the two nodes on level 2 are red; n 7 is perfect, so all are black.
  const bool perfect = ((n + 1) & n) == 0;
  struct Frame {
    std::size_t lo, hi;  // [lo, hi)
    unsigned depth;
    std::uint32_t* link;
  };
  std::vector<Frame> work{{0, n, 0, &dir_[storage].child}};
  while (!work.empty()) {
    Frame f = work.back();
    work.pop_back();
    if (f.lo >= f.hi) {
      *f.link = kNoStream;
      continue;
    }
    const std::size_t mid = f.lo + (f.hi - f.lo) / 2;
    DirEntry& e = dir_[kids[mid]];
    *f.link = kids[mid];
    e.left = e.right = kNoStream;
    // Colour 0 is red and 1 is black; Flush writes 1 for the root itself.
    e.color = (!perfect && f.depth == height) ? 0 : 1;
    work.push_back({f.lo, mid, f.depth + 1, &e.left});
    work.push_back({mid + 1, f.hi, f.depth + 1, &e.right});
  }
}

// Sizes a chain that is kept only in the FAT, such as the mini FAT or the directory, to hold a
// given number of bytes. Example: 300 mini FAT entries are 1200 bytes, which need 3 sectors of
// 512.
HRESULT CompoundFile::ResizeTableChain(std::vector<std::uint32_t>* chain, std::uint64_t bytes) {
  const std::uint64_t need = (bytes + sectorSize() - 1) / sectorSize();
  while (chain->size() > need) {
    std::uint32_t s = chain->back();
    chain->pop_back();
    fat_[s] = kFreeSect;
    freeHint_ = std::min<std::size_t>(freeHint_, s);
  }
  if (!chain->empty()) fat_[chain->back()] = kEndOfChain;
  while (chain->size() < need) {
    std::uint32_t s = 0;
    HRESULT hr = AllocSector(&s);
    if (FAILED(hr)) return hr;
    if (!chain->empty()) fat_[chain->back()] = s;
    fat_[s] = kEndOfChain;
    chain->push_back(s);
  }
  return S_OK;
}

// Does nothing for a read-only file; a clean file only sends pending writes. The order is: trees,
// table chains, mini FAT, directory, FAT, DIFAT, header, pending writes, file size, byte-array
// flush.
HRESULT CompoundFile::Flush() {
  if (!writable_) return S_OK;
  if (!dirty_) return WritePending();
  const std::uint32_t ss = sectorSize();
  const std::uint32_t perSector = ss / 4;

  for (std::uint32_t i = 0; i < dir_.size(); ++i) {
    if (dir_[i].type == EntryType::kRoot || dir_[i].type == EntryType::kStorage) BuildTree(i);
  }
  // Table chains first: allocating them may add FAT and DIFAT sectors.
  HRESULT hr = ResizeTableChain(&miniFatChain_, static_cast<std::uint64_t>(miniFat_.size()) * 4);
  if (FAILED(hr)) return hr;
  const std::size_t perDir = ss / kDirEntrySize;
  // The directory is padded with empty entries to whole sectors, so every slot of every directory
  // sector is written.
  if (dir_.size() % perDir) dir_.resize(dir_.size() + perDir - dir_.size() % perDir);
  hr = ResizeTableChain(&dirChain_, static_cast<std::uint64_t>(dir_.size()) * kDirEntrySize);
  if (FAILED(hr)) return hr;

  std::vector<std::uint8_t> sector(ss);
  // Mini FAT.
  for (std::size_t i = 0; i < miniFatChain_.size(); ++i) {
    for (std::uint32_t k = 0; k < perSector; ++k) {
      std::size_t idx = i * perSector + k;
      // Slots past the end of miniFat_ in the last sector are written as free.
      Put32(sector.data() + 4 * k, idx < miniFat_.size() ? miniFat_[idx] : kFreeSect);
    }
    hr = WriteAt(SectorOffset(miniFatChain_[i]), sector.data(), ss);
    if (FAILED(hr)) return hr;
  }
  // Directory.
  for (std::size_t i = 0; i < dirChain_.size(); ++i) {
    std::memset(sector.data(), 0, ss);
    for (std::size_t k = 0; k < perDir; ++k) {
      const DirEntry& e = dir_[i * perDir + k];
      std::uint8_t* p = sector.data() + k * kDirEntrySize;
      // An empty slot is written as zeros with its three links set to kNoStream.
      if (e.type == EntryType::kEmpty) {
        Put32(p + 68, kNoStream);
        Put32(p + 72, kNoStream);
        Put32(p + 76, kNoStream);
        continue;
      }
      for (std::size_t c = 0; c < e.name.size() && c < kMaxNameLength; ++c) Put16(p + 2 * c, e.name[c]);
      // The length field counts the terminating null, and names are cut at kMaxNameLength
      // characters.
      Put16(p + 64, static_cast<std::uint16_t>((std::min(e.name.size(), kMaxNameLength) + 1) * 2));
      p[66] = static_cast<std::uint8_t>(e.type);
      p[67] = e.type == EntryType::kRoot ? 1 : e.color;
      const bool isRoot = e.type == EntryType::kRoot;
      Put32(p + 68, isRoot ? kNoStream : e.left);
      Put32(p + 72, isRoot ? kNoStream : e.right);
      // Streams are written without a child, class id, state bits or times; the root has no
      // siblings and only an mtime.
      Put32(p + 76, e.type == EntryType::kStream ? kNoStream : e.child);
      if (e.type != EntryType::kStream) {
        PutGuid(p + 80, e.clsid);
        Put32(p + 96, e.stateBits);
      }
      if (e.type == EntryType::kStorage) {
        PutTime(p + 100, e.ctime);
        PutTime(p + 108, e.mtime);
      } else if (isRoot) {
        PutTime(p + 108, e.mtime);
      }
      if (e.type == EntryType::kStorage) {
        Put32(p + 116, 0);
        Put64(p + 120, 0);
      } else {
        // An empty stream is written with no start sector. The size is written as 64 bits, and a
        // version 3 stream stays within MaxStreamSize, so its upper half is zero.
        Put32(p + 116, e.size == 0 ? kEndOfChain : e.start);
        Put64(p + 120, e.size);
      }
    }
    hr = WriteAt(SectorOffset(dirChain_[i]), sector.data(), ss);
    if (FAILED(hr)) return hr;
  }
  // FAT, in one write per run of adjacent FAT sectors.
  std::vector<std::uint8_t> run;
  for (std::size_t i = 0; i < fatSectors_.size();) {
    std::size_t n = 1;
    while (i + n < fatSectors_.size() && fatSectors_[i + n] == fatSectors_[i] + n) ++n;
    // Every FAT sector is written in full, perSector entries each, in the order given by
    // fatSectors_.
    run.assign(n * ss, 0);
    for (std::size_t k = 0; k < n * perSector; ++k) Put32(run.data() + 4 * k, fat_[i * perSector + k]);
    hr = WriteAt(SectorOffset(fatSectors_[i]), run.data(), run.size());
    if (FAILED(hr)) return hr;
    i += n;
  }
  // DIFAT sectors: FAT sector numbers after the header's 109, chained.
  for (std::size_t d = 0; d < difatSectors_.size(); ++d) {
    for (std::uint32_t k = 0; k + 1 < perSector; ++k) {
      // DIFAT sector d holds FAT sector numbers from 109 + d × (perSector - 1). Example with
      // 512-byte sectors: the second DIFAT sector starts at number 236.
      std::size_t idx = kHeaderDifat + d * (perSector - 1) + k;
      Put32(sector.data() + 4 * k, idx < fatSectors_.size() ? fatSectors_[idx] : kFreeSect);
    }
    // Each DIFAT sector's last slot links to the next one; the last DIFAT sector ends the chain.
    Put32(sector.data() + 4 * (perSector - 1), d + 1 < difatSectors_.size() ? difatSectors_[d + 1] : kEndOfChain);
    hr = WriteAt(SectorOffset(difatSectors_[d]), sector.data(), ss);
    if (FAILED(hr)) return hr;
  }
  // Header, padded to a whole sector.
  std::memset(sector.data(), 0, ss);
  std::uint8_t* h = sector.data();
  std::memcpy(h, kSignature, sizeof kSignature);
  Put16(h + 24, 0x003E);
  Put16(h + 26, major_);
  Put16(h + 28, 0xFFFE);
  Put16(h + 30, static_cast<std::uint16_t>(sectorShift_));
  Put16(h + 32, 6);
  // Version 3 files store zero here; version 4 stores the directory sector count.
  Put32(h + 40, major_ == 3 ? 0 : static_cast<std::uint32_t>(dirChain_.size()));
  Put32(h + 44, static_cast<std::uint32_t>(fatSectors_.size()));
  Put32(h + 48, dirChain_.empty() ? kEndOfChain : dirChain_[0]);
  Put32(h + 56, kMiniCutoff);
  Put32(h + 60, miniFatChain_.empty() ? kEndOfChain : miniFatChain_[0]);
  Put32(h + 64, static_cast<std::uint32_t>(miniFatChain_.size()));
  Put32(h + 68, difatSectors_.empty() ? kEndOfChain : difatSectors_[0]);
  Put32(h + 72, static_cast<std::uint32_t>(difatSectors_.size()));
  for (std::size_t i = 0; i < kHeaderDifat; ++i) {
    Put32(h + 76 + 4 * i, i < fatSectors_.size() ? fatSectors_[i] : kFreeSect);
  }
  // The header goes last, after the tables it points to have been written.
  hr = WriteAt(0, h, ss);
  if (FAILED(hr)) return hr;
  // Table and directory writes may still be gathered, so they are sent before the size is set.
  hr = WritePending();
  if (FAILED(hr)) return hr;

  // The file ends after the last sector in use.
  std::size_t last = fat_.size();
  while (last > 0 && fat_[last - 1] == kFreeSect) --last;
  ULARGE_INTEGER size;
  // The size is the header sector plus every sector up to the last one in use. Example: last
  // in-use index 9 gives 11 × 512 = 5632 bytes.
  size.QuadPart = (static_cast<std::uint64_t>(last) + 1) * ss;
  cache_.clear();
  hr = bytes_->SetSize(size);
  if (FAILED(hr)) return hr;
  hr = bytes_->Flush();
  if (FAILED(hr)) return hr;
  // dirty_ is cleared only once every step has succeeded, so a failed Flush is redone in full by
  // the next call.
  dirty_ = false;
  return S_OK;
}

}  // namespace vx410::storage
