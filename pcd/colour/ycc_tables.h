// The YCC-to-RGB table block, the colour record it was built from, and the built-in tone map.
// The block, the record and the chosen tone map are process-wide values of ToolkitState.
// Unguarded: one conversion or close runs in a process at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "ir_pcd/memory.h"
#include "ir_pcd/pcd_colour.h"
#include "pcd/core/toolkit_state.h"

namespace ir::pcd {

inline constexpr size_t kToneMapEntries = 512;
inline constexpr int kNeutralC1 = 156;
inline constexpr int kNeutralC2 = 137;

// Word offsets in the table block. Each channel group starts with a word for its latest sum.
inline constexpr size_t kTableEntries = 256;
inline constexpr size_t kRedSum = 0;
inline constexpr size_t kC2toR = 1;
inline constexpr size_t kYtoR = kC2toR + kTableEntries;
inline constexpr size_t kGreenSum = kYtoR + kTableEntries;
inline constexpr size_t kC1toG = kGreenSum + 1;
inline constexpr size_t kC2toG = kC1toG + kTableEntries;
inline constexpr size_t kYtoG = kC2toG + kTableEntries;
inline constexpr size_t kBlueSum = kYtoG + kTableEntries;
inline constexpr size_t kC1toB = kBlueSum + 1;
inline constexpr size_t kYtoB = kC1toB + kTableEntries;
inline constexpr size_t kTableBlockWords = kYtoB + kTableEntries;
static_assert(kTableBlockWords == 1795);

// The built-in map, and a pointer to it so that it can stand where a DataHandle goes. Nobody
// writes through either.
extern const std::array<uint8_t, kToneMapEntries> defaultLut;

// The seven conversion coefficients of a colour record.
struct Coefficients {
  double yR, c2R, yG, c1G, c2G, yB, c1B;
};

// Gain for one big-endian scene-balance value.
double sbaFactor(const uint8_t *value) noexcept;
// Coefficients of a record; null gives the plain conversion.
Coefficients coefficientsFor(const PCDcolors *colours) noexcept;
// t + 0.5 truncated toward zero, as a signed 16-bit table entry.
int16_t tableEntry(double t) noexcept;

// The table words of the current block; only valid after a successful getYCCtables.
int16_t *tableWords() noexcept;

}  // namespace ir::pcd
