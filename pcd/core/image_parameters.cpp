// Resolution, format, layout, transform and switches of an open image.
#include "ir_pcd/pcd_image.h"
#include "pcd/core/image_record.h"
#include "pcd/core/sample_math.h"

namespace ir::pcd {
namespace {

// Keeps an open image's output settings in its record and hands them back. Resolution and
// transform together decide the image rectangle, so both setters store their value and then
// recompute the extent, while the format setter adjusts the pixel layout. The set of offered
// resolutions is not stored but worked out on each request from the Image Pac's highest resolution
// and the extension flags. Setting a resolution checks just the code's range; whether the image
// offers it is reported when the resolution is read back.
constexpr int16_t rowsOf(uint32_t resolution) noexcept {
  return static_cast<int16_t>(storedRows(resolution));
}
constexpr int16_t columnsOf(uint32_t resolution) noexcept {
  return static_cast<int16_t>(storedColumns(resolution));
}

// Bottom and right of the image rectangle follow the resolution and whether the transform
// turns the picture; top and left are the caller's to keep.
void setImageExtent(PCDimage &image) noexcept {
  const int16_t rows = rowsOf(image.resolution);
  const int16_t columns = columnsOf(image.resolution);
  // If the stored image has 512 rows and 768 columns, transform 1 gives bottom 512 and right 768.
  // Transform 5 has bit 2 set and gives bottom 768 and right 512.
  const bool turned = (image.transform & kTransformRotates) != 0;
  image.imageRect.bottom = turned ? columns : rows;
  image.imageRect.right = turned ? rows : columns;
}

// Bit c of mask stands for resolution code c, and count equals the number of bits set.
struct Offered {
  uint64_t mask;
  uint16_t count;
};

// Codes 0-3 always; higher ones from the Image Pac or its extension, stopping at the first gap.
Offered offeredResolutions(const PCDimage &image) noexcept {
  uint32_t flags = 0;
  // Both the handle and the pointer it holds may be null; the flags then stay zero and the Image
  // Pac alone decides.
  if (image.extension != nullptr && *image.extension != nullptr) {
    flags = static_cast<const ExtensionRecordHead *>(*image.extension)->resolutionFlags;
  }
  const uint32_t highest = image.highestResolution;
  // Entry i answers for code 4 + i, so the order of the entries must match the shift in the loop
  // below.
  const bool held[] = {
      highest > 3 || (flags & 0x08) != 0,  // 4Base
      highest > 4 || (flags & 0x10) != 0,  // 16Base
      (flags & 0x20) != 0,                 // 64Base
      (flags & 0x40) != 0,                 // class 7 (counted, never selectable)
      (flags & 0x80) != 0,                 // class 8
  };
  Offered offered{0x0F, 4};
  // With highestResolution 5 and flags 0x20 the first three entries hold, giving mask 0x7F and
  // count 7. With highestResolution 3 and flags 0x10 the first entry fails, so the mask stays 0x0F
  // although the next entry holds.
  for (uint32_t i = 0; i < 5 && held[i]; ++i) {
    offered.mask |= uint64_t{1} << (4 + i);
    ++offered.count;
  }
  return offered;
}

}  // namespace
}  // namespace ir::pcd

using ir::pcd::imageRecord;

PCDstatus PCDsetResolution(PCDimageHandle image, uint32_t resolution) noexcept {
  PCDimage *record = imageRecord(image);
  if (record == nullptr || resolution > ir::pcd::kMaxResolution) return pcdBadParameter;
  // The extent is computed from the record, so the new code must be stored first. Any top and left
  // the caller had set go back to zero here, unlike in PCDsetTransform.
  record->resolution = resolution;
  record->imageRect.top = 0;
  record->imageRect.left = 0;
  ir::pcd::setImageExtent(*record);
  return pcdSuccess;
}

PCDstatus PCDgetResolution(PCDimageHandle image, uint32_t *resolution) noexcept {
  const PCDimage *record = imageRecord(image);
  if (record == nullptr) return pcdBadParameter;
  const uint64_t mask = ir::pcd::offeredResolutions(*record).mask;
  // The range test comes first because shifting a 64-bit value by 64 or more is undefined.
  if (record->resolution > 63 || (mask & (uint64_t{1} << record->resolution)) == 0) {
    return pcdResolutionNotOffered;
  }
  // This check follows the offer test, so a null pointer with a resolution that is not offered
  // yields pcdResolutionNotOffered.
  if (resolution == nullptr) return pcdBadParameter;
  *resolution = record->resolution;
  return pcdSuccess;
}

PCDstatus PCDgetCount(PCDimageHandle image, uint64_t *mask, uint16_t *count) noexcept {
  const PCDimage *record = imageRecord(image);
  if (record == nullptr || mask == nullptr || count == nullptr) return pcdBadParameter;
  const auto offered = ir::pcd::offeredResolutions(*record);
  *mask = offered.mask;
  *count = offered.count;
  return pcdSuccess;
}

PCDstatus PCDlistResolution(uint32_t resolution, uint16_t *width, uint16_t *height) noexcept {
  if (width == nullptr || height == nullptr) return pcdBadParameter;
  // An unknown code still writes both outputs, so the caller reads zeros and not stale sizes.
  if (resolution > ir::pcd::kMaxResolution) {
    *width = 0;
    *height = 0;
    return pcdBadParameter;
  }
  *width = static_cast<uint16_t>(ir::pcd::columnsOf(resolution));
  *height = static_cast<uint16_t>(ir::pcd::rowsOf(resolution));
  return pcdSuccess;
}

