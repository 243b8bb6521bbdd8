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
  const int source = target - target % 3 + 2 - target % 3;
  return source / 16 == in ? static_cast<char>(source % 16) : static_cast<char>(-128);
}

template <int Out, int In>
__attribute__((target("ssse3"))) __m128i gathered(__m128i block) noexcept {
  return _mm_shuffle_epi8(
      block,
      _mm_setr_epi8(shuffleIndex(Out, In, 0), shuffleIndex(Out, In, 1), shuffleIndex(Out, In, 2),
                    shuffleIndex(Out, In, 3), shuffleIndex(Out, In, 4), shuffleIndex(Out, In, 5),
                    shuffleIndex(Out, In, 6), shuffleIndex(Out, In, 7), shuffleIndex(Out, In, 8),
                    shuffleIndex(Out, In, 9), shuffleIndex(Out, In, 10), shuffleIndex(Out, In, 11),
                    shuffleIndex(Out, In, 12), shuffleIndex(Out, In, 13), shuffleIndex(Out, In, 14),
                    shuffleIndex(Out, In, 15)));
}

// Sixteen pixels (48 bytes, three blocks) at a time, each block loaded and stored once.
__attribute__((target("ssse3"))) std::size_t swapSixteenPixelsAtATime(uint8_t *bytes,
                                                                      std::size_t size) noexcept {
  std::size_t at = 0;
  for (; at + 48 <= size; at += 48) {
    auto *place = reinterpret_cast<__m128i *>(bytes + at);
    const __m128i a = _mm_loadu_si128(place);
    const __m128i b = _mm_loadu_si128(place + 1);
    const __m128i c = _mm_loadu_si128(place + 2);
    _mm_storeu_si128(place, _mm_or_si128(gathered<0, 0>(a), gathered<0, 1>(b)));
    _mm_storeu_si128(place + 1, _mm_or_si128(_mm_or_si128(gathered<1, 0>(a), gathered<1, 1>(b)),
                                             gathered<1, 2>(c)));
    _mm_storeu_si128(place + 2, _mm_or_si128(gathered<2, 1>(b), gathered<2, 2>(c)));
  }
  return at;
}

bool hasByteShuffles() noexcept {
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
  blueGreenRedToRgbScalar(pixels.subspan(done));
}

}  // namespace ir::pcdtool
