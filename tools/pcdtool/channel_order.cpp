#include "tools/pcdtool/channel_order.h"

#include <immintrin.h>

#include <cstddef>
#include <utility>

namespace ir::pcdtool {
namespace {

// Five pixels (15 bytes) per 16-byte load; the sixteenth byte, the first of the next pixel, is
// stored back unchanged, so each step may overlap the next one's load.
__attribute__((target("ssse3"))) std::size_t swapFivePixelsAtATime(uint8_t *bytes,
                                                                    std::size_t size) noexcept {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  std::size_t at = 0;
  for (; at + 16 <= size; at += 15) {
    auto *place = reinterpret_cast<__m128i *>(bytes + at);
    _mm_storeu_si128(place, _mm_shuffle_epi8(_mm_loadu_si128(place), order));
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
  const std::size_t done = hasByteShuffles() ? swapFivePixelsAtATime(pixels.data(), pixels.size()) : 0;
  blueGreenRedToRgbScalar(pixels.subspan(done));
}

}  // namespace ir::pcdtool
