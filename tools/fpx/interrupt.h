// SIGINT and SIGTERM while fpx writes: the temporary file in flight (a
// vx410tool::PendingFile) is removed and the program ends at once with
// 130 or 143, leaving nothing behind and never a partial output.
#pragma once

void FpxInstallInterruptHandlers();
