// Bilinear interpolation kernels: 2x rows, the 4x chroma band, one grid level over a rectangle,
// and clearing. They run over every pixel above Base, so each is one left-to-right pass that
// carries the current sample values from group to group instead of reading them again.
//
// Ranges shorter than one sample group: a rule that needs a sample column at or after end uses
// its own column in the range instead, and nothing outside [start, end) is read or written. The
// callers' blocks are never that narrow; the rule only keeps such calls inside the buffer.
#include "pcd/residual/interpolation.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "ir_pcd/pcd_residual.h"
#include "pcd/core/sample_math.h"

namespace ir::pcd {
namespace {

uint8_t mean2(int p, int q) noexcept { return static_cast<uint8_t>((p + q + 1) >> 1); }

uint8_t mean4(int p, int q, int r, int s) noexcept {
  return static_cast<uint8_t>((p + q + r + s + 2) >> 2);
}

// Writes the 4x band values of one column for every target row. Phase 0 is the sample column
// (or a column standing in for one): row 0 there is a sample and is never written.
struct BandColumns {
  const BandTarget *targets;
  int count;
  int64_t step;
  int64_t first;
  int firstAtPhase0;  // 1 when targets[0] is band row 0, which phase 0 skips

  void put(int64_t column, int k, int a, int b, int c, int d) const noexcept {
    const int top = (4 - k) * a + k * b;
    const int bottom = (4 - k) * c + k * d;
    const int64_t offset = (column - first) * step;
    for (int i = k == 0 ? firstAtPhase0 : 0; i < count; ++i) {
      const int dy = targets[i].dy;
      targets[i].origin[offset] = static_cast<uint8_t>(((4 - dy) * top + dy * bottom + 8) >> 4);
    }
  }
};

// The interior loops of the 2x kernels at spacing 2 with a fixed column step: every value is
// a function of the source columns alone, so the loops carry nothing from one group to the next
// and the compilers vectorise them. n groups from the sample column at the pointer.
template <int64_t kStep>
void sampleRowMidpoints2(uint8_t *p, int64_t n) noexcept {
  for (int64_t k = 0; k < n; ++k) {
    p[(2 * k + 1) * kStep] = mean2(p[2 * k * kStep], p[(2 * k + 2) * kStep]);
  }
}

template <int64_t kStep>
void midRowGroups2(uint8_t *__restrict d, const uint8_t *__restrict a, const uint8_t *__restrict b,
                   int64_t n) noexcept {
  for (int64_t k = 0; k < n; ++k) {
    const int64_t x = 2 * k * kStep;
    d[x + kStep] = mean4(a[x], b[x], a[x + 2 * kStep], b[x + 2 * kStep]);
    d[x + 2 * kStep] = mean2(a[x + 2 * kStep], b[x + 2 * kStep]);
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The loops above gather and scatter bytes one by one (at a column step of 1 the compilers
// vectorise the arithmetic but still store byte by byte). These work on whole 16-byte spans of
// the row instead and keep the bytes they must not change by masks. A group (sample column to
// sample column) is kStep x kSpacing bytes; a block is the 48 or 16 bytes after which the
// pattern repeats, kSpans spans of 16. kWidth 1 fills one component (the one at the pointer),
// 3 the three components of interleaved pixels. Nothing before the pointer or after the last
// group's sample is read or written; the rest of the groups goes to the plain loops.
#define IR_PCD_ROW_SPANS 1

struct alignas(16) MaskBytes {
  uint8_t byte[16];
};

// Bytes `first` + j of a block (j in 0..15) whose offset within their group lies in
// [phase, phase + width).
constexpr MaskBytes offsetMask(int first, int group, int phase, int width) noexcept {
  MaskBytes m{};
  for (int j = 0; j < 16; ++j) {
    const int at = (first + j) % group;
    m.byte[j] = at >= phase && at < phase + width ? uint8_t{0xFF} : uint8_t{0};
  }
  return m;
}

template <int kStep, int kSpacing>
struct SpanGeometry {
  static constexpr int kGroup = kStep * kSpacing;      // bytes from sample to sample
  static constexpr int kHalf = kGroup / 2;             // bytes from sample to midpoint
  static constexpr int kBlock = kStep == 3 ? 48 : 16;  // a multiple of the group and of 16
  static constexpr int kSpans = kBlock / 16;
  static constexpr int kGroupsPerBlock = kBlock / kGroup;
  static_assert(kBlock % kGroup == 0 && kHalf < 16);
};

// The masks of a block's spans, the block starting `first` bytes after a sample: midpoint bytes
// and sample bytes of the components filled.
template <int kStep, int kSpacing, int kWidth, int kFirst>
struct SpanMaskBytes {
  using G = SpanGeometry<kStep, kSpacing>;
  static constexpr MaskBytes mid[3] = {offsetMask(kFirst, G::kGroup, G::kHalf, kWidth),
                                       offsetMask(kFirst + 16, G::kGroup, G::kHalf, kWidth),
                                       offsetMask(kFirst + 32, G::kGroup, G::kHalf, kWidth)};
  static constexpr MaskBytes sample[3] = {offsetMask(kFirst, G::kGroup, 0, kWidth),
                                          offsetMask(kFirst + 16, G::kGroup, 0, kWidth),
                                          offsetMask(kFirst + 32, G::kGroup, 0, kWidth)};
};

inline __m128i load16(const uint8_t *p) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

inline __m128i loadMask(const MaskBytes &m) noexcept {
  return _mm_load_si128(reinterpret_cast<const __m128i *>(m.byte));
}

inline __m128i select(__m128i mask, __m128i yes, __m128i no) noexcept {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// The rounded mean of four from rounded means of two: with x and y the means of the pairs, the
// mean of x and y is one too high exactly when x + y is odd and either pair was rounded up.
inline __m128i mean4Bytes(__m128i p, __m128i q, __m128i r, __m128i t) noexcept {
  const __m128i one = _mm_set1_epi8(1);
  const __m128i x = _mm_avg_epu8(p, q);
  const __m128i y = _mm_avg_epu8(r, t);
  const __m128i roundedUp = _mm_or_si128(_mm_xor_si128(p, q), _mm_xor_si128(r, t));
  const __m128i high = _mm_and_si128(_mm_and_si128(_mm_xor_si128(x, y), roundedUp), one);
  return _mm_sub_epi8(_mm_avg_epu8(x, y), high);
}

// In place, spans from the sample at the pointer: every span is loaded once, before the store
// of the span behind it, and the neighbours' bytes come from the spans held in registers (a
// load that overlapped a store just made would wait for it). Only sample bytes are taken from
// them, and those stay as they were. A block also loads the span after it, so it is done only
// while that span lies before the last group's sample. Returns the groups done.
template <int kStep, int kSpacing, int kWidth>
int64_t sampleRowSpans(uint8_t *p, int64_t n) noexcept {
  using G = SpanGeometry<kStep, kSpacing>;
  using M = SpanMaskBytes<kStep, kSpacing, kWidth, 0>;
  constexpr int kH = G::kHalf;
  __m128i mid[G::kSpans];
  for (int v = 0; v < G::kSpans; ++v) mid[v] = loadMask(M::mid[v]);
  const int64_t lastSample = n * G::kGroup;
  if (G::kBlock + 15 > lastSample) return 0;  // not one block: nothing is read
  __m128i previous = _mm_setzero_si128();     // no midpoint of span 0 reaches before it
  __m128i cur = load16(p);
  int64_t at = 0;
  for (; at + G::kBlock + 15 <= lastSample; at += G::kBlock) {
    for (int v = 0; v < G::kSpans; ++v) {
      uint8_t *span = p + at + 16 * v;
      const __m128i next = load16(span + 16);
      const __m128i left = _mm_or_si128(_mm_slli_si128(cur, kH), _mm_srli_si128(previous, 16 - kH));
      const __m128i right = _mm_or_si128(_mm_srli_si128(cur, kH), _mm_slli_si128(next, 16 - kH));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(span),
                       select(mid[v], _mm_avg_epu8(left, right), cur));
      previous = cur;
      cur = next;
    }
  }
  return at / G::kGroup;
}

// Not in place, spans from the first midpoint after the pointer, so that the loads half a group
// to the left start at the sample: each group's midpoint and its right sample.
template <int kStep, int kSpacing, int kWidth>
int64_t midRowSpans(uint8_t *__restrict d, const uint8_t *__restrict a, const uint8_t *__restrict b,
                    int64_t n) noexcept {
  using G = SpanGeometry<kStep, kSpacing>;
  constexpr int kH = G::kHalf;
  using M = SpanMaskBytes<kStep, kSpacing, kWidth, kH>;
  __m128i mid[G::kSpans], sample[G::kSpans];
  for (int v = 0; v < G::kSpans; ++v) {
    mid[v] = loadMask(M::mid[v]);
    sample[v] = loadMask(M::sample[v]);
  }
  const int64_t lastSample = n * G::kGroup;
  int64_t block = 0;
  for (; block + G::kBlock + 2 * kH - 1 <= lastSample; block += G::kBlock) {
    for (int v = 0; v < G::kSpans; ++v) {
      const int64_t at = block + kH + 16 * v;
      const __m128i four = mean4Bytes(load16(a + at - kH), load16(b + at - kH), load16(a + at + kH),
                                      load16(b + at + kH));
      const __m128i pair = _mm_avg_epu8(load16(a + at), load16(b + at));
      // At spacing 2 with every component filled, each byte is a midpoint or a sample byte.
      constexpr bool kEveryByte = 2 * kWidth == G::kGroup;
      const __m128i rest = kEveryByte ? pair : select(sample[v], pair, load16(d + at));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(d + at), select(mid[v], four, rest));
    }
  }
  return block / G::kGroup;
}

// A sample row and the midpoint row below it, both at spacing 2 on interleaved pixels, in one
// walk: each span of the sample row `a` and of the sample row below, `b`, is loaded once and
// its neighbours half a group away are cut from the spans held in registers. The sample row's
// span at P takes its midpoints in place; the midpoint row's span at P + 3 (as midRowSpans) is
// formed from the same registers. A block also loads the spans after it, so it is done only
// while those lie before the last group's sample. Returns the groups done in both rows.
using PairGeometry = SpanGeometry<3, 2>;
using PairSampleMasks = SpanMaskBytes<3, 2, 3, 0>;
using PairMidMasks = SpanMaskBytes<3, 2, 3, 3>;

__attribute__((target("ssse3"))) int64_t rowPairSpans(uint8_t *__restrict d, uint8_t *__restrict a,
                                                      const uint8_t *__restrict b,
                                                      int64_t n) noexcept {
  constexpr int kBlock = PairGeometry::kBlock;
  const int64_t lastSample = n * PairGeometry::kGroup;
  if (kBlock + 15 > lastSample) return 0;
  __m128i sampleMask[3], midMask[3];
  for (int v = 0; v < 3; ++v) {
    sampleMask[v] = loadMask(PairSampleMasks::mid[v]);
    midMask[v] = loadMask(PairMidMasks::mid[v]);
  }
  __m128i previous = _mm_setzero_si128();  // no midpoint of span 0 reaches before it
  __m128i cur = load16(a), below = load16(b);
  int64_t at = 0;
  for (; at + kBlock + 15 <= lastSample; at += kBlock) {
    for (int v = 0; v < 3; ++v) {
      const int64_t p = at + 16 * v;
      const __m128i next = load16(a + p + 16), nextBelow = load16(b + p + 16);
      const __m128i right = _mm_alignr_epi8(next, cur, 3);
      const __m128i left = _mm_alignr_epi8(cur, previous, 13);
      const __m128i four = mean4Bytes(cur, below, _mm_alignr_epi8(next, cur, 6),
                                      _mm_alignr_epi8(nextBelow, below, 6));
      const __m128i pair = _mm_avg_epu8(right, _mm_alignr_epi8(nextBelow, below, 3));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(d + p + 3), select(midMask[v], four, pair));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(a + p),
                       select(sampleMask[v], _mm_avg_epu8(left, right), cur));
      previous = cur;
      cur = next;
      below = nextBelow;
    }
  }
  return at / PairGeometry::kGroup;
}

// The same with 32-byte spans: a block of 96 bytes (16 groups) in three spans. The byte
// shifts of AVX2 stay inside 16-byte lanes, so a span's neighbours are cut from the span and
// the 16-byte halves either side of it.
struct alignas(32) WideMaskBytes {
  uint8_t byte[32];
};

constexpr WideMaskBytes wideOffsetMask(int first, int phase) noexcept {
  WideMaskBytes m{};
  const MaskBytes low = offsetMask(first, 6, phase, 3), high = offsetMask(first + 16, 6, phase, 3);
  for (int j = 0; j < 16; ++j) {
    m.byte[j] = low.byte[j];
    m.byte[16 + j] = high.byte[j];
  }
  return m;
}

struct WidePairMasks {
  static constexpr WideMaskBytes sample[3] = {wideOffsetMask(0, 3), wideOffsetMask(32, 3),
                                              wideOffsetMask(64, 3)};
  static constexpr WideMaskBytes mid[3] = {wideOffsetMask(3, 3), wideOffsetMask(35, 3),
                                           wideOffsetMask(67, 3)};
};

__attribute__((target("avx2"))) inline __m256i load32(const uint8_t *p) noexcept {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

__attribute__((target("avx2"))) inline __m256i select32(__m256i mask, __m256i yes,
                                                        __m256i no) noexcept {
  return _mm256_blendv_epi8(no, yes, mask);
}

// Bytes k to k + 31 of the 64 bytes cur, next.
template <int k>
__attribute__((target("avx2"))) inline __m256i ahead(__m256i cur, __m256i next) noexcept {
  return _mm256_alignr_epi8(_mm256_permute2x128_si256(cur, next, 0x21), cur, k);
}

// Bytes -k to 31 - k of cur, the bytes before it from previous.
template <int k>
__attribute__((target("avx2"))) inline __m256i behind(__m256i previous, __m256i cur) noexcept {
  return _mm256_alignr_epi8(cur, _mm256_permute2x128_si256(previous, cur, 0x21), 16 - k);
}

__attribute__((target("avx2"))) inline __m256i mean4Wide(__m256i p, __m256i q, __m256i r,
                                                         __m256i t) noexcept {
  const __m256i one = _mm256_set1_epi8(1);
  const __m256i x = _mm256_avg_epu8(p, q);
  const __m256i y = _mm256_avg_epu8(r, t);
  const __m256i roundedUp = _mm256_or_si256(_mm256_xor_si256(p, q), _mm256_xor_si256(r, t));
  const __m256i high = _mm256_and_si256(_mm256_and_si256(_mm256_xor_si256(x, y), roundedUp), one);
  return _mm256_sub_epi8(_mm256_avg_epu8(x, y), high);
}

__attribute__((target("avx2"))) int64_t rowPairSpansWide(uint8_t *__restrict d,
                                                         uint8_t *__restrict a,
                                                         const uint8_t *__restrict b,
                                                         int64_t n) noexcept {
  constexpr int kBlock = 96;
  const int64_t lastSample = n * PairGeometry::kGroup;
  if (kBlock + 31 > lastSample) return 0;
  __m256i sampleMask[3], midMask[3];
  for (int v = 0; v < 3; ++v) {
    sampleMask[v] =
        _mm256_load_si256(reinterpret_cast<const __m256i *>(WidePairMasks::sample[v].byte));
    midMask[v] = _mm256_load_si256(reinterpret_cast<const __m256i *>(WidePairMasks::mid[v].byte));
  }
  __m256i previous = _mm256_setzero_si256();
  __m256i cur = load32(a), below = load32(b);
  int64_t at = 0;
  for (; at + kBlock + 31 <= lastSample; at += kBlock) {
    for (int v = 0; v < 3; ++v) {
      const int64_t p = at + 32 * v;
      const __m256i next = load32(a + p + 32), nextBelow = load32(b + p + 32);
      const __m256i right = ahead<3>(cur, next);
      const __m256i left = behind<3>(previous, cur);
      const __m256i four = mean4Wide(cur, below, ahead<6>(cur, next), ahead<6>(below, nextBelow));
      const __m256i pair = _mm256_avg_epu8(right, ahead<3>(below, nextBelow));
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + p + 3), select32(midMask[v], four, pair));
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(a + p),
                          select32(sampleMask[v], _mm256_avg_epu8(left, right), cur));
      previous = cur;
      cur = next;
      below = nextBelow;
    }
  }
  return at / PairGeometry::kGroup;
}
#endif

