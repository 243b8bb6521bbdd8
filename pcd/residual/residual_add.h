// Adding a row of biased residuals (residual + 128) to pixels a step apart, clamped to 0..255:
// the plain reference and the kernel the passes use. The kernel handles contiguous and two-,
// three- and six-byte steps (interleaved colour, and every other column of it) in loops the
// compilers vectorise for SSE2; where the processor has byte shuffles it adds 16 residuals at a
// time to whole 16-byte spans of the row instead, the bytes between the targets unchanged.
#pragma once

#include <cstdint>

namespace ir::pcd {

// pixel[i * step] = clamp(pixel[i * step] + biased[i] - 128) for i in [0, count).
void addBiasedResidualsReference(uint8_t *pixels, int64_t step, const uint8_t *biased,
                                 int64_t count) noexcept;
void addBiasedResiduals(uint8_t *pixels, int64_t step, const uint8_t *biased,
                        int64_t count) noexcept;
// The kernel without the 32-byte spans it takes where the processor has AVX2 (steps 2, 3, 6).
void addBiasedResidualsNarrow(uint8_t *pixels, int64_t step, const uint8_t *biased,
                              int64_t count) noexcept;
// The kernel without the shuffle path, for the tests that compare every path on any processor.
void addBiasedResidualsBaseline(uint8_t *pixels, int64_t step, const uint8_t *biased,
                                int64_t count) noexcept;
// The residuals of two components of the same pixels, the second's byte just after the
// first's: pixel[i * step] gets first[i] and pixel[i * step + 1] second[i], as two calls of
// addBiasedResiduals would give them, in one walk along the row (step 2 or more).
void addBiasedResidualPairs(uint8_t *pixels, int64_t step, const uint8_t *first,
                            const uint8_t *second, int64_t count) noexcept;
// The same by the plain reference, once for each component.
void addBiasedResidualPairsReference(uint8_t *pixels, int64_t step, const uint8_t *first,
                                     const uint8_t *second, int64_t count) noexcept;
// True where addBiasedResiduals takes the shuffle path (tests report what they compared).
bool residualAddShufflesAvailable() noexcept;

}  // namespace ir::pcd
