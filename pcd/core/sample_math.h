// Small arithmetic shared by the toolkit's layers: remainders that round toward minus infinity
// (block edges may lie left of or above a grid point), byte saturation, and the stored size of
// each resolution.
#pragma once

#include <cstdint>

#include "ir_pcd/pcd_types.h"

namespace ir::pcd {

// x mod m in [0, m) for m > 0, also for negative x.
constexpr int64_t floorMod(int64_t x, int64_t m) noexcept {
  const int64_t r = x % m;
  return r < 0 ? r + m : r;
}

// The largest multiple of m at or below x.
constexpr int64_t roundDown(int64_t x, int64_t m) noexcept { return x - floorMod(x, m); }

// The smallest multiple of m at or above x.
constexpr int64_t roundUp(int64_t x, int64_t m) noexcept {
  const int64_t r = floorMod(x, m);
  return r == 0 ? x : x + m - r;
}

// A sum saturated to a byte.
constexpr uint8_t clampToByte(int64_t value) noexcept {
  return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// Rows and columns of resolution code r (0 Base/64 to 6 64Base) as stored.
constexpr int64_t storedRows(uint32_t resolution) noexcept {
  return int64_t{1} << (resolution + 6);
}
constexpr int64_t storedColumns(uint32_t resolution) noexcept {
  return int64_t{3} << (resolution + 5);
}

// True when the rectangle (stored pixels) lies inside the picture of resolution r.
[[nodiscard]] constexpr bool rectInsidePicture(const PCDrect &rect, uint32_t resolution) noexcept {
  return rect.top >= 0 && rect.left >= 0 && rect.bottom <= storedRows(resolution) &&
         rect.right <= storedColumns(resolution);
}

}  // namespace ir::pcd