// How a 2x kernel's interior (the groups between its first and last sample columns) is done:
// by the plain loop, by the fast loops, or already, by a kernel that did all three components
// of interleaved pixels at once.
enum class Interior { kPlain, kFast, kDone };

// Groups of the main loops, from sample column `sample` while the next sample is in range.
int64_t interiorGroups(int64_t sample, int64_t end, int64_t s) noexcept {
  return end - 1 >= sample ? (end - 1 - sample) / s : 0;
}

// The spans of one component (kWidth 1) at a column step of 1 or 3 and spacing 2 or 4; the
// groups done.
// (At spacing 4 and a column step of 3 one byte in twelve is filled: the spans gained too
// little to keep there.)
template <int kSpacing>
int64_t sampleRowSpansFor(PlaneRow p, int64_t sample, int64_t n) noexcept {
#ifdef IR_PCD_ROW_SPANS
  if (p.step == 1) return sampleRowSpans<1, kSpacing, 1>(&p[sample], n);
  if constexpr (kSpacing == 4) {
    return 0;
  } else {
    return sampleRowSpans<3, kSpacing, 1>(&p[sample], n);
  }
#else
  (void)p, (void)sample, (void)n;
  return 0;
#endif
}

// At spacing 4 and a column step of 3 two bytes of a group's twelve are filled; since the
// Base build fills these rows while their sample rows are still in cache, the spans win there
// too.
template <int kSpacing>
int64_t midRowSpansFor(PlaneRow d, PlaneRow a, PlaneRow b, int64_t sample, int64_t n) noexcept {
#ifdef IR_PCD_ROW_SPANS
  if (d.step == 1) return midRowSpans<1, kSpacing, 1>(&d[sample], &a[sample], &b[sample], n);
  return midRowSpans<3, kSpacing, 1>(&d[sample], &a[sample], &b[sample], n);
#else
  (void)d, (void)a, (void)b, (void)sample, (void)n;
  return 0;
#endif
}

