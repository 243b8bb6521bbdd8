// Large blocks straight from the system's page mappings; smaller ones from the heap.
#include "runtime/memory/large_block.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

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
// Below a huge page the heap does as well, and it reuses memory it already holds.
constexpr uint64_t kSmallestMappedBlock = kHugePageBytes;
#if defined(IR_PCD_HEAP_LARGE_BLOCKS)
constexpr bool kMapping = false;
#else
constexpr bool kMapping = true;
#endif

uint64_t pageBytes() noexcept {
  const long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<uint64_t>(size) : 4096;
}

// A mapping one huge page longer than the block (whole pages), trimmed at both ends to the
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

uint64_t mappedLength(uint64_t bytes) noexcept {
  const uint64_t page = pageBytes();
  return (bytes + page - 1) / page * page;
}

}  // namespace

bool largeBlockIsMapped(uint64_t bytes) noexcept {
  return kMapping && bytes >= kSmallestMappedBlock;
}

uint8_t *allocateLargeBlock(uint64_t bytes) noexcept {
  if (bytes == 0) bytes = 1;
  if (bytes > SIZE_MAX - 2 * kHugePageBytes || !faults::admit(bytes)) return nullptr;
  uint8_t *block = largeBlockIsMapped(bytes)
                       ? mapOnHugePages(mappedLength(bytes))
                       : static_cast<uint8_t *>(std::calloc(static_cast<size_t>(bytes), 1));
  if (block != nullptr) faults::taken();
  return block;
}

void releaseLargeBlock(uint8_t *block, uint64_t bytes) noexcept {
  if (block == nullptr) return;
  faults::released();
  if (largeBlockIsMapped(bytes)) {
    munmap(block, static_cast<size_t>(mappedLength(bytes)));
  } else {
    std::free(block);
  }
}

}  // namespace ir::memory
