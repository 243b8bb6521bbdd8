// Decoding a whole resolution in the stored orientation and finding the rows that do not decode:
// a strip that fails is decoded again row by row, so that every row that decodes is kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ir_pcd/pcd_types.h"

namespace ir::pcdtool {

struct RowScan {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t components = 0;
  std::vector<uint8_t> pixels;  // height x width x components when kept, else empty
  std::vector<uint8_t> whole;   // per row: 1 when it decoded
  uint32_t damagedRows = 0;
  uint32_t firstDamaged = 0;  // valid when damagedRows > 0
  PCDstatus firstStatus = pcdSuccess;

  bool isWhole() const { return damagedRows == 0; }
};

// Decodes resolution `resolution` in `format` with transform 0 and interleaved pixels. With
// `keepPixels` the rows are kept in scan.pixels (rows that fail stay zero); with `stopAtFirst`
// the scan ends at the first damaged row. The image keeps its other settings (colour buttons,
// sharpening). Returns pcdSuccess when the scan ran (damage is in `scan`), pcdAborted when the
// abort flag was raised, or the status of a setting the image refused.
PCDstatus scanStoredRows(PCDimageHandle image, uint32_t resolution, uint32_t format,
                         bool keepPixels, bool stopAtFirst, RowScan &scan);

// Row numbers as "0-9, 12, 15-20".
std::string rowRanges(const std::vector<uint8_t> &whole, bool wanted);

// Raised by SIGINT and SIGTERM while installStopHandlers is in force; the toolkit's abort
// callback and the strip loops read it.
bool stopRequested();
// Installs the handlers for the rest of the process and returns the abort callback to hand to
// PCDsetAbort.
PCDabortFunction installStopHandlers();

}  // namespace ir::pcdtool
