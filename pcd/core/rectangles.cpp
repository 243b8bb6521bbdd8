// Rectangle arithmetic for mapping a requested block onto the stored pixels. Every value is
// read and written as a signed 16-bit number.
#include <algorithm>
#include <cstdlib>

#include "ir_pcd/pcd_image.h"

namespace {
// Wraps modulo 65536 instead of saturating: the callers subtract in int, so 40000 would come out
// as -25536.
constexpr int16_t narrow(int value) noexcept { return static_cast<int16_t>(value); }
}  // namespace

// Edges are compared inclusively, so an inner rectangle equal to the outer one, or an empty one on
// its edge, is contained. A null on either side gives 0.
uint8_t PCDrectContains(const PCDrect *outer, const PCDrect *inner) noexcept {
  if (outer == nullptr || inner == nullptr) return 0;
  const bool nonNegative =
      inner->top >= 0 && inner->left >= 0 && inner->bottom >= 0 && inner->right >= 0;
  const bool ordered = inner->left <= inner->right && inner->top <= inner->bottom;
  const bool within = inner->left >= outer->left && inner->right <= outer->right &&
                      inner->top >= outer->top && inner->bottom <= outer->bottom;
  return nonNegative && ordered && within ? 1 : 0;
}

// A quarter turn clockwise, where extent is the height before the turn: row y becomes column
// extent - y. With extent 100, rows 10 to 30 and columns 20 to 60 become rows 20 to 60 and columns
// 70 to 90.
PCDrect *PCDrectRotate(PCDrect *rect, int16_t extent) noexcept {
  if (rect == nullptr) return nullptr;
  // The copy is needed because top is overwritten before right is derived from it.
  const PCDrect old = *rect;
  rect->top = old.left;
  rect->left = narrow(extent - old.bottom);
  rect->bottom = old.right;
  rect->right = narrow(extent - old.top);
  return rect;
}

PCDrect *PCDrectVertMirror(PCDrect *rect, int16_t extent) noexcept {
  if (rect == nullptr) return nullptr;
  const PCDrect old = *rect;
  // The edges swap roles so that left stays at or below right: with extent 100, columns 20 to 60
  // become 40 to 80.
  rect->left = narrow(extent - old.right);
  rect->right = narrow(extent - old.left);
  return rect;
}

PCDrect *PCDrectHorizMirror(PCDrect *rect, int16_t extent) noexcept {
  if (rect == nullptr) return nullptr;
  const PCDrect old = *rect;
  rect->top = narrow(extent - old.bottom);
  rect->bottom = narrow(extent - old.top);
  return rect;
}

void PCDrectGetSize(const PCDrect *rect, int32_t *width, int32_t *height) noexcept {
  const int32_t w = rect == nullptr ? 0 : std::abs(rect->right - rect->left);
  const int32_t h = rect == nullptr ? 0 : std::abs(rect->bottom - rect->top);
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
}

void PCDrectSetBySize(int16_t width, int16_t height, PCDrect *rect) noexcept {
  if (rect == nullptr) return;
  *rect = PCDrect{0, 0, height, width};
}

int64_t PCDbufrows(const PCDrect *rect, int16_t bytesPerPixel, int64_t size) noexcept {
  if (rect == nullptr) return 0;
  const int64_t width = int64_t{rect->right} - rect->left;
  // No whole row of an empty or inverted rectangle, or of pixels without bytes, has a size.
  if (width <= 0 || bytesPerPixel <= 0) return 0;
  // Division drops a partial row, and the rectangle's height caps the result: 1000 bytes at width
  // 100 and 3 bytes per pixel give 3 rows.
  return std::min<int64_t>(size / width / bytesPerPixel, int64_t{rect->bottom} - rect->top);
}
