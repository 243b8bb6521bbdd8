// Throughput of the YCC conversion kernels and luma sharpening on rows of realistic width.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "ir_pcd/memory.h"
#include "ir_pcd/pcd_colour.h"
#include "pcd/colour/pixel_conversion.h"
#include "pcd/core/image_record.h"

namespace {

std::vector<uint8_t> noise(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t &b : v) b = static_cast<uint8_t>(random() & 0xFF);
  return v;
}

// Interleaved YCC like a photograph: smooth luma over most of the range, chroma that grows
// with the luma up to about 35 from neutral, so that every pixel is in range.
std::vector<uint8_t> scene(int64_t width, int64_t rows) {
  std::vector<uint8_t> v(static_cast<size_t>(3 * width * rows));
  size_t i = 0;
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t c = 0; c < width; ++c) {
      const double x = static_cast<double>(c) / static_cast<double>(width);
      const double y = static_cast<double>(r % 512) / 512.0;
      const double luma = 40 + 180 * (0.5 + 0.5 * std::sin(6.0 * x + 3.0 * y));
      const double chroma = 35 * luma / 220;
      v[i++] = static_cast<uint8_t>(luma);
      v[i++] = static_cast<uint8_t>(156 + chroma * std::sin(11.0 * x - 4.0 * y));
      v[i++] = static_cast<uint8_t>(137 + chroma * std::cos(7.0 * x + 9.0 * y));
    }
  }
  return v;
}

