// The built-in picture at 16Base: the Base scene enlarged smoothly, with a band of detail one
// 16Base pixel wide that no lower level holds. Its contrast keeps every residual inside a
// signed byte, so a reader gets the picture back exactly.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "writer/image_pac_writer.h"

namespace ir::writer {
namespace {

std::size_t at(int v) { return static_cast<std::size_t>(v); }

// Bilinear enlargement by `factor`, sample centres aligned, edges repeated.
std::vector<uint8_t> enlarge(const std::vector<uint8_t> &plane, int width, int height, int factor) {
  const int outWidth = width * factor, outHeight = height * factor;
  std::vector<uint8_t> out(at(outWidth) * at(outHeight));
  const auto source = [&](int x, int y) {
    return static_cast<double>(
        plane[at(std::clamp(y, 0, height - 1)) * at(width) + at(std::clamp(x, 0, width - 1))]);
  };
  for (int y = 0; y < outHeight; ++y) {
    const double sy = (y + 0.5) / factor - 0.5;
    const int y0 = static_cast<int>(std::floor(sy));
    const double fy = sy - y0;
    for (int x = 0; x < outWidth; ++x) {
      const double sx = (x + 0.5) / factor - 0.5;
      const int x0 = static_cast<int>(std::floor(sx));
      const double fx = sx - x0;
      const double top = source(x0, y0) * (1 - fx) + source(x0 + 1, y0) * fx;
      const double bottom = source(x0, y0 + 1) * (1 - fx) + source(x0 + 1, y0 + 1) * fx;
      out[at(y) * at(outWidth) + at(x)] =
          static_cast<uint8_t>(std::lround(top * (1 - fy) + bottom * fy));
    }
  }
  return out;
}

// Where the Base scene holds its own fine detail (Base rows 352-509 inside the frame), the
// 16Base picture holds finer detail instead.
constexpr int kDetailTop = 352 * 4;
constexpr int kDetailBottom = 510 * 4;
constexpr int kDetailLeft = 2 * 4;
constexpr int kDetailRight = kSixteenBaseWidth - 2 * 4;

uint8_t lumaDetail(int x, int y) {
  const int third = kSixteenBaseWidth / 3;
  if (x < third) return (x % 2 == 0) ? 190 : 66;            // one-pixel columns
  if (x < 2 * third) return ((x + y) % 2 == 0) ? 190 : 66;  // one-pixel checkerboard
  if (y % 2 == 0) return ((x / 2) % 2 == 0) ? 170 : 86;     // two-pixel steps on every
  return 128;                                               // second row
}

}  // namespace

YccPlanes syntheticScene16Base() {
  const YccPlanes base = syntheticScene();
  YccPlanes out;
  out.width = kSixteenBaseWidth;
  out.height = kSixteenBaseHeight;
  out.luma = enlarge(base.luma, kBaseWidth, kBaseHeight, 4);
  out.chroma1 = enlarge(base.chroma1, kBaseWidth / 2, kBaseHeight / 2, 4);
  out.chroma2 = enlarge(base.chroma2, kBaseWidth / 2, kBaseHeight / 2, 4);
  for (int y = kDetailTop; y < kDetailBottom; ++y) {
    for (int x = kDetailLeft; x < kDetailRight; ++x) {
      out.luma[at(y) * at(kSixteenBaseWidth) + at(x)] = lumaDetail(x, y);
    }
  }
  // Chroma detail one chroma sample wide: colour stripes, then a colour checkerboard.
  const int chromaWidth = kSixteenBaseWidth / 2;
  for (int y = kDetailTop / 2; y < kDetailBottom / 2; ++y) {
    for (int x = kDetailLeft / 2; x < kDetailRight / 2; ++x) {
      const std::size_t i = at(y) * at(chromaWidth) + at(x);
      if (x < chromaWidth / 2) {
        out.chroma1[i] = (x % 2 == 0) ? kNeutralChroma1 + 40 : kNeutralChroma1 - 40;
        out.chroma2[i] = kNeutralChroma2;
      } else {
        out.chroma1[i] = kNeutralChroma1;
        out.chroma2[i] = ((x + y) % 2 == 0) ? kNeutralChroma2 + 36 : kNeutralChroma2 - 36;
      }
    }
  }
  return out;
}

YccPlanes syntheticScene4Base() { return averageDown(syntheticScene16Base(), 2); }

}  // namespace ir::writer
