// Per-pixel conversion into the output formats: YCC to blue, green, red through the tables
// and a tone map, and the unconverted copies of formats 12 and 10.
#include "pcd/colour/pixel_conversion.h"

#include <immintrin.h>

#include <bit>
#include <cstring>
#include <limits>

#include "ir_pcd/pcd_colour.h"
#include "ir_pcd/pcd_image.h"
#include "pcd/colour/colour_record.h"
#include "pcd/colour/folded_tables.h"
#include "pcd/colour/vector_sums.h"
#include "pcd/colour/ycc_tables.h"
#include "pcd/core/image_record.h"

namespace ir::pcd {
namespace {

// Bits 9 to 15 of a sum: set for anything outside 0..511.
constexpr int kOutOfRangeBits = 0xFE00;
constexpr int kMaxSum = 511;
constexpr uint8_t kMarkerOn = 255;
constexpr uint8_t kMarkerOff = 0;
constexpr int kRowsPerProgressCall = 32;

// The tone map entry for a sum: the first below 0, entry L - 1 above 511.
inline int clampedIndex(int16_t sum, int highest) noexcept {
  const int below = sum < 0 ? 0 : sum;
  return sum > kMaxSum ? highest : below;
}

// Negative anywhere (bit 15 in the combined bits): red; otherwise something ran high: blue.
inline void markOutOfRange(const ConversionTables &t, uint8_t *px, ptrdiff_t plane, int16_t r,
                           int16_t g, int16_t b) noexcept {
  const auto combined = static_cast<int16_t>((r | g | b) & kOutOfRangeBits);
  const bool red = t.toneMapLength > combined;
  px[0] = red ? kMarkerOff : kMarkerOn;
  px[plane] = kMarkerOff;
  px[2 * plane] = red ? kMarkerOn : kMarkerOff;
}

// The plain loop: seven table reads a pixel, the steps read from the run.
template <bool kMarkOutOfRange, bool kSharedLuma>
void convertPixels(const ConversionTables &t, const PixelRun &run) noexcept {
  const int16_t *const yR = t.yR;
  const int16_t *const yG = kSharedLuma ? t.yR : t.yG;
  const int16_t *const yB = kSharedLuma ? t.yR : t.yB;
  const uint8_t *const lut = t.toneMap;
  const int highest = t.toneMapLength - 1;
  const ptrdiff_t plane = run.planeOffset;
  const uint8_t *y = run.y;
  const uint8_t *c1 = run.c1;
  const uint8_t *c2 = run.c2;
  uint8_t *px = run.out;
  for (int64_t n = 0; n < run.count; ++n) {
    // Sums wrap in 16 bits, as the tables are 16-bit.
    const auto r = static_cast<int16_t>(yR[*y] + t.c2R[*c2]);
    const auto g = static_cast<int16_t>(yG[*y] - t.c1G[*c1] - t.c2G[*c2]);
    const auto b = static_cast<int16_t>(yB[*y] + t.c1B[*c1]);
    if (((r | g | b) & kOutOfRangeBits) == 0) {
      px[0] = lut[b];
      px[plane] = lut[g];
      px[2 * plane] = lut[r];
    } else if constexpr (kMarkOutOfRange) {
      markOutOfRange(t, px, plane, r, g, b);
    } else {
      px[0] = lut[clampedIndex(b, highest)];
      px[plane] = lut[clampedIndex(g, highest)];
      px[2 * plane] = lut[clampedIndex(r, highest)];
    }
    y += run.sourceStep;
    c1 += run.sourceStep;
    c2 += run.sourceStep;
    px += run.outStep;
  }
}

// A folded sum with some lane outside 0..511. Kept out of line: it is rare, and inlined it
// takes registers the loop around it needs.
template <bool kMarkOutOfRange>
[[gnu::noinline]] void writeOutOfRange(const ConversionTables &t, uint8_t *px, ptrdiff_t plane,
                                       uint64_t sum) noexcept {
  const int16_t b = laneSum(sum, 0);
  const int16_t g = laneSum(sum, 1);
  const int16_t r = laneSum(sum, 2);
  if constexpr (kMarkOutOfRange) {
    markOutOfRange(t, px, plane, r, g, b);
  } else {
    // Each component clamped on its own, by selects: no further branches to mispredict.
    const int highest = t.toneMapLength - 1;
    px[0] = t.toneMap[clampedIndex(b, highest)];
    px[plane] = t.toneMap[clampedIndex(g, highest)];
    px[2 * plane] = t.toneMap[clampedIndex(r, highest)];
  }
}

// One pixel from its folded sum: three tone-map reads when every lane is in range. In range,
// the top lane needs no mask: nothing lies above it.
template <bool kMarkOutOfRange>
inline void writeFolded(const ConversionTables &t, uint8_t *px, ptrdiff_t plane,
                        uint64_t sum) noexcept {
  if ((sum & kLanesOutOfRange) == 0) [[likely]] {
    px[0] = t.toneMap[sum & kLaneIndexMask];
    px[plane] = t.toneMap[(sum >> kLaneBits) & kLaneIndexMask];
    px[2 * plane] = t.toneMap[sum >> kTopLane];
  } else {
    writeOutOfRange<kMarkOutOfRange>(t, px, plane, sum);
  }
}

// Three folded reads a pixel with the steps read from the run: any layout, and any overlap of
// sources and output, since each pixel is read before it is written and before the next is
// read.
template <bool kMarkOutOfRange>
void convertFolded(const ConversionTables &t, const PixelRun &run) noexcept {
  const FoldedTables &f = *t.folded;
  // Locals, since a byte store may alias the run and would force the loop to reload it.
  const ptrdiff_t plane = run.planeOffset;
  const ptrdiff_t sourceStep = run.sourceStep;
  const ptrdiff_t outStep = run.outStep;
  const int64_t count = run.count;
  const uint8_t *const y = run.y;
  const uint8_t *const c1 = run.c1;
  const uint8_t *const c2 = run.c2;
  uint8_t *px = run.out;
  ptrdiff_t at = 0;
  for (int64_t n = 0; n < count; ++n, at += sourceStep, px += outStep) {
    writeFolded<kMarkOutOfRange>(t, px, plane, f.y[y[at]] + f.c1[c1[at]] + f.c2[c2[at]]);
  }
}

// The group kernels below form the folded sums of eight pixels, test them together, and write
// each in-range pixel with one 32-bit store of its spread tone-map words, whose top byte the
// next pixel's store covers. A group with a sum out of range is written pixel by pixel from the
// sums: inline in the BMI kernels, whose sums then stay in registers, and out of line in the
// plain kernels, whose in-range paths need every register the inline writer would take.
// The byte order of a word is the memory order only on a little-endian machine.
static_assert(std::endian::native == std::endian::little);
constexpr int kGroupPixels = 8;

inline uint64_t loadWord(const uint8_t *p) noexcept {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

inline uint64_t loadBytes4(const uint8_t *p) noexcept {
  uint32_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

inline size_t byteOf(uint64_t word, int k) noexcept { return (word >> (8 * k)) & 0xFF; }

inline uint64_t foldedSum(const FoldedTables &f, size_t y, size_t c1, size_t c2) noexcept {
  return f.y[y] + f.c1[c1] + f.c2[c2];
}

inline bool groupInRange(const uint64_t (&s)[kGroupPixels]) noexcept {
  return ((s[0] | s[1] | s[2] | s[3] | s[4] | s[5] | s[6] | s[7]) & kLanesOutOfRange) == 0;
}

// The bytes of an in-range folded sum, blue lowest, or red lowest for red-first pixels: the
// spread table of the byte a lane goes to is read with that lane's index (the blue table puts
// its entry in byte 0, the red one in byte 2). In range, bits 9 to 15 of every lane are clear,
// so a lane's low 16 bits are its index: a zero-extension for the low lane, and the sum shifted
// down one lane at a time for the others (nothing lies above the top lane once the carries have
// fallen off the word).
template <bool kRedFirst>
inline uint32_t spreadPixel(const SpreadToneMap &m, uint64_t sum) noexcept {
  const uint32_t *const low = kRedFirst ? m.red : m.blue;
  const uint32_t *const high = kRedFirst ? m.blue : m.red;
  const uint32_t blue = low[static_cast<uint16_t>(sum)];
  sum >>= kLaneBits;
  const uint32_t green = m.green[static_cast<uint16_t>(sum)];
  sum >>= kLaneBits;
  return blue | green | high[sum];
}

// Where a pixel's blue and red bytes lie from its lowest byte on.
template <bool kRedFirst>
inline constexpr int kBlueByte = kRedFirst ? 2 : 0;
template <bool kRedFirst>
inline constexpr int kRedByte = 2 - kBlueByte<kRedFirst>;

// Pixel k of a group of eight interleaved pixels at px: four bytes for the first seven, the
// last in 2 + 1 bytes so that nothing past the group is touched.
inline void storePixel(uint8_t *px, int k, uint32_t pixel) noexcept {
  if (k < kGroupPixels - 1) {
    std::memcpy(px + 3 * k, &pixel, sizeof pixel);
  } else {
    const auto lowTwo = static_cast<uint16_t>(pixel);
    std::memcpy(px + 3 * k, &lowTwo, sizeof lowTwo);
    px[3 * k + 2] = static_cast<uint8_t>(pixel >> 16);
  }
}

// Sum k of a group, or for a mirrored group (pixels written towards lower addresses) the sum
// whose pixel lies kth from the group's lowest byte.
template <bool kMirrored>
inline uint64_t sumAt(const uint64_t (&s)[kGroupPixels], int k) noexcept {
  return s[kMirrored ? kGroupPixels - 1 - k : k];
}

// px is the lowest byte of the group's output.
template <bool kRedFirst, bool kMirrored = false>
inline void storeGroup(const SpreadToneMap &m, const uint64_t (&s)[kGroupPixels],
                       uint8_t *px) noexcept {
#pragma GCC unroll 8
  for (int k = 0; k < kGroupPixels; ++k) {
    storePixel(px, k, spreadPixel<kRedFirst>(m, sumAt<kMirrored>(s, k)));
  }
}

// One pixel from its folded sum, in range or not, without a branch: a group with a sum out of
// range mixes pixels in and out of range in no order a predictor could learn, as in noise or
// saturated edges. Clamped indices are the sums themselves in range; a marker pixel selects
// between the mapped bytes and the marker colour. px is the pixel's lowest byte.
template <bool kMarkOutOfRange, bool kRedFirst>
inline void writeAnyRange(const uint8_t *lut, int length, uint8_t *px, uint64_t sum) noexcept {
  constexpr int kBlue = kBlueByte<kRedFirst>, kRed = kRedByte<kRedFirst>;
  const int16_t b = laneSum(sum, 0);
  const int16_t g = laneSum(sum, 1);
  const int16_t r = laneSum(sum, 2);
  if constexpr (kMarkOutOfRange) {
    const bool inRange = (sum & kLanesOutOfRange) == 0;
    const auto combined = static_cast<int16_t>((r | g | b) & kOutOfRangeBits);
    const bool red = length > combined;
    const uint8_t blue = lut[b & kMaxSum];
    const uint8_t green = lut[g & kMaxSum];
    const uint8_t redByte = lut[r & kMaxSum];
    px[kBlue] = inRange ? blue : red ? kMarkerOff : kMarkerOn;
    px[1] = inRange ? green : kMarkerOff;
    px[kRed] = inRange ? redByte : red ? kMarkerOn : kMarkerOff;
  } else {
    px[kBlue] = lut[clampedIndex(b, length - 1)];
    px[1] = lut[clampedIndex(g, length - 1)];
    px[kRed] = lut[clampedIndex(r, length - 1)];
  }
}

// A group with a sum out of range, pixel by pixel from its sums, outStep bytes apart. The map
// and its length are read once: a byte store may alias the tables record.
template <bool kMarkOutOfRange, bool kRedFirst>
inline void writeGroupByPixels(const ConversionTables &t, const uint64_t (&s)[kGroupPixels],
                               uint8_t *px, ptrdiff_t outStep) noexcept {
  const uint8_t *const lut = t.toneMap;
  const int length = t.toneMapLength;
#pragma GCC unroll 8
  for (int k = 0; k < kGroupPixels; ++k) {
    writeAnyRange<kMarkOutOfRange, kRedFirst>(lut, length, px + k * outStep, s[k]);
  }
}

// The same out of line, for the plain kernels.
template <bool kMarkOutOfRange, bool kRedFirst>
[[gnu::noinline]] void writeGroupOutOfLine(const ConversionTables &t,
                                           const uint64_t (&s)[kGroupPixels], uint8_t *px,
                                           ptrdiff_t outStep) noexcept {
  writeGroupByPixels<kMarkOutOfRange, kRedFirst>(t, s, px, outStep);
}

// One pixel from its folded sum at its lowest byte px, in either order.
template <bool kMarkOutOfRange, bool kRedFirst>
inline void writeFoldedAt(const ConversionTables &t, uint8_t *px, uint64_t sum) noexcept {
  writeFolded<kMarkOutOfRange>(t, px + kBlueByte<kRedFirst>, kRedFirst ? -1 : 1, sum);
}

// Where a pixel's luma and second chroma lie in interleaved sources: Y, C1, C2 from the lowest
// byte on, or reversed (C2, C1, Y), as red-first pixels are built in place.
template <bool kReversed>
inline constexpr int kLumaByte = kReversed ? 2 : 0;
template <bool kReversed>
inline constexpr int kChroma2Byte = 2 - kLumaByte<kReversed>;

// Output steps of the interleaved group kernels: along the row, or mirrored (each pixel three
// bytes below the one before, as a mirrored or upside-down delivery writes a stored row). A
// mirrored group's lowest byte is its last pixel's, 21 bytes below its first pixel's.
template <bool kMirrored>
inline constexpr ptrdiff_t kInterleavedStep = kMirrored ? -3 : 3;

// Pixel by pixel from interleaved sources into interleaved pixels, along the row or mirrored,
// for the tail of a run; each pixel is read before it is written, so in place too. px is the
// lowest byte of the first pixel.
template <bool kMarkOutOfRange, bool kRedFirst, bool kReversed, bool kMirrored>
[[gnu::noinline]] void convertInterleavedPixels(const ConversionTables &t, const uint8_t *from,
                                                uint8_t *px, int64_t count) noexcept {
  const FoldedTables &f = *t.folded;
  for (int64_t n = 0; n < count; ++n, from += 3) {
    writeFoldedAt<kMarkOutOfRange, kRedFirst>(
        t, px + n * kInterleavedStep<kMirrored>,
        foldedSum(f, from[kLumaByte<kReversed>], from[1], from[kChroma2Byte<kReversed>]));
  }
}
template <bool kMirrored>
inline constexpr ptrdiff_t kGroupFirstPixel = kMirrored ? 3 * (kGroupPixels - 1) : 0;

// The group loops keep a pointer to the lowest output byte of the group in hand: moved up after
// each group along the row, or mirrored, from the byte past the first pixel down before each
// group, so that it never points below the run's bytes.
template <bool kMirrored>
inline constexpr ptrdiff_t kGroupAdvance = kMirrored ? 0 : 3 * kGroupPixels;
template <bool kMirrored>
inline constexpr ptrdiff_t kGroupRetreat = kMirrored ? 3 * kGroupPixels : 0;
template <bool kMirrored>
inline constexpr ptrdiff_t kGroupOutputStart = kMirrored ? 3 : 0;

// Pixel by pixel from separate rows into pixels outStep bytes apart, for the tail of a run.
template <bool kMarkOutOfRange, bool kRedFirst>
[[gnu::noinline]] void convertRowPixels(const ConversionTables &t, const uint8_t *y,
                                        const uint8_t *c1, const uint8_t *c2, uint8_t *px,
                                        ptrdiff_t outStep, int64_t count) noexcept {
  const FoldedTables &f = *t.folded;
  for (int64_t n = 0; n < count; ++n, px += outStep) {
    writeFoldedAt<kMarkOutOfRange, kRedFirst>(t, px, foldedSum(f, y[n], c1[n], c2[n]));
  }
}

// Byte kByte of the three words a, b, c, loaded one after another.
template <int kByte>
inline size_t groupByte(uint64_t a, uint64_t b, uint64_t c) noexcept {
  return byteOf(kByte < 8 ? a : kByte < 16 ? b : c, kByte % 8);
}

template <bool kReversed, int kPixel>
inline uint64_t interleavedSum(const FoldedTables &f, uint64_t a, uint64_t b, uint64_t c) noexcept {
  constexpr int kFirst = 3 * kPixel;
  return foldedSum(f, groupByte<kFirst + kLumaByte<kReversed>>(a, b, c),
                   groupByte<kFirst + 1>(a, b, c),
                   groupByte<kFirst + kChroma2Byte<kReversed>>(a, b, c));
}

// Interleaved pixels from interleaved sources: in place (the whole picture, and strips built
// in the caller's rows) or from a band of the walk into the caller's rows, along them or
// mirrored. from and px are the lowest bytes of the first pixel; the two runs are the same
// bytes (not mirrored) or share none. A group's sources are all read, and its sums formed,
// before any of its bytes is written.
template <bool kMarkOutOfRange, bool kRedFirst, bool kReversed, bool kMirrored>
void convertInterleaved(const ConversionTables &t, const uint8_t *from, uint8_t *px,
                        int64_t count) noexcept {
  constexpr ptrdiff_t kStep = kInterleavedStep<kMirrored>;
  const FoldedTables &f = *t.folded;
  const SpreadToneMap &m = *t.spread;
  uint8_t *group = px + kGroupOutputStart<kMirrored>;
  int64_t n = 0;
  for (; n + kGroupPixels <= count;
       n += kGroupPixels, from += 3 * kGroupPixels, group += kGroupAdvance<kMirrored>) {
    group -= kGroupRetreat<kMirrored>;
    const uint64_t a = loadWord(from), b = loadWord(from + 8), c = loadWord(from + 16);
    const uint64_t s[kGroupPixels] = {
        interleavedSum<kReversed, 0>(f, a, b, c), interleavedSum<kReversed, 1>(f, a, b, c),
        interleavedSum<kReversed, 2>(f, a, b, c), interleavedSum<kReversed, 3>(f, a, b, c),
        interleavedSum<kReversed, 4>(f, a, b, c), interleavedSum<kReversed, 5>(f, a, b, c),
        interleavedSum<kReversed, 6>(f, a, b, c), interleavedSum<kReversed, 7>(f, a, b, c),
    };
    if (groupInRange(s)) [[likely]] {
      storeGroup<kRedFirst, kMirrored>(m, s, group);
    } else {
      writeGroupOutOfLine<kMarkOutOfRange, kRedFirst>(t, s, group + kGroupFirstPixel<kMirrored>,
                                                      kStep);
    }
  }
  if (n < count) {
    convertInterleavedPixels<kMarkOutOfRange, kRedFirst, kReversed, kMirrored>(
        t, from, group - kGroupOutputStart<kMirrored>, count - n);
  }
}

// The folded sums of a group of pixels from separate source rows: a word of each row.
inline void rowGroupSums(const FoldedTables &f, const uint8_t *y, const uint8_t *c1,
                         const uint8_t *c2, uint64_t (&s)[kGroupPixels]) noexcept {
  const uint64_t wy = loadWord(y), w1 = loadWord(c1), w2 = loadWord(c2);
#pragma GCC unroll 8
  for (int k = 0; k < kGroupPixels; ++k) {
    s[k] = foldedSum(f, byteOf(wy, k), byteOf(w1, k), byteOf(w2, k));
  }
}

// Rows of separate sources into interleaved pixels, when the output shares no byte with the
// sources: a word of each source row a group. px is the lowest byte of the first pixel.
template <bool kMarkOutOfRange, bool kRedFirst>
void convertRowToInterleaved(const ConversionTables &t, const PixelRun &run, uint8_t *px) noexcept {
  const FoldedTables &f = *t.folded;
  const SpreadToneMap &m = *t.spread;
  const uint8_t *const y = run.y;
  const uint8_t *const c1 = run.c1;
  const uint8_t *const c2 = run.c2;
  const int64_t count = run.count;
  int64_t n = 0;
  for (; n + kGroupPixels <= count; n += kGroupPixels, px += 3 * kGroupPixels) {
    uint64_t s[kGroupPixels];
    rowGroupSums(f, y + n, c1 + n, c2 + n, s);
    if (groupInRange(s)) [[likely]] {
      storeGroup<kRedFirst>(m, s, px);
    } else {
      writeGroupOutOfLine<kMarkOutOfRange, kRedFirst>(t, s, px, 3);
    }
  }
  if (n < count) {
    convertRowPixels<kMarkOutOfRange, kRedFirst>(t, y + n, c1 + n, c2 + n, px, 3, count - n);
  }
}

// Rows of separate sources into pixels a runtime step apart (turned and mirrored deliveries),
// when the output shares no byte with the sources: a word of each source row a group, and each
// pixel written as two bytes and one, since the byte after it may belong to another pixel.
template <bool kMarkOutOfRange, bool kRedFirst>
void convertRowToStepped(const ConversionTables &t, const PixelRun &run, uint8_t *px) noexcept {
  const FoldedTables &f = *t.folded;
  const SpreadToneMap &m = *t.spread;
  const uint8_t *const y = run.y;
  const uint8_t *const c1 = run.c1;
  const uint8_t *const c2 = run.c2;
  const ptrdiff_t outStep = run.outStep;
  const int64_t count = run.count;
  int64_t n = 0;
  for (; n + kGroupPixels <= count; n += kGroupPixels, px += kGroupPixels * outStep) {
    uint64_t s[kGroupPixels];
    rowGroupSums(f, y + n, c1 + n, c2 + n, s);
    if (groupInRange(s)) [[likely]] {
#pragma GCC unroll 8
      for (int k = 0; k < kGroupPixels; ++k) {
        const uint32_t pixel = spreadPixel<kRedFirst>(m, s[k]);
        const auto lowTwo = static_cast<uint16_t>(pixel);
        std::memcpy(px + k * outStep, &lowTwo, sizeof lowTwo);
        px[k * outStep + 2] = static_cast<uint8_t>(pixel >> 16);
      }
    } else {
      writeGroupOutOfLine<kMarkOutOfRange, kRedFirst>(t, s, px, outStep);
    }
  }
  if (n < count) {
    convertRowPixels<kMarkOutOfRange, kRedFirst>(t, y + n, c1 + n, c2 + n, px, outStep, count - n);
  }
}

// The same group kernels with the bit-field instructions of BMI1 and BMI2, chosen when the
// processor has them: each source byte and each lane index is one non-destructive bextr where
// the plain code needs a copy and a shift or two.
#define IR_PCD_BIT_FIELDS [[gnu::target("bmi,bmi2")]]

IR_PCD_BIT_FIELDS inline size_t field(uint64_t word, unsigned start, unsigned length) noexcept {
  return _bextr_u64(word, start, length);
}

template <bool kRedFirst>
IR_PCD_BIT_FIELDS inline uint32_t spreadPixelFields(const SpreadToneMap &m, uint64_t sum) noexcept {
  const uint32_t *const low = kRedFirst ? m.red : m.blue;
  const uint32_t *const high = kRedFirst ? m.blue : m.red;
  return low[static_cast<uint16_t>(sum)] | m.green[field(sum, kLaneBits, 16)] |
         high[field(sum, kTopLane, 16)];
}

template <bool kRedFirst, bool kMirrored = false>
IR_PCD_BIT_FIELDS inline void storeGroupFields(const SpreadToneMap &m,
                                               const uint64_t (&s)[kGroupPixels],
                                               uint8_t *px) noexcept {
#pragma GCC unroll 8
  for (int k = 0; k < kGroupPixels; ++k) {
    storePixel(px, k, spreadPixelFields<kRedFirst>(m, sumAt<kMirrored>(s, k)));
  }
}

// The folded sum of the three source bytes at bits `low` to `low + 23` of a word.
template <bool kReversed>
IR_PCD_BIT_FIELDS inline uint64_t fieldSum(const FoldedTables &f, uint64_t w,
                                           unsigned low) noexcept {
  const size_t first = low == 0 ? w & 0xFF : field(w, low, 8);
  const size_t third = low + 16 == 24 ? w >> 24 : field(w, low + 16, 8);
  return kReversed ? foldedSum(f, third, field(w, low + 8, 8), first)
                   : foldedSum(f, first, field(w, low + 8, 8), third);
}

// The folded sums of a group of interleaved pixels. A pixel's three sources are one 4-byte read;
// the last pixel of a group reads the four bytes that end with it, so that nothing past the
// group is read.
template <bool kReversed>
IR_PCD_BIT_FIELDS inline void interleavedGroupSums(const FoldedTables &f, const uint8_t *from,
                                                   uint64_t (&s)[kGroupPixels]) noexcept {
#pragma GCC unroll 8
  for (int k = 0; k < kGroupPixels - 1; ++k) {
    s[k] = fieldSum<kReversed>(f, loadBytes4(from + 3 * k), 0);
  }
  s[kGroupPixels - 1] = fieldSum<kReversed>(f, loadBytes4(from + 3 * kGroupPixels - 4), 8);
}

template <bool kMarkOutOfRange, bool kRedFirst, bool kReversed, bool kMirrored>
IR_PCD_BIT_FIELDS void convertInterleavedFields(const ConversionTables &t, const uint8_t *from,
                                                uint8_t *px, int64_t count) noexcept {
  constexpr ptrdiff_t kStep = kInterleavedStep<kMirrored>;
  const FoldedTables &f = *t.folded;
  const SpreadToneMap &m = *t.spread;
  uint8_t *group = px + kGroupOutputStart<kMirrored>;
  int64_t n = 0;
  for (; n + kGroupPixels <= count;
       n += kGroupPixels, from += 3 * kGroupPixels, group += kGroupAdvance<kMirrored>) {
    group -= kGroupRetreat<kMirrored>;
    uint64_t s[kGroupPixels];
    interleavedGroupSums<kReversed>(f, from, s);
    if (groupInRange(s)) [[likely]] {
      storeGroupFields<kRedFirst, kMirrored>(m, s, group);
    } else {
      writeGroupByPixels<kMarkOutOfRange, kRedFirst>(t, s, group + kGroupFirstPixel<kMirrored>,
                                                     kStep);
    }
  }
  if (n < count) {
    convertInterleavedPixels<kMarkOutOfRange, kRedFirst, kReversed, kMirrored>(
        t, from, group - kGroupOutputStart<kMirrored>, count - n);
  }
}

template <bool kMarkOutOfRange, bool kRedFirst>
IR_PCD_BIT_FIELDS void convertRowToInterleavedFields(const ConversionTables &t, const PixelRun &run,
                                                     uint8_t *px) noexcept {
  const FoldedTables &f = *t.folded;
  const SpreadToneMap &m = *t.spread;
  const uint8_t *const y = run.y;
  const uint8_t *const c1 = run.c1;
  const uint8_t *const c2 = run.c2;
  const int64_t count = run.count;
  int64_t n = 0;
  for (; n + kGroupPixels <= count; n += kGroupPixels, px += 3 * kGroupPixels) {
    uint64_t s[kGroupPixels];
#pragma GCC unroll 8
    for (int k = 0; k < kGroupPixels; ++k) s[k] = foldedSum(f, y[n + k], c1[n + k], c2[n + k]);
    if (groupInRange(s)) [[likely]] {
      storeGroupFields<kRedFirst>(m, s, px);
    } else {
      writeGroupByPixels<kMarkOutOfRange, kRedFirst>(t, s, px, 3);
    }
  }
  if (n < count) {
    convertRowPixels<kMarkOutOfRange, kRedFirst>(t, y + n, c1 + n, c2 + n, px, 3, count - n);
  }
}

// The vector kernels below form the sums of eight pixels in float lanes, test them
// together, and leave only the tone map to the scalar code: three spread reads and one store a
// pixel, as in the group kernels above.

// The pshufb pattern that takes source byte `component` of each of eight pixels to the low byte
// of a 32-bit lane, zeros elsewhere. The low half of the register holds bytes 0-15 of the group
// (pixels 0-3 in bytes 0-11), the high half bytes 8-23 (pixels 4-7 in its bytes 4-15), so that
// nothing past the group is read.
IR_PCD_VECTOR_SUMS inline __m256i componentPattern(int component) noexcept {
  alignas(32) int8_t pattern[32];
  for (int half = 0; half < 2; ++half) {
    for (int pixel = 0; pixel < 4; ++pixel) {
      int8_t *lane = pattern + 16 * half + 4 * pixel;
      lane[0] = static_cast<int8_t>(4 * half + 3 * pixel + component);
      lane[1] = lane[2] = lane[3] = -128;
    }
  }
  return _mm256_load_si256(reinterpret_cast<const __m256i *>(pattern));
}

// A group with a sum out of range, from the tables: rare, so out of line.
template <bool kMarkOutOfRange, bool kRedFirst, bool kReversed>
IR_PCD_BIT_FIELDS [[gnu::noinline]] void convertGroupByTables(const ConversionTables &t,
                                                              const uint8_t *from,
                                                              uint8_t *px) noexcept {
  const FoldedTables &f = *t.folded;
  uint64_t s[kGroupPixels];
  interleavedGroupSums<kReversed>(f, from, s);
  writeGroupByPixels<kMarkOutOfRange, kRedFirst>(t, s, px, 3);
}

// The shuffle patterns and constants of a vector run, set up once.
struct GroupLanes {
  SumLanes k;
  __m256i luma, chroma1, chroma2;
};

template <bool kReversed>
IR_PCD_VECTOR_SUMS inline GroupLanes groupLanes(const VectorSums &v) noexcept {
  return GroupLanes{broadcastSums(v), componentPattern(kLumaByte<kReversed>), componentPattern(1),
                    componentPattern(kChroma2Byte<kReversed>)};
}

// A group of a row from separate sources with a sum out of range, from the tables.
template <bool kMarkOutOfRange, bool kRedFirst>
IR_PCD_BIT_FIELDS [[gnu::noinline]] void convertRowGroupByTables(const ConversionTables &t,
                                                                 const uint8_t *y,
                                                                 const uint8_t *c1,
                                                                 const uint8_t *c2,
                                                                 uint8_t *px) noexcept {
  uint64_t s[kGroupPixels];
  rowGroupSums(*t.folded, y, c1, c2, s);
  writeGroupByPixels<kMarkOutOfRange, kRedFirst>(t, s, px, 3);
}

// Where the vector kernel's groups come from: interleaved sources three bytes a pixel (in place
// or a band of the walk), or three separate rows. Each gives the sums of group g, converts a
// group by the tables, and converts the tail of the run from pixel n on.
template <bool kReversed, bool kSharedLuma>
struct InterleavedGroups {
  GroupLanes lanes;
  const uint8_t *from;

  IR_PCD_VECTOR_SUMS ChannelLanes sums(int64_t g) const noexcept {
    const uint8_t *group = from + 3 * kGroupPixels * g;
    const __m256i bytes = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(group + 8),
                                              reinterpret_cast<const __m128i *>(group));
    return channelLanes<kSharedLuma>(lanes.k, _mm256_shuffle_epi8(bytes, lanes.luma),
                                     _mm256_shuffle_epi8(bytes, lanes.chroma1),
                                     _mm256_shuffle_epi8(bytes, lanes.chroma2));
  }
  template <bool kMarkOutOfRange, bool kRedFirst>
  void byTables(const ConversionTables &t, int64_t g, uint8_t *px) const noexcept {
    convertGroupByTables<kMarkOutOfRange, kRedFirst, kReversed>(t, from + 3 * kGroupPixels * g, px);
  }
  template <bool kMarkOutOfRange, bool kRedFirst>
  void tail(const ConversionTables &t, int64_t n, uint8_t *px, int64_t count) const noexcept {
    convertInterleavedPixels<kMarkOutOfRange, kRedFirst, kReversed, false>(t, from + 3 * n, px,
                                                                           count - n);
  }
};

template <bool kSharedLuma>
struct RowGroups {
  SumLanes k;
  const uint8_t *y, *c1, *c2;

  // Eight bytes of a row zero-extended to 32-bit lanes.
  IR_PCD_VECTOR_SUMS static __m256i rowLanes(const uint8_t *row) noexcept {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(row)));
  }
  IR_PCD_VECTOR_SUMS ChannelLanes sums(int64_t g) const noexcept {
    const int64_t n = kGroupPixels * g;
    return channelLanes<kSharedLuma>(k, rowLanes(y + n), rowLanes(c1 + n), rowLanes(c2 + n));
  }
  template <bool kMarkOutOfRange, bool kRedFirst>
  void byTables(const ConversionTables &t, int64_t g, uint8_t *px) const noexcept {
    const int64_t n = kGroupPixels * g;
    convertRowGroupByTables<kMarkOutOfRange, kRedFirst>(t, y + n, c1 + n, c2 + n, px);
  }
  template <bool kMarkOutOfRange, bool kRedFirst>
  void tail(const ConversionTables &t, int64_t n, uint8_t *px, int64_t count) const noexcept {
    convertRowPixels<kMarkOutOfRange, kRedFirst>(t, y + n, c1 + n, c2 + n, px, 3, count - n);
  }
};

// Interleaved pixels along the row, when the vector constants reproduce the tables: px is the
// lowest byte of the first pixel. The sums of the next group are formed while the current one
// is written, so that their latency is hidden; the next group's sources lie past the current
// group's output (in place) or share no byte with it. A group's sources are read before any of
// its bytes is written.
template <bool kMarkOutOfRange, bool kRedFirst, class Groups>
IR_PCD_VECTOR_SUMS void convertGroupsByLanes(const ConversionTables &t, const Groups &source,
                                             uint8_t *px, int64_t count) noexcept {
  const SpreadToneMap &m = *t.spread;
  const uint32_t *const low = kRedFirst ? m.red : m.blue;
  const uint32_t *const high = kRedFirst ? m.blue : m.red;
  const __m256i outOfRange = _mm256_set1_epi32(~kMaxSum);
  const int64_t groups = count / kGroupPixels;
  ChannelLanes next{};
  if (groups > 0) next = source.sums(0);
  for (int64_t g = 0; g < groups; ++g, px += 3 * kGroupPixels) {
    const ChannelLanes sums = next;
    if (g + 1 < groups) next = source.sums(g + 1);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(sums.blue, sums.green), sums.red);
    if (!_mm256_testz_si256(any, outOfRange)) [[unlikely]] {
      source.template byTables<kMarkOutOfRange, kRedFirst>(t, g, px);
      continue;
    }
    // Each pixel's three indices as 16-bit fields of one word (blue, green, red at bit 32), so
    // that a pixel takes one move out of the register; the halves of the register interleave
    // pixels 0, 1, 4, 5 and 2, 3, 6, 7.
    const __m256i blueGreen = _mm256_or_si256(sums.blue, _mm256_slli_epi32(sums.green, 16));
    alignas(32) uint64_t indices[kGroupPixels];
    _mm256_store_si256(reinterpret_cast<__m256i *>(indices),
                       _mm256_unpacklo_epi32(blueGreen, sums.red));
    _mm256_store_si256(reinterpret_cast<__m256i *>(indices + 4),
                       _mm256_unpackhi_epi32(blueGreen, sums.red));
    constexpr int kSlot[kGroupPixels] = {0, 1, 4, 5, 2, 3, 6, 7};
#pragma GCC unroll 8
    for (int p = 0; p < kGroupPixels; ++p) {
      const uint64_t w = indices[kSlot[p]];
      storePixel(px, p, low[static_cast<uint16_t>(w)] | m.green[field(w, 16, 16)] | high[w >> 32]);
    }
  }
  const int64_t done = groups * kGroupPixels;
  if (done < count) source.template tail<kMarkOutOfRange, kRedFirst>(t, done, px, count);
}

