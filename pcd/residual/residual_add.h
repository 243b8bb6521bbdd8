// Adding a row of biased residuals (residual + 128) to pixels a step apart, clamped to 0..255:
// the plain reference and the kernel the passes use, which handles contiguous and three-byte
// (interleaved colour) steps in loops the compilers vectorise for SSE2.
#pragma once

#include <cstdint>

namespace ir::pcd {

// pixel[i * step] = clamp(pixel[i * step] + biased[i] - 128) for i in [0, count).
void addBiasedResidualsReference(uint8_t *pixels, int64_t step, const uint8_t *biased,
                                 int64_t count) noexcept;
void addBiasedResiduals(uint8_t *pixels, int64_t step, const uint8_t *biased,
                        int64_t count) noexcept;

}  // namespace ir::pcd
