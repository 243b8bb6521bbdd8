// Large blocks straight from the system's page mappings.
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

uint64_t pageBytes() noexcept {
  const long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<uint64_t>(size) : 4096;
}

// The length mapped for a block: whole pages. False when that does not fit the address space.
bool mappedLength(uint64_t bytes, uint64_t &length) noexcept {
  const uint64_t page = pageBytes();
  if (bytes == 0) bytes = 1;
  if (bytes > SIZE_MAX - kHugePageBytes - page) return false;
  length = (bytes + page - 1) / page * page;
  return true;
}

#if !defined(IR_PCD_HEAP_LARGE_BLOCKS)

void *mapAnonymous(uint64_t length) noexcept {
  void *p = mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// A mapping one huge page longer than the block, trimmed at both ends to the aligned block.
uint8_t *mapOnHugePages(uint64_t length) noexcept {
  auto *raw = static_cast<uint8_t *>(mapAnonymous(length + kHugePageBytes));
  if (raw == nullptr) return nullptr;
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

#endif

}  // namespace

#if defined(IR_PCD_HEAP_LARGE_BLOCKS)

bool largeBlocksAreMapped() noexcept { return false; }

uint8_t *allocateLargeBlock(uint64_t bytes) noexcept {
  uint64_t length = 0;
  if (!mappedLength(bytes, length) || !faults::admit(bytes)) return nullptr;
  auto *block = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(bytes == 0 ? 1 : bytes), 1));
  if (block != nullptr) faults::taken();
  return block;
}

void releaseLargeBlock(uint8_t *block, uint64_t) noexcept {
  if (block == nullptr) return;
  faults::released();
  std::free(block);
}

#else

bool largeBlocksAreMapped() noexcept { return true; }

uint8_t *allocateLargeBlock(uint64_t bytes) noexcept {
  uint64_t length = 0;
  if (!mappedLength(bytes, length) || !faults::admit(bytes)) return nullptr;
  uint8_t *block = length >= kHugePageBytes ? mapOnHugePages(length)
                                            : static_cast<uint8_t *>(mapAnonymous(length));
  if (block != nullptr) faults::taken();
  return block;
}

void releaseLargeBlock(uint8_t *block, uint64_t bytes) noexcept {
  uint64_t length = 0;
  if (block == nullptr || !mappedLength(bytes, length)) return;
  faults::released();
  munmap(block, static_cast<size_t>(length));
}

#endif

}  // namespace ir::memory
