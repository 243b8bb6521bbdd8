// Zero-filled memory for one large block of samples (a whole picture's planes). A block of a
// few huge pages or more is mapped from the system on its own, starts on a huge-page boundary
// and is offered to the system for huge pages, so that first touching it takes one fault per
// 2 MiB rather than per 4 KiB, and walking it across its columns stays within the address
// translation caches. Where the system has no huge pages the block is the same, on small
// pages. Smaller blocks come from the heap.
#pragma once

#include <cstdint>

namespace ir::memory {

// bytes (at least one) of zero-filled memory, or null when the system refuses them.
[[nodiscard]] uint8_t *allocateLargeBlock(uint64_t bytes) noexcept;

// Gives back a block of allocateLargeBlock, with the size it was asked for; null is ignored.
void releaseLargeBlock(uint8_t *block, uint64_t bytes) noexcept;

// Whether a block of that size is mapped on its own. Never under AddressSanitizer: there every
// block comes from the heap, so that a read or write past a block's end is still reported.
bool largeBlockIsMapped(uint64_t bytes) noexcept;

}  // namespace ir::memory
