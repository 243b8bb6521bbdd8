// Luma sharpening with a three-tap filter along each row, and the image's filter words.
#include <array>
#include <cstring>

#include "ir_pcd/pcd_colour.h"
#include "pcd/core/image_record.h"
#include "pcd/core/sample_math.h"

namespace ir::pcd {
namespace {

constexpr int16_t kDefaultSharpenFilter[PCD_SHARPEN_FILTER_WORDS] = {-250, 1500, -250, 1000};
constexpr size_t kDivisorWord = 3;
constexpr int kMinimumRowPixels = 3;

// i x w for every byte value, so that the row loop has no multiplications.
using ProductTable = std::array<int32_t, 256>;

ProductTable products(int16_t weight) noexcept {
  ProductTable table{};
  for (int32_t i = 0; i < 256; ++i) table[static_cast<size_t>(i)] = i * weight;
  return table;
}

// Saturated on the whole quotient: cutting it to 16 bits first would turn a strong filter's
// bright result (65546, say) into a dark one.
inline uint8_t filteredByte(int64_t sum, int64_t divisor) noexcept {
  return clampToByte(sum / divisor);
}

// Pixels 1 to count - 2 of a row; each reads its neighbours as they were before the row was
// touched, so the previous original value is carried along.
void sharpenRow(uint8_t *row, ptrdiff_t step, int64_t count, const ProductTable &previous,
                const ProductTable &self, const ProductTable &next, int64_t divisor) noexcept {
  uint8_t before = row[0];
  uint8_t *px = row + step;
  uint8_t current = *px;
  for (int64_t j = 1; j < count - 1; ++j) {
    const uint8_t after = px[step];
    const int64_t sum = int64_t{previous[before]} + self[current] + next[after];
    *px = filteredByte(sum, divisor);
    before = current;
    current = after;
    px += step;
  }
}

}  // namespace
}  // namespace ir::pcd

using namespace ir::pcd;

PCDstatus PCDsharpen(PCDimageHandle image, uint8_t *buffer, const PCDrect *rect, int64_t pixelStep,
                     int64_t rowStride) noexcept {
  const PCDimage *record = imageRecord(image);
  if (record == nullptr || buffer == nullptr || rect == nullptr) return pcdBadParameter;
  const int16_t *filter = record->sharpenFilter;
  const int64_t rows = int64_t{rect->bottom} - rect->top;
  const int64_t columns = int64_t{rect->right} - rect->left;
  // A zero divisor cannot be set; a record holding one anyway is left unfiltered.
  if (rows <= 0 || columns < kMinimumRowPixels || filter[kDivisorWord] == 0) return pcdSuccess;

  const ProductTable previous = products(filter[0]);
  const ProductTable self = products(filter[1]);
  const ProductTable next = products(filter[2]);
  uint8_t *row = buffer;
  for (int64_t r = 0; r < rows; ++r) {
    sharpenRow(row, pixelStep, columns, previous, self, next, filter[kDivisorWord]);
    row += rowStride;
  }
  return pcdSuccess;
}

PCDstatus PCDsetSharpenFilter(PCDimageHandle image, const int16_t *filter) noexcept {
  PCDimage *record = imageRecord(image);
  if (record == nullptr) return pcdBadParameter;
  const int16_t *words = filter == nullptr ? kDefaultSharpenFilter : filter;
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
