// The one failure type inside the tool: what to tell the user, how the
// process ends, and (for failures of the control) the control's own code.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/wintypes.h"
#include "tools/vx410/exit_codes.h"

namespace vx410tool {

struct ToolError : std::runtime_error {
  ToolError(int exitCode, const std::string& message, std::string hint = {})
      : std::runtime_error(message), exit(exitCode), hint(std::move(hint)) {}

  int exit;
  std::string hint;
  // Set when the control reported the failure: its LastError code and text
  // and the call's result.
  std::string member;
  long code = -1;
  std::string text;
  HRESULT hr = S_OK;
};

inline ToolError UsageError(const std::string& message, std::string hint = {}) {
  return ToolError(kExitUsage, message, std::move(hint));
}

}  // namespace vx410tool
