// The picture a device renders into, and drawing one cell array on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ir::output_driver {

// Extent in the import's coordinates: x0 < x1, y0 < y1, y upwards.
struct Extent {
  int32_t x0, y0, x1, y1;
  int32_t width() const noexcept { return x1 - x0; }
  int32_t height() const noexcept { return y1 - y0; }
};

// Pixel rows top first (the row at y1), channels bytes per pixel (1 grey, 3 red-green-blue).
struct Picture {
  std::unique_ptr<uint8_t[]> pixels;
  int32_t width = 0;
  int32_t height = 0;
  int32_t channels = 0;

  size_t rowBytes() const noexcept {
    return static_cast<size_t>(width) * static_cast<size_t>(channels);
  }
  const uint8_t *row(int32_t y) const noexcept {
    return pixels.get() + static_cast<size_t>(y) * rowBytes();
  }
};

// A zeroed picture the size of the extent; empty (no pixels) when memory runs out or it
// would exceed kMaxPictureBytes.
Picture makePicture(const Extent &extent, int32_t channels) noexcept;

struct Point {
  int32_t x, y;
};

// Cells of `bytes_per_cell` bytes, `columns` to a row, rows one after the other. Rows run
// from P to R, the rows from P's side to Q's: P and Q are opposite corners.
struct CellArray {
  Point p, q, r;
  int32_t columns;
  int32_t rows;
  int32_t bytes_per_cell;
  const uint8_t *cells;
};

enum class DrawResult { kDrawn, kBadCells, kSkewed, kBeyondExtent };

// Paints every pixel whose centre lies inside the cell array with the cell that covers it.
// The rows must lie inside the extent and the first column must start inside it; columns past
// its right edge are row padding and are cut off.
DrawResult drawCellArray(Picture &picture, const Extent &extent, const CellArray &cells) noexcept;

}  // namespace ir::output_driver
