// The branch of the block pipeline for 4Base, 16Base and 64Base: the block is built in place
// from the Base image and the residuals, then sharpened and converted.
#pragma once

#include <cstdint>

#include "pcd/core/image_record.h"

namespace ir::pcd {

// The stored rectangle a request is built from: the requested one grown to whole chroma groups
// (2f pixels, f = 1 << (resolution - 3)) on every side that does not lie on the picture's edge,
// and, when it is to be sharpened, by one more column on each side first. A block whose edges
// lie on group boundaries is built exactly as those pixels of the whole picture are, and the
// sharpening filter then sees the real neighbours of the requested edge columns.
PCDrect alignedRect(const PCDrect &stored, uint32_t resolution, bool sharpen) noexcept;

// Fills the block placed by the image's input rectangle, steps and plane offset at dst (the
// stored pixel at the rectangle's top left): Base enlarged, residuals added and interpolated
// level by level, then sharpened and converted in place as the image's settings ask.
[[nodiscard]] PCDstatus assembleBlock(PCDimageHandle handle, PCDimage &image,
                                      uint8_t *dst) noexcept;

}  // namespace ir::pcd