uintptr_t addressOf(const uint8_t *p) noexcept { return reinterpret_cast<uintptr_t>(p); }

// Whether [a, a + aBytes) and [b, b + bBytes) share a byte, compared as addresses since the
// two may lie in different objects.
bool bytesOverlap(uintptr_t a, int64_t aBytes, uintptr_t b, int64_t bBytes) noexcept {
  return a < b + static_cast<uint64_t>(bBytes) && b < a + static_cast<uint64_t>(aBytes);
}

// The two orders of interleaved output the group kernels write: blue first (plane offset 1) or
// red first (plane offset -1, component 0 at the pixel's third byte).
bool isInterleavedOutput(const PixelRun &run) noexcept {
  return run.planeOffset == 1 || run.planeOffset == -1;
}

// The address of the first pixel's lowest output byte.
uintptr_t lowestOutput(const PixelRun &run) noexcept {
  return addressOf(run.out) - (run.planeOffset < 0 ? 2 : 0);
}

// The bytes `count` pixels `step` bytes apart take from the lowest byte of the first on, 0 when
// that does not fit in 63 bits (such a run takes the plain loop).
int64_t runBytes(int64_t count, int64_t step) noexcept {
  constexpr int64_t kWidestSpan = std::numeric_limits<int64_t>::max() - 3;
  int64_t span = 0;
  if (count <= 0 || __builtin_mul_overflow(count - 1, step, &span) || span > kWidestSpan ||
      span < -kWidestSpan) {
    return 0;
  }
  return (span < 0 ? -span : span) + 3;
}

