// The seven product tables folded into three: one 64-bit word per source byte holding its
// terms for blue, green and red, so that a pixel's three sums are two additions of three
// table reads. Built with the product tables, in the same block, and freed with it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pcd/colour/ycc_tables.h"

namespace ir::pcd {

// Lane k of a folded word holds a term as its 16-bit two's complement, at bit k x 24 (blue in
// lane 0, the component stored first). Three terms sum to less than 2^18, so no lane reaches
// the next, the carries out of the top lane fall off the word, and the low 16 bits of a lane
// are the wrapped 16-bit sum the separate tables give.
inline constexpr int kLaneBits = 24;
inline constexpr int kTopLane = 2 * kLaneBits;
inline constexpr uint64_t kLaneUnits = 1 | (uint64_t{1} << kLaneBits) | (uint64_t{1} << kTopLane);
// Bits 9 to 15 of every lane: set in a lane whose sum lies outside 0..511.
inline constexpr uint64_t kLanesOutOfRange = kLaneUnits * 0xFE00;
inline constexpr uint64_t kLaneIndexMask = 0x1FF;

struct FoldedTables {
  uint64_t y[kTableEntries];   // Y->B, Y->G, Y->R
  uint64_t c1[kTableEntries];  // C1->B, -C1->G, 0
  uint64_t c2[kTableEntries];  // 0, -C2->G, C2->R
};

inline uint64_t foldLanes(int blue, int green, int red) noexcept {
  return uint64_t{static_cast<uint16_t>(blue)} |
         (uint64_t{static_cast<uint16_t>(green)} << kLaneBits) |
         (uint64_t{static_cast<uint16_t>(red)} << kTopLane);
}

// The wrapped 16-bit sum in one lane of a folded sum.
inline int16_t laneSum(uint64_t sum, int lane) noexcept {
  return static_cast<int16_t>(static_cast<uint16_t>(sum >> (lane * kLaneBits)));
}

// The tone map in use, spread into three 32-bit tables with each entry already at its place in a
// blue-green-red pixel (blue bits 0-7, green 8-15, red 16-23): an in-range pixel is three reads
// ORed together. Built from the copy of the map it holds, whenever the map in use differs.
struct SpreadToneMap {
  uint8_t source[kToneMapEntries];
  uint32_t blue[kToneMapEntries];
  uint32_t green[kToneMapEntries];
  uint32_t red[kToneMapEntries];
};

// The seven products as float arithmetic, for kernels that form eight pixels' sums at once:
// entry x of a table is scale x (x - neutral) + bias, rounded once, truncated toward zero, as the
// table entry is. Whether that gives every entry of every table is checked when the tables are
// built, since a colour record can give any coefficient; a block whose tables it misses keeps
// the table kernels.
struct ProductConstants {
  float scale;
  float bias;
};
struct VectorSums {
  ProductConstants yB, c1B, yG, c1G, c2G, yR, c2R;
  uint32_t reproducesTables;  // 1 when the constants give every entry of the seven tables
  uint32_t sharedLuma;        // 1 when the three luma products have the same constants
};

// Fills the folded tables from the product tables in a block's table words.
void foldTables(const int16_t *words, FoldedTables &folded) noexcept;

// Where the table block keeps its folded tables: after the table words, on an 8-byte boundary;
// then the spread tone map, then the vector constants. The block starts zero-filled, which is a
// valid spread of a map of zeros, so the spread needs no flag of its own.
inline constexpr size_t kFoldedTablesOffset = (kTableBlockWords * sizeof(int16_t) + 7) & ~size_t{7};
inline constexpr size_t kSpreadToneMapOffset = kFoldedTablesOffset + sizeof(FoldedTables);
inline constexpr size_t kVectorSumsOffset = kSpreadToneMapOffset + sizeof(SpreadToneMap);
static_assert(kVectorSumsOffset % alignof(VectorSums) == 0);
inline constexpr size_t kTableBlockBytes = kVectorSumsOffset + sizeof(VectorSums);

// The folded tables of the current block; only valid after a successful getYCCtables.
const FoldedTables *foldedTables() noexcept;

// The vector constants of the current block; only valid after a successful getYCCtables.
const VectorSums *vectorSums() noexcept;

// The current block's spread of toneMap (512 entries), rebuilt first if it was spread from other
// entries; only valid after a successful getYCCtables.
const SpreadToneMap *spreadToneMap(const uint8_t *toneMap) noexcept;

}  // namespace ir::pcd