// The interior midpoints of a sample row by the fast loops; the groups done, 0 when the row's
// step or spacing has none. At spacing 4 the plain loop of the caller does the groups after
// the spans.
int64_t sampleRowInterior(PlaneRow p, int64_t sample, int64_t end, int64_t s) noexcept {
  if ((s != 2 && s != 4) || (p.step != 1 && p.step != 3)) return 0;
  const int64_t n = interiorGroups(sample, end, s);
  if (s == 4) return sampleRowSpansFor<4>(p, sample, n);
  const int64_t done = sampleRowSpansFor<2>(p, sample, n);
  if (p.step == 1) {
    sampleRowMidpoints2<1>(&p[sample + 2 * done], n - done);
  } else {
    sampleRowMidpoints2<3>(&p[sample + 2 * done], n - done);
  }
  return n;
}

int64_t midRowInterior(PlaneRow d, PlaneRow a, PlaneRow b, int64_t sample, int64_t end,
                       int64_t s) noexcept {
  // In place, a source column would be read after the destination overwrote it.
  if ((s != 2 && s != 4) || d.step != a.step || d.step != b.step || (d.step != 1 && d.step != 3) ||
      &d[sample] == &a[sample] || &d[sample] == &b[sample]) {
    return 0;
  }
  const int64_t n = interiorGroups(sample, end, s);
  if (s == 4) return midRowSpansFor<4>(d, a, b, sample, n);
  const int64_t done = midRowSpansFor<2>(d, a, b, sample, n);
  const int64_t x = sample + 2 * done;
  if (d.step == 1) {
    midRowGroups2<1>(&d[x], &a[x], &b[x], n - done);
  } else {
    midRowGroups2<3>(&d[x], &a[x], &b[x], n - done);
  }
  return n;
}

template <Interior kInterior>
void sampleRow(PlaneRow p, int64_t start, int64_t end, int spacing) noexcept {
  if (end <= start) return;
  const int64_t s = spacing;
  const int64_t h = s / 2;
  int64_t x = start;
  if (s == 8 && floorMod(start, 4) != 0) {
    // Columns between a midpoint and the next sample take the mean of the sample repeated at
    // start and that next sample; those before the midpoint belong to the finer level.
    const int64_t n = 4 - floorMod(start, 4);
    if (floorMod(start, 8) > 4) {
      const int own = p[start];
      const uint8_t v = mean2(own, start + n < end ? p[start + n] : own);
      for (int64_t i = start; i < std::min(start + n, end); ++i) p[i] = v;
    }
    x = start + n;
  } else if (s == 4 && floorMod(start, 2) != 0) {
    if (floorMod(start, 4) == 3) {
      const int own = p[start];
      p[start] = mean2(own, start + 1 < end ? p[start + 1] : own);
    }
    x = start + 1;
  }
  if (x >= end) return;

  int64_t sample = x;
  if (floorMod(x, s) == h) {
    // A first midpoint has no left sample: its own value stands in. Alone in the range it has
    // neither sample and stays as it is.
    if (x + h < end) p[x] = mean2(p[x], p[x + h]);
    sample = x + h;
    if (sample >= end) return;
  }
  if constexpr (kInterior == Interior::kFast) sample += s * sampleRowInterior(p, sample, end, s);
  if constexpr (kInterior == Interior::kDone) sample += s * interiorGroups(sample, end, s);
  int left = p[sample];
  for (; sample + s < end; sample += s) {
    const int right = p[sample + s];
    p[sample + h] = mean2(left, right);
    left = right;
  }
  // `sample` is the last sample column of the range.
  if (sample + h < end) {
    // The last midpoint has no right sample: its own value stands in; columns after it wait
    // for the finer level.
    p[sample + h] = mean2(left, p[sample + h]);
  } else if (sample + 1 < end) {
    if (s == 4) {
      p[sample + 1] = mean2(left, p[sample + 1]);
    } else {
      const uint8_t v = mean2(left, p[sample + 1]);
      for (int64_t i = sample + 1; i < end; ++i) p[i] = v;
    }
  }
}

