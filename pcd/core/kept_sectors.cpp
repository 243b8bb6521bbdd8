// The ring of kept sector groups and the spare blocks behind it.
#include "pcd/core/kept_sectors.h"

#include <cstring>

#include "runtime/memory/large_block.h"

namespace ir::pcd {
namespace {

constexpr int32_t kGroupSectors = static_cast<int32_t>(kSectorsPerBuffer);

}  // namespace

bool KeptSectorGroups::replay(PCDimage &image, int16_t firstSector, int64_t *delivered) noexcept {
  if (count_ == 0 || image.sectorBuffer == nullptr) return false;
  const int32_t distance = int32_t{firstSector} - firstSector_;
  if (distance < 0 || distance % kGroupSectors != 0) return false;
  const int32_t index = distance / kGroupSectors;
  if (index >= count_) return false;
  const Group &g = at(index);
  std::memcpy(image.sectorBuffer, g.bytes, static_cast<size_t>(kSectorBufferBytes));
  *delivered = g.delivered;
  return true;
}

void KeptSectorGroups::keep(const PCDimage &image, int16_t firstSector,
                            int64_t delivered) noexcept {
  if (image.sectorBuffer == nullptr) return;
  // A pass may start a group before the stretch an earlier one read (the luma rows of a pair
  // lie before its chroma rows): that group joins the stretch at its front.
  if (count_ > 0 && count_ < capacity_ && int32_t{firstSector} == firstSector_ - kGroupSectors) {
    uint8_t *block = takeBlock();
    if (block == nullptr) return;
    std::memcpy(block, image.sectorBuffer, static_cast<size_t>(kSectorBufferBytes));
    head_ = (head_ + capacity_ - 1) % capacity_;
    ring_[head_] = {block, delivered};
    firstSector_ = firstSector;
    ++count_;
    return;
  }
  if (count_ > 0 && int32_t{firstSector} != firstSector_ + count_ * kGroupSectors) {
    while (count_ > 0) dropFront();
  }
  if (count_ == capacity_) dropFront();
  uint8_t *block = takeBlock();
  if (block == nullptr) return;
  std::memcpy(block, image.sectorBuffer, static_cast<size_t>(kSectorBufferBytes));
  if (count_ == 0) {
    head_ = 0;
    firstSector_ = firstSector;
  }
  at(count_) = {block, delivered};
  ++count_;
}

void KeptSectorGroups::forgetBefore(int16_t firstSector) noexcept {
  while (count_ > 0 && firstSector_ + kGroupSectors <= int32_t{firstSector}) dropFront();
}

void KeptSectorGroups::dropFront() noexcept {
  Group &g = at(0);
  spare_[spareCount_++] = g.bytes;
  g = {};
  head_ = (head_ + 1) % capacity_;
  firstSector_ += kGroupSectors;
  --count_;
}

uint8_t *KeptSectorGroups::takeBlock() noexcept {
  if (spareCount_ > 0) return spare_[--spareCount_];
  // Every block handed out is kept or spare, and at most capacity_ are kept at once.
  if (blocks_ == capacity_) return nullptr;
  if (slab_ == nullptr) {
    slab_ = memory::allocateLargeBlock(slabBytes());
    if (slab_ == nullptr) return nullptr;
  }
  return slab_ + int64_t{blocks_++} * kSectorBufferBytes;
}

void KeptSectorGroups::release() noexcept {
  while (count_ > 0) dropFront();
  for (int i = 0; i < spareCount_; ++i) spare_[i] = nullptr;
  memory::releaseLargeBlock(slab_, slabBytes());
  slab_ = nullptr;
  spareCount_ = 0;
  blocks_ = 0;
  head_ = 0;
}

}  // namespace ir::pcd
