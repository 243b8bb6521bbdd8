// Whole 4Base and 16Base pictures in each format, and a whole 16Base picture fetched in the
// three-row strips an import asks for, from Image Pacs held in memory.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "writer/residual_writer.h"

namespace {

// Both pictures are made on the first call, whichever is asked for, and live until the program
// ends, as the open images read from them. Any resolution but 4 gets 16Base.
const std::vector<uint8_t> &imagePac(uint32_t resolution) {
  static const std::vector<uint8_t> fourBase =
      ir::writer::writeHigherResolutionImagePac(ir::writer::syntheticScene4Base()).bytes;
  static const std::vector<uint8_t> sixteenBase =
      ir::writer::writeHigherResolutionImagePac(ir::writer::syntheticScene16Base()).bytes;
  return resolution == 4 ? fourBase : sixteenBase;
}

// Holds the descriptor, the handle and the picture's geometry together. The geometry is filled in
// only when every set-up step succeeds.
class OpenPicture {
 public:
  OpenPicture(uint32_t resolution, uint32_t format) {
    const std::vector<uint8_t> &bytes = imagePac(resolution);
    descriptor_.data = bytes.data();
    descriptor_.length = static_cast<int32_t>(bytes.size());
    // Set before the calls below, as it is also the pixel step passed to PCDsetPlaneColumn.
    components_ = format == pcdFormatLuma ? 1 : 3;
    PCDrect size{};
    if (PCDmemOpen(&descriptor_, &image_) != pcdSuccess ||
        PCDsetResolution(image_, resolution) != 0 || PCDsetFormat(image_, format) != 0 ||
        PCDsetPlaneColumn(image_, 1, static_cast<int16_t>(components_)) != 0 ||
        PCDgetSize(image_, &size) != 0) {
      // Closes an image that opened but could not be set up, and leaves the null handle that the
      // benchmarks test for.
      close();
      return;
    }
    rows_ = size.bottom - size.top;
    columns_ = size.right - size.left;
  }
  ~OpenPicture() { close(); }
  OpenPicture(const OpenPicture &) = delete;
  OpenPicture &operator=(const OpenPicture &) = delete;

  PCDimageHandle image() const { return image_; }
  int rows() const { return rows_; }
  int columns() const { return columns_; }
  // Must agree with the layout set in the constructor, since it serves both as the buffer's row
  // size and as the row step given to PCDgetBlock.
  int64_t rowBytes() const { return int64_t{columns_} * components_; }

 private:
  void close() {
    if (image_ != nullptr) PCDrefClose(image_);
    // Makes a second call harmless: the destructor calls close() again after a failed set-up.
    image_ = nullptr;
  }
  PCDmemDescriptor descriptor_{};
  PCDimageHandle image_ = nullptr;
  int components_ = 1, rows_ = 0, columns_ = 0;
};

void wholePicture(benchmark::State &state) {
  OpenPicture picture(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
  if (picture.image() == nullptr) {
    state.SkipWithError("cannot open the Image Pac");
    return;
  }
  // A 16Base picture of 3072 by 2048 pixels takes 18 MiB in a three-byte format and 6 MiB in luma.
  std::vector<uint8_t> buffer(static_cast<size_t>(picture.rowBytes() * picture.rows()));
  for (auto _ : state) {
    // The null rectangle stands for the whole picture at the resolution set.
    if (PCDgetBlock(picture.image(), nullptr, buffer.data(), picture.rowBytes()) != pcdSuccess) {
      state.SkipWithError("PCDgetBlock failed");
      return;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  // Counts pixels, not bytes, so luma and the three-byte formats can be compared directly.
  state.SetItemsProcessed(state.iterations() * picture.rows() * picture.columns());
}
// Two resolutions by three formats, six cases, in the order that range(0) and range(1) are read.
BENCHMARK(wholePicture)
    ->ArgNames({"resolution", "format"})
    ->ArgsProduct({{4, 5}, {pcdFormatLuma, pcdFormatBGR, pcdFormatYCC}})
    ->Unit(benchmark::kMillisecond);

void sixteenBaseInImportStrips(benchmark::State &state) {
  constexpr int kStripRows = 3;
  OpenPicture picture(5, pcdFormatBGR);
  if (picture.image() == nullptr) {
    state.SkipWithError("cannot open the Image Pac");
    return;
  }
  // Three rows of 3072 pixels come to 27,648 bytes, reused for every strip.
  std::vector<uint8_t> strip(static_cast<size_t>(picture.rowBytes() * kStripRows));
  for (auto _ : state) {
    for (int top = 0; top < picture.rows(); top += kStripRows) {
      // 2048 rows are not a multiple of 3: after 682 full strips, the last covers only rows 2046
      // and 2047.
      const int bottom = top + kStripRows < picture.rows() ? top + kStripRows : picture.rows();
      const PCDrect rect{static_cast<int16_t>(top), 0, static_cast<int16_t>(bottom),
                         static_cast<int16_t>(picture.columns())};
      if (PCDgetBlock(picture.image(), &rect, strip.data(), picture.rowBytes()) != pcdSuccess) {
        state.SkipWithError("PCDgetBlock failed");
        // Returning leaves both loops, which the library needs once SkipWithError has been called.
        return;
      }
      benchmark::DoNotOptimize(strip.data());
    }
  }
  // Each iteration covers the whole picture once, so the rate can be set against wholePicture at
  // resolution 5 in BGR.
  state.SetItemsProcessed(state.iterations() * picture.rows() * picture.columns());
}
BENCHMARK(sixteenBaseInImportStrips)->Unit(benchmark::kMillisecond);

}  // namespace
