// The 16Base luma pass with a report of its finished rows, so that a caller can finish each band
// of rows (convert it) while the band is still in cache.
#pragma once

#include <cstdint>

#include "ir_pcd/pcd_residual.h"

namespace ir::pcd {

// Called with the row below the last one the pass has finished; rows are finished top to bottom.
// A status other than pcdSuccess stops the pass and is its result.
struct FinishedRows {
  PCDstatus (*report)(void *context, int64_t rowEnd) noexcept;
  void *context;
};

// PCDapply16TVy, reporting every finished row of a 16Base picture to `finished` (a picture of
// another resolution is reported once, after the pass).
PCDstatus apply16BaseLumaReporting(PCDimageHandle image, const PCDrect *rect, uint8_t *luma,
                                   int64_t columnStride, int64_t rowStride,
                                   const FinishedRows &finished) noexcept;

}  // namespace ir::pcd
