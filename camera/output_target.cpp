/*
 * Makes room for an import's picture, either in a task-allocator block or in a mapped temporary
 * file. Each failure is raised to the owning camera's error sink, and some answers send it round
 * again. The memory target frees its block when destroyed unless Detach handed it out. The file
 * target creates a randomly named file beside the destination with CREATE_NEW, fills it with zeros
 * and maps it writable. Commit then renames it onto the destination, or Discard, also run by the
 * destructor, deletes it.
 */
#include "camera/output_target.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "camera/vx410_camera.h"
#include "framework/com_error.h"
#include "platform/combase.h"
#include "resources/vx410_resources.h"

// ---- memory --------------------------------------------------------------------

CMemoryTarget::~CMemoryTarget() {
  if (data_) CoTaskMemFree(data_);
}

HRESULT CMemoryTarget::Prepare(LONG size) {
  if (size <= 0) return E_FAIL;
  for (;;) {
    data_ = static_cast<BYTE*>(CoTaskMemAlloc(static_cast<size_t>(size)));
    if (data_) break;
    // Without retry, the failure is raised once and the call fails. With retry, choosing response
    // 1 runs the allocation again, and any other answer gives up.
    if (!retry_) {
      owner_->RaiseError(source_, IDS_NOT_ENOUGH_MEMORY, nullptr,
                         "Error: CoTaskMemAlloc failed trying to allocate import buffer.", context_, FALSE, FALSE, TRUE,
                         OSR_ERROR_RESPONSES);
      return E_OUTOFMEMORY;
    }
    int answer = owner_->RaiseError(source_, IDS_NOT_ENOUGH_MEMORY, nullptr,
                                    "Error: Out of memory on CoTaskMemAlloc() for output buffer!", context_, TRUE,
                                    FALSE, TRUE, OSR_ERROR_RESPONSES);
    if (answer != OSR_RAISE_RESPONSE1) return E_OUTOFMEMORY;
  }
  size_ = static_cast<size_t>(size);
  return S_OK;
}

BYTE* CMemoryTarget::Detach() {
  BYTE* block = data_;
  data_ = nullptr;
  size_ = 0;
  return block;
}

// ---- file ----------------------------------------------------------------------

namespace {

LONG MessageIdForCreateError(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED: return IDS_CREATE_FILE_ACCESS_DENIED;
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return IDS_NOT_ENOUGH_MEMORY;
    case ERROR_WRITE_PROTECT: return IDS_CREATE_FILE_WRITE_PROTECTED;
    default: return IDS_CREATE_MAPPING_FILE_FAILED;  // 2, 3, 15, 20, 21 and the rest
  }
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  // Only '/' separates: "out/pic.bmp" gives "out", "/pic.bmp" gives "/", and "pic.bmp" gives ".".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A name nobody has, beside the target; CREATE_NEW makes sure of it.
std::string TempNameBeside(const std::string& target) {
  // There is one generator per thread, seeded once, so threads preparing files at the same time
  // share no state.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = DirectoryOf(target) + "/.vx4";
  // Ten picks from the 36 characters (sizeof less the terminator), so "out/pic.bmp" yields
  // "out/.vx4", then ten characters, then ".tmp".
  for (int i = 0; i < 10; ++i) name += kLetters[random() % (sizeof(kLetters) - 1)];
  return name + ".tmp";
}

}  // namespace

