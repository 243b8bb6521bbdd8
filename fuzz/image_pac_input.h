// Layout of the Image Pac targets' inputs, shared with the corpus maker: a fixed block of
// choices (requests to make), then the Image Pac bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ir::fuzz {

inline constexpr uint32_t kMaxRequests = 4;
// Each request takes at most 20 choice bytes, two more choose how many there are; the rest is
// room for more choices. Changing the size moves the Image Pac in every stored input.
inline constexpr size_t kControlBytes = 128;
// Bit 0 of this byte: open the Image Pac from a file instead of memory.
inline constexpr size_t kFileChoice = kControlBytes - 1;
static_assert(2 + kMaxRequests * 20 <= kFileChoice);

}  // namespace ir::fuzz
