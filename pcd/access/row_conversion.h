// Converts the stored rows of a base-resolution block, one by one, into their final place in
// the caller's buffer, in the image's output format.
#pragma once

#include <cstdint>

#include "pcd/access/pair_rows.h"
#include "pcd/core/image_record.h"

namespace ir::pcd {

class RowConverter {
 public:
  RowConverter() = default;
  RowConverter(const RowConverter &) = delete;
  RowConverter &operator=(const RowConverter &) = delete;
  ~RowConverter();

  // Pixels first .. first + count - 1 of each stored row go to destination + i x columnStep
  // (+ k x planeOffset for component k). pcdNoMemory when a step beyond 16 bits needs the
  // staging row and it cannot be made.
  [[nodiscard]] PCDstatus begin(const PCDimage &image, int16_t first, int16_t count,
                                int64_t columnStep, int64_t planeOffset) noexcept;
  [[nodiscard]] PCDstatus convert(const RowPointers &row, uint8_t *destination) noexcept;
  // Pixels first .. first + count - 1 instead; count must not exceed the count of begin.
  [[nodiscard]] PCDstatus convert(const RowPointers &row, uint8_t *destination, int16_t first,
                                  int16_t count) noexcept;

 private:
  [[nodiscard]] PCDstatus convertNarrow(const RowPointers &row, uint8_t *destination, int16_t step,
                                        int64_t planeOffset) noexcept;

  DataHandle colours_ = nullptr;
  uint32_t format_ = 0;
  int16_t first_ = 0;
  int16_t count_ = 0;
  int64_t columnStep_ = 0;
  int64_t planeOffset_ = 0;
  // Set when the column step does not fit in 16 bits (an axis-swapping transform with rows of
  // 32768 bytes or more): each row is converted here first, then placed pixel by pixel.
  uint8_t *staging_ = nullptr;
};

}  // namespace ir::pcd
