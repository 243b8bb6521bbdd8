// Built YCC planes and their delivery through the row converter: row by row, or for an
// axis-swapping transform column by column, so that the output is always written along its
// rows.
#include "pcd/access/ycc_block.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "ir_pcd/memory.h"
#include "ir_pcd/pcd_image.h"
#include "pcd/access/higher_resolution_assembly.h"
#include "pcd/access/row_conversion.h"
#include "pcd/colour/sharpen.h"
#include "pcd/core/sample_math.h"

namespace ir::pcd {
namespace {

constexpr int64_t kRowsPerCallback = 32;
// A turned delivery gathers bands of this many stored columns over this many stored rows.
constexpr int64_t kGatherColumns = 16;
constexpr int64_t kGatherRows = 256;
constexpr int64_t kTurnTile = 64;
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

constexpr size_t at(int64_t i) noexcept { return static_cast<size_t>(i); }

// Eight rows of eight bytes at from (rows `width` apart) become eight columns at to (columns
// `height` apart).
inline void turnEightByEight(const uint8_t *from, int64_t width, uint8_t *to,
                             int64_t height) noexcept {
  __m128i a[8];
  for (int i = 0; i < 8; ++i) {
    a[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(from + i * width));
  }
  const __m128i b0 = _mm_unpacklo_epi8(a[0], a[1]), b1 = _mm_unpacklo_epi8(a[2], a[3]);
  const __m128i b2 = _mm_unpacklo_epi8(a[4], a[5]), b3 = _mm_unpacklo_epi8(a[6], a[7]);
  const __m128i c0 = _mm_unpacklo_epi16(b0, b1), c1 = _mm_unpackhi_epi16(b0, b1);
  const __m128i c2 = _mm_unpacklo_epi16(b2, b3), c3 = _mm_unpackhi_epi16(b2, b3);
  const __m128i d[4] = {_mm_unpacklo_epi32(c0, c2), _mm_unpackhi_epi32(c0, c2),
                        _mm_unpacklo_epi32(c1, c3), _mm_unpackhi_epi32(c1, c3)};
  for (int i = 0; i < 4; ++i) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(to + (2 * i) * height), d[i]);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(to + (2 * i + 1) * height),
                     _mm_unpackhi_epi64(d[i], d[i]));
  }
}

// A plane of height rows of width bytes turned into width rows of height bytes, tile by tile.
void turnPlane(const uint8_t *from, uint8_t *to, int64_t width, int64_t height) noexcept {
  for (int64_t y0 = 0; y0 < height; y0 += kTurnTile) {
    for (int64_t x0 = 0; x0 < width; x0 += kTurnTile) {
      const int64_t y1 = std::min(y0 + kTurnTile, height), x1 = std::min(x0 + kTurnTile, width);
      int64_t y = y0;
      for (; y + 8 <= y1; y += 8) {
        int64_t x = x0;
        for (; x + 8 <= x1; x += 8)
          turnEightByEight(from + y * width + x, width, to + x * height + y, height);
        for (; x < x1; ++x) {
          for (int64_t i = y; i < y + 8; ++i) to[x * height + i] = from[i * width + x];
        }
      }
      for (; y < y1; ++y) {
        for (int64_t x = x0; x < x1; ++x) to[x * height + y] = from[y * width + x];
      }
    }
  }
}

}  // namespace

PCDstatus YccBlock::build(PCDimageHandle handle, PCDimage &image, const PCDrect &rect,
                          bool lumaOnly, bool byColumns) noexcept {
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
  if (status != pcdSuccess) {
    release();
    return status;
  }
  for (int k = 0; k < planes; ++k) plane_[k] = data_ + k * width * height;
  if (byColumns) turnPlanes();
  return pcdSuccess;
}

// Each plane is turned through one spare plane: Y into the spare, C1 into Y's place, C2 into
// C1's, and Y from the spare into C2's. Without the spare the planes stay as built.
void YccBlock::turnPlanes() noexcept {
  const int64_t plane = width_ * height_;
  void *spare = memalloc(static_cast<uint64_t>(plane));
  if (spare == nullptr) return;
  auto *turned = static_cast<uint8_t *>(spare);
  const auto turn = [&](const uint8_t *from, uint8_t *to) { turnPlane(from, to, width_, height_); };
  turn(plane_[0], turned);
  if (lumaOnly_) {
    std::memcpy(plane_[0], turned, static_cast<size_t>(plane));
  } else {
    uint8_t *y = plane_[0], *c1 = plane_[1], *c2 = plane_[2];
    turn(c1, y);
    turn(c2, c1);
    std::memcpy(c2, turned, static_cast<size_t>(plane));
    plane_[0] = c2;
    plane_[1] = y;
    plane_[2] = c1;
  }
  (void)if_free(&spare);
  byColumns_ = true;
}

