// The 16Base luma pass run band by band with work of the caller's on either side of it, so that
// a band of rows is filled in, corrected and finished (sharpened, converted) while it is still
// in cache instead of in one pass over the whole block per step.
#pragma once

#include <cstdint>

#include "ir_pcd/pcd_types.h"
#include "pcd/core/kept_sectors.h"

namespace ir::pcd {

// What the passes keep from one call to the next on one image (its owner, a walk through the
// picture, keeps it from band to band): the sector groups of each residual section read from
// the file, which the 16Base luma pass then takes from memory where the chroma pass read them
// and the next band's passes where this band's read ahead; and the line pointer tables as
// loaded, so that a pass copies its table rather than reading it again. Everything in it is
// what the Image Pac holds, whichever request read it.
struct ResidualReads {
  static constexpr int k4BaseTableEntries = 256;
  static constexpr int k16BaseTableEntries = 2048;

  // A band's 4Base codes are about a quarter of its 16Base ones: 384 KiB, from the heap.
  static constexpr int k4BaseKeptGroups = 48;

  KeptSectorGroups fourBase{k4BaseKeptGroups};
  KeptSectorGroups sixteenBase;
  bool has4BaseTable = false;
  bool has16BaseTable = false;
  uint16_t base4Table[k4BaseTableEntries] = {};
  uint16_t base16Table[k16BaseTableEntries] = {};
};

// PCDapply4TV, PCDapply16TVc and PCDapply16TVy reading through `reads` (null: as those do).
[[nodiscard]] PCDstatus add4BaseResiduals(PCDimageHandle image, const PCDrect &rect, uint8_t *luma,
                                          int64_t columnStride, int64_t rowStride,
                                          ResidualReads *reads) noexcept;
[[nodiscard]] PCDstatus add16BaseChromaResiduals(PCDimageHandle image, const PCDrect &rect,
                                                 uint8_t *luma, int64_t columnStride,
                                                 int64_t rowStride, ResidualReads *reads) noexcept;
[[nodiscard]] PCDstatus add16BaseLumaResiduals(PCDimageHandle image, const PCDrect &rect,
                                               uint8_t *luma, int64_t columnStride,
                                               int64_t rowStride, ResidualReads *reads) noexcept;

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
                                               int64_t rowStride, const LumaPassBands &bands,
                                               ResidualReads *reads = nullptr) noexcept;

}  // namespace ir::pcd
