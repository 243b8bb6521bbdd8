// Kernels on one row of base-image samples: widening half-width chroma, averaging the chroma of
// two row pairs, and halving a row. Plain loops over bytes; the readers call them per row.
#pragma once

#include <cstdint>
#include <span>

namespace ir::pcd {

// row holds width / 2 samples from row[width / 2]; on return it holds width samples.
void expandChroma(std::span<uint8_t> row) noexcept;
// destination and source are full-width chroma rows of the same width.
void averageChromaRows(std::span<uint8_t> destination, std::span<const uint8_t> source) noexcept;
// Sample k becomes sample 2k for k below row.size() / 2.
void decimate(std::span<uint8_t> row) noexcept;

}  // namespace ir::pcd