PCDstatus YccBlock::deliver(PCDimageHandle handle, const PCDimage &image, const PCDrect &part,
                            const Delivery &to) const noexcept {
  if (data_ == nullptr || part.left < rect_.left || part.right > rect_.right ||
      part.top < rect_.top || part.bottom > rect_.bottom || part.left >= part.right ||
      part.top >= part.bottom || (lumaOnly_ && image.format != pcdFormatLuma)) {
    return pcdBadParameter;
  }
  const SharpenFilter filter(image.sharpenFilter);
  const bool sharpen = image.sharpenSwitch != 0 && filter.active();
  return to.transposed ? deliverByColumns(handle, image, part, to, sharpen ? &filter : nullptr)
                       : deliverByRows(handle, image, part, to, sharpen ? &filter : nullptr);
}

PCDstatus YccBlock::deliverByRows(PCDimageHandle handle, const PCDimage &image, const PCDrect &part,
                                  const Delivery &to, const SharpenFilter *filter) const noexcept {
  const int64_t columns = int64_t{part.right} - part.left;
  RowConverter converter;
  PCDstatus status = converter.begin(image, static_cast<int16_t>(part.left - rect_.left),
                                     static_cast<int16_t>(columns), to.columnStep, to.planeOffset);
  if (status != pcdSuccess) return status;
  const int64_t pictureWidth = storedColumns(image.resolution);
  std::array<uint8_t, kWidestRow> sharpened;
  std::array<std::array<uint8_t, at(kWidestRow)>, 3> gathered;
  for (int64_t y = part.top; y < part.bottom; ++y) {
    if (floorMod(y - part.top, kRowsPerCallback) == 0 &&
        (status = PCDdoCallbacks(handle)) != pcdSuccess) {
      return status;
    }
    const int64_t offset = (y - rect_.top) * width_;
    uint8_t *row = plane_[0] + offset;
    RowPointers pointers{row, lumaOnly_ ? nullptr : plane_[1] + offset,
                         lumaOnly_ ? nullptr : plane_[2] + offset};
    if (byColumns_) {
      // Turned planes (a turned walk asked for an upright piece): the row is gathered, with
      // the neighbours sharpening reads.
      const int64_t from = std::max<int64_t>(part.left - 1, rect_.left) - rect_.left;
      const int64_t to_ = std::min<int64_t>(part.right + 1, rect_.right) - rect_.left;
      uint8_t *rows[3] = {gathered[0].data(), gathered[1].data(), gathered[2].data()};
      for (int k = 0; k < (lumaOnly_ ? 1 : 3); ++k) {
        const uint8_t *p = plane_[k] + (y - rect_.top);
        for (int64_t x = from; x < to_; ++x) rows[k][at(x)] = p[x * height_];
      }
      row = rows[0];
      pointers = {rows[0], lumaOnly_ ? nullptr : rows[1], lumaOnly_ ? nullptr : rows[2]};
    }
    if (filter != nullptr) {
      filter->span(row, rect_.left, part.left, part.right, pictureWidth,
                   sharpened.data() + (part.left - rect_.left));
      pointers.luma = sharpened.data();
    }
    status = converter.convert(pointers, to.buffer + to.start + (y - part.top) * to.rowStep);
    if (status != pcdSuccess) return status;
  }
  return pcdSuccess;
}

