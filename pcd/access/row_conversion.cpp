/*
 * Converts rows of luma and chroma samples to the image's output format at the caller's column
 * step and plane offset. begin fixes format, columns and steps and has to succeed before the first
 * convert. The row functions take a 16-bit step, so a wider one sends each row through a packed
 * staging row whose pixels are then scattered.
 */
#include "pcd/access/row_conversion.h"

#include <cstddef>
#include <limits>

#include "ir_pcd/memory.h"
#include "ir_pcd/pcd_colour.h"

namespace ir::pcd {
namespace {

bool fitsSixteenBits(int64_t value) noexcept {
  return value >= std::numeric_limits<int16_t>::min() &&
         value <= std::numeric_limits<int16_t>::max();
}

int64_t componentsOf(uint32_t format) noexcept { return format == pcdFormatLuma ? 1 : 3; }

}  // namespace

RowConverter::~RowConverter() {
  void *staging = staging_;
  if_free(&staging);
}

PCDstatus RowConverter::begin(const PCDimage &image, int16_t first, int16_t count,
                              int64_t columnStep, int64_t planeOffset) noexcept {
  colours_ = image.colours;
  format_ = image.format;
  first_ = first;
  count_ = count;
  columnStep_ = columnStep;
  planeOffset_ = planeOffset;
  // A step up to 32767 leaves staging_ null, which is how convert knows to write straight to the
  // destination; 32768 needs the staging row.
  if (fitsSixteenBits(columnStep)) return pcdSuccess;
  staging_ = static_cast<uint8_t *>(memalloc(static_cast<uint64_t>(componentsOf(format_) * count)));
  return staging_ == nullptr ? pcdNoMemory : pcdSuccess;
}

PCDstatus RowConverter::convertNarrow(const RowPointers &row, uint8_t *destination, int16_t step,
                                      int64_t planeOffset) noexcept {
  switch (format_) {
  case pcdFormatLuma:
    return PCDiOnetoOne(row.luma, first_, destination, step, count_);
  case pcdFormatYCC:
    return PCDiYCCtoYCC(row.luma, row.chroma1, row.chroma2, first_, destination, planeOffset, step,
                        count_);
  default:
    return PCDiYCCtoRGB(colours_, row.luma, row.chroma1, row.chroma2, first_, destination,
                        planeOffset, step, count_);
  }
}

PCDstatus RowConverter::convert(const RowPointers &row, uint8_t *destination) noexcept {
  if (staging_ == nullptr) {
    return convertNarrow(row, destination, static_cast<int16_t>(columnStep_), planeOffset_);
  }
  const int64_t components = componentsOf(format_);
  // Packed pixels put component k of pixel i at i x components + k, the order in which the loop
  // below reads them. With a column step of 40000, pixel 2 lands at destination + 80000.
  const PCDstatus status = convertNarrow(row, staging_, static_cast<int16_t>(components), 1);
  if (status != pcdSuccess) return status;
  // The caller checked that every offset of the block fits in 64 bits.
  const uint8_t *from = staging_;
  for (int64_t i = 0; i < count_; ++i) {
    uint8_t *pixel = destination + i * columnStep_;
    for (int64_t k = 0; k < components; ++k) pixel[k * planeOffset_] = *from++;
  }
  return pcdSuccess;
}

PCDstatus RowConverter::convert(const RowPointers &row, uint8_t *destination, int16_t first,
                                int16_t count) noexcept {
  const int16_t savedFirst = first_, savedCount = count_;
  first_ = first;
  // The staging row holds just the count given to begin, so a larger request is cut: after begin
  // with 100, asking for 120 converts 100.
  count_ = count < savedCount ? count : savedCount;
  const PCDstatus status = convert(row, destination);
  // Restored on failure too, so the next full-row convert sees the range from begin.
  first_ = savedFirst;
  count_ = savedCount;
  return status;
}

}  // namespace ir::pcd
