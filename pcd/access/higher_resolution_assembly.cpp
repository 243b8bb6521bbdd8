// Higher-resolution assembly: the resolution builder, the residual passes of the Image Pac (or
// of its extension), the interpolation between the residual levels, sharpening and the
// in-place conversion, and the temporary buffer of blocks too small for the kernels.
#include "pcd/access/higher_resolution_assembly.h"

#include "ir_pcd/memory.h"
#include "ir_pcd/pcd_colour.h"
#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_residual.h"
#include "pcd/access/resolution_builder.h"
#include "pcd/extension/extension_residuals.h"

namespace ir::pcd {
namespace {

constexpr uint32_t kExtensionClass4Base = 4;
constexpr uint32_t kExtensionClass16Base = 5;
constexpr uint32_t kExtensionClass64Base = 6;

struct BlockView {
  uint8_t *dst;  // component 0 of the stored pixel at the rectangle's top left
  PCDrect rect;  // stored pixels
  int64_t columnStep;
  int64_t rowStep;
  int64_t planeOffset;
  bool lumaOnly;

  uint8_t *component(int k) const noexcept { return dst + k * planeOffset; }
};

// The residuals of one extension class added to the given components of the block: the
// chroma pair together, or the luma alone.
PCDstatus readExtensionResiduals(PCDimageHandle handle, const BlockView &b, uint32_t cls,
                                 bool chroma) noexcept {
  return chroma ? addExtensionChromaResiduals(handle, cls, b.rect, b.dst, b.columnStep, b.rowStep,
                                              b.planeOffset)
                : addExtensionLumaResiduals(handle, cls, b.rect, b.dst, b.columnStep, b.rowStep);
}

// Halves the sample spacing of every component the format carries.
void interpolateComponents(const BlockView &b, int scale) noexcept {
  const int count = b.lumaOnly ? 1 : 3;
  for (int k = 0; k < count; ++k) {
    PCDlinear2(b.component(k), b.columnStep, b.rowStep, &b.rect, static_cast<int16_t>(scale));
  }
}

// 4Base luma, then for 16Base and above the 16Base chroma and luma, from the Image Pac or from
// the extension where it holds them.
PCDstatus addResiduals(PCDimageHandle handle, const PCDimage &image, const BlockView &b,
                       int f) noexcept {
  PCDstatus status = extensionHoldsClass(image, kExtensionClass4Base)
                         ? readExtensionResiduals(handle, b, kExtensionClass4Base, false)
                         : PCDapply4TV(handle, &b.rect, b.dst, b.columnStep, b.rowStep);
  if (status != pcdSuccess || image.resolution < pcd16Base) return status;
  const bool fromExtension = extensionHoldsClass(image, kExtensionClass16Base);
  if (!b.lumaOnly) {
    status = fromExtension ? readExtensionResiduals(handle, b, kExtensionClass16Base, true)
                           : PCDapply16TVc(handle, &b.rect, b.dst, b.columnStep, b.rowStep);
    if (status != pcdSuccess) return status;
  }
  interpolateComponents(b, f);
  return fromExtension ? readExtensionResiduals(handle, b, kExtensionClass16Base, false)
                       : PCDapply16TVy(handle, &b.rect, b.dst, b.columnStep, b.rowStep);
}

// 64Base: the extension's chroma, the last interpolation, then the extension's luma.
PCDstatus add64BaseResiduals(PCDimageHandle handle, const BlockView &b, int f) noexcept {
  if (!b.lumaOnly) {
    const PCDstatus status = readExtensionResiduals(handle, b, kExtensionClass64Base, true);
    if (status != pcdSuccess) return status;
  }
  interpolateComponents(b, f / 2);
  return readExtensionResiduals(handle, b, kExtensionClass64Base, false);
}

}  // namespace

int64_t minimumBlockSide(uint32_t resolution) noexcept {
  return resolution < pcd4Base ? 0 : int64_t{2} << (resolution - 3);
}

PCDrect widenedRect(const PCDrect &rect, uint32_t resolution) noexcept {
  const int64_t m = minimumBlockSide(resolution);
  PCDrect out = rect;
  if (out.right - out.left < m) {
    if (out.right < m) {
      out.left = 0;
      out.right = static_cast<int16_t>(m);
    } else {
      out.left = static_cast<int16_t>(out.right - m);
    }
  }
  if (out.bottom - out.top < m) {
    if (out.bottom < m) {
      out.top = 0;
      out.bottom = static_cast<int16_t>(m);
    } else {
      out.top = static_cast<int16_t>(out.bottom - m);
    }
  }
  return out;
}

PCDstatus WidenedBlock::allocate(const PCDrect &widened) noexcept {
  release();
  const int64_t k = image_.format == pcdFormatLuma ? 1 : 3;
  const int64_t rowBytes = k * (int64_t{widened.right} - widened.left);
  const int64_t rows = int64_t{widened.bottom} - widened.top;
  if (rowBytes <= 0 || rows <= 0) return pcdBadParameter;
  data_ = static_cast<uint8_t *>(memalloc(static_cast<uint64_t>(rowBytes * rows)));
  if (data_ == nullptr) return pcdNoMemory;
  widened_ = widened;
  pixelBytes_ = k;
  rowBytes_ = rowBytes;
  savedColumnStride_ = image_.columnStride;
  savedPlaneOffset_ = image_.planeOffset;
  image_.columnStride = static_cast<int16_t>(k);
  image_.planeOffset = 1;
  return pcdSuccess;
}

void WidenedBlock::copyOut(const PCDrect &requested, uint8_t *buffer,
                           int64_t callerRowBytes) const noexcept {
  if (data_ == nullptr || buffer == nullptr) return;
  const int64_t rows = int64_t{requested.bottom} - requested.top;
  const int64_t columns = int64_t{requested.right} - requested.left;
  const int64_t firstRow = int64_t{requested.top} - widened_.top;
  const int64_t firstColumn = int64_t{requested.left} - widened_.left;
  for (int64_t j = 0; j < pixelBytes_; ++j) {
    for (int64_t y = 0; y < rows; ++y) {
      const uint8_t *from = data_ + (firstRow + y) * rowBytes_ + firstColumn * pixelBytes_ + j;
      uint8_t *to = buffer + y * callerRowBytes + j * savedPlaneOffset_;
      for (int64_t x = 0; x < columns; ++x) to[x * savedColumnStride_] = from[x * pixelBytes_];
    }
  }
}

void WidenedBlock::release() noexcept {
  if (data_ == nullptr) return;
  void *block = data_;
  (void)if_free(&block);
  data_ = nullptr;
  image_.columnStride = savedColumnStride_;
  image_.planeOffset = savedPlaneOffset_;
}

PCDstatus assembleBlock(PCDimageHandle handle, PCDimage &image, uint8_t *dst) noexcept {
  const uint32_t r = image.resolution;
  if (dst == nullptr || r < pcd4Base || r > pcd64Base) return pcdBadParameter;
  const int f = 1 << (r - 3);
  const BlockView b{dst,
                    image.inputRect,
                    image.inputColumnStep,
                    image.inputRowStep,
                    image.planeOffset,
                    image.format == pcdFormatLuma};

  image.progressStep = static_cast<uint16_t>(image.progressStep * 2);
  PCDstatus status = buildFromBase(handle, image, dst, f);
  if (status != pcdSuccess) return status;
  status = addResiduals(handle, image, b, f);
  // Also after a failed pass: the base readers reuse the sector buffer, and a buffer still
  // marked as holding residual sectors would be trusted by the next request's passes.
  PCDemptysecbuf(handle);
  if (status == pcdSuccess && r == pcd64Base) status = add64BaseResiduals(handle, b, f);
  if (status != pcdSuccess) return status;

  if (image.sharpenSwitch != 0) {
    status = PCDsharpen(handle, dst, &b.rect, b.columnStep, b.rowStep);
    if (status != pcdSuccess) return status;
  }
  if (image.format == pcdFormatBGR) {
    status = PCDimageToRGB(handle, dst, &b.rect, b.columnStep, b.rowStep, b.planeOffset);
  }
  return status;
}

}  // namespace ir::pcd
