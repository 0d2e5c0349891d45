#include "toolkit/image/decimation.h"

#include <algorithm>

// The sums are at most 128 x 255 = 32640, so 16-bit lanes hold them and the
// compiler can vectorise the tap loops, which run over contiguous bytes.
namespace {

const int k5[5] = {8, 32, 48, 32, 8};
const int k7[7] = {2, 12, 30, 40, 30, 12, 2};
const int k9[9] = {1, 4, 14, 28, 34, 28, 14, 4, 1};

// sum += weight * src, over n bytes.
inline void accumulate(uint16_t* __restrict sum, const uint8_t* __restrict src, uint16_t weight, size_t n) {
  for (size_t x = 0; x < n; ++x) sum[x] = static_cast<uint16_t>(sum[x] + weight * src[x]);
}

// (sum + 64) >> 7; no clamp is needed since the weights are positive and sum to 128.
inline void finish(const uint16_t* __restrict sum, uint8_t* __restrict dst, size_t n) {
  for (size_t x = 0; x < n; ++x) dst[x] = static_cast<uint8_t>((sum[x] + 64) >> 7);
}

// Splits a line into its even and odd pixels, extended by `half` repeated
// edge pixels on each side: even[p] is pixel 2p - half, odd[p] pixel 2p + 1 - half.
template <int CH>
void split(const uint8_t* row, long width, long half, uint8_t* even, uint8_t* odd, long evenCount, long oddCount) {
  auto at = [&](long x) { return row + std::clamp(x, 0L, width - 1) * CH; };
  for (long p = 0; p < evenCount; ++p) {
    const uint8_t* s = at(2 * p - half);
    for (int c = 0; c < CH; ++c) even[p * CH + c] = s[c];
  }
  for (long p = 0; p < oddCount; ++p) {
    const uint8_t* s = at(2 * p + 1 - half);
    for (int c = 0; c < CH; ++c) odd[p * CH + c] = s[c];
  }
}

}  // namespace

PYXDecimationFilter::PYXDecimationFilter(int taps) : taps_(taps == 5 || taps == 7 ? taps : 9) {
  const int* k = taps_ == 5 ? k5 : (taps_ == 7 ? k7 : k9);
  for (int t = 0; t < taps_; ++t) coefficients_[t] = k[t];
}

int PYXDecimationFilter::tapsForSetting(int setting) { return setting < 5 ? 5 : (setting < 8 ? 7 : 9); }

void PYXDecimationFilter::decimate(const uint8_t* in, uint32_t width, uint32_t height, int channels,
                                   std::vector<uint8_t>& out) const {
  const size_t ow = (size_t{width} + 1) / 2, oh = (size_t{height} + 1) / 2;
  const size_t ch = static_cast<size_t>(channels);
  const int taps = taps_;
  const long half = taps / 2;
  const size_t lineBytes = ow * ch;
  out.assign(ow * oh * ch, 0);
  if (ow == 0 || oh == 0) return;

  // Tap t of output i reads even[i + t/2] (t even) or odd[i + (t - 1)/2] (t odd).
  const long evenCount = static_cast<long>(ow) + half, oddCount = static_cast<long>(ow) + half;
  std::vector<uint8_t> even(static_cast<size_t>(evenCount) * ch), odd(static_cast<size_t>(oddCount) * ch);
  std::vector<uint16_t> sums(lineBytes);

  // Horizontally filtered lines, in a ring that holds every line one output
  // line's vertical taps reach (taps consecutive lines, distinct modulo taps + 1).
  const size_t ringSize = static_cast<size_t>(taps) + 1;
  std::vector<uint8_t> ring(ringSize * lineBytes);
  std::vector<long> ringLine(ringSize, -1);
  auto filtered = [&](long y) -> const uint8_t* {
    y = std::clamp(y, 0L, static_cast<long>(height) - 1);
    const size_t slot = static_cast<size_t>(y) % ringSize;
    uint8_t* dst = &ring[slot * lineBytes];
    if (ringLine[slot] == y) return dst;
    const uint8_t* row = in + static_cast<size_t>(y) * width * ch;
    switch (ch) {
      case 1: split<1>(row, width, half, even.data(), odd.data(), evenCount, oddCount); break;
      case 2: split<2>(row, width, half, even.data(), odd.data(), evenCount, oddCount); break;
      case 3: split<3>(row, width, half, even.data(), odd.data(), evenCount, oddCount); break;
      default: split<4>(row, width, half, even.data(), odd.data(), evenCount, oddCount); break;
    }
    std::fill(sums.begin(), sums.end(), 0);
    for (int t = 0; t < taps; ++t) {
      const uint8_t* src = (t % 2 == 0 ? even.data() : odd.data()) + static_cast<size_t>(t / 2) * ch;
      accumulate(sums.data(), src, static_cast<uint16_t>(coefficients_[t]), lineBytes);
    }
    finish(sums.data(), dst, lineBytes);
    ringLine[slot] = y;
    return dst;
  };

  for (size_t j = 0; j < oh; ++j) {
    const uint8_t* lines[9];
    for (int t = 0; t < taps; ++t) lines[t] = filtered(2 * static_cast<long>(j) - half + t);
    std::fill(sums.begin(), sums.end(), 0);
    for (int t = 0; t < taps; ++t) accumulate(sums.data(), lines[t], static_cast<uint16_t>(coefficients_[t]), lineBytes);
    finish(sums.data(), &out[j * lineBytes], lineBytes);
  }
}
