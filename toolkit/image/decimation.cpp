#include "toolkit/image/decimation.h"

#include <algorithm>

namespace {

const int k5[5] = {8, 32, 48, 32, 8};
const int k7[7] = {2, 12, 30, 40, 30, 12, 2};
const int k9[9] = {1, 4, 14, 28, 34, 28, 14, 4, 1};

}  // namespace

PYXDecimationFilter::PYXDecimationFilter(int taps) : taps_(taps == 5 || taps == 7 ? taps : 9) {
  const int* k = taps_ == 5 ? k5 : (taps_ == 7 ? k7 : k9);
  for (int t = 0; t < taps_; ++t) {
    coefficients_[t] = k[t];
    for (int v = 0; v < 256; ++v) table_[t][v] = k[t] * v;
  }
}

int PYXDecimationFilter::tapsForSetting(int setting) { return setting < 5 ? 5 : (setting < 8 ? 7 : 9); }

namespace {

inline uint8_t finish(int32_t sum) {
  sum = (sum + 64) >> 7;
  return static_cast<uint8_t>(sum < 0 ? 0 : (sum > 255 ? 255 : sum));
}

// Input index of every tap of every output sample; edges repeat the edge sample.
std::vector<uint32_t> tapIndices(uint32_t count, int taps) {
  const uint32_t outCount = (count + 1) / 2;
  const long half = taps / 2, last = static_cast<long>(count) - 1;
  std::vector<uint32_t> idx(size_t{outCount} * taps);
  for (uint32_t i = 0; i < outCount; ++i)
    for (int t = 0; t < taps; ++t) {
      long at = 2 * static_cast<long>(i) - half + t;
      idx[size_t{i} * taps + t] = static_cast<uint32_t>(at < 0 ? 0 : (at > last ? last : at));
    }
  return idx;
}

}  // namespace

void PYXDecimationFilter::decimate(const uint8_t* in, uint32_t width, uint32_t height, int channels,
                                   std::vector<uint8_t>& out) const {
  const size_t ow = (size_t{width} + 1) / 2, oh = (size_t{height} + 1) / 2;
  const size_t ch = static_cast<size_t>(channels);
  const int taps = taps_;
  // Horizontal pass, line by line.
  const std::vector<uint32_t> across = tapIndices(width, taps);
  std::vector<uint8_t> half(ow * height * ch);
  const int* k = coefficients_;
  const size_t halfTaps = static_cast<size_t>(taps / 2);
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* row = in + y * width * ch;
    uint8_t* dst = &half[y * ow * ch];
    for (size_t i = 0; i < ow; ++i) {
      const bool inside = 2 * i >= halfTaps && 2 * i + halfTaps < width;
      for (size_t c = 0; c < ch; ++c) {
        int32_t sum = 0;
        if (inside) {
          // Same products as the tables give, without the index lookups.
          const uint8_t* p = row + (2 * i - halfTaps) * ch + c;
          for (int t = 0; t < taps; ++t, p += ch) sum += k[t] * *p;
        } else {
          const uint32_t* idx = &across[i * taps];
          for (int t = 0; t < taps; ++t) sum += table_[t][row[idx[t] * ch + c]];
        }
        dst[i * ch + c] = finish(sum);
      }
    }
  }
  // Vertical pass: each output line from whole input lines, so memory is read in order.
  const std::vector<uint32_t> down = tapIndices(height, taps);
  out.assign(ow * oh * ch, 0);
  const size_t lineBytes = ow * ch;
  std::vector<int32_t> sums(lineBytes);
  for (size_t j = 0; j < oh; ++j) {
    std::fill(sums.begin(), sums.end(), 0);
    for (int t = 0; t < taps; ++t) {
      const uint8_t* src = &half[size_t{down[j * taps + t]} * lineBytes];
      const int32_t weight = coefficients_[t];
      for (size_t x = 0; x < lineBytes; ++x) sums[x] += weight * src[x];
    }
    uint8_t* dst = &out[j * lineBytes];
    for (size_t x = 0; x < lineBytes; ++x) dst[x] = finish(sums[x]);
  }
}
