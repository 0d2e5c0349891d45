#include "camera/import_lock.h"

#include "platform/winuser.h"

CImportLock::CImportLock() : released_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
  InitializeCriticalSection(&section_);
}

CImportLock::~CImportLock() {
  DeleteCriticalSection(&section_);
  if (released_) CloseHandle(released_);
}

bool CImportLock::Enter(HANDLE abandon) {
  const HANDLE handles[2] = {released_, abandon};
  const DWORD count = abandon ? 2 : 1;
  while (!TryEnterCriticalSection(&section_)) {
    // A Leave between the failed try and this wait leaves the event set, so
    // no release is missed.
    DWORD r = MsgWaitForMultipleObjects(count, handles, FALSE, INFINITE, QS_ALLINPUT);
    if (r == WAIT_OBJECT_0 + 1 && abandon) return false;
    if (r == WAIT_OBJECT_0 + count) {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
    } else if (r == WAIT_FAILED) {
      // Nothing to wait on (the event could not be made): block plainly.
      EnterCriticalSection(&section_);
      return true;
    }
  }
  return true;
}

void CImportLock::Leave() {
  LeaveCriticalSection(&section_);
  if (released_) SetEvent(released_);
}
