/*
 * Keeps the module's lock and unlock hooks in atomics and calls each one only when set; without
 * hooks nothing happens.
 */
#include "control/module_lock.h"

#include <atomic>

namespace {

std::atomic<void (*)()> g_lock{nullptr};
std::atomic<void (*)()> g_unlock{nullptr};

}  // namespace

void VX410SetControlModuleLock(void (*lock)(), void (*unlock)()) {
  g_lock = lock;
  g_unlock = unlock;
}

void VX410LockControlModule() {
  if (auto lock = g_lock.load()) lock();
}

void VX410UnlockControlModule() {
  if (auto unlock = g_unlock.load()) unlock();
}
