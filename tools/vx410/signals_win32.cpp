#include "tools/vx410/signals.h"

#include <atomic>

#include "platform/windows.h"
#include "tools/vx410/exit_codes.h"
#include "tools/vx410/safe_output.h"

namespace vx410tool {

namespace {

std::atomic<int> gInterrupts{0};

// The system calls this on a thread of its own.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (gInterrupts.fetch_add(1) == 0) return TRUE;  // noted; the operation is cancelled cleanly
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends when this returns: nothing can be waited for.
      gInterrupts.fetch_add(1);
      break;
    default:
      return FALSE;
  }
  RemovePendingFileFromSignal();
  ExitProcess(kExitCancelled);
}

}  // namespace

void InstallInterruptHandlers() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

bool Interrupted() { return gInterrupts.load() > 0; }

}  // namespace vx410tool
