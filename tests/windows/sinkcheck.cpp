// The sinks the camera object calls from its worker thread, marshalled by
// the system through their description in the registered module (its second
// type library): a worker thread calls every method of each sink through the
// system's proxy; each call must arrive on the sink's own thread, at the
// method called, with its arguments. This holds resources/VX410Sinks.idl to
// framework/osr_interfaces.h.
//
// An error object travels as itself (it marshals itself within the process),
// so the sink holds the camera's own object, which it may call from any
// thread.
//
//   sinkcheck      (after "regsvr32 VX410.ocx": the sinks' type library
//                   comes from the module)
// One "ok"/"FAIL" line per check, then "end of checks"; the exit status is
// the number of failures.
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "framework/com_error.h"
#include "framework/osr_interfaces.h"
#include "platform/com.h"

namespace {

int g_failed = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s  %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) ++g_failed;
}

DWORD g_sinkThread = 0;
std::vector<std::string> g_calls;
IOSRErrorCorrection* g_kept = nullptr;  // the error object the sink keeps

std::string Where() { return GetCurrentThreadId() == g_sinkThread ? "sink thread" : "other thread"; }

constexpr CLSID kReporter = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
constexpr LONG kMessage = 2804;  // a string of the module: the persistence version

class Sink final : public IOSRInputEventSink, public IOSRErrorSink {
 public:
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IOSRInputEventSink)
      *ppv = static_cast<IOSRInputEventSink*>(this);
    else if (riid == IID_IOSRErrorSink)
      *ppv = static_cast<IOSRErrorSink*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  STDMETHOD_(ULONG, Release)() override { return static_cast<ULONG>(InterlockedDecrement(&refs_)); }

  STDMETHOD(OperationStart)(LONG context) override {
    g_calls.push_back("OperationStart " + std::to_string(context) + " on the " + Where());
    return S_OK;
  }
  STDMETHOD(Progress)(LONG context, SHORT percent) override {
    g_calls.push_back("Progress " + std::to_string(context) + " " + std::to_string(percent) + " on the " + Where());
    return S_OK;
  }
  STDMETHOD(OperationComplete)(LONG context) override {
    g_calls.push_back("OperationComplete " + std::to_string(context) + " on the " + Where());
    return S_FALSE;  // a result other than S_OK travels back too
  }
  STDMETHOD(ReportError)(REFCLSID reporter, LONG context, IOSRErrorCorrection* error) override {
    LONG kind = -1, message = -1;
    bool same = false;
    if (!error) {
      g_calls.push_back("ReportError " + std::string(reporter == kReporter ? "reporter" : "other") + " " +
                        std::to_string(context) + " without an error object on the " + Where());
      return S_OK;
    }
    {
      error->GetKind(&kind);
      error->GetMessageID(&message);
      // The object itself, not a proxy: it marshals itself.
      same = dynamic_cast<CCOMError*>(error) != nullptr;
    }
    g_calls.push_back("ReportError " + std::string(reporter == kReporter ? "reporter" : "other") + " " +
                      std::to_string(context) + " kind " + std::to_string(kind) + " message " +
                      std::to_string(message) + (same ? " (the error object)" : " (a proxy)") + " on the " +
                      Where());
    error->AddRef();
    g_kept = error;
    error->Done();
    return S_OK;
  }

  LONG refs_ = 0;
};

// Runs on a thread of its own apartment, as the camera's worker does.
void Worker(IStream* events, IStream* errors, HRESULT* results, int* raised) {
  CoInitialize(nullptr);
  IOSRInputEventSink* eventSink = nullptr;
  IOSRErrorSink* errorSink = nullptr;
  results[0] = CoGetInterfaceAndReleaseStream(events, IID_IOSRInputEventSink, reinterpret_cast<void**>(&eventSink));
  results[1] = CoGetInterfaceAndReleaseStream(errors, IID_IOSRErrorSink, reinterpret_cast<void**>(&errorSink));
  if (eventSink) {
    results[2] = eventSink->OperationStart(7);
    results[3] = eventSink->Progress(7, 42);
    results[4] = eventSink->OperationComplete(7);
    eventSink->Release();
  }
  if (errorSink) {
    results[5] = errorSink->ReportError(kReporter, 8, nullptr);
    *raised = RaiseOSRError(kReporter, kMessage, nullptr, nullptr, kReporter, errorSink, 9, FALSE, FALSE, FALSE,
                            OSR_ERROR_INFORMATION, nullptr);
    errorSink->Release();
  }
  CoUninitialize();
}

}  // namespace

