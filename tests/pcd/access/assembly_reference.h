// What 4Base and 16Base must hold, computed here for whole planes straight from the rules: each
// level is the lower one enlarged bilinearly (rounded means; the last row and column repeat
// beyond the edge), plus its residuals, clamped to 0..255.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace ir::pcd::test {

struct Plane {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> samples;

  Plane() = default;
  Plane(int w, int h)
      : width(w), height(h), samples(static_cast<size_t>(w) * static_cast<size_t>(h)) {}
  Plane(int w, int h, std::vector<uint8_t> s) : width(w), height(h), samples(std::move(s)) {}

  // Positions beyond the last row or column read the last one.
  int at(int x, int y) const {
    x = x < width ? x : width - 1;
    y = y < height ? y : height - 1;
    return samples[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  }
  void set(int x, int y, int v) {
    samples[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
        static_cast<uint8_t>(v);
  }
};

inline int mean2(int p, int q) { return (p + q + 1) >> 1; }
inline int mean4(int p, int q, int r, int s) { return (p + q + r + s + 2) >> 2; }

// Twice the size: samples at even positions, rounded means of two or four between.
inline Plane doubled(const Plane &p) {
  Plane out(2 * p.width, 2 * p.height);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const int i = y / 2, j = x / 2;
      const int a = p.at(j, i), b = p.at(j + 1, i), c = p.at(j, i + 1), d = p.at(j + 1, i + 1);
      int v = a;
      if (y % 2 == 0 && x % 2 == 1) v = mean2(a, b);
      if (y % 2 == 1 && x % 2 == 0) v = mean2(a, c);
      if (y % 2 == 1 && x % 2 == 1) v = mean4(a, b, c, d);
      out.set(x, y, v);
    }
  }
  return out;
}

// Four times the size, each value weighted from the four samples around it in sixteenths.
inline Plane quadrupled(const Plane &p) {
  Plane out(4 * p.width, 4 * p.height);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const int i = y / 4, j = x / 4, dy = y % 4, k = x % 4;
      const int a = p.at(j, i), b = p.at(j + 1, i), c = p.at(j, i + 1), d = p.at(j + 1, i + 1);
      out.set(x, y,
              ((4 - dy) * (4 - k) * a + (4 - dy) * k * b + dy * (4 - k) * c + dy * k * d + 8) >> 4);
    }
  }
  return out;
}

// Residuals (one per sample, same size) added and clamped.
inline Plane withResiduals(Plane p, const std::vector<int> &residuals) {
  for (size_t i = 0; i < p.samples.size(); ++i) {
    const int v = p.samples[i] + residuals[i];
    p.samples[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  return p;
}

// Stored pixel shown at output row oy, column ox, for a stored image of h rows and w columns.
inline std::pair<int, int> storedPosition(uint32_t t, int h, int w, int oy, int ox) {
  switch (t) {
  case 0:
    return {oy, ox};
  case 1:
    return {h - 1 - oy, ox};
  case 2:
    return {oy, w - 1 - ox};
  case 3:
    return {h - 1 - oy, w - 1 - ox};
  case 4:
    return {ox, w - 1 - oy};
  case 5:
    return {ox, oy};
  case 6:
    return {h - 1 - ox, w - 1 - oy};
  default:
    return {h - 1 - ox, oy};
  }
}

}  // namespace ir::pcd::test
