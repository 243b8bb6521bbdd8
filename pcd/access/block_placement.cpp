// Transform arithmetic of the block pipeline.
#include "pcd/access/block_placement.h"

#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "pcd/core/image_record.h"
#include "pcd/core/sample_math.h"

namespace ir::pcd {
namespace {

// Wrapping arithmetic that remembers whether anything wrapped.
struct Checked {
  // Once set it stays set, so a whole chain of operations can be judged by one test at the end.
  bool overflow = false;
  int64_t mul(int64_t a, int64_t b) noexcept {
    int64_t r = 0;
    overflow |= __builtin_mul_overflow(a, b, &r);
    return r;
  }
  int64_t add(int64_t a, int64_t b) noexcept {
    int64_t r = 0;
    overflow |= __builtin_add_overflow(a, b, &r);
    return r;
  }
  // Overflows only for the lowest 64-bit value, which has no positive counterpart.
  int64_t neg(int64_t a) noexcept {
    int64_t r = 0;
    overflow |= __builtin_sub_overflow(int64_t{0}, a, &r);
    return r;
  }
};

}  // namespace

// The start is the output offset of the first stored pixel. For transform 3 with 2 rows, 3
// columns, 100 bytes a row and 3 a column, it is 100 + 6 = 106 with steps -3 and -100, which
// brings the last stored pixel to offset 0.
bool placeBlock(uint32_t transform, int64_t rows, int64_t columns, int64_t rowBytes,
                int64_t columnBytes, Placement &p) noexcept {
  Checked c;
  const int64_t lastRow = c.mul(c.add(rows, -1), rowBytes);           // (R - 1) x rb
  const int64_t lastColumn = c.mul(c.add(columns, -1), columnBytes);  // (C - 1) x cb
  // An unknown transform is placed as 0, just as storedRectangle treats it.
  switch (transform > kMaxTransform ? 0 : transform) {
  case 0:
    p = {0, columnBytes, rowBytes};
    break;
  case 1:
    p = {lastRow, columnBytes, c.neg(rowBytes)};
    break;
  case 2:
    p = {lastColumn, c.neg(columnBytes), rowBytes};
    break;
  case 3:
    p = {c.add(lastRow, lastColumn), c.neg(columnBytes), c.neg(rowBytes)};
    break;
  // From here on the axes are swapped: stepping along a stored row moves down or up the output, so
  // the column step is made from rowBytes.
  case 4:
    p = {lastRow, c.neg(rowBytes), columnBytes};
    break;
  case 5:
    p = {0, rowBytes, columnBytes};
    break;
  case 6:
    p = {c.add(lastRow, lastColumn), c.neg(rowBytes), c.neg(columnBytes)};
    break;
  default:
    p = {lastColumn, rowBytes, c.neg(columnBytes)};
    break;
  }
  return !c.overflow;
}

void storedRectangle(uint32_t transform, uint32_t resolution, PCDrect &rect) noexcept {
  if (resolution > kMaxResolution) return;
  if (transform > kMaxTransform) transform = 0;
  const bool turned = (transform & kTransformRotates) != 0;
  const auto storedRowCount = static_cast<int16_t>(storedRows(resolution));
  const auto storedColumnCount = static_cast<int16_t>(storedColumns(resolution));
  const int16_t rows = turned ? storedColumnCount : storedRowCount;  // of the output image
  const int16_t columns = turned ? storedRowCount : storedColumnCount;
  // The mirrors work in output coordinates and need the output's extents, so they must come before
  // the rotation into stored coordinates.
  if ((transform & 2) != 0) PCDrectVertMirror(&rect, columns);
  if ((transform & 1) != 0) PCDrectHorizMirror(&rect, rows);
  if (turned) PCDrectRotate(&rect, rows);
}

}  // namespace ir::pcd

// Overflow is not reported, and the steps then hold wrapped values; the block pipeline runs its
// own placementFits test first.
void PCDcalcXform(uint32_t transform, int64_t rows, int64_t columns, int64_t rowBytes,
                  int64_t columnBytes, int64_t *start, int64_t *columnStep,
                  int64_t *rowStep) noexcept {
  if (start == nullptr || columnStep == nullptr || rowStep == nullptr) return;
  ir::pcd::Placement p;
  (void)ir::pcd::placeBlock(transform, rows, columns, rowBytes, columnBytes, p);
  *start = p.start;
  *columnStep = p.columnStep;
  *rowStep = p.rowStep;
}

void PCDcalcInputXform(uint32_t transform, uint32_t resolution, int64_t columnStride, PCDrect *rect,
                       int64_t rowBytes, int64_t *start, int64_t *columnStep,
                       int64_t *rowStep) noexcept {
  if (rect == nullptr) return;
  PCDcalcXform(transform, int64_t{rect->bottom} - rect->top, int64_t{rect->right} - rect->left,
               rowBytes, columnStride, start, columnStep, rowStep);
  // Must follow the placement, which needs the extents of the output rectangle; a turn swaps them.
  ir::pcd::storedRectangle(transform, resolution, *rect);
}
