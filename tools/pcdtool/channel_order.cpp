/*
 * Reorders interleaved three-byte pixels, either swapping the first and third byte in place or
 * spreading the three bytes over separate planes. Each of the two dispatching functions lets an
 * SSSE3 loop take as many groups of sixteen pixels as fit and hands the rest to its scalar twin,
 * which does all the work where the processor lacks the shuffles. The shuffle tables are computed
 * from index formulas, one for each job, instead of being written out. Both paths must give the
 * same bytes, so a change to either layout has to be made in the formula and in the scalar loop.
 */
#include "tools/pcdtool/channel_order.h"

#include <immintrin.h>

#include <cstddef>
#include <utility>

namespace ir::pcdtool {
namespace {

// Which byte of three loaded 16-byte blocks goes to byte `at` of output block `out` (in the
// shuffle of input block `in`), or -128 (nothing: the shuffle gives zero there).
constexpr char shuffleIndex(int out, int in, int at) {
  const int target = out * 16 + at;
  // Mirrors the byte within its pixel: target 15 opens a pixel and takes source 17 (block 1, byte
  // 1), while target 16 is a middle byte and takes itself.
  const int source = target - target % 3 + 2 - target % 3;
  // Each target byte has its source in one block only, so the zeros from the other blocks let the
  // partial results be merged with OR.
  return source / 16 == in ? static_cast<char>(source % 16) : static_cast<char>(-128);
}

// Block `block` shuffled by the byte choices Index(a, b, 0..15).
template <char (*Index)(int, int, int), int A, int B>
__attribute__((target("ssse3"))) __m128i shuffled(__m128i block) noexcept {
  return _mm_shuffle_epi8(
      block, _mm_setr_epi8(Index(A, B, 0), Index(A, B, 1), Index(A, B, 2), Index(A, B, 3),
                           Index(A, B, 4), Index(A, B, 5), Index(A, B, 6), Index(A, B, 7),
                           Index(A, B, 8), Index(A, B, 9), Index(A, B, 10), Index(A, B, 11),
                           Index(A, B, 12), Index(A, B, 13), Index(A, B, 14), Index(A, B, 15)));
}

template <int Out, int In>
__attribute__((target("ssse3"))) __m128i gathered(__m128i block) noexcept {
  return shuffled<shuffleIndex, Out, In>(block);
}

// Sixteen pixels (48 bytes, three blocks) at a time, each block loaded and stored once.
__attribute__((target("ssse3"))) std::size_t swapSixteenPixelsAtATime(uint8_t *bytes,
                                                                      std::size_t size) noexcept {
  std::size_t at = 0;
  // Adding to the position instead of subtracting from the unsigned size keeps a size below 48
  // from wrapping.
  for (; at + 48 <= size; at += 48) {
    auto *place = reinterpret_cast<__m128i *>(bytes + at);
    // All three blocks are loaded before the first store, because pixels straddle the block
    // borders and the stores overwrite the input.
    const __m128i a = _mm_loadu_si128(place);
    const __m128i b = _mm_loadu_si128(place + 1);
    const __m128i c = _mm_loadu_si128(place + 2);
    // Targets 0 to 15 draw on sources no higher than 17, so the third block has nothing to give
    // here.
    _mm_storeu_si128(place, _mm_or_si128(gathered<0, 0>(a), gathered<0, 1>(b)));
    _mm_storeu_si128(place + 1, _mm_or_si128(_mm_or_si128(gathered<1, 0>(a), gathered<1, 1>(b)),
                                             gathered<1, 2>(c)));
    // Targets 32 to 47 draw on sources from 30 up, so the first block is left out.
    _mm_storeu_si128(place + 2, _mm_or_si128(gathered<2, 1>(b), gathered<2, 2>(c)));
  }
  return at;
}

// Which byte of input block `in` goes to byte `at` of plane `plane`'s 16-byte block, or -128.
constexpr char partIndex(int plane, int in, int at) {
  // Byte 5 of plane 1 is source 16, which is byte 0 of the second block.
  const int source = at * 3 + plane;
  return source / 16 == in ? static_cast<char>(source % 16) : static_cast<char>(-128);
}

template <int Plane, int In>
__attribute__((target("ssse3"))) __m128i parted(__m128i block) noexcept {
  return shuffled<partIndex, Plane, In>(block);
}

template <int Plane>
__attribute__((target("ssse3"))) __m128i planeBlock(__m128i a, __m128i b, __m128i c) noexcept {
  return _mm_or_si128(_mm_or_si128(parted<Plane, 0>(a), parted<Plane, 1>(b)), parted<Plane, 2>(c));
}

// Sixteen pixels at a time; returns the pixels done.
__attribute__((target("ssse3"))) std::size_t partSixteenPixelsAtATime(const uint8_t *pixels,
                                                                      std::size_t count,
                                                                      uint8_t *first,
                                                                      uint8_t *second,
                                                                      uint8_t *third) noexcept {
  std::size_t done = 0;
  for (; done + 16 <= count; done += 16) {
    const auto *place = reinterpret_cast<const __m128i *>(pixels + done * 3);
    const __m128i a = _mm_loadu_si128(place);
    const __m128i b = _mm_loadu_si128(place + 1);
    const __m128i c = _mm_loadu_si128(place + 2);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(first + done), planeBlock<0>(a, b, c));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(second + done), planeBlock<1>(a, b, c));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(third + done), planeBlock<2>(a, b, c));
  }
  return done;
}

bool hasByteShuffles() noexcept {
  // Asked of the processor once and remembered; the SSSE3 functions may run only when this is
  // true.
  static const bool has = __builtin_cpu_supports("ssse3") != 0;
  return has;
}

}  // namespace

void blueGreenRedToRgbScalar(std::span<uint8_t> pixels) noexcept {
  for (std::size_t at = 0; at + 3 <= pixels.size(); at += 3) std::swap(pixels[at], pixels[at + 2]);
}

void blueGreenRedToRgb(std::span<uint8_t> pixels) noexcept {
  const std::size_t done =
      hasByteShuffles() ? swapSixteenPixelsAtATime(pixels.data(), pixels.size()) : 0;
  // The part already done is a multiple of 48 bytes, so the rest starts on a pixel. Of 100 bytes,
  // 96 are shuffled, one pixel is swapped here and the last byte stays.
  blueGreenRedToRgbScalar(pixels.subspan(done));
}

void partIntoPlanesScalar(const uint8_t *pixels, std::size_t count, uint8_t *first, uint8_t *second,
                          uint8_t *third) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    first[i] = pixels[i * 3];
    second[i] = pixels[i * 3 + 1];
    third[i] = pixels[i * 3 + 2];
  }
}

void partIntoPlanes(const uint8_t *pixels, std::size_t count, uint8_t *first, uint8_t *second,
                    uint8_t *third) noexcept {
  const std::size_t done =
      hasByteShuffles() ? partSixteenPixelsAtATime(pixels, count, first, second, third) : 0;
  // Progress counts pixels, hence the factor 3 on the input alone: of 20 pixels the last 4 start
  // at input byte 48 and plane byte 16.
  partIntoPlanesScalar(pixels + done * 3, count - done, first + done, second + done, third + done);
}

}  // namespace ir::pcdtool