// A stored column is an output row here. The planes are read along their rows, a band of a
// few columns and a stretch of rows at a time, gathered (and sharpened) into one short run per
// column, and each run is converted in one call along its output row.
PCDstatus YccBlock::deliverByColumns(PCDimageHandle handle, const PCDimage &image,
                                     const PCDrect &part, const Delivery &to,
                                     const SharpenFilter *filter) const noexcept {
  RowConverter converter;
  PCDstatus status =
      converter.begin(image, 0, static_cast<int16_t>(kGatherRows), to.rowStep, to.planeOffset);
  if (status != pcdSuccess) return status;
  if (byColumns_) return deliverTurnedColumns(handle, image, part, to, filter);
  const int64_t pictureWidth = storedColumns(image.resolution);
  const int planes = lumaOnly_ ? 1 : 3;
  // gathered[k][b]: component k of column b of the band, kGatherRows samples.
  std::array<std::array<std::array<uint8_t, at(kGatherRows)>, at(kGatherColumns)>, 3> gathered;
  for (int64_t top = part.top; top < part.bottom; top += kGatherRows) {
    const int64_t rows = std::min<int64_t>(kGatherRows, part.bottom - top);
    if ((status = PCDdoCallbacks(handle)) != pcdSuccess) return status;
    for (int64_t left = part.left; left < part.right; left += kGatherColumns) {
      const int64_t columns = std::min<int64_t>(kGatherColumns, part.right - left);
      const int64_t first = (top - rect_.top) * width_ + (left - rect_.left);
      const uint8_t *row = plane_[0] + first;
      for (int64_t i = 0; i < rows; ++i, row += width_) {
        for (int k = 0; k < planes; ++k) {
          const uint8_t *p = plane_[k] + first + i * width_;
          for (int64_t b = 0; b < columns; ++b) gathered[at(k)][at(b)][at(i)] = p[b];
        }
        if (filter == nullptr) continue;
        for (int64_t b = 0; b < columns; ++b) {
          const int64_t x = left + b;
          if (x == 0 || x == pictureWidth - 1) continue;
          gathered[0][at(b)][at(i)] = filter->filtered(row[b - 1], row[b], row[b + 1]);
        }
      }
      for (int64_t b = 0; b < columns; ++b) {
        const RowPointers run{gathered[0][at(b)].data(), gathered[1][at(b)].data(),
                              gathered[2][at(b)].data()};
        uint8_t *destination = to.buffer + to.start + (left + b - part.left) * to.columnStep +
                               (top - part.top) * to.rowStep;
        status = converter.convert(run, destination, 0, static_cast<int16_t>(rows));
        if (status != pcdSuccess) return status;
      }
    }
  }
  return pcdSuccess;
}

// Planes turned at build: each stored column is a run of its own, converted in one call.
PCDstatus YccBlock::deliverTurnedColumns(PCDimageHandle handle, const PCDimage &image,
                                         const PCDrect &part, const Delivery &to,
                                         const SharpenFilter *filter) const noexcept {
  const int64_t rows = int64_t{part.bottom} - part.top;
  RowConverter converter;
  PCDstatus status =
      converter.begin(image, 0, static_cast<int16_t>(rows), to.rowStep, to.planeOffset);
  if (status != pcdSuccess) return status;
  const int64_t pictureWidth = storedColumns(image.resolution);
  std::array<uint8_t, kWidestRow> sharpened;
  for (int64_t c = part.left; c < part.right; ++c) {
    if (floorMod(c - part.left, kRowsPerCallback) == 0 &&
        (status = PCDdoCallbacks(handle)) != pcdSuccess) {
      return status;
    }
    const int64_t offset = (c - rect_.left) * height_ + (part.top - rect_.top);
    RowPointers run{plane_[0] + offset, lumaOnly_ ? nullptr : plane_[1] + offset,
                    lumaOnly_ ? nullptr : plane_[2] + offset};
    if (filter != nullptr && c != 0 && c != pictureWidth - 1) {
      const uint8_t *before = run.luma - height_, *after = run.luma + height_;
      for (int64_t i = 0; i < rows; ++i) {
        sharpened[at(i)] = filter->filtered(before[i], run.luma[i], after[i]);
      }
      run.luma = sharpened.data();
    }
    status = converter.convert(run, to.buffer + to.start + (c - part.left) * to.columnStep);
    if (status != pcdSuccess) return status;
  }
  return pcdSuccess;
}

void YccBlock::release() noexcept {
  void *block = data_;
  (void)if_free(&block);
  data_ = nullptr;
  plane_[0] = plane_[1] = plane_[2] = nullptr;
  byColumns_ = false;
  rect_ = {};
  width_ = height_ = 0;
}

}  // namespace ir::pcd