template <Interior kInterior>
void midRow(PlaneRow d, PlaneRow a, PlaneRow b, int64_t start, int64_t end, int spacing) noexcept {
  if (end <= start) return;
  const int64_t s = spacing;
  const int64_t h = s / 2;
  int64_t x = start;
  if (s == 8 && floorMod(start, 4) != 0) {
    const int64_t n = 4 - floorMod(start, 4);
    const int a0 = a[start];
    const int b0 = b[start];
    uint8_t v = mean2(a0, b0);
    if (floorMod(start, 8) > 4 && start + n < end) v = mean4(a0, b0, a[start + n], b[start + n]);
    for (int64_t i = start; i < std::min(start + n, end); ++i) d[i] = v;
    x = start + n;
  } else if (s == 4 && floorMod(start, 2) != 0) {
    const int a0 = a[start];
    const int b0 = b[start];
    if (floorMod(start, 4) == 3) {
      const int a1 = start + 1 < end ? a[start + 1] : a0;
      const int b1 = start + 1 < end ? b[start + 1] : b0;
      d[start] = static_cast<uint8_t>((a0 + b0 + a1 + b1) >> 2);  // no rounding term here
    } else {
      d[start] = mean2(a0, b0);
    }
    x = start + 1;
  }
  if (x >= end) return;

  // Trailing columns after the last multiple of h share one value computed from that column
  // and the next; `lastIsSample` tells which formula applies.
  const auto fillTrailing = [&](int64_t last, bool lastIsSample, int aLast, int bLast) {
    if (last + 1 >= end) return;
    const int a1 = a[last + 1];
    const int b1 = b[last + 1];
    const uint8_t v = lastIsSample ? mean4(aLast, bLast, a1, b1) : mean2(a1, b1);
    for (int64_t i = last + 1; i < end; ++i) d[i] = v;
  };

  int64_t sample = x;
  if (floorMod(x, s) == h) {
    const int a0 = a[x];
    const int b0 = b[x];
    if (x + h < end) {
      d[x] = mean4(a0, b0, a[x + h], b[x + h]);
    } else {
      d[x] = mean2(a0, b0);  // neither sample in the range: its own column stands in for both
      fillTrailing(x, false, a0, b0);
      return;
    }
    sample = x + h;
  }
  int aLeft = a[sample];
  int bLeft = b[sample];
  d[sample] = mean2(aLeft, bLeft);
  if constexpr (kInterior != Interior::kPlain) {
    const int64_t groups = kInterior == Interior::kFast ? midRowInterior(d, a, b, sample, end, s)
                                                        : interiorGroups(sample, end, s);
    if (groups > 0) {
      sample += s * groups;  // not in place: the sources are as they were
      aLeft = a[sample];
      bLeft = b[sample];
    }
  }
  for (; sample + s < end; sample += s) {
    const int aRight = a[sample + s];
    const int bRight = b[sample + s];
    d[sample + h] = mean4(aLeft, bLeft, aRight, bRight);
    d[sample + s] = mean2(aRight, bRight);
    aLeft = aRight;
    bLeft = bRight;
  }
  if (sample + h < end) {
    const int64_t mid = sample + h;
    const int aMid = a[mid];
    const int bMid = b[mid];
    fillTrailing(mid, false, aMid, bMid);
    d[mid] = mean4(aLeft, bLeft, aMid, bMid);
  } else {
    fillTrailing(sample, true, aLeft, bLeft);
  }
}

// The three components of interleaved pixels at spacing 2, `p` at component 0 of column
// start: the interior of all three at once (whole 16-byte spans fill every byte of a group),
// then each component's edges. Their interiors start at the same sample column, the first
// even one.
void sampleRowsInterleaved(uint8_t *p, int64_t start, int64_t end) noexcept {
  const int64_t sample = start + floorMod(start, 2);
  if (sample < end) {
    uint8_t *const first = p + 3 * (sample - start);
    const int64_t n = interiorGroups(sample, end, 2);
    int64_t done = 0;
#ifdef IR_PCD_ROW_SPANS
    done = sampleRowSpans<3, 2, 3>(first, n);
#endif
    for (int k = 0; k < 3; ++k) sampleRowMidpoints2<3>(first + k + 6 * done, n - done);
  }
  for (int k = 0; k < 3; ++k) sampleRow<Interior::kDone>(PlaneRow{p + k, 3, start}, start, end, 2);
}

void midRowsInterleaved(uint8_t *d, const uint8_t *a, const uint8_t *b, int64_t start,
                        int64_t end) noexcept {
  // A midpoint start column alone in the range ends the row before any interior.
  const int64_t sample = start + floorMod(start, 2);
  if (sample < end) {
    const int64_t offset = 3 * (sample - start);
    const int64_t n = interiorGroups(sample, end, 2);
    int64_t done = 0;
#ifdef IR_PCD_ROW_SPANS
    done = midRowSpans<3, 2, 3>(d + offset, a + offset, b + offset, n);
#endif
    const int64_t x = offset + 6 * done;
    for (int k = 0; k < 3; ++k) midRowGroups2<3>(d + x + k, a + x + k, b + x + k, n - done);
  }
  for (int k = 0; k < 3; ++k) {
    midRow<Interior::kDone>(PlaneRow{d + k, 3, start},
                            PlaneRow{const_cast<uint8_t *>(a) + k, 3, start},
                            PlaneRow{const_cast<uint8_t *>(b) + k, 3, start}, start, end, 2);
  }
}

// The interior of both rows of a pair by the spans of the given level, the rest of it by the
// plain loops of each component, then the edges: the midpoint row's first, since they read
// columns of the sample row that its own edges change.
void rowPairInterleaved(RowPairLevel level, uint8_t *d, uint8_t *a, const uint8_t *b, int64_t start,
                        int64_t end) noexcept {
  const int64_t sample = start + floorMod(start, 2);
  if (sample < end) {
    const int64_t offset = 3 * (sample - start);
    const int64_t n = interiorGroups(sample, end, 2);
    int64_t done = 0;
#ifdef IR_PCD_ROW_SPANS
    if (level == RowPairLevel::kWide) {
      done = rowPairSpansWide(d + offset, a + offset, b + offset, n);
    } else if (level == RowPairLevel::kNarrow) {
      done = rowPairSpans(d + offset, a + offset, b + offset, n);
    }
#endif
    const int64_t x = offset + 6 * done;
    for (int k = 0; k < 3; ++k) {
      midRowGroups2<3>(d + x + k, a + x + k, b + x + k, n - done);
      sampleRowMidpoints2<3>(a + x + k, n - done);
    }
  }
  for (int k = 0; k < 3; ++k) {
    midRow<Interior::kDone>(PlaneRow{d + k, 3, start}, PlaneRow{a + k, 3, start},
                            PlaneRow{const_cast<uint8_t *>(b) + k, 3, start}, start, end, 2);
  }
  for (int k = 0; k < 3; ++k) sampleRow<Interior::kDone>(PlaneRow{a + k, 3, start}, start, end, 2);
}

