/*
 * Decodes the picture at the wanted resolution, then walks down the lower ones and fills each
 * damaged row from the first level that has the rows it needs. Rows are tracked by marks, one byte
 * per stored row, which shrink as levels supply them. All of this happens in the stored
 * orientation; the transform comes last. The image handle's sharpening setting is shared state: it
 * is off while lower levels are scanned and set as asked while rows are filled.
 */
#include "tools/pcdtool/salvage.h"

#include <algorithm>
#include <cstring>

#include "ir_pcd/pcd_colour.h"
#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "ir_pcd/pcd_residual.h"
#include "tools/pcdtool/conversion_names.h"
#include "tools/pcdtool/file_diagnosis.h"
#include "tools/pcdtool/image_file.h"
#include "tools/pcdtool/stored_rows.h"

namespace ir::pcdtool {
namespace {

// Y, C1, C2 interleaved, w x h, enlarged to 2w x 2h: the samples on the even rows and columns,
// the rest filled by the toolkit's linear kernel.
std::vector<uint8_t> doubled(const std::vector<uint8_t> &ycc, uint32_t width, uint32_t height) {
  const std::size_t wide = std::size_t{width} * 2, rowBytes = wide * 3;
  std::vector<uint8_t> out(rowBytes * height * 2, 0);
  // Each sample fills its 2 x 2 block first, as the toolkit's builder repeats the last samples
  // into the columns and rows after them: where the kernel has no sample beyond the edge, the
  // pixel itself stands in for it.
  for (std::size_t y = 0; y < height; ++y) {
    const uint8_t *from = ycc.data() + y * width * 3;
    uint8_t *to = out.data() + 2 * y * rowBytes;
    for (std::size_t x = 0; x < width; ++x) {
      // Source pixel x covers output pixels 2x and 2x + 1, three bytes each, hence byte offsets 6x
      // and 6x + 3.
      std::memcpy(to + 6 * x, from + 3 * x, 3);
      std::memcpy(to + 6 * x + 3, from + 3 * x, 3);
    }
    std::memcpy(to + rowBytes, to, rowBytes);
  }
  // The rectangle is top, left, bottom, right in 16-bit fields, so neither enlarged side may
  // exceed 32767.
  const PCDrect whole{0, 0, static_cast<int16_t>(height * 2), static_cast<int16_t>(wide)};
  // The samples are interleaved, so each component is interpolated in place on its own, stepping 3
  // bytes from pixel to pixel.
  for (int k = 0; k < 3; ++k) {
    PCDlinear2(out.data() + k, 3, static_cast<int64_t>(rowBytes), &whole, 2);
  }
  return out;
}

// Whether the rows of the lower level that damaged row `row` is made from decoded.
bool lowerRowsWhole(const RowScan &lower, uint32_t row, uint32_t steps) {
  // Each level halves the row number: row 103 two levels up lies on row 25 here.
  const uint32_t below = row >> steps;
  if (below >= lower.height) return false;
  // Interpolation also blends in the row after it, 26 in that example, so both must have decoded.
  // The last row has no successor and stands for itself.
  const uint32_t next = std::min(below + 1, lower.height - 1);
  return lower.whole[below] != 0 && lower.whole[next] != 0;
}

// Stored pixels turned into the output orientation, by the toolkit's own placement.
std::vector<uint8_t> turned(const RowScan &stored, uint32_t transform, uint32_t &width,
                            uint32_t &height) {
  // Transforms with this bit exchange the sides: 768 x 512 as stored becomes 512 x 768.
  const bool swaps = (transform & 4u) != 0;
  width = swaps ? stored.height : stored.width;
  height = swaps ? stored.width : stored.height;
  if (transform == pcdTransformNone) return stored.pixels;
  const int64_t pixelBytes = stored.components;
  const int64_t rowBytes = int64_t{width} * pixelBytes;
  int64_t start = 0, columnStep = 0, rowStep = 0;
  // Yields the byte offset of the first stored pixel in the output and the signed steps to the
  // next stored column and row, so the loop below needs no case for each orientation.
  PCDcalcXform(transform, height, width, rowBytes, pixelBytes, &start, &columnStep, &rowStep);
  std::vector<uint8_t> out(stored.pixels.size());
  for (uint32_t r = 0; r < stored.height; ++r) {
    const uint8_t *from = stored.pixels.data() + std::size_t{r} * stored.width * stored.components;
    for (uint32_t c = 0; c < stored.width; ++c) {
      std::memcpy(out.data() + start + r * rowStep + c * columnStep, from + c * stored.components,
                  stored.components);
    }
  }
  return out;
}

// The rows marked in `rows`, from the enlarged lower level, through the image's own sharpening
// and conversion into the stored picture.
bool fillRows(PCDimageHandle image, std::vector<uint8_t> &ycc, const std::vector<uint8_t> &rows,
              uint32_t resolution, uint32_t format, bool sharpen, RowScan &stored,
              std::ostream &err) {
  const uint32_t width = stored.width;
  const std::size_t yccRow = std::size_t{width} * 3;
  const std::size_t outRow = std::size_t{width} * stored.components;
  for (uint32_t row = 0; row < stored.height; ++row) {
    // Unmarked rows are left alone, which keeps the decoded ones exactly as delivered.
    if (rows[row] == 0) continue;
    uint8_t *line = ycc.data() + row * yccRow;
    const PCDrect rect{static_cast<int16_t>(row), 0, static_cast<int16_t>(row + 1),
                       static_cast<int16_t>(width)};
    // Sharpening works on the YCC samples in place, so it has to come before the conversion. Below
    // 4Base it is not applied.
    if (sharpen && resolution >= pcd4Base) {
      PCDsharpen(image, line, &rect, 3, static_cast<int64_t>(yccRow));
    }
    uint8_t *target = stored.pixels.data() + row * outRow;
    if (format == pcdFormatBGR) {
      // The conversion also overwrites the line in `ycc`, which serves as scratch space from here
      // on; only the copy in `stored` is kept.
      const PCDstatus status =
          PCDimageToRGB(image, line, &rect, 3, static_cast<int64_t>(yccRow), 1);
      if (status != pcdSuccess) {
        err << "pcdtool: cannot convert the filled rows: " << statusText(status) << " (status "
            << status << ")\n";
        return false;
      }
      std::memcpy(target, line, outRow);
    } else if (format == pcdFormatYCC) {
      std::memcpy(target, line, outRow);
    } else {
      // One component: only the first of each three samples, the luma, is kept.
      for (uint32_t x = 0; x < width; ++x) target[x] = line[3 * x];
    }
  }
  return true;
}

}  // namespace

bool salvagePicture(PCDimageHandle image, const std::string &input, uint32_t resolution,
                    uint32_t format, uint32_t transform, bool sharpen, SalvagedPicture &result,
                    bool &stopped, std::ostream &err) {
  // Lets the caller tell a stop, which leaves no message in `err`, from a failure that does.
  stopped = false;
  RowScan stored;
  PCDstatus status = scanStoredRows(image, resolution, format, true, false, stored);
  if (status == pcdAborted) {
    stopped = true;
    return false;
  }
  if (status != pcdSuccess) {
    err << "pcdtool: cannot set up the decoding of " << input << ": " << statusText(status)
        << " (status " << status << ")\n";
    return false;
  }
  result = SalvagedPicture{};
  result.components = stored.components;
  if (!stored.isWhole()) {
    const ImagePacFacts facts = readImagePacFacts(input);
    const std::string damage =
        whyNotDecoded(facts, resolution, stored.firstDamaged, stored.height, stored.firstStatus);
    // Each damaged row from the highest lower level whose rows there decode.
    std::vector<uint8_t> left(stored.whole.size());
    // 1 marks a row still to be filled, the reverse of stored.whole.
    for (std::size_t row = 0; row < left.size(); ++row) left[row] = stored.whole[row] == 0;
    std::size_t remaining = stored.damagedRows;
    std::string sources, onlySource;
    int sourceCount = 0;
    // The lower levels unsharpened: the filled rows are sharpened once, at their own level.
    PCDsetSharpen(image, 0);
    // The test comes before the decrement, so resolution 3 tries levels 2, 1 and 0, and resolution
    // 0 tries none. The walk ends early once no row is left.
    for (uint32_t level = resolution; level-- > 0 && remaining > 0;) {
      RowScan lower;
      status = scanStoredRows(image, level, pcdFormatYCC, true, false, lower);
      if (status == pcdAborted) {
        stopped = true;
        return false;
      }
      // A level that cannot be set up is passed over, as a lower one may still serve.
      if (status != pcdSuccess) continue;
      std::vector<uint8_t> taken(left.size(), 0);
      std::size_t count = 0;
      for (uint32_t row = 0; row < stored.height; ++row) {
        if (left[row] != 0 && lowerRowsWhole(lower, row, resolution - level)) {
          taken[row] = 1;
          ++count;
        }
      }
      if (count == 0) continue;
      // Only the pixels are moved out; the dimensions in `lower` are still needed for the message
      // below.
      std::vector<uint8_t> ycc = std::move(lower.pixels);
      uint32_t width = lower.width, height = lower.height;
      // The whole level is enlarged, not just the taken rows: from level 2 to 4 it doubles twice,
      // to four times each side.
      for (uint32_t step = level; step < resolution; ++step) {
        ycc = doubled(ycc, width, height);
        width *= 2;
        height *= 2;
      }
      // fillRows indexes `ycc` with the stored picture's width and rows, so other dimensions would
      // make it read the wrong pixels or run past the end.
      if (width != stored.width || height != stored.height) {
        err << "pcdtool: cannot salvage " << input << ": " << resolutionName(level) << " is "
            << lower.width << " x " << lower.height << ", which does not enlarge to "
            << resolutionName(resolution) << '\n';
        return false;
      }
      PCDsetSharpen(image, sharpen ? 1 : 0);
      if (!fillRows(image, ycc, taken, resolution, format, sharpen, stored, err)) return false;
      PCDsetSharpen(image, 0);
      // Taken rows leave the list, so a lower level cannot fill them again and `remaining` stays
      // equal to the marks left.
      for (std::size_t row = 0; row < left.size(); ++row)
        left[row] &= static_cast<uint8_t>(!taken[row]);
      remaining -= count;
      sources += std::string(sources.empty() ? "" : ", ") + "rows " + rowRanges(taken, true) +
                 " from " + resolutionName(level);
      onlySource = resolutionName(level);
      ++sourceCount;
    }
    PCDsetSharpen(image, sharpen ? 1 : 0);
    // One unfilled row fails the whole picture; `result` then holds no pixels, even if other rows
    // were filled.
    if (remaining > 0) {
      std::vector<uint8_t> unfilled(left.size());
      for (std::size_t row = 0; row < left.size(); ++row) unfilled[row] = left[row];
      err << "pcdtool: cannot salvage " << input << ": " << damage << " (status "
          << stored.firstStatus << "), and no lower resolution decodes at rows "
          << rowRanges(unfilled, true) << '\n';
      return false;
    }
    result.salvaged = true;
    // One source reads "filled from 4Base"; several read "filled (rows 0-9 from 4Base, rows 10-11
    // from Base)".
    result.note = std::string(resolutionName(resolution)) + " rows " +
                  rowRanges(stored.whole, false) + " (" + std::to_string(stored.damagedRows) +
                  " of " + std::to_string(stored.height) + ", as stored) filled " +
                  (sourceCount == 1 ? "from " + onlySource : "(" + sources + ")") +
                  ", interpolated; " + damage;
  }
  // Turned only now, since the row marks and the lower levels all count rows as stored.
  result.pixels = turned(stored, transform, result.width, result.height);
  return true;
}

}  // namespace ir::pcdtool
