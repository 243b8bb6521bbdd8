// The built-in picture: known colours, smooth ramps and one-pixel detail, laid out so that no
// two halves or quarters look alike (a wrong rotation or mirror shows at once). Patch edges
// fall on even coordinates so that every 2 x 2 chroma block is one colour there.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "writer/image_pac_writer.h"

namespace ir::writer {
namespace {

struct Colour {
  uint8_t r, g, b;
};

constexpr Colour kPatches[2][6] = {
    {{200, 30, 30}, {30, 170, 50}, {40, 60, 200}, {40, 190, 200}, {190, 50, 170}, {230, 210, 40}},
    {{245, 245, 245},
     {128, 128, 128},
     {16, 16, 16},
     {225, 170, 140},
     {240, 130, 30},
     {110, 160, 230}}};

constexpr int kPatchWidth = kBaseWidth / 6;  // 128
constexpr int kPatchHeight = 80;
constexpr int kPatchRows = 2 * kPatchHeight;  // rows 0-159
constexpr int kGreyRampEnd = 224;
constexpr int kHueRampEnd = 288;
constexpr int kVerticalRampEnd = 352;  // below: fine detail
constexpr int kFrame = 2;

uint8_t toByte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// A fully saturated hue at moderate brightness, h in [0, 1).
Colour hue(double h) {
  const double angle = 2.0 * std::numbers::pi * h;
  const auto channel = [&](double phase) {
    return toByte(128.0 + 100.0 * std::cos(angle - phase));
  };
  return {channel(0.0), channel(2.0 * std::numbers::pi / 3.0),
          channel(4.0 * std::numbers::pi / 3.0)};
}

Colour pixelAt(int x, int y) {
  if (x < kFrame || y < kFrame || x >= kBaseWidth - kFrame || y >= kBaseHeight - kFrame) {
    return {255, 255, 255};
  }
  if (y < kPatchRows) return kPatches[y / kPatchHeight][x / kPatchWidth];
  if (y < kGreyRampEnd) {
    const uint8_t v = toByte(x * 255.0 / (kBaseWidth - 1));
    return {v, v, v};
  }
  if (y < kHueRampEnd) return hue(static_cast<double>(x) / kBaseWidth);
  if (y < kVerticalRampEnd) {
    // Red at the top turning to blue at the bottom, brighter to the right.
    const double t = static_cast<double>(y - kHueRampEnd) / (kVerticalRampEnd - kHueRampEnd - 1);
    const double gain = 0.4 + 0.6 * x / (kBaseWidth - 1);
    return {toByte(gain * 220.0 * (1.0 - t)), toByte(gain * 60.0), toByte(gain * 220.0 * t)};
  }
  // Fine detail in grey: one-pixel columns, a one-pixel checkerboard, then diagonal lines.
  const int third = kBaseWidth / 3;
  uint8_t v;
  if (x < third) {
    v = (x % 2 == 0) ? 230 : 25;
  } else if (x < 2 * third) {
    v = ((x + y) % 2 == 0) ? 230 : 25;
  } else {
    v = ((x + y) % 8 < 2) ? 20 : 200;
  }
  return {v, v, v};
}

}  // namespace

RgbImage syntheticSceneRgb() {
  RgbImage image;
  image.width = kBaseWidth;
  image.height = kBaseHeight;
  image.rgb.resize(static_cast<std::size_t>(kBaseWidth) * kBaseHeight * 3);
  std::size_t at = 0;
  for (int y = 0; y < kBaseHeight; ++y) {
    for (int x = 0; x < kBaseWidth; ++x) {
      const Colour c = pixelAt(x, y);
      image.rgb[at++] = c.r;
      image.rgb[at++] = c.g;
      image.rgb[at++] = c.b;
    }
  }
  return image;
}

YccPlanes syntheticScene() { return rgbToYcc(syntheticSceneRgb()); }

}  // namespace ir::writer
