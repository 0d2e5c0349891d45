// Three-component YCC-to-RGB and RGB-to-YCC conversion against a plain copy of
// the same interleaved buffer. Both report pixels per second; after the runs
// the program prints the ratio conversion : copy.
#include "toolkit/image/color_conv.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kWidth = 1152, kHeight = 864;  // a full-size camera picture
constexpr std::size_t kBytes = std::size_t{kWidth} * kHeight * 3;

std::vector<unsigned char> makePicture() {
  std::vector<unsigned char> buf(kBytes);
  for (std::size_t i = 0; i < kBytes; ++i) buf[i] = static_cast<unsigned char>((i * 2654435761u) >> 24);
  return buf;
}

void BM_Memcpy(benchmark::State& state) {
  const std::vector<unsigned char> src = makePicture();
  std::vector<unsigned char> dst(kBytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), kBytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight);
}

void convertBench(benchmark::State& state, PYX_COCO_TYPE type) {
  const PYXColorConv conv(type);
  std::vector<unsigned char> buf = makePicture();
  for (auto _ : state) {
    conv.colorConvert(kWidth, kHeight, &buf[0], 3, kWidth * 3, &buf[1], 3, kWidth * 3, &buf[2], 3, kWidth * 3);
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight);
}

void BM_YccToRgb(benchmark::State& state) { convertBench(state, PYX_COCO_YCC_TO_RGB); }
void BM_RgbToYcc(benchmark::State& state) { convertBench(state, PYX_COCO_RGB_TO_YCC); }

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_YccToRgb);
BENCHMARK(BM_RgbToYcc);

// Collects pixels per second of every run for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void printRatios() const {
    auto copy = rates_.find("BM_Memcpy");
    if (copy == rates_.end() || copy->second <= 0) return;
    for (const auto& [name, rate] : rates_)
      if (name != "BM_Memcpy")
        std::printf("%s: %.3g pixels/s, %.4f of memcpy (memcpy %.3g pixels/s, %.1fx faster)\n", name.c_str(),
                    rate, rate / copy->second, copy->second, copy->second / rate);
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
