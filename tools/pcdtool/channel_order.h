// The toolkit delivers format 11 as blue, green, red; picture files want red first.
#pragma once

#include <cstdint>
#include <span>

namespace ir::pcdtool {

// Swaps the first and third byte of every whole three-byte pixel in place (a trailing partial
// pixel is left as it is). Uses byte shuffles where the processor has them.
void blueGreenRedToRgb(std::span<uint8_t> pixels) noexcept;

// The same one pixel at a time: the reference the shuffled path is compared with.
void blueGreenRedToRgbScalar(std::span<uint8_t> pixels) noexcept;

}  // namespace ir::pcdtool
