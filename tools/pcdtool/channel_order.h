// The toolkit delivers format 11 as blue, green, red unless asked for red first (plane offset
// -1); picture files want red first, so pixels that come blue first (salvaged pictures, contact
// sheets) are swapped. Raw planes want the interleaved components of format 12 parted into
// planes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ir::pcdtool {

// Swaps the first and third byte of every whole three-byte pixel in place (a trailing partial
// pixel is left as it is). Uses byte shuffles where the processor has them.
void blueGreenRedToRgb(std::span<uint8_t> pixels) noexcept;

// The same one pixel at a time: the reference the shuffled path is compared with.
void blueGreenRedToRgbScalar(std::span<uint8_t> pixels) noexcept;

// Parts `count` interleaved three-byte pixels into three planes of `count` bytes each: byte 0 of
// every pixel to `first`, byte 1 to `second`, byte 2 to `third`. Uses byte shuffles where the
// processor has them.
void partIntoPlanes(const uint8_t *pixels, std::size_t count, uint8_t *first, uint8_t *second,
                    uint8_t *third) noexcept;

// The same one pixel at a time: the reference the shuffled path is compared with.
void partIntoPlanesScalar(const uint8_t *pixels, std::size_t count, uint8_t *first, uint8_t *second,
                          uint8_t *third) noexcept;

}  // namespace ir::pcdtool
