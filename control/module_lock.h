// The module's lock count as the control sees it. The module (server/) hands
// its lock and unlock routines over when it loads; objects of the control that
// outlive the call that made them (the control, its type information) hold
// one lock each, so the module is not unloaded under them. Without hooks
// (the control linked into a program) nothing is counted.
#pragma once

void VX410SetControlModuleLock(void (*lock)(), void (*unlock)());
void VX410LockControlModule();
void VX410UnlockControlModule();

// Holds one lock for its lifetime.
class CControlModuleLock {
 public:
  CControlModuleLock() { VX410LockControlModule(); }
  ~CControlModuleLock() { VX410UnlockControlModule(); }
  CControlModuleLock(const CControlModuleLock&) = delete;
  CControlModuleLock& operator=(const CControlModuleLock&) = delete;
};