HRESULT CFileTarget::TryCreate(LONG size, DWORD* error, LONG* messageId) {
  for (int attempt = 0;; ++attempt) {
    tempName_ = TempNameBeside(fileName_);
    file_ = CreateFileA(tempName_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file_ != INVALID_HANDLE_VALUE) break;
    *error = GetLastError();
    // The name is forgotten at once, so a later Discard cannot delete a file this call did not
    // create.
    tempName_.clear();
    // Only a clash with an existing name is tried again, with a fresh name, for at most 101
    // attempts. Any other error is mapped to a message id and returned.
    if (*error != ERROR_FILE_EXISTS || attempt == 100) {
      *messageId = MessageIdForCreateError(*error);
      return E_FAIL;
    }
  }
  // The file gets its size by writing zeros rather than by the mapping: the
  // pages are then in place and a bitmap written bottom-up through the view
  // does not pay the file system's first-write work one page fault at a time
  // (several times the decode). The rows' fill bytes get a defined value too.
  static const BYTE kZeros[64 * 1024] = {};
  for (LONG left = size; left > 0;) {
    // For a size of 150000 the writes are 65536, 65536 and 18928 bytes.
    DWORD chunk = static_cast<DWORD>(left < LONG{sizeof kZeros} ? left : LONG{sizeof kZeros});
    DWORD written = 0;
    if (!WriteFile(file_, kZeros, chunk, &written, nullptr) || written != chunk) {
      *error = GetLastError();
      *messageId = MessageIdForCreateError(*error);
      return E_FAIL;
    }
    left -= static_cast<LONG>(chunk);
  }
  mapping_ = CreateFileMappingA(file_, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size), nullptr);
  if (mapping_) data_ = static_cast<BYTE*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, 0));
  // Covers a failed mapping as well as a failed view. The handles already open stay for the
  // caller's Discard to close.
  if (!data_) {
    *error = GetLastError();
    *messageId = IDS_MAP_VIEW_FAILED;
    return E_FAIL;
  }
  size_ = static_cast<size_t>(size);
  return S_OK;
}

HRESULT CFileTarget::Prepare(LONG size) {
  if (size <= 0) return E_FAIL;
  for (;;) {
    DWORD error = 0;
    LONG messageId = 0;
    if (SUCCEEDED(TryCreate(size, &error, &messageId))) return S_OK;
    // Closes whatever the failed try opened and removes its temporary file, so each new attempt
    // starts from nothing under a new name.
    Discard();
    char text[MAX_PATH + 64];
    std::snprintf(text, sizeof text, "File name: %s, OS Error code: %d", fileName_.c_str(), static_cast<int>(error));
    int answer = owner_->RaiseError(IID_IOSRErrorSink, messageId, nullptr, text, context_, TRUE, TRUE, TRUE,
                                    OSR_ERROR_RESPONSES);
    if (answer != OSR_RAISE_RESPONSE1) return E_FAIL;
  }
}

// Unmaps before closing the mapping and then the file, and resets every field, so a second call
// does nothing.
void CFileTarget::Release() {
  if (data_) UnmapViewOfFile(data_);
  data_ = nullptr;
  size_ = 0;
  if (mapping_) CloseHandle(mapping_);
  mapping_ = nullptr;
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
}

HRESULT CFileTarget::Commit() {
  // An empty temporary name means no Prepare succeeded, or the file was already committed or
  // discarded.
  if (tempName_.empty()) return E_FAIL;
  Release();
  if (std::rename(tempName_.c_str(), fileName_.c_str()) == 0) {
    // Cleared so that the destructor's Discard deletes nothing once the file is in place.
    tempName_.clear();
    return S_OK;
  }
  // errno is taken before formatting or Discard can change it. The message is built before Discard
  // removes the temporary file, and the failure is then raised as information only.
  const int error = errno;
  char text[MAX_PATH + 64];
  std::snprintf(text, sizeof text, "File name: %s, OS Error code: %d", fileName_.c_str(), error);
  Discard();
  owner_->RaiseError(IID_IOSRErrorSink, IDS_CREATE_MAPPING_FILE_FAILED, nullptr, text, context_, FALSE, FALSE, FALSE,
                     OSR_ERROR_INFORMATION);
  return E_FAIL;
}

void CFileTarget::Discard() {
  Release();
  if (!tempName_.empty()) DeleteFileA(tempName_.c_str());
  tempName_.clear();
}
