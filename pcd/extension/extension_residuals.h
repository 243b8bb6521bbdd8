// Residual passes from the extension, as the higher-resolution assembly calls them. Each opens
// the class's description (a no-op once it is open) and adds the class's residuals to the block:
// luma at dst, chroma 1 at dst + planeOffset, chroma 2 at dst + 2 * planeOffset. The rectangle is
// the block's input rectangle; the steps are its input column and row steps.
#pragma once

#include <cstdint>

#include "ir_pcd/pcd_types.h"
#include "pcd/core/image_record.h"

namespace ir::pcd {

// Whether the extension's resolution flags announce the class (bit class - 1); false without an
// extension record.
bool extensionHoldsClass(const PCDimage &image, uint32_t resolutionClass) noexcept;

[[nodiscard]] PCDstatus addExtensionChromaResiduals(PCDimageHandle image, uint32_t resolutionClass,
                                                    const PCDrect &rect, uint8_t *dst,
                                                    int64_t columnStep, int64_t rowStep,
                                                    int64_t planeOffset) noexcept;

[[nodiscard]] PCDstatus addExtensionLumaResiduals(PCDimageHandle image, uint32_t resolutionClass,
                                                  const PCDrect &rect, uint8_t *dst,
                                                  int64_t columnStep, int64_t rowStep) noexcept;

}  // namespace ir::pcd
