// Counts every heap allocation of the test program (C and C++, libraries
// included) so that a test can see the most memory a reader held at once and
// the largest single block it asked for, granted or not.
#pragma once

#include <cstddef>

namespace memcount {

// False in sanitizer builds, whose allocator cannot be replaced: there the
// tests still check that hostile input fails cleanly, not the figures.
bool Counting();

struct Usage {
  std::size_t peak = 0;     // most bytes held at once above the start
  std::size_t largest = 0;  // largest single request
};

// Measures what `work` takes beyond what was held when it started.
template <class F>
Usage Measure(F&& work);

void Start();
Usage Stop();

template <class F>
Usage Measure(F&& work) {
  Start();
  work();
  return Stop();
}

}  // namespace memcount
