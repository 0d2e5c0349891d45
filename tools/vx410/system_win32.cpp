#include "tools/vx410/system.h"

#include <cstdlib>

#include "platform/windows.h"

#include <shellapi.h>  // after the system's main header, which it needs

namespace vx410tool {

namespace {

std::wstring ToWide(const std::string& text) {
  if (text.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string ToUtf8(const wchar_t* text, size_t length) {
  if (!text || length == 0) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}

bool IsConsole(DWORD which) {
  DWORD mode = 0;
  HANDLE h = GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide || count != argc) {
    if (wide) LocalFree(wide);
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) out.push_back(ToUtf8(wide[i], wcslen(wide[i])));
  LocalFree(wide);
  return out;
}

void PrepareConsole() {
  // The tool's text is UTF-8. The code page belongs to the console, which
  // outlives the program: the one it had is given back at exit.
  static UINT previous = GetConsoleOutputCP();
  if (previous != 0 && previous != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
    std::atexit([] { SetConsoleOutputCP(previous); });
}

bool ErrorIsTerminal() { return IsConsole(STD_ERROR_HANDLE); }
bool InputIsTerminal() { return IsConsole(STD_INPUT_HANDLE); }

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : 0;
}

std::string EraseToLineEnd(size_t written, int columns) {
  // A console need not understand escape sequences: spaces up to the last
  // column but one (the last one would wrap the line) do the same.
  const size_t end = columns > 1 ? static_cast<size_t>(columns - 1) : 0;
  return written < end ? std::string(end - written, ' ') : std::string();
}

bool PathExists(const std::string& path) {
  return !path.empty() && GetFileAttributesW(ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsRegularFile(const std::string& path) {
  if (path.empty()) return false;
  DWORD attributes = GetFileAttributesW(ToWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

long long FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(ToWide(path).c_str(), GetFileExInfoStandard, &data)) return -1;
  return static_cast<long long>((static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

FILE* OpenFile(const std::string& path, const char* mode) {
  return _wfopen(ToWide(path).c_str(), ToWide(mode).c_str());
}

bool LocalTime(std::time_t when, std::tm* out) { return localtime_s(out, &when) == 0; }

std::string ProgramPath() {
  wchar_t self[32768];
  DWORD n = GetModuleFileNameW(nullptr, self, sizeof self / sizeof self[0]);
  if (n == 0 || n >= sizeof self / sizeof self[0]) return {};
  return ToUtf8(self, n);
}

std::string LockHolderText(const std::string& lockName) {
  // The system tells that a named mutex exists, not who holds it.
  HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, ToWide(lockName).c_str());
  if (!h) return {};
  CloseHandle(h);
  return "in use by another program";
}

unsigned long RegistryStoreFailureCount() { return 0; }

}  // namespace vx410tool
