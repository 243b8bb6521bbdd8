// Large blocks: the largest straight from the system's page mappings, the rest from the heap.
#include "runtime/memory/large_block.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/memory/fault_injection.h"

#if defined(__SANITIZE_ADDRESS__)
#define IR_PCD_HEAP_LARGE_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IR_PCD_HEAP_LARGE_BLOCKS 1
#endif
#endif

namespace ir::memory {
namespace {

constexpr uint64_t kHugePageBytes = uint64_t{2} << 20;
constexpr uint64_t kLineBytes = 64;
// From a quarter of a huge page up, a block is mapped on whole huge pages of its own: a fresh
// small page costs a fault of several microseconds on the systems this runs on (virtual
// machines most of all), a fresh huge page not much more, so the first touch of a 1 MiB block
// on small pages takes about ten times as long. Below it the heap's small pages, which it may
// give again from memory the process freed before, cost less.
constexpr uint64_t kSmallestMappedBlock = kHugePageBytes / 4;
#if defined(IR_PCD_HEAP_LARGE_BLOCKS)
constexpr bool kMapping = false;
#else
constexpr bool kMapping = true;
#endif

uint64_t roundUp(uint64_t bytes, uint64_t unit) noexcept {
  return (bytes + unit - 1) / unit * unit;
}

// A mapped block takes whole huge pages: where the system gives them, the last one is a huge
// page as well, and where it does not, the pages past the block are never touched.
uint64_t mappedBytes(uint64_t bytes) noexcept { return roundUp(bytes, kHugePageBytes); }

// A mapping one huge page longer than the block (whole huge pages), trimmed at both ends to the
// aligned block.
uint8_t *mapOnHugePages(uint64_t length) noexcept {
  void *mapped = mmap(nullptr, static_cast<size_t>(length + kHugePageBytes), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  auto *raw = static_cast<uint8_t *>(mapped);
  const auto address = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (address + kHugePageBytes - 1) & ~uintptr_t{kHugePageBytes - 1};
  const uint64_t head = aligned - address;
  const uint64_t tail = kHugePageBytes - head;
  if (head != 0) munmap(raw, static_cast<size_t>(head));
  if (tail != 0) munmap(raw + head + length, static_cast<size_t>(tail));
  uint8_t *block = raw + head;
  // Only a hint: without huge pages (switched off, none free) the block works on small ones.
  (void)madvise(block, static_cast<size_t>(length), MADV_HUGEPAGE);
  return block;
}

// From the heap, moved up to a cache line; the heap's own address is kept just below it.
uint8_t *takeFromHeap(uint64_t bytes) noexcept {
  auto *raw = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(bytes + kLineBytes)));
  if (raw == nullptr) return nullptr;
  const auto address = reinterpret_cast<uintptr_t>(raw);
  // malloc aligns to 16 bytes, so at least 16 lie below the line.
  uint8_t *block = raw + (roundUp(address + 1, kLineBytes) - address);
  std::memcpy(block - sizeof raw, &raw, sizeof raw);
  return block;
}

void giveBackToHeap(uint8_t *block) noexcept {
  uint8_t *raw = nullptr;
  std::memcpy(&raw, block - sizeof raw, sizeof raw);
  std::free(raw);
}

}  // namespace

bool largeBlockIsMapped(uint64_t bytes) noexcept {
  return kMapping && bytes >= kSmallestMappedBlock;
}

uint8_t *allocateLargeBlock(uint64_t bytes) noexcept {
  if (bytes == 0) bytes = 1;
  if (bytes > SIZE_MAX - 2 * kHugePageBytes || !faults::admit(bytes)) return nullptr;
  uint8_t *block =
      largeBlockIsMapped(bytes) ? mapOnHugePages(mappedBytes(bytes)) : takeFromHeap(bytes);
  if (block != nullptr) faults::taken();
  return block;
}

void releaseLargeBlock(uint8_t *block, uint64_t bytes) noexcept {
  if (block == nullptr) return;
  faults::released();
  if (largeBlockIsMapped(bytes)) {
    munmap(block, static_cast<size_t>(mappedBytes(bytes)));
  } else {
    giveBackToHeap(block);
  }
}

}  // namespace ir::memory
