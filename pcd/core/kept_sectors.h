// Sector groups of an Image Pac's file kept as they were loaded into the sector buffer, so that
// a second pass over the same stretch of a residual section takes them from memory instead of
// reading the file again. The groups kept are consecutive (each the four sectors the sector
// buffer holds, with the bytes its load delivered); whoever owns the record keeps it from
// request to request and frees its memory with it. Only a file's groups are worth keeping: a
// memory image's are a copy away already.
//
// A load from the file may also read the groups that follow the one it wants in one go,
// straight into the record's memory, where the passes then find them as if an earlier pass had
// read them.
#pragma once

#include <cstdint>

#include "pcd/core/image_record.h"

namespace ir::pcd {

class KeptSectorGroups {
 public:
  // 2 MiB, one huge page: a band of a walk at 16Base holds a few hundred KiB of residual codes.
  static constexpr int kMaxGroups = 256;
  // The most groups one read from the file takes in: 128 KiB, a few dozen reads for a whole
  // 16Base picture.
  static constexpr int kMaxReadAhead = 16;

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

  // Memory in a row for the groups from firstSector on, to be read from the file straight into
  // it and kept with keepReadAhead. They join the stretch at its end; a group anywhere else but
  // just before the stretch starts it afresh, as keep would. Never more groups than the record
  // holds besides the ones kept (none gives way), nor more than the stretch has had from the
  // file so far (a request of a few rows reads little more than it uses), nor kMaxReadAhead.
  // Empty (no groups) when fewer than two would fit, or without the memory.
  struct ReadAhead {
    uint8_t *bytes = nullptr;
    int groups = 0;
  };
  [[nodiscard]] ReadAhead roomToReadAhead(int16_t firstSector) noexcept;
  // Keeps the first `groups` groups of the room roomToReadAhead gave for firstSector, each read
  // in full (kSectorBufferBytes delivered).
  void keepReadAhead(int16_t firstSector, const ReadAhead &room, int groups) noexcept;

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
  // Memory the record has used, kept or free.
  int64_t bytes() const noexcept { return int64_t{blocksUsed_} * kSectorBufferBytes; }

 private:
  struct Group {
    uint8_t *bytes;
    int64_t delivered;
  };
  static constexpr int kWordBits = 64;

  Group &at(int i) noexcept { return ring_[(head_ + i) % capacity_]; }
  int32_t endSector() const noexcept {
    return firstSector_ + count_ * static_cast<int32_t>(kSectorsPerBuffer);
  }
  // Drops every group when firstSector cannot join the stretch at either end.
  void startAfreshUnlessJoining(int16_t firstSector) noexcept;
  void dropFront() noexcept;
  bool hasSlab() noexcept;
  bool isFree(int block) const noexcept {
    return (taken_[block / kWordBits] >> (block % kWordBits) & 1u) == 0;
  }
  void setTaken(int block, bool taken) noexcept;
  // The lowest run of free blocks below `below` that is `wanted` long, or else the longest.
  struct Run {
    int start = 0, length = 0;
  };
  Run freeRun(int below, int wanted) const noexcept;
  uint8_t *blockAt(int block) const noexcept { return slab_ + int64_t{block} * kSectorBufferBytes; }
  // The lowest free block, taken; null when none is free or there is no slab.
  uint8_t *takeBlock() noexcept;
  uint64_t slabBytes() const noexcept {
    return uint64_t(static_cast<unsigned>(capacity_)) * kSectorBufferBytes;
  }

  int capacity_;
  Group ring_[kMaxGroups] = {};
  int head_ = 0, count_ = 0;
  int32_t firstSector_ = 0;  // of the group at head_; with no group kept, where the last ended
  int fromFile_ = 0;         // groups the stretch has had from the file
  // The blocks of the slab that hold kept groups. Free ones are taken lowest first, so that a
  // walk uses about as many blocks as it keeps at once.
  uint64_t taken_[kMaxGroups / kWordBits] = {};
  int blocksUsed_ = 0;  // blocks below this one have been used
  // The blocks are `capacity_` blocks of one slab, taken with the first group kept: a large
  // block, on a huge page where the system has them, where a hundred heap blocks would each
  // cost a fault per page on their first use.
  uint8_t *slab_ = nullptr;
};

}  // namespace ir::pcd
