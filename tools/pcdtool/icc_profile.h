// The ICC profiles embedded in the RGB pictures pcdtool writes, made by Little CMS.
#pragma once

#include <cstdint>
#include <vector>

namespace ir::pcdtool {

// sRGB, for the 8-bit rendering (the toolkit's conversion through its tone map).
std::vector<uint8_t> srgbProfile();

// The 16-bit rendering keeps the sums of the toolkit's conversion, scaled so that the sum of
// the brightest luma (Y 255, kWideFullScale) gives 65535. Its profile has the sRGB primaries
// and white point and the sRGB curve stretched by the same factor: the sample s means the sRGB
// value s x kWideFullScale / 255, so reference white (sum 255, sample 48245) is the sRGB white
// and the profile's own white, the sample 65535, lies above it. A colour-managed reader shows
// reference white at about half the brightness of the profile's white, and nothing clips.
std::vector<uint8_t> wideRgbProfile();

// The conversion sum of Y 255 with neutral chroma: 255 x 1.3584.
inline constexpr double kWideFullScale = 255 * 1.3584;

}  // namespace ir::pcdtool
