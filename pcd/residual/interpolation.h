// In-place bilinear interpolation of one 8-bit plane. Columns are absolute column numbers of the
// target image; a PlaneRow addresses one row by them, so every parity and phase rule works on
// the true column numbers whatever the start of the range.
#pragma once

#include <cstdint>

namespace ir::pcd {

struct PlaneRow {
  uint8_t *origin;  // pixel at column `first`
  int64_t step;     // bytes from one column to the next; may be negative
  int64_t first;

  uint8_t &operator[](int64_t column) const noexcept { return origin[(column - first) * step]; }
};

// A spacing other than 4 or 8 acts as 2.
inline int normalisedSpacing(int spacing) noexcept {
  return spacing == 4 || spacing == 8 ? spacing : 2;
}

// The 2x kernels on [start, end), spacing s (2, 4 or 8). Their interior runs on whole 16-byte
// spans at a column step of 1 (spacings 2 and 4) and 3 (spacing 2); the Reference forms take
// the plain loops everywhere, for the tests that compare the two.
void interpolateSampleRow(PlaneRow row, int64_t start, int64_t end, int spacing) noexcept;
void interpolateMidRow(PlaneRow destination, PlaneRow upper, PlaneRow lower, int64_t start,
                       int64_t end, int spacing) noexcept;
void interpolateSampleRowReference(PlaneRow row, int64_t start, int64_t end, int spacing) noexcept;
void interpolateMidRowReference(PlaneRow destination, PlaneRow upper, PlaneRow lower, int64_t start,
                                int64_t end, int spacing) noexcept;

// A sample row and the midpoint row below it, at spacing 2, on the three components of
// interleaved pixels (pixels 3 bytes apart, `start` the column of the rows' first pixel): the
// midpoints of `samples` filled in place and `midpoints` filled from `samples` and `below`, as
// interpolateMidRow and then interpolateSampleRow do each component. The three rows are apart.
// The interior of both rows runs in one walk on 16-byte spans (kNarrow, byte shuffles) or
// 32-byte spans (kWide, AVX2); a level the processor lacks, and kPlain, take the rows' own
// kernels one after the other. The Reference form takes the plain loops everywhere.
enum class RowPairLevel { kPlain, kNarrow, kWide };
RowPairLevel rowPairLevel() noexcept;  // the widest the processor has
void fillRowPairInterleaved(uint8_t *midpoints, uint8_t *samples, const uint8_t *below,
                            int64_t start, int64_t end,
                            RowPairLevel level = rowPairLevel()) noexcept;
void fillRowPairInterleavedReference(uint8_t *midpoints, uint8_t *samples, const uint8_t *below,
                                     int64_t start, int64_t end) noexcept;

// Rows of a 4x band to fill: destination row and its band row dy (0-3).
struct BandTarget {
  uint8_t *origin;
  int dy;
};

// Fills `count` band rows between the sample rows `upper` and `lower` on [start, end), with
// unit u = spacing / 2. Only targets[0] may be band row 0. Every source value is read before any
// target can overwrite it, so the targets may be the sample rows themselves.
void fillBand(const uint8_t *upper, const uint8_t *lower, const BandTarget *targets, int count,
              int64_t columnStep, int64_t start, int64_t end, int spacing) noexcept;
// fillBand without the vector form of the whole band (every byte the same), for the tests.
void fillBandReference(const uint8_t *upper, const uint8_t *lower, const BandTarget *targets,
                       int count, int64_t columnStep, int64_t start, int64_t end,
                       int spacing) noexcept;

// PCDinterp4by4 on two components of interleaved pixels at once (`band` at the first, the
// second the byte after it, pixels 3 bytes apart): the bytes of one call for each. With `fast`
// the interior of both runs in one walk at unit 2; without, each takes fillBandReference.
void fillChromaBandsInterleaved(uint8_t *band, int64_t rowStride, int64_t start, int64_t end,
                                int spacing, bool fast = true) noexcept;

// One grid level over a rectangle: h = 2 or 4 is the current sample spacing.
void halveGrid(uint8_t *plane, int64_t columnStep, int64_t rowStep, int64_t top, int64_t left,
               int64_t bottom, int64_t right, int h) noexcept;

// The part of halveGrid that fills the rows [from, to) of the rectangle, so that the rows can
// be finished band by band while they are in cache. Bands taken in order from the top, each
// starting where the one before ended, give the pixels of one halveGrid; every boundary
// between two bands must be a multiple of h. A band reads the sample row just below it, which
// must still be as the one call would have found it.
void halveGridRows(uint8_t *plane, int64_t columnStep, int64_t rowStep, int64_t top, int64_t left,
                   int64_t bottom, int64_t right, int h, int64_t from, int64_t to) noexcept;

// halveGridRows on the three components of interleaved pixels (component k of a pixel at byte
// k, pixels 3 bytes apart) at once: the bytes of three calls, one per component. At spacing 2
// one walk along a row fills all three, which does a third of the work of three walks.
void halveGridRowsInterleaved(uint8_t *pixels, int64_t rowStep, int64_t top, int64_t left,
                              int64_t bottom, int64_t right, int h, int64_t from,
                              int64_t to) noexcept;

}  // namespace ir::pcd
