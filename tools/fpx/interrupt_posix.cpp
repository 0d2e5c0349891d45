/*
 * Handles SIGINT and SIGTERM by removing the pending temporary output, then exiting at once.
 */
#include "tools/fpx/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include "tools/vx410/safe_output.h"

namespace {

void OnSignal(int signal) {
  vx410tool::RemovePendingFileFromSignal();
  // _exit runs no atexit handlers and flushes no stdio; SIGINT (2) gives 130 and SIGTERM (15)
  // gives 143.
  _exit(128 + signal);
}

}  // namespace

void FpxInstallInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}
