// Throughput of the YCC conversion kernels and luma sharpening on rows of realistic width.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "ir_pcd/memory.h"
#include "ir_pcd/pcd_colour.h"
#include "pcd/core/image_record.h"

namespace {

std::vector<uint8_t> noise(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t &b : v) b = static_cast<uint8_t>(random() & 0xFF);
  return v;
}

// An image record with a colour record, built directly.
struct BenchImage {
  BenchImage() : handle(reinterpret_cast<PCDimageHandle>(NewHandle(sizeof(PCDimage)))) {
    (*handle)->colours = NewHandle(sizeof(PCDcolors));
    const int16_t filter[] = {-250, 1500, -250, 1000};
    std::memcpy((*handle)->sharpenFilter, filter, sizeof filter);
  }
  ~BenchImage() {
    DisposHandle((*handle)->colours);
    DisposHandle(reinterpret_cast<DataHandle>(handle));
    PCDFreeYCChandles();
  }
  PCDcolors &colours() { return *static_cast<PCDcolors *>(*(*handle)->colours); }
  PCDimageHandle handle;
};

// Arguments: out-of-range marker (0/1), separate luma tables (0/1).
void BM_RowToBgr(benchmark::State &state) {
  constexpr int32_t kWidth = 768;
  BenchImage image;
  image.colours().buttons.outOfRange = static_cast<uint16_t>(state.range(0));
  image.colours().buttons.red = static_cast<int16_t>(state.range(1) * 10);
  const auto y = noise(kWidth, 1), c1 = noise(kWidth, 2), c2 = noise(kWidth, 3);
  std::vector<uint8_t> out(3 * kWidth);
  for (auto _ : state) {
    PCDiYCCtoRGB((*image.handle)->colours, y.data(), c1.data(), c2.data(), 0, out.data(), 1, 3,
                 kWidth);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth);
}
BENCHMARK(BM_RowToBgr)->ArgsProduct({{0, 1}, {0, 1}});

void BM_BlockToBgrInPlace(benchmark::State &state) {
  constexpr int16_t kWidth = 3072, kRows = 16;
  BenchImage image;
  const auto source = noise(3 * size_t{kWidth} * kRows, 4);
  std::vector<uint8_t> block(source.size());
  const PCDrect rect{0, 0, kRows, kWidth};
  for (auto _ : state) {
    state.PauseTiming();
    block = source;
    state.ResumeTiming();
    PCDimageToRGB(image.handle, block.data(), &rect, 3, 3 * kWidth, 1);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kRows);
}
BENCHMARK(BM_BlockToBgrInPlace);

void BM_SharpenLuma(benchmark::State &state) {
  constexpr int16_t kWidth = 3072, kRows = 16;
  BenchImage image;
  auto block = noise(3 * size_t{kWidth} * kRows, 5);
  const PCDrect rect{0, 0, kRows, kWidth};
  for (auto _ : state) {
    PCDsharpen(image.handle, block.data(), &rect, 3, 3 * kWidth);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kRows);
}
BENCHMARK(BM_SharpenLuma);

}  // namespace
