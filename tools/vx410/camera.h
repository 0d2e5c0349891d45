// The control as the tool drives it: created through the registry, called by
// member name, its failures turned into the control's own LastError code and
// text, its asynchronous operations waited for with progress and Ctrl-C.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/vx410/automation.h"
#include "tools/vx410/events.h"
#include "tools/vx410/progress.h"
#include "tools/vx410/tool_error.h"

namespace vx410tool {

struct GlobalOptions {
  int port = 0;      // 0: broker mode (the first free camera)
  long speed = 0;    // baud, 0: the camera's own
  bool json = false;
  bool quiet = false;
};

class CameraControl {
 public:
  explicit CameraControl(const GlobalOptions& options) : options_(options) {}
  ~CameraControl();
  CameraControl(const CameraControl&) = delete;
  CameraControl& operator=(const CameraControl&) = delete;

  // Creates the control through the registry (registering the module on
  // first use) and connects the event sink.
  void Create();
  // Opens the camera: on --port directly, else the first free one the
  // broker finds. Throws ToolError (exit 3) when there is none.
  void Open();
  // Closes the camera if open.
  void Close();
  bool IsOpen() const { return open_; }
  int OpenPort() const { return openPort_; }

  // Calls that throw a ToolError carrying LastError and its text when the
  // call fails; `exitCode` is the status the failure ends the program with.
  Variant Get(const std::string& member, const std::vector<Variant>& args = {}, int exitCode = kExitFailed);
  long GetLong(const std::string& member, const std::vector<Variant>& args = {}, int exitCode = kExitFailed);
  std::string GetText(const std::string& member, const std::vector<Variant>& args = {});
  void Put(const std::string& member, const Variant& value, int exitCode = kExitFailed);
  Variant Call(const std::string& member, const std::vector<Variant>& args = {}, int exitCode = kExitFailed);
  // The raw call for `vx410 call`: no exception, the HRESULT back.
  HRESULT Invoke(const std::string& member, WORD flags, const std::vector<Variant>& args, Variant* result,
                 std::string* exception);

  long LastError();
  std::string ErrorText(long code);
  // Throws when LastError is not 0 after a member that reports some problems
  // while returning success.
  void CheckLastError(const std::string& member, int exitCode = kExitFailed);
  // The error for a failed call of `member`.
  ToolError Failure(const std::string& member, HRESULT hr, int exitCode, const std::string& exception = {});

  // Starts an asynchronous copy or delete with `member` and waits for its
  // OperationComplete, feeding Progress to `progress` (may be null; it sees
  // 0..99: the caller shows 100 % once the result is checked). On
  // Ctrl-C a cancellable operation is cancelled and waited for; the answer
  // is then false (true when it completed). Failures of the start or of the
  // operation (LastError after completion) throw with exit code `exitCode`.
  bool RunAsync(const std::string& member, const std::vector<Variant>& args, const std::function<void(int)>& progress,
                bool cancellable, int exitCode);

  const GlobalOptions& Options() const { return options_; }
  // A note for the user on standard error (not with --quiet).
  void Note(const std::string& text) const;

 private:
  std::string Hint(long code, const std::string& member) const;
  std::string HeldPortsText() const;

  GlobalOptions options_;
  Automation control_;
  EventConnection events_;
  bool open_ = false;
  int openPort_ = 0;
};

// "in use by process 4242 (vx410)" for a port whose lock another process
// holds; "" when free or unknown.
std::string PortHolderText(int port);

}  // namespace vx410tool
