// Releasing an image and everything it owns, in one place.
#pragma once

#include "ir_pcd/pcd_types.h"

namespace ir::pcd {

enum class ReleaseKind {
  Close,       // a closed image: also sweeps the process-wide caches and frees its extension
  FailedOpen,  // an open that did not finish: its extension, if any, was never initialised
};

// Releases the record behind the handle and everything it holds; the file stays open.
void releaseImage(PCDimageHandle image, ReleaseKind kind) noexcept;

}  // namespace ir::pcd