#ifdef IR_PCD_ROW_SPANS
// The whole 4x band four groups at a time: the 16 values of a band row (group i, phase k at
// m = 4i + k) are computed together in 16-bit lanes, then spread by byte shuffles to their
// bytes, kSpread = u x column step apart, and merged into whole 16-byte spans of the row; the
// bytes between them, and row 0 at the sample columns, are kept. Four groups are 16 x kSpread
// bytes, so the spans end at the fifth sample column, which stays as it is.
template <int kSpread>
struct BandSpreadBytes {
  static constexpr MaskBytes make(int v, int what) noexcept {
    MaskBytes m{};
    for (int j = 0; j < 16; ++j) {
      const int at = 16 * v + j;
      const int value = at / kSpread;
      const bool written = at % kSpread == 0 && (what != 2 || value % 4 != 0);
      m.byte[j] = what == 0 ? (written ? static_cast<uint8_t>(value) : uint8_t{0x80})
                            : (written ? uint8_t{0xFF} : uint8_t{0});
    }
    return m;
  }
  static constexpr auto table(int what) noexcept {
    struct Spans {
      MaskBytes span[static_cast<size_t>(kSpread)];
    } t{};
    for (int v = 0; v < kSpread; ++v) t.span[static_cast<size_t>(v)] = make(v, what);
    return t;
  }
  static constexpr auto shuffle = table(0);  // value m to its byte
  static constexpr auto placed = table(1);   // the bytes written in band rows 1 to 3
  static constexpr auto placed0 = table(2);  // in band row 0: not the sample columns
};

// Up to n groups from the sample column at `upper` and `lower` (rows[] at the same column);
// the groups done, a multiple of four.
template <int kSpread>
__attribute__((target("ssse3"))) int64_t bandSpans(const uint8_t *upper, const uint8_t *lower,
                                                   uint8_t *const rows[4], int64_t n) noexcept {
  using B = BandSpreadBytes<kSpread>;
  constexpr int64_t kGroupBytes = 4 * kSpread;
  const __m128i phase = _mm_setr_epi16(0, 1, 2, 3, 0, 1, 2, 3);
  const __m128i eight = _mm_set1_epi16(8);
  // top = (4 - k) a + k b for two groups: a of group j in lanes 4j to 4j + 3.
  const auto side = [&](const uint8_t *row, int64_t i, int j) {
    const int first = row[(i + j) * kGroupBytes];
    const int second = row[(i + j + 1) * kGroupBytes];
    const int third = row[(i + j + 2) * kGroupBytes];
    const __m128i a = _mm_setr_epi16(static_cast<int16_t>(first), static_cast<int16_t>(first),
                                     static_cast<int16_t>(first), static_cast<int16_t>(first),
                                     static_cast<int16_t>(second), static_cast<int16_t>(second),
                                     static_cast<int16_t>(second), static_cast<int16_t>(second));
    const __m128i b = _mm_setr_epi16(static_cast<int16_t>(second), static_cast<int16_t>(second),
                                     static_cast<int16_t>(second), static_cast<int16_t>(second),
                                     static_cast<int16_t>(third), static_cast<int16_t>(third),
                                     static_cast<int16_t>(third), static_cast<int16_t>(third));
    return _mm_add_epi16(_mm_slli_epi16(a, 2), _mm_mullo_epi16(phase, _mm_sub_epi16(b, a)));
  };
  const auto rowValues = [&](__m128i top, __m128i bottom, int dy) {
    const __m128i sum =
        _mm_add_epi16(_mm_mullo_epi16(top, _mm_set1_epi16(static_cast<int16_t>(4 - dy))),
                      _mm_mullo_epi16(bottom, _mm_set1_epi16(static_cast<int16_t>(dy))));
    return _mm_srli_epi16(_mm_add_epi16(sum, eight), 4);
  };
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i top0 = side(upper, i, 0), top1 = side(upper, i, 2);
    const __m128i bottom0 = side(lower, i, 0), bottom1 = side(lower, i, 2);
    for (int dy = 0; dy < 4; ++dy) {
      const __m128i values =
          _mm_packus_epi16(rowValues(top0, bottom0, dy), rowValues(top1, bottom1, dy));
      uint8_t *row = rows[dy] + i * kGroupBytes;
      for (int v = 0; v < kSpread; ++v) {
        auto *at = reinterpret_cast<__m128i *>(row + 16 * v);
        const __m128i spread = _mm_shuffle_epi8(
            values, _mm_load_si128(reinterpret_cast<const __m128i *>(B::shuffle.span[v].byte)));
        const MaskBytes &mask = dy == 0 ? B::placed0.span[v] : B::placed.span[v];
        _mm_storeu_si128(at, select(_mm_load_si128(reinterpret_cast<const __m128i *>(mask.byte)),
                                    spread, _mm_loadu_si128(at)));
      }
    }
  }
  return i;
}

// The whole 4x band of both chroma components of interleaved pixels at unit 2 (component 1 at
// the pointers, component 2 the byte after it) four groups at a time: the values of a group
// are formed in 16-bit lanes for the two components side by side from one 16-bit load of each
// sample, packed to pairs (value 2m + c is component c of band column m) and spread by byte
// shuffles to the pair of bytes every 6, so that each 16-byte span of a band row is read and
// written once for both components. The groups done, a multiple of four.
struct PairBandSpans {
  static constexpr int kSpread = 6;
  MaskBytes span[kSpread];
};

// what: 0 and 1 the shuffles of the low (values 0-15) and high (16-31) pairs; 2 the bytes
// written in band rows 1 to 3, 3 those of row 0 (not the sample columns).
constexpr PairBandSpans pairBandTable(int what) noexcept {
  PairBandSpans t{};
  for (int v = 0; v < PairBandSpans::kSpread; ++v) {
    for (int j = 0; j < 16; ++j) {
      const int at = 16 * v + j;
      const int column = at / PairBandSpans::kSpread, c = at % PairBandSpans::kSpread;
      const int value = 2 * column + c;
      const bool pair = c < 2;
      uint8_t &m = t.span[v].byte[j];
      if (what == 0 || what == 1) {
        const bool here = pair && (value >= 16) == (what == 1);
        m = here ? static_cast<uint8_t>(value % 16) : uint8_t{0x80};
      } else {
        m = pair && (what == 2 || column % 4 != 0) ? uint8_t{0xFF} : uint8_t{0};
      }
    }
  }
  return t;
}

constexpr PairBandSpans kPairBandLow = pairBandTable(0);
constexpr PairBandSpans kPairBandHigh = pairBandTable(1);
constexpr PairBandSpans kPairBandPlaced = pairBandTable(2);
constexpr PairBandSpans kPairBandPlaced0 = pairBandTable(3);

