// Layout of the extension target's inputs, shared with the corpus maker: a fixed block of
// choices, then the extension files one after another.
//
// Each file: kind (0 INFO.IPE, 1 INFO.IC, 2 data file), class, name (zero-terminated), size
// (16 bits, little-endian), then that many bytes (fewer when the input ends).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ir::fuzz {

inline constexpr size_t kExtensionChoiceBytes = 16;

// Choice byte offsets.
namespace extension_choice {
inline constexpr size_t kResolution = 0;
inline constexpr size_t kClass = 1;
inline constexpr size_t kComponent = 2;
inline constexpr size_t kTop = 3;   // 16 bits
inline constexpr size_t kLeft = 5;  // 16 bits
inline constexpr size_t kHeight = 7;
inline constexpr size_t kWidth = 8;
inline constexpr size_t kPixelStep = 9;
inline constexpr size_t kRowPadding = 10;
inline constexpr size_t kSecondClass = 11;
}  // namespace extension_choice

}  // namespace ir::fuzz
