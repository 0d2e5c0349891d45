// The tool's sink for the control's events (Progress, OperationStart,
// OperationComplete), connected through the control's connection point,
// and the wait for an asynchronous operation to finish: the thread pumps its
// messages, which is how the control's notifications and events reach it.
#pragma once

#include <functional>

#include "platform/com.h"
#include "platform/comptr.h"
#include "tools/vx410/automation.h"

namespace vx410tool {

class EventSink;

class EventConnection {
 public:
  EventConnection() = default;
  ~EventConnection() { Disconnect(); }
  EventConnection(const EventConnection&) = delete;
  EventConnection& operator=(const EventConnection&) = delete;

  // Finds the control's event connection point (the default source its
  // class names, else the one that is not for property changes) and advises
  // a new sink.
  HRESULT Connect(IDispatch* control);
  void Disconnect();

  // Before starting an operation: forget earlier events.
  void Reset();
  bool Started() const;
  bool Completed() const;
  // Called for every Progress event (0..100).
  void OnProgress(std::function<void(int)> callback);

 private:
  HRESULT Advise(IConnectionPoint* point, const IID& events);

  ComPtr<IConnectionPoint> point_;
  EventSink* sink_ = nullptr;
  DWORD cookie_ = 0;
};

// Pumps the thread's messages for up to `milliseconds`.
void PumpMessages(DWORD milliseconds);

}  // namespace vx410tool