__attribute__((target("ssse3"))) int64_t pairBandSpans(const uint8_t *upper, const uint8_t *lower,
                                                       uint8_t *const rows[4], int64_t n) noexcept {
  constexpr int kSpread = PairBandSpans::kSpread;
  constexpr int64_t kGroupBytes = 4 * kSpread;
  const __m128i phase = _mm_setr_epi16(0, 0, 1, 1, 2, 2, 3, 3);
  const __m128i eight = _mm_set1_epi16(8);
  const __m128i zero = _mm_setzero_si128();
  // Both components of a sample, zero-extended and repeated over the four phases.
  const auto sample = [&](const uint8_t *row, int64_t group) {
    uint16_t word;
    __builtin_memcpy(&word, row + group * kGroupBytes, sizeof word);
    return _mm_unpacklo_epi8(_mm_set1_epi16(static_cast<int16_t>(word)), zero);
  };
  // (4 - k) a + k b for the group from sample a to sample b, phases k = 0 to 3.
  const auto side = [&](__m128i a, __m128i b) {
    return _mm_add_epi16(_mm_slli_epi16(a, 2), _mm_mullo_epi16(phase, _mm_sub_epi16(b, a)));
  };
  const auto rowValues = [&](__m128i top, __m128i bottom, int dy) {
    const __m128i sum =
        _mm_add_epi16(_mm_mullo_epi16(top, _mm_set1_epi16(static_cast<int16_t>(4 - dy))),
                      _mm_mullo_epi16(bottom, _mm_set1_epi16(static_cast<int16_t>(dy))));
    return _mm_srli_epi16(_mm_add_epi16(sum, eight), 4);
  };
  __m128i shuffleLow[kSpread], shuffleHigh[kSpread];
  for (int v = 0; v < kSpread; ++v) {
    shuffleLow[v] = loadMask(kPairBandLow.span[v]);
    shuffleHigh[v] = loadMask(kPairBandHigh.span[v]);
  }
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i up[5], down[5];
    for (int j = 0; j < 5; ++j) {
      up[j] = sample(upper, i + j);
      down[j] = sample(lower, i + j);
    }
    __m128i top[4], bottom[4];
    for (int j = 0; j < 4; ++j) {
      top[j] = side(up[j], up[j + 1]);
      bottom[j] = side(down[j], down[j + 1]);
    }
    for (int dy = 0; dy < 4; ++dy) {
      const __m128i pairsLow =
          _mm_packus_epi16(rowValues(top[0], bottom[0], dy), rowValues(top[1], bottom[1], dy));
      const __m128i pairsHigh =
          _mm_packus_epi16(rowValues(top[2], bottom[2], dy), rowValues(top[3], bottom[3], dy));
      uint8_t *row = rows[dy] + i * kGroupBytes;
      for (int v = 0; v < kSpread; ++v) {
        auto *at = reinterpret_cast<__m128i *>(row + 16 * v);
        const __m128i spread = _mm_or_si128(_mm_shuffle_epi8(pairsLow, shuffleLow[v]),
                                            _mm_shuffle_epi8(pairsHigh, shuffleHigh[v]));
        const MaskBytes &mask = dy == 0 ? kPairBandPlaced0.span[v] : kPairBandPlaced.span[v];
        _mm_storeu_si128(at, select(loadMask(mask), spread, _mm_loadu_si128(at)));
      }
    }
  }
  return i;
}

// The groups bandSpans did for a unit and column step, 0 where it has no form for them or the
// processor no byte shuffles.
int64_t wholeBandSpans(const uint8_t *upper, const uint8_t *lower, uint8_t *const rows[4],
                       int64_t u, int64_t columnStep, int64_t n) noexcept {
  if (n < 4 || (columnStep != 1 && columnStep != 3) || !__builtin_cpu_supports("ssse3")) return 0;
  switch (u * columnStep) {
  case 1:
    return bandSpans<1>(upper, lower, rows, n);
  case 2:
    return bandSpans<2>(upper, lower, rows, n);
  case 3:
    return bandSpans<3>(upper, lower, rows, n);
  case 4:
    return bandSpans<4>(upper, lower, rows, n);
  case 6:
    return bandSpans<6>(upper, lower, rows, n);
  default:  // 12 (unit 4, interleaved): one byte in twelve is written, the plain loop is faster
    return 0;
  }
}
#endif

}  // namespace

void interpolateSampleRow(PlaneRow p, int64_t start, int64_t end, int spacing) noexcept {
  sampleRow<Interior::kFast>(p, start, end, spacing);
}
void interpolateSampleRowReference(PlaneRow p, int64_t start, int64_t end, int spacing) noexcept {
  sampleRow<Interior::kPlain>(p, start, end, spacing);
}
void interpolateMidRow(PlaneRow d, PlaneRow a, PlaneRow b, int64_t start, int64_t end,
                       int spacing) noexcept {
  midRow<Interior::kFast>(d, a, b, start, end, spacing);
}
void interpolateMidRowReference(PlaneRow d, PlaneRow a, PlaneRow b, int64_t start, int64_t end,
                                int spacing) noexcept {
  midRow<Interior::kPlain>(d, a, b, start, end, spacing);
}

RowPairLevel rowPairLevel() noexcept {
#ifdef IR_PCD_ROW_SPANS
  if (__builtin_cpu_supports("avx2")) return RowPairLevel::kWide;
  if (__builtin_cpu_supports("ssse3")) return RowPairLevel::kNarrow;
#endif
  return RowPairLevel::kPlain;
}

void fillRowPairInterleaved(uint8_t *midpoints, uint8_t *samples, const uint8_t *below,
                            int64_t start, int64_t end, RowPairLevel level) noexcept {
  if (end <= start) return;
#ifdef IR_PCD_ROW_SPANS
  if (level == RowPairLevel::kWide && !__builtin_cpu_supports("avx2")) level = RowPairLevel::kPlain;
  if (level == RowPairLevel::kNarrow && !__builtin_cpu_supports("ssse3")) {
    level = RowPairLevel::kPlain;
  }
#endif
  if (level == RowPairLevel::kPlain) {
    // Without byte shuffles the two rows' own span kernels are faster than the plain loops.
    midRowsInterleaved(midpoints, samples, below, start, end);
    sampleRowsInterleaved(samples, start, end);
    return;
  }
  rowPairInterleaved(level, midpoints, samples, below, start, end);
}

void fillRowPairInterleavedReference(uint8_t *midpoints, uint8_t *samples, const uint8_t *below,
                                     int64_t start, int64_t end) noexcept {
  if (end <= start) return;
  for (int k = 0; k < 3; ++k) {
    midRow<Interior::kPlain>(PlaneRow{midpoints + k, 3, start}, PlaneRow{samples + k, 3, start},
                             PlaneRow{const_cast<uint8_t *>(below) + k, 3, start}, start, end, 2);
  }
  for (int k = 0; k < 3; ++k) {
    sampleRow<Interior::kPlain>(PlaneRow{samples + k, 3, start}, start, end, 2);
  }
}

