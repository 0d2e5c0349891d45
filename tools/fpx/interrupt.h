// SIGINT and SIGTERM while fpx writes (on Windows Ctrl-C, Ctrl-Break and the
// console closing): the temporary file in flight (a vx410tool::PendingFile)
// is removed and the program ends at once with 130 or 143, leaving nothing
// behind and never a partial output. interrupt_posix.cpp, interrupt_win32.cpp.
#pragma once

void FpxInstallInterruptHandlers();
