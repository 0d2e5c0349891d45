// Handles, events, waits, threads, critical sections and the last error.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <unordered_map>

#include "platform/internal/kernel_state.h"
#include "platform/oaidl.h"

namespace vx410::internal {

// Process-wide lock that guards every kernel object's state (signal flags, owners, exit codes) and
// every check a wait makes. Each change that can satisfy a waiter notifies KernelChanged after it
// releases this lock.
std::mutex& KernelMutex() {
  static auto* m = new std::mutex;  // never destroyed: threads may outlive main
  return *m;
}

// Condition variable used with KernelMutex. WaitImpl re-runs all its checks on every wake, so a
// spurious wakeup costs only one more pass of the loop.
std::condition_variable& KernelChanged() {
  static auto* c = new std::condition_variable;
  return *c;
}

namespace {

// Guards only the handle table, so lookups never take the kernel lock. CloseHandle takes the two
// locks one after the other, never nested.
std::mutex& HandleMutex() {
  static auto* m = new std::mutex;
  return *m;
}

// Maps each live handle to its object. A waiter that holds its own shared_ptr keeps the object
// alive after the handle is closed.
std::unordered_map<HANDLE, std::shared_ptr<KernelObject>>& Handles() {
  static auto* h = new std::unordered_map<HANDLE, std::shared_ptr<KernelObject>>;
  return *h;
}

// Thread ids start at 1, so 0 can mean "not yet assigned" in CurrentThread and "no owner" in
// LocalMutex.
std::atomic<DWORD> nextThreadId{1};

}  // namespace

HANDLE NewHandle(std::shared_ptr<KernelObject> object) {
  // The handle is a fresh heap address, so a closed handle is never mistaken
  // for a live object that happens to reuse its memory.
  // Held until the table has it: a table that cannot grow (memory
  // exhausted) throws, and the address goes back.
  auto address = std::make_unique<char>();
  const HANDLE h = address.get();
  std::lock_guard lock(HandleMutex());
  Handles().emplace(h, std::move(object));
  // The emplace succeeded, so the table now owns the address; CloseHandle deletes it as a char.
  address.release();
  return h;
}

// Returns a shared reference, so the object survives a concurrent CloseHandle. An unknown or
// already closed handle gives null.
std::shared_ptr<KernelObject> FromHandle(HANDLE handle) {
  std::lock_guard lock(HandleMutex());
  auto it = Handles().find(handle);
  return it == Handles().end() ? nullptr : it->second;
}

// The first call on a thread draws an id from the counter. For threads started by CreateThread,
// AssignThreadId overwrites that id afterwards.
ThreadState& CurrentThread() {
  thread_local ThreadState state;
  if (state.id == 0) state.id = nextThreadId++;
  return state;
}

// Runs at thread exit. The CreateThread lambda nulls errorInfo after releasing it, so the
// interface is not released a second time here.
ThreadState::~ThreadState() {
  if (queue) EndQueue();
  if (errorInfo) errorInfo->Release();
}

// Several errno values share one code: EACCES, EPERM and EISDIR all become ERROR_ACCESS_DENIED.
// Any value not listed becomes ERROR_INVALID_FUNCTION.
DWORD ErrorFromErrno(int e) {
  switch (e) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EIO: return ERROR_WRITE_FAULT;
    default: return ERROR_INVALID_FUNCTION;
  }
}

// Thread-id assignment for threads made by CreateThread: the id is known to
// the creator before the thread runs.
void AssignThreadId(DWORD id) { CurrentThread().id = id; }
// Reserves an id before the thread exists, so CreateThread can report it at once.
DWORD NewThreadId() { return nextThreadId++; }

