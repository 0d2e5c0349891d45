#include "tools/fpx/interrupt.h"

#include "platform/windows.h"
#include "tools/vx410/safe_output.h"

namespace {

// Ctrl-C, Ctrl-Break and the console closing: runs on a thread of its own,
// removes the temporary file in flight and ends the program at once.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  vx410tool::RemovePendingFileFromSignal();
  ExitProcess(event == CTRL_C_EVENT ? 130 : 143);
  return TRUE;
}

}  // namespace

void FpxInstallInterruptHandlers() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }
