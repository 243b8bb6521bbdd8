// RGB to Photo CD YCC, and the averaged lower resolutions.
//
// The encoder inverts the reader's conversion with no colour settings: per channel a linear
// sum of table values (luma 1.3584, chroma 1.8215, 0.4302726, 0.9271435, 2.2179 around the
// neutral values 156 and 137) mapped through the default 512-entry tone map. It first solves
// the linear system for an estimate, then searches nearby codes through the reader's exact
// integer path, so rounding in the tables and the flat steps of the tone map are accounted for.
#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "writer/image_pac_writer.h"

namespace ir::writer {
namespace {

constexpr double kLuma = 1.3584;
constexpr double kChroma2ToRed = 1.8215;
constexpr double kChroma1ToGreen = 0.4302726;
constexpr double kChroma2ToGreen = 0.9271435;
constexpr double kChroma1ToBlue = 2.2179;

int16_t roundedProduct(double t) { return static_cast<int16_t>(std::trunc(t + 0.5)); }

std::array<uint8_t, 512> defaultToneMap() {
  // Entries where the map does not rise; entry 30 rises by two.
  static constexpr int kFlat[] = {22,  41,  53,  69,  76,  83,  94,  103, 112, 120, 127, 135, 142,
                                  150, 157, 165, 172, 179, 186, 193, 200, 207, 215, 223, 230, 237,
                                  243, 249, 253, 257, 262, 264, 267, 270, 272, 275, 277, 279, 281,
                                  282, 284, 286, 287, 289, 291, 292, 294, 295, 296, 298, 299, 300,
                                  301, 303, 304, 305, 306, 307, 309, 310, 311, 312, 313, 314, 315,
                                  317, 318, 319, 320, 321, 322, 323, 324, 325, 326, 327};
  std::array<uint8_t, 512> map{};
  map.fill(255);
  int value = 2;
  const int *flat = std::begin(kFlat);
  for (int i = 0; i <= 327; ++i) {
    if (i > 0) {
      if (flat != std::end(kFlat) && *flat == i) {
        ++flat;
      } else {
        value += (i == 30) ? 2 : 1;
      }
    }
    map[static_cast<std::size_t>(i)] = static_cast<uint8_t>(value);
  }
  return map;
}

struct Rgb {
  int r, g, b;
};

// The reader's conversion without colour settings, in clamp mode.
class ForwardConversion {
 public:
  ForwardConversion() : toneMap_(defaultToneMap()) {
    for (int i = 0; i < 256; ++i) {
      const auto k = static_cast<std::size_t>(i);
      luma_[k] = roundedProduct(kLuma * i);
      chroma2ToRed_[k] = roundedProduct(kChroma2ToRed * (i - kNeutralChroma2));
      chroma2ToGreen_[k] = roundedProduct(kChroma2ToGreen * (i - kNeutralChroma2));
      chroma1ToGreen_[k] = roundedProduct(kChroma1ToGreen * (i - kNeutralChroma1));
      chroma1ToBlue_[k] = roundedProduct(kChroma1ToBlue * (i - kNeutralChroma1));
    }
  }

  Rgb convert(int y, int c1, int c2) const {
    const auto yi = static_cast<std::size_t>(y);
    const auto c1i = static_cast<std::size_t>(c1);
    const auto c2i = static_cast<std::size_t>(c2);
    return {map(luma_[yi] + chroma2ToRed_[c2i]),
            map(luma_[yi] - chroma1ToGreen_[c1i] - chroma2ToGreen_[c2i]),
            map(luma_[yi] + chroma1ToBlue_[c1i])};
  }

