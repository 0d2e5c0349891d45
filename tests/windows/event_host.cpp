// A C++ host of the camera control on Windows, as a form or a compiled program
// hosts it: the control is created from its ProgID through the registry,
// driven by member name through IDispatch, and its _VX410Events are sunk
// through IConnectionPointContainer / IConnectionPoint::Advise with a sink of
// the host's own. It runs the asynchronous copies (BMP file and native file)
// of the pictures named on the command line, pumps messages until
// OperationComplete, checks the events and compares the files with the
// expected ones (the Linux build's).
//
// event_host.exe OUTDIR EXPECTDIR PICTURE...
//   For each PICTURE number N, EXPECTDIR holds pN.bmp (the largest
//   resolution) and pN.native (the camera's file).
// Prints one line per check and "event host: N passed, N failed".
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "control/vx410_ids.h"
#include "platform/windows.h"

namespace {

int gPassed = 0;
int gFailed = 0;

// Flushes after every line so the checks already made still appear if a later call hangs or the
// process dies.
void Check(bool ok, const std::string& what) {
  std::printf("%s  %s\n", ok ? "ok  " : "FAIL", what.c_str());
  std::fflush(stdout);
  (ok ? gPassed : gFailed)++;
}

// Copies each char into a wchar_t, which is right only for ASCII paths.
std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A missing or unreadable file gives an empty vector, and RunCopy treats an empty expected file as
// a failure.
std::vector<char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The id may be overwritten with -100 (not called as a method) or -101 (arguments where none
// belong), so wrong calls stay visible in the recorded order.
struct Event {
  DISPID id;
  int percent;   // Progress only
  DWORD thread;  // where it arrived
};

// The sink has no GetIDsOfNames, so it can only match events by these DISPID numbers for Progress,
// OperationStart and OperationComplete.
constexpr DISPID kProgress = 1;
constexpr DISPID kOperationStart = 2;
constexpr DISPID kOperationComplete = 3;

// The host's own event sink: a plain IDispatch that records every call.
class Sink final : public IDispatch {
 public:
  std::vector<Event> events;
  bool completed = false;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // The sink also answers to DIID__VX410Events, so a connection point that asks the sink for the
    // event interface during Advise receives it.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, DIID__VX410Events)) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The count never reaches a delete, because the sink is owned by Run's stack frame and must
  // outlive every connection to it.
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(InterlockedDecrement(&refs_)); }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    Event e{id, -1, GetCurrentThreadId()};
    // A call without DISPATCH_METHOD still records the event's thread but marks it -100, so
    // EventOrderProblem rejects it wherever it falls.
    if (!(flags & DISPATCH_METHOD)) e.id = -100;  // recorded as a wrong call
    if (id == kProgress) {
      // One VT_I2 argument, as the events are described.
      if (params && params->cArgs == 1 && params->rgvarg[0].vt == VT_I2) e.percent = params->rgvarg[0].iVal;
      else e.percent = -2;
    } else if (params && params->cArgs != 0) {
      // Start and Complete carry no arguments, so any argument on them marks the event as -101.
      e.id = -101;
    }
    events.push_back(e);
    // Tests the id as delivered rather than e.id, so OperationComplete ends the pump even when it
    // arrived as a wrong call; the order check still reports it.
    if (id == kOperationComplete) completed = true;
    return S_OK;
  }

 private:
  LONG refs_ = 1;  // lives on the host's stack
};

class Control {
 public:
  explicit Control(IDispatch* object) : object_(object) {}

  HRESULT Invoke(const wchar_t* member, WORD flags, std::vector<VARIANT> args, VARIANT* result) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR name = const_cast<LPOLESTR>(member);
    HRESULT hr = object_->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPID put = DISPID_PROPERTYPUT;
    // No arguments means a null rgvarg rather than a pointer into an empty vector.
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    // Property puts need the named DISPID_PROPERTYPUT argument; this test uses the flag bit, so
    // combined flags also get it.
    if (flags & DISPATCH_PROPERTYPUT) {
      params.rgdispidNamedArgs = &put;
      params.cNamedArgs = 1;
    }
    EXCEPINFO info{};
    UINT argError = 0;
    hr = object_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &info, &argError);
    // Frees any error strings the control filled in; SysFreeString ignores the null ones left by a
    // successful call. The arguments themselves are not freed here: whoever built them releases
    // them.
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    return hr;
  }

  HRESULT Call(const wchar_t* member, std::vector<VARIANT> args = {}) {
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = Invoke(member, DISPATCH_METHOD, std::move(args), &result);
    VariantClear(&result);
    return hr;
  }

  HRESULT Put(const wchar_t* member, LONG value) { return Invoke(member, DISPATCH_PROPERTYPUT, {I4(value)}, nullptr); }

  // Returns -1 when the call or the conversion to VT_I4 fails; the conversion is done in place on
  // the result.
  long GetLong(const wchar_t* member) {
    VARIANT result;
    VariantInit(&result);
    long value = -1;
    if (SUCCEEDED(Invoke(member, DISPATCH_PROPERTYGET, {}, &result)) &&
        SUCCEEDED(VariantChangeType(&result, &result, 0, VT_I4)))
      value = result.lVal;
    VariantClear(&result);
    return value;
  }

  static VARIANT I4(LONG v) {
    VARIANT out;
    VariantInit(&out);
    out.vt = VT_I4;
    out.lVal = v;
    return out;
  }
  // The caller's VARIANT owns the string; Free releases it.
  static VARIANT Str(const std::string& text) {
    VARIANT out;
    VariantInit(&out);
    out.vt = VT_BSTR;
    out.bstrVal = SysAllocString(Widen(text).c_str());
    return out;
  }

 private:
  IDispatch* object_;
};

