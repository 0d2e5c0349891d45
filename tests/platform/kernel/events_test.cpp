/*
 * Exercises the platform layer's kernel objects under real threads: events with manual and
 * automatic reset, single and multiple waits with timeouts, thread handles and exit codes,
 * per-thread last error, critical sections, interlocked operations, local mutexes and the debug
 * output hook. Each test makes its own objects; Handle closes an event or mutex when the test
 * leaves its scope, while thread handles are closed by hand. Timing checks allow slack, such as
 * polling up to five seconds for a wake-up before counting it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel.h"

namespace {

struct Handle {
  HANDLE h;
  explicit Handle(HANDLE handle) : h(handle) {}
  ~Handle() {
    // A null handle, as a failed creation returns, is not closed.
    if (h) CloseHandle(h);
  }
};

TEST(Events, ManualResetStaysSignalledUntilReset) {
  Handle e(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  ASSERT_NE(e.h, nullptr);
  EXPECT_EQ(WaitForSingleObject(e.h, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(e.h));
  EXPECT_EQ(WaitForSingleObject(e.h, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e.h, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(e.h));
  EXPECT_EQ(WaitForSingleObject(e.h, 0), WAIT_TIMEOUT);
}

TEST(Events, AutoResetReleasesExactlyOneWaiterPerSet) {
  Handle e(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (WaitForSingleObject(e.h, 10000) == WAIT_OBJECT_0) ++woken;
    });
  // Gives the waiters time to block before the first signal.
  Sleep(50);
  for (int k = 1; k <= 3; ++k) {
    SetEvent(e.h);
    // Polls up to 500 times 10 ms, five seconds, for the k-th wake-up before checking the count.
    for (int spin = 0; spin < 500 && woken.load() < k; ++spin) Sleep(10);
    Sleep(100);  // room for a wrong second wake-up
    EXPECT_EQ(woken.load(), k);
  }
  for (auto& t : waiters) t.join();
  // Each wake-up consumed the signal.
  EXPECT_EQ(WaitForSingleObject(e.h, 0), WAIT_TIMEOUT);
}

TEST(Events, InitiallySignalledAutoResetIsConsumedByOneWait) {
  Handle e(CreateEventA(nullptr, FALSE, TRUE, nullptr));
  EXPECT_EQ(WaitForSingleObject(e.h, 0), WAIT_OBJECT_0);
  // The first zero-timeout wait takes the initial signal, leaving the event unsignalled.
  EXPECT_EQ(WaitForSingleObject(e.h, 0), WAIT_TIMEOUT);
}

TEST(Events, NamedEventsAreRefused) {
  EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "shared"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(Waits, TimeoutIsHonoured) {
  Handle e(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  DWORD start = GetTickCount();
  EXPECT_EQ(WaitForSingleObject(e.h, 150), WAIT_TIMEOUT);
  // The 10 ms margin below 150 allows for the tick count's coarse steps.
  EXPECT_GE(GetTickCount() - start, 140u);
}

TEST(Waits, AnyReportsTheLowestSignalledIndexAndAllNeedsEveryOne) {
  Handle a(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  Handle b(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  Handle c(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  HANDLE all[] = {a.h, b.h, c.h};
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_TIMEOUT);
  SetEvent(c.h);
  SetEvent(b.h);
  // b and c are both signalled; the result names b, index 1, the lowest, and since only b is taken
  // the auto-reset c keeps its signal.
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 0), WAIT_TIMEOUT);
  // Waiting for all does not consume the auto-reset event when it fails.
  SetEvent(a.h);
  EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(c.h, 0), WAIT_TIMEOUT);  // consumed by the successful wait-all
}

TEST(Waits, WakesWhenAnotherThreadSignals) {
  Handle e(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  std::thread t([&] {
    Sleep(50);
    SetEvent(e.h);
  });
  EXPECT_EQ(WaitForSingleObject(e.h, 5000), WAIT_OBJECT_0);
  t.join();
}

TEST(Waits, BadHandlesFail) {
  Handle e(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  // Created signalled and then closed, so a wait that did not check the handle would return
  // WAIT_OBJECT_0 instead of failing.
  HANDLE stale = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  ASSERT_TRUE(CloseHandle(stale));
  EXPECT_EQ(WaitForSingleObject(stale, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseHandle(stale));
  EXPECT_FALSE(SetEvent(stale));
  EXPECT_EQ(WaitForMultipleObjects(0, nullptr, FALSE, 0), WAIT_FAILED);
}

// Each thread adds 10000 by interlocked increment and exits with 42, the code read back through
// GetExitCodeThread.
DWORD WINAPI AddAndReturn(LPVOID p) {
  auto* counter = static_cast<LONG*>(p);
  for (int i = 0; i < 10000; ++i) InterlockedIncrement(counter);
  return 42;
}

TEST(Threads, HandleSignalsAtExitWithTheExitCode) {
  LONG counter = 0;
  DWORD id = 0;
  HANDLE threads[4];
  for (auto& t : threads) {
    t = CreateThread(nullptr, 0, AddAndReturn, &counter, 0, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
  }
  // Four threads of 10000 increments give 40000 only if no increment is lost.
  EXPECT_EQ(WaitForMultipleObjects(4, threads, TRUE, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(counter, 40000);
  for (auto& t : threads) {
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);  // stays signalled
    CloseHandle(t);
  }
}

TEST(Threads, RunningThreadIsStillActive) {
  Handle go(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  // The capture-free lambda converts to a thread function; it blocks on go and exits with the
  // wait's result.
  HANDLE t = CreateThread(
      nullptr, 0, [](LPVOID p) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(p), 10000); }, go.h, 0,
      nullptr);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(t, 50), WAIT_TIMEOUT);
  SetEvent(go.h);
  EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  // The exit code is the value WaitForSingleObject returned inside the thread.
  EXPECT_EQ(code, WAIT_OBJECT_0);
  CloseHandle(t);
}

TEST(Threads, IdsDifferAndLastErrorIsPerThread) {
  SetLastError(7);
  DWORD other = 0, otherError = 0;
  std::thread([&] {
    other = GetCurrentThreadId();
    otherError = GetLastError();
    SetLastError(9);
  }).join();
  EXPECT_NE(other, GetCurrentThreadId());
  // A new thread starts with last error 0, and its SetLastError(9) leaves this thread's 7 alone.
  EXPECT_EQ(otherError, 0u);
  EXPECT_EQ(GetLastError(), 7u);
}

TEST(CriticalSections, AreRecursiveAndExcludeOtherThreads) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);  // the owner may enter again
  bool otherGotIn = true;
  std::thread([&] { otherGotIn = TryEnterCriticalSection(&cs) != FALSE; }).join();
  EXPECT_FALSE(otherGotIn);
  // Two enters need two leaves before another thread can get in.
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  std::thread([&] {
    otherGotIn = TryEnterCriticalSection(&cs) != FALSE;
    if (otherGotIn) LeaveCriticalSection(&cs);
  }).join();
  EXPECT_TRUE(otherGotIn);

  // Counting under the lock from several threads loses nothing.
  long plain = 0;
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      for (int k = 0; k < 20000; ++k) {
        EnterCriticalSection(&cs);
        ++plain;
        LeaveCriticalSection(&cs);
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(plain, 80000);
  DeleteCriticalSection(&cs);
}

TEST(Interlocked, OperationsReturnThePlatformValues) {
  LONG v = 5;
  // Increment and decrement return the new value; exchange, compare-exchange and exchange-add
  // return the value held before the call.
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 10), 5);
  EXPECT_EQ(InterlockedCompareExchange(&v, 20, 9), 10);  // no match: unchanged
  EXPECT_EQ(v, 10);
  EXPECT_EQ(InterlockedCompareExchange(&v, 20, 10), 10);
  EXPECT_EQ(v, 20);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 20);
  EXPECT_EQ(v, 23);
}

TEST(LocalMutex, OwnershipIsRecursiveAndPerThread) {
  // Created owned, so this thread already holds it once; the wait below takes it a second time.
  Handle m(CreateMutexA(nullptr, TRUE, nullptr));
  ASSERT_NE(m.h, nullptr);
  EXPECT_EQ(WaitForSingleObject(m.h, 0), WAIT_OBJECT_0);  // owner again
  DWORD other = 0;
  std::thread([&] { other = WaitForSingleObject(m.h, 0); }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT);
  std::thread([&] { other = ReleaseMutex(m.h); }).join();
  EXPECT_EQ(other, static_cast<DWORD>(FALSE));  // not the owner
  EXPECT_TRUE(ReleaseMutex(m.h));
  EXPECT_TRUE(ReleaseMutex(m.h));
  // The two releases match the two acquisitions; a third finds no ownership left.
  EXPECT_FALSE(ReleaseMutex(m.h));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  std::thread([&] {
    other = WaitForSingleObject(m.h, 0);
    ReleaseMutex(m.h);
  }).join();
  EXPECT_EQ(other, WAIT_OBJECT_0);
}

struct Captured {
  std::string text;
};

TEST(DebugOutput, HookSeesEveryTextAndStderrOnlyWhenAsked) {
  Captured captured;
  // The hook appends each text to captured, whether or not VX410_DEBUG is set.
  VX410SetDebugOutputHook([](const char* t, void* c) { static_cast<Captured*>(c)->text += t; }, &captured);
  unsetenv("VX410_DEBUG");
  testing::internal::CaptureStderr();
  OutputDebugStringA("Timed out waiting for ExitEvent!\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  setenv("VX410_DEBUG", "1", 1);
  testing::internal::CaptureStderr();
  OutputDebugStringW(u"wide \u00e9\n");
  // Stderr gets the text only with VX410_DEBUG set, and wide text is written as UTF-8, the é
  // becoming two bytes.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "wide \xc3\xa9\n");
  unsetenv("VX410_DEBUG");
  VX410SetDebugOutputHook(nullptr, nullptr);
  // With the hook cleared, this text does not reach captured.
  OutputDebugStringA("after the hook\n");
  EXPECT_EQ(captured.text, "Timed out waiting for ExitEvent!\nwide \xc3\xa9\n");
}

}  // namespace
