// Sequential reads of the stored base images through the image's sector buffer, which serves
// as an 8192-byte read-ahead. A memory image is read straight from its block.
#pragma once

#include <cstdint>
#include <span>

#include "pcd/core/image_record.h"

namespace ir::pcd {

// Positions the file for a run of base reads and discards what the read-ahead held.
[[nodiscard]] PCDstatus startBaseReads(PCDimage &image, int64_t position) noexcept;
// Fills destination completely, or gives pcdReadFailed.
[[nodiscard]] PCDstatus baseRead(PCDimage &image, std::span<uint8_t> destination) noexcept;
// Moves count (0 or more) bytes forward.
[[nodiscard]] PCDstatus baseSkip(PCDimage &image, int64_t count) noexcept;

}  // namespace ir::pcd
