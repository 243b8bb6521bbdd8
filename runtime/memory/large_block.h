// Memory for one large block of samples (a whole picture's planes) that its user writes in
// full before it reads any of it, so it is not cleared. Every block starts on a cache line.
// Blocks of 512 KiB and more (a walk's band, a whole picture's planes) are mapped from the
// system on their own, on whole huge pages from a huge-page boundary, and offered to the system
// for huge pages, so that first touching them takes one fault per 2 MiB rather than per 4 KiB,
// and walking them across their columns stays within the address translation caches; where the
// system has no huge pages they work the same on small pages. Smaller blocks come from the heap.
#pragma once

#include <cstdint>

namespace ir::memory {

// bytes (at least one) of memory, not cleared, or null when the system refuses them.
[[nodiscard]] uint8_t *allocateLargeBlock(uint64_t bytes) noexcept;

// Gives back a block of allocateLargeBlock, with the size it was asked for; null is ignored.
void releaseLargeBlock(uint8_t *block, uint64_t bytes) noexcept;

// Whether a block of that size is mapped on its own. Never under AddressSanitizer: there every
// block comes from the heap, so that a read or write past a block's end is still reported.
bool largeBlockIsMapped(uint64_t bytes) noexcept;

}  // namespace ir::memory
