// Row readers of the stored base images: rows with full-width chroma for the block pipeline,
// and raw Base row pairs for the resolution builder.
#include <cstdint>

#include "ir_pcd/pcd_pipeline.h"
#include "pcd/access/base_read_ahead.h"
#include "pcd/access/pair_rows.h"
#include "pcd/access/row_buffer.h"
#include "pcd/core/sample_math.h"

namespace ir::pcd {
namespace {

constexpr uint32_t kRawPairBytes = 2304;  // a Base pair: 2 x 768 luma, 2 x 384 chroma
// The two luma rows come first in a pair, so this is also the offset of the first chroma row.
constexpr uint32_t kRawLumaBytes = 1536;

// Lets the shared pair-row code pull its bytes through the read-ahead. It holds only a reference
// and is built anew for each call; the reading position lives in the image record between calls.
struct ImageSource {
  PCDimage &image;
  [[nodiscard]] PCDstatus read(std::span<uint8_t> bytes) noexcept { return baseRead(image, bytes); }
  [[nodiscard]] PCDstatus skip(int64_t count) noexcept { return baseSkip(image, count); }
};

// Where the pairs of a resolution start in the file, and how many luma samples a row of them has.
struct StoredLevel {
  int64_t firstByte;
  uint32_t width;
};

// Base/64 is read from the Base/16 pairs.
constexpr StoredLevel kStoredLevels[] = {
    {kBase16Offset, 192}, {kBase16Offset, 192}, {kBase4Offset, 384}, {kBaseOffset, 768}};

// Refusing resolutions above pcdBase keeps the index inside kStoredLevels, so pairPosition may
// only be called after this has succeeded. The geometry is filled in only on success.
[[nodiscard]] bool baseGeometry(const PCDimage &image, PairGeometry &g) noexcept {
  if (image.resolution > pcdBase) return false;
  g.width = kStoredLevels[image.resolution].width;
  g.rows = static_cast<int16_t>(storedRows(image.resolution));
  g.halved = image.resolution == pcdBase64;
  g.lumaOnly = image.format == pcdFormatLuma;
  return true;
}

// A pair takes three times its width in bytes: two full luma rows and two chroma rows of half the
// width. At width 768 that is 2304 bytes, so pair 10 starts 23040 bytes after the level's first
// byte.
int64_t pairPosition(const PCDimage &image, const PairGeometry &g, int16_t row) noexcept {
  return kStoredLevels[image.resolution].firstByte + pairOfRow(g, row) * 3 * int64_t{g.width};
}

// Seeks before allocating, so a failed seek has nothing to release. The caller gets the buffer
// only once it is primed, and then owns it until PCDrelseBase.
[[nodiscard]] PCDstatus prepareBase(PCDimage &image, int16_t row, uint8_t **buffer) noexcept {
  PairGeometry g;
  if (!baseGeometry(image, g) || row < 0 || row >= g.rows) return pcdBadParameter;
  PCDstatus status = startBaseReads(image, pairPosition(image, g, row));
  if (status != pcdSuccess) return status;
  uint8_t *rows = allocateRowBuffer(RowReaderKind::imageRows, rowBufferBytes(g));
  if (rows == nullptr) return pcdNoMemory;
  ImageSource source{image};
  status = primeRowReader(source, g, rows);
  // The caller has not seen the buffer yet, so it must be released here.
  if (status != pcdSuccess) {
    releaseRowBuffer(rows);
    return status;
  }
  *buffer = rows;
  return pcdSuccess;
}

// Works out the geometry afresh from the image and checks the buffer against the size it gives,
// since resolution or format may have been changed after the prepare call. Nothing here seeks
// back: reading goes on from where the image stands, so other base reads on the same image in
// between would disturb the rows.
[[nodiscard]] PCDstatus nextBase(PCDimage &image, int16_t row, uint8_t *buffer,
                                 RowPointers &out) noexcept {
  PairGeometry g;
  if (!baseGeometry(image, g) || row < 0 || row >= g.rows ||
      !rowBufferFits(buffer, RowReaderKind::imageRows, rowBufferBytes(g))) {
    return pcdBadParameter;
  }
  ImageSource source{image};
  return deliverPairRow(source, g, row, buffer, out);
}

// Reads from the Base level whatever resolution the image is set to. Rows are rounded down to
// their pair: 6 and 7 both start at pair 3, 6912 bytes after kBaseOffset.
[[nodiscard]] PCDstatus prepareBaseRaw(PCDimage &image, int16_t row, uint8_t **buffer) noexcept {
  if (row < 0 || row >= 512) return pcdBadParameter;
  const PCDstatus status = startBaseReads(image, kBaseOffset + (row >> 1) * int64_t{kRawPairBytes});
  if (status != pcdSuccess) return status;
  const uint32_t bytes = image.format == pcdFormatLuma ? kRawLumaBytes : kRawPairBytes;
  uint8_t *pairs = allocateRowBuffer(RowReaderKind::rawPairs, bytes);
  if (pairs == nullptr) return pcdNoMemory;
  *buffer = pairs;
  return pcdSuccess;
}

// Takes no row number, because each call delivers the next pair in the file. The pointers handed
// out lie inside the buffer, so the next call overwrites the rows they show.
[[nodiscard]] PCDstatus nextBaseRaw(PCDimage &image, uint8_t *buffer, uint8_t **luma0,
                                    uint8_t **luma1, uint8_t **chroma1,
                                    uint8_t **chroma2) noexcept {
  const bool lumaOnly = image.format == pcdFormatLuma;
  const uint32_t bytes = lumaOnly ? kRawLumaBytes : kRawPairBytes;
  if (!rowBufferFits(buffer, RowReaderKind::rawPairs, bytes)) return pcdBadParameter;
  PCDstatus status = baseRead(image, {buffer, bytes});
  // The 768 chroma bytes must still be passed, or the next call would take them for luma.
  if (status == pcdSuccess && lumaOnly) status = baseSkip(image, kRawPairBytes - kRawLumaBytes);
  if (status != pcdSuccess) return status;
  *luma0 = buffer;
  *luma1 = buffer + 768;
  // The chroma rows of 384 bytes start at 1536 and 1920. A luma buffer ends at 1536, so the chroma
  // pointers are left untouched.
  if (!lumaOnly) {
    *chroma1 = buffer + 1536;
    *chroma2 = buffer + 1920;
  }
  return pcdSuccess;
}

}  // namespace
}  // namespace ir::pcd

