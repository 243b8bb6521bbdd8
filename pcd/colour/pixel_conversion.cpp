// Per-pixel conversion into the output formats: YCC to blue, green, red through the tables
// and a tone map, and the unconverted copies of formats 12 and 10.
#include "pcd/colour/pixel_conversion.h"

#include "ir_pcd/pcd_colour.h"
#include "ir_pcd/pcd_image.h"
#include "pcd/colour/colour_record.h"
#include "pcd/colour/folded_tables.h"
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

// Three folded reads a pixel. Runtime steps, or (kRowToInterleaved) a row of separate sources
// into interleaved pixels, the walk's usual case, with every address an index or a constant
// displacement. Each pixel is read before it is written, and before the next is read, whatever
// the run's sources and output share.
template <bool kMarkOutOfRange, bool kRowToInterleaved>
void convertFolded(const ConversionTables &t, const PixelRun &run) noexcept {
  const FoldedTables &f = *t.folded;
  // Locals, since a byte store may alias the run and would force the loop to reload it.
  const ptrdiff_t plane = kRowToInterleaved ? 1 : run.planeOffset;
  const ptrdiff_t sourceStep = kRowToInterleaved ? 1 : run.sourceStep;
  const ptrdiff_t outStep = kRowToInterleaved ? 3 : run.outStep;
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

// Interleaved pixels converted in place, the whole-picture case: every address a constant
// displacement from the pixel pointer, two pixels a step (their bytes are disjoint, so both can
// be read before either is written) with one range test for the pair.
template <bool kMarkOutOfRange>
void convertFoldedInPlace(const ConversionTables &t, uint8_t *px, int64_t count) noexcept {
  const FoldedTables &f = *t.folded;
  const uint8_t *const lut = t.toneMap;
  int64_t n = 0;
  for (; n + 2 <= count; n += 2, px += 6) {
    const uint64_t first = f.y[px[0]] + f.c1[px[1]] + f.c2[px[2]];
    const uint64_t second = f.y[px[3]] + f.c1[px[4]] + f.c2[px[5]];
    if (((first | second) & kLanesOutOfRange) == 0) [[likely]] {
      px[0] = lut[first & kLaneIndexMask];
      px[1] = lut[(first >> kLaneBits) & kLaneIndexMask];
      px[2] = lut[first >> kTopLane];
      px[3] = lut[second & kLaneIndexMask];
      px[4] = lut[(second >> kLaneBits) & kLaneIndexMask];
      px[5] = lut[second >> kTopLane];
    } else {
      writeFolded<kMarkOutOfRange>(t, px, 1, first);
      writeFolded<kMarkOutOfRange>(t, px + 3, 1, second);
    }
  }
  if (n < count) writeFolded<kMarkOutOfRange>(t, px, 1, f.y[px[0]] + f.c1[px[1]] + f.c2[px[2]]);
}

bool isInterleavedInPlace(const PixelRun &run) noexcept {
  return run.sourceStep == 3 && run.outStep == 3 && run.planeOffset == 1 && run.out == run.y &&
         run.c1 == run.y + 1 && run.c2 == run.y + 2;
}

template <bool kMarkOutOfRange>
void convertRun(const ConversionTables &t, const PixelRun &run) noexcept {
  if (isInterleavedInPlace(run)) {
    convertFoldedInPlace<kMarkOutOfRange>(t, run.out, run.count);
  } else if (run.sourceStep == 1 && run.outStep == 3 && run.planeOffset == 1) {
    convertFolded<kMarkOutOfRange, true>(t, run);
  } else {
    convertFolded<kMarkOutOfRange, false>(t, run);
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

ConversionKernel selectConversionKernel(bool markOutOfRange) noexcept {
  return markOutOfRange ? &convertRun<true> : &convertRun<false>;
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
  prepared.tables = ConversionTables{
      .yR = words + kYtoR,
      .c2R = words + kC2toR,
      .yG = words + kYtoG,
      .c1G = words + kC1toG,
      .c2G = words + kC2toG,
      .yB = words + kYtoB,
      .c1B = words + kC1toB,
      .folded = foldedTables(),
      .toneMap = static_cast<const uint8_t *>(*toolkitState.curLutH),
      .toneMapLength = toolkitState.curLutLen,
  };
  const bool mark = record != nullptr && (record->buttons.outOfRange & 0xFF) != 0;
  prepared.kernel = selectConversionKernel(mark);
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
  const PCDimage *record = imageRecord(image);
  if (record == nullptr || buffer == nullptr || rect == nullptr) return pcdBadParameter;
  if (rect->top >= rect->bottom) return pcdSuccess;

  PreparedConversion prepared{};
  const PCDstatus status = prepareConversion(record->colours, prepared);
  if (status != pcdSuccess) return status;

  PixelRun run{
      .y = buffer,
      .c1 = buffer + planeOffset,
      .c2 = buffer + 2 * planeOffset,
      .sourceStep = pixelStep,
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
    run.y += rowStride;
    run.c1 += rowStride;
    run.c2 += rowStride;
    run.out += rowStride;
  }
  return pcdSuccess;
}
