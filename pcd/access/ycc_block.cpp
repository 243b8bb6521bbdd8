// Built YCC planes and their delivery, row by row through the row converter. An axis-swapping
// delivery goes through the planes in bands of columns, so that the output rows it writes stay
// in the cache while it fills them.
#include "pcd/access/ycc_block.h"

#include <algorithm>
#include <array>

#include "ir_pcd/memory.h"
#include "ir_pcd/pcd_image.h"
#include "pcd/access/higher_resolution_assembly.h"
#include "pcd/access/row_conversion.h"
#include "pcd/colour/sharpen.h"
#include "pcd/core/sample_math.h"

namespace ir::pcd {
namespace {

constexpr int64_t kTransposedBand = 64;  // stored columns per band of a turned delivery
constexpr int64_t kRowsPerCallback = 32;
constexpr int64_t kWidestRow = 6144;

// The settings a build overrides, put back on every way out.
class SavedSettings {
 public:
  explicit SavedSettings(PCDimage &image) noexcept
      : image_(image),
        format_(image.format),
        sharpen_(image.sharpenSwitch),
        columnStride_(image.columnStride),
        planeOffset_(image.planeOffset) {}
  ~SavedSettings() {
    image_.format = format_;
    image_.sharpenSwitch = sharpen_;
    image_.columnStride = columnStride_;
    image_.planeOffset = planeOffset_;
  }
  SavedSettings(const SavedSettings &) = delete;
  SavedSettings &operator=(const SavedSettings &) = delete;

 private:
  PCDimage &image_;
  uint32_t format_;
  uint8_t sharpen_;
  int16_t columnStride_;
  int64_t planeOffset_;
};

}  // namespace

PCDstatus YccBlock::build(PCDimageHandle handle, PCDimage &image, const PCDrect &rect,
                          bool lumaOnly) noexcept {
  release();
  const int64_t width = int64_t{rect.right} - rect.left;
  const int64_t height = int64_t{rect.bottom} - rect.top;
  if (width <= 0 || height <= 0 || width > kWidestRow) return pcdBadParameter;
  const int64_t planes = lumaOnly ? 1 : 3;
  data_ = static_cast<uint8_t *>(memalloc(static_cast<uint64_t>(planes * width * height)));
  if (data_ == nullptr) return pcdNoMemory;
  rect_ = rect;
  width_ = width;
  height_ = height;
  resolution_ = image.resolution;
  lumaOnly_ = lumaOnly;

  PCDstatus status = pcdSuccess;
  {
    const SavedSettings saved(image);
    // The planes hold YCC whatever the caller's format; a format-12 build makes the same
    // samples as a format-11 one, it only leaves out the conversion.
    image.format = lumaOnly ? pcdFormatLuma : pcdFormatYCC;
    image.sharpenSwitch = 0;
    image.columnStride = 1;
    image.planeOffset = width * height;
    image.inputRect = rect;
    image.outputStart = 0;
    image.inputColumnStep = 1;
    image.inputRowStep = width;
    status = assembleBlock(handle, image, data_);
  }
  if (status != pcdSuccess) release();
  return status;
}

PCDstatus YccBlock::deliver(PCDimageHandle handle, const PCDimage &image, const PCDrect &part,
                            const Delivery &to) const noexcept {
  if (data_ == nullptr || part.left < rect_.left || part.right > rect_.right ||
      part.top < rect_.top || part.bottom > rect_.bottom || part.left >= part.right ||
      part.top >= part.bottom || (lumaOnly_ && image.format != pcdFormatLuma)) {
    return pcdBadParameter;
  }
  const int64_t columns = int64_t{part.right} - part.left;
  RowConverter converter;
  PCDstatus status = converter.begin(image, 0, static_cast<int16_t>(columns), to.columnStep,
                                     to.planeOffset);
  if (status != pcdSuccess) return status;

  const SharpenFilter filter(image.sharpenFilter);
  const bool sharpen = image.sharpenSwitch != 0 && filter.active();
  const int64_t pictureWidth = storedColumns(image.resolution);
  std::array<uint8_t, kWidestRow> sharpened;
  const int64_t plane = width_ * height_;
  const int64_t band = to.transposed ? kTransposedBand : columns;

  for (int64_t c0 = part.left; c0 < part.right; c0 += band) {
    const int64_t c1 = std::min<int64_t>(c0 + band, part.right);
    for (int64_t y = part.top; y < part.bottom; ++y) {
      if (floorMod(y - part.top, kRowsPerCallback) == 0 &&
          (status = PCDdoCallbacks(handle)) != pcdSuccess) {
        return status;
      }
      uint8_t *row = data_ + (y - rect_.top) * width_;
      RowPointers pointers{row, lumaOnly_ ? nullptr : row + plane,
                           lumaOnly_ ? nullptr : row + 2 * plane};
      if (sharpen) {
        filter.span(row, rect_.left, c0, c1, pictureWidth,
                    sharpened.data() + (c0 - rect_.left));
        pointers.luma = sharpened.data();
      }
      uint8_t *destination =
          to.buffer + to.start + (y - part.top) * to.rowStep + (c0 - part.left) * to.columnStep;
      status = converter.convert(pointers, destination, static_cast<int16_t>(c0 - rect_.left),
                                 static_cast<int16_t>(c1 - c0));
      if (status != pcdSuccess) return status;
    }
  }
  return pcdSuccess;
}

void YccBlock::release() noexcept {
  void *block = data_;
  (void)if_free(&block);
  data_ = nullptr;
  rect_ = {};
  width_ = height_ = 0;
}

}  // namespace ir::pcd
