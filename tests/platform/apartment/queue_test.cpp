/*
 * Tests the per-thread message queue and the COM apartment that sits on it. A thread gets a queue
 * by its first peek or by initialising COM, and posts to a thread without one fail. Posted
 * messages come out in posting order unless a filtered peek pulls one from the middle, and WM_QUIT
 * ends GetMessage only once nothing else is pending. MsgWaitForMultipleObjects wakes for a handle
 * or for the queue, and apartment initialisation is counted, with the queue gone once the count
 * falls to zero.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/com.h"
#include "platform/winuser.h"

namespace {

TEST(Queue, PostingNeedsAQueueAndMessagesArriveInOrder) {
  // Written by the owner thread and read by the posting thread only after ready is signalled.
  std::atomic<DWORD> id{0};
  // Both events are manual-reset and start unsignalled. ready tells the poster that the queue
  // exists, and posted tells the owner that all four messages are in.
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE posted = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread owner([&] {
    id = GetCurrentThreadId();
    MSG m;
    PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
    SetEvent(ready);
    // Nothing is read until every post has landed, so the order below is fixed: +1, +2, +3, then
    // the quit.
    WaitForSingleObject(posted, 10000);
    // A filtered peek leaves the others in place.
    ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_USER + 2, WM_USER + 2, PM_REMOVE));
    EXPECT_EQ(m.message, WM_USER + 2u);
    // Taking +2 left +1 at the head. PM_NOREMOVE only shows it, so the GetMessage below returns
    // the same message.
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_USER + 1u);
    ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, WM_USER + 1u);
    EXPECT_EQ(m.wParam, 11u);
    // Both parameters arrive as posted, including a negative lParam.
    EXPECT_EQ(m.lParam, -5);
    ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, WM_USER + 3u);
    // The quit request ends the loop.
    EXPECT_FALSE(GetMessageA(&m, nullptr, 0, 0));
    // GetMessage returns FALSE for WM_QUIT but still fills m, and wParam carries the 4 posted with
    // it.
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 4u);
    // The quit was the last message, so the queue is now empty.
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  });
  // A thread without a queue cannot receive.
  WaitForSingleObject(ready, 10000);
  // These posts succeed only because ready guaranteed that the owner had already made its queue.
  EXPECT_TRUE(PostThreadMessageA(id, WM_USER + 1, 11, -5));
  EXPECT_TRUE(PostThreadMessageA(id, WM_USER + 2, 0, 0));
  EXPECT_TRUE(PostThreadMessageA(id, WM_USER + 3, 0, 0));
  EXPECT_TRUE(PostThreadMessageA(id, WM_QUIT, 4, 0));
  SetEvent(posted);
  owner.join();
  EXPECT_FALSE(PostThreadMessageA(id, WM_USER, 0, 0));  // its queue ended with it
  // A failed post reports the cause through the thread's last error.
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  // An id that names no thread fails as well.
  EXPECT_FALSE(PostThreadMessageA(987654, WM_USER, 0, 0));
  CloseHandle(ready);
  CloseHandle(posted);
}

TEST(Queue, PostQuitMessageIsSeenOnlyAfterPendingMessages) {
  std::thread([] {
    MSG m;
    PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
    PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0);
    // The quit request is made after WM_USER, and GetMessage still hands WM_USER over first.
    PostQuitMessage(4);
    ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, WM_USER);
    EXPECT_FALSE(GetMessageA(&m, nullptr, 0, 0));
    EXPECT_EQ(m.wParam, 4u);
  }).join();
}

TEST(MsgWait, WakesForAMessageOrTheObject) {
  // CoInitialize gives this thread a message queue, which the post from the poster thread needs.
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  // Auto-reset event: a wait that succeeds on it also resets it.
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  const DWORD me = GetCurrentThreadId();
  // Nothing is pending yet, so the 20 ms wait times out.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &e, FALSE, 20, QS_ALLINPUT), WAIT_TIMEOUT);

  std::thread poster([&] {
    Sleep(30);
    PostThreadMessageA(me, WM_USER + 9, 0, 0);
  });
  // WAIT_OBJECT_0 + 1, one past the last handle index, means the queue woke the wait rather than
  // the event.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &e, FALSE, 10000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  poster.join();
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 9u);
  EXPECT_EQ(DispatchMessageA(&m), 0);  // a thread message has nothing to run

  std::thread setter([&] {
    Sleep(30);
    SetEvent(e);
  });
  // WAIT_OBJECT_0 means handle index 0 was signalled.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &e, FALSE, 10000, QS_ALLINPUT), WAIT_OBJECT_0);
  setter.join();
  // Without message wake-up the queue is not looked at.
  PostThreadMessageA(me, WM_USER, 0, 0);
  // The event was reset by the previous wait, and a wake mask of 0 ignores the pending WM_USER, so
  // the wait times out.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &e, FALSE, 20, 0), WAIT_TIMEOUT);
  CloseHandle(e);
  CoUninitialize();
}

TEST(Apartment, InitialisationCountsAndModes) {
  std::thread([] {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    EXPECT_EQ(OleInitialize(nullptr), S_FALSE);
    // The refused mode change adds no count. Three calls succeeded, and the three uninitialise
    // calls through the next CoUninitialize bring the count to zero, after which the queue is
    // gone.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    OleUninitialize();
    CoUninitialize();
    // Still initialised once: the queue is there.
    EXPECT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0));
    CoUninitialize();
    EXPECT_FALSE(PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0));
    CoUninitialize();  // one too many does no harm
    // Once fully uninitialised, the thread may choose the multithreaded mode.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
  }).join();
}

}  // namespace