PCDstatus PCDgetSize(PCDimageHandle image, PCDrect *rect) noexcept {
  const PCDimage *record = imageRecord(image);
  if (record == nullptr || rect == nullptr) return pcdBadParameter;
  *rect = record->imageRect;
  return pcdSuccess;
}

PCDstatus PCDsetFormat(PCDimageHandle image, uint32_t format) noexcept {
  PCDimage *record = imageRecord(image);
  if (record == nullptr) return pcdBadParameter;
  if (format != pcdFormatLuma && format != pcdFormatBGR && format != pcdFormatYCC) {
    return pcdBadParameter;
  }
  record->format = format;
  // A stride of 1 marks a luma layout. Going from BGR with stride 4 to luma sets 1, and going back
  // to BGR then gives 3, because the earlier 4 is not remembered.
  if (format == pcdFormatLuma) {
    record->columnStride = 1;
  } else if (record->columnStride == 1) {
    record->columnStride = 3;  // a wider stride chosen by the caller stays
  }
  // Each accepted format resets the plane offset, so a caller with a layout of its own must call
  // PCDsetPlaneColumn after PCDsetFormat.
  record->planeOffset = 1;
  return pcdSuccess;
}

PCDstatus PCDgetFormat(PCDimageHandle image, uint32_t *format) noexcept {
  const PCDimage *record = imageRecord(image);
  if (record == nullptr || format == nullptr) return pcdBadParameter;
  *format = record->format;
  return pcdSuccess;
}

PCDstatus PCDsetPlaneColumn(PCDimageHandle image, int64_t planeOffset,
                            int16_t columnStride) noexcept {
  PCDimage *record = imageRecord(image);
  if (record == nullptr) return pcdBadParameter;
  // Both values are stored as given, without a range check. A stride of 1 set here is raised to 3
  // by a later switch to a colour format.
  record->planeOffset = planeOffset;
  record->columnStride = columnStride;
  return pcdSuccess;
}

PCDstatus PCDgetPlaneColumn(PCDimageHandle image, int64_t *planeOffset,
                            int16_t *columnStride) noexcept {
  const PCDimage *record = imageRecord(image);
  if (record == nullptr || planeOffset == nullptr || columnStride == nullptr)
    return pcdBadParameter;
  *planeOffset = record->planeOffset;
  *columnStride = record->columnStride;
  return pcdSuccess;
}

PCDstatus PCDgetBytesPerRow(PCDimageHandle image, int16_t width, int64_t *bytes) noexcept {
  const PCDimage *record = imageRecord(image);
  // The result covers the pixel stride alone: width 768 at stride 3 gives 2304 bytes, whatever the
  // plane offset is.
  if (record == nullptr || bytes == nullptr) return pcdBadParameter;
  *bytes = int64_t{width} * record->columnStride;
  return pcdSuccess;
}

PCDstatus PCDsetTransform(PCDimageHandle image, uint32_t transform) noexcept {
  PCDimage *record = imageRecord(image);
  if (record == nullptr || transform > ir::pcd::kMaxTransform) return pcdBadParameter;
  record->transform = transform;
  // Bit 2 of the transform may have changed, which swaps bottom and right; top and left keep their
  // values.
  ir::pcd::setImageExtent(*record);
  return pcdSuccess;
}

PCDstatus PCDgetTransform(PCDimageHandle image, uint32_t *transform) noexcept {
  const PCDimage *record = imageRecord(image);
  if (record == nullptr || transform == nullptr) return pcdBadParameter;
  *transform = record->transform;
  return pcdSuccess;
}

PCDstatus PCDgetRotation(PCDimageHandle image, uint32_t *orientation) noexcept {
  const PCDimage *record = imageRecord(image);
  // This is the orientation stored with the image, which PCDsetTransform leaves alone, and not the
  // current transform.
  if (record == nullptr || orientation == nullptr) return pcdBadParameter;
  *orientation = record->orientation;
  return pcdSuccess;
}

PCDstatus PCDsetSharpen(PCDimageHandle image, uint8_t sharpen) noexcept {
  PCDimage *record = imageRecord(image);
  if (record == nullptr) return pcdBadParameter;
  // The byte is kept as given, so PCDgetSharpen returns the same value and not one reduced to 0 or
  // 1.
  record->sharpenSwitch = sharpen;
  return pcdSuccess;
}

PCDstatus PCDgetSharpen(PCDimageHandle image, uint8_t *sharpen) noexcept {
  const PCDimage *record = imageRecord(image);
  if (record == nullptr || sharpen == nullptr) return pcdBadParameter;
  *sharpen = record->sharpenSwitch;
  return pcdSuccess;
}

PCDstatus PCDsetFullChroma(PCDimageHandle image, uint8_t fullChroma) noexcept {
  PCDimage *record = imageRecord(image);
  if (record == nullptr) return pcdBadParameter;
  record->fullChroma = fullChroma;
  return pcdSuccess;
}

PCDstatus PCDgetFullChroma(PCDimageHandle image, uint8_t *fullChroma) noexcept {
  const PCDimage *record = imageRecord(image);
  if (record == nullptr || fullChroma == nullptr) return pcdBadParameter;
  *fullChroma = record->fullChroma;
  return pcdSuccess;
}
