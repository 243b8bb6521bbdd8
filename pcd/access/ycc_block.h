// A part of the picture built once as Y, C1 and C2 in stored orientation (in planes, or
// interleaved three bytes a pixel), and the delivery of any piece of it into a caller's buffer in
// the image's format and layout, in any transform, sharpened from the real neighbours of its
// edge columns.
#pragma once

#include <cstdint>

#include "pcd/core/image_record.h"

namespace ir::pcd {

class SharpenFilter;

// Where the stored pixels of a request go: stored pixel (r, c) of the delivered rectangle,
// counted from its top left, lands at buffer + start + r x rowStep + c x columnStep, component k
// a further k x planeOffset on.
struct Delivery {
  uint8_t *buffer;
  int64_t start;
  int64_t columnStep;
  int64_t rowStep;
  int64_t planeOffset;
  bool transposed;  // the transform swaps axes: a stored row is an output column
};

class YccBlock {
 public:
  YccBlock() = default;
  ~YccBlock() { release(); }
  YccBlock(const YccBlock &) = delete;
  YccBlock &operator=(const YccBlock &) = delete;

  // Builds the stored rectangle at the image's resolution (4Base and above, at least 2f each
  // way) exactly as a request for it in place would, but unconverted and unsharpened; lumaOnly
  // builds Y alone. The block's memory is kept for the next build when it is large enough.
  // pcdNoMemory when the planes cannot be had. The image's settings are as before afterwards;
  // its input rectangle and steps are those of the build.
  [[nodiscard]] PCDstatus build(PCDimageHandle handle, PCDimage &image, const PCDrect &rect,
                                bool lumaOnly) noexcept;

  // The same pixels of all three components interleaved, Y, C1 and C2 of a pixel side by side,
  // in rows of full pixels: built as a request in place in packed pixels is, each band of rows
  // filled in and given its residuals while it is in cache. Delivered along rows only (a
  // delivery that swaps axes is refused with pcdBadParameter); into packed pixels the rows are
  // copied and then sharpened and converted where they land.
  [[nodiscard]] PCDstatus buildInterleaved(PCDimageHandle handle, PCDimage &image,
                                           const PCDrect &rect) noexcept;

  // The same pixels with each stored column contiguous, which serves many turned deliveries:
  // built in bands of full rows (on whole chroma groups), each turned into place.
  [[nodiscard]] PCDstatus buildByColumns(PCDimageHandle handle, PCDimage &image,
                                         const PCDrect &rect, bool lumaOnly) noexcept;

  // Converts the stored rectangle `part` (inside the block) into its place in the image's
  // format, sharpened when the image's switch is on. With sharpening the block must also
  // hold the columns on either side of `part` where the picture has them.
  [[nodiscard]] PCDstatus deliver(PCDimageHandle handle, const PCDimage &image, const PCDrect &part,
                                  const Delivery &to) const noexcept;

  void release() noexcept;

  bool empty() const noexcept { return data_ == nullptr; }
  bool lumaOnly() const noexcept { return lumaOnly_; }
  bool byColumns() const noexcept { return byColumns_; }
  bool interleaved() const noexcept { return pixelStep_ != 1; }
  uint32_t resolution() const noexcept { return resolution_; }
  const PCDrect &rect() const noexcept { return rect_; }
  int64_t bytes() const noexcept { return static_cast<int64_t>(capacity_); }

 private:
  [[nodiscard]] PCDstatus deliverByRows(PCDimageHandle handle, const PCDimage &image,
                                        const PCDrect &part, const Delivery &to,
                                        const SharpenFilter *filter) const noexcept;
  [[nodiscard]] PCDstatus deliverByColumns(PCDimageHandle handle, const PCDimage &image,
                                           const PCDrect &part, const Delivery &to,
                                           const SharpenFilter *filter) const noexcept;
  [[nodiscard]] PCDstatus deliverTurnedColumns(PCDimageHandle handle, const PCDimage &image,
                                               const PCDrect &part, const Delivery &to,
                                               const SharpenFilter *filter) const noexcept;
  [[nodiscard]] PCDstatus deliverPackedRows(PCDimageHandle handle, const PCDimage &image,
                                            const PCDrect &part, const Delivery &to,
                                            bool sharpen) const noexcept;
  [[nodiscard]] PCDstatus allocate(const PCDrect &rect, bool lumaOnly, int64_t pixelStep) noexcept;
  [[nodiscard]] PCDstatus assemble(PCDimageHandle handle, PCDimage &image) noexcept;

  uint8_t *data_ = nullptr;
  uint64_t capacity_ = 0;                            // bytes at data_
  uint8_t *plane_[3] = {nullptr, nullptr, nullptr};  // inside data_
  bool byColumns_ = false;  // plane_[k] + (c - left) x height + (r - top) holds pixel (r, c)
  // Otherwise plane_[k] + ((r - top) x width + c - left) x pixelStep_: 1 in planes, 3 interleaved.
  int64_t pixelStep_ = 1;
  PCDrect rect_{};
  int64_t width_ = 0, height_ = 0;
  uint32_t resolution_ = 0;
  bool lumaOnly_ = false;
};

// Builds the stored rectangle `rect` (on whole chroma groups, as alignedRect gives it) in
// bands of full rows, in one block kept from band to band, and delivers the part of `part`
// each band holds: memory for a band, not the rectangle. pcdNoMemory when not even a band can
// be had.
[[nodiscard]] PCDstatus deliverInBands(PCDimageHandle handle, PCDimage &image, const PCDrect &rect,
                                       const PCDrect &part, const Delivery &to) noexcept;

}  // namespace ir::pcd
