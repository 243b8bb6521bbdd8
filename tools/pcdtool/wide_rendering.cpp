/*
 * Turns YCC pixels into 16-bit RGB by table lookup. The constructor folds the colour buttons, the
 * scene balance and the output scale into seven tables indexed by the input byte, so convert only
 * adds, subtracts, clamps and rounds. The tables do not change afterwards, and pixel goes through
 * convert so that both give the same samples.
 */
#include "tools/pcdtool/wide_rendering.h"

#include <algorithm>
#include <cmath>

#include "tools/pcdtool/icc_profile.h"

namespace ir::pcdtool {
namespace {

// Ten button steps multiply by `base` once, 0 gives 1, and negative steps divide.
double power(double base, int16_t button) { return std::pow(base, button / 10.0); }

// The gain of one scene-balance value (big-endian, signed): 1/e for positive values, e for the
// others, e the first four terms of exp(|v| / 120 x 0.147825).
double sceneBalanceGain(uint8_t high, uint8_t low) {
  // The bytes FF 88 make -120: x is 0.147825 and the gain about 1.1593. The bytes 00 78 make +120
  // and give the inverse, about 0.8626.
  const auto value = static_cast<int16_t>(static_cast<uint16_t>(high << 8 | low));
  const float x = static_cast<float>(std::abs(value)) / 120.0f * 0.147825f;
  const float square = x * x;
  const float cube = square * x;
  const double e = 1.0 + static_cast<double>(x) + static_cast<double>(square) / 2.0 +
                   static_cast<double>(cube) / 6.0;
  return value > 0 ? 1.0 / e : e;
}

// Clamping comes before rounding: the largest sum becomes 65535.5, which is cut to 65535 and
// cannot wrap round to 0.
uint16_t sample(float sum) { return static_cast<uint16_t>(std::clamp(sum, 0.0f, 65535.0f) + 0.5f); }

}  // namespace

WideRendering::WideRendering(const PCDcolorButtons &buttons, std::span<const uint8_t> header) {
  const double rf = power(1.15931, buttons.brightness) * power(1.03128, buttons.red) *
                    power(0.98169, buttons.green) * power(0.98169, buttons.blue);
  const double gf = power(1.15931, buttons.brightness) * power(0.97566, buttons.red) *
                    power(1.02494, buttons.green) * power(0.97566, buttons.blue);
  const double bf = power(1.15931, buttons.brightness) * power(0.99386, buttons.red) *
                    power(0.99386, buttons.green) * power(1.04406, buttons.blue);
  const double s = 1 + 0.005 * buttons.saturation;
  double nR = 1, nG = 1, nB = 1;
  // The last byte read is header[236], hence the least size of 237. Without the "SBA" mark the
  // gains stay 1.
  if (buttons.sceneBalance != 0 && header.size() >= 237 && header[225] == 'S' &&
      header[226] == 'B' && header[227] == 'A') {
    nR = sceneBalanceGain(header[231], header[232]);
    nG = sceneBalanceGain(header[233], header[234]);
    nB = sceneBalanceGain(header[235], header[236]);
  }
  const double scale = 65535.0 / kWideFullScale;
  for (std::size_t i = 0; i < 256; ++i) {
    // C1 156 and C2 137 are neutral: their chroma products are 0.
    const double c1 = static_cast<double>(i) - 156, c2 = static_cast<double>(i) - 137;
    const auto y = static_cast<double>(i);
    yR_[i] = static_cast<float>(rf * 1.3584 * nR * y * scale);
    yG_[i] = static_cast<float>(gf * 1.3584 * nG * y * scale);
    yB_[i] = static_cast<float>(bf * 1.3584 * nB * y * scale);
    // Saturation enters the chroma tables only, so it leaves neutral pixels alone; a setting of 20
    // multiplies chroma by 1.1.
    c2R_[i] = static_cast<float>(s * rf * 1.8215 * nR * c2 * scale);
    c1G_[i] = static_cast<float>(s * gf * 0.4302726 * nG * c1 * scale);
    c2G_[i] = static_cast<float>(s * gf * 0.9271435 * nG * c2 * scale);
    c1B_[i] = static_cast<float>(s * bf * 2.2179 * nB * c1 * scale);
  }
}

void WideRendering::convert(std::span<const uint8_t> ycc, std::span<uint16_t> rgb) const {
  // Only pixels complete in both spans are converted; left-over elements are not touched.
  const std::size_t pixels = std::min(ycc.size(), rgb.size()) / 3;
  for (std::size_t p = 0; p < pixels; ++p) {
    const uint8_t y = ycc[3 * p], c1 = ycc[3 * p + 1], c2 = ycc[3 * p + 2];
    rgb[3 * p] = sample(yR_[y] + c2R_[c2]);
    // Both chroma tables of green hold positive coefficients, so their products are subtracted.
    rgb[3 * p + 1] = sample(yG_[y] - c1G_[c1] - c2G_[c2]);
    rgb[3 * p + 2] = sample(yB_[y] + c1B_[c1]);
  }
}

std::array<uint16_t, 3> WideRendering::pixel(uint8_t y, uint8_t c1, uint8_t c2) const {
  const uint8_t ycc[3] = {y, c1, c2};
  std::array<uint16_t, 3> rgb{};
  convert(ycc, rgb);
  return rgb;
}

}  // namespace ir::pcdtool