// Returns WAIT_OBJECT_0 + i for the object that satisfied the wait, WAIT_OBJECT_0 when all objects
// are satisfied, WAIT_OBJECT_0 + count when the message queue wakes the thread, otherwise
// WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitImpl(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds, bool wakeForMessages) {
  // A count of zero is accepted only when the caller waits for messages alone.
  if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles) || (count == 0 && !wakeForMessages)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // Handles are resolved before the kernel lock is taken. One bad handle fails the whole call
  // before anything is acquired.
  std::vector<std::shared_ptr<KernelObject>> objects;
  bool polling = false;
  for (DWORD i = 0; i < count; ++i) {
    auto o = FromHandle(handles[i]);
    if (!o || !o->Waitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objects.push_back(std::move(o));
  }
  ThreadState& self = CurrentThread();
  const DWORD me = self.id;
  // The deadline is fixed once, so repeated wakeups never stretch the timeout.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  std::unique_lock lock(KernelMutex());
  for (;;) {
    polling = false;
    // Nothing is acquired until every object is signalled in the same pass under the lock, so a
    // wait-all never takes only some of its objects.
    if (waitAll && count > 0) {
      bool all = true;
      for (auto& o : objects) {
        all = all && o->Signalled(me);
        polling = polling || o->NeedsPolling();
      }
      if (all) {
        for (auto& o : objects) o->Acquire(me);
        return WAIT_OBJECT_0;
      }
    } else {
      // Lower indexes win. If objects 0 and 2 are both signalled, only object 0 is acquired and
      // WAIT_OBJECT_0 is returned.
      for (DWORD i = 0; i < count; ++i) {
        if (objects[i]->Signalled(me)) {
          objects[i]->Acquire(me);
          return WAIT_OBJECT_0 + i;
        }
        polling = polling || objects[i]->NeedsPolling();
      }
    }
    // Messages are checked after the objects, so a signalled object takes precedence over pending
    // messages.
    if (wakeForMessages && self.queue && (!self.queue->messages.empty() || self.queue->quit))
      return WAIT_OBJECT_0 + count;
    // A zero timeout makes exactly one pass: a plain poll.
    if (milliseconds == 0) return WAIT_TIMEOUT;
    auto until = deadline;
    // Objects that need polling cap each sleep at 20 ms. With a 1000 ms timeout the loop re-checks
    // roughly every 20 ms instead of sleeping the full second.
    if (polling) until = std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    // Only an infinite wait with no polling object sleeps until a notify.
    if (milliseconds == INFINITE && !polling) {
      KernelChanged().wait(lock);
    } else {
      KernelChanged().wait_until(lock, until);
      if (milliseconds != INFINITE && std::chrono::steady_clock::now() >= deadline) {
        // One last look, so a signal at the deadline is not lost.
        milliseconds = 0;
      }
    }
  }
}

namespace {

// A manual-reset event stays signalled through acquires until ResetEvent. An auto-reset event is
// cleared by the first waiter that acquires it under the lock, so later waiters see it
// unsignalled.
class Event final : public KernelObject {
 public:
  Event(bool manual, bool state) : manual_(manual), state_(state) {}
  bool Waitable() const override { return true; }
  bool Signalled(DWORD) override { return state_; }
  void Acquire(DWORD) override {
    if (!manual_) state_ = false;
  }
  void Set(bool s) { state_ = s; }

 private:
  const bool manual_;
  bool state_;
};

// An unnamed mutex: recursive ownership by one thread.
class LocalMutex : public KernelObject {
 public:
  bool Waitable() const override { return true; }
  // Signalled when unowned, and also for its own owner. This gives recursion: the owner's repeated
  // waits succeed and raise the count.
  bool Signalled(DWORD thread) override { return count_ == 0 || owner_ == thread; }
  void Acquire(DWORD thread) override {
    owner_ = thread;
    ++count_;
  }
  // Fails for a non-owner or an unowned mutex. The owner is cleared only when the count returns to
  // zero, so two acquires need two releases.
  bool Release(DWORD thread) {
    if (count_ == 0 || owner_ != thread) return false;
    if (--count_ == 0) owner_ = 0;
    return true;
  }

