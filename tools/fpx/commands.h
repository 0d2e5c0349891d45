// The commands of the fpx tool. Each takes the arguments after its name and
// answers the process exit status: 0, 1 when a file could not be handled,
// 2 for a usage error. Messages go to standard error in one form:
// "fpx: COMMAND: FILE: reason".
#pragma once

#include <map>
#include <string>
#include <vector>

using FpxArgs = std::vector<std::string>;

struct FpxCommand {
  const char* name;
  const char* usage;    // arguments after the command name
  const char* summary;  // one line for the general help
  const char* help;     // the command's own help: what it does, its options
  int (*run)(const FpxArgs& args);
};

int RunTree(const FpxArgs& args);
int RunProps(const FpxArgs& args);
int RunInfo(const FpxArgs& args);
int RunDecode(const FpxArgs& args);
int RunEncode(const FpxArgs& args);

// "fpx: COMMAND: FILE: reason" (without "FILE: " when file is empty); answers 1.
int FpxFail(const std::string& command, const std::string& file, const std::string& reason);
// "fpx: COMMAND: message" and where the help is; answers 2.
int FpxUsageError(const std::string& command, const std::string& message);

// A command's options: --name, --name VALUE or --name=VALUE, anywhere among
// the other arguments; "--" ends the options and "-" is an argument.
struct FpxOptionSpec {
  const char* name;  // with the dashes
  bool takesValue;
};
class FpxOptions {
 public:
  // False after reporting a usage error (unknown option, missing value).
  bool Parse(const char* command, const FpxArgs& args, const std::vector<FpxOptionSpec>& known);
  bool Has(const std::string& name) const { return values_.count(name) != 0; }
  // The last value given, or null.
  const std::string* Value(const std::string& name) const;
  const FpxArgs& Positional() const { return positional_; }

 private:
  std::map<std::string, std::string> values_;
  FpxArgs positional_;
};

// A whole number in lo..hi.
bool FpxParseNumber(const std::string& text, unsigned long long lo, unsigned long long hi, unsigned long long& value);
