/*
 * Tests the platform's marshalling of an interface between threads.
 * CoMarshalInterThreadInterfaceInStream writes a Probe into a stream, and
 * CoGetInterfaceAndReleaseStream reads it back: in the Probe's own apartment this gives the object
 * itself, and on other threads it gives a ProbeProxy. A ProbeProxy forwards each call to the owner
 * thread. The owner runs the call only while it dispatches its queue, through PumpUntil, a
 * PeekMessage drain or a GetMessage loop. Probe keeps a plain reference count that never frees it.
 * Most tests drain the owner's queue at the end and expect the count back at 1, so every reference
 * held by a stream or a proxy must be returned. Each test thread enters its own apartment in SetUp
 * and leaves it in TearDown.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <tuple>
#include <vector>
#include <thread>

#include "platform/com.h"
#include "platform/comptr.h"
#include "platform/marshal.h"
#include "platform/winuser.h"

namespace {

// The two identifiers differ only in their last byte. A proxy is registered below for IID_IProbe
// but none for IID_INoProxy.
inline constexpr IID IID_IProbe = {0x6e1c0f3a, 0x2b4d, 0x4a8e, {0x91, 0x07, 0x3c, 0x55, 0x21, 0x9a, 0x4e, 0x01}};
inline constexpr IID IID_INoProxy = {0x6e1c0f3a, 0x2b4d, 0x4a8e, {0x91, 0x07, 0x3c, 0x55, 0x21, 0x9a, 0x4e, 0x02}};

// A test interface that crosses threads.
struct IProbe : IUnknown {
  STDMETHOD(Add)(LONG a, LONG b, LONG* sum) = 0;
  STDMETHOD(Thread)(DWORD* id) = 0;
  // Unmarshals `stream` on the object's thread and asks that object which
  // thread it runs on.
  STDMETHOD(AskBack)(IStream* stream, DWORD* id) = 0;

 protected:
  // The protected destructor stops anyone deleting a Probe through an IProbe pointer.
  ~IProbe() = default;
};
// Has no methods; it exists only so Probe answers to an interface with no proxy.
struct INoProxy : IUnknown {};

// Each method packs its arguments into a lambda and hands it to Call. The lambda copies the
// pointers, so out parameters such as sum are written through them by the object itself.
struct ProbeProxy final : vx410::Proxy<IProbe, IID_IProbe> {
  using Proxy::Proxy;
  STDMETHOD(Add)(LONG a, LONG b, LONG* sum) override {
    return Call([=](IProbe* p) { return p->Add(a, b, sum); });
  }
  STDMETHOD(Thread)(DWORD* id) override {
    return Call([=](IProbe* p) { return p->Thread(id); });
  }
  STDMETHOD(AskBack)(IStream* stream, DWORD* id) override {
    return Call([=](IProbe* p) { return p->AskBack(stream, id); });
  }
};
// Stays registered for the whole run. ProxyRegistrationsStack puts a second factory on top of it
// and expects this one to serve again after revoking that one.
const vx410::ProxyRegistration<ProbeProxy, IID_IProbe> probeProxy;

class Probe final : public IProbe, public INoProxy {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    // IUnknown is answered with the IProbe base, so both requests give the pointer the tests
    // compare with static_cast<IProbe*>(&probe).
    if (riid == IID_IUnknown || riid == IID_IProbe) {
      *ppv = static_cast<IProbe*>(this);
    } else if (riid == IID_INoProxy) {
      *ppv = static_cast<INoProxy*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Never deletes: the count only records references, and the tests expect it back at 1, the value
  // the owner starts with.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // lives on the test's stack
  STDMETHOD(Add)(LONG a, LONG b, LONG* sum) override {
    // Recorded so a test can check that the call ran on the owner thread.
    lastThread = GetCurrentThreadId();
    *sum = a + b;
    return S_OK;
  }
  STDMETHOD(Thread)(DWORD* id) override {
    *id = GetCurrentThreadId();
    return S_OK;
  }
  STDMETHOD(AskBack)(IStream* stream, DWORD* id) override {
    IProbe* back = nullptr;
    // Unmarshals the caller's stream here, on the object's thread, and asks the object it gets for
    // its Thread. In AWaitingCallerKeepsDispatchingItsOwnQueue that call goes back to the waiting
    // worker.
    HRESULT hr = CoGetInterfaceAndReleaseStream(stream, IID_IProbe, reinterpret_cast<void**>(&back));
    if (FAILED(hr)) return hr;
    hr = back->Thread(id);
    back->Release();
    return hr;
  }
  // Atomic because references are added and released from several threads, as in
  // AStreamReleasedUnreadGivesItsReferenceBack.
  std::atomic<ULONG> refs{1};
  std::atomic<DWORD> lastThread{0};
};

// Pumps this thread's queue until `done` is signalled.
void PumpUntil(HANDLE done) {
  for (;;) {
    // Wakes when done is signalled or when any input reaches this thread's queue. After ten
    // seconds of neither, the assertion fails; a failed ASSERT returns only from PumpUntil, not
    // from the test.
    DWORD r = MsgWaitForMultipleObjects(1, &done, FALSE, 10000, QS_ALLINPUT);
    if (r == WAIT_OBJECT_0) return;
    ASSERT_EQ(r, WAIT_OBJECT_0 + 1) << "timed out";
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  }
}

class Marshal : public testing::Test {
 protected:
  // S_OK rather than S_FALSE means the test thread entered a new apartment, not one left over.
  void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
  void TearDown() override { CoUninitialize(); }
  Probe probe;
};

TEST_F(Marshal, CallFromAWorkerRunsOnTheOwnerThreadWhileItPumps) {
  IStream* stream = nullptr;
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IProbe, static_cast<IProbe*>(&probe), &stream), S_OK);
  EXPECT_EQ(probe.refs, 2u);  // the stream holds one reference

  const DWORD owner = GetCurrentThreadId();
  DWORD ranOn = 0;
  LONG sum = 0;
  HRESULT callResult = E_FAIL;
  // The tuple lives in this stack frame. That is sound here because this thread keeps pumping
  // until the worker has ended.
  std::tuple<IStream*, DWORD*, LONG*, HRESULT*, Probe*> args(stream, &ranOn, &sum, &callResult, &probe);
  HANDLE worker = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto& args = *static_cast<std::tuple<IStream*, DWORD*, LONG*, HRESULT*, Probe*>*>(p);
        CoInitialize(nullptr);
        IProbe* proxy = nullptr;
        HRESULT hr = CoGetInterfaceAndReleaseStream(std::get<0>(args), IID_IProbe, reinterpret_cast<void**>(&proxy));
        if (SUCCEEDED(hr)) {
          // A proxy, not the object: the call crosses to the owner.
          if (proxy == static_cast<IProbe*>(std::get<4>(args))) hr = E_UNEXPECTED;
          else hr = proxy->Add(40, 2, std::get<2>(args));
          if (SUCCEEDED(hr)) hr = proxy->Thread(std::get<1>(args));
          proxy->Release();
        }
        *std::get<3>(args) = hr;
        CoUninitialize();
        return 0;
      },
      &args, 0, nullptr);
  ASSERT_NE(worker, nullptr);
  // Pumping, not a plain wait, is what lets the worker's calls run on this thread and finish.
  PumpUntil(worker);
  CloseHandle(worker);

  EXPECT_EQ(callResult, S_OK);
  EXPECT_EQ(sum, 42);
  EXPECT_EQ(ranOn, owner);
  // The result of Thread and the thread recorded by Add must both name the owner.
  EXPECT_EQ(probe.lastThread.load(), owner);
  // The proxy's reference came back to the owner thread and was released when
  // it pumped (or is released by this pump).
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  EXPECT_EQ(probe.refs, 1u);
}

// The worker waits for its call to the owner; the owner calls back into the
// worker; the worker serves that call from within its wait.
TEST_F(Marshal, AWaitingCallerKeepsDispatchingItsOwnQueue) {
  IStream* stream = nullptr;
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IProbe, static_cast<IProbe*>(&probe), &stream), S_OK);
  struct Args {
    IStream* stream;
    DWORD workerId = 0;
    DWORD answeredBy = 0;
    HRESULT hr = E_FAIL;
  } args{stream};
  HANDLE worker = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto& a = *static_cast<Args*>(p);
        CoInitialize(nullptr);
        a.workerId = GetCurrentThreadId();
        // The worker's own object, which is marshalled back to the owner inside AskBack. The
        // owner's call to it must run here while this thread waits for AskBack's reply.
        Probe local;
        IStream* back = nullptr;
        IProbe* proxy = nullptr;
        a.hr = CoMarshalInterThreadInterfaceInStream(IID_IProbe, static_cast<IProbe*>(&local), &back);
        if (SUCCEEDED(a.hr)) a.hr = CoGetInterfaceAndReleaseStream(a.stream, IID_IProbe, reinterpret_cast<void**>(&proxy));
        if (SUCCEEDED(a.hr)) {
          a.hr = proxy->AskBack(back, &a.answeredBy);
          proxy->Release();
        }
        CoUninitialize();  // runs what is still queued here (the release of the back proxy)
        // local lives on the worker's stack, so every reference to it must be gone before the
        // thread returns.
        if (local.refs != 1) a.hr = E_UNEXPECTED;
        return 0;
      },
      &args, 0, nullptr);
  PumpUntil(worker);
  CloseHandle(worker);
  EXPECT_EQ(args.hr, S_OK);
  // The call on the back proxy ran on the worker, not on the owner that made it.
  EXPECT_EQ(args.answeredBy, args.workerId);
  EXPECT_NE(args.answeredBy, GetCurrentThreadId());
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  EXPECT_EQ(probe.refs, 1u);
}

TEST_F(Marshal, SameThreadGetsTheObjectItself) {
  IStream* stream = nullptr;
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IProbe, static_cast<IProbe*>(&probe), &stream), S_OK);
  IProbe* back = nullptr;
  ASSERT_EQ(CoGetInterfaceAndReleaseStream(stream, IID_IProbe, reinterpret_cast<void**>(&back)), S_OK);
  // Unmarshalling in the apartment that marshalled gives back the object itself along with the
  // stream's reference, so one Release brings the count back to 1.
  EXPECT_EQ(back, static_cast<IProbe*>(&probe));
  back->Release();
  EXPECT_EQ(probe.refs, 1u);
}

TEST_F(Marshal, AStreamReleasedUnreadGivesItsReferenceBack) {
  IStream* stream = nullptr;
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IProbe, static_cast<IProbe*>(&probe), &stream), S_OK);
  EXPECT_EQ(probe.refs, 2u);
  // The stream is released unread on a thread with no apartment. The count is expected back at 1
  // only after this thread drains its queue.
  std::thread([&] { stream->Release(); }).join();  // released on another thread
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  EXPECT_EQ(probe.refs, 1u);
}

TEST_F(Marshal, FailuresAreReported) {
  IStream* stream = nullptr;
  // No proxy is registered for this interface.
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_INoProxy, static_cast<IProbe*>(&probe), &stream), S_OK);
  HRESULT hr = S_OK;
  std::thread([&] {
    CoInitialize(nullptr);
    void* p = nullptr;
    hr = CoGetInterfaceAndReleaseStream(stream, IID_INoProxy, &p);
    CoUninitialize();
  }).join();
  EXPECT_EQ(hr, E_NOINTERFACE);

  // Neither side may be outside an apartment.
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IProbe, static_cast<IProbe*>(&probe), &stream), S_OK);
  std::thread([&] {
    void* p = nullptr;
    // This thread never called CoInitialize.
    hr = CoGetInterfaceAndReleaseStream(stream, IID_IProbe, &p);
  }).join();
  EXPECT_EQ(hr, CO_E_NOTINITIALIZED);
  std::thread([&] {
    IStream* s = nullptr;
    hr = CoMarshalInterThreadInterfaceInStream(IID_IProbe, static_cast<IProbe*>(&probe), &s);
  }).join();
  EXPECT_EQ(hr, CO_E_NOTINITIALIZED);
  // An interface the object does not have.
  EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, static_cast<IProbe*>(&probe), &stream),
            E_NOINTERFACE);
  // After this drain, every reference taken by the attempts above is expected back.
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  EXPECT_EQ(probe.refs, 1u);
}

TEST_F(Marshal, CallsAfterTheOwnerLeftItsApartmentAreDisconnected) {
  // Manual-reset events, created unsignalled, so each one stays set once signalled.
  HANDLE marshalled = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE proxyMade = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Probe remote;
  IStream* stream = nullptr;
  std::thread owner([&] {
    CoInitialize(nullptr);
    CoMarshalInterThreadInterfaceInStream(IID_IProbe, static_cast<IProbe*>(&remote), &stream);
    SetEvent(marshalled);
    // The owner keeps its apartment until the proxy exists, then leaves it.
    PumpUntil(proxyMade);
    CoUninitialize();
  });
  WaitForSingleObject(marshalled, 10000);
  IProbe* proxy = nullptr;
  ASSERT_EQ(CoGetInterfaceAndReleaseStream(stream, IID_IProbe, reinterpret_cast<void**>(&proxy)), S_OK);
  SetEvent(proxyMade);
  owner.join();
  LONG sum = 0;
  // After the join the owner's apartment is gone, so the call fails and sum keeps its 0.
  EXPECT_EQ(proxy->Add(1, 2, &sum), RPC_E_DISCONNECTED);
  EXPECT_EQ(sum, 0);
  proxy->Release();  // released here, as its thread is gone
  EXPECT_EQ(remote.refs, 1u);
  CloseHandle(marshalled);
  CloseHandle(proxyMade);
}

TEST_F(Marshal, MarshallingAProxyHandsOnTheObjectBehindIt) {
  IStream* stream = nullptr;
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IProbe, static_cast<IProbe*>(&probe), &stream), S_OK);
  IStream* again = nullptr;
  HRESULT hr = E_FAIL;
  std::tuple<IStream*, IStream**, HRESULT*> args(stream, &again, &hr);
  HANDLE worker = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto& a = *static_cast<std::tuple<IStream*, IStream**, HRESULT*>*>(p);
        CoInitialize(nullptr);
        IUnknown* proxy = nullptr;
        HRESULT hr = CoGetInterfaceAndReleaseStream(std::get<0>(a), IID_IProbe, reinterpret_cast<void**>(&proxy));
        if (SUCCEEDED(hr)) {
          // Asking the proxy for IUnknown and re-marshalling it keeps the owner.
          hr = CoMarshalInterThreadInterfaceInStream(IID_IProbe, proxy, std::get<1>(a));
          // Released before the worker leaves its apartment, so the new stream cannot rely on this
          // proxy.
          proxy->Release();
        }
        *std::get<2>(a) = hr;
        CoUninitialize();
        return 0;
      },
      &args, 0, nullptr);
  PumpUntil(worker);
  CloseHandle(worker);
  ASSERT_EQ(hr, S_OK);
  IProbe* back = nullptr;
  ASSERT_EQ(CoGetInterfaceAndReleaseStream(again, IID_IProbe, reinterpret_cast<void**>(&back)), S_OK);
  EXPECT_EQ(back, static_cast<IProbe*>(&probe));
  back->Release();
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  EXPECT_EQ(probe.refs, 1u);
}

std::atomic<int> secondFactoryUses{0};
// Counts its uses and builds the same ProbeProxy, so the count alone shows which registration
// served.
HRESULT SecondFactory(IUnknown* target, DWORD owner, void** proxy) {
  ++secondFactoryUses;
  return vx410::MakeProxy<ProbeProxy>(target, owner, proxy);
}

// Proxy registrations of several modules stack; revoking one uncovers the one
// before.
TEST_F(Marshal, ProxyRegistrationsStack) {
  // Marshals the probe, unmarshals it on a new apartment thread and releases the proxy there. It
  // then drains this queue so the reference comes back, and returns the unmarshal result.
  auto crossOnce = [&] {
    IStream* stream = nullptr;
    EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IProbe, static_cast<IProbe*>(&probe), &stream), S_OK);
    HRESULT hr = E_FAIL;
    std::thread([&] {
      CoInitialize(nullptr);
      IProbe* proxy = nullptr;
      hr = CoGetInterfaceAndReleaseStream(stream, IID_IProbe, reinterpret_cast<void**>(&proxy));
      if (proxy) proxy->Release();
      CoUninitialize();
    }).join();
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    return hr;
  };
  // Registered on top of probeProxy, so the next crossing uses SecondFactory.
  ASSERT_EQ(VX410RegisterProxy(IID_IProbe, &SecondFactory), S_OK);
  EXPECT_EQ(crossOnce(), S_OK);
  EXPECT_EQ(secondFactoryUses.load(), 1);
  VX410RevokeProxy(IID_IProbe, &SecondFactory);
  EXPECT_EQ(crossOnce(), S_OK);  // the first registration serves again
  EXPECT_EQ(secondFactoryUses.load(), 1);
  EXPECT_EQ(probe.refs, 1u);
}

// Several workers call one owner at once; the owner serves them from an
// ordinary message loop and stops when told to.
TEST_F(Marshal, ManyCallersAreServedByAGetMessageLoop) {
  // Four workers make 200 calls each, 800 Add calls in all, and each sum is checked against w + i.
  constexpr int kWorkers = 4, kCalls = 200;
  IStream* streams[kWorkers];
  for (auto& s : streams)
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IProbe, static_cast<IProbe*>(&probe), &s), S_OK);
  const DWORD owner = GetCurrentThreadId();
  std::atomic<int> wrong{0}, finished{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&, w] {
      CoInitialize(nullptr);
      IProbe* proxy = nullptr;
      if (FAILED(CoGetInterfaceAndReleaseStream(streams[w], IID_IProbe, reinterpret_cast<void**>(&proxy)))) {
        ++wrong;
      } else {
        for (int i = 0; i < kCalls; ++i) {
          LONG sum = 0;
          if (proxy->Add(w, i, &sum) != S_OK || sum != w + i) ++wrong;
        }
        proxy->Release();
      }
      CoUninitialize();
      // Only the worker whose increment reaches 4 posts WM_QUIT, and only after leaving its
      // apartment. GetMessageA then returns 0 and ends the loop below.
      if (++finished == kWorkers) PostThreadMessageA(owner, WM_QUIT, 0, 0);
    });
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0)) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  // Joining first and draining afterwards picks up any releases that were queued late.
  for (auto& t : workers) t.join();
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(probe.lastThread.load(), owner);
  EXPECT_EQ(probe.refs, 1u);
}

// A quit request that arrives while a caller waits for its reply is kept
// for the caller's own loop.
TEST_F(Marshal, AQuitMetWhileWaitingIsKept) {
  Probe remote;
  IStream* stream = nullptr;
  HANDLE marshalled = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread owner([&] {
    CoInitialize(nullptr);
    CoMarshalInterThreadInterfaceInStream(IID_IProbe, static_cast<IProbe*>(&remote), &stream);
    SetEvent(marshalled);
    Sleep(100);  // the caller is waiting by now
    PumpUntil(stop);
    CoUninitialize();
  });
  WaitForSingleObject(marshalled, 10000);
  IProbe* proxy = nullptr;
  ASSERT_EQ(CoGetInterfaceAndReleaseStream(stream, IID_IProbe, reinterpret_cast<void**>(&proxy)), S_OK);
  // The quit is posted to this thread before the blocking call, so it is in the queue the call's
  // wait goes through.
  PostQuitMessage(3);
  LONG sum = 0;
  EXPECT_EQ(proxy->Add(2, 3, &sum), S_OK);
  EXPECT_EQ(sum, 5);
  MSG m;
  // The WM_QUIT, with its exit code 3, must still be waiting here once Add returns.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 3u);
  proxy->Release();
  SetEvent(stop);
  owner.join();
  EXPECT_EQ(remote.refs, 1u);
  CloseHandle(marshalled);
  CloseHandle(stop);
}

}  // namespace