 private:
  DWORD owner_ = 0;
  unsigned count_ = 0;
};

// Signalled once ended, which the thread sets under the kernel lock. exitCode reads STILL_ACTIVE
// until then.
class Thread final : public KernelObject {
 public:
  bool Waitable() const override { return true; }
  bool Signalled(DWORD) override { return ended; }
  bool ended = false;
  DWORD exitCode = STILL_ACTIVE;
};

}  // namespace

// The named mutex (named_mutex.cpp) shares the ownership rules.
std::shared_ptr<KernelObject> NewNamedMutex(const char* name, bool* existed, DWORD* error);
// Sets isNamed when the object is a named mutex; ReleaseMutex handles every other object itself.
bool ReleaseNamedMutex(KernelObject* mutex, DWORD thread, bool* isNamed);

}  // namespace vx410::internal

using namespace vx410::internal;

STDAPI_(DWORD) GetLastError() { return CurrentThread().lastError; }
STDAPI_(void) SetLastError(DWORD error) { CurrentThread().lastError = error; }

// Removes the entry under the handle lock; a second close of the same handle fails with
// ERROR_INVALID_HANDLE.
STDAPI_(BOOL) CloseHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> object;
  {
    std::lock_guard lock(HandleMutex());
    auto it = Handles().find(handle);
    if (it == Handles().end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    object = std::move(it->second);
    Handles().erase(it);
  }
  // Frees the one-byte address that NewHandle allocated as the handle.
  delete static_cast<char*>(handle);
  {
    // Objects are destroyed outside the handle table's lock; their state is
    // guarded by the kernel lock.
    std::lock_guard lock(KernelMutex());
    // Drops the table's reference under the kernel lock. Any waiter holding its own reference
    // keeps the object alive.
    object.reset();
  }
  KernelChanged().notify_all();
  return TRUE;
}

// Only unnamed events exist; any non-empty name fails with ERROR_NOT_SUPPORTED.
STDAPI_(HANDLE) CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  if (name && *name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return NewHandle(std::make_shared<Event>(manualReset != FALSE, initialState != FALSE));
}

static BOOL SetEventState(HANDLE handle, bool state) {
  auto e = FromHandleAs<Event>(handle);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard lock(KernelMutex());
    e->Set(state);
  }
  // Only setting notifies, since a reset can never satisfy a waiter.
  if (state) KernelChanged().notify_all();
  return TRUE;
}

STDAPI_(BOOL) SetEvent(HANDLE event) { return SetEventState(event, true); }
STDAPI_(BOOL) ResetEvent(HANDLE event) { return SetEventState(event, false); }

STDAPI_(DWORD) WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitImpl(1, &handle, false, milliseconds, false);
}

STDAPI_(DWORD) WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  // Rejected here because WaitImpl accepts zero objects only for message waits.
  if (count == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  return WaitImpl(count, handles, waitAll != FALSE, milliseconds, false);
}

STDAPI_(HANDLE) CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
  std::shared_ptr<KernelObject> mutex;
  bool existed = false;
  if (name && *name) {
    DWORD error = ERROR_SUCCESS;
    mutex = NewNamedMutex(name, &existed, &error);
    if (!mutex) {
      SetLastError(error);
      return nullptr;
    }
  } else {
    mutex = std::make_shared<LocalMutex>();
  }
  // An existing named mutex is not taken even when initialOwner is set; the caller learns of it
  // through ERROR_ALREADY_EXISTS.
  if (initialOwner && !existed) {
    std::lock_guard lock(KernelMutex());
    mutex->Acquire(CurrentThread().id);
  }
  HANDLE h = NewHandle(std::move(mutex));
  // The last error is set on success too, so a caller can tell a newly made named mutex from an
  // opened one.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

