#include "pcd/residual/residual_add.h"

#include <cstddef>

#include "pcd/core/sample_math.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <tmmintrin.h>
#define IR_PCD_RESIDUAL_SHUFFLES 1
#endif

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

void addBaseline(uint8_t *pixels, int64_t step, const uint8_t *biased, int64_t count) noexcept {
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

#ifdef IR_PCD_RESIDUAL_SHUFFLES

// Pixel bytes p and residual bytes r (both taken as signed after flipping bit 7) add with
// signed saturation: (p - 128) + r clamped to -128..127 is the clamped sum less 128. A residual
// of 0 leaves its byte as it was, so a span of the row takes a spread vector in one add.
__attribute__((target("ssse3"))) inline __m128i addSpread(__m128i pixels,
                                                          __m128i residuals) noexcept {
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  return _mm_xor_si128(_mm_adds_epi8(_mm_xor_si128(pixels, flip), residuals), flip);
}

// The shuffle that puts residual j at byte j * kStep - 16 * v of span v, and 0 elsewhere.
template <int kStep>
__attribute__((target("ssse3"))) inline __m128i spreadMask(int v) noexcept {
  alignas(16) char m[16];
  for (int j = 0; j < 16; ++j) {
    const int at = 16 * v + j;
    m[j] = at % kStep == 0 ? static_cast<char>(at / kStep) : static_cast<char>(0x80);
  }
  return _mm_load_si128(reinterpret_cast<const __m128i *>(m));
}

// Blocks of 16 residuals over 16 x kStep bytes, while more than 16 remain: the block's last
// span reaches kStep - 1 bytes past its last target, which lie before the next target. The
// rest goes to the baseline loop. Returns the residuals done.
template <int kStep>
__attribute__((target("ssse3"))) int64_t addShuffled(uint8_t *pixels, const uint8_t *biased,
                                                     int64_t count) noexcept {
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  __m128i masks[static_cast<size_t>(kStep)];
  for (size_t v = 0; v < size_t{kStep}; ++v) masks[v] = spreadMask<kStep>(static_cast<int>(v));
  int64_t i = 0;
  for (; count - i > 16; i += 16) {
    const __m128i r =
        _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(biased + i)), flip);
    uint8_t *p = pixels + i * kStep;
    for (size_t v = 0; v < size_t{kStep}; ++v) {
      auto *at = reinterpret_cast<__m128i *>(p + 16 * v);
      _mm_storeu_si128(at, addSpread(_mm_loadu_si128(at), _mm_shuffle_epi8(r, masks[v])));
    }
  }
  return i;
}

// Step 1 needs no shuffle; SSE2 alone does it.
int64_t addContiguous(uint8_t *pixels, const uint8_t *biased, int64_t count) noexcept {
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  int64_t i = 0;
  for (; count - i >= 16; i += 16) {
    const __m128i r =
        _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(biased + i)), flip);
    auto *at = reinterpret_cast<__m128i *>(pixels + i);
    const __m128i p = _mm_xor_si128(_mm_loadu_si128(at), flip);
    _mm_storeu_si128(at, _mm_xor_si128(_mm_adds_epi8(p, r), flip));
  }
  return i;
}

#endif

}  // namespace

void addBiasedResidualsReference(uint8_t *pixels, int64_t step, const uint8_t *biased,
                                 int64_t count) noexcept {
  for (int64_t i = 0; i < count; ++i) {
    uint8_t &p = pixels[i * step];
    p = clampToByte(int64_t{p} + biased[i] - 128);
  }
}

void addBiasedResidualsBaseline(uint8_t *pixels, int64_t step, const uint8_t *biased,
                                int64_t count) noexcept {
  addBaseline(pixels, step, biased, count);
}

bool residualAddShufflesAvailable() noexcept {
#ifdef IR_PCD_RESIDUAL_SHUFFLES
  return __builtin_cpu_supports("ssse3") != 0;
#else
  return false;
#endif
}

void addBiasedResiduals(uint8_t *pixels, int64_t step, const uint8_t *biased,
                        int64_t count) noexcept {
  if (count <= 0) return;
  int64_t done = 0;
#ifdef IR_PCD_RESIDUAL_SHUFFLES
  if (step == 1) {
    done = addContiguous(pixels, biased, count);
  } else if ((step == 2 || step == 3 || step == 6) && count > 16 &&
             __builtin_cpu_supports("ssse3")) {
    done = step == 2   ? addShuffled<2>(pixels, biased, count)
           : step == 3 ? addShuffled<3>(pixels, biased, count)
                       : addShuffled<6>(pixels, biased, count);
  }
#endif
  addBaseline(pixels + done * step, step, biased + done, count - done);
}

}  // namespace ir::pcd
