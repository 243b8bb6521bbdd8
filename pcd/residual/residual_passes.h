// The 16Base luma pass run band by band with work of the caller's on either side of it, so that
// a band of rows is filled in, corrected and finished (sharpened, converted) while it is still
// in cache instead of in one pass over the whole block per step.
#pragma once

#include <cstdint>

#include "ir_pcd/pcd_types.h"

namespace ir::pcd {

// Each hook is given the rows [from, to) of one band; the bands run from the rectangle's top
// down, `rows` high (the last one shorter), each boundary a multiple of `rows`. `prepare` runs
// before the pass adds anything to the band, `finish` once it has added the band's last row.
// A status other than pcdSuccess ends the pass and is its result.
struct LumaPassBands {
  int64_t rows;
  PCDstatus (*prepare)(void *context, int64_t from, int64_t to) noexcept;
  PCDstatus (*finish)(void *context, int64_t from, int64_t to) noexcept;
  void *context;
};

// PCDapply16TVy with the bands' hooks. Every band is prepared, also when the pass fails or has
// nothing to add (another resolution than 16Base, an empty rectangle), so that the rows the pass
// did not reach are left as they would be had all been prepared before it; only the bands the
// pass finished are finished. `rows` must be a positive even number.
[[nodiscard]] PCDstatus apply16BaseLumaInBands(PCDimageHandle image, const PCDrect &rect,
                                               uint8_t *luma, int64_t columnStride,
                                               int64_t rowStride,
                                               const LumaPassBands &bands) noexcept;

}  // namespace ir::pcd
