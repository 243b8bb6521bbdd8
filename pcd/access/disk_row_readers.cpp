// Rows of the Base/64 and Base/16 pictures of a disk file, for callers of the older disk
// reader. A disk file holds Base/16 pictures of 18 sectors each after a five-sector start.
#include <cstdint>

#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "pcd/access/pair_rows.h"
#include "pcd/access/row_buffer.h"
#include "pcd/core/sample_math.h"

namespace ir::pcd {
namespace {

constexpr int64_t kDiskSectorBytes = 2048;
constexpr uint32_t kDiskPairWidth = 192;

// Feeds the shared pair-row code straight from the disk file, without the read-ahead that the
// image readers use. Mode 1 moves relative to the current position.
struct DiskSource {
  PCDdiskHandle disk;
  [[nodiscard]] PCDstatus read(std::span<uint8_t> bytes) noexcept {
    return PCDOreadSome(disk, bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  [[nodiscard]] PCDstatus skip(int64_t count) noexcept { return PCDOsetMark(disk, count, 1); }
};

// Both resolutions use pairs 192 wide, with Base/64 marked as halved. The geometry is valid only
// when this returns true.
[[nodiscard]] bool diskGeometry(const PCDdisk &disk, PairGeometry &g) noexcept {
  if (disk.resolution > pcdBase16 || disk.format < pcdFormatLuma || disk.format > pcdFormatYCC ||
      disk.picture_number < 1) {
    return false;
  }
  g.width = kDiskPairWidth;
  g.rows = static_cast<int16_t>(storedRows(disk.resolution));
  g.halved = disk.resolution == pcdBase64;
  g.lumaOnly = disk.format == pcdFormatLuma;
  g.halvedReadsBoth = true;
  return true;
}

// Picture n (from 1) begins at sector 18 n - 13.
int64_t picturePosition(const PCDdisk &disk) noexcept {
  // Picture 1 starts at sector 5, byte 10240, and picture 2 at sector 23, byte 47104. Widening the
  // number first keeps the product in 64 bits.
  return (18 * int64_t{disk.picture_number} - 13) * kDiskSectorBytes;
}

// Dereferences the handle at once, so the caller must have ruled out null at both levels.
[[nodiscard]] PCDstatus prepareDisk(PCDdiskHandle handle, int16_t row, uint8_t **buffer) noexcept {
  const PCDdisk &disk = **handle;
  PairGeometry g;
  if (!diskGeometry(disk, g) || row < 0 || row >= g.rows) return pcdBadParameter;
  // A pair is 576 bytes, so the 18 sectors of a picture, 36864 bytes, hold 64 pairs.
  const int64_t position = picturePosition(disk) + pairOfRow(g, row) * 3 * int64_t{g.width};
  PCDstatus status = PCDOsetMark(handle, position, 0);
  if (status != pcdSuccess) return status;
  uint8_t *rows = allocateRowBuffer(RowReaderKind::diskRows, rowBufferBytes(g));
  if (rows == nullptr) return pcdNoMemory;
  DiskSource source{handle};
  status = primeRowReader(source, g, rows);
  // The buffer has not reached the caller, so a failed prime must release it here.
  if (status != pcdSuccess) {
    releaseRowBuffer(rows);
    return status;
  }
  *buffer = rows;
  return pcdSuccess;
}

}  // namespace
}  // namespace ir::pcd

PCDstatus PCDOprepareDisk(PCDdiskHandle disk, int16_t row, uint8_t **buffer) noexcept {
  if (buffer == nullptr) return pcdBadParameter;
  *buffer = nullptr;
  if (disk == nullptr || *disk == nullptr) return pcdBadParameter;
  return ir::pcd::prepareDisk(disk, row, buffer);
}

// Rows continue from the position that the prepare call and earlier rows left in the file; there
// is no seek to the requested row here.
PCDstatus PCDOnextDisk(PCDdiskHandle disk, int16_t row, uint8_t *buffer, uint8_t **luma,
                       uint8_t **chroma1, uint8_t **chroma2) noexcept {
  if (disk == nullptr || *disk == nullptr || luma == nullptr) return pcdBadParameter;
  ir::pcd::PairGeometry g;
  if (!ir::pcd::diskGeometry(**disk, g) || row < 0 || row >= g.rows ||
      !ir::pcd::rowBufferFits(buffer, ir::pcd::RowReaderKind::diskRows,
                              ir::pcd::rowBufferBytes(g))) {
    return pcdBadParameter;
  }
  // Can only be tested after diskGeometry has settled whether the format has chroma.
  if (!g.lumaOnly && (chroma1 == nullptr || chroma2 == nullptr)) return pcdBadParameter;
  ir::pcd::DiskSource source{disk};
  ir::pcd::RowPointers rows;
  const PCDstatus status = ir::pcd::deliverPairRow(source, g, row, buffer, rows);
  // Returning before the outputs are written leaves the caller's pointers as they were.
  if (status != pcdSuccess) return status;
  *luma = rows.luma;
  if (!g.lumaOnly) {
    *chroma1 = rows.chroma1;
    *chroma2 = rows.chroma2;
  }
  return pcdSuccess;
}

PCDstatus PCDOrelseDisk(uint8_t *buffer) noexcept {
  ir::pcd::releaseRowBuffer(buffer);
  return pcdSuccess;
}
