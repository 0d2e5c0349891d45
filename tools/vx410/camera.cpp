/*
 * Runs the camera control, a COM object, through Automation and turns its failures into
 * ToolErrors. Create registers the module when needed, creates the object and connects its events.
 * Open then either initialises the camera on a given port or scans ports 1 to 9 and makes the
 * first camera current. Get, GetLong, Put and Call wrap Invoke and throw through Failure, which
 * asks the control for its own error code and text and adds a Hint. RunAsync starts an operation
 * and pumps messages until the event connection reports completion. The destructor closes the
 * camera before dropping the events.
 */
#include "tools/vx410/camera.h"

#include <chrono>
#include <cstdlib>

#include "platform/olechar.h"
#include "tools/vx410/registration.h"
#include "tools/vx410/signals.h"
#include "tools/vx410/system.h"

namespace vx410tool {

namespace {

// Reads ask for a method or a property at once, so a member works either way.
constexpr WORD kGet = DISPATCH_METHOD | DISPATCH_PROPERTYGET;

// VX410_SIM_HOME wins when set and non-empty; otherwise a per-user default is built. With
// LOCALAPPDATA unset the placeholder text itself is returned, since the folder only appears in
// hint text.
std::string SimulatorHome() {
  if (const char* home = std::getenv("VX410_SIM_HOME"); home && *home) return home;
#ifdef _WIN32
  const char* local = std::getenv("LOCALAPPDATA");
  return std::string(local ? local : "%LOCALAPPDATA%") + "\\vx410-sim";
#else
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) return std::string(state) + "/vx410-sim";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "~") + "/.local/state/vx410-sim";
#endif
}

std::string NoCameraHint() {
  return "check the port and the simulated camera's state folder " + SimulatorHome() +
         " ('vx410sim show' lists its cameras)";
}

}  // namespace

// The lock name is the decimal port followed by a fixed suffix, port 3 giving "3VX410CAMERA";
// callers treat an empty answer as no known holder.
std::string PortHolderText(int port) {
  return LockHolderText(std::to_string(port) + "VX410CAMERA");
}

// The camera is closed while the events are still connected; Close does nothing if Open never
// finished.
CameraControl::~CameraControl() {
  Close();
  events_.Disconnect();
}

void CameraControl::Note(const std::string& text) const {
  if (!options_.quiet) std::fprintf(stderr, "vx410: %s\n", text.c_str());
}

// Order matters: the module is registered before its class id is resolved and the object created,
// and events are connected last, to the same object kept in control_. Each failure throws with
// kExitNoControl.
void CameraControl::Create() {
  bool registered = false;
  std::string error;
  if (!EnsureRegistered(&registered, &error))
    throw ToolError(kExitNoControl, "the camera control is not registered and cannot be: " + error,
                    "build the module (" + std::string(kBuildCommand) + "), then run 'vx410 register'");
  // registered is true only when this call did the registration, so the note is not repeated on
  // later runs.
  if (registered) Note("registered the camera control " + BundledModulePath() + " in your registry store");
  CLSID clsid{};
  HRESULT hr = ControlClassId(&clsid);
  if (FAILED(hr))
    throw ToolError(kExitNoControl, std::string("the class ") + kControlProgId + " is not registered (" +
                                        HresultText(hr) + ")",
                    "run 'vx410 register'");
  ComPtr<IDispatch> object;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr))
    throw ToolError(kExitNoControl, "the camera control cannot be created (" + HresultText(hr) + ")",
                    "run 'vx410 register' again; VX410_DEBUG=1 shows why the module does not load");
  control_ = Automation(object);
  hr = events_.Connect(object.Get());
  if (FAILED(hr))
    throw ToolError(kExitNoControl, "cannot connect to the control's events (" + HresultText(hr) + ")");
}

