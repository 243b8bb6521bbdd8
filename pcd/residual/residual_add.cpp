#include "pcd/residual/residual_add.h"

#include "pcd/core/sample_math.h"

namespace ir::pcd {
namespace {

// 16-bit lanes hold every sum, so the clamp is a lane-wise max and min.
inline uint8_t addClamped(uint8_t pixel, uint8_t biased) noexcept {
  const int sum = pixel + biased - 128;
  return static_cast<uint8_t>(sum < 0 ? 0 : sum > 255 ? 255 : sum);
}

template <int64_t kStep>
void addWithStep(uint8_t *__restrict pixels, const uint8_t *__restrict biased,
                 int64_t count) noexcept {
  for (int64_t i = 0; i < count; ++i) pixels[i * kStep] = addClamped(pixels[i * kStep], biased[i]);
}

}  // namespace

void addBiasedResidualsReference(uint8_t *pixels, int64_t step, const uint8_t *biased,
                                 int64_t count) noexcept {
  for (int64_t i = 0; i < count; ++i) {
    uint8_t &p = pixels[i * step];
    p = clampToByte(int64_t{p} + biased[i] - 128);
  }
}

void addBiasedResiduals(uint8_t *pixels, int64_t step, const uint8_t *biased,
                        int64_t count) noexcept {
  if (count <= 0) return;
  switch (step) {
  case 1:
    addWithStep<1>(pixels, biased, count);
    return;
  case 2:
    addWithStep<2>(pixels, biased, count);
    return;
  case 3:
    addWithStep<3>(pixels, biased, count);
    return;
  case 6:
    addWithStep<6>(pixels, biased, count);
    return;
  default:
    for (int64_t i = 0; i < count; ++i) pixels[i * step] = addClamped(pixels[i * step], biased[i]);
  }
}

}  // namespace ir::pcd
