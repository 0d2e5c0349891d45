/*
 * POSIX versions of the system functions. Arguments and paths are already UTF-8 bytes, so they
 * pass through unconverted. The program path, the lock holder and the registry failure count come
 * from the platform layer, and the holder's name comes from /proc.
 */
#include "tools/vx410/system.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/kernel.h"
#include "platform/winreg.h"

namespace vx410tool {

std::vector<std::string> ProgramArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void PrepareConsole() {}

bool ErrorIsTerminal() { return isatty(STDERR_FILENO) != 0; }
bool InputIsTerminal() { return isatty(STDIN_FILENO) != 0; }

int TerminalColumns() {
  winsize ws{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 0;
}

// Terminals here understand the ANSI erase-to-line-end sequence, so the written width and column
// count are not needed.
std::string EraseToLineEnd(size_t, int) { return "\033[K"; }

// lstat looks at the link itself, so a dangling symbolic link still counts as present.
bool PathExists(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st{};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

long long FileSize(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

FILE* OpenFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

bool LocalTime(std::time_t when, std::tm* out) { return localtime_r(&when, out) != nullptr; }

std::string ProgramPath() {
  char self[4096];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  // A result filling the whole buffer is treated as possibly truncated and gives "".
  if (n == 0 || n >= sizeof self) return {};
  return std::string(self, n);
}

std::string LockHolderText(const std::string& lockName) {
  DWORD pid = VX410GetNamedMutexHolder(lockName.c_str());
  // A holder of 0, or this process's own id, gives "" as for a free port.
  if (pid == 0 || pid == static_cast<DWORD>(getpid())) return {};
  std::string text = "in use by process " + std::to_string(pid);
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string program;
  // When the comm file cannot be read or is empty, the text names only the process number.
  if (comm && std::getline(comm, program) && !program.empty()) text += " (" + program + ")";
  return text;
}

unsigned long RegistryStoreFailureCount() { return VX410RegistryStoreFailures(); }

}  // namespace vx410tool
