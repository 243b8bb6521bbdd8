// Early opening of the class descriptions, asked for at the start of every block request so that
// a class is read once, before its residuals are needed.
#include "ir_pcd/pcd_extension.h"
#include "ir_pcd/pcd_pipeline.h"
#include "pcd/extension/extension_files.h"

using namespace ir::pcd;

// Results are not looked at: class 0 and classes without INFO.IC fail here. A class whose INFO.IC
// cannot be opened keeps its tried flag clear, so the next request tries it again.
PCDstatus PCDVirtAttrib(PCDimageHandle image) noexcept {
  PCDimage *record = imageRecord(image);
  if (record == nullptr) return pcdBadParameter;
  if (extensionRecord(*record) == nullptr) return pcdSuccess;
  const uint32_t last = record->resolution < kLastClass ? record->resolution : kLastClass;
  for (uint32_t c = 0; c <= last; ++c) {
    if (record->extensionTried[c] == 0) (void)PCDIPEopen(image, c);
  }
  return pcdSuccess;
}
