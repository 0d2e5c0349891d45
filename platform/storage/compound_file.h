// The compound file engine: one compound file on an ILockBytes, its header,
// FAT, DIFAT, mini FAT, mini stream and directory. The directory and the
// allocation tables live in memory; stream data goes straight to its sectors.
// Flush() writes the tables, the directory and the header, so the bytes are a
// consistent compound file after every Flush().
//
// Every number taken from the bytes is checked before use: sector numbers
// against the table and the file's length, chains for cycles, the directory
// tree for loops. The in-memory tables are never larger than the file they
// came from, and bytes a stream's size promises but the file lacks are an
// error (STG_E_DOCFILECORRUPT), never zeros.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/objidl.h"

namespace vx410::storage {

constexpr std::uint32_t kMaxRegSect = 0xFFFFFFFA;
constexpr std::uint32_t kDifSect = 0xFFFFFFFC;
constexpr std::uint32_t kFatSect = 0xFFFFFFFD;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSect = 0xFFFFFFFF;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
constexpr std::uint32_t kMiniCutoff = 4096;
constexpr std::uint32_t kMiniSectorSize = 64;
constexpr std::uint32_t kDirEntrySize = 128;
constexpr std::size_t kMaxNameLength = 31;  // UTF-16 units, without the terminator

enum class EntryType : std::uint8_t { kEmpty = 0, kStorage = 1, kStream = 2, kRoot = 5 };

struct DirEntry {
  std::u16string name;
  EntryType type = EntryType::kEmpty;
  CLSID clsid{};
  std::uint32_t stateBits = 0;
  FILETIME ctime{};
  FILETIME mtime{};
  std::uint64_t size = 0;
  std::uint32_t start = kEndOfChain;
  // Sector chain of the data (FAT sectors, or mini sectors for small streams).
  std::vector<std::uint32_t> chain;
  bool chainLoaded = false;
  // Tree links, as read (only used while loading) and as written.
  std::uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
  std::uint8_t color = 1;  // 0 red, 1 black
  // Our own view of the tree: parent storage and the children of a storage.
  std::uint32_t parent = kNoStream;
  std::vector<std::uint32_t> children;
  // Bumped whenever the entry is destroyed, so open objects notice.
  std::uint32_t generation = 0;
  std::uint32_t openCount = 0;
};

// Orders sibling names as the format requires: shorter first, then by the
// upper-cased UTF-16 units. Zero means the names are the same element.
int CompareNames(const std::u16string& a, const std::u16string& b);

// Names of at most 31 units without '/', '\\', ':' or '!'.
bool IsValidElementName(const std::u16string& name);

class CompoundFile {
 public:
  // Takes one reference on the byte array for its lifetime.
  explicit CompoundFile(ILockBytes* bytes, bool writable);
  ~CompoundFile();
  CompoundFile(const CompoundFile&) = delete;
  CompoundFile& operator=(const CompoundFile&) = delete;

  // Loads an existing file: STG_E_FILEALREADYEXISTS when the bytes are not a
  // compound file, STG_E_INVALIDHEADER, STG_E_DOCFILECORRUPT, or a read error.
  HRESULT Load();
  // Starts an empty version 3 file (512-byte sectors) and writes it.
  HRESULT InitNew();
  // Writes tables, directory and header. Nothing happens when nothing changed.
  HRESULT Flush();

  // Set for a delete-on-release file: removed after the last release.
  void SetDeleteOnRelease(std::string path) { deletePath_ = std::move(path); }
  // Name reported by Stat of the root storage (null for a bare byte array).
  std::u16string& rootName() { return rootName_; }

  std::recursive_mutex& mutex() { return mutex_; }
  bool writable() const { return writable_; }

  DirEntry& entry(std::uint32_t id) { return dir_[id]; }
  std::uint32_t entryCount() const { return static_cast<std::uint32_t>(dir_.size()); }

  // Children of a storage, by name; kNoStream when absent.
  std::uint32_t Find(std::uint32_t storage, const std::u16string& name) const;
  // A new empty element under a storage (the name must be free).
  HRESULT AddEntry(std::uint32_t storage, const std::u16string& name, EntryType type, std::uint32_t* id);
  // Removes an element with everything below it, freeing its sectors.
  HRESULT RemoveEntry(std::uint32_t id);
  HRESULT RenameEntry(std::uint32_t id, const std::u16string& newName);
  void Touch(std::uint32_t id);  // modification time of a storage
  void MarkDirty() { dirty_ = true; }

