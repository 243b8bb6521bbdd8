// The block retrieval pipeline: maps a requested rectangle to the stored pixels it shows,
// drives the progress and abort callbacks, and reads and converts the base rows into place or
// has the higher resolutions assembled.
#include <algorithm>
#include <cstdint>

#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "pcd/access/block_placement.h"
#include "pcd/access/higher_resolution_assembly.h"
#include "pcd/access/pair_rows.h"
#include "pcd/access/picture_walk.h"
#include "pcd/access/row_conversion.h"
#include "pcd/access/ycc_block.h"
#include "pcd/core/image_record.h"
#include "pcd/core/toolkit_state.h"

namespace ir::pcd {
namespace {

constexpr uint16_t kFinishingStep = 0xFFFF;
constexpr int16_t kRowsPerCallback = 4;

const ExtensionRecordHead *extensionHead(const PCDimage &image) noexcept {
  if (image.extension == nullptr || *image.extension == nullptr) return nullptr;
  return static_cast<const ExtensionRecordHead *>(*image.extension);
}

[[nodiscard]] PCDstatus auditResolution(const PCDimage &image) noexcept {
  if (image.resolution <= image.highestResolution) return pcdSuccess;
  const ExtensionRecordHead *extension = extensionHead(image);
  if (extension == nullptr || image.resolution > kMaxResolution) return pcdBadParameter;
  for (uint32_t c = image.highestResolution + 1; c <= image.resolution; ++c) {
    if ((extension->resolutionFlags & (1u << (c - 1))) == 0) return pcdBadParameter;
  }
  return pcdSuccess;
}

// The progress of one request. A request owns it when it finds the accumulator at 0; only the
// owner reports the final 100 percent and resets the accumulator.
class BlockProgress {
 public:
  BlockProgress(PCDimageHandle handle, PCDimage &image) noexcept : handle_(handle), image_(image) {}

  [[nodiscard]] PCDstatus begin(int64_t storedRows) noexcept {
    if (image_.progressAccumulator == 0) {
      image_.progressStep = 0;
      const PCDstatus status = PCDdoCallbacks(handle_);
      if (status != pcdSuccess) return status;
      // Twice the share of one row, as 16 bits; the row loop doubles it again because it
      // reports every fourth row.
      image_.progressStep = static_cast<uint16_t>(65535 / storedRows * 2);
      toolkitState.pcdLastTime = 0;  // ask the abort callback at once
      owner_ = true;
    }
    return PCDdoCallbacks(handle_);
  }

  // Runs after success and failure alike; an earlier failure keeps its status.
  [[nodiscard]] PCDstatus finish(PCDstatus status) noexcept {
    if (!owner_) return status;
    image_.progressStep = kFinishingStep;
    const PCDstatus last = PCDdoCallbacks(handle_);
    image_.progressAccumulator = 0;
    return status != pcdSuccess ? status : last;
  }

