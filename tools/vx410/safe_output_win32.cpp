#include "tools/vx410/safe_output.h"

#include <filesystem>
#include <mutex>
#include <random>

#include "platform/olechar.h"
#include "platform/windows.h"
#include "tools/vx410/automation.h"

namespace vx410tool {

namespace {

// The one temporary file in flight, for the console handler, which runs on a
// thread of its own: publishing, committing and removing take this lock, so
// the handler never removes a file that is being renamed into place.
std::mutex gPendingLock;
std::wstring gPendingPath;

std::wstring WidePath(const std::string& utf8) {
  std::u16string wide = Wide(utf8);
  return std::wstring(vx410::Ole(wide.c_str()), wide.size());
}

std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string out;
  if (n > 0 && text) {
    while (n > 0 && (text[n - 1] == L'\n' || text[n - 1] == L'\r' || text[n - 1] == L' ' || text[n - 1] == L'.')) --n;
    out = Narrow(text, n);
  }
  if (text) LocalFree(text);
  return out.empty() ? "system error " + std::to_string(code) : out;
}

std::string Utf8(const std::filesystem::path& path) {
  std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace

void RemovePendingFileFromSignal() {
  std::lock_guard<std::mutex> hold(gPendingLock);
  if (!gPendingPath.empty()) DeleteFileW(gPendingPath.c_str());
  gPendingPath.clear();
}

bool PendingFile::Create(const std::string& target, std::string* error) {
  Discard();
  namespace fs = std::filesystem;
  fs::path path(WidePath(target));
  fs::path dir = path.parent_path();
  std::wstring base = path.filename().wstring();
  if (base.empty()) {
    *error = target + ": not a file name";
    return false;
  }
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
      *error = "cannot create the folder " + Utf8(dir) + ": " + ec.message();
      return false;
    }
  }
  // A new name beside the target that nobody could have taken first: the
  // file is created only if it does not exist.
  std::random_device seed;
  std::mt19937 random(seed() ^ GetCurrentProcessId() ^ GetTickCount());
  const wchar_t letters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  DWORD lastError = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100 && lastError == ERROR_FILE_EXISTS; ++attempt) {
    std::wstring name = L"." + base.substr(0, 200) + L".";
    for (int i = 0; i < 6; ++i) name += letters[random() % 36];
    name += L".part";
    std::wstring temp = (dir.empty() ? fs::path(name) : dir / name).wstring();
    std::lock_guard<std::mutex> hold(gPendingLock);
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      lastError = GetLastError();
      continue;
    }
    CloseHandle(h);
    gPendingPath = temp;
    target_ = target;
    temp_ = Utf8(fs::path(temp));
    return true;
  }
  *error = "cannot write in " + (dir.empty() ? std::string(".") : Utf8(dir)) + ": " + SystemMessage(lastError);
  return false;
}

PendingFile::Commit PendingFile::CommitTo(bool replace, std::string* error) {
  if (temp_.empty()) {
    *error = "nothing was written";
    return Commit::kFailed;
  }
  return Rename(replace, error);
}

PendingFile::Commit PendingFile::Rename(bool replace, std::string* error) {
  std::lock_guard<std::mutex> hold(gPendingLock);
  // Without MOVEFILE_REPLACE_EXISTING an existing target is refused, never
  // touched; with it the target is replaced in one step.
  if (!MoveFileExW(WidePath(temp_).c_str(), WidePath(target_).c_str(),
                   replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
    DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return Commit::kExists;
    *error = "cannot write " + target_ + ": " + SystemMessage(code);
    return Commit::kFailed;
  }
  gPendingPath.clear();
  temp_.clear();
  return Commit::kDone;
}

void PendingFile::Discard() {
  if (temp_.empty()) return;
  std::lock_guard<std::mutex> hold(gPendingLock);
  DeleteFileW(WidePath(temp_).c_str());
  gPendingPath.clear();
  temp_.clear();
}

}  // namespace vx410tool
