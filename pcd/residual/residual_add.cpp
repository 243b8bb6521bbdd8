#include "pcd/residual/residual_add.h"

#include <cstddef>

#include "pcd/core/sample_math.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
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

// The same with 32-byte spans, 32 residuals over 32 x kStep bytes. Byte shuffles stay inside
// 16-byte lanes, so each lane of a span takes its residuals from a 16-byte window of its own,
// starting at the residual of the lane's first byte.
template <int kStep>
struct WideSpread {
  struct alignas(32) Mask {
    char byte[32];
  };
  static constexpr int window(int v, int lane) noexcept { return (32 * v + 16 * lane) / kStep; }
  static constexpr Mask make(int v) noexcept {
    Mask m{};
    for (int lane = 0; lane < 2; ++lane) {
      for (int j = 0; j < 16; ++j) {
        const int at = 32 * v + 16 * lane + j;
        m.byte[16 * lane + j] = at % kStep == 0 ? static_cast<char>(at / kStep - window(v, lane))
                                                : static_cast<char>(0x80);
      }
    }
    return m;
  }
  struct Spans {
    Mask span[static_cast<size_t>(kStep)];
  };
  static constexpr Spans table() noexcept {
    Spans t{};
    for (int v = 0; v < kStep; ++v) t.span[v] = make(v);
    return t;
  }
  static constexpr Spans spans = table();
  // The last residual a block reads, from its first.
  static constexpr int kLastRead = window(kStep - 1, 1) + 15;
};

__attribute__((target("avx2"))) inline __m256i addSpreadWide(__m256i pixels,
                                                             __m256i residuals) noexcept {
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  return _mm256_xor_si256(_mm256_adds_epi8(_mm256_xor_si256(pixels, flip), residuals), flip);
}

// Blocks of 32 residuals while every window lies inside the row's residuals and more than 32
// remain (the block's last span reaches kStep - 1 bytes past its last target); returns the
// residuals done.
template <int kStep>
__attribute__((target("avx2"))) int64_t addShuffledWide(uint8_t *pixels, const uint8_t *biased,
                                                        int64_t count) noexcept {
  using W = WideSpread<kStep>;
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  int64_t i = 0;
  for (; count - i > W::kLastRead && count - i > 32; i += 32) {
    uint8_t *p = pixels + i * kStep;
    for (int v = 0; v < kStep; ++v) {
      const __m128i low =
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(biased + i + W::window(v, 0)));
      const __m128i high =
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(biased + i + W::window(v, 1)));
      const __m256i r = _mm256_xor_si256(_mm256_set_m128i(high, low), flip);
      const __m256i mask =
          _mm256_load_si256(reinterpret_cast<const __m256i *>(W::spans.span[v].byte));
      auto *at = reinterpret_cast<__m256i *>(p + 32 * v);
      _mm256_storeu_si256(at, addSpreadWide(_mm256_loadu_si256(at), _mm256_shuffle_epi8(r, mask)));
    }
  }
  return i;
}

// The bytes of span v (of kStep spans over 16 pixels) that take the pair values interleaved
// first, second, first, ...: value 2j at byte j * kStep, value 2j + 1 at the byte after it.
// Values 0-15 come from the low interleaved vector, 16-31 from the high one.
template <int kStep>
struct PairSpreadBytes {
  struct alignas(16) Mask {
    char byte[16];
  };
  static constexpr Mask make(int v, bool high) noexcept {
    Mask m{};
    for (int j = 0; j < 16; ++j) {
      const int at = 16 * v + j;
      const int value = 2 * (at / kStep) + at % kStep;
      const bool placed = at % kStep < 2 && (value >= 16) == high;
      m.byte[j] = placed ? static_cast<char>(value % 16) : static_cast<char>(0x80);
    }
    return m;
  }
  static constexpr bool draws(int v, bool high) noexcept {
    for (int j = 0; j < 16; ++j) {
      const int at = 16 * v + j;
      if (at % kStep < 2 && (2 * (at / kStep) + at % kStep >= 16) == high) return true;
    }
    return false;
  }
  static constexpr size_t kSpans = kStep;
  struct Spans {
    Mask low[kSpans], high[kSpans];
    bool drawsLow[kSpans], drawsHigh[kSpans];
  };
  static constexpr Spans table() noexcept {
    Spans t{};
    for (size_t v = 0; v < kSpans; ++v) {
      t.low[v] = make(static_cast<int>(v), false);
      t.high[v] = make(static_cast<int>(v), true);
      t.drawsLow[v] = draws(static_cast<int>(v), false);
      t.drawsHigh[v] = draws(static_cast<int>(v), true);
    }
    return t;
  }
  static constexpr Spans spans = table();
};

