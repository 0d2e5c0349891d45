// Inside the platform library only: the kernel objects behind handles, the
// one lock and condition that every wait sleeps on, per-thread state and
// message queues.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/winuser.h"

struct IErrorInfo;
struct IStream;

namespace vx410::internal {

// Guards the state of every waitable object and every queue; notified on each
// change, so a wait on any mix of objects and a queue needs one condition.
std::mutex& KernelMutex();
std::condition_variable& KernelChanged();

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // Called with KernelMutex held. `thread` is the waiting thread's id.
  virtual bool Waitable() const { return false; }
  virtual bool Signalled(DWORD thread) { return false; }
  virtual void Acquire(DWORD thread) {}
  // True while the object can only be signalled by polling (a named mutex
  // waiting for another process): waits then wake up now and then.
  virtual bool NeedsPolling() const { return false; }
};

// Makes a handle for a new object; the handle table keeps it alive until
// CloseHandle.
HANDLE NewHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> FromHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> FromHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(FromHandle(handle));
}

// A unit of work a queue runs in DispatchMessageA (cross-thread COM calls).
// Work that never ran is dropped with its queue; its destructor tells the
// waiting caller.
class QueuedWork {
 public:
  virtual ~QueuedWork() = default;
  virtual void Run() = 0;
};

struct MessageQueue {
  DWORD owner = 0;
  std::deque<MSG> messages;  // COM work: hwnd == ComWindow(), lParam = QueuedWork*
  bool quit = false;
  int quitCode = 0;
};

HWND ComWindow();
constexpr UINT kComWorkMessage = 0xC0DE;

struct ThreadState {
  DWORD id = 0;
  DWORD lastError = 0;
  int comInits = 0;
  bool multithreaded = false;
  std::shared_ptr<MessageQueue> queue;
  IErrorInfo* errorInfo = nullptr;
  ~ThreadState();
};
ThreadState& CurrentThread();

// With KernelMutex held.
std::shared_ptr<MessageQueue> QueueOfLocked(DWORD thread);
// Creates the calling thread's queue if it has none.
std::shared_ptr<MessageQueue> EnsureQueue();
// Ends the calling thread's queue: pending COM work runs, thread messages are
// dropped, and later posts to the thread fail.
void EndQueue();
// Posts COM work; false (work deleted) when the thread has no queue.
bool PostWork(DWORD thread, std::unique_ptr<QueuedWork> work);

// Waits for the handles and, when `queue` is given, for a message in it.
DWORD WaitImpl(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds, bool wakeForMessages);

bool IsGlobalHandle(HGLOBAL mem);

// An IStream on global memory that calls `finalRelease` when the last stream
// sharing its block goes away.
HRESULT CreateStreamWithFinalizer(std::function<void()> finalRelease, IStream** stream);

// errno to the platform's error code.
DWORD ErrorFromErrno(int e);

}  // namespace vx410::internal
