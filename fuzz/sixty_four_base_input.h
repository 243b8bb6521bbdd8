// Layout of the sixty_four_base_walk target's inputs, shared with the corpus maker: a fixed
// block of choices, then a whole 64Base picture as PCDmemOpen takes it, the Image Pac and the
// files of its extension set.
//
//   kWalkControlBytes   choices, at the offsets of walk_choice below
//   4 bytes             the Image Pac's length (little-endian)
//   that many bytes     the Image Pac from its byte 0 (fewer when the input ends)
//   files, one after another, each:
//     kind (0 INFO.IPE, 1 an INFO.IC, 2 a data file), class, name (zero-terminated; a data
//     file's name as its class's name table gives it), size (4 bytes, little-endian), then that
//     many bytes (fewer when the input ends). At most PCD_MAX_MEM_FILES files are listed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ir::fuzz {

inline constexpr size_t kWalkControlBytes = 32;

// Choice byte offsets; 16-bit values are little-endian.
namespace walk_choice {
// 0 to 5 (mod 8) 64Base, 6 16Base, 7 4Base.
inline constexpr size_t kResolution = 0;
inline constexpr size_t kFormat = 1;     // 10 + value mod 3
inline constexpr size_t kTransform = 2;  // value mod 8
// Bit 0 sharpen, bit 1 with a filter of the input's instead of the default one, bit 2 full
// chroma, bit 3 the interruption asks in another format (its pixels are then not compared).
inline constexpr size_t kSwitches = 3;
inline constexpr size_t kStripHeight = 4;  // 16 bits; 0 reads as 1
// 16 bits: after this many strips, one rectangle on its own interrupts the walk (0xFFFF: none).
inline constexpr size_t kInterruptAfter = 6;
// 16 bits: the walk stops after this many strips and the image is closed in the middle of it
// (0: the walk goes to the last row).
inline constexpr size_t kStopAfter = 8;
// Top, bottom, left and right of the interruption, in 255ths of the picture (swapped into
// order), then the same for the rectangle asked for after the walk.
inline constexpr size_t kInterruption = 10;
inline constexpr size_t kRectangleAfter = 14;
// Four 16-bit words of the input's sharpening filter.
inline constexpr size_t kFilter = 18;
}  // namespace walk_choice

static_assert(walk_choice::kFilter + 8 <= kWalkControlBytes);

}  // namespace ir::fuzz