void CameraControl::Open() {
  // A nonzero port selects that camera directly; the third argument is always sent as an I2 of 0.
  if (options_.port != 0) {
    Variant ignored;
    std::string exception;
    HRESULT hr = control_.Invoke("InitControlForSpecificCamera", DISPATCH_METHOD,
                                 {Variant::I2(static_cast<SHORT>(options_.port)), Variant::I4(options_.speed),
                                  Variant::I2(0)},
                                 &ignored, &exception);
    if (FAILED(hr)) {
      ToolError e = Failure("InitControlForSpecificCamera", hr, kExitNoCamera, exception);
      // e.code is the control's LastError as set by Failure. For 113 a new error is built and its
      // code is set again afterwards; for 6 only the hint changes, naming the port's holder when
      // one is known.
      if (e.code == 113) {
        e = ToolError(kExitNoCamera, "no camera answers on serial port " + std::to_string(options_.port) + ": " +
                                         e.text + " (control error 113)",
                      NoCameraHint());
        e.code = 113;
      } else if (e.code == 6) {
        std::string holder = PortHolderText(options_.port);
        e.hint = holder.empty() ? "another program may be using the camera"
                                : "the camera on port " + std::to_string(options_.port) + " is " + holder;
      }
      throw e;
    }
  } else {
    // Without a port: initialise, count the free cameras, and read descriptions for indexes 1 to
    // 9, stopping at the first that fails.
    Call("InitControl", {}, kExitNoCamera);
    long available = GetLong("NumCamAvailable");
    std::vector<std::string> descriptions;
    for (long i = 1; i <= 9; ++i) {
      Variant d;
      if (FAILED(control_.Invoke("CameraDescription", kGet, {Variant::I4(i)}, &d, nullptr))) break;
      descriptions.push_back(d.ToText());
    }
    // With none available, no descriptions means no camera at all, while descriptions without
    // availability mean every camera is held, and the holders are listed.
    if (available <= 0) {
      if (descriptions.empty()) throw ToolError(kExitNoCamera, "no camera found on serial ports 1-9", NoCameraHint());
      std::string held = HeldPortsText();
      throw ToolError(kExitNoCamera, "every camera found is in use" + (held.empty() ? std::string() : ": " + held),
                      "wait for the other program to finish, or close it");
    }
    // Camera 1 is made current before it is initialised.
    Put("CurCamera", Variant::I4(1), kExitNoCamera);
    Call("InitCurCamera", {}, kExitNoCamera);
    if (descriptions.size() > 1) {
      std::string all;
      for (const std::string& d : descriptions) all += (all.empty() ? "" : "; ") + d;
      Variant port;
      long number = 0;
      // The chosen port is reported only when it can be read; a failed read silently skips the
      // note.
      if (SUCCEEDED(control_.Invoke("SerialPortNumber", kGet, {}, &port, nullptr)) && port.ToLong(&number))
        Note(std::to_string(descriptions.size()) + " cameras found (" + all + "); using the first free one, on port " +
             std::to_string(number) + "; choose another with --port N");
    }
  }
  // open_ is set only after initialisation succeeded, so a throw above leaves Close nothing to do;
  // openPort_ keeps its old value when the port cannot be read.
  open_ = true;
  Variant port;
  long number = 0;
  if (SUCCEEDED(control_.Invoke("SerialPortNumber", kGet, {}, &port, nullptr)) && port.ToLong(&number))
    openPort_ = static_cast<int>(number);
}

void CameraControl::Close() {
  // The flag is cleared before the call, so Close runs at most once per Open; the call's result is
  // ignored.
  if (!open_) return;
  open_ = false;
  Variant ignored;
  control_.Invoke("CloseCurCamera", DISPATCH_METHOD, {}, &ignored, nullptr);
}

HRESULT CameraControl::Invoke(const std::string& member, WORD flags, const std::vector<Variant>& args,
                              Variant* result, std::string* exception) {
  return control_.Invoke(member, flags, args, result, exception);
}

Variant CameraControl::Get(const std::string& member, const std::vector<Variant>& args, int exitCode) {
  Variant result;
  std::string exception;
  HRESULT hr = control_.Invoke(member, kGet, args, &result, &exception);
  // Get, Put and Call all turn a failed HRESULT into the ToolError built by Failure, carrying
  // exitCode.
  if (FAILED(hr)) throw Failure(member, hr, exitCode, exception);
  return result;
}

long CameraControl::GetLong(const std::string& member, const std::vector<Variant>& args, int exitCode) {
  Variant v = Get(member, args, exitCode);
  long value = 0;
  // ToLong goes through VariantChangeType, so a numeric string also counts; any other value throws
  // kExitFailed naming its type.
  if (!v.ToLong(&value))
    throw ToolError(kExitFailed, member + " answered a " + Variant::TypeName(v.Type()) + ", not a number");
  return value;
}

std::string CameraControl::GetText(const std::string& member, const std::vector<Variant>& args) {
  return Get(member, args).ToText();
}

void CameraControl::Put(const std::string& member, const Variant& value, int exitCode) {
  std::string exception;
  // With no result pointer, Automation sends the single value as the named put argument.
  HRESULT hr = control_.Invoke(member, DISPATCH_PROPERTYPUT, {value}, nullptr, &exception);
  if (FAILED(hr)) throw Failure(member, hr, exitCode, exception);
}

Variant CameraControl::Call(const std::string& member, const std::vector<Variant>& args, int exitCode) {
  Variant result;
  std::string exception;
  HRESULT hr = control_.Invoke(member, DISPATCH_METHOD, args, &result, &exception);
  if (FAILED(hr)) throw Failure(member, hr, exitCode, exception);
  return result;
}

long CameraControl::LastError() {
  Variant v;
  long code = 0;
  // Answers -1 when the code cannot be read, so callers test code > 0 for a real error.
  if (FAILED(control_.Invoke("LastError", kGet, {}, &v, nullptr)) || !v.ToLong(&code)) return -1;
  return code;
}

std::string CameraControl::ErrorText(long code) {
  Variant v;
  if (FAILED(control_.Invoke("LastErrorString", kGet, {Variant::I4(code)}, &v, nullptr))) return {};
  return v.ToText();
}

void CameraControl::CheckLastError(const std::string& member, int exitCode) {
  long code = LastError();
  // Covers calls that return success yet leave an error code behind; S_OK reaches Failure, which
  // reads the code again for its text.
  if (code > 0) throw Failure(member, S_OK, exitCode);
}

