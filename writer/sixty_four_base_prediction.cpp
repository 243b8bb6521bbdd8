/*
 * Doubles three 16Base planes to 64Base size. Each plane is first spread over the even rows and
 * columns of a 6144 x 4096 plane, and the samples between are filled in afterwards. Chroma
 * residuals go in between those two steps, so the fill works from corrected chroma, while luma is
 * filled from the bare 16Base samples and does not depend on the chroma.
 */
#include "writer/sixty_four_base_prediction.h"

#include <stdexcept>

namespace ir::writer::prediction {
namespace {

constexpr int kWidth = 6144, kHeight = 4096;
constexpr int kSixteenWidth = kWidth / 2, kSixteenHeight = kHeight / 2;

std::size_t at(int v) { return static_cast<std::size_t>(v); }

// The 16Base picture on the even rows and columns; the last row and column copy their grid
// neighbour.
Plane spread(std::span<const uint8_t> sixteen) {
  if (sixteen.size() != at(kSixteenWidth) * at(kSixteenHeight)) {
    throw std::logic_error("16Base plane must be 3072 x 2048");
  }
  Plane plane(kWidth, kHeight);
  for (int y = 0; y < kSixteenHeight; ++y) {
    const auto source = sixteen.subspan(at(y) * at(kSixteenWidth), at(kSixteenWidth));
    const auto row = plane.row(2 * y);
    for (int x = 0; x < kSixteenWidth; ++x) row[at(2 * x)] = source[at(x)];
    // The last source sample, x = 3071, lands in column 6142, so the loop leaves column 6143
    // without a value.
    row[at(kWidth - 1)] = row[at(kWidth - 2)];
  }
  // Row 4094 is copied after its own column 6143 is set, which gives the bottom right corner a
  // value too.
  const auto last = plane.row(kHeight - 2);
  const auto below = plane.row(kHeight - 1);
  for (int x = 0; x < kWidth; ++x) below[at(x)] = last[at(x)];
  return plane;
}

Plane chroma(std::span<const uint8_t> sixteen, std::span<const int8_t> residuals) {
  Plane plane = spread(sixteen);
  if (!residuals.empty()) {
    if (residuals.size() != at(kSixteenWidth) * at(kSixteenHeight)) {
      throw std::logic_error("64Base chroma residuals must be 3072 x 2048");
    }
    addResidualPlane(plane, residuals, kSixteenWidth, 2);
  }
  fillFinestLevel(plane);
  return plane;
}

}  // namespace

SixtyFourBasePrediction predictSixtyFourBase(std::span<const uint8_t> luma16,
                                             std::span<const uint8_t> chroma1_16,
                                             std::span<const uint8_t> chroma2_16,
                                             std::span<const int8_t> chroma1Residuals,
                                             std::span<const int8_t> chroma2Residuals) {
  SixtyFourBasePrediction out;
  out.luma = spread(luma16);
  fillFinestLevel(out.luma);
  out.chroma1 = chroma(chroma1_16, chroma1Residuals);
  out.chroma2 = chroma(chroma2_16, chroma2Residuals);
  return out;
}

}  // namespace ir::writer::prediction
