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

// A rectangle delivered on its own holds the same pixels as that part of the whole picture
// (without sharpening, which looks across the rectangle's edges, and only where pixels do not
// overlap, as a narrow column stride makes them).
inline void checkAgainstWhole(PCDimageHandle image, const PCDrect &whole, const PCDrect &rect,
                              const std::vector<uint8_t> &block, int64_t blockRowBytes,
                              int64_t maxPixels, int64_t stride, int64_t planeOffset,
                              int64_t components) {
  if ((components - 1) * planeOffset >= stride) return;
  int64_t rowBytes = 0;
  if (PCDgetBytesPerRow(image, whole.right, &rowBytes) != pcdSuccess) return;
  if (int64_t{whole.right} * whole.bottom > maxPixels) return;
  const int64_t bytes =
      placedBytes(whole.right, whole.bottom, rowBytes, stride, planeOffset, components);
  if (bytes > kMaxBlockBytes) return;
  std::vector<uint8_t> picture(static_cast<size_t>(bytes));
  if (PCDgetBlock(image, nullptr, picture.data(), rowBytes) != pcdSuccess) return;
  const auto at = [](int64_t v) { return static_cast<size_t>(v); };
  for (int64_t y = rect.top; y < rect.bottom; ++y) {
    const uint8_t *expected =
        picture.data() + at(y * rowBytes + rect.left * (rowBytes / whole.right));
    const size_t rowStart = at((y - rect.top) * blockRowBytes);
    // The block ends with the last pixel's last component, before a full row.
    const size_t length = std::min(at(blockRowBytes), block.size() - rowStart);
    if (std::memcmp(expected, block.data() + rowStart, length) != 0) std::abort();
  }
}

// One request: a resolution, format, transform and rectangle; the rectangle is the whole
// picture, one inside it, or raw coordinates that may lie outside it.
// Requests of more than maxPixels pixels (also the whole picture used for the comparison) are
// not made, so that the slowest resolutions stay within the time an input may take.
inline void fetchBlock(PCDimageHandle image, Choices &choices, int64_t maxPixels = INT64_MAX) {
  PCDsetResolution(image, choices.below(7));
  PCDsetFormat(image, pcdFormatLuma + choices.below(3));
  PCDsetTransform(image, choices.below(8));
  const uint8_t switches = choices.byte();
  PCDsetSharpen(image, switches & 1);
  PCDsetFullChroma(image, (switches >> 1) & 1);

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
  if (status == pcdSuccess && !ownLayout && shape != 0 && (switches & 1) == 0 &&
      rect.top < rect.bottom && rect.left < rect.right)
    checkAgainstWhole(image, whole, rect, buffer, rowBytes, maxPixels, stride, planeOffset,
                      components);
}

}  // namespace ir::fuzz
