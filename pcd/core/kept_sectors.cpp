// The ring of kept sector groups and the blocks of the slab behind it.
#include "pcd/core/kept_sectors.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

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

void KeptSectorGroups::startAfreshUnlessJoining(int16_t firstSector) noexcept {
  // After the last group is forgotten, the stretch goes on where it ended.
  if (int32_t{firstSector} == endSector()) return;
  while (count_ > 0) dropFront();
  fromFile_ = 0;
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
    ++fromFile_;
    return;
  }
  startAfreshUnlessJoining(firstSector);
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
  ++fromFile_;
}

KeptSectorGroups::ReadAhead KeptSectorGroups::roomToReadAhead(int16_t firstSector) noexcept {
  if (count_ > 0 && count_ < capacity_ && int32_t{firstSector} == firstSector_ - kGroupSectors) {
    return {};  // the groups after it are kept already
  }
  startAfreshUnlessJoining(firstSector);
  const int wanted = std::min({kMaxReadAhead, fromFile_, capacity_ - count_});
  if (wanted < 2 || !hasSlab()) return {};
  // Blocks used before come first: a fresh one costs a page fault or two on its first use (the
  // slab may lie on small pages), dearer than another read.
  Run run = freeRun(blocksUsed_, wanted);
  if (run.length < 2) run = freeRun(capacity_, wanted);
  if (run.length < 2) return {};
  return {blockAt(run.start), run.length};
}

KeptSectorGroups::Run KeptSectorGroups::freeRun(int below, int wanted) const noexcept {
  Run best;
  int start = -1;
  for (int b = 0; b < below && best.length < wanted; ++b) {
    if (!isFree(b)) {
      start = -1;
      continue;
    }
    if (start < 0) start = b;
    if (b - start + 1 > best.length) best = {start, b - start + 1};
  }
  return best;
}

void KeptSectorGroups::keepReadAhead(int16_t firstSector, const ReadAhead &room,
                                     int groups) noexcept {
  if (room.bytes == nullptr || slab_ == nullptr) return;
  if (count_ > 0 && int32_t{firstSector} != endSector()) return;
  groups = std::min({groups, room.groups, capacity_ - count_});
  if (groups <= 0) return;
  if (count_ == 0) {
    head_ = 0;
    firstSector_ = firstSector;
  }
  const auto first = static_cast<int>((room.bytes - slab_) / kSectorBufferBytes);
  for (int i = 0; i < groups; ++i) {
    setTaken(first + i, true);
    at(count_) = {blockAt(first + i), kSectorBufferBytes};
    ++count_;
  }
  fromFile_ += groups;
}

void KeptSectorGroups::forgetBefore(int16_t firstSector) noexcept {
  while (count_ > 0 && firstSector_ + kGroupSectors <= int32_t{firstSector}) dropFront();
}

void KeptSectorGroups::dropFront() noexcept {
  Group &g = at(0);
  setTaken(static_cast<int>((g.bytes - slab_) / kSectorBufferBytes), false);
  g = {};
  head_ = (head_ + 1) % capacity_;
  firstSector_ += kGroupSectors;
  --count_;
}

void KeptSectorGroups::setTaken(int block, bool taken) noexcept {
  const uint64_t bit = uint64_t{1} << (block % kWordBits);
  uint64_t &word = taken_[block / kWordBits];
  word = taken ? word | bit : word & ~bit;
  if (taken) blocksUsed_ = std::max(blocksUsed_, block + 1);
}

bool KeptSectorGroups::hasSlab() noexcept {
  if (slab_ == nullptr) slab_ = memory::allocateLargeBlock(slabBytes());
  return slab_ != nullptr;
}

uint8_t *KeptSectorGroups::takeBlock() noexcept {
  // Every block taken holds a kept group, and at most capacity_ are kept at once.
  if (count_ == capacity_ || !hasSlab()) return nullptr;
  for (int w = 0; w * kWordBits < capacity_; ++w) {
    if (~taken_[w] == 0) continue;
    const int block = w * kWordBits + std::countr_one(taken_[w]);
    if (block >= capacity_) break;
    setTaken(block, true);
    return blockAt(block);
  }
  return nullptr;
}

void KeptSectorGroups::release() noexcept {
  while (count_ > 0) dropFront();
  memory::releaseLargeBlock(slab_, slabBytes());
  slab_ = nullptr;
  std::fill(std::begin(taken_), std::end(taken_), 0);
  blocksUsed_ = 0;
  head_ = 0;
  fromFile_ = 0;
}

}  // namespace ir::pcd