int main() {
  if (FAILED(CoInitialize(nullptr))) return 100;
  HRESULT hr;
  g_sinkThread = GetCurrentThreadId();
  // The error objects raised here come from this program's own copy of the
  // framework, whose process key the module's unmarshaller does not share:
  // the program serves its own unmarshaller, as the module does for its own.
  IUnknown* unmarshalClass = nullptr;
  DWORD unmarshalCookie = 0;
  hr = VX410ErrorMarshalClassObject(IID_IUnknown, reinterpret_cast<void**>(&unmarshalClass));
  if (SUCCEEDED(hr))
    hr = CoRegisterClassObject(CLSID_VX410ErrorMarshal, unmarshalClass, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                               &unmarshalCookie);
  Check(SUCCEEDED(hr), "the program serves the error objects' unmarshaller");
  Sink sink;
  IStream* events = nullptr;
  IStream* errors = nullptr;
  hr = CoMarshalInterThreadInterfaceInStream(IID_IOSRInputEventSink, static_cast<IOSRInputEventSink*>(&sink),
                                                     &events);
  Check(SUCCEEDED(hr), "the system marshals IOSRInputEventSink");
  hr = CoMarshalInterThreadInterfaceInStream(IID_IOSRErrorSink, static_cast<IOSRErrorSink*>(&sink), &errors);
  Check(SUCCEEDED(hr), "the system marshals IOSRErrorSink");
  if (!events || !errors) {
    CoUninitialize();
    return g_failed;
  }

  HRESULT results[6] = {E_FAIL, E_FAIL, E_FAIL, E_FAIL, E_FAIL, E_FAIL};
  int raised = -1;
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread worker([&] {
    Worker(events, errors, results, &raised);
    SetEvent(done);
  });
  // The sink's thread serves the calls while it waits, as a host does.
  for (;;) {
    DWORD r = MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_ALLINPUT);
    if (r != WAIT_OBJECT_0 + 1) break;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  worker.join();
  CloseHandle(done);

  Check(results[0] == S_OK && results[1] == S_OK, "the worker unmarshals both sinks");
  Check(results[2] == S_OK && results[3] == S_OK && results[4] == S_FALSE && results[5] == S_OK,
        "each call's result comes back to the worker");
  std::vector<std::string> expected = {
      "OperationStart 7 on the sink thread", "Progress 7 42 on the sink thread",
      "OperationComplete 7 on the sink thread", "ReportError reporter 8 without an error object on the sink thread"};
  expected.push_back("ReportError reporter 9 kind 0 message 2804 (the error object) on the sink thread");
  Check(raised == OSR_RAISE_RESPONSE1,
        "RaiseOSRError returns once the sink is done with the error (answer " + std::to_string(raised) + ")");
  Check(g_calls == expected, "every call arrives at its method, with its arguments, on the sink's thread");
  // Once the camera's side is done, the sink's reference is the last one:
  // the marshalling keeps none.
  Check(g_kept && g_kept->Release() == 0, "the error object's last reference is the one the sink kept");
  for (const std::string& call : g_calls) std::printf("      %s\n", call.c_str());
  Check(sink.refs_ == 0, "the proxies give back every reference");

  // Marshalled data made up elsewhere (this process's id, the flags and an
  // address, as another process could send) must not be taken for an object.
  IMarshal* unmarshaler = nullptr;
  hr = CoCreateInstance(CLSID_VX410ErrorMarshal, nullptr, CLSCTX_INPROC_SERVER, IID_IMarshal,
                        reinterpret_cast<void**>(&unmarshaler));
  Check(SUCCEEDED(hr), "the error objects' unmarshaller is created");
  if (unmarshaler) {
    BYTE forged[32] = {};
    const DWORD pid = GetCurrentProcessId();
    for (int i = 0; i < 4; ++i) forged[i] = static_cast<BYTE>(pid >> (8 * i));
    forged[9] = 0x10;  // the address 0x1000
    IStream* stream = nullptr;
    void* object = nullptr;
    HRESULT unmarshaled = E_FAIL;
    if (SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) {
      stream->Write(forged, sizeof forged, nullptr);
      stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
      unmarshaled = unmarshaler->UnmarshalInterface(stream, IID_IOSRErrorCorrection, &object);
      stream->Release();
    }
    Check(unmarshaled == CO_E_OBJNOTCONNECTED && !object, "data made up outside the process is refused");
    unmarshaler->Release();
  }
  if (unmarshalCookie) CoRevokeClassObject(unmarshalCookie);
  if (unmarshalClass) unmarshalClass->Release();
  CoUninitialize();
  std::printf("end of checks\n");
  return g_failed;
}
