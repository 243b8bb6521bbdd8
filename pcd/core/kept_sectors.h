// Sector groups of an Image Pac's file kept as they were loaded into the sector buffer, so that
// a second pass over the same stretch of a residual section takes them from memory instead of
// reading the file again. The groups kept are consecutive (each the four sectors the sector
// buffer holds, with the bytes its load delivered); whoever owns the record keeps it from
// request to request and frees its memory with it. Only a file's groups are worth keeping: a
// memory image's are a copy away already.
#pragma once

#include <cstdint>

#include "pcd/core/image_record.h"

namespace ir::pcd {

class KeptSectorGroups {
 public:
  // 2 MiB, one huge page: a band of a walk at 16Base holds a few hundred KiB of residual codes.
  static constexpr int kMaxGroups = 256;

  // Keeps at most `capacity` groups (1 to kMaxGroups).
  explicit KeptSectorGroups(int capacity = kMaxGroups) noexcept
      : capacity_(capacity < 1            ? 1
                  : capacity > kMaxGroups ? kMaxGroups
                                          : capacity) {}
  ~KeptSectorGroups() { release(); }
  KeptSectorGroups(const KeptSectorGroups &) = delete;
  KeptSectorGroups &operator=(const KeptSectorGroups &) = delete;

  // Puts the kept group that starts at firstSector into the image's sector buffer, as its load
  // from the file left it, and its delivered byte count in *delivered. False when it is not kept.
  [[nodiscard]] bool replay(PCDimage &image, int16_t firstSector, int64_t *delivered) noexcept;

  // Keeps the group the image's sector buffer now holds, loaded from firstSector with
  // `delivered` bytes from the file. A group just before the first one kept or just after the
  // last joins the stretch; any other starts it afresh. The oldest group gives way when the
  // stretch is full. Without the memory for it, the group is simply not kept.
  void keep(const PCDimage &image, int16_t firstSector, int64_t delivered) noexcept;

  // Drops the groups that lie before firstSector; their memory is used for later groups.
  void forgetBefore(int16_t firstSector) noexcept;

  void release() noexcept;

  // The bytes of the kept group that starts at firstSector, as its load left the sector buffer
  // (zeros after the delivered count), with that count in *delivered; null when it is not kept.
  [[nodiscard]] const uint8_t *find(int16_t firstSector, int64_t *delivered) const noexcept {
    const int32_t distance = int32_t{firstSector} - firstSector_;
    if (count_ == 0 || distance < 0 || distance % kSectorsPerBuffer != 0 ||
        distance / kSectorsPerBuffer >= count_) {
      return nullptr;
    }
    const Group &g = ring_[(head_ + distance / kSectorsPerBuffer) % capacity_];
    *delivered = g.delivered;
    return g.bytes;
  }

  int groups() const noexcept { return count_; }
  int64_t bytes() const noexcept { return int64_t{blocks_} * kSectorBufferBytes; }

 private:
  struct Group {
    uint8_t *bytes;
    int64_t delivered;
  };
  Group &at(int i) noexcept { return ring_[(head_ + i) % capacity_]; }
  void dropFront() noexcept;
  uint8_t *takeBlock() noexcept;
  uint64_t slabBytes() const noexcept {
    return uint64_t(static_cast<unsigned>(capacity_)) * kSectorBufferBytes;
  }

  int capacity_;
  Group ring_[kMaxGroups] = {};
  uint8_t *spare_[kMaxGroups] = {};  // blocks of dropped groups, for the next ones
  int spareCount_ = 0;
  int head_ = 0, count_ = 0;
  int32_t firstSector_ = 0;  // of the group at head_
  int blocks_ = 0;           // blocks cut from the slab, kept or spare
  // The blocks are cut in turn from one slab of `capacity_` blocks, taken with the first group
  // kept: a large block, on a huge page where the system has them, where a hundred heap blocks
  // would each cost a fault per page on their first use.
  uint8_t *slab_ = nullptr;
};

}  // namespace ir::pcd