// The same pixels as three planes one after another: Y, then C1, then C2.
std::vector<uint8_t> planesOf(const std::vector<uint8_t> &interleaved) {
  const size_t plane = interleaved.size() / 3;
  std::vector<uint8_t> planes(interleaved.size());
  for (size_t i = 0; i < interleaved.size(); ++i) planes[(i % 3) * plane + i / 3] = interleaved[i];
  return planes;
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

// Times the in-place conversion of interleaved rows, each run from a fresh copy of `source`.
void convertInPlace(benchmark::State &state, const BenchImage &image,
                    const std::vector<uint8_t> &source, int16_t width, int16_t rows) {
  std::vector<uint8_t> block(source.size());
  const PCDrect rect{0, 0, rows, width};
  for (auto _ : state) {
    state.PauseTiming();
    block = source;
    state.ResumeTiming();
    PCDimageToRGB(image.handle, block.data(), &rect, 3, 3 * int64_t{width}, 1);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * width * rows);
}

void BM_BlockToBgrInPlace(benchmark::State &state) {
  constexpr int16_t kWidth = 3072, kRows = 16;
  BenchImage image;
  const auto source = noise(3 * size_t{kWidth} * kRows, 4);
  convertInPlace(state, image, source, kWidth, kRows);
}
BENCHMARK(BM_BlockToBgrInPlace);

// A photograph-like picture converted in place: 16 rows (in cache) or a whole 16Base picture.
void BM_SceneToBgrInPlace(benchmark::State &state) {
  constexpr int16_t kWidth = 3072;
  const auto rows = static_cast<int16_t>(state.range(0));
  BenchImage image;
  const auto source = scene(kWidth, rows);
  convertInPlace(state, image, source, kWidth, rows);
}
BENCHMARK(BM_SceneToBgrInPlace)->Arg(16)->Arg(2048)->Unit(benchmark::kMicrosecond);

// Rows of the same picture from separate planes into interleaved output, as the walk converts.
void BM_SceneRowsToBgr(benchmark::State &state) {
  constexpr int32_t kWidth = 3072;
  constexpr int kRows = 16;
  BenchImage image;
  const auto interleaved = scene(kWidth, kRows);
  const std::vector<uint8_t> planes = planesOf(interleaved);
  const size_t plane = interleaved.size() / 3;
  std::vector<uint8_t> out(3 * kWidth);
  for (auto _ : state) {
    for (size_t r = 0; r < kRows; ++r) {
      const uint8_t *y = planes.data() + r * kWidth;
      PCDiYCCtoRGB((*image.handle)->colours, y, y + plane, y + 2 * plane, 0, out.data(), 1, 3,
                   kWidth);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kRows);
}
BENCHMARK(BM_SceneRowsToBgr)->Unit(benchmark::kMicrosecond);

// Columns of 128 pixels from gathered planes, each written down a column of a turned 16Base
// picture (pixels a row of 2048 apart), as a turned walk converts its tiles.
void BM_SceneColumnsToTurnedBgr(benchmark::State &state) {
  constexpr int32_t kColumn = 128, kColumns = 32;
  constexpr int64_t kTurnedRow = 3 * 2048;
  BenchImage image;
  const auto interleaved = scene(kColumn, kColumns);
  const size_t plane = interleaved.size() / 3;
  const std::vector<uint8_t> planes = planesOf(interleaved);
  std::vector<uint8_t> out(static_cast<size_t>(kTurnedRow * kColumn));
  for (auto _ : state) {
    for (int32_t b = 0; b < kColumns; ++b) {
      const uint8_t *y = planes.data() + b * kColumn;
      PCDiYCCtoRGB((*image.handle)->colours, y, y + plane, y + 2 * plane, 0, out.data() + 3 * b, 1,
                   static_cast<int16_t>(kTurnedRow), kColumn);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kColumn * kColumns);
}
BENCHMARK(BM_SceneColumnsToTurnedBgr);

// The kernel variants by themselves on the same picture: argument 0 the plain x86-64 kernel,
// 1 the one with BMI1/BMI2, 2 the vector sums with AVX2 and FMA (each skipped where the
// processor lacks them); in place, and from rows.
ir::pcd::ConversionKernel variantKernel(benchmark::State &state, const BenchImage &image,
                                        ir::pcd::PreparedConversion &prepared) {
  const ir::pcd::ConversionFeatures features{.bitFields = state.range(0) != 0,
                                             .vectorSums = state.range(0) == 2};
  const ir::pcd::ConversionFeatures host = ir::pcd::hostConversionFeatures();
  if ((features.bitFields && !host.bitFields) || (features.vectorSums && !host.vectorSums)) {
    state.SkipWithError("the processor lacks the variant's instructions");
    return nullptr;
  }
  ir::pcd::prepareConversion((*image.handle)->colours, prepared);
  return ir::pcd::selectConversionKernel(false, features);
}

// A picture's prepared tables and the variant a case measures.
struct VariantKernel {
  explicit VariantKernel(benchmark::State &state) : kernel(variantKernel(state, image, prepared)) {}
  BenchImage image;
  ir::pcd::PreparedConversion prepared{};
  ir::pcd::ConversionKernel kernel;
};

void BM_KernelSceneInPlace(benchmark::State &state) {
  constexpr int64_t kWidth = 3072, kRows = 16;
  const VariantKernel variant(state);
  if (variant.kernel == nullptr) return;
  const auto source = scene(kWidth, kRows);
  std::vector<uint8_t> block(source.size());
  for (auto _ : state) {
    state.PauseTiming();
    block = source;
    state.ResumeTiming();
    for (int64_t r = 0; r < kRows; ++r) {
      uint8_t *row = block.data() + 3 * kWidth * r;
      variant.kernel(variant.prepared.tables, {row, row + 1, row + 2, 3, row, 3, 1, kWidth});
    }
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kRows);
}
BENCHMARK(BM_KernelSceneInPlace)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// Interleaved pixels from a band of their own into other rows, as a walk delivers its strips,
// each row left to right or (mirrored) right to left, with output step -3, as a mirrored or
// upside-down delivery writes them; argument 1: blue first (0) or red first (1, plane offset -1).
void kernelSceneFromBand(benchmark::State &state, bool mirrored) {
  constexpr int64_t kWidth = 3072, kRows = 16;
  const VariantKernel variant(state);
  if (variant.kernel == nullptr) return;
  const bool redFirst = state.range(1) != 0;
  const auto band = scene(kWidth, kRows);
  std::vector<uint8_t> out(band.size());
  for (auto _ : state) {
    for (int64_t r = 0; r < kRows; ++r) {
      const uint8_t *from = band.data() + 3 * kWidth * r;
      const int64_t firstPixel = mirrored ? 3 * kWidth * (r + 1) - 3 : 3 * kWidth * r;
      uint8_t *to = out.data() + firstPixel + (redFirst ? 2 : 0);
      variant.kernel(variant.prepared.tables, {from, from + 1, from + 2, 3, to, mirrored ? -3 : 3,
                                               redFirst ? -1 : 1, kWidth});
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kRows);
}

void BM_KernelSceneFromBand(benchmark::State &state) { kernelSceneFromBand(state, false); }
BENCHMARK(BM_KernelSceneFromBand)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);

void BM_KernelSceneFromBandMirrored(benchmark::State &state) { kernelSceneFromBand(state, true); }
BENCHMARK(BM_KernelSceneFromBandMirrored)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void BM_KernelSceneRows(benchmark::State &state) {
  constexpr int64_t kWidth = 3072, kRows = 16;
  const VariantKernel variant(state);
  if (variant.kernel == nullptr) return;
  const auto interleaved = scene(kWidth, kRows);
  const size_t plane = interleaved.size() / 3;
  const std::vector<uint8_t> planes = planesOf(interleaved);
  std::vector<uint8_t> out(3 * kWidth);
  for (auto _ : state) {
    for (int64_t r = 0; r < kRows; ++r) {
      const uint8_t *y = planes.data() + r * kWidth;
      variant.kernel(variant.prepared.tables,
                     {y, y + plane, y + 2 * plane, 1, out.data(), 3, 1, kWidth});
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kRows);
}
BENCHMARK(BM_KernelSceneRows)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The kernel variants from rows of noise, nearly every group with a pixel out of range.
void BM_KernelNoiseRows(benchmark::State &state) {
  constexpr int64_t kWidth = 768;
  const VariantKernel variant(state);
  if (variant.kernel == nullptr) return;
  const auto y = noise(kWidth, 1), c1 = noise(kWidth, 2), c2 = noise(kWidth, 3);
  std::vector<uint8_t> out(3 * kWidth);
  for (auto _ : state) {
    variant.kernel(variant.prepared.tables,
                   {y.data(), c1.data(), c2.data(), 1, out.data(), 3, 1, kWidth});
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth);
}
BENCHMARK(BM_KernelNoiseRows)->Arg(0)->Arg(1)->Arg(2);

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