using ir::pcd::imageRecord;

// The result is cleared before any other check, so that a failed call leaves a null pointer and
// not a stale one.
PCDstatus PCDprepareBase(PCDimageHandle image, int16_t row, uint8_t **buffer) noexcept {
  if (buffer == nullptr) return pcdBadParameter;
  *buffer = nullptr;
  PCDimage *record = imageRecord(image);
  if (record == nullptr) return pcdBadParameter;
  return ir::pcd::prepareBase(*record, row, buffer);
}

// The chroma pointers may be null for a luma image. No output is written unless the row was
// delivered.
PCDstatus PCDnextBase(PCDimageHandle image, int16_t row, uint8_t *buffer, uint8_t **luma,
                      uint8_t **chroma1, uint8_t **chroma2) noexcept {
  PCDimage *record = imageRecord(image);
  if (record == nullptr || luma == nullptr) return pcdBadParameter;
  const bool lumaOnly = record->format == pcdFormatLuma;
  if (!lumaOnly && (chroma1 == nullptr || chroma2 == nullptr)) return pcdBadParameter;
  ir::pcd::RowPointers rows;
  const PCDstatus status = ir::pcd::nextBase(*record, row, buffer, rows);
  if (status != pcdSuccess) return status;
  *luma = rows.luma;
  if (!lumaOnly) {
    *chroma1 = rows.chroma1;
    *chroma2 = rows.chroma2;
  }
  return pcdSuccess;
}

PCDstatus PCDrelseBase(uint8_t *buffer) noexcept {
  ir::pcd::releaseRowBuffer(buffer);
  return pcdSuccess;
}

PCDstatus PCDprepareBaseRaw(PCDimageHandle image, int16_t row, uint8_t **buffer) noexcept {
  if (buffer == nullptr) return pcdBadParameter;
  *buffer = nullptr;
  PCDimage *record = imageRecord(image);
  if (record == nullptr) return pcdBadParameter;
  return ir::pcd::prepareBaseRaw(*record, row, buffer);
}

// The buffer itself is checked further down, in nextBaseRaw, against the size that the current
// format needs.
PCDstatus PCDnextBaseRaw(PCDimageHandle image, uint8_t *buffer, uint8_t **luma0, uint8_t **luma1,
                         uint8_t **chroma1, uint8_t **chroma2) noexcept {
  PCDimage *record = imageRecord(image);
  if (record == nullptr || luma0 == nullptr || luma1 == nullptr) return pcdBadParameter;
  if (record->format != pcdFormatLuma && (chroma1 == nullptr || chroma2 == nullptr)) {
    return pcdBadParameter;
  }
  return ir::pcd::nextBaseRaw(*record, buffer, luma0, luma1, chroma1, chroma2);
}
