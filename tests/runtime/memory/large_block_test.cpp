// Large blocks: whole, on a cache line, on a huge page when they are mapped on their own, and
// the same whether or not the system gives huge pages.
#include "runtime/memory/large_block.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using ir::memory::allocateLargeBlock;
using ir::memory::largeBlockIsMapped;
using ir::memory::releaseLargeBlock;

constexpr uint64_t kHugePage = uint64_t{2} << 20;

TEST(LargeBlock, WholeWritableAndAligned) {
  for (const uint64_t bytes :
       {uint64_t{0}, uint64_t{1}, uint64_t{4097}, kHugePage / 4 - 1, kHugePage / 4,
        kHugePage / 2 + 5, kHugePage, 5 * kHugePage + 3, 16 * kHugePage, 20 * kHugePage + 1}) {
    SCOPED_TRACE(bytes);
    uint8_t *block = allocateLargeBlock(bytes);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % (largeBlockIsMapped(bytes) ? kHugePage : 64),
              0u);
    // Every byte asked for is there to write and keeps what was written.
    const uint64_t usable = bytes == 0 ? 1 : bytes;
    for (uint64_t i = 0; i < usable; ++i) block[i] = static_cast<uint8_t>(i * 7 + 1);
    uint64_t wrong = 0;
    for (uint64_t i = 0; i < usable; ++i) wrong += block[i] != static_cast<uint8_t>(i * 7 + 1);
    EXPECT_EQ(wrong, 0u);
    releaseLargeBlock(block, bytes);
  }
}

// A walk's band of 1 MiB is mapped on its own where any block is; the heap's blocks stay below.
TEST(LargeBlock, BlocksFromAQuarterOfAHugePageAreMapped) {
  EXPECT_EQ(largeBlockIsMapped(kHugePage / 4), largeBlockIsMapped(20 * kHugePage));
  EXPECT_EQ(largeBlockIsMapped(kHugePage / 2), largeBlockIsMapped(20 * kHugePage));
  EXPECT_FALSE(largeBlockIsMapped(kHugePage / 4 - 1));
}

TEST(LargeBlock, ABlockTooLargeForTheAddressSpaceIsRefused) {
  EXPECT_EQ(allocateLargeBlock(UINT64_MAX), nullptr);
  // The sanitizer's heap stops the program on such a request rather than refusing it.
  if (largeBlockIsMapped(uint64_t{1} << 62)) {
    EXPECT_EQ(allocateLargeBlock(uint64_t{1} << 62), nullptr);
  }
  releaseLargeBlock(nullptr, 100);  // ignored
}

}  // namespace
