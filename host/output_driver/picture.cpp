/*
 * Allocates the pixel buffer for an extent and paints cell arrays into it, taking for each pixel
 * the cell under its centre. drawCellArray needs the buffer from makePicture and the same extent,
 * since it derives pixel positions from the extent without checking them against the picture's
 * size. Centres are carried doubled, which keeps the half-pixel offset in whole numbers.
 */
#include "host/output_driver/picture.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "host/output_driver/output_driver.h"

namespace ir::output_driver {
namespace {

// C++ division rounds towards zero, which would put a coordinate just before the start into cell
// 0. Here -3 / 2 gives -2, not -1. The denominator must not be zero.
int64_t floorDivide(int64_t numerator, int64_t denominator) noexcept {
  int64_t quotient = numerator / denominator;
  if ((numerator % denominator != 0) && ((numerator < 0) != (denominator < 0))) --quotient;
  return quotient;
}

// Index of the cell along one axis whose span holds the coordinate 'centre2' / 2, for cells
// laid from 'start' to 'end' (either direction).
int32_t cellIndex(int64_t centre2, int32_t start, int32_t end, int32_t count) noexcept {
  // Start and end may run downwards, as both signs then flip. For 5 cells from 10 to 0, the centre
  // 9.5 gives (19 - 20) * 5 / -20, cell 0, and 0.5 gives -95 / -20, cell 4.
  const int64_t index =
      floorDivide((centre2 - 2 * int64_t{start}) * count, 2 * (int64_t{end} - start));
  return static_cast<int32_t>(std::clamp<int64_t>(index, 0, count - 1));
}

}  // namespace

Picture makePicture(const Extent &extent, int32_t channels) noexcept {
  Picture picture;
  // Widened before multiplying: in 32 bits, 65536 x 65536 would wrap to 0.
  const uint64_t bytes = uint64_t(static_cast<uint32_t>(extent.width())) *
                         static_cast<uint32_t>(extent.height()) * static_cast<uint32_t>(channels);
  if (bytes == 0 || bytes > kMaxPictureBytes) return picture;
  picture.pixels.reset(new (std::nothrow) uint8_t[bytes]());
  if (!picture.pixels) return picture;
  picture.width = extent.width();
  picture.height = extent.height();
  picture.channels = channels;
  return picture;
}

DrawResult drawCellArray(Picture &picture, const Extent &extent, const CellArray &cells) noexcept {
  if (cells.columns <= 0 || cells.rows < 0 || cells.cells == nullptr) return DrawResult::kBadCells;
  if (cells.bytes_per_cell != picture.channels || !picture.pixels) return DrawResult::kBadCells;
  if (cells.rows == 0) return DrawResult::kDrawn;
  // Rows along x, columns of rows along y; anything else would need resampling.
  if (cells.p.y != cells.r.y || cells.r.x != cells.q.x) return DrawResult::kSkewed;
  // A zero span would make cellIndex divide by zero.
  if (cells.p.x == cells.r.x || cells.p.y == cells.q.y) return DrawResult::kBadCells;

  const int32_t left = std::min(cells.p.x, cells.r.x);
  const int32_t right = std::max(cells.p.x, cells.r.x);
  const int32_t bottom = std::min(cells.p.y, cells.q.y);
  const int32_t top = std::max(cells.p.y, cells.q.y);
  if (bottom < extent.y0 || top > extent.y1 || left < extent.x0 || left >= extent.x1)
    return DrawResult::kBeyondExtent;

  const int32_t firstColumn = left - extent.x0;
  // Only the pixel range is cut. cellIndex below still gets the full span, so the remaining
  // columns keep their width and place.
  const int32_t endColumn = std::min(right, extent.x1) - extent.x0;
  const int32_t channels = picture.channels;
  const size_t cellRowBytes = static_cast<size_t>(cells.columns) * static_cast<size_t>(channels);
  for (int32_t y = extent.y1 - top; y < extent.y1 - bottom; ++y) {
    // For y1 = 50, row 0 gives 99, the centre 49.5 just below the top edge.
    const int64_t centreY2 = 2 * (int64_t{extent.y1} - y) - 1;
    const int32_t cellRow = cellIndex(centreY2, cells.p.y, cells.q.y, cells.rows);
    const uint8_t *source = cells.cells + static_cast<size_t>(cellRow) * cellRowBytes;
    uint8_t *target = picture.pixels.get() + static_cast<size_t>(y) * picture.rowBytes();
    for (int32_t x = firstColumn; x < endColumn; ++x) {
      const int64_t centreX2 = 2 * (int64_t{extent.x0} + x) + 1;
      const int32_t cellColumn = cellIndex(centreX2, cells.p.x, cells.r.x, cells.columns);
      std::memcpy(target + static_cast<size_t>(x) * static_cast<size_t>(channels),
                  source + static_cast<size_t>(cellColumn) * static_cast<size_t>(channels),
                  static_cast<size_t>(channels));
    }
  }
  return DrawResult::kDrawn;
}

}  // namespace ir::output_driver