// Sources interleaved three bytes a pixel into interleaved output, as Y, C1, C2 (reversed:
// C2, C1, Y, which is where a red-first pixel built in place holds them), the two runs either
// the same bytes or none in common. Reversed sources are taken with red-first output only.
// Mirrored output (an output step of -3: a stored row written right to left) takes sources in
// the order Y, C1, C2 that share no byte with it.
enum class InterleavedRun {
  none,
  blueFirst,
  redFirst,
  redFirstFromReversed,
  mirroredBlueFirst,
  mirroredRedFirst
};

InterleavedRun interleavedRun(const PixelRun &run) noexcept {
  if (run.sourceStep != 3 || (run.outStep != 3 && run.outStep != -3) || !isInterleavedOutput(run)) {
    return InterleavedRun::none;
  }
  const uintptr_t y = addressOf(run.y), c1 = addressOf(run.c1), c2 = addressOf(run.c2);
  const bool forward = c1 == y + 1 && c2 == y + 2;
  const bool reversed = c1 == y - 1 && c2 == y - 2;
  const bool redFirst = run.planeOffset < 0;
  const bool mirrored = run.outStep < 0;
  if (!forward && !(reversed && redFirst && !mirrored)) return InterleavedRun::none;
  const int64_t bytes = runBytes(run.count, 3);
  if (bytes == 0) return InterleavedRun::none;
  const uintptr_t from = forward ? y : c2;
  if (mirrored) {
    const uintptr_t to = lowestOutput(run) - static_cast<uint64_t>(bytes - 3);
    if (bytesOverlap(from, bytes, to, bytes)) return InterleavedRun::none;
    return redFirst ? InterleavedRun::mirroredRedFirst : InterleavedRun::mirroredBlueFirst;
  }
  const uintptr_t to = lowestOutput(run);
  if (from != to && bytesOverlap(from, bytes, to, bytes)) return InterleavedRun::none;
  if (!redFirst) return InterleavedRun::blueFirst;
  return forward ? InterleavedRun::redFirst : InterleavedRun::redFirstFromReversed;
}

