// What a reader builds before it adds the residuals, for a whole image at 4Base or 16Base:
// the Base image enlarged to the 4Base level and, for 16Base, the 4Base residuals and the
// 16Base chroma residuals added on their grid and the planes filled in between. A residual is
// the wanted sample minus this prediction, so it must follow the reader's rules exactly,
// edge columns and rows included.
//
// The kernels work on whole rows: columns 0 to width - 1, with the parity rules of a row that
// starts at column 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ir::writer::prediction {

struct Plane {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> samples;

  Plane() = default;
  Plane(int w, int h)
      : width(w), height(h), samples(static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) {}
  std::span<uint8_t> row(int y) {
    return std::span<uint8_t>(samples).subspan(static_cast<std::size_t>(y) * rowLength(),
                                               rowLength());
  }
  std::span<const uint8_t> row(int y) const {
    return std::span<const uint8_t>(samples).subspan(static_cast<std::size_t>(y) * rowLength(),
                                                     rowLength());
  }
  uint8_t at(int x, int y) const {
    return samples[static_cast<std::size_t>(y) * rowLength() + static_cast<std::size_t>(x)];
  }

 private:
  std::size_t rowLength() const { return static_cast<std::size_t>(width); }
};

// Fills the midpoints of a row holding samples every `spacing` (2 or 4) columns.
void interpolateSampleRow(std::span<uint8_t> row, int spacing);
// The row halfway between two sample rows; destination may be either of them.
void interpolateMidpointRow(std::span<uint8_t> destination, std::span<const uint8_t> upper,
                            std::span<const uint8_t> lower, int spacing);
// Band row dy (0-3) of a 4x chroma band between two sample rows, spacing 2 or 4 (unit
// u = spacing / 2, samples every 4u columns). The sample pixels of band row 0 stay.
void interpolateBandRow(std::span<uint8_t> destination, std::span<const uint8_t> upper,
                        std::span<const uint8_t> lower, int spacing, int bandRow);
// Adds a row of residuals on a grid of spacing h: residual j at column j * h; columns after
// the last grid column take the following residual, or the last one. Sums are clamped.
void addOnGrid(std::span<uint8_t> row, std::span<const int8_t> residuals, int h);

// The Base planes brought to the 4Base level of a target `factor` (2: 4Base, 4: 16Base) times
// Base size: luma from 768 x 512 samples, chroma from 384 x 256.
Plane enlargeLuma(std::span<const uint8_t> baseLuma, int factor);
Plane enlargeChroma(std::span<const uint8_t> baseChroma, int factor);

// Halves a 16Base plane's sample spacing from 2 to 1.
void fillFinestLevel(Plane &plane);

// Adds residual rows (rows of `residualWidth`) on the grid of spacing h, and to the rows after
// the last grid row the last residual row.
void addResidualPlane(Plane &plane, std::span<const int8_t> residuals, int residualWidth, int h);

}  // namespace ir::writer::prediction