  // A channel sum that the tone map turns into value: the middle of the sums that give it,
  // or, for a value the map skips or cannot reach, the nearest sum beside it.
  std::array<double, 256> inverseToneMap() const {
    std::array<double, 256> inverse{};
    for (int v = 0; v < 256; ++v) {
      int lo = -1;
      int hi = -1;
      for (int s = 0; s < 512; ++s) {
        if (toneMap_[static_cast<std::size_t>(s)] == v) {
          if (lo < 0) lo = s;
          hi = s;
        }
      }
      double sum;
      if (lo >= 0) {
        // The top value covers every sum from 328 up; aim just inside it.
        sum = (v == 255) ? lo + 2.0 : (lo + hi) / 2.0;
      } else if (v < toneMap_[0]) {
        sum = v - toneMap_[0];  // below the map's floor: a negative sum, clamped by the reader
      } else {
        int below = 0;
        while (below + 1 < 512 && toneMap_[static_cast<std::size_t>(below + 1)] < v) ++below;
        sum = below + 0.5;
      }
      inverse[static_cast<std::size_t>(v)] = sum;
    }
    return inverse;
  }

 private:
  int map(int sum) const { return toneMap_[static_cast<std::size_t>(std::clamp(sum, 0, 511))]; }
  std::array<uint8_t, 512> toneMap_;
  std::array<int16_t, 256> luma_{}, chroma2ToRed_{}, chroma2ToGreen_{}, chroma1ToGreen_{},
      chroma1ToBlue_{};
};

int squaredError(const Rgb &a, const Rgb &b) {
  const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

uint8_t clampToByte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

struct LumaChoice {
  int luma;
  int error;
};

// Best luma for one pixel with its block's chroma fixed, searched outward from an estimate.
LumaChoice bestLuma(const ForwardConversion &model, const Rgb &target, int c1, int c2,
                    int estimate) {
  const auto errorAt = [&](int y) { return squaredError(model.convert(y, c1, c2), target); };
  LumaChoice best{estimate, errorAt(estimate)};
  // A window wide enough to cross flat steps of the tone map, then a walk while it improves.
  const int lo = std::max(0, estimate - 3);
  const int hi = std::min(255, estimate + 3);
  for (int y = lo; y <= hi; ++y) {
    const int e = errorAt(y);
    if (e < best.error) best = {y, e};
  }
  for (int step : {-1, 1}) {
    for (int y = best.luma + step; y >= 0 && y <= 255; y += step) {
      const int e = errorAt(y);
      if (e >= best.error) break;
      best = {y, e};
    }
  }
  return best;
}

struct ChromaChoice {
  int c1, c2;
  int error;
};

// Moves one pixel's chroma a code at a time while its error (with its best luma) falls. Needed
// where the linear estimate lies outside the codes, as for saturated colours.
ChromaChoice refineChroma(const ForwardConversion &model, const Rgb &target, int lumaEstimate,
                          int c1, int c2) {
  const auto errorWith = [&](int n1, int n2) {
    return bestLuma(model, target, n1, n2, lumaEstimate).error;
  };
  ChromaChoice best{c1, c2, errorWith(c1, c2)};
  for (int round = 0; round < 64 && best.error > 0; ++round) {
    ChromaChoice next = best;
    for (int d1 = -1; d1 <= 1; ++d1) {
      for (int d2 = -1; d2 <= 1; ++d2) {
        const int n1 = best.c1 + d1, n2 = best.c2 + d2;
        if ((d1 == 0 && d2 == 0) || n1 < 0 || n1 > 255 || n2 < 0 || n2 > 255) continue;
        const int e = errorWith(n1, n2);
        if (e < next.error) next = {n1, n2, e};
      }
    }
    if (next.error >= best.error) break;
    best = next;
  }
  return best;
}

// The reader widens each stored chroma row: even columns take the samples, odd columns the
// rounded mean of their neighbours, the last two the last sample.
void widenRow(const uint8_t *half, uint8_t *full, std::size_t width) {
  const std::size_t h = width / 2;
  for (std::size_t i = 0; i + 1 < h; ++i) {
    full[2 * i] = half[i];
    full[2 * i + 1] = static_cast<uint8_t>((half[i] + half[i + 1] + 1) >> 1);
  }
  full[2 * h - 2] = full[2 * h - 1] = half[h - 1];
}

// The full-size chroma plane the reader makes from a stored one: even rows widened, odd rows
// the mean of their pair's row and the next pair's (the last odd row keeps its own).
std::vector<uint8_t> widenPlane(const std::vector<uint8_t> &half, std::size_t width,
                                std::size_t height) {
  std::vector<uint8_t> full(width * height);
  for (std::size_t k = 0; k < height / 2; ++k) {
    const uint8_t *row = half.data() + k * (width / 2);
    uint8_t *even = full.data() + 2 * k * width;
    uint8_t *odd = even + width;
    widenRow(row, even, width);
    if (k + 1 == height / 2) {
      std::copy(even, even + width, odd);
      continue;
    }
    const uint8_t *next = row + width / 2;
    const auto v = [&](std::size_t i) { return row[i] + next[i] + 1; };
    for (std::size_t i = 0; i < width / 2; ++i) {
      odd[2 * i] = static_cast<uint8_t>(v(i) >> 1);
      odd[2 * i + 1] = static_cast<uint8_t>(i + 1 < width / 2 ? (v(i) + v(i + 1)) >> 2 : v(i) >> 1);
    }
  }
  return full;
}

void requireEvenPositive(int width, int height, int factor) {
  if (width <= 0 || height <= 0 || width % (2 * factor) != 0 || height % (2 * factor) != 0) {
    throw std::invalid_argument("planes do not divide by the averaging factor");
  }
}

std::vector<uint8_t> averagePlane(const std::vector<uint8_t> &plane, int width, int height,
                                  int factor) {
  const auto w = static_cast<std::size_t>(width);
  const auto f = static_cast<std::size_t>(factor);
  const std::size_t outW = w / f;
  const std::size_t outH = static_cast<std::size_t>(height) / f;
  if (plane.size() != w * static_cast<std::size_t>(height)) {
    throw std::invalid_argument("plane size does not match its width and height");
  }
  std::vector<uint8_t> out(outW * outH);
  const unsigned count = static_cast<unsigned>(f * f);
  for (std::size_t oy = 0; oy < outH; ++oy) {
    for (std::size_t ox = 0; ox < outW; ++ox) {
      unsigned sum = 0;
      for (std::size_t dy = 0; dy < f; ++dy) {
        for (std::size_t dx = 0; dx < f; ++dx) sum += plane[(oy * f + dy) * w + ox * f + dx];
      }
      out[oy * outW + ox] = static_cast<uint8_t>((sum + count / 2) / count);
    }
  }
  return out;
}

}  // namespace

YccPlanes averageDown(const YccPlanes &planes, int factor) {
  if (factor != 2 && factor != 4) throw std::invalid_argument("averaging factor must be 2 or 4");
  requireEvenPositive(planes.width, planes.height, factor);
  YccPlanes out;
  out.width = planes.width / factor;
  out.height = planes.height / factor;
  out.luma = averagePlane(planes.luma, planes.width, planes.height, factor);
  out.chroma1 = averagePlane(planes.chroma1, planes.width / 2, planes.height / 2, factor);
  out.chroma2 = averagePlane(planes.chroma2, planes.width / 2, planes.height / 2, factor);
  return out;
}

YccPlanes rgbToYcc(const RgbImage &image) {
  if (image.width != kBaseWidth || image.height != kBaseHeight) {
    throw std::invalid_argument("RGB pictures are encoded at Base size, 768 x 512");
  }
  const auto w = static_cast<std::size_t>(kBaseWidth);
  const auto h = static_cast<std::size_t>(kBaseHeight);
  if (image.rgb.size() != w * h * 3) {
    throw std::invalid_argument("RGB buffer does not hold 768 x 512 pixels");
  }
  static const ForwardConversion model;
  static const std::array<double, 256> inverse = model.inverseToneMap();
  // Luma that balances the three channel sums, from eliminating both chroma terms.
  constexpr double kGreenFromBlue = kChroma1ToGreen / kChroma1ToBlue;
  constexpr double kGreenFromRed = kChroma2ToGreen / kChroma2ToRed;

  struct Estimate {
    Rgb target;
    int luma;
    double c1, c2;  // around neutral
  };
  const auto estimate = [&](std::size_t x, std::size_t y) {
    const std::size_t at = (y * w + x) * 3;
    const Rgb t{image.rgb[at], image.rgb[at + 1], image.rgb[at + 2]};
    const double sr = inverse[static_cast<std::size_t>(t.r)];
    const double sg = inverse[static_cast<std::size_t>(t.g)];
    const double sb = inverse[static_cast<std::size_t>(t.b)];
    const double luma =
        (sg + kGreenFromBlue * sb + kGreenFromRed * sr) / (1.0 + kGreenFromBlue + kGreenFromRed);
    return Estimate{t, clampToByte(luma / kLuma), (sb - luma) / kChroma1ToBlue,
                    (sr - luma) / kChroma2ToRed};
  };

  YccPlanes out;
  out.luma.resize(w * h);
  out.chroma1.resize(w * h / 4);
  out.chroma2.resize(w * h / 4);
  // The reader gives a stored chroma sample unchanged to the top-left pixel of its block and
  // interpolates the others, so each sample is chosen for that pixel.
  for (std::size_t k = 0; k < h / 2; ++k) {
    for (std::size_t i = 0; i < w / 2; ++i) {
      const Estimate e = estimate(2 * i, 2 * k);
      const ChromaChoice c =
          refineChroma(model, e.target, e.luma, clampToByte(kNeutralChroma1 + e.c1),
                       clampToByte(kNeutralChroma2 + e.c2));
      out.chroma1[k * (w / 2) + i] = static_cast<uint8_t>(c.c1);
      out.chroma2[k * (w / 2) + i] = static_cast<uint8_t>(c.c2);
    }
  }
  // Luma then makes up, pixel by pixel, for what the interpolated chroma gets wrong.
  const std::vector<uint8_t> c1 = widenPlane(out.chroma1, w, h);
  const std::vector<uint8_t> c2 = widenPlane(out.chroma2, w, h);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      const Estimate e = estimate(x, y);
      const std::size_t at = y * w + x;
      out.luma[at] = static_cast<uint8_t>(bestLuma(model, e.target, c1[at], c2[at], e.luma).luma);
    }
  }
  return out;
}

