// The three channel sums of eight pixels at once, in AVX2 float lanes, and the check that they
// reproduce the product tables. The kernels that use them and the check share these functions,
// so that what is checked is what runs.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "pcd/colour/folded_tables.h"
#include "pcd/colour/ycc_tables.h"

// Functions using these are called only where the processor has AVX2 and FMA (and the BMI
// instructions the group kernels also use).
#define IR_PCD_VECTOR_SUMS [[gnu::target("avx2,fma,bmi,bmi2")]]

namespace ir::pcd {

// Whether this processor runs the vector sums.
bool hostHasVectorSums() noexcept;

// Whether the lanes' fused multiply-adds round to nearest, as they did when their constants
// were fitted. A host may have set another rounding mode; its conversions then take the table
// kernels.
inline bool lanesRoundToNearest() noexcept {
  return (_mm_getcsr() & _MM_ROUND_MASK) == _MM_ROUND_NEAREST;
}

// Fits the constants for the tables in `words` (built from `k`) and records in `sums` whether
// they reproduce every entry; without AVX2 and FMA, or under a rounding mode other than to
// nearest, they are recorded as not reproducing.
void fitVectorSums(const int16_t *words, const Coefficients &k, VectorSums &sums) noexcept;

// Eight source bytes, zero-extended to 32-bit lanes, less the neutral value, as floats: a byte
// under the exponent of 2^23 is the float 2^23 + byte, and the subtraction is exact.
inline constexpr int kFloatOf2To23 = 0x4B000000;
IR_PCD_VECTOR_SUMS inline __m256 sourceLanes(__m256i bytes, int neutral) noexcept {
  const __m256 biased =
      _mm256_castsi256_ps(_mm256_or_si256(bytes, _mm256_set1_epi32(kFloatOf2To23)));
  return _mm256_sub_ps(biased, _mm256_set1_ps(8388608.0F + static_cast<float>(neutral)));
}

// One product for eight sources: one rounding of the fused multiply-add, then truncation
// toward zero.
IR_PCD_VECTOR_SUMS inline __m256i productLanes(__m256 x, __m256 scale, __m256 bias) noexcept {
  return _mm256_cvttps_epi32(_mm256_fmadd_ps(scale, x, bias));
}

// The constants of a VectorSums broadcast into registers once per run.
struct SumLanes {
  __m256 yBs, yBb, c1Bs, c1Bb, yGs, yGb, c1Gs, c1Gb, c2Gs, c2Gb, yRs, yRb, c2Rs, c2Rb;
};

IR_PCD_VECTOR_SUMS inline SumLanes broadcastSums(const VectorSums &v) noexcept {
  return SumLanes{
      _mm256_set1_ps(v.yB.scale),  _mm256_set1_ps(v.yB.bias),  _mm256_set1_ps(v.c1B.scale),
      _mm256_set1_ps(v.c1B.bias),  _mm256_set1_ps(v.yG.scale), _mm256_set1_ps(v.yG.bias),
      _mm256_set1_ps(v.c1G.scale), _mm256_set1_ps(v.c1G.bias), _mm256_set1_ps(v.c2G.scale),
      _mm256_set1_ps(v.c2G.bias),  _mm256_set1_ps(v.yR.scale), _mm256_set1_ps(v.yR.bias),
      _mm256_set1_ps(v.c2R.scale), _mm256_set1_ps(v.c2R.bias)};
}

// Blue, green and red sums of eight pixels as 32-bit lanes, from their source bytes
// zero-extended to 32-bit lanes. Entries are 16-bit, so the sums are exact.
struct ChannelLanes {
  __m256i blue, green, red;
};

template <bool kSharedLuma>
IR_PCD_VECTOR_SUMS inline ChannelLanes channelLanes(const SumLanes &k, __m256i y, __m256i c1,
                                                    __m256i c2) noexcept {
  const __m256 luma = sourceLanes(y, 0);
  const __m256 chroma1 = sourceLanes(c1, kNeutralC1);
  const __m256 chroma2 = sourceLanes(c2, kNeutralC2);
  const __m256i lumaB = productLanes(luma, k.yBs, k.yBb);
  const __m256i lumaG = kSharedLuma ? lumaB : productLanes(luma, k.yGs, k.yGb);
  const __m256i lumaR = kSharedLuma ? lumaB : productLanes(luma, k.yRs, k.yRb);
  const __m256i blue = _mm256_add_epi32(lumaB, productLanes(chroma1, k.c1Bs, k.c1Bb));
  const __m256i green =
      _mm256_sub_epi32(_mm256_sub_epi32(lumaG, productLanes(chroma1, k.c1Gs, k.c1Gb)),
                       productLanes(chroma2, k.c2Gs, k.c2Gb));
  const __m256i red = _mm256_add_epi32(lumaR, productLanes(chroma2, k.c2Rs, k.c2Rb));
  return ChannelLanes{blue, green, red};
}

}  // namespace ir::pcd