ToolError CameraControl::Failure(const std::string& member, HRESULT hr, int exitCode, const std::string& exception) {
  // Missing members and bad arguments become usage errors whatever the control's state; every
  // other failure asks the control for its own error first.
  if (hr == DISP_E_UNKNOWNNAME || hr == DISP_E_MEMBERNOTFOUND)
    return UsageError("the control has no member named '" + member + "'", "'vx410 config list' shows its properties");
  if (hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTOPTIONAL ||
      hr == DISP_E_OVERFLOW)
    return UsageError("wrong arguments for " + member + " (" + HresultText(hr) + ")");
  long code = LastError();
  ToolError e(exitCode, "");
  if (code > 0) {
    std::string text = ErrorText(code);
    e = ToolError(exitCode, member + ": " + text + " (control error " + std::to_string(code) + ")", Hint(code, member));
    // text keeps only the control's message, without member or code, so Open can reuse it in its
    // own wording.
    e.text = text;
  } else {
    e = ToolError(exitCode, member + " failed with " + HresultText(hr) + (exception.empty() ? "" : ": " + exception));
  }
  e.member = member;
  // code is -1 when the control reported none; hr is always the HRESULT passed in.
  e.code = code > 0 ? code : -1;
  e.hr = hr;
  return e;
}

std::string CameraControl::Hint(long code, const std::string& member) const {
  // Codes not listed give an empty hint.
  switch (code) {
    case 1: return "the module may be damaged; run 'vx410 register' again";
    case 2:
    case 3: return NoCameraHint();
    case 6: {
      std::string held = HeldPortsText();
      return held.empty() ? "another program may be using the camera" : held;
    }
    case 10:
    case 11: return "'vx410 config list' shows the accepted values";
    case 14: return "another operation is still running";
    case 16:
      return "the transfer from the camera failed; check the connection and try again "
             "(VX410_DEBUG=1 shows the driver's messages)";
    case 18: return "the card may be full, missing or not formatted ('vx410 summary' shows it)";
    case 19: return "check that the folder exists and can be written";
    case 20: return "the camera refused to delete; 'vx410 summary' tells whether it can delete single pictures";
    case 23: return member + " exists on the VX410 only";
    case 113: return NoCameraHint();
    default: return {};
  }
}

std::string CameraControl::HeldPortsText() const {
  std::string out;
  // Scans the same ports 1 to 9 as Open; held ports are joined as "port 2 …; port 5 …", and the
  // text is empty when none is known held.
  for (int port = 1; port <= 9; ++port) {
    std::string holder = PortHolderText(port);
    if (!holder.empty()) out += (out.empty() ? "" : "; ") + std::string("port ") + std::to_string(port) + " " + holder;
  }
  return out;
}

bool CameraControl::RunAsync(const std::string& member, const std::vector<Variant>& args,
                             const std::function<void(int)>& progress, bool cancellable, int exitCode) {
  using Clock = std::chrono::steady_clock;
  // lastEvent starts at the call, so the ten-minute limit counts from the start until the first
  // event arrives.
  auto lastEvent = Clock::now();
  bool cancelled = false, warned = false;
  events_.Reset();
  // The control reports 100 % also for an operation that failed or was
  // cancelled; only a checked completion shows it.
  events_.OnProgress([&](int percent) {
    lastEvent = Clock::now();
    // Updates after a cancel, and 100 % itself, are never passed on.
    if (progress && !cancelled && percent < 100) progress(percent);
  });
  // Unhook clears the callback on every exit, a throw included, because the lambda refers to this
  // frame's locals.
  struct Unhook {
    EventConnection& events;
    ~Unhook() { events.OnProgress(nullptr); }
  } unhook{events_};

  // Call only starts the operation; its completion arrives later as an event.
  Call(member, args, exitCode);
  Clock::time_point giveUp{};
  while (!events_.Completed()) {
    // The first Ctrl-C cancels when the operation allows it and gives the control 30 seconds;
    // otherwise it warns once and keeps waiting.
    if (Interrupted() && !cancelled) {
      if (cancellable) {
        Variant ignored;
        control_.Invoke("CancelOperation", DISPATCH_METHOD, {}, &ignored, nullptr);
        cancelled = true;
        giveUp = Clock::now() + std::chrono::seconds(30);
      } else if (!warned) {
        warned = true;
        Note(member + " cannot be cancelled; waiting for it to finish (Ctrl-C again quits at once)");
      }
    }
    // Pumps messages so the control's events are delivered while waiting.
    PumpMessages(100);
    // After a cancel the wait ends at the deadline even if no completion came.
    if (cancelled && Clock::now() > giveUp) break;
    // The silence limit applies only before a cancel.
    if (!cancelled && Clock::now() - lastEvent > std::chrono::minutes(10))
      throw ToolError(exitCode, member + ": the control reported nothing for ten minutes; giving up");
  }
  // A cancelled run answers false without checking the error code; a completed one answers true
  // only after CheckLastError finds no error.
  if (cancelled) return false;
  CheckLastError(member, exitCode);
  return true;
}

}  // namespace vx410tool