// Whether a run from rows (source step 1) into pixels of three adjacent bytes, in either order,
// writes no byte of its sources.
bool isRowToSeparatePixels(const PixelRun &run) noexcept {
  if (run.sourceStep != 1 || !isInterleavedOutput(run)) return false;
  const int64_t outBytes = runBytes(run.count, run.outStep);
  if (outBytes == 0) return false;
  const uintptr_t first = lowestOutput(run);
  const uintptr_t lowest = run.outStep < 0 ? first - static_cast<uint64_t>(outBytes - 3) : first;
  return !bytesOverlap(lowest, outBytes, addressOf(run.y), run.count) &&
         !bytesOverlap(lowest, outBytes, addressOf(run.c1), run.count) &&
         !bytesOverlap(lowest, outBytes, addressOf(run.c2), run.count);
}

template <bool kMarkOutOfRange, bool kBitFields, bool kRedFirst, bool kReversed,
          bool kMirrored = false>
void convertInterleavedRun(const ConversionTables &t, const PixelRun &run) noexcept {
  const uint8_t *from = kReversed ? run.c2 : run.y;
  uint8_t *px = run.out - kBlueByte<kRedFirst>;
  if constexpr (kBitFields) {
    convertInterleavedFields<kMarkOutOfRange, kRedFirst, kReversed, kMirrored>(t, from, px,
                                                                               run.count);
  } else {
    convertInterleaved<kMarkOutOfRange, kRedFirst, kReversed, kMirrored>(t, from, px, run.count);
  }
}

