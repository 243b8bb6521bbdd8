// Fitting the vector constants to the product tables: the nearest float to each coefficient
// first, then its neighbours and nudged biases, each tried on all 256 entries with the very
// lane arithmetic the kernels run.
#include "pcd/colour/vector_sums.h"

#include <cmath>

namespace ir::pcd {
namespace {

// Coefficients beyond this give entries that wrap in 16 bits, which the lanes do not.
constexpr double kLargestFittedCoefficient = 65536.0;
// Neighbouring scales and biases tried when the nearest ones miss an entry.
constexpr int kScaleNeighbours = 4;
constexpr int kBiasNeighbours = 4;
constexpr float kBiasNudge = 1.0F / 16384.0F;

IR_PCD_VECTOR_SUMS bool reproduces(const int16_t *table, int neutral,
                                   const ProductConstants &c) noexcept {
  const __m256 scale = _mm256_set1_ps(c.scale);
  const __m256 bias = _mm256_set1_ps(c.bias);
  for (int first = 0; first < static_cast<int>(kTableEntries); first += 8) {
    const __m256i sources =
        _mm256_add_epi32(_mm256_set1_epi32(first), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i lanes = productLanes(sourceLanes(sources, neutral), scale, bias);
    const __m256i entries =
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(table + first)));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(lanes, entries)) != -1) return false;
  }
  return true;
}

// Constants for one table, if any in the neighbourhood tried reproduces it.
bool fitProduct(const int16_t *table, int neutral, double coefficient,
                ProductConstants &fitted) noexcept {
  if (!(std::fabs(coefficient) < kLargestFittedCoefficient)) return false;
  const auto nearest = static_cast<float>(coefficient);
  for (int b = 0; b <= 2 * kBiasNeighbours; ++b) {
    // 0, +1, -1, +2, -2, ... nudges of the bias, and likewise of the scale.
    const int biasStep = (b + 1) / 2 * (b % 2 == 1 ? 1 : -1);
    const float bias = 0.5F + static_cast<float>(biasStep) * kBiasNudge;
    for (int s = 0; s <= 2 * kScaleNeighbours; ++s) {
      float scale = nearest;
      const float towards = s % 2 == 1 ? INFINITY : -INFINITY;
      for (int i = 0; i < (s + 1) / 2; ++i) scale = std::nextafter(scale, towards);
      const ProductConstants c{scale, bias};
      if (reproduces(table, neutral, c)) {
        fitted = c;
        return true;
      }
    }
  }
  return false;
}

}  // namespace

bool hostHasVectorSums() noexcept {
  return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0 &&
         __builtin_cpu_supports("bmi") != 0 && __builtin_cpu_supports("bmi2") != 0;
}

void fitVectorSums(const int16_t *words, const Coefficients &k, VectorSums &sums) noexcept {
  sums = VectorSums{};
  if (!hostHasVectorSums() || !lanesRoundToNearest()) return;
  const bool fitted = fitProduct(words + kYtoB, 0, k.yB, sums.yB) &&
                      fitProduct(words + kC1toB, kNeutralC1, k.c1B, sums.c1B) &&
                      fitProduct(words + kYtoG, 0, k.yG, sums.yG) &&
                      fitProduct(words + kC1toG, kNeutralC1, k.c1G, sums.c1G) &&
                      fitProduct(words + kC2toG, kNeutralC2, k.c2G, sums.c2G) &&
                      fitProduct(words + kYtoR, 0, k.yR, sums.yR) &&
                      fitProduct(words + kC2toR, kNeutralC2, k.c2R, sums.c2R);
  sums.reproducesTables = fitted ? 1 : 0;
  const bool sameLuma = sums.yB.scale == sums.yG.scale && sums.yG.scale == sums.yR.scale &&
                        sums.yB.bias == sums.yG.bias && sums.yG.bias == sums.yR.bias;
  sums.sharedLuma = fitted && sameLuma ? 1 : 0;
}

}  // namespace ir::pcd
