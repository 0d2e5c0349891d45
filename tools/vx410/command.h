// What every command gets: the global options, the control (created on
// demand), the JSON document it fills, and helpers for its own options.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/vx410/camera.h"

namespace vx410tool {

using Json = nlohmann::ordered_json;
using Args = std::vector<std::string>;

struct Context {
  GlobalOptions options;
  Json doc = Json::object();
  std::unique_ptr<CameraControl> control;

  // The control, created (and the module registered) on first use.
  CameraControl& Control();
  // The control with its camera open.
  CameraControl& Camera();
  bool Text() const { return !options.json; }
};

// A command's own options, taken out of its arguments in any order.
class OptionParser {
 public:
  OptionParser(const char* command, Args args) : command_(command), args_(std::move(args)) {}
  bool Flag(const char* name);
  std::optional<std::string> Value(const char* name);
  // What is left; an unknown option is a usage error. "--" ends options.
  Args Positionals();

 private:
  const char* command_;
  Args args_;
};

// A whole number in [low, high]; usage error otherwise.
long ParseLong(const std::string& text, long low, long high, const std::string& what);

// Aligned columns for text output: the first row is the heading.
void PrintTable(const std::vector<std::vector<std::string>>& rows, const std::vector<bool>& rightAligned = {});

using CommandFunction = int (*)(Context& context, const Args& args);

struct Command {
  const char* name;
  const char* usage;
  const char* summary;
  const char* details;
  CommandFunction run;
};

int RunDetect(Context& context, const Args& args);
int RunSummary(Context& context, const Args& args);
int RunConfig(Context& context, const Args& args);
int RunList(Context& context, const Args& args);
int RunGet(Context& context, const Args& args);
int RunThumbnails(Context& context, const Args& args);
int RunCapture(Context& context, const Args& args);
int RunDelete(Context& context, const Args& args);
int RunCall(Context& context, const Args& args);
int RunRegister(Context& context, const Args& args);
int RunUnregister(Context& context, const Args& args);

}  // namespace vx410tool
