// Per-thread message queues, MsgWaitForMultipleObjects, and the posting of
// calls to another thread's queue.
#include <chrono>
#include <unordered_map>
#include <vector>

#include "platform/internal/kernel_state.h"
#include "platform/marshal.h"

namespace vx410::internal {

namespace {

// The map is created on first use and never freed, so it stays usable while statics are destroyed
// at exit. Every access shown here holds KernelMutex.
std::unordered_map<DWORD, std::shared_ptr<MessageQueue>>& Queues() {
  static auto* q = new std::unordered_map<DWORD, std::shared_ptr<MessageQueue>>;
  return *q;
}

// Only the address of this byte matters: ComWindow turns it into a handle that cannot equal a null
// or any other real object's address.
char comWindowTag;

// A filter of 0 and 0 accepts every message; otherwise the range is inclusive, so min = max =
// WM_QUIT accepts only WM_QUIT.
bool InFilter(const MSG& m, UINT min, UINT max) {
  if (min == 0 && max == 0) return true;
  return m.message >= min && m.message <= max;
}

// Takes (or looks at) the first message in the filter; WM_QUIT once nothing
// else is left.
bool Peek(MessageQueue& q, MSG* out, UINT min, UINT max, bool remove) {
  // Messages are scanned oldest first, and earlier ones outside the filter stay where they are, so
  // filtering can take messages out of posting order.
  for (auto it = q.messages.begin(); it != q.messages.end(); ++it) {
    if (!InFilter(*it, min, max)) continue;
    *out = *it;
    // Returning right after erase matters because erase invalidates the iterator the loop would
    // advance.
    if (remove) q.messages.erase(it);
    return true;
  }
  // The quit request is a flag rather than a queued message, so it is reported only after no
  // queued message matches. Its time stamp is taken when it is read.
  if (q.quit && InFilter(MSG{nullptr, WM_QUIT, 0, 0, 0, {}}, min, max)) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, GetTickCount(), {}};
    // A peek without PM_REMOVE leaves the flag set, so a later GetMessageA still returns WM_QUIT.
    if (remove) q.quit = false;
    return true;
  }
  return false;
}

}  // namespace

// Work items are posted with this handle, and PostThreadMessageA always posts a null handle, so a
// thread message is never run as work.
HWND ComWindow() { return reinterpret_cast<HWND>(&comWindowTag); }

// The caller must hold KernelMutex. The result is null when the thread never made a queue or has
// already ended it.
std::shared_ptr<MessageQueue> QueueOfLocked(DWORD thread) {
  auto it = Queues().find(thread);
  return it == Queues().end() ? nullptr : it->second;
}

// A thread's queue is created on its first message call. It is published in the map and on the
// thread's state under the lock, so posters see the same queue that the thread reads.
std::shared_ptr<MessageQueue> EnsureQueue() {
  ThreadState& self = CurrentThread();
  if (self.queue) return self.queue;
  auto q = std::make_shared<MessageQueue>();
  q->owner = self.id;
  {
    std::lock_guard lock(KernelMutex());
    Queues()[self.id] = q;
    self.queue = q;
  }
  return q;
}

// The queue is removed from the map under the lock before anything runs, so PostWork and
// PostThreadMessageA fail from then on. Leftover work then runs outside the lock, and leftover
// plain messages are dropped.
void EndQueue() {
  ThreadState& self = CurrentThread();
  std::shared_ptr<MessageQueue> q;
  std::deque<MSG> left;
  {
    std::lock_guard lock(KernelMutex());
    q = std::move(self.queue);
    if (!q) return;
    Queues().erase(self.id);
    left.swap(q->messages);
  }
  // Calls already posted here still run (releases of proxies, for one); from
  // now on nothing more can be posted.
  for (const MSG& m : left) {
    if (m.hwnd == ComWindow() && m.message == kComWorkMessage) {
      // Taking ownership back deletes each item after Run. For a SyncCall that deletion signals
      // its waiting caller.
      std::unique_ptr<QueuedWork> work(reinterpret_cast<QueuedWork*>(m.lParam));
      work->Run();
    }
  }
  KernelChanged().notify_all();
}

// On success the message's lParam owns the work until it is dispatched or the queue ends. When the
// thread has no queue, the unique_ptr still owns the work and destroys it unrun.
bool PostWork(DWORD thread, std::unique_ptr<QueuedWork> work) {
  {
    std::lock_guard lock(KernelMutex());
    auto q = QueueOfLocked(thread);
    if (!q) return false;
    q->messages.push_back(
        MSG{ComWindow(), kComWorkMessage, 0, reinterpret_cast<LPARAM>(work.release()), GetTickCount(), {}});
  }
  // Waiters are woken after the lock is dropped, so they can take it at once.
  KernelChanged().notify_all();
  return true;
}

}  // namespace vx410::internal

using namespace vx410::internal;

// Only a null window handle is accepted, since queues belong to threads. Of removeMsg only the
// PM_REMOVE bit is read.
STDAPI_(BOOL) PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg) {
  if (!msg || hwnd) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto q = EnsureQueue();
  std::lock_guard lock(KernelMutex());
  return Peek(*q, msg, filterMin, filterMax, (removeMsg & PM_REMOVE) != 0) ? TRUE : FALSE;
}

// The wait predicate reruns Peek after every KernelChanged notification, so the call blocks until
// a message in the filter, or a quit, arrives. Bad arguments return -1, WM_QUIT returns FALSE and
// anything else TRUE.
STDAPI_(BOOL) GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (!msg || hwnd) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  auto q = EnsureQueue();
  std::unique_lock lock(KernelMutex());
  KernelChanged().wait(lock, [&] { return Peek(*q, msg, filterMin, filterMax, true); });
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

