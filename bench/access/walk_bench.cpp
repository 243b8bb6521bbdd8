// Strip walks against the whole picture, at 4Base, 16Base and 64Base, in transforms 0, 4 and 6:
// the whole picture in one request, the import's strips (as many rows as fit in 32,700 bytes
// of format 11) and 1 MiB strips; 16Base walks in format 11 red first (plane offset -1), also
// mirrored and upside down (transforms 2 and 3, each stored row written right to left), and
// upright 16Base walks in format 12 (YCC) as well. Each walk reports the memory its walk held
// (walk_mib).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "pcd/access/picture_walk.h"
#include "writer/residual_writer.h"
#include "writer/sixty_four_base_writer.h"

namespace {

namespace w = ir::writer;

// Budgets in bytes, not rows: walkInFormat() turns them into rows for the width at hand.
constexpr int64_t kImportStripBytes = 32700;
constexpr int64_t kLargeStripBytes = 1 << 20;

const w::SixtyFourBaseSet &sixtyFourBaseSet() {
  static const w::SixtyFourBaseSet set = w::writeSixtyFourBaseSet(w::syntheticScene64Base());
  return set;
}

// The descriptor only points at the bytes, so they are static and outlive it. Both smaller
// pictures are made on the first call, whatever the resolution; a value other than 4 or 6 gets the
// 16Base one.
PCDmemDescriptor descriptorFor(uint32_t resolution) {
  static const std::vector<uint8_t> fourBase =
      w::writeHigherResolutionImagePac(w::syntheticScene4Base()).bytes;
  static const std::vector<uint8_t> sixteenBase =
      w::writeHigherResolutionImagePac(w::syntheticScene16Base()).bytes;
  if (resolution == 6) return w::memoryDescriptor(sixtyFourBaseSet());
  const std::vector<uint8_t> &bytes = resolution == 4 ? fourBase : sixteenBase;
  PCDmemDescriptor d{};
  d.data = bytes.data();
  d.length = static_cast<int32_t>(bytes.size());
  return d;
}

// An image opened at one resolution, transform and format, with the size it then reports. After a
// failure image() is null and the size stays 0 by 0, so callers test the handle first.
class OpenPicture {
 public:
  OpenPicture(uint32_t resolution, uint32_t transform, uint32_t format)
      : descriptor_(descriptorFor(resolution)) {
    PCDrect size{};
    // The size is asked for last, with resolution and transform already in place, because the
    // strips are cut from the picture as delivered.
    if (PCDmemOpen(&descriptor_, &image_) != pcdSuccess ||
        PCDsetResolution(image_, resolution) != 0 || PCDsetFormat(image_, format) != 0 ||
        PCDsetTransform(image_, transform) != 0 || PCDgetSize(image_, &size) != 0) {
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
  // Three bytes a pixel holds for both formats used here, BGR and YCC; a luma walk would need
  // another count.
  int64_t rowBytes() const { return int64_t{columns_} * 3; }

 private:
  void close() {
    if (image_ != nullptr) PCDrefClose(image_);
    image_ = nullptr;
  }
  PCDmemDescriptor descriptor_;
  PCDimageHandle image_ = nullptr;
  int rows_ = 0, columns_ = 0;
};

// range(0): resolution; range(1): transform; range(2): strip bytes, 0 for the whole picture.
// Red first: plane offset -1, the buffer at the first pixel's third byte, as picture files want.
void walkInFormat(benchmark::State &state, uint32_t format, bool redFirst = false) {
  OpenPicture picture(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)),
                      format);
  // Only the red-first case sets the layout; the others keep the image's default.
  if (picture.image() == nullptr ||
      (redFirst && PCDsetPlaneColumn(picture.image(), -1, 3) != pcdSuccess)) {
    state.SkipWithError("cannot open the Image Pac");
    return;
  }
  // At 3072 columns a row takes 9216 bytes, so 32,700 bytes hold 3 rows and 1 MiB holds 113. At
  // 2048 columns the smaller budget holds 5. The minimum of 1 covers rows longer than the budget;
  // a step of 0 would never end the loop below.
  const int stripRows =
      state.range(2) == 0
          ? picture.rows()
          : static_cast<int>(std::max<int64_t>(1, state.range(2) / picture.rowBytes()));
  std::vector<uint8_t> strip(static_cast<size_t>(picture.rowBytes() * stripRows));
  // The largest amount seen after any request, over all iterations.
  int64_t held = 0;
  for (auto _ : state) {
    // Strips go from top to bottom without gaps or overlap, and each iteration starts again at row
    // 0.
    for (int top = 0; top < picture.rows(); top += stripRows) {
      const PCDrect rect{static_cast<int16_t>(top), 0,
                         static_cast<int16_t>(std::min(top + stripRows, picture.rows())),
                         static_cast<int16_t>(picture.columns())};
      // With plane offset -1, blue goes to byte 2, green to byte 1 and red to byte 0, so the pixel
      // still starts at the strip's first byte.
      uint8_t *componentZero = strip.data() + (redFirst ? 2 : 0);
      if (PCDgetBlock(picture.image(), &rect, componentZero, picture.rowBytes()) != pcdSuccess) {
        state.SkipWithError("PCDgetBlock failed");
        return;
      }
      // Read inside the timed loop, so its small cost is part of each request's time.
      held = std::max(held, ir::pcd::walkBytes(picture.image()));
      benchmark::DoNotOptimize(strip.data());
    }
  }
  // Shows the row count that the byte budget came to, as it changes with resolution and transform.
  state.counters["strip_rows"] = stripRows;
  state.counters["walk_mib"] = static_cast<double>(held) / 1048576.0;
  state.SetItemsProcessed(state.iterations() * picture.rows() * picture.columns());
}

void walk(benchmark::State &state) { walkInFormat(state, pcdFormatBGR); }
void walkYcc(benchmark::State &state) { walkInFormat(state, pcdFormatYCC); }
void walkRedFirst(benchmark::State &state) { walkInFormat(state, pcdFormatBGR, true); }

// The argument lists must keep the order in which walkInFormat() reads range(0) to range(2). This
// makes 2 * 3 * 3 = 18 cases.
BENCHMARK(walk)
    ->ArgNames({"resolution", "transform", "strip_bytes"})
    ->ArgsProduct({{4, 5}, {0, 4, 6}, {0, kImportStripBytes, kLargeStripBytes}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

// 64Base is registered apart from the smaller sizes to fix its iterations at three.
BENCHMARK(walk)
    ->ArgNames({"resolution", "transform", "strip_bytes"})
    ->ArgsProduct({{6}, {0, 4, 6}, {0, kImportStripBytes, kLargeStripBytes}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(3);

BENCHMARK(walkRedFirst)
    ->ArgNames({"resolution", "transform", "strip_bytes"})
    ->ArgsProduct({{5}, {0, 4, 6}, {0, kImportStripBytes, kLargeStripBytes}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

// Blue first, the mirrored and upside-down walks run only with import strips; the red-first set
// below covers all three strip sizes.
BENCHMARK(walk)
    ->ArgNames({"resolution", "transform", "strip_bytes"})
    ->ArgsProduct({{5}, {2, 3}, {kImportStripBytes}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

BENCHMARK(walkRedFirst)
    ->ArgNames({"resolution", "transform", "strip_bytes"})
    ->ArgsProduct({{5}, {2, 3}, {0, kImportStripBytes, kLargeStripBytes}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

BENCHMARK(walkYcc)
    ->ArgNames({"resolution", "transform", "strip_bytes"})
    ->ArgsProduct({{5}, {0}, {0, kImportStripBytes, kLargeStripBytes}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

}  // namespace
