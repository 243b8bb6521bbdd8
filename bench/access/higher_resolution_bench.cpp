// 16Base blocks as callers fetch them: a square block converted to blue, green, red, and the
// three-row strips of an import (each widened to the kernels' minimum).
#include <benchmark/benchmark.h>

#include <vector>

#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "writer/residual_writer.h"

namespace {

// Written once, on the first call, and shared by the benchmarks here, so the cost of making the
// picture falls outside their timed loops.
const std::vector<uint8_t> &sixteenBasePac() {
  static const std::vector<uint8_t> bytes =
      ir::writer::writeHigherResolutionImagePac(ir::writer::syntheticScene16Base()).bytes;
  return bytes;
}

class MemoryImage {
 public:
  MemoryImage() {
    descriptor_.data = sixteenBasePac().data();
    descriptor_.length = static_cast<int32_t>(sixteenBasePac().size());
    // Nulling the handle lets fetch() see the failure and keeps the destructor from closing it.
    if (PCDmemOpen(&descriptor_, &handle_) != 0) handle_ = nullptr;
  }
  ~MemoryImage() {
    if (handle_ != nullptr) PCDrefClose(handle_);
  }
  MemoryImage(const MemoryImage &) = delete;
  MemoryImage &operator=(const MemoryImage &) = delete;
  PCDimageHandle handle() const { return handle_; }

 private:
  PCDmemDescriptor descriptor_{};
  PCDimageHandle handle_ = nullptr;
};

// Sets no format or plane layout, so the image's defaults apply; the buffer counts on three bytes
// a pixel.
void fetch(benchmark::State &state, PCDrect rect, uint32_t transform) {
  MemoryImage image;
  if (image.handle() == nullptr || PCDsetResolution(image.handle(), 5) != 0 ||
      PCDsetTransform(image.handle(), transform) != 0) {
    state.SkipWithError("cannot open the 16Base Image Pac");
    return;
  }
  // Widened before it is multiplied. The square block gives 3 * 512 = 1536 bytes a row and the
  // strip 3 * 3072 = 9216.
  const int64_t rowBytes = 3 * int64_t{rect.right - rect.left};
  std::vector<uint8_t> buffer(static_cast<size_t>(rowBytes * (rect.bottom - rect.top)));
  for (auto _ : state) {
    if (PCDgetBlock(image.handle(), &rect, buffer.data(), rowBytes) != 0) {
      state.SkipWithError("PCDgetBlock failed");
      return;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  // Height times width of the rectangle, so the rate is in pixels.
  state.SetItemsProcessed(state.iterations() * (rect.bottom - rect.top) * (rect.right - rect.left));
}

void SquareBlock(benchmark::State &state) { fetch(state, {1024, 1024, 1536, 1536}, 0); }
// The same rectangle as the upright case, so the two times differ by the transform alone.
void RotatedSquareBlock(benchmark::State &state) { fetch(state, {1024, 1024, 1536, 1536}, 4); }
// Rows 999 to 1001 over the full width: the rectangle is top, left, bottom, right, with bottom and
// right exclusive.
void ImportStrip(benchmark::State &state) { fetch(state, {999, 0, 1002, 3072}, 0); }

BENCHMARK(SquareBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(RotatedSquareBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(ImportStrip)->Unit(benchmark::kMillisecond);

}  // namespace