// Pumps the thread's messages until the sink has seen OperationComplete. The
// limit only keeps a broken run from hanging the suite.
bool PumpUntilComplete(const Sink& sink) {
  // Gives up after 120000 ms (two minutes).
  const ULONGLONG giveUp = GetTickCount64() + 120000;
  while (!sink.completed && GetTickCount64() < giveUp) {
    // Sleeps until input arrives or 100 ms pass, so the completion flag is checked at least ten
    // times a second even with no messages.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    MSG msg;
    // Drains every waiting message. Events that the control sends through the message queue reach
    // the sink's Invoke during DispatchMessageW, on this thread.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return sink.completed;
}

// OperationStart, then Progress non-decreasing up to 100, then
// OperationComplete, each on the host's thread.
std::string EventOrderProblem(const std::vector<Event>& events, DWORD hostThread) {
  // At least Start, one Progress and Complete are needed; an empty string means the sequence is
  // right.
  if (events.size() < 3) return "only " + std::to_string(events.size()) + " events";
  for (const Event& e : events)
    if (e.thread != hostThread) return "an event arrived on another thread";
  if (events.front().id != kOperationStart) return "the first event is not OperationStart";
  if (events.back().id != kOperationComplete) return "the last event is not OperationComplete";
  int last = -1;
  // Only the events between the first and the last are checked. Start, P0, P50, P100, Complete
  // passes; Start, P50, P30, Complete fails with "went back from 50 to 30".
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    const Event& e = events[i];
    if (e.id != kProgress) return "event " + std::to_string(i) + " (DISPID " + std::to_string(e.id) + ") is not Progress";
    if (e.percent < 0 || e.percent > 100) return "Progress with a bad argument";
    if (e.percent < last)
      return "Progress went back from " + std::to_string(last) + " to " + std::to_string(e.percent);
    last = e.percent;
  }
  // last starts at -1, so a run whose final Progress is below 100 is reported with that value.
  if (last != 100) return "the last Progress is " + std::to_string(last) + ", not 100";
  return {};
}

void RunCopy(Control& control, Sink& sink, DWORD hostThread, const std::wstring& member, std::vector<VARIANT> args,
             const std::string& output, const std::string& expected, const std::string& label) {
  // Removes any earlier output so a stale file cannot pass the comparison.
  DeleteFileA(output.c_str());
  // Resets the sink so each copy's events are judged alone and the pump waits for this copy's
  // OperationComplete.
  sink.events.clear();
  sink.completed = false;
  HRESULT hr = control.Call(member.c_str(), args);
  // Call received shallow copies of these VARIANTs and does not free them, so the BSTR path is
  // released here exactly once.
  for (VARIANT& v : args) VariantClear(&v);
  Check(SUCCEEDED(hr), label + ": the asynchronous copy starts (hr " + std::to_string(hr) + ")");
  if (FAILED(hr)) return;
  Check(PumpUntilComplete(sink), label + ": OperationComplete arrives while the host pumps messages");
  std::string problem = EventOrderProblem(sink.events, hostThread);
  std::string seen;
  for (const Event& e : sink.events)
    seen += e.id == kProgress ? " P" + std::to_string(e.percent) : e.id == kOperationStart ? " Start" : e.id == kOperationComplete ? " Complete" : " ?";
  Check(problem.empty(), label + ": events in order:" + seen + (problem.empty() ? "" : " -- " + problem));
  Check(control.GetLong(L"LastError") == 0, label + ": LastError is 0 after OperationComplete");
  // Both sizes go into the label, so a failed comparison shows at once whether the lengths differ.
  std::vector<char> written = ReadAll(output), wanted = ReadAll(expected);
  Check(!wanted.empty() && written == wanted,
        label + ": the file equals the Linux build's (" + std::to_string(written.size()) + " and " +
            std::to_string(wanted.size()) + " bytes)");
}