  // Stream data. Reads past the end return fewer bytes; writes extend.
  HRESULT ReadStream(std::uint32_t id, std::uint64_t offset, void* buffer, std::size_t count, std::size_t* done);
  HRESULT WriteStream(std::uint32_t id, std::uint64_t offset, const void* data, std::size_t count, std::size_t* done);
  HRESULT SetStreamSize(std::uint32_t id, std::uint64_t size);
  // Largest stream size this file can describe.
  std::uint64_t MaxStreamSize() const;
  // Forgets the cached sector list of a stream nobody has open.
  void DropChain(std::uint32_t id) {
    if (id != 0 && dir_[id].openCount == 0) {
      dir_[id].chain = {};
      dir_[id].chainLoaded = false;
    }
  }
  HRESULT EnsureChain(std::uint32_t id) { return LoadChain(id); }

 private:
  std::uint32_t sectorSize() const { return 1u << sectorShift_; }
  std::uint64_t SectorOffset(std::uint32_t sector) const {
    return (static_cast<std::uint64_t>(sector) + 1) << sectorShift_;
  }
  bool IsMini(std::uint32_t id, std::uint64_t size) const { return id != 0 && size < kMiniCutoff; }

  HRESULT ReadAt(std::uint64_t offset, void* buffer, std::size_t count);  // a short read is corruption
  HRESULT WriteAt(std::uint64_t offset, const void* data, std::size_t count);
  HRESULT WritePending();
  HRESULT WriteThrough(std::uint64_t offset, const std::uint8_t* data, std::size_t count);
  bool Readable(std::uint64_t offset);
  std::uint64_t ProbeSize();
  HRESULT ReadChain(const std::vector<std::uint32_t>& table, std::uint32_t start, std::uint64_t limit,
                    std::vector<std::uint32_t>* chain) const;
  HRESULT LoadChain(std::uint32_t id);
  HRESULT LoadDirectory();

  // Sector allocation over the in-memory FAT and mini FAT.
  HRESULT AllocSector(std::uint32_t* sector);
  HRESULT AllocMiniSector(std::uint32_t* sector);
  void FreeChain(std::uint32_t id);
  HRESULT ResizeChain(std::uint32_t id, std::uint64_t size, bool mini);
  HRESULT ResizeTableChain(std::vector<std::uint32_t>* chain, std::uint64_t bytes);
  HRESULT TransferRuns(std::uint32_t id, std::uint64_t offset, std::uint8_t* buffer, std::size_t count, bool write);
  HRESULT Resize(std::uint32_t id, std::uint64_t size, std::uint64_t zeroTo);
  HRESULT ZeroFill(std::uint32_t id, std::uint64_t from, std::uint64_t to);
  void BuildTree(std::uint32_t storage);

  ILockBytes* bytes_;
  bool writable_;
  bool dirty_ = false;
  std::recursive_mutex mutex_;
  std::string deletePath_;
  std::u16string rootName_;

  std::uint16_t major_ = 3;
  unsigned sectorShift_ = 9;
  std::uint64_t fileSectorsAtLoad_ = 0;  // sectors present in the bytes when loaded
  std::uint64_t knownEnd_ = 0;           // bytes in the file: as loaded, or written since
  static constexpr std::size_t kPendingLimit = 256 * 1024;
  static constexpr std::size_t kGatherBelow = 32 * 1024;
  std::vector<std::uint8_t> pending_;  // gathered writes, starting at pendingOffset_
  std::uint64_t pendingOffset_ = 0;
  static constexpr std::size_t kCacheBlock = 4096;
  std::vector<std::uint8_t> cache_;  // file bytes from cacheOffset_, for small reads
  std::uint64_t cacheOffset_ = 0;
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint32_t> fatSectors_;    // where the FAT sectors are
  std::vector<std::uint32_t> difatSectors_;  // DIFAT sectors beyond the header
  std::vector<std::uint32_t> miniFat_;
  std::vector<std::uint32_t> miniFatChain_;
  std::vector<std::uint32_t> dirChain_;
  std::vector<DirEntry> dir_;
  std::size_t freeHint_ = 0;
  std::size_t miniFreeHint_ = 0;
  std::size_t dirFreeHint_ = 1;
};

}  // namespace vx410::storage