// Blocks of 16 pairs over 16 x kStep bytes while more than 16 remain, as addShuffled; returns
// the pairs done.
template <int kStep>
__attribute__((target("ssse3"))) int64_t addPairsShuffled(uint8_t *pixels, const uint8_t *first,
                                                          const uint8_t *second,
                                                          int64_t count) noexcept {
  using P = PairSpreadBytes<kStep>;
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  __m128i low[static_cast<size_t>(kStep)], high[static_cast<size_t>(kStep)];
  for (size_t v = 0; v < size_t{kStep}; ++v) {
    low[v] = _mm_load_si128(reinterpret_cast<const __m128i *>(P::spans.low[v].byte));
    high[v] = _mm_load_si128(reinterpret_cast<const __m128i *>(P::spans.high[v].byte));
  }
  int64_t i = 0;
  for (; count - i > 16; i += 16) {
    const __m128i r1 =
        _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(first + i)), flip);
    const __m128i r2 =
        _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(second + i)), flip);
    const __m128i pairsLow = _mm_unpacklo_epi8(r1, r2);
    const __m128i pairsHigh = _mm_unpackhi_epi8(r1, r2);
    uint8_t *p = pixels + i * kStep;
    for (size_t v = 0; v < size_t{kStep}; ++v) {
      // Which vectors a span draws on is fixed by kStep; the unrolled loop drops the rest.
      __m128i spread = _mm_setzero_si128();
      if (P::spans.drawsLow[v]) spread = _mm_shuffle_epi8(pairsLow, low[v]);
      if (P::spans.drawsHigh[v]) {
        spread = _mm_or_si128(spread, _mm_shuffle_epi8(pairsHigh, high[v]));
      }
      auto *at = reinterpret_cast<__m128i *>(p + 16 * v);
      _mm_storeu_si128(at, addSpread(_mm_loadu_si128(at), spread));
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

void addBiasedResidualPairsReference(uint8_t *pixels, int64_t step, const uint8_t *first,
                                     const uint8_t *second, int64_t count) noexcept {
  addBiasedResidualsReference(pixels, step, first, count);
  addBiasedResidualsReference(pixels + 1, step, second, count);
}

void addBiasedResidualPairs(uint8_t *pixels, int64_t step, const uint8_t *first,
                            const uint8_t *second, int64_t count) noexcept {
  if (count <= 0) return;
  int64_t done = 0;
#ifdef IR_PCD_RESIDUAL_SHUFFLES
  if ((step == 3 || step == 6) && count > 16 && __builtin_cpu_supports("ssse3")) {
    done = step == 3 ? addPairsShuffled<3>(pixels, first, second, count)
                     : addPairsShuffled<6>(pixels, first, second, count);
  }
#endif
  addBiasedResiduals(pixels + done * step, step, first + done, count - done);
  addBiasedResiduals(pixels + done * step + 1, step, second + done, count - done);
}

bool residualAddShufflesAvailable() noexcept {
#ifdef IR_PCD_RESIDUAL_SHUFFLES
  return __builtin_cpu_supports("ssse3") != 0;
#else
  return false;
#endif
}

namespace {

void addBiasedResidualsWith(bool wide, uint8_t *pixels, int64_t step, const uint8_t *biased,
                            int64_t count) noexcept {
  if (count <= 0) return;
  int64_t done = 0;
#ifdef IR_PCD_RESIDUAL_SHUFFLES
  if (wide && (step == 2 || step == 3 || step == 6) && count > 48 &&
      __builtin_cpu_supports("avx2")) {
    done = step == 2   ? addShuffledWide<2>(pixels, biased, count)
           : step == 3 ? addShuffledWide<3>(pixels, biased, count)
                       : addShuffledWide<6>(pixels, biased, count);
    pixels += done * step;
    biased += done;
    count -= done;
    done = 0;
  }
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

}  // namespace

void addBiasedResiduals(uint8_t *pixels, int64_t step, const uint8_t *biased,
                        int64_t count) noexcept {
  addBiasedResidualsWith(true, pixels, step, biased, count);
}

void addBiasedResidualsNarrow(uint8_t *pixels, int64_t step, const uint8_t *biased,
                              int64_t count) noexcept {
  addBiasedResidualsWith(false, pixels, step, biased, count);
}

}  // namespace ir::pcd
