// Row kernels of the base readers. Each works in place from the front, so every sample is read
// before it is overwritten.
#include "pcd/access/row_operations.h"

#include <cstddef>

#include "ir_pcd/pcd_pipeline.h"

namespace ir::pcd {

void expandChroma(std::span<uint8_t> row) noexcept {
  const size_t half = row.size() / 2;
  if (half == 0) return;
  const uint8_t *stored = row.data() + half;
  for (size_t i = 0; i + 1 < half; ++i) {
    const unsigned a = stored[i];
    const unsigned b = stored[i + 1];
    row[2 * i] = static_cast<uint8_t>(a);
    row[2 * i + 1] = static_cast<uint8_t>((a + b + 1) >> 1);
  }
  const uint8_t last = stored[half - 1];
  row[2 * half - 2] = last;
  row[2 * half - 1] = last;
}

void averageChromaRows(std::span<uint8_t> destination, std::span<const uint8_t> source) noexcept {
  const size_t half = destination.size() / 2;
  if (half == 0 || source.size() < 2 * half) return;
  // Sum of the two even samples plus one, from the values before the call.
  auto sum = [&](size_t i) { return unsigned{destination[2 * i]} + source[2 * i] + 1; };
  unsigned current = sum(0);
  for (size_t i = 0; i + 1 < half; ++i) {
    const unsigned next = sum(i + 1);
    destination[2 * i] = static_cast<uint8_t>(current >> 1);
    destination[2 * i + 1] = static_cast<uint8_t>((current + next) >> 2);
    current = next;
  }
  destination[2 * half - 2] = static_cast<uint8_t>(current >> 1);
  destination[2 * half - 1] = static_cast<uint8_t>(current >> 1);
}

void decimate(std::span<uint8_t> row) noexcept {
  const size_t half = row.size() / 2;
  for (size_t k = 1; k < half; ++k) row[k] = row[2 * k];
}

}  // namespace ir::pcd

namespace {

size_t rowWidth(int16_t width) noexcept { return width > 0 ? static_cast<size_t>(width) : 0; }

}  // namespace

void PCDexpandChroma(uint8_t *row, int16_t width) noexcept {
  if (row == nullptr || width < 2) return;
  ir::pcd::expandChroma({row, rowWidth(width)});
}

void PCDverticalInterp(uint8_t *destination, const uint8_t *source, int16_t width) noexcept {
  if (destination == nullptr || source == nullptr || width < 2) return;
  ir::pcd::averageChromaRows({destination, rowWidth(width)}, {source, rowWidth(width)});
}

void PCDdecimate(uint8_t *row, int16_t count) noexcept {
  if (row == nullptr || count < 4) return;  // fewer than two kept samples: nothing moves
  ir::pcd::decimate({row, rowWidth(count)});
}
