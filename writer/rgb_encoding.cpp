// rgbToYcc works on Base-size pictures. Each chroma sample is chosen from its own pixel alone,
// and a pixel's luma from the chroma the reader interpolates there, which takes in the samples
// of its own 2 x 2 block and of the blocks to its right and below. So windows of Base size that
// overlap by one block, each kept but for its last block column and row (unless it is the last
// window), put together give the planes a conversion of the whole picture gives.
#include "writer/rgb_encoding.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ir::writer {
namespace {

std::size_t at(int v) { return static_cast<std::size_t>(v); }

// Window origins along one side: steps of (window - 2), the last window flush with the end.
std::vector<int> windowStarts(int size, int window) {
  std::vector<int> starts;
  for (int s = 0;; s += window - 2) {
    if (s + window >= size) {
      starts.push_back(size - window);
      break;
    }
    starts.push_back(s);
  }
  return starts;
}

}  // namespace

YccPlanes rgbToYccAnySize(const RgbImage &image) {
  if (image.width < kBaseWidth || image.height < kBaseHeight || image.width % 2 != 0 ||
      image.height % 2 != 0) {
    throw std::invalid_argument("RGB pictures are encoded from 768 x 512 up, even in both sizes");
  }
  const std::size_t w = at(image.width), h = at(image.height);
  if (image.rgb.size() != w * h * 3) {
    throw std::invalid_argument("RGB buffer does not match its width and height");
  }
  if (image.width == kBaseWidth && image.height == kBaseHeight) return rgbToYcc(image);

  YccPlanes out;
  out.width = image.width;
  out.height = image.height;
  out.luma.resize(w * h);
  out.chroma1.resize(w * h / 4);
  out.chroma2.resize(w * h / 4);
  const std::vector<int> columns = windowStarts(image.width, kBaseWidth);
  const std::vector<int> rows = windowStarts(image.height, kBaseHeight);
  RgbImage window{kBaseWidth, kBaseHeight, std::vector<uint8_t>(at(kBaseWidth * kBaseHeight) * 3)};
  for (std::size_t ry = 0; ry < rows.size(); ++ry) {
    for (std::size_t rx = 0; rx < columns.size(); ++rx) {
      const std::size_t x0 = at(columns[rx]), y0 = at(rows[ry]);
      for (std::size_t y = 0; y < at(kBaseHeight); ++y) {
        const auto from = image.rgb.begin() + static_cast<std::ptrdiff_t>(((y0 + y) * w + x0) * 3);
        std::copy(from, from + kBaseWidth * 3,
                  window.rgb.begin() + static_cast<std::ptrdiff_t>(y * at(kBaseWidth) * 3));
      }
      const YccPlanes part = rgbToYcc(window);
      // The last block column and row of a window lack their right and lower neighbours,
      // unless the picture ends there too; the next window gives them.
      const std::size_t keepW = at(kBaseWidth) - (rx + 1 < columns.size() ? 2 : 0);
      const std::size_t keepH = at(kBaseHeight) - (ry + 1 < rows.size() ? 2 : 0);
      for (std::size_t y = 0; y < keepH; ++y) {
        std::copy_n(part.luma.begin() + static_cast<std::ptrdiff_t>(y * at(kBaseWidth)), keepW,
                    out.luma.begin() + static_cast<std::ptrdiff_t>((y0 + y) * w + x0));
      }
      const std::size_t cw = at(kBaseWidth) / 2;
      for (std::size_t y = 0; y < keepH / 2; ++y) {
        const auto from = static_cast<std::ptrdiff_t>(y * cw);
        const auto to = static_cast<std::ptrdiff_t>((y0 / 2 + y) * (w / 2) + x0 / 2);
        std::copy_n(part.chroma1.begin() + from, keepW / 2, out.chroma1.begin() + to);
        std::copy_n(part.chroma2.begin() + from, keepW / 2, out.chroma2.begin() + to);
      }
    }
  }
  return out;
}

StoredPicture toStoredOrientationAnySize(RgbImage picture) {
  const std::size_t w = at(picture.width), h = at(picture.height);
  if (picture.width <= 0 || picture.height <= 0 || picture.rgb.size() != w * h * 3) {
    throw std::invalid_argument("RGB buffer does not match its width and height");
  }
  if (picture.width >= picture.height) return {std::move(picture), StoredOrientation::asStored};
  // Stored is h wide and w high; a reader turning counter-clockwise puts stored (r, c) at
  // upright (h - 1 - c, r).
  RgbImage stored{picture.height, picture.width, std::vector<uint8_t>(w * h * 3)};
  for (std::size_t r = 0; r < w; ++r) {
    for (std::size_t c = 0; c < h; ++c) {
      const std::size_t from = ((h - 1 - c) * w + r) * 3;
      std::copy_n(picture.rgb.begin() + static_cast<std::ptrdiff_t>(from), 3,
                  stored.rgb.begin() + static_cast<std::ptrdiff_t>((r * h + c) * 3));
    }
  }
  return {std::move(stored), StoredOrientation::rotate90CounterClockwise};
}

}  // namespace ir::writer
