// Sector numbers between the interleaved disc stream (groups of a image sectors followed by b
// other sectors) and the Image Pac. Arithmetic is unsigned 16-bit, as the numbers are stored.
#include <span>

#include "ir_pcd/pcd_image.h"

namespace ir::pcd {
namespace {

// x becomes (x div group) * keep + x mod group.
void regroup(std::span<uint16_t> values, uint16_t group, uint16_t keep) noexcept {
  for (uint16_t &x : values) {
    x = static_cast<uint16_t>((x / group) * keep + x % group);
  }
}

}  // namespace
}  // namespace ir::pcd

PCDstatus PCDremoveInterleave(uint16_t *values, uint64_t count, int16_t a, int16_t b) noexcept {
  if (b == 0 || count == 0) return pcdSuccess;
  const auto group = static_cast<uint16_t>(a + b);
  if (values == nullptr || group == 0) return pcdBadParameter;
  ir::pcd::regroup({values, static_cast<size_t>(count)}, group, static_cast<uint16_t>(a));
  return pcdSuccess;
}

PCDstatus PCDaddInterleave(uint16_t *values, uint64_t count, int16_t a, int16_t b) noexcept {
  if (b == 0 || count == 0) return pcdSuccess;
  const auto group = static_cast<uint16_t>(a);
  if (values == nullptr || group == 0) return pcdBadParameter;
  ir::pcd::regroup({values, static_cast<size_t>(count)}, group, static_cast<uint16_t>(a + b));
  return pcdSuccess;
}
