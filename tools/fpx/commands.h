// The commands of the fpx tool. Each takes the arguments after its name and
// answers the process exit status; errors go to standard error.
#pragma once

#include <string>
#include <vector>

using FpxArgs = std::vector<std::string>;

struct FpxCommand {
  const char* name;
  const char* usage;    // arguments after the command name
  const char* summary;  // one line for the help text
  int (*run)(const FpxArgs& args);
};

int RunTree(const FpxArgs& args);
int RunProps(const FpxArgs& args);
int RunInfo(const FpxArgs& args);
int RunDecode(const FpxArgs& args);
int RunEncode(const FpxArgs& args);

// Reports "fpx: <context>: <reason>" on standard error and answers 1.
int FpxFail(const std::string& context, const std::string& reason);
// Reports a usage error for the command and answers 2.
int FpxUsage(const char* command);

// Splits --json (and rejects other options); answers false after reporting a usage error.
bool FpxParseOptions(const char* command, const FpxArgs& args, bool& json, FpxArgs& positional);