template <bool kMarkOutOfRange, bool kRedFirst, bool kReversed, bool kSharedLuma>
IR_PCD_VECTOR_SUMS void convertInterleavedByLanes(const ConversionTables &t,
                                                  const PixelRun &run) noexcept {
  const InterleavedGroups<kReversed, kSharedLuma> source{groupLanes<kReversed>(*t.vectorSums),
                                                         kReversed ? run.c2 : run.y};
  convertGroupsByLanes<kMarkOutOfRange, kRedFirst>(t, source, run.out - kBlueByte<kRedFirst>,
                                                   run.count);
}

template <bool kMarkOutOfRange, bool kRedFirst, bool kSharedLuma>
IR_PCD_VECTOR_SUMS void convertRowByLanes(const ConversionTables &t, const PixelRun &run) noexcept {
  const RowGroups<kSharedLuma> source{broadcastSums(*t.vectorSums), run.y, run.c1, run.c2};
  convertGroupsByLanes<kMarkOutOfRange, kRedFirst>(t, source, run.out - kBlueByte<kRedFirst>,
                                                   run.count);
}

// The vector kernels for interleaved runs along the row and for rows of separate sources into
// adjacent interleaved pixels; false for any other run.
template <bool kMarkOutOfRange, bool kSharedLuma>
bool convertRunByLanes(const ConversionTables &t, const PixelRun &run,
                       InterleavedRun kind) noexcept {
  switch (kind) {
  case InterleavedRun::blueFirst:
    convertInterleavedByLanes<kMarkOutOfRange, false, false, kSharedLuma>(t, run);
    return true;
  case InterleavedRun::redFirst:
    convertInterleavedByLanes<kMarkOutOfRange, true, false, kSharedLuma>(t, run);
    return true;
  case InterleavedRun::redFirstFromReversed:
    convertInterleavedByLanes<kMarkOutOfRange, true, true, kSharedLuma>(t, run);
    return true;
  case InterleavedRun::none:
    if (run.outStep != 3 || !isRowToSeparatePixels(run)) return false;
    if (run.planeOffset < 0) {
      convertRowByLanes<kMarkOutOfRange, true, kSharedLuma>(t, run);
    } else {
      convertRowByLanes<kMarkOutOfRange, false, kSharedLuma>(t, run);
    }
    return true;
  case InterleavedRun::mirroredBlueFirst:
  case InterleavedRun::mirroredRedFirst:
    return false;
  }
  return false;
}

