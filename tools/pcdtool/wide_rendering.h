// The 16-bit rendering: the toolkit's YCC-to-RGB conversion (its coefficients, colour buttons
// and scene balance) applied to the unconverted Y, C1, C2 samples in floating point, without the
// tone map whose highlights end in 8-bit white. Each channel's sum is scaled by 65535 /
// kWideFullScale (icc_profile.h): Y 255 with neutral chroma gives 65535, reference white (the
// sum 255) 48245; negative sums give 0 and sums above the full scale (saturated bright colours)
// give 65535.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "ir_pcd/pcd_colour.h"

namespace ir::pcdtool {

class WideRendering {
 public:
  // `header` is the Image Pac's header sector (its 2048 bytes at file offset 2048), for the
  // scene-balance values; the gains apply when `buttons.sceneBalance` is set and the header
  // holds a valid block.
  WideRendering(const PCDcolorButtons &buttons, std::span<const uint8_t> header);

  // Interleaved Y, C1, C2 bytes in, interleaved red, green, blue 16-bit samples out.
  void convert(std::span<const uint8_t> ycc, std::span<uint16_t> rgb) const;

  // The samples of one pixel, for tests.
  std::array<uint16_t, 3> pixel(uint8_t y, uint8_t c1, uint8_t c2) const;

 private:
  // Products of each input byte with its coefficient, already scaled to 16-bit units.
  std::array<float, 256> yR_{}, yG_{}, yB_{}, c2R_{}, c1G_{}, c2G_{}, c1B_{};
};

}  // namespace ir::pcdtool
