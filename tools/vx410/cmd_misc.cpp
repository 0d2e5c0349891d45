// call (any member by name), register and unregister.
#include <filesystem>
#include <strings.h>

#include <cstdio>

#include "tools/vx410/command.h"
#include "tools/vx410/registration.h"

namespace vx410tool {

namespace {

// Members that finish in the background: call waits for their
// OperationComplete as a script's event loop would.
bool Asynchronous(const std::string& member) {
  // The names are compared without regard to case, so "deleteallimages" also counts as
  // asynchronous.
  for (const char* m : {"CopyCurImageToClipboard", "CopyCurImageToBMPFile", "CopyCurImageToHGLOBAL",
                        "CopyCurImageToNativeFile", "DeleteAllImages"})
    if (strcasecmp(member.c_str(), m) == 0) return true;
  return false;
}

// Members that leave LastError as it was, or set it while succeeding.
bool KeepsLastError(const std::string& member) {
  // The same case-insensitive match applies here.
  for (const char* m : {"LastError", "LastErrorString", "GetHubObject", "TimeDisplayIn24HourMode", "CancelOperation"})
    if (strcasecmp(member.c_str(), m) == 0) return true;
  return false;
}

}  // namespace

int RunCall(Context& context, const Args& args) {
  // The call's own options come before the member; what follows it are the
  // member's arguments, negative numbers included.
  bool put = false, open = true;
  size_t i = 0;
  // Only arguments before the member name are options, and a lone "-" is not one. A negative
  // number placed before the member therefore fails as an unknown option; after the member it is a
  // value.
  for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-'; ++i) {
    if (args[i] == "--put") {
      put = true;
    } else if (args[i] == "--no-open") {
      open = false;
    } else if (args[i] == "--") {
      ++i;
      break;
    } else {
      throw UsageError("call: unknown option " + args[i], "'vx410 call --help' lists its options");
    }
  }
  if (i >= args.size()) throw UsageError("call needs a member name");
  std::string member = args[i++];
  std::vector<Variant> values;
  for (; i < args.size(); ++i) {
    Variant v;
    std::string error;
    if (!Variant::FromArgument(args[i], &v, &error)) throw UsageError("call " + member + ": " + error);
    values.push_back(v);
  }
  // --put needs at least one value; the first check on the member's own arguments is here, after
  // they have all been parsed.
  if (put && values.empty()) throw UsageError("call --put " + member + " needs the value to put");

  // --no-open gives a control without an opened camera, for members that need none.
  CameraControl& c = open ? context.Camera() : context.Control();
  context.doc["member"] = member;
  Variant result;
  // A --put of one of the asynchronous names is not waited for; it goes the plain way below.
  if (Asynchronous(member) && !put) {
    ProgressReporter progress(ProgressReporter::ModeFor(context.options.quiet), stderr);
    progress.Start(member, 0);
    bool done = false;
    try {
      // Every asynchronous member except DeleteAllImages may be cancelled with Ctrl-C; a failure
      // of any of them exits with kExitTransfer.
      done = c.RunAsync(member, values, [&](int p) { progress.Update(p); },
                        strcasecmp(member.c_str(), "DeleteAllImages") != 0, kExitTransfer);
    } catch (...) {
      // The progress display is finished as failed before the error goes on.
      progress.Finish(false);
      throw;
    }
    progress.Finish(done);
    if (!done) throw ToolError(kExitCancelled, "cancelled " + member);
  } else {
    std::string exception;
    // A put passes no result pointer, so result stays empty and the JSON, its type and the printed
    // text all report nothing.
    HRESULT hr = c.Invoke(member, put ? DISPATCH_PROPERTYPUT : DISPATCH_METHOD | DISPATCH_PROPERTYGET, values,
                          put ? nullptr : &result, &exception);
    if (FAILED(hr)) throw c.Failure(member, hr, kExitFailed, exception);
    // The listed members skip this check because LastError after them may be older than the call
    // or set despite success.
    if (!KeepsLastError(member)) c.CheckLastError(member);
  }
  context.doc["result"] = result.ToJson();
  context.doc["type"] = Variant::TypeName(result.Type());
  if (context.Text() && result.Type() != VT_EMPTY) std::printf("%s\n", result.ToText().c_str());
  return kExitOk;
}

int RunRegister(Context& context, const Args& args) {
  OptionParser options("register", args);
  if (!options.Positionals().empty()) throw UsageError("register takes no arguments");
  std::string path = BundledModulePath();
  std::string error;
  // A registration failure exits with kExitNoControl and the registration's own message.
  if (!CallRegistration(path, true, &error)) throw ToolError(kExitNoControl, error);
  context.doc["registered"] = path;
  if (context.Text()) std::printf("registered %s\n", path.c_str());
  return kExitOk;
}

int RunUnregister(Context& context, const Args& args) {
  OptionParser options("unregister", args);
  if (!options.Positionals().empty()) throw UsageError("unregister takes no arguments");
  // An empty path means no module is registered.
  std::string path = RegisteredModulePath();
  if (path.empty()) {
    // What an unregistration cut short left behind goes too.
    std::string error;
    const std::string bundled = BundledModulePath();
    // The bundled module is unregistered as a clean-up only when its file exists; the command
    // still reports that nothing was registered.
    if (std::filesystem::exists(bundled) && !CallRegistration(bundled, false, &error))
      throw ToolError(kExitNoControl, error);
    context.doc["unregistered"] = nullptr;
    if (context.Text()) std::printf("the camera control is not registered\n");
    return kExitOk;
  }
  std::string error;
  // A module that is gone is unregistered with the one beside this program.
  if (!CallRegistration(path, false, &error) && !CallRegistration(BundledModulePath(), false, &error))
    throw ToolError(kExitNoControl, error);
  context.doc["unregistered"] = path;
  if (context.Text()) std::printf("unregistered %s\n", path.c_str());
  return kExitOk;
}

}  // namespace vx410tool