namespace {

// The first column of the interior groups of a 4x band on [start, end) with group g: start, or
// the first sample column after it; end or more when there is none.
int64_t bandInterior(int64_t start, int64_t g) noexcept {
  const int64_t x0 = roundDown(start, g);
  return x0 == start ? start : x0 + g;
}

// `doneGroups`: the whole band's first interior groups, already filled.
void fillBandWith(bool fast, const uint8_t *upper, const uint8_t *lower, const BandTarget *targets,
                  int count, int64_t columnStep, int64_t start, int64_t end, int spacing,
                  int64_t doneGroups = 0) noexcept {
  if (end <= start || count <= 0) return;
  const int64_t u = spacing / 2;
  const int64_t g = 4 * u;
  const PlaneRow up{const_cast<uint8_t *>(upper), columnStep, start};
  const PlaneRow low{const_cast<uint8_t *>(lower), columnStep, start};
  const BandColumns out{targets, count, columnStep, start, targets[0].dy == 0 ? 1 : 0};

  int64_t sample = start;
  int a = up[start];
  int c = low[start];
  const int64_t x0 = roundDown(start, g);
  if (x0 != start) {
    // Start edge: column start stands in for the left sample column.
    const int64_t s0 = x0 + g;
    const int b = s0 < end ? up[s0] : a;
    const int d = s0 < end ? low[s0] : c;
    const int64_t stop = std::min(s0, end);
    const int64_t firstMultiple = roundUp(start, u);
    const int k0 = static_cast<int>((roundDown(start, u) - x0) / u);
    for (int64_t col = start; col < std::min(firstMultiple, stop); ++col)
      out.put(col, k0, a, b, c, d);
    for (int64_t col = firstMultiple; col < stop; col += u) {
      out.put(col, static_cast<int>((col - x0) / u), a, b, c, d);
    }
    if (s0 >= end) return;
    sample = s0;
    a = b;
    c = d;
  }

  const int64_t last = roundDown(end - 1, u);
  if (count == 4 && targets[0].dy == 0 && targets[1].dy == 1 && targets[2].dy == 2 &&
      targets[3].dy == 3) {
    // The whole band, as PCDinterp4by4 asks for it: the weights fixed and the row pointers in
    // locals, which the byte stores cannot change.
    uint8_t *const r0 = targets[0].origin;
    uint8_t *const r1 = targets[1].origin;
    uint8_t *const r2 = targets[2].origin;
    uint8_t *const r3 = targets[3].origin;
    if (doneGroups > 0) {
      sample += g * doneGroups;
      a = up[sample];
      c = low[sample];
    }
#ifdef IR_PCD_ROW_SPANS
    if (fast) {
      const int64_t offset = (sample - start) * columnStep;
      uint8_t *const rows[4] = {r0 + offset, r1 + offset, r2 + offset, r3 + offset};
      sample +=
          g * wholeBandSpans(&up[sample], &low[sample], rows, u, columnStep, (last - sample) / g);
      a = up[sample];
      c = low[sample];
    }
#else
    (void)fast;
#endif
    for (; sample + g <= last; sample += g) {
      const int b = up[sample + g];
      const int d = low[sample + g];
      for (int k = 0; k < 4; ++k) {
        const int top = (4 - k) * a + k * b;
        const int bottom = (4 - k) * c + k * d;
        const int64_t offset = (sample + k * u - start) * columnStep;
        if (k != 0) r0[offset] = static_cast<uint8_t>((4 * top + 8) >> 4);
        r1[offset] = static_cast<uint8_t>((3 * top + bottom + 8) >> 4);
        r2[offset] = static_cast<uint8_t>((2 * top + 2 * bottom + 8) >> 4);
        r3[offset] = static_cast<uint8_t>((top + 3 * bottom + 8) >> 4);
      }
      a = b;
      c = d;
    }
  }
  for (; sample + g <= last; sample += g) {
    const int b = up[sample + g];
    const int d = low[sample + g];
    for (int k = 0; k < 4; ++k) out.put(sample + k * u, k, a, b, c, d);
    a = b;
    c = d;
  }

  // Tail: no right sample in the range. The first column after `sample` stands in for it and
  // the remaining phases are handed out in order.
  const int64_t multiples = (last - sample) / u;  // 0 to 3
  const bool trailing = last + 1 < end;
  int b = a;
  int d = c;
  if (multiples > 0 || trailing) {
    const int64_t substitute = multiples > 0 ? sample + u : sample + 1;
    b = up[substitute];
    d = low[substitute];
  }
  out.put(sample, 0, a, b, c, d);
  for (int k = 1; k <= multiples; ++k) out.put(sample + k * u, k, a, b, c, d);
  if (!trailing) return;
  if (multiples < 3) {
    const int k = static_cast<int>(multiples) + 1;
    for (int64_t col = last + 1; col < end; ++col) out.put(col, k, a, b, c, d);
  } else {
    for (int64_t col = last + 1; col < end; ++col) out.put(col, 0, b, b, d, d);
  }
}

}  // namespace

void fillBand(const uint8_t *upper, const uint8_t *lower, const BandTarget *targets, int count,
              int64_t columnStep, int64_t start, int64_t end, int spacing) noexcept {
  fillBandWith(true, upper, lower, targets, count, columnStep, start, end, spacing);
}

void fillBandReference(const uint8_t *upper, const uint8_t *lower, const BandTarget *targets,
                       int count, int64_t columnStep, int64_t start, int64_t end,
                       int spacing) noexcept {
  fillBandWith(false, upper, lower, targets, count, columnStep, start, end, spacing);
}

void fillChromaBandsInterleaved(uint8_t *band, int64_t rowStride, int64_t start, int64_t end,
                                int spacing, bool fast) noexcept {
  if (band == nullptr || end <= start) return;
  const int s = normalisedSpacing(spacing);
  const int64_t u = s / 2, g = 4 * u;
  const int64_t unitRows = u * rowStride;
  int64_t done = 0;
#ifdef IR_PCD_ROW_SPANS
  const int64_t sample = bandInterior(start, g);
  const int64_t last = roundDown(end - 1, u);
  if (fast && u == 2 && sample < end && (last - sample) / g >= 4 &&
      __builtin_cpu_supports("ssse3")) {
    const int64_t offset = 3 * (sample - start);
    uint8_t *const rows[4] = {band + offset, band + unitRows + offset, band + 2 * unitRows + offset,
                              band + 3 * unitRows + offset};
    done = pairBandSpans(band + offset, band + 4 * unitRows + offset, rows, (last - sample) / g);
  }
#endif
  for (int k = 0; k < 2; ++k) {
    uint8_t *const c = band + k;
    const BandTarget targets[4] = {
        {c, 0}, {c + unitRows, 1}, {c + 2 * unitRows, 2}, {c + 3 * unitRows, 3}};
    fillBandWith(fast, c, c + 4 * unitRows, targets, 4, 3, start, end, s, done);
  }
}

namespace {

// The row steps of one grid level in their order, for rows [from, to) of [top, bottom); `ops`
// fills a sample row (even) or a midpoint row from two sample rows (odd).
template <class RowOps>
void halveRows(const RowOps &ops, int64_t top, int64_t bottom, int h, int64_t from,
               int64_t to) noexcept {
  from = std::max(from, top);
  to = std::min(to, bottom);
  if (from >= to) return;
  // A source row below the rectangle is replaced by the last row inside it.
  const auto inside = [&](int64_t y) { return std::min(y, bottom - 1); };
  const auto even = [&](int64_t y) { ops.even(y); };
  const auto odd = [&](int64_t target, int64_t upper, int64_t lower) {
    ops.odd(target, upper, inside(lower));
  };
  const int64_t half = h / 2;
  const bool atTop = from == top;

  // The rows before the first sample row belong to the band that starts at the top.
  int64_t y = top;
  if (h == 4 && floorMod(top, 2) != 0) {
    if (atTop) {
      if (floorMod(top, 4) == 1) {
        even(top);
      } else {
        odd(top, top, top + 1);
      }
    }
    y = top + 1;
  }
  if (y >= bottom) return;
  if (floorMod(y, h) == half) {
    if (atTop) odd(y, y, y + half);  // the row stands in for its missing upper sample row
    y += half;
    if (y >= bottom) return;
  }
  // Each step fills the sample row y and the midpoint row below it, reading row y + h as it
  // stood before its own step: a later band starts on a sample row and has not touched it yet.
  if (!atTop) y = from;
  for (; y < bottom - h; y += h) {
    if (y >= to) return;
    ops.pair(y + half, y, y + h);
  }
  if (to < bottom) return;
  const int64_t t = bottom - y - 1;  // rows after y, 0 to h - 1
  if (h == 4 && floorMod(t, 2) != 0) {
    if (floorMod(t, 4) == 1) {
      odd(y + 1, y, y + 1);
    } else {
      even(y + 3);
    }
  }
  if (t >= half) odd(y + half, y, y + half);  // the last midpoint row stands in below
  even(y);
}

// One plane: rows rowStep apart, columns columnStep apart.
struct PlaneRowOps {
  uint8_t *plane;
  int64_t columnStep, rowStep, top, left, right;
  int h;

