// Decoding speed of the stored base resolutions through PCDgetBlock, from an Image Pac held in
// memory: each resolution whole in each format, and Base in 14-row strips as an import asks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "writer/image_pac_writer.h"

namespace {

// The bytes are built on the first call and then kept until the program ends, so the pointer an
// OpenSample stores in its descriptor stays valid while its image is open.
const std::vector<uint8_t> &sampleImagePac() {
  static const std::vector<uint8_t> bytes = ir::writer::writeImagePac(ir::writer::syntheticScene());
  return bytes;
}

// Ties an open image to a scope. The descriptor is a member, so it lives as long as the handle
// that was opened from it.
class OpenSample {
 public:
  OpenSample() {
    descriptor_.data = sampleImagePac().data();
    descriptor_.length = static_cast<int32_t>(sampleImagePac().size());
    // A null handle marks failure: prepare() then refuses it and the destructor has nothing to
    // close.
    if (PCDmemOpen(&descriptor_, &image_) != pcdSuccess) image_ = nullptr;
  }
  ~OpenSample() {
    if (image_ != nullptr) PCDrefClose(image_);
  }
  // A copy would hold the same handle, and both destructors would close it.
  OpenSample(const OpenSample &) = delete;
  OpenSample &operator=(const OpenSample &) = delete;
  PCDimageHandle image() const { return image_; }

 private:
  PCDmemDescriptor descriptor_{};
  PCDimageHandle image_ = nullptr;
};

struct Layout {
  int components;
  int64_t rowBytes;
  int rows;
};

// Sets resolution and format, interleaved components; the whole picture's geometry.
bool prepare(PCDimageHandle image, uint32_t resolution, uint32_t format, Layout &layout) {
  // The null test must stay first, since the calls after it use the handle. The size is asked for
  // further down, once the resolution is set.
  if (image == nullptr || PCDsetResolution(image, resolution) != pcdSuccess ||
      PCDsetFormat(image, format) != pcdSuccess)
    return false;
  // Luma is one byte a pixel, the other formats three.
  layout.components = format == pcdFormatLuma ? 1 : 3;
  // Planes lie one byte apart and pixels `components` bytes apart, so rows are packed without
  // gaps.
  if (PCDsetPlaneColumn(image, 1, static_cast<int16_t>(layout.components)) != pcdSuccess)
    return false;
  PCDrect size{};
  if (PCDgetSize(image, &size) != pcdSuccess) return false;
  layout.rows = size.bottom - size.top;
  layout.rowBytes = static_cast<int64_t>(size.right - size.left) * layout.components;
  return true;
}

void wholePicture(benchmark::State &state) {
  const auto resolution = static_cast<uint32_t>(state.range(0));
  const auto format = static_cast<uint32_t>(state.range(1));
  OpenSample sample;
  Layout layout{};
  if (!prepare(sample.image(), resolution, format, layout)) {
    state.SkipWithError("cannot open or set up the sample");
    return;
  }
  // Opening, set-up and this allocation stay outside the timed loop.
  std::vector<uint8_t> buffer(static_cast<size_t>(layout.rowBytes * layout.rows));
  for (auto _ : state) {
    // The null rectangle asks for the whole picture, which the buffer was sized for.
    if (PCDgetBlock(sample.image(), nullptr, buffer.data(), layout.rowBytes) != pcdSuccess) {
      state.SkipWithError("PCDgetBlock failed");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  // Dividing the row bytes by the components gives back the columns, so the rate counts pixels and
  // can be compared between formats.
  state.SetItemsProcessed(state.iterations() * layout.rows * (layout.rowBytes / layout.components));
  state.SetLabel("pixels");
}
BENCHMARK(wholePicture)
    ->ArgNames({"resolution", "format"})
    ->ArgsProduct({{0, 1, 2, 3}, {pcdFormatLuma, pcdFormatBGR, pcdFormatYCC}});

void baseInImportStrips(benchmark::State &state) {
  const auto format = static_cast<uint32_t>(state.range(0));
  constexpr int kStripRows = 14;
  OpenSample sample;
  Layout layout{};
  if (!prepare(sample.image(), 3, format, layout)) {
    state.SkipWithError("cannot open or set up the sample");
    return;
  }
  const auto columns = static_cast<int16_t>(layout.rowBytes / layout.components);
  // One strip's buffer serves all requests, each overwriting the last.
  std::vector<uint8_t> strip(static_cast<size_t>(layout.rowBytes * kStripRows));
  for (auto _ : state) {
    for (int top = 0; top < layout.rows; top += kStripRows) {
      // The last strip is cut at the picture's end: with 512 rows, the strip from 504 ends at 512
      // and not at 518.
      const int bottom = top + kStripRows < layout.rows ? top + kStripRows : layout.rows;
      const PCDrect rect{static_cast<int16_t>(top), 0, static_cast<int16_t>(bottom), columns};
      if (PCDgetBlock(sample.image(), &rect, strip.data(), layout.rowBytes) != pcdSuccess) {
        state.SkipWithError("PCDgetBlock failed");
        // The library requires the loop to be left after SkipWithError; a break here would leave
        // only the inner one.
        return;
      }
      benchmark::DoNotOptimize(strip.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * layout.rows * columns);
}
BENCHMARK(baseInImportStrips)
    ->ArgName("format")
    ->Arg(pcdFormatLuma)
    ->Arg(pcdFormatBGR)
    ->Arg(pcdFormatYCC);

}  // namespace