template <bool kMarkOutOfRange, bool kBitFields, bool kRedFirst>
void convertRowRun(const ConversionTables &t, const PixelRun &run) noexcept {
  uint8_t *px = run.out - kBlueByte<kRedFirst>;
  if (run.outStep != 3) {
    convertRowToStepped<kMarkOutOfRange, kRedFirst>(t, run, px);
  } else if constexpr (kBitFields) {
    convertRowToInterleavedFields<kMarkOutOfRange, kRedFirst>(t, run, px);
  } else {
    convertRowToInterleaved<kMarkOutOfRange, kRedFirst>(t, run, px);
  }
}

// kVectorSums: interleaved runs along the row, and rows of separate sources into adjacent
// interleaved pixels, take the vector kernels when the block's constants reproduce its tables.
template <bool kMarkOutOfRange, bool kBitFields, bool kVectorSums = false>
void convertRun(const ConversionTables &t, const PixelRun &run) noexcept {
  const InterleavedRun kind = interleavedRun(run);
  if constexpr (kVectorSums) {
    const VectorSums *v = t.vectorSums;
    if (v != nullptr && v->reproducesTables == 1 && lanesRoundToNearest()) {
      const bool done = v->sharedLuma == 1
                            ? convertRunByLanes<kMarkOutOfRange, true>(t, run, kind)
                            : convertRunByLanes<kMarkOutOfRange, false>(t, run, kind);
      if (done) return;
    }
  }
  switch (kind) {
  case InterleavedRun::blueFirst:
    return convertInterleavedRun<kMarkOutOfRange, kBitFields, false, false>(t, run);
  case InterleavedRun::redFirst:
    return convertInterleavedRun<kMarkOutOfRange, kBitFields, true, false>(t, run);
  case InterleavedRun::redFirstFromReversed:
    return convertInterleavedRun<kMarkOutOfRange, kBitFields, true, true>(t, run);
  case InterleavedRun::mirroredBlueFirst:
    return convertInterleavedRun<kMarkOutOfRange, kBitFields, false, false, true>(t, run);
  case InterleavedRun::mirroredRedFirst:
    return convertInterleavedRun<kMarkOutOfRange, kBitFields, true, false, true>(t, run);
  case InterleavedRun::none:
    break;
  }
  if (!isRowToSeparatePixels(run)) {
    convertFolded<kMarkOutOfRange>(t, run);
  } else if (run.planeOffset < 0) {
    convertRowRun<kMarkOutOfRange, kBitFields, true>(t, run);
  } else {
    convertRowRun<kMarkOutOfRange, kBitFields, false>(t, run);
  }
}

}  // namespace

