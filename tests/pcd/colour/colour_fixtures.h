// Images and colour records made directly, and a reference conversion written from the
// description of the tables, for checking the colour code in isolation.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "ir_pcd/memory.h"
#include "ir_pcd/pcd_colour.h"
#include "pcd/colour/ycc_tables.h"
#include "pcd/core/image_record.h"

namespace ir::pcd::test {

// Forgets the process-wide tables and the record they came from, so that each case starts as
// a fresh process would.
inline void resetColourState() {
  PCDFreeYCChandles();
  resetToolkitState();
}

// A PCDimage with a zero-filled colour record and the default sharpen filter.
class ColourImage {
 public:
  ColourImage() : handle_(reinterpret_cast<PCDimageHandle>(NewHandle(sizeof(PCDimage)))) {
    record().colours = NewHandle(sizeof(PCDcolors));
    const int16_t filter[] = {-250, 1500, -250, 1000};
    std::memcpy(record().sharpenFilter, filter, sizeof filter);
  }
  ~ColourImage() {
    DisposHandle(colours().toneMap);
    DisposHandle(record().colours);
    DisposHandle(reinterpret_cast<DataHandle>(handle_));
  }
  ColourImage(const ColourImage &) = delete;
  ColourImage &operator=(const ColourImage &) = delete;

  PCDimageHandle handle() const { return handle_; }
  PCDimage &record() const { return **handle_; }
  PCDcolors &colours() const { return *static_cast<PCDcolors *>(*record().colours); }
  DataHandle coloursHandle() const { return record().colours; }

 private:
  PCDimageHandle handle_;
};

// A caller-owned DataHandle holding the given bytes.
class CallerMap {
 public:
  explicit CallerMap(size_t size) : handle_(NewHandle(size)), size_(size) {}
  ~CallerMap() { DisposHandle(handle_); }
  CallerMap(const CallerMap &) = delete;
  CallerMap &operator=(const CallerMap &) = delete;
  DataHandle handle() const { return handle_; }
  uint8_t *bytes() const { return static_cast<uint8_t *>(*handle_); }
  size_t size() const { return size_; }

 private:
  DataHandle handle_;
  size_t size_;
};

inline void setSceneBalance(PCDcolors &c, const char *signature, int16_t r, int16_t g, int16_t b) {
  std::memcpy(c.sceneBalanceSignature, signature, 3);
  const int16_t values[] = {r, g, b};
  for (int i = 0; i < 3; ++i) {
    const auto v = static_cast<uint16_t>(values[i]);
    c.sceneBalanceValues[2 * i] = static_cast<uint8_t>(v >> 8);
    c.sceneBalanceValues[2 * i + 1] = static_cast<uint8_t>(v & 0xFF);
  }
}

// --- Reference arithmetic ---------------------------------------------------------------------

inline double referenceGain(int16_t v) {
  const int a = std::abs(int{v});
  const float x = static_cast<float>((a / 120.0) * 0.147825);
  const float x2 = x * x;
  const float x3 = x2 * x;
  const double e =
      1.0 + static_cast<double>(x) + static_cast<double>(x2) / 2.0 + static_cast<double>(x3) / 6.0;
  return v > 0 ? 1.0 / e : e;
}

struct ReferenceTables {
  std::array<int16_t, 256> yR, c2R, yG, c1G, c2G, yB, c1B;
  bool sharedLuma;
};

inline int16_t referenceEntry(double t) { return static_cast<int16_t>(static_cast<int>(t + 0.5)); }

// gains: red, green, blue scene-balance gains already decided by the caller.
inline ReferenceTables referenceTables(const PCDcolorButtons &b,
                                       std::array<double, 3> gains = {1, 1, 1}) {
  auto p = [](double base, int16_t button) { return std::pow(base, button / 10.0); };
  const double rf =
      p(1.15931, b.brightness) * p(1.03128, b.red) * p(0.98169, b.green) * p(0.98169, b.blue);
  const double gf =
      p(1.15931, b.brightness) * p(0.97566, b.red) * p(1.02494, b.green) * p(0.97566, b.blue);
  const double bf =
      p(1.15931, b.brightness) * p(0.99386, b.red) * p(0.99386, b.green) * p(1.04406, b.blue);
  const double s = 1 + 0.005 * b.saturation;
  const double kYR = rf * 1.3584 * gains[0], kC2R = s * rf * 1.8215 * gains[0];
  const double kYG = gf * 1.3584 * gains[1], kC1G = s * gf * 0.4302726 * gains[1],
               kC2G = s * gf * 0.9271435 * gains[1];
  const double kYB = bf * 1.3584 * gains[2], kC1B = s * bf * 2.2179 * gains[2];
  ReferenceTables t{};
  for (int i = 0; i < 256; ++i) {
    const auto k = static_cast<size_t>(i);
    t.yR[k] = referenceEntry(kYR * i);
    t.yG[k] = referenceEntry(kYG * i);
    t.yB[k] = referenceEntry(kYB * i);
    t.c2R[k] = referenceEntry(kC2R * (i - 137));
    t.c2G[k] = referenceEntry(kC2G * (i - 137));
    t.c1G[k] = referenceEntry(kC1G * (i - 156));
    t.c1B[k] = referenceEntry(kC1B * (i - 156));
  }
  t.sharedLuma = kYR == kYG && kYG == kYB;
  return t;
}

// Blue, green, red of one pixel. Out of range: clamp each channel to entry 0 or L - 1, or
// (marker) paint the pixel red when any sum is negative and blue otherwise.
inline std::array<uint8_t, 3> referencePixel(const ReferenceTables &t, const uint8_t *lut,
                                             int length, bool marker, uint8_t y, uint8_t c1,
                                             uint8_t c2) {
  const int r = static_cast<int16_t>(t.yR[y] + t.c2R[c2]);
  const int g = static_cast<int16_t>(t.yG[y] - t.c1G[c1] - t.c2G[c2]);
  const int b = static_cast<int16_t>(t.yB[y] + t.c1B[c1]);
  auto inRange = [](int v) { return v >= 0 && v <= 511; };
  if (inRange(r) && inRange(g) && inRange(b)) {
    return {lut[b], lut[g], lut[r]};
  }
  if (marker) {
    if (r < 0 || g < 0 || b < 0) return {0, 0, 255};
    return {255, 0, 0};
  }
  auto clamp = [&](int v) -> uint8_t {
    return v < 0 ? lut[0] : v > 511 ? lut[length - 1] : lut[v];
  };
  return {clamp(b), clamp(g), clamp(r)};
}

}  // namespace ir::pcd::test
