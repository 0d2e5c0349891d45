// The lock holder: the section is held for exactly the holder's scope.
#include <gtest/gtest.h>

#include <thread>

#include "framework/critical_section_lock.h"

namespace {

bool OtherThreadCanEnter(CRITICAL_SECTION* section) {
  bool entered = false;
  std::thread([&] {
    entered = TryEnterCriticalSection(section) != FALSE;
    if (entered) LeaveCriticalSection(section);
  }).join();
  return entered;
}

TEST(CriticalSectionLock, HeldForTheScopeOnly) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  {
    CCriticalSectionLock lock(&section);
    EXPECT_FALSE(OtherThreadCanEnter(&section));
    {
      // The owner may take it again; leaving the inner scope keeps it held.
      CCriticalSectionLock again(&section);
    }
    EXPECT_FALSE(OtherThreadCanEnter(&section));
  }
  EXPECT_TRUE(OtherThreadCanEnter(&section));
  DeleteCriticalSection(&section);
}

// A return from inside the scope leaves the section too.
TEST(CriticalSectionLock, EarlyReturnLeaves) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  auto work = [&](bool early) {
    CCriticalSectionLock lock(&section);
    if (early) return 1;
    return 2;
  };
  EXPECT_EQ(work(true), 1);
  EXPECT_TRUE(OtherThreadCanEnter(&section));
  EXPECT_EQ(work(false), 2);
  EXPECT_TRUE(OtherThreadCanEnter(&section));
  DeleteCriticalSection(&section);
}

}  // namespace