STDAPI_(BOOL) TranslateMessage(const MSG*) { return FALSE; }

// Only work messages run. Each one is deleted after Run, because dispatch takes the pointer out of
// lParam. Any other message is ignored and yields 0.
STDAPI_(LRESULT) DispatchMessageA(const MSG* msg) {
  if (!msg || msg->hwnd != ComWindow() || msg->message != kComWorkMessage || !msg->lParam) return 0;
  std::unique_ptr<QueuedWork> work(reinterpret_cast<QueuedWork*>(msg->lParam));
  work->Run();
  return 0;
}

// Messages posted here carry a null handle and go to the end of the target's queue. The call fails
// with ERROR_INVALID_THREAD_ID when the target has no queue.
STDAPI_(BOOL) PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  {
    std::lock_guard lock(KernelMutex());
    auto q = QueueOfLocked(threadId);
    if (!q) {
      SetLastError(ERROR_INVALID_THREAD_ID);
      return FALSE;
    }
    q->messages.push_back(MSG{nullptr, message, wParam, lParam, GetTickCount(), {}});
  }
  KernelChanged().notify_all();
  return TRUE;
}

// A later call overwrites the code. For example, PostQuitMessage(3) makes the next GetMessageA,
// once the queue has no matching message, return FALSE with wParam 3.
STDAPI_(void) PostQuitMessage(int exitCode) {
  auto q = EnsureQueue();
  {
    std::lock_guard lock(KernelMutex());
    q->quit = true;
    q->quitCode = exitCode;
  }
  KernelChanged().notify_all();
}

// Only the posted or sent flags let messages wake the wait. CallOnThread reads WAIT_OBJECT_0 +
// count as that message wake.
STDAPI_(DWORD) MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                         DWORD wakeMask) {
  const bool messages = (wakeMask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE | QS_SENDMESSAGE)) != 0;
  if (messages) EnsureQueue();
  return WaitImpl(count, handles, waitAll != FALSE, milliseconds, messages);
}

namespace vx410 {

namespace {

// The caller and the SyncCall share this state, so it outlives whichever finishes last. The event
// is manual-reset and starts unsignalled.
struct CallState {
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // This value stays in place when the work is destroyed without running.
  HRESULT result = RPC_E_DISCONNECTED;
  ~CallState() { CloseHandle(done); }
};

// call_ points at the caller's function object. That stays valid because the caller waits on done,
// and done is set only when this object is destroyed, after any Run.
class SyncCall final : public QueuedWork {
 public:
  SyncCall(std::shared_ptr<CallState> state, const std::function<HRESULT()>* call)
      : state_(std::move(state)), call_(call) {}
  // A call dropped unrun leaves RPC_E_DISCONNECTED for the caller.
  ~SyncCall() override { SetEvent(state_->done); }
  // A throwing call becomes E_UNEXPECTED, so no exception crosses back to the calling thread.
  void Run() override {
    try {
      state_->result = (*call_)();
    } catch (...) {
      state_->result = E_UNEXPECTED;
    }
  }

 private:
  std::shared_ptr<CallState> state_;
  const std::function<HRESULT()>* call_;
};

// The call is kept by value, since nobody waits for it. Its exceptions are swallowed and it has no
// result.
class AsyncCall final : public QueuedWork {
 public:
  explicit AsyncCall(std::function<void()> call) : call_(std::move(call)) {}
  void Run() override {
    try {
      call_();
    } catch (...) {
    }
  }

 private:
  std::function<void()> call_;
};

}  // namespace

// A call to the current thread runs inline. Otherwise it is posted, and this thread blocks until
// the SyncCall is destroyed, whether it ran or not.
HRESULT CallOnThread(DWORD owner, const std::function<HRESULT()>& call) {
  if (owner == GetCurrentThreadId()) {
    try {
      return call();
    } catch (...) {
      return E_UNEXPECTED;
    }
  }
  auto state = std::make_shared<CallState>();
  // A null event means CreateEventA failed.
  if (!state->done) return E_OUTOFMEMORY;
  if (!PostWork(owner, std::make_unique<SyncCall>(state, &call))) return RPC_E_DISCONNECTED;
  // Wait for the reply while running what others post to this thread, so a
  // call back into this thread (a nested call) is served. A quit request met
  // meanwhile is put back for the thread's own loop.
  const bool hasQueue = CurrentThread().queue != nullptr;
  bool quit = false;
  WPARAM quitCode = 0;
  for (;;) {
    DWORD r = hasQueue ? MsgWaitForMultipleObjects(1, &state->done, FALSE, INFINITE, QS_ALLINPUT)
                       : WaitForSingleObject(state->done, INFINITE);
    // Any result other than the message wake ends the wait: the event was signalled, or the wait
    // failed.
    if (r != WAIT_OBJECT_0 + 1) break;
    MSG m;
    // Each wake drains every queued message, so nested calls posted here run before the wait
    // resumes.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        quit = true;
        quitCode = m.wParam;
        continue;
      }
      DispatchMessageA(&m);
    }
  }
  // The quit request is reposted only after the reply arrives, so the thread's own loop still sees
  // it.
  if (quit) PostQuitMessage(static_cast<int>(quitCode));
  return state->result;
}

// The call is fire-and-forget. It is dropped, and false returned, when the thread has no queue.
bool PostToThread(DWORD owner, std::function<void()> call) {
  return PostWork(owner, std::make_unique<AsyncCall>(std::move(call)));
}

}  // namespace vx410
