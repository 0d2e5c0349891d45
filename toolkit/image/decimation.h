// 2:1 decimation filters that make each lower resolution of a written image
// from the one above it. Kernels are binomial smoothing kernels with the
// coefficients scaled so that they sum to 128:
//   5 taps: 8 32 48 32 8          (binomial 1 4 6 4 1, times 8)
//   7 taps: 2 12 30 40 30 12 2    (binomial 1 6 15 20 15 6 1, times 2)
//   9 taps: 1 4 14 28 34 28 14 4 1 (binomial 1 8 28 56 70 56 28 8 1 halved,
//            rounded so that the sum stays 128)
// Output sample i of a line is centred on input sample 2i; samples beyond an
// edge repeat the edge sample. Each sample is the sum of the tap products,
// plus 64, shifted right by 7: first along the lines (rounded to 8 bits),
// then down the columns of those results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class PYXDecimationFilter {
 public:
  // taps: 5, 7 or 9 (anything else is taken as 9).
  explicit PYXDecimationFilter(int taps);

  int taps() const { return taps_; }
  const int* coefficients() const { return coefficients_; }

  // Decimates one interleaved plane of width x height pixels with `channels`
  // bytes per pixel into ceil(width / 2) x ceil(height / 2) pixels, channel by
  // channel (horizontal pass, then vertical pass). Only the few filtered lines
  // the vertical taps need are kept, never a half-decimated plane.
  void decimate(const uint8_t* in, uint32_t width, uint32_t height, int channels, std::vector<uint8_t>& out) const;

  // The kernel for a resolution's decimation setting: settings below 5 use
  // 5 taps, 5 to 7 use 7 taps, 8 and above (the default) use 9 taps.
  static int tapsForSetting(int setting);

 private:
  int taps_;
  int coefficients_[9] = {};
};