  PlaneRow row(int64_t y) const noexcept {
    return PlaneRow{plane + (y - top) * rowStep, columnStep, left};
  }
  void even(int64_t y) const noexcept { interpolateSampleRow(row(y), left, right, h); }
  void odd(int64_t target, int64_t upper, int64_t lower) const noexcept {
    interpolateMidRow(row(target), row(upper), row(lower), left, right, h);
  }
  // The midpoint row between two sample rows, then the upper sample row.
  void pair(int64_t target, int64_t upper, int64_t lower) const noexcept {
    odd(target, upper, lower);
    even(upper);
  }
};

// Three interleaved components: at spacing 2 all three at once, except the midpoint rows that
// stand in for a sample row (the destination is a source there).
struct InterleavedRowOps {
  PlaneRowOps component[3];

  uint8_t *row(int64_t y) const noexcept { return component[0].row(y).origin; }
  void even(int64_t y) const noexcept {
    if (component[0].h != 2) {
      for (const PlaneRowOps &c : component) c.even(y);
      return;
    }
    sampleRowsInterleaved(row(y), component[0].left, component[0].right);
  }
  void odd(int64_t target, int64_t upper, int64_t lower) const noexcept {
    if (component[0].h != 2 || target == upper || target == lower) {
      for (const PlaneRowOps &c : component) c.odd(target, upper, lower);
      return;
    }
    midRowsInterleaved(row(target), row(upper), row(lower), component[0].left, component[0].right);
  }
  void pair(int64_t target, int64_t upper, int64_t lower) const noexcept {
    if (component[0].h != 2) {
      odd(target, upper, lower);
      even(upper);
      return;
    }
    fillRowPairInterleaved(row(target), row(upper), row(lower), component[0].left,
                           component[0].right);
  }
};

}  // namespace

void halveGridRows(uint8_t *plane, int64_t columnStep, int64_t rowStep, int64_t top, int64_t left,
                   int64_t bottom, int64_t right, int h, int64_t from, int64_t to) noexcept {
  if (bottom <= top || right <= left) return;
  halveRows(PlaneRowOps{plane, columnStep, rowStep, top, left, right, h}, top, bottom, h, from, to);
}

void halveGridRowsInterleaved(uint8_t *pixels, int64_t rowStep, int64_t top, int64_t left,
                              int64_t bottom, int64_t right, int h, int64_t from,
                              int64_t to) noexcept {
  if (bottom <= top || right <= left) return;
  InterleavedRowOps ops{};
  for (int k = 0; k < 3; ++k) ops.component[k] = {pixels + k, 3, rowStep, top, left, right, h};
  halveRows(ops, top, bottom, h, from, to);
}

void halveGrid(uint8_t *plane, int64_t columnStep, int64_t rowStep, int64_t top, int64_t left,
               int64_t bottom, int64_t right, int h) noexcept {
  halveGridRows(plane, columnStep, rowStep, top, left, bottom, right, h, top, bottom);
}

}  // namespace ir::pcd

using ir::pcd::BandTarget;
using ir::pcd::normalisedSpacing;
using ir::pcd::PlaneRow;

PCDstatus PCDinterpEven2by2(uint8_t *row, int64_t columnStride, int64_t start, int64_t end,
                            int16_t spacing) noexcept {
  if (row != nullptr) {
    ir::pcd::interpolateSampleRow(PlaneRow{row, columnStride, start}, start, end,
                                  normalisedSpacing(spacing));
  }
  return pcdSuccess;
}

PCDstatus PCDinterpOdd2by2(uint8_t *destination, const uint8_t *upper, const uint8_t *lower,
                           int64_t columnStride, int64_t start, int64_t end,
                           int16_t spacing) noexcept {
  if (destination != nullptr && upper != nullptr && lower != nullptr) {
    ir::pcd::interpolateMidRow(PlaneRow{destination, columnStride, start},
                               PlaneRow{const_cast<uint8_t *>(upper), columnStride, start},
                               PlaneRow{const_cast<uint8_t *>(lower), columnStride, start}, start,
                               end, normalisedSpacing(spacing));
  }
  return pcdSuccess;
}

void PCDlinear2(uint8_t *plane, int64_t columnStride, int64_t rowStride, const PCDrect *rect,
                int16_t scale) noexcept {
  if (plane == nullptr || rect == nullptr) return;
  // Only two grid levels exist; a scale below 4 would give a row step of zero.
  const int h = scale / 2 == 4 ? 4 : 2;
  ir::pcd::halveGrid(plane, columnStride, rowStride, rect->top, rect->left, rect->bottom,
                     rect->right, h);
}

void PCDinterp4by4(uint8_t *band, int64_t rowStride, int64_t columnStride, int64_t start,
                   int64_t end, int16_t spacing) noexcept {
  if (band == nullptr) return;
  const int s = normalisedSpacing(spacing);
  const int64_t unitRows = (s / 2) * rowStride;
  const BandTarget targets[4] = {
      {band, 0}, {band + unitRows, 1}, {band + 2 * unitRows, 2}, {band + 3 * unitRows, 3}};
  ir::pcd::fillBand(band, band + 4 * unitRows, targets, 4, columnStride, start, end, s);
}

void PCDone4by4(uint8_t *destination, const uint8_t *upper, const uint8_t *lower,
                int64_t columnStride, int64_t start, int64_t end, int16_t spacing,
                int16_t phase) noexcept {
  if (destination == nullptr || upper == nullptr || lower == nullptr || phase < 0 || phase > 4) {
    return;
  }
  const int s = normalisedSpacing(spacing);
  if (phase == 4) {
    // Band row 0 of a band whose both sample rows are the lower row.
    const BandTarget target{destination, 0};
    ir::pcd::fillBand(lower, lower, &target, 1, columnStride, start, end, s);
    return;
  }
  const BandTarget target{destination, phase};
  ir::pcd::fillBand(upper, lower, &target, 1, columnStride, start, end, s);
}

void PCDpartial4by4(uint8_t *band, int64_t rowStride, int64_t columnStride, int64_t start,
                    int64_t end, int16_t spacing, int16_t n, uint8_t edge) noexcept {
  if (band == nullptr || n < 0 || n > 4) return;
  const int s = normalisedSpacing(spacing);
  const int64_t unitRows = (s / 2) * rowStride;
  const uint8_t *lower = band + n * unitRows;
  BandTarget targets[4] = {};
  int count = 0;
  if (edge == 0) {
    // Bottom edge: row n*u stands in for the lower sample row.
    for (int r = 0; r <= std::min<int>(n, 3); ++r) targets[count++] = {band + r * unitRows, r};
  } else {
    // Top edge: row 0 stands in for the upper sample row.
    for (int r = std::max(0, n - 3); r < n; ++r) {
      targets[count++] = {band + r * unitRows, 4 - (n - r)};
    }
  }
  ir::pcd::fillBand(band, lower, targets, count, columnStride, start, end, s);
}

void PCDclearIt(uint8_t *pixels, int64_t columnStride, int64_t rowStride, int64_t planeStride,
                const PCDrect *rect, uint16_t count) noexcept {
  if (pixels == nullptr || rect == nullptr) return;
  const int64_t rows = int64_t{rect->bottom} - rect->top;
  const int64_t columns = int64_t{rect->right} - rect->left;
  if (rows <= 0 || columns <= 0) return;
  for (int64_t plane = 0; plane < count; ++plane) {
    for (int64_t y = 0; y < rows; ++y) {
      uint8_t *rowStart = pixels + plane * planeStride + y * rowStride;
      for (int64_t x = 0; x < columns; ++x) rowStart[x * columnStride] = 0;
    }
  }
}
