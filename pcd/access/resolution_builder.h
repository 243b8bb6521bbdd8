// The first step of 4Base, 16Base and 64Base: the Base rows a block needs, placed on the
// block's grid and interpolated up to the 4Base level in place.
#pragma once

#include <cstdint>
#include <span>

#include "pcd/core/image_record.h"

namespace ir::pcd {

inline constexpr int64_t kBaseLumaSamples = 768;
inline constexpr int64_t kBaseChromaSamples = 384;

// Places the samples of one source row on the columns [left, right) of a block row whose
// column `left` is at destination: sample j on column j x spacing. The columns before the first
// grid column repeat the sample at or left of them; those after the last grid column repeat the
// following sample (the row's last one at its end); the others are left for the kernels.
void spreadRow(std::span<const uint8_t> source, uint8_t *destination, int64_t columnStep,
               int64_t left, int64_t right, int64_t spacing) noexcept;

// Builds the block described by the image's input rectangle, steps and plane offset at dst
// (stored pixel top, left of component 0) with enlargement factor f = 2, 4 or 8, which must be
// the factor of the image's resolution. A rectangle outside the image or smaller than 2f in
// either direction gives pcdBadParameter before anything is read or written.
[[nodiscard]] PCDstatus buildFromBase(PCDimageHandle handle, PCDimage &image, uint8_t *dst,
                                      int f) noexcept;

}  // namespace ir::pcd