StoredPicture toStoredOrientation(RgbImage picture) {
  const auto w = static_cast<std::size_t>(kBaseWidth);
  const auto h = static_cast<std::size_t>(kBaseHeight);
  const bool landscape = picture.width == kBaseWidth && picture.height == kBaseHeight;
  const bool portrait = picture.width == kBaseHeight && picture.height == kBaseWidth;
  if ((!landscape && !portrait) || picture.rgb.size() != w * h * 3) {
    throw std::invalid_argument("a Base picture is 768 x 512 or 512 x 768 RGB pixels");
  }
  if (landscape) return {std::move(picture), StoredOrientation::asStored};
  // A reader turning counter-clockwise puts stored (r, c) at upright (767 - c, r).
  RgbImage stored{kBaseWidth, kBaseHeight, std::vector<uint8_t>(w * h * 3)};
  for (std::size_t r = 0; r < h; ++r) {
    for (std::size_t c = 0; c < w; ++c) {
      const std::size_t from = ((w - 1 - c) * h + r) * 3;
      std::copy_n(picture.rgb.begin() + static_cast<std::ptrdiff_t>(from), 3,
                  stored.rgb.begin() + static_cast<std::ptrdiff_t>((r * w + c) * 3));
    }
  }
  return {std::move(stored), StoredOrientation::rotate90CounterClockwise};
}

}  // namespace ir::writer