STDAPI_(BOOL) ReleaseMutex(HANDLE handle) {
  auto object = FromHandle(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  bool released = false;
  {
    std::lock_guard lock(KernelMutex());
    bool named = false;
    // The named check comes first. Any other object must be a LocalMutex, or the call fails with
    // ERROR_INVALID_HANDLE; a release by a non-owner gives ERROR_NOT_OWNER.
    released = ReleaseNamedMutex(object.get(), CurrentThread().id, &named);
    if (!named) {
      auto local = std::dynamic_pointer_cast<LocalMutex>(object);
      if (!local) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
      }
      released = local->Release(CurrentThread().id);
    }
  }
  if (!released) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  KernelChanged().notify_all();
  return TRUE;
}

// ---- critical sections ---------------------------------------------------------

STDAPI_(void) InitializeCriticalSection(LPCRITICAL_SECTION cs) { cs->impl = new std::recursive_mutex; }
// A critical section is a recursive mutex made by InitializeCriticalSection. The same thread may
// enter repeatedly but must leave as many times.
STDAPI_(void) EnterCriticalSection(LPCRITICAL_SECTION cs) { static_cast<std::recursive_mutex*>(cs->impl)->lock(); }
STDAPI_(BOOL) TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  return static_cast<std::recursive_mutex*>(cs->impl)->try_lock() ? TRUE : FALSE;
}
STDAPI_(void) LeaveCriticalSection(LPCRITICAL_SECTION cs) { static_cast<std::recursive_mutex*>(cs->impl)->unlock(); }
STDAPI_(void) DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  delete static_cast<std::recursive_mutex*>(cs->impl);
  cs->impl = nullptr;
}

// ---- threads -------------------------------------------------------------------

namespace vx410::internal {
void AssignThreadId(DWORD id);
DWORD NewThreadId();
}

STDAPI_(HANDLE) CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                             DWORD creationFlags, DWORD* threadId) {
  // Only immediate start is supported; any creation flag is rejected.
  if (!start || creationFlags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto thread = std::make_shared<Thread>();
  const DWORD id = NewThreadId();
  try {
    // The lambda holds its own reference to the Thread, so the thread can record its exit after
    // the handle is closed.
    std::thread([thread, start, parameter, id] {
      DWORD code = 0;
      {
        AssignThreadId(id);
        code = start(parameter);
        // The thread's queue, error information and other state end here,
        // before the thread counts as ended.
        ThreadState& self = CurrentThread();
        if (self.queue) EndQueue();
        if (self.errorInfo) {
          IErrorInfo* info = self.errorInfo;
          self.errorInfo = nullptr;
          info->Release();
        }
      }
      {
        // The exit code and the ended flag change together under the kernel lock, so a woken
        // waiter never sees ended with a stale code.
        std::lock_guard lock(KernelMutex());
        thread->exitCode = code;
        thread->ended = true;
      }
      KernelChanged().notify_all();
    }).detach();
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (threadId) *threadId = id;
  // A handle is made only after the thread has started.
  return NewHandle(thread);
}

STDAPI_(BOOL) GetExitCodeThread(HANDLE handle, DWORD* exitCode) {
  auto thread = FromHandleAs<Thread>(handle);
  if (!thread || !exitCode) {
    // A null out-pointer on a valid thread gives ERROR_INVALID_PARAMETER; an unknown or non-thread
    // handle gives ERROR_INVALID_HANDLE.
    SetLastError(thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard lock(KernelMutex());
  *exitCode = thread->exitCode;
  return TRUE;
}

STDAPI_(DWORD) GetCurrentThreadId() { return CurrentThread().id; }
STDAPI_(DWORD) GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

STDAPI_(void) Sleep(DWORD milliseconds) {
  // Zero yields the rest of the time slice instead of sleeping.
  if (milliseconds == 0)
    std::this_thread::yield();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Counts milliseconds on the monotonic steady clock, so changes to the wall clock never affect it.
STDAPI_(ULONGLONG) GetTickCount64() {
  return static_cast<ULONGLONG>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Truncated to 32 bits, so the value wraps to zero after 2^32 ms, about 49.7 days.
STDAPI_(DWORD) GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }
