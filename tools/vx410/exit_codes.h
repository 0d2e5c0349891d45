// The exit statuses of vx410, as documented in its help text.
#pragma once

namespace vx410tool {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;        // the control reported a failure
constexpr int kExitUsage = 2;         // bad command line or value
constexpr int kExitNoCamera = 3;      // camera not found, or held by another program
constexpr int kExitTransfer = 4;      // a download or capture failed
constexpr int kExitFile = 5;          // an output file exists (no --force) or cannot be written
constexpr int kExitNoControl = 6;     // the control cannot be created (module missing or not registrable)
constexpr int kExitCancelled = 130;   // interrupted (Ctrl-C); nothing partial is left behind

}  // namespace vx410tool
