// The YCC-to-BGR kernels. The caller resolves everything fixed for a call (tables, tone map,
// out-of-range mode, shared luma) once; the kernel is a plain loop over bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ir_pcd/memory.h"
#include "ir_pcd/pcd_types.h"
#include "pcd/colour/folded_tables.h"

namespace ir::pcd {

struct ConversionTables {
  const int16_t *yR, *c2R, *yG, *c1G, *c2G, *yB, *c1B;
  const FoldedTables *folded;    // the same seven tables folded into three
  const uint8_t *toneMap;        // 512 entries
  const SpreadToneMap *spread;   // the same map spread into pixel words
  const VectorSums *vectorSums;  // the seven tables as float arithmetic, where that is exact
  int toneMapLength;             // L, 1 to 512: entries a clamped high sum or the marker test use
};

// Component k of pixel n: source planes at y/c1/c2 + n x sourceStep; output at
// out + n x outStep + k x planeOffset (blue, green, red; with a plane offset of -1 the pixel's
// bytes are red, green, blue from its lowest on). Reading a pixel's three sources before writing
// it makes the run safe in place.
struct PixelRun {
  const uint8_t *y, *c1, *c2;
  ptrdiff_t sourceStep;
  uint8_t *out;
  ptrdiff_t outStep;
  ptrdiff_t planeOffset;
  int64_t count;
};

using ConversionKernel = void (*)(const ConversionTables &, const PixelRun &) noexcept;

// The kernels read the folded tables, one per out-of-range mode (shared luma tables need no
// loop of their own there: the folded luma word serves all three channels either way). A kernel
// takes a fixed-layout loop for interleaved pixels from interleaved sources (source step 3,
// output step 3 or -3, planes 1 or -1 byte apart; in place, or from sources that share no byte
// with the output) and for a row of separate sources into interleaved pixels, blue first or red
// first. The reference reads the
// seven tables with the steps read from the run; the tests hold the kernels to it.
void convertRunReference(const ConversionTables &t, const PixelRun &run, bool markOutOfRange,
                         bool sharedLumaTables) noexcept;

// Instruction-set extensions the kernels may use beyond plain x86-64. bitFields: BMI1 and BMI2
// (bextr, shrx), which take a byte or a lane out of a word in one instruction. vectorSums: AVX2
// and FMA as well as BMI1 and BMI2, which form eight pixels' sums at once where the tables allow
// it, for pixels written along the row (the kernel keeps the BMI kernels for the rest: mirrored
// and spaced output, runs the tables alone can convert).
struct ConversionFeatures {
  bool bitFields = false;
  bool vectorSums = false;
};
// What this processor has.
ConversionFeatures hostConversionFeatures() noexcept;
// The kernel for a mode and a feature set (the tests run every variant); the one-argument form
// chooses for this processor.
ConversionKernel selectConversionKernel(bool markOutOfRange, ConversionFeatures features) noexcept;
ConversionKernel selectConversionKernel(bool markOutOfRange) noexcept;

// Everything a conversion call needs, after getYCCtables has run for the colour handle.
struct PreparedConversion {
  ConversionTables tables;
  ConversionKernel kernel;
};

// Runs getYCCtables, chooses the tone map (recorded in curLutH / curLutLen) and the kernel.
PCDstatus prepareConversion(DataHandle colours, PreparedConversion &prepared) noexcept;

// YCC rows read by a conversion: component k of pixel n of row j at
// first + j x rowStride + n x pixelStep + k x planeOffset.
struct YccRows {
  const uint8_t *first;
  int64_t pixelStep;
  int64_t rowStride;
  int64_t planeOffset;
};

// PCDimageToRGB with its sources elsewhere: the rectangle's pixels read from `source` (with its
// own pixel step, which may differ from the output's: a stored row delivered mirrored) and
// written at buffer as PCDimageToRGB writes them, with the callbacks before rows 0, 32, ... of
// the rectangle. The sources are the output's own bytes (in place) or share none with it.
PCDstatus convertImageFrom(PCDimageHandle image, const YccRows &source, uint8_t *buffer,
                           const PCDrect *rect, int64_t pixelStep, int64_t rowStride,
                           int64_t planeOffset) noexcept;

}  // namespace ir::pcd
