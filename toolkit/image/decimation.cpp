#include "toolkit/image/decimation.h"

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

void PYXDecimationFilter::line(const uint8_t* in, size_t count, size_t stride, uint8_t* out,
                               size_t outStride) const {
  const long half = taps_ / 2;
  const long last = static_cast<long>(count) - 1;
  const size_t outCount = (count + 1) / 2;
  for (size_t i = 0; i < outCount; ++i) {
    const long centre = static_cast<long>(2 * i);
    int32_t sum = 64;
    if (centre - half >= 0 && centre + half <= last) {
      const uint8_t* p = in + static_cast<size_t>(centre - half) * stride;
      for (int t = 0; t < taps_; ++t, p += stride) sum += table_[t][*p];
    } else {
      for (int t = 0; t < taps_; ++t) {
        long at = centre - half + t;
        at = at < 0 ? 0 : (at > last ? last : at);
        sum += table_[t][in[static_cast<size_t>(at) * stride]];
      }
    }
    sum >>= 7;
    out[i * outStride] = static_cast<uint8_t>(sum < 0 ? 0 : (sum > 255 ? 255 : sum));
  }
}

void PYXDecimationFilter::decimate(const uint8_t* in, uint32_t width, uint32_t height, int channels,
                                   std::vector<uint8_t>& out) const {
  const size_t ow = (size_t{width} + 1) / 2, oh = (size_t{height} + 1) / 2;
  const size_t ch = static_cast<size_t>(channels);
  std::vector<uint8_t> across(ow * height * ch);
  for (size_t y = 0; y < height; ++y)
    for (size_t c = 0; c < ch; ++c) line(in + y * width * ch + c, width, ch, &across[y * ow * ch + c], ch);
  out.assign(ow * oh * ch, 0);
  for (size_t x = 0; x < ow; ++x)
    for (size_t c = 0; c < ch; ++c) line(&across[x * ch + c], height, ow * ch, &out[x * ch + c], ow * ch);
}
