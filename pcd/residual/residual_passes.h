// The 16Base luma pass with hooks around each row, so that a caller can prepare a band of rows
// (interpolate it) just before the pass and finish it (convert it) just after, while the band is
// in cache.
#pragma once

#include <cstdint>

#include "ir_pcd/pcd_residual.h"

namespace ir::pcd {

// The luma pass's hooks, each given the row below the rows it concerns; rows go top to bottom.
// `prepare` comes before the pass adds to a row, `finished` after the row is done. A status
// other than pcdSuccess stops the pass and is its result.
struct LumaPassRows {
  PCDstatus (*prepare)(void *context, int64_t rowEnd) noexcept;
  PCDstatus (*finished)(void *context, int64_t rowEnd) noexcept;
  void *context;
};

// PCDapply16TVy, with every row of a 16Base picture prepared and reported to `rows` on its own
// (for a picture of another resolution, all rows prepared before the pass and reported after).
PCDstatus apply16BaseLumaReporting(PCDimageHandle image, const PCDrect *rect, uint8_t *luma,
                                   int64_t columnStride, int64_t rowStride,
                                   const LumaPassRows &rows) noexcept;

}  // namespace ir::pcd
