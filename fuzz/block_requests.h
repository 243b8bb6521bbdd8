// Block requests shared by the Image Pac targets: the resolution, format, transform, switches,
// layout and rectangle of each request come from the input's choices.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "pcd/access/picture_walk.h"

namespace ir::fuzz {

// Whole 16Base pictures are 18 MiB; larger requests (bad rectangles) are not made.
inline constexpr int64_t kMaxBlockBytes = int64_t{32} << 20;

// The bytes a block of width x height pixels reaches: up to the last component of the last pixel
// of the last row (a column stride the caller chose may be narrower than the components).
inline int64_t placedBytes(int64_t width, int64_t height, int64_t rowBytes, int64_t stride,
                           int64_t planeOffset, int64_t components) {
  if (width == 0 || height == 0) return 0;
  return (height - 1) * rowBytes + (width - 1) * stride + (components - 1) * planeOffset + 1;
}

// Aborts unless the rectangle's rows of a block (blockRowBytes apart; the last row may end
// early, with the block's last pixel) equal the same part of the whole picture (wholeRowBytes
// a row, bytesPerPixel a pixel).
inline void expectSameAsWhole(const std::vector<uint8_t> &picture, int64_t wholeRowBytes,
                              int64_t bytesPerPixel, const PCDrect &rect,
                              const std::vector<uint8_t> &block, int64_t blockRowBytes) {
  const auto at = [](int64_t v) { return static_cast<size_t>(v); };
  for (int64_t y = rect.top; y < rect.bottom; ++y) {
    const uint8_t *expected = picture.data() + at(y * wholeRowBytes + rect.left * bytesPerPixel);
    const size_t rowStart = at((y - rect.top) * blockRowBytes);
    const size_t length = std::min(at(blockRowBytes), block.size() - rowStart);
    if (std::memcmp(expected, block.data() + rowStart, length) != 0) std::abort();
  }
}

// The whole picture in the image's present settings, rows of rowBytes (the layout's own,
// stride and plane offset given); empty when it is larger than maxPixels or kMaxBlockBytes, or
// is not delivered.
inline std::vector<uint8_t> fetchWhole(PCDimageHandle image, const PCDrect &whole,
                                       int64_t maxPixels, int64_t maxBytes, int64_t stride,
                                       int64_t planeOffset, int64_t components, int64_t &rowBytes) {
  if (PCDgetBytesPerRow(image, whole.right, &rowBytes) != pcdSuccess) return {};
  if (int64_t{whole.right} * whole.bottom > maxPixels) return {};
  const int64_t bytes =
      placedBytes(whole.right, whole.bottom, rowBytes, stride, planeOffset, components);
  if (bytes <= 0 || bytes > maxBytes) return {};
  std::vector<uint8_t> picture(static_cast<size_t>(bytes));
  if (PCDgetBlock(image, nullptr, picture.data(), rowBytes) != pcdSuccess) return {};
  return picture;
}

// A rectangle delivered on its own holds the same pixels as that part of the whole picture,
// sharpened or not (sharpening sees the real neighbours of the rectangle's edge columns), where
// pixels do not overlap, as a narrow column stride makes them.
inline void checkAgainstWhole(PCDimageHandle image, const PCDrect &whole, const PCDrect &rect,
                              const std::vector<uint8_t> &block, int64_t blockRowBytes,
                              int64_t maxPixels, int64_t stride, int64_t planeOffset,
                              int64_t components) {
  if ((components - 1) * planeOffset >= stride) return;
  int64_t rowBytes = 0;
  const std::vector<uint8_t> picture = fetchWhole(image, whole, maxPixels, kMaxBlockBytes, stride,
                                                  planeOffset, components, rowBytes);
  if (picture.empty()) return;
  expectSameAsWhole(picture, rowBytes, rowBytes / whole.right, rect, block, blockRowBytes);
}

// One full-width strip of the picture, rows [top, top + height) in output order, fetched in the
// layout of PCDsetFormat and compared with the whole picture. False when it is not delivered.
inline bool checkStrip(PCDimageHandle image, const PCDrect &whole,
                       const std::vector<uint8_t> &picture, int64_t rowBytes, int64_t top,
                       int64_t height) {
  const int64_t bottom = std::min<int64_t>(top + height, whole.bottom);
  const PCDrect strip{static_cast<int16_t>(top), 0, static_cast<int16_t>(bottom), whole.right};
  std::vector<uint8_t> block(static_cast<size_t>((bottom - top) * rowBytes));
  if (PCDgetBlock(image, &strip, block.data(), rowBytes) != pcdSuccess) return false;
  expectSameAsWhole(picture, rowBytes, rowBytes / whole.right, strip, block, rowBytes);
  return true;
}

// Strips of a walk that are built on their own (the image holds no walk after them) before a
// walk is given up: each such strip at 4Base and above costs up to a whole picture.
inline constexpr int kStripsWithoutWalk = 2;

// True while the image holds a walk to go on with, or the resolution walks no picture (below
// 4Base every strip is built on its own, cheaply).
inline bool walkGoesOn(PCDimageHandle image, uint32_t resolution, int &stripsWithoutWalk) {
  if (resolution < 4 || ir::pcd::walkBytes(image) > 0) return true;
  return ++stripsWithoutWalk <= kStripsWithoutWalk;
}

// The picture fetched top to bottom in full-width strips of `height` rows, as an import reads
// it, in the image's present settings: consecutive strips continue the image's walk, and each
// strip must equal its rows of the whole picture.
inline void checkWalk(PCDimageHandle image, uint32_t resolution, int64_t height,
                      int64_t maxPixels) {
  PCDrect whole{};
  uint32_t format = 0;
  if (PCDgetSize(image, &whole) != pcdSuccess || PCDgetFormat(image, &format) != pcdSuccess) return;
  const int64_t components = format == pcdFormatLuma ? 1 : 3;
  // Packed pixels: a layout an earlier request chose may make them overlap.
  if (PCDsetPlaneColumn(image, 1, static_cast<int16_t>(components)) != pcdSuccess) return;
  int64_t rowBytes = 0;
  const std::vector<uint8_t> picture =
      fetchWhole(image, whole, maxPixels, kMaxBlockBytes, components, 1, components, rowBytes);
  if (picture.empty()) return;
  int withoutWalk = 0;
  for (int64_t top = 0; top < whole.bottom; top += height) {
    if (!checkStrip(image, whole, picture, rowBytes, top, height)) return;
    if (!walkGoesOn(image, resolution, withoutWalk)) return;
  }
}

// Strip heights of a walk: one row (the import's at 64Base), 3 (16Base), 113, the kernels' 2f
// rows; from 128 on, 1 + the choice - 128.
inline int64_t stripHeight(uint8_t choice, uint32_t resolution) {
  if (choice >= 128) return 1 + choice - 128;
  const int64_t twoF = resolution >= 4 ? int64_t{1} << (resolution - 2) : 2;
  const int64_t heights[] = {1, 3, 113, twoF};
  return heights[choice % 4];
}

// One request: a resolution, format, transform and rectangle; the rectangle is the whole
// picture, one inside it, or raw coordinates that may lie outside it.
// Requests of more than maxPixels pixels (also the whole picture used for the comparison) are
// not made, so that the slowest resolutions stay within the time an input may take.
inline void fetchBlock(PCDimageHandle image, Choices &choices, int64_t maxPixels = INT64_MAX) {
  const uint32_t resolution = choices.below(7);
  PCDsetResolution(image, resolution);
  PCDsetFormat(image, pcdFormatLuma + choices.below(3));
  PCDsetTransform(image, choices.below(8));
  const uint8_t switches = choices.byte();
  PCDsetSharpen(image, switches & 1);
  PCDsetFullChroma(image, (switches >> 1) & 1);
  // A walk through the whole picture in strips instead of one request.
  if (((switches >> 3) & 1) != 0) {
    checkWalk(image, resolution, stripHeight(choices.byte(), resolution), maxPixels);
    return;
  }

  PCDrect whole{};
  if (PCDgetSize(image, &whole) != pcdSuccess) return;
  PCDrect rect = whole;
  const uint8_t shape = choices.byte() % 4;
  if (shape == 1 || shape == 2) {
    const auto within = [&](int16_t extent) {
      return static_cast<int16_t>(extent * choices.byte() / 255);
    };
    int16_t top = within(whole.bottom), bottom = within(whole.bottom);
    int16_t left = within(whole.right), right = within(whole.right);
    if (shape == 1) {
      if (top > bottom) std::swap(top, bottom);
      if (left > right) std::swap(left, right);
    }
    rect = {top, left, bottom, right};
  } else if (shape == 3) {
    rect = {static_cast<int16_t>(choices.word()), static_cast<int16_t>(choices.word()),
            static_cast<int16_t>(choices.word()), static_cast<int16_t>(choices.word())};
  }

  int32_t width = 0, height = 0;
  PCDrectGetSize(&rect, &width, &height);
  if (int64_t{width} * height > maxPixels) return;
  // A layout of the caller's: wider pixels, planes apart, padded rows.
  const bool ownLayout = ((switches >> 2) & 1) != 0;
  uint32_t format = 0;
  PCDgetFormat(image, &format);
  const int64_t components = format == pcdFormatLuma ? 1 : 3;
  if (ownLayout) {
    const auto stride = static_cast<int16_t>(components + choices.byte() % 6);
    PCDsetPlaneColumn(image, 1 + choices.byte() % 4, stride);
  }
  int64_t rowBytes = 0, planeOffset = 0;
  int16_t stride = 0;
  if (PCDgetBytesPerRow(image, static_cast<int16_t>(width), &rowBytes) != pcdSuccess ||
      rowBytes < 0)
    return;
  PCDgetPlaneColumn(image, &planeOffset, &stride);
  if (ownLayout) rowBytes += choices.byte() % 16;
  // Exactly the bytes the rectangle needs, so that a write past them is caught: the last
  // component of the last pixel of the last row ends the block.
  const int64_t bytes = placedBytes(width, height, rowBytes, stride, planeOffset, components);
  if (bytes > kMaxBlockBytes) return;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::max<int64_t>(bytes, 1)));
  const bool nullRect = shape == 0 && choices.flag();
  const PCDstatus status = PCDgetBlock(image, nullRect ? nullptr : &rect, buffer.data(), rowBytes);
  if (status == pcdSuccess && !ownLayout && shape != 0 && rect.top < rect.bottom &&
      rect.left < rect.right)
    checkAgainstWhole(image, whole, rect, buffer, rowBytes, maxPixels, stride, planeOffset,
                      components);
}

}  // namespace ir::fuzz
