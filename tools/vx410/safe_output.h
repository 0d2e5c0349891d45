// Files are written to a private temporary file beside the target and moved
// into place only when whole, so a failed or interrupted download never
// leaves a partial picture and never damages an existing file.
#pragma once

#include <string>

namespace vx410tool {

class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile() { Discard(); }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Makes the temporary file (mode 0600, a new name) in the target's
  // directory, creating missing directories. False with a message.
  bool Create(const std::string& target, std::string* error);
  const std::string& TempPath() const { return temp_; }
  const std::string& Target() const { return target_; }

  enum class Commit { kDone, kExists, kFailed };
  // Gives the file the usual permissions (0666 less the umask) and renames it
  // to the target. Without `replace` an existing target is never touched
  // (kExists, even when it appeared meanwhile). The temporary is gone after
  // kDone; otherwise it stays until Discard.
  Commit CommitTo(bool replace, std::string* error);
  // Removes the temporary file if it is still there.
  void Discard();

 private:
  Commit Rename(bool replace, std::string* error);
  std::string target_;
  std::string temp_;
};

// Removes the temporary file of the PendingFile being written, from a signal
// handler (async-signal-safe); used when a second Ctrl-C ends the program at
// once.
void RemovePendingFileFromSignal();

}  // namespace vx410tool
