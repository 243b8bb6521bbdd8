// The branch of the block pipeline for 4Base, 16Base and 64Base: the block is built in place
// from the Base image and the residuals, then sharpened and converted. Blocks smaller than the
// interpolation kernels need are widened and built in a temporary buffer.
#pragma once

#include <cstdint>

#include "pcd/core/image_record.h"

namespace ir::pcd {

// The kernels need samples on both sides of every pixel: a block is at least 2f x 2f pixels,
// f = 1 << (resolution - 3) being the enlargement of the Base image.
int64_t minimumBlockSide(uint32_t resolution) noexcept;

// The rectangle (output orientation) widened to the minimum block in its short direction(s),
// staying inside the image: a side that starts too near the image's origin begins at 0,
// otherwise the side grows towards the origin.
PCDrect widenedRect(const PCDrect &rect, uint32_t resolution) noexcept;

// The temporary buffer of a widened block: one pixel of k bytes (1 in format 10, else 3), rows
// one after another. While it is in use the image's column stride and plane offset are k and 1;
// release() (or the destructor) frees it and restores them.
class WidenedBlock {
 public:
  explicit WidenedBlock(PCDimage &image) noexcept : image_(image) {}
  ~WidenedBlock() { release(); }
  WidenedBlock(const WidenedBlock &) = delete;
  WidenedBlock &operator=(const WidenedBlock &) = delete;

  // pcdNoMemory when the buffer cannot be made; the image is then unchanged.
  PCDstatus allocate(const PCDrect &widened) noexcept;
  bool active() const noexcept { return data_ != nullptr; }
  uint8_t *data() const noexcept { return data_; }
  int64_t rowBytes() const noexcept { return rowBytes_; }

  // Copies the requested part of the built block into the caller's buffer, laid out with the
  // image's own column stride and plane offset (those saved by allocate) and the caller's
  // row bytes.
  void copyOut(const PCDrect &requested, uint8_t *buffer, int64_t callerRowBytes) const noexcept;
  void release() noexcept;

 private:
  PCDimage &image_;
  uint8_t *data_ = nullptr;
  PCDrect widened_{};
  int64_t pixelBytes_ = 0;
  int64_t rowBytes_ = 0;
  int16_t savedColumnStride_ = 0;
  int64_t savedPlaneOffset_ = 0;
};

// Fills the block placed by the image's input rectangle, steps and plane offset at dst (the
// stored pixel at the rectangle's top left): Base enlarged, residuals added and interpolated
// level by level, then sharpened and converted in place as the image's settings ask.
PCDstatus assembleBlock(PCDimageHandle handle, PCDimage &image, uint8_t *dst) noexcept;

}  // namespace ir::pcd
