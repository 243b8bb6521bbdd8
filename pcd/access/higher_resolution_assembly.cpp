// Higher-resolution assembly: the resolution builder, the residual passes of the Image Pac (or
// of its extension), the interpolation between the residual levels, sharpening and the
// in-place conversion, and the rectangle a request is built from.
#include "pcd/access/higher_resolution_assembly.h"

#include <algorithm>

#include "ir_pcd/memory.h"
#include "ir_pcd/pcd_colour.h"
#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_residual.h"
#include "pcd/access/picture_walk.h"
#include "pcd/access/resolution_builder.h"
#include "pcd/core/sample_math.h"
#include "pcd/extension/extension_residuals.h"
#include "pcd/residual/interpolation.h"
#include "pcd/residual/residual_passes.h"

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
[[nodiscard]] PCDstatus readExtensionResiduals(PCDimageHandle handle, const BlockView &b,
                                               uint32_t cls, bool chroma) noexcept {
  return chroma ? addExtensionChromaResiduals(handle, cls, b.rect, b.dst, b.columnStep, b.rowStep,
                                              b.planeOffset)
                : addExtensionLumaResiduals(handle, cls, b.rect, b.dst, b.columnStep, b.rowStep);
}

// The sample spacing PCDlinear2 halves for a scale: only two grid levels exist.
int spacingFor(int scale) noexcept { return scale / 2 == 4 ? 4 : 2; }

// Halves the sample spacing of every component the format carries on the rows [from, to) of
// the block, as PCDlinear2 does on all of them; interleaved components all at once.
void interpolateRows(const BlockView &b, int scale, int64_t from, int64_t to) noexcept {
  const PCDrect &r = b.rect;
  const int h = spacingFor(scale);
  if (!b.lumaOnly && b.columnStep == 3 && b.planeOffset == 1) {
    halveGridRowsInterleaved(b.dst, b.rowStep, r.top, r.left, r.bottom, r.right, h, from, to);
    return;
  }
  for (int k = 0; k < (b.lumaOnly ? 1 : 3); ++k) {
    halveGridRows(b.component(k), b.columnStep, b.rowStep, r.top, r.left, r.bottom, r.right, h,
                  from, to);
  }
}

void interpolateComponents(const BlockView &b, int scale) noexcept {
  interpolateRows(b, scale, b.rect.top, b.rect.bottom);
}

// Rows of a band done together around the Image Pac's 16Base luma pass: 16 full 16Base rows
// of interleaved pixels are 144 KiB, which stay in the second-level cache from the
// interpolation through the residuals to the conversion.
constexpr int64_t kBandRows = 16;

// The steps around the luma pass, band by band: before it, the interpolation; after it, the
// sharpening and conversion, which no later pass changes at 16Base.
struct LumaPassWork {
  PCDimageHandle handle;
  const BlockView &b;
  int scale;
  bool sharpen;
  bool convert;

  static PCDstatus prepare(void *context, int64_t from, int64_t to) noexcept {
    const auto &w = *static_cast<const LumaPassWork *>(context);
    interpolateRows(w.b, w.scale, from, to);
    return pcdSuccess;
  }

  static PCDstatus finish(void *context, int64_t from, int64_t to) noexcept {
    const auto &w = *static_cast<const LumaPassWork *>(context);
    const PCDrect band{static_cast<int16_t>(from), w.b.rect.left, static_cast<int16_t>(to),
                       w.b.rect.right};
    uint8_t *first = w.b.dst + (from - w.b.rect.top) * w.b.rowStep;
    PCDstatus status = pcdSuccess;
    if (w.sharpen) status = PCDsharpen(w.handle, first, &band, w.b.columnStep, w.b.rowStep);
    if (status == pcdSuccess && w.convert) {
      status = PCDimageToRGB(w.handle, first, &band, w.b.columnStep, w.b.rowStep, w.b.planeOffset);
    }
    return status;
  }
};

