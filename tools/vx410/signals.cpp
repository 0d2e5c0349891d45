/*
 * SIGINT, SIGTERM and SIGHUP share one handler. The first signal only raises the flag that
 * Interrupted reports; a second one removes the pending temporary file and ends the process at
 * once.
 */
#include "tools/vx410/signals.h"

#include <signal.h>
#include <unistd.h>

#include "tools/vx410/exit_codes.h"
#include "tools/vx410/safe_output.h"

namespace vx410tool {

namespace {

volatile sig_atomic_t gInterrupts = 0;

void OnInterrupt(int) {
  bool again = gInterrupts > 0;
  gInterrupts = 1;
  if (again) {
    RemovePendingFileFromSignal();
    // _exit is used because only async-signal-safe calls may run inside the handler.
    _exit(kExitCancelled);
  }
}

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction action{};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

bool Interrupted() { return gInterrupts > 0; }

}  // namespace vx410tool
