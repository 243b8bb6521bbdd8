// Luma sharpening with a three-tap filter along each row, and the image's filter words.
#include "pcd/colour/sharpen.h"

#include <cstring>

#include "ir_pcd/pcd_colour.h"
#include "pcd/core/image_record.h"
#include "pcd/core/sample_math.h"

namespace ir::pcd {
namespace {

// Sharpens one byte per pixel along each row, weighing it against its left and right neighbours
// and dividing by the fourth word. The words live in the image record; PCDsharpen builds a
// SharpenFilter from them for each call and runs it over the rectangle's rows. The default weights
// add up to the divisor, so flat areas keep their value.
constexpr int16_t kDefaultSharpenFilter[PCD_SHARPEN_FILTER_WORDS] = {-250, 1500, -250, 1000};
constexpr size_t kDivisorWord = 3;
constexpr int kMinimumRowPixels = 3;

void fillProducts(std::array<int32_t, 256> &table, int16_t weight) noexcept {
  for (int32_t i = 0; i < 256; ++i) table[static_cast<size_t>(i)] = i * weight;
}

}  // namespace

SharpenFilter::SharpenFilter(const int16_t words[4]) noexcept : divisor_(words[kDivisorWord]) {
  fillProducts(previous_, words[0]);
  fillProducts(self_, words[1]);
  fillProducts(next_, words[2]);
}

// Saturated on the whole quotient: cutting it to 16 bits first would turn a strong filter's
// bright result (65546, say) into a dark one.
uint8_t SharpenFilter::filtered(uint8_t before, uint8_t current, uint8_t after) const noexcept {
  // With the default words, 120 between two neighbours of 100 gives (-25000 + 180000 - 25000) /
  // 1000 = 130. The divisor must not be zero here, so callers test active() first.
  const int64_t sum = int64_t{previous_[before]} + self_[current] + next_[after];
  return clampToByte(sum / divisor_);
}

void SharpenFilter::span(const uint8_t *row, int64_t origin, int64_t first, int64_t end,
                         int64_t width, uint8_t *out) const noexcept {
  // With origin 9 and first 10, p starts at row + 1, so p[-1] is column 9.
  const uint8_t *p = row + (first - origin);
  for (int64_t x = first; x < end; ++x, ++p) {
    *out++ = x == 0 || x == width - 1 ? *p : filtered(p[-1], p[0], p[1]);
  }
}

void SharpenFilter::inPlace(uint8_t *row, int64_t step, int64_t count) const noexcept {
  if (count < kMinimumRowPixels) return;
  uint8_t before = row[0];
  uint8_t *px = row + step;
  uint8_t current = *px;
  for (int64_t j = 1; j < count - 1; ++j) {
    const uint8_t after = px[step];
    *px = filtered(before, current, after);
    // The unfiltered value is carried on, since *px is already overwritten. In 100, 120, 100, 100
    // pixel 2 becomes 95 from the old 120; from the new 130 it would be 92.
    before = current;
    current = after;
    px += step;
  }
}

}  // namespace ir::pcd

using namespace ir::pcd;

PCDstatus PCDsharpen(PCDimageHandle image, uint8_t *buffer, const PCDrect *rect, int64_t pixelStep,
                     int64_t rowStride) noexcept {
  const PCDimage *record = imageRecord(image);
  if (record == nullptr || buffer == nullptr || rect == nullptr) return pcdBadParameter;
  const int64_t rows = int64_t{rect->bottom} - rect->top;
  const int64_t columns = int64_t{rect->right} - rect->left;
  const SharpenFilter filter(record->sharpenFilter);
  // Too few columns leave no pixel with two neighbours, which counts as success with the buffer
  // untouched.
  if (rows <= 0 || columns < kMinimumRowPixels || !filter.active()) return pcdSuccess;
  uint8_t *row = buffer;
  for (int64_t r = 0; r < rows; ++r) {
    filter.inPlace(row, pixelStep, columns);
    row += rowStride;
  }
  return pcdSuccess;
}

PCDstatus PCDsetSharpenFilter(PCDimageHandle image, const int16_t *filter) noexcept {
  PCDimage *record = imageRecord(image);
  if (record == nullptr) return pcdBadParameter;
  const int16_t *words = filter == nullptr ? kDefaultSharpenFilter : filter;
  // Refused before the copy, so the record keeps its previous words.
  if (words[kDivisorWord] == 0) return pcdBadParameter;
  std::memcpy(record->sharpenFilter, words, sizeof record->sharpenFilter);
  return pcdSuccess;
}

PCDstatus PCDgetSharpenFilter(PCDimageHandle image, int16_t *filter) noexcept {
  const PCDimage *record = imageRecord(image);
  if (record == nullptr || filter == nullptr) return pcdBadParameter;
  std::memcpy(filter, record->sharpenFilter, sizeof record->sharpenFilter);
  return pcdSuccess;
}