void convertRunReference(const ConversionTables &t, const PixelRun &run, bool markOutOfRange,
                         bool sharedLumaTables) noexcept {
  if (markOutOfRange) {
    sharedLumaTables ? convertPixels<true, true>(t, run) : convertPixels<true, false>(t, run);
  } else {
    sharedLumaTables ? convertPixels<false, true>(t, run) : convertPixels<false, false>(t, run);
  }
}

ConversionFeatures hostConversionFeatures() noexcept {
  return ConversionFeatures{
      .bitFields = __builtin_cpu_supports("bmi") != 0 && __builtin_cpu_supports("bmi2") != 0,
      .vectorSums = hostHasVectorSums(),
  };
}

ConversionKernel selectConversionKernel(bool markOutOfRange, ConversionFeatures features) noexcept {
  if (features.vectorSums) {
    return markOutOfRange ? &convertRun<true, true, true> : &convertRun<false, true, true>;
  }
  if (features.bitFields) {
    return markOutOfRange ? &convertRun<true, true> : &convertRun<false, true>;
  }
  return markOutOfRange ? &convertRun<true, false> : &convertRun<false, false>;
}

ConversionKernel selectConversionKernel(bool markOutOfRange) noexcept {
  return selectConversionKernel(markOutOfRange, hostConversionFeatures());
}

