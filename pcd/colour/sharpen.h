// The luma sharpening filter for callers that sharpen parts of a picture row by row: the
// product tables are built once and then serve any number of spans.
#pragma once

#include <array>
#include <cstdint>

namespace ir::pcd {

class SharpenFilter {
 public:
  // The image's four filter words: previous, self and next weights, then the divisor.
  explicit SharpenFilter(const int16_t words[4]) noexcept;

  // A zero divisor cannot be set; a record holding one anyway is left unfiltered.
  bool active() const noexcept { return divisor_ != 0; }

  // Pixel x of a stored row that holds its unfiltered neighbours x - 1 and x + 1.
  uint8_t filtered(uint8_t before, uint8_t current, uint8_t after) const noexcept;

  // Columns [first, end) of a picture row `width` pixels wide, sharpened as the whole row
  // would be: each from its real neighbours, the row's first and last pixel as they are.
  // `row` addresses column `origin` and must hold columns first - 1 to end where the picture
  // has them; out receives column first onwards, contiguously.
  void span(const uint8_t *row, int64_t origin, int64_t first, int64_t end, int64_t width,
            uint8_t *out) const noexcept;

  // Pixels 1 to count - 2 of a row in place, each from the neighbours as they were before the
  // row was touched; pixel 0 and count - 1 keep their values.
  void inPlace(uint8_t *row, int64_t step, int64_t count) const noexcept;

 private:
  // i x w for every byte value, so that the row loops have no multiplications.
  std::array<int32_t, 256> previous_{}, self_{}, next_{};
  int64_t divisor_ = 0;
};

}  // namespace ir::pcd
