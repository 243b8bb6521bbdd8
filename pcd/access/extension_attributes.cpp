// The extension's early opening of its class descriptions, asked for at the start of every
// block request.
#include "ir_pcd/pcd_pipeline.h"

// No extension attributes are applied yet: the Image Pac Extension classes are not read, so
// there is nothing to open ahead of a request.
PCDstatus PCDVirtAttrib(PCDimageHandle) noexcept { return pcdSuccess; }
