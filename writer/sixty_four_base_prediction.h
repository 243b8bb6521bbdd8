// The last 64Base level as a reader builds it from the 16Base picture: the 16Base samples on
// every other column of every other row, the 64Base chroma residuals added on that grid, then
// every plane filled in to single spacing. Luma residuals come after this and cover every pixel.
//
// A reader's block also holds earlier values in its last row (4095) and last column (6143),
// which lie beyond the 16Base grid; the fill reads them as "own values". Here they are taken
// as copies of the nearest grid sample (row 4094, column 6142).
#pragma once

#include <cstdint>
#include <span>

#include "writer/decoder_prediction.h"

namespace ir::writer::prediction {

struct SixtyFourBasePrediction {
  Plane luma, chroma1, chroma2;  // 6144 x 4096 each
};

// The 16Base picture at every 16Base pixel (3072 x 2048 for all three components) and the
// 64Base chroma residuals (3072 x 2048 each; empty for none). Throws std::logic_error on
// other sizes.
SixtyFourBasePrediction predictSixtyFourBase(std::span<const uint8_t> luma16,
                                             std::span<const uint8_t> chroma1_16,
                                             std::span<const uint8_t> chroma2_16,
                                             std::span<const int8_t> chroma1Residuals,
                                             std::span<const int8_t> chroma2Residuals);

}  // namespace ir::writer::prediction
