// Where the stored pixels of a block land in the caller's buffer: a start offset and two
// signed steps, so that no pass over the block needs to know the transform.
#pragma once

#include <cstdint>

#include "ir_pcd/pcd_types.h"

namespace ir::pcd {

struct Placement {
  int64_t start = 0;
  int64_t columnStep = 0;  // between stored columns
  int64_t rowStep = 0;     // between stored rows
};

// Placement of a block of rows x columns output pixels. Returns false when an offset inside
// the block does not fit in 64 bits; the placement then holds the wrapped values.
[[nodiscard]] bool placeBlock(uint32_t transform, int64_t rows, int64_t columns, int64_t rowBytes,
                              int64_t columnBytes, Placement &placement) noexcept;

// Turns an output rectangle at a resolution into the stored rectangle it shows.
void storedRectangle(uint32_t transform, uint32_t resolution, PCDrect &rect) noexcept;

}  // namespace ir::pcd