 private:
  PCDimageHandle handle_;
  PCDimage &image_;
  bool owner_ = false;
};

// True when every byte offset of the block, plane offsets included, fits in 64 bits: the
// passes then address pixels with plain offset arithmetic.
[[nodiscard]] bool addMagnitude(int64_t value, int64_t &total) noexcept {
  int64_t magnitude = value;
  if (value < 0 && __builtin_sub_overflow(int64_t{0}, value, &magnitude)) return false;
  return !__builtin_add_overflow(total, magnitude, &total);
}

[[nodiscard]] bool placementFits(const PCDrect &output, int64_t rowBytes, int64_t columnStride,
                                 int64_t planeOffset) noexcept {
  const int64_t rows = int64_t{output.bottom} - output.top;
  const int64_t columns = int64_t{output.right} - output.left;
  int64_t rowSpan = 0, columnSpan = 0, planeSpan = 0, total = 0;
  return !__builtin_mul_overflow(rows - 1, rowBytes, &rowSpan) &&
         !__builtin_mul_overflow(columns - 1, columnStride, &columnSpan) &&
         !__builtin_mul_overflow(int64_t{2}, planeOffset, &planeSpan) &&
         addMagnitude(rowSpan, total) && addMagnitude(columnSpan, total) &&
         addMagnitude(planeSpan, total);
}

// Reads the stored rows of the input rectangle and converts each into its place.
[[nodiscard]] PCDstatus readBaseRows(PCDimageHandle handle, PCDimage &image,
                                     uint8_t *buffer) noexcept {
  image.progressStep = static_cast<uint16_t>(image.progressStep * 2);
  const PCDrect stored = image.inputRect;
  uint8_t *rows = nullptr;
  PCDstatus status = PCDprepareBase(handle, stored.top, &rows);
  if (status != pcdSuccess) return status;
  RowConverter converter;
  status = converter.begin(image, stored.left, static_cast<int16_t>(stored.right - stored.left),
                           image.inputColumnStep, image.planeOffset);
  int64_t offset = image.outputStart;
  for (int16_t y = stored.top; status == pcdSuccess && y < stored.bottom; ++y) {
    if (y % kRowsPerCallback == 0) {
      status = PCDdoCallbacks(handle);
      if (status != pcdSuccess) break;
    }
    RowPointers row;
    status = PCDnextBase(handle, y, rows, &row.luma, &row.chroma1, &row.chroma2);
    if (status == pcdSuccess) status = converter.convert(row, buffer + offset);
    // No offset is formed beyond the last row: it could lie outside the caller's buffer.
    if (y + 1 < stored.bottom) offset += image.inputRowStep;
  }
  PCDrelseBase(rows);
  return status;
}

bool sameRect(const PCDrect &a, const PCDrect &b) noexcept {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

// Rows of a band of a large upright 16Base request in packed pixels built in place: 3 x 3072 x
// 224 bytes (2 MiB) stay in the last-level cache, so every pass of a band (the Base rows
// enlarged, the 4Base and chroma residuals, the luma residuals and the conversion) finds the
// band there; the Base build and the luma pass work a few rows at a time, in the second-level
// cache. Taller bands than 112 rows were measured faster: each band sets up every residual
// pass again (its line pointer table, its decoders, the sync on its first row).
// A multiple of every chroma group and of the luma pass's 16-row bands, so that bands of a
// rectangle on whole groups give the pixels of one build of the rectangle (the sharpening
// filter works along rows only).
constexpr int64_t kInPlaceBandRows = 224;

bool buildsInBands(const PCDimage &image, const PCDrect &stored, const Delivery &to) noexcept {
  return image.resolution == pcd16Base && !to.transposed && to.planeOffset == 1 &&
         (to.columnStep == 3 || to.columnStep == -3) &&
         (image.format == pcdFormatBGR || image.format == pcdFormatYCC) &&
         int64_t{stored.bottom} - stored.top > kInPlaceBandRows;
}

// Builds the stored rectangle (on whole chroma groups) in place where the delivery puts it:
// in bands of rows where that keeps the passes in cache, else in one piece. Each band's passes
// report progress at the request's rate.
[[nodiscard]] PCDstatus assembleInPlace(PCDimageHandle handle, PCDimage &image,
                                        const PCDrect &stored, const Delivery &to) noexcept {
  image.inputColumnStep = to.columnStep;
  image.inputRowStep = to.rowStep;
  if (!buildsInBands(image, stored, to)) {
    image.inputRect = stored;
    image.outputStart = to.start;
    return assembleBlock(handle, image, to.buffer + to.start);
  }
  const uint16_t step = image.progressStep;
  for (int64_t top = stored.top; top < stored.bottom; top += kInPlaceBandRows) {
    const int64_t bottom = std::min<int64_t>(top + kInPlaceBandRows, stored.bottom);
    image.progressStep = step;
    image.inputRect = {static_cast<int16_t>(top), stored.left, static_cast<int16_t>(bottom),
                       stored.right};
    image.outputStart = to.start + (top - stored.top) * to.rowStep;
    const PCDstatus status = assembleBlock(handle, image, to.buffer + image.outputStart);
    if (status != pcdSuccess) return status;
  }
  return pcdSuccess;
}

// The stored rectangle of a 4Base-and-above request, delivered from the image's walk, built in
// place when it lies on whole chroma groups in an upright transform, or else built a little
// larger as YCC planes (in bands of rows when the transform swaps axes) and delivered from them.
[[nodiscard]] PCDstatus deliverAssembled(PCDimageHandle handle, PCDimage &image,
                                         const PCDrect &output, const PCDrect &stored,
                                         const Delivery &to) noexcept {
  PCDstatus status = pcdSuccess;
  if (deliverFromWalk(handle, image, output, stored, to, &status)) return status;
  const PCDrect built = alignedRect(stored, image.resolution, image.sharpenSwitch != 0);
  const bool inPlace = sameRect(built, stored);
  if (to.transposed) {
    // A stored row is a column of the output here: bands of full stored rows are built and
    // turned into place a tile at a time.
    status = deliverInBands(handle, image, built, stored, to);
    if (status != pcdNoMemory || !inPlace) return status;
  } else if (!inPlace) {
    YccBlock block;
    status = block.build(handle, image, built, image.format == pcdFormatLuma);
    return status == pcdSuccess ? block.deliver(handle, image, stored, to) : status;
  }
  // A turned whole-group block can still be built in place without the band, only more slowly.
  return assembleInPlace(handle, image, stored, to);
}

[[nodiscard]] PCDstatus getAssembledBlock(PCDimageHandle handle, PCDimage &image,
                                          const PCDrect &output, uint8_t *buffer,
                                          int64_t rowBytes) noexcept {
  if (!placementFits(output, rowBytes, image.columnStride, image.planeOffset)) {
    return pcdBadParameter;
  }
  PCDrect stored = output;
  Delivery to{buffer, 0, 0, 0, image.planeOffset, (image.transform & kTransformRotates) != 0};
  PCDcalcInputXform(image.transform, image.resolution, image.columnStride, &stored, rowBytes,
                    &to.start, &to.columnStep, &to.rowStep);

  BlockProgress progress(handle, image);
  PCDstatus status = progress.begin(int64_t{stored.bottom} - stored.top);
  if (status == pcdSuccess) status = deliverAssembled(handle, image, output, stored, to);
  // A walk does not outlive a request that failed or was stopped.
  if (status != pcdSuccess) endWalk(handle);
  // The request's own placement, whatever it was built through.
  image.inputRect = stored;
  image.outputStart = to.start;
  image.inputColumnStep = to.columnStep;
  image.inputRowStep = to.rowStep;
  return progress.finish(status);
}

[[nodiscard]] PCDstatus getBlock(PCDimageHandle handle, PCDimage &image, const PCDrect *rect,
                                 uint8_t *buffer, int64_t rowBytes) noexcept {
  // Opens the extension classes early; it refuses only a null image, and a class that cannot
  // be opened now is tried again, and reported, when its residuals are read.
  (void)PCDVirtAttrib(handle);
  PCDstatus status = auditResolution(image);
  if (status != pcdSuccess) return status;
  if (image.format < pcdFormatLuma || image.format > pcdFormatYCC ||
      image.transform > kMaxTransform) {
    return pcdBadParameter;
  }
  if (rect != nullptr && PCDrectContains(&image.imageRect, rect) == 0) return pcdBadParameter;
  const PCDrect output = rect != nullptr ? *rect : image.imageRect;
  // Nothing to deliver; also keeps the progress set-up from dividing by zero rows.
  if (output.top == output.bottom || output.left == output.right) return pcdSuccess;

  if (image.resolution >= pcd4Base) {
    return getAssembledBlock(handle, image, output, buffer, rowBytes);
  }

  if (!placementFits(output, rowBytes, image.columnStride, image.planeOffset)) {
    return pcdBadParameter;
  }
  image.inputRect = output;
  PCDcalcInputXform(image.transform, image.resolution, image.columnStride, &image.inputRect,
                    rowBytes, &image.outputStart, &image.inputColumnStep, &image.inputRowStep);

  BlockProgress progress(handle, image);
  status = progress.begin(int64_t{image.inputRect.bottom} - image.inputRect.top);
  if (status == pcdSuccess) status = readBaseRows(handle, image, buffer);
  return progress.finish(status);
}

}  // namespace
}  // namespace ir::pcd

PCDstatus PCDgetBlock(PCDimageHandle image, const PCDrect *rect, uint8_t *buffer,
                      int64_t rowBytes) noexcept {
  PCDimage *record = ir::pcd::imageRecord(image);
  if (record == nullptr || buffer == nullptr) return pcdBadParameter;
  return ir::pcd::getBlock(image, *record, rect, buffer, rowBytes);
}

PCDstatus auditStepRequest(PCDimageHandle image) noexcept {
  const PCDimage *record = ir::pcd::imageRecord(image);
  if (record == nullptr) return pcdBadParameter;
  return ir::pcd::auditResolution(*record);
}