// At 16Base, the luma from the Image Pac with the interpolation before it and the finishing
// steps after it, done band by band, for interleaved pixels. (The bands gained nothing
// measurable at 64Base, where the extension's passes that follow touch the whole block again,
// nor for the luma alone or for planes apart, as the walks build them.)
[[nodiscard]] PCDstatus addLumaInBands(PCDimageHandle handle, const PCDimage &image,
                                       const BlockView &b, int f, ResidualReads *reads) noexcept {
  LumaPassWork work{handle, b, f, image.sharpenSwitch != 0, image.format == pcdFormatBGR};
  const LumaPassBands bands{kBandRows, &LumaPassWork::prepare, &LumaPassWork::finish, &work};
  return apply16BaseLumaInBands(handle, b.rect, b.dst, b.columnStep, b.rowStep, bands, reads);
}

// 4Base luma, then for 16Base and above the 16Base chroma and luma, from the Image Pac or from
// the extension where it holds them. `finished` tells whether the block was also sharpened and
// converted as its settings ask. The Image Pac's passes read through what the image's walk
// keeps, when it has one: the chroma pass and the luma pass cover the same stretch of the file.
[[nodiscard]] PCDstatus addResiduals(PCDimageHandle handle, const PCDimage &image,
                                     const BlockView &b, int f, bool &finished) noexcept {
  finished = false;
  ResidualReads *reads = walkResidualReads(handle);
  PCDstatus status = extensionHoldsClass(image, kExtensionClass4Base)
                         ? readExtensionResiduals(handle, b, kExtensionClass4Base, false)
                         : add4BaseResiduals(handle, b.rect, b.dst, b.columnStep, b.rowStep, reads);
  if (status != pcdSuccess || image.resolution < pcd16Base) return status;
  const bool fromExtension = extensionHoldsClass(image, kExtensionClass16Base);
  if (!b.lumaOnly) {
    status = fromExtension
                 ? readExtensionResiduals(handle, b, kExtensionClass16Base, true)
                 : add16BaseChromaResiduals(handle, b.rect, b.dst, b.columnStep, b.rowStep, reads);
    if (status != pcdSuccess) return status;
  }
  if (!fromExtension && image.resolution == pcd16Base && !b.lumaOnly && b.planeOffset == 1) {
    finished = true;
    return addLumaInBands(handle, image, b, f, reads);
  }
  interpolateComponents(b, f);
  return fromExtension
             ? readExtensionResiduals(handle, b, kExtensionClass16Base, false)
             : add16BaseLumaResiduals(handle, b.rect, b.dst, b.columnStep, b.rowStep, reads);
}

// 64Base: the extension's chroma, the last interpolation, then the extension's luma.
[[nodiscard]] PCDstatus add64BaseResiduals(PCDimageHandle handle, const BlockView &b,
                                           int f) noexcept {
  if (!b.lumaOnly) {
    const PCDstatus status = readExtensionResiduals(handle, b, kExtensionClass64Base, true);
    if (status != pcdSuccess) return status;
  }
  interpolateComponents(b, f / 2);
  return readExtensionResiduals(handle, b, kExtensionClass64Base, false);
}

}  // namespace

PCDrect alignedRect(const PCDrect &stored, uint32_t resolution, bool sharpen) noexcept {
  if (resolution < pcd4Base || resolution > pcd64Base) return stored;
  const int64_t g = int64_t{2} << (resolution - 3);
  const int64_t rows = storedRows(resolution), columns = storedColumns(resolution);
  int64_t left = stored.left, right = stored.right;
  if (sharpen) {
    left = std::max<int64_t>(left - 1, 0);
    right = std::min(right + 1, columns);
  }
  // The picture's sides are multiples of g, so a rounded-up side never passes them.
  return {static_cast<int16_t>(roundDown(stored.top, g)), static_cast<int16_t>(roundDown(left, g)),
          static_cast<int16_t>(std::min(roundDown(stored.bottom + g - 1, g), rows)),
          static_cast<int16_t>(std::min(roundDown(right + g - 1, g), columns))};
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
  bool finished = false;
  status = addResiduals(handle, image, b, f, finished);
  // Also after a failed pass: the base readers reuse the sector buffer, and a buffer still
  // marked as holding residual sectors would be trusted by the next request's passes.
  PCDemptysecbuf(handle);
  if (status == pcdSuccess && r == pcd64Base) status = add64BaseResiduals(handle, b, f);
  if (status != pcdSuccess || finished) return status;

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