int Run(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: event_host OUTDIR EXPECTDIR PICTURE...\n");
    return 2;
  }
  const std::string outDir = argv[1], expectDir = argv[2];
  // Recorded before any COM call, so EventOrderProblem can require every event to arrive on this
  // thread.
  const DWORD hostThread = GetCurrentThreadId();

  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(L"VX410Camera.VX410Camera", &clsid);
  Check(SUCCEEDED(hr) && IsEqualCLSID(clsid, CLSID_VX410ActiveX), "the ProgID names the control's class");
  if (FAILED(hr)) return 1;
  IDispatch* object = nullptr;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&object));
  Check(SUCCEEDED(hr) && object, "the control is created through the registry");
  if (FAILED(hr) || !object) return 1;
  Control control(object);

  // The event interface as a host finds it: the class's default source.
  IProvideClassInfo2* classInfo = nullptr;
  IID source{};
  hr = object->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(&classInfo));
  if (SUCCEEDED(hr)) {
    // Asks the class, as a host would, for its default source interface instead of assuming
    // DIID__VX410Events.
    hr = classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source);
    classInfo->Release();
  }
  Check(SUCCEEDED(hr) && IsEqualIID(source, DIID__VX410Events), "the class names _VX410Events as its default source");

  IConnectionPointContainer* container = nullptr;
  IConnectionPoint* point = nullptr;
  hr = object->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
  if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(DIID__VX410Events, &point);
  if (container) container->Release();
  Sink sink;
  DWORD cookie = 0;
  // The cookie must be nonzero for the check to pass, because a zero cookie could not be unadvised
  // later.
  if (SUCCEEDED(hr)) hr = point->Advise(static_cast<IDispatch*>(&sink), &cookie);
  Check(SUCCEEDED(hr) && cookie != 0, "the sink is advised on the _VX410Events connection point");

  Check(SUCCEEDED(control.Call(L"InitControl")) && control.GetLong(L"NumCamAvailable") >= 1,
        "InitControl finds the simulated camera");
  Check(SUCCEEDED(control.Put(L"CurCamera", 1)) && SUCCEEDED(control.Call(L"InitCurCamera")),
        "InitCurCamera opens it");
  // Opening a camera must not fire events; only the asynchronous copies below may.
  Check(sink.events.empty(), "no events before an asynchronous operation");

  // Copies run only with an advised sink and an opened camera; otherwise every event check would
  // fail without telling anything new.
  if (point && cookie != 0 && control.GetLong(L"LastError") == 0) {
    for (int i = 3; i < argc; ++i) {
      const std::string n = argv[i];
      const std::string name = "picture " + n;
      hr = control.Put(L"CurrentImage", std::stol(n));
      const long resolutions = control.GetLong(L"NumCurImageResolutions");
      Check(SUCCEEDED(hr) && control.GetLong(L"LastError") == 0 && resolutions >= 1, name + " is selected");
      if (resolutions < 1) continue;
      // The expected pN.bmp is the largest resolution, so the copy asks for index `resolutions`,
      // the last one.
      RunCopy(control, sink, hostThread, L"CopyCurImageToBMPFile",
              {Control::I4(resolutions), Control::Str(outDir + "\\p" + n + ".bmp")}, outDir + "\\p" + n + ".bmp",
              expectDir + "\\p" + n + ".bmp", name + " CopyCurImageToBMPFile");
      RunCopy(control, sink, hostThread, L"CopyCurImageToNativeFile", {Control::Str(outDir + "\\p" + n + ".native")},
              outDir + "\\p" + n + ".native", expectDir + "\\p" + n + ".native", name + " CopyCurImageToNativeFile");
    }
  }

  if (point) {
    // Unadvised before Run returns, because the sink lives on this stack frame and must not
    // receive calls after it is gone.
    Check(SUCCEEDED(point->Unadvise(cookie)), "the sink is unadvised");
    point->Release();
  }
  control.Call(L"CloseCurCamera");
  // Control does not release in this file, so this drops the reference from CoCreateInstance after
  // the camera is closed.
  object->Release();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  HRESULT hr = CoInitialize(nullptr);
  if (FAILED(hr)) {
    std::printf("FAIL  CoInitialize\n");
    gFailed++;
  } else {
    // Run's return value is not used: the result comes only from the pass and fail counts printed
    // below.
    Run(argc, argv);
    CoUninitialize();
  }
  std::printf("event host: %d passed, %d failed\n", gPassed, gFailed);
  return gFailed == 0 ? 0 : 1;
}
