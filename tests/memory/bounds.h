// The bound every reader keeps: what it holds at once, and the largest block
// it asks for, stay within the budget a test gives (a small multiple of the
// input's size or of the requested output), whatever the input declares.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "counting.h"

inline constexpr std::size_t kMiB = std::size_t{1} << 20;

inline void ExpectWithin(const memcount::Usage& u, std::size_t budget, const std::string& what) {
  if (!memcount::Counting()) return;  // sanitizer builds: only the outcome is checked
  EXPECT_LE(u.peak, budget) << what << ": held " << u.peak << " bytes at once";
  EXPECT_LE(u.largest, budget) << what << ": asked for " << u.largest << " bytes in one block";
}
