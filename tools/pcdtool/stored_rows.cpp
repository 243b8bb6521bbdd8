/*
 * Decodes a picture at one resolution in strips and notes for each row whether it decoded. When a
 * strip fails, its rows are fetched one by one, so that damage costs only the rows it touches. A
 * flag set by the signal handlers ends the work from two sides: through the callback handed to the
 * toolkit, and through the checks made before each strip and each single row. rowRanges turns the
 * resulting row map into text.
 */
#include "tools/pcdtool/stored_rows.h"

#include <signal.h>

#include <algorithm>
#include <cstring>

#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"

namespace ir::pcdtool {
namespace {

// A handler may interrupt the program anywhere, so it only writes this flag, of the type the
// language allows for that. Nothing here resets it: once raised, later scans stop as well.
volatile sig_atomic_t gStop = 0;
void onStop(int) { gStop = 1; }
uint8_t abortWhenStopped(void *) { return gStop != 0 ? 1 : 0; }

// Rows per strip: about a megabyte, at least one row.
constexpr std::size_t kScanStripBytes = std::size_t{1} << 20;

// Rows top to top + rows - 1 over the full width. The rectangle holds signed 16-bit numbers, so
// top + rows and width must not exceed 32767.
PCDstatus decodeRows(PCDimageHandle image, uint32_t top, uint32_t rows, uint32_t width,
                     uint8_t *pixels, std::size_t rowBytes) {
  const PCDrect rect{static_cast<int16_t>(top), 0, static_cast<int16_t>(top + rows),
                     static_cast<int16_t>(width)};
  return PCDgetBlock(image, &rect, pixels, static_cast<int64_t>(rowBytes));
}

}  // namespace

bool stopRequested() { return gStop != 0; }

PCDabortFunction installStopHandlers() {
  // Zeroed flags leave SA_RESTART off, so a blocking system call may return with EINTR after a
  // signal.
  struct sigaction stop {};
  stop.sa_handler = onStop;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  return abortWhenStopped;
}

PCDstatus scanStoredRows(PCDimageHandle image, uint32_t resolution, uint32_t format,
                         bool keepPixels, bool stopAtFirst, RowScan &scan) {
  scan = RowScan{};
  scan.components = format == pcdFormatLuma ? 1 : 3;
  PCDstatus status = PCDsetResolution(image, resolution);
  if (status == pcdSuccess) status = PCDsetFormat(image, format);
  if (status == pcdSuccess) {
    status = PCDsetPlaneColumn(image, 1, static_cast<int16_t>(scan.components));
  }
  if (status == pcdSuccess) status = PCDsetTransform(image, pcdTransformNone);
  PCDrect size{};
  if (status == pcdSuccess) status = PCDgetSize(image, &size);
  if (status != pcdSuccess) return status;
  scan.width = static_cast<uint32_t>(std::max(0, size.right - size.left));
  scan.height = static_cast<uint32_t>(std::max(0, size.bottom - size.top));
  const std::size_t rowBytes = std::size_t{scan.width} * scan.components;
  // Besides refusing an empty picture, this keeps the division below from dividing by zero.
  if (rowBytes == 0 || scan.height == 0) return pcdBadParameter;
  scan.whole.assign(scan.height, 0);
  // With 3072 columns of 3 components a row takes 9216 bytes, and 1048576 / 9216 gives strips of
  // 113 rows.
  const auto stripRows =
      static_cast<uint32_t>(std::clamp<std::size_t>(kScanStripBytes / rowBytes, 1, scan.height));
  std::vector<uint8_t> strip;
  if (keepPixels) {
    scan.pixels.assign(rowBytes * scan.height, 0);
  } else {
    strip.assign(rowBytes * stripRows, 0);
  }
  // When pixels are not kept, each strip overwrites the one before in the same buffer.
  const auto place = [&](uint32_t row) {
    return keepPixels ? scan.pixels.data() + rowBytes * row : strip.data();
  };
  const auto damaged = [&](uint32_t row, PCDstatus why) {
    if (scan.damagedRows++ == 0) {
      scan.firstDamaged = row;
      scan.firstStatus = why;
    }
  };
  for (uint32_t top = 0; top < scan.height; top += stripRows) {
    if (stopRequested()) return pcdAborted;
    const uint32_t rows = std::min(stripRows, scan.height - top);
    status = decodeRows(image, top, rows, scan.width, place(top), rowBytes);
    // An abort says nothing about the data, so it ends the scan and is not counted as damage.
    if (status == pcdAborted) return status;
    if (status == pcdSuccess) {
      std::fill_n(scan.whole.begin() + top, rows, 1);
      continue;
    }
    // One row at a time: a failed block leaves its buffer part built, so each row is fetched
    // into its own place again.
    for (uint32_t row = top; row < top + rows; ++row) {
      if (stopRequested()) return pcdAborted;
      uint8_t *at = keepPixels ? place(row) : strip.data();
      status = decodeRows(image, row, 1, scan.width, at, rowBytes);
      if (status == pcdAborted) return status;
      if (status == pcdSuccess) {
        scan.whole[row] = 1;
        continue;
      }
      // The failed decodes may have left part of a row here; kept pixels promise zeros for it.
      if (keepPixels) std::memset(at, 0, rowBytes);
      damaged(row, status);
      // The rows after this one were not tried, yet they too stay 0 in scan.whole.
      if (stopAtFirst) return pcdSuccess;
    }
  }
  return pcdSuccess;
}

std::string rowRanges(const std::vector<uint8_t> &whole, bool wanted) {
  std::string text;
  // For the map 1, 1, 0, 1 the text is "0-1, 3" with `wanted` true and "2" with it false; with no
  // matching row it is empty.
  const auto target = static_cast<uint8_t>(wanted ? 1 : 0);
  for (std::size_t row = 0; row < whole.size();) {
    if (whole[row] != target) {
      ++row;
      continue;
    }
    std::size_t end = row;
    while (end + 1 < whole.size() && whole[end + 1] == target) ++end;
    if (!text.empty()) text += ", ";
    text += std::to_string(row);
    if (end > row) {
      // Appended in two steps: g++ 12 at -O3 reports a false overlap for "-" + string.
      text += '-';
      text += std::to_string(end);
    }
    row = end + 1;
  }
  return text;
}

}  // namespace ir::pcdtool
