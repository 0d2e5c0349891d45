// Ctrl-C (and termination requests) while the tool runs: the first one is
// noted and the running operation is cancelled cleanly; a second one removes
// the temporary file in flight and ends the program at once (status 130).
#pragma once

namespace vx410tool {

void InstallInterruptHandlers();
bool Interrupted();

}  // namespace vx410tool
