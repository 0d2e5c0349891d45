#include "toolkit/image/decimation.h"

#include <algorithm>
#include <cstring>

// The sums are at most 128 x 255 = 32640, so 16-bit lanes hold them and the
// compiler can vectorise the tap loops, which run over contiguous bytes.
namespace {

const int k5[5] = {8, 32, 48, 32, 8};
const int k7[7] = {2, 12, 30, 40, 30, 12, 2};
const int k9[9] = {1, 4, 14, 28, 34, 28, 14, 4, 1};

// dst[x] = (sum of k[t] * s_t[x], plus 64) >> 7 for nine taps at once; shorter
// kernels pass zero weights. No clamp is needed since the weights are
// positive and sum to 128. One pass over the bytes, vectorised; a copy built
// for AVX2 runs where the processor has it (chosen at the first call, not by
// an ifunc resolver, which would run before the sanitizers' runtimes start).
#define PYX_NINE_TAPS_BODY                                                                                        \
  const uint16_t k0 = k[0], k1 = k[1], k2 = k[2], k3 = k[3], k4 = k[4], k5 = k[5], k6 = k[6], k7 = k[7], k8 = k[8]; \
  for (size_t x = 0; x < n; ++x) {                                                                                 \
    const uint16_t sum = static_cast<uint16_t>(64 + k0 * s0[x] + k1 * s1[x] + k2 * s2[x] + k3 * s3[x] +            \
                                               k4 * s4[x] + k5 * s5[x] + k6 * s6[x] + k7 * s7[x] + k8 * s8[x]);    \
    dst[x] = static_cast<uint8_t>(sum >> 7);                                                                       \
  }

#define PYX_NINE_TAPS_PARAMS                                                                                        \
  const uint8_t *__restrict s0, const uint8_t *__restrict s1, const uint8_t *__restrict s2,                        \
      const uint8_t *__restrict s3, const uint8_t *__restrict s4, const uint8_t *__restrict s5,                    \
      const uint8_t *__restrict s6, const uint8_t *__restrict s7, const uint8_t *__restrict s8, const uint16_t *k, \
      uint8_t *__restrict dst, size_t n

void nineTaps(PYX_NINE_TAPS_PARAMS) { PYX_NINE_TAPS_BODY }

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void nineTapsAvx2(PYX_NINE_TAPS_PARAMS) { PYX_NINE_TAPS_BODY }
#endif

#undef PYX_NINE_TAPS_BODY
#undef PYX_NINE_TAPS_PARAMS

using NineTaps = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                          const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint16_t*, uint8_t*,
                          size_t);

NineTaps chooseNineTaps() {
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("avx2")) return nineTapsAvx2;
#endif
  return nineTaps;
}

inline void filterTaps(const uint8_t* const* src, const uint16_t* k, uint8_t* dst, size_t n) {
  static const NineTaps kernel = chooseNineTaps();
  kernel(src[0], src[1], src[2], src[3], src[4], src[5], src[6], src[7], src[8], k, dst, n);
}

// Splits a line into its even and odd pixels, extended by `half` repeated
// edge pixels on each side: even[p] is pixel 2p - half, odd[p] pixel 2p + 1 - half.
template <int CH>
void split(const uint8_t* row, long width, long half, uint8_t* __restrict even, uint8_t* __restrict odd, long count) {
  auto clamped = [&](long x) { return row + std::clamp(x, 0L, width - 1) * CH; };
  // Pairs whose two pixels are both inside the line are copied straight.
  const long lo = std::min(count, (half + 1) / 2), hi = std::max(lo, std::min(count, (width + half - 1) / 2));
  for (long p = 0; p < lo; ++p) {
    std::memcpy(even + p * CH, clamped(2 * p - half), CH);
    std::memcpy(odd + p * CH, clamped(2 * p + 1 - half), CH);
  }
  const uint8_t* s = row + (2 * lo - half) * CH;
  for (long p = lo; p < hi; ++p, s += 2 * CH) {
    std::memcpy(even + p * CH, s, CH);
    std::memcpy(odd + p * CH, s + CH, CH);
  }
  for (long p = hi; p < count; ++p) {
    std::memcpy(even + p * CH, clamped(2 * p - half), CH);
    std::memcpy(odd + p * CH, clamped(2 * p + 1 - half), CH);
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
  const long count = static_cast<long>(ow) + half;
  std::vector<uint8_t> even(static_cast<size_t>(count) * ch), odd(static_cast<size_t>(count) * ch);
  uint16_t weights[9] = {};
  for (int t = 0; t < taps; ++t) weights[t] = static_cast<uint16_t>(coefficients_[t]);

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
      case 1: split<1>(row, width, half, even.data(), odd.data(), count); break;
      case 2: split<2>(row, width, half, even.data(), odd.data(), count); break;
      case 3: split<3>(row, width, half, even.data(), odd.data(), count); break;
      default: split<4>(row, width, half, even.data(), odd.data(), count); break;
    }
    const uint8_t* src[9];
    for (int t = 0; t < 9; ++t)
      src[t] = t < taps ? (t % 2 == 0 ? even.data() : odd.data()) + static_cast<size_t>(t / 2) * ch : even.data();
    filterTaps(src, weights, dst, lineBytes);
    ringLine[slot] = y;
    return dst;
  };

  for (size_t j = 0; j < oh; ++j) {
    const uint8_t* lines[9];
    for (int t = 0; t < taps; ++t) lines[t] = filtered(2 * static_cast<long>(j) - half + t);
    for (int t = taps; t < 9; ++t) lines[t] = lines[0];
    filterTaps(lines, weights, &out[j * lineBytes], lineBytes);
  }
}