PCDstatus prepareConversion(DataHandle colours, PreparedConversion &prepared) noexcept {
  const PCDstatus status = getYCCtables(colours);
  if (status != pcdSuccess) return status;

  const PCDcolors *record = colourRecord(colours);
  if (record != nullptr && hasOwnToneMap(*record)) {
    toolkitState.curLutH = record->toneMap;
    toolkitState.curLutLen = toneMapLength(*record);
  } else {
    toolkitState.curLutH = toolkitState.defaultLutH;
    toolkitState.curLutLen = static_cast<int16_t>(kToneMapEntries);
  }

  const int16_t *words = tableWords();
  const auto *toneMap = static_cast<const uint8_t *>(*toolkitState.curLutH);
  prepared.tables = ConversionTables{
      .yR = words + kYtoR,
      .c2R = words + kC2toR,
      .yG = words + kYtoG,
      .c1G = words + kC1toG,
      .c2G = words + kC2toG,
      .yB = words + kYtoB,
      .c1B = words + kC1toB,
      .folded = foldedTables(),
      .toneMap = toneMap,
      .spread = spreadToneMap(toneMap),
      .vectorSums = vectorSums(),
      .toneMapLength = toolkitState.curLutLen,
  };
  const bool mark = record != nullptr && (record->buttons.outOfRange & 0xFF) != 0;
  prepared.kernel = selectConversionKernel(mark);
  return pcdSuccess;
}

PCDstatus convertImageFrom(PCDimageHandle image, const YccRows &source, uint8_t *buffer,
                           const PCDrect *rect, int64_t pixelStep, int64_t rowStride,
                           int64_t planeOffset) noexcept {
  const PCDimage *record = imageRecord(image);
  if (record == nullptr || buffer == nullptr || source.first == nullptr || rect == nullptr) {
    return pcdBadParameter;
  }
  if (rect->top >= rect->bottom) return pcdSuccess;

  PreparedConversion prepared{};
  const PCDstatus status = prepareConversion(record->colours, prepared);
  if (status != pcdSuccess) return status;

  PixelRun run{
      .y = source.first,
      .c1 = source.first + source.planeOffset,
      .c2 = source.first + 2 * source.planeOffset,
      .sourceStep = source.pixelStep,
      .out = buffer,
      .outStep = pixelStep,
      .planeOffset = planeOffset,
      .count = int64_t{rect->right} - rect->left,
  };
  for (int32_t row = rect->top; row < rect->bottom; ++row) {
    if (row % kRowsPerProgressCall == 0) {
      const PCDstatus progress = PCDdoCallbacks(image);
      if (progress != pcdSuccess) return progress;
    }
    prepared.kernel(prepared.tables, run);
    run.y += source.rowStride;
    run.c1 += source.rowStride;
    run.c2 += source.rowStride;
    run.out += rowStride;
  }
  return pcdSuccess;
}

}  // namespace ir::pcd

using namespace ir::pcd;

PCDstatus PCDiYCCtoRGB(DataHandle colours, const uint8_t *y, const uint8_t *c1, const uint8_t *c2,
                       int16_t firstColumn, uint8_t *destination, int64_t planeOffset,
                       int16_t pixelStep, int32_t count) noexcept {
  PreparedConversion prepared{};
  const PCDstatus status = prepareConversion(colours, prepared);
  if (status != pcdSuccess || count <= 0) return status;
  const PixelRun run{
      .y = y + firstColumn,
      .c1 = c1 + firstColumn,
      .c2 = c2 + firstColumn,
      .sourceStep = 1,
      .out = destination,
      .outStep = pixelStep,
      .planeOffset = planeOffset,
      .count = count,
  };
  prepared.kernel(prepared.tables, run);
  return pcdSuccess;
}

PCDstatus PCDiYCCtoYCC(const uint8_t *y, const uint8_t *c1, const uint8_t *c2, int16_t firstColumn,
                       uint8_t *destination, int64_t planeOffset, int16_t pixelStep,
                       int32_t count) noexcept {
  const uint8_t *luma = y + firstColumn;
  const uint8_t *chroma1 = c1 + firstColumn;
  const uint8_t *chroma2 = c2 + firstColumn;
  uint8_t *px = destination;
  for (int32_t n = 0; n < count; ++n) {
    px[0] = luma[n];
    px[planeOffset] = chroma1[n];
    px[2 * planeOffset] = chroma2[n];
    px += pixelStep;
  }
  return pcdSuccess;
}

PCDstatus PCDiOnetoOne(const uint8_t *y, int16_t firstColumn, uint8_t *destination,
                       int16_t pixelStep, int32_t count) noexcept {
  const uint8_t *luma = y + firstColumn;
  uint8_t *px = destination;
  for (int32_t n = 0; n < count; ++n) {
    *px = luma[n];
    px += pixelStep;
  }
  return pcdSuccess;
}

PCDstatus PCDimageToRGB(PCDimageHandle image, uint8_t *buffer, const PCDrect *rect,
                        int64_t pixelStep, int64_t rowStride, int64_t planeOffset) noexcept {
  return convertImageFrom(image, {buffer, pixelStep, rowStride, planeOffset}, buffer, rect,
                          pixelStep, rowStride, planeOffset);
}
