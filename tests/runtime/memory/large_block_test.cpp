// Large blocks mapped on their own: zero-filled, whole, aligned for huge pages when they are
// at least one, and the same whether or not the system gives huge pages.
#include "runtime/memory/large_block.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using ir::memory::allocateLargeBlock;
using ir::memory::releaseLargeBlock;

constexpr uint64_t kHugePage = uint64_t{2} << 20;

TEST(LargeBlock, ZeroFilledWritableAndAlignedForItsSize) {
  struct Case {
    uint64_t bytes;
    uint64_t alignment;
  };
  const Case cases[] = {{0, 4096},
                        {1, 4096},
                        {4097, 4096},
                        {kHugePage - 1, 4096},
                        {kHugePage, kHugePage},
                        {3 * kHugePage + 5, kHugePage}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bytes);
    uint8_t *block = allocateLargeBlock(c.bytes);
    ASSERT_NE(block, nullptr);
    if (ir::memory::largeBlocksAreMapped()) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % c.alignment, 0u);
    }
    const uint64_t usable = c.bytes == 0 ? 1 : c.bytes;
    uint64_t nonZero = 0;
    for (uint64_t i = 0; i < usable; ++i) nonZero += block[i] != 0 ? 1 : 0;
    EXPECT_EQ(nonZero, 0u);
    // Every byte asked for is there to write and keeps what was written.
    for (uint64_t i = 0; i < usable; ++i) block[i] = static_cast<uint8_t>(i * 7 + 1);
    uint64_t wrong = 0;
    for (uint64_t i = 0; i < usable; ++i) wrong += block[i] != static_cast<uint8_t>(i * 7 + 1);
    EXPECT_EQ(wrong, 0u);
    releaseLargeBlock(block, c.bytes);
  }
}

TEST(LargeBlock, ABlockTooLargeForTheAddressSpaceIsRefused) {
  EXPECT_EQ(allocateLargeBlock(UINT64_MAX), nullptr);
  EXPECT_EQ(allocateLargeBlock(uint64_t{1} << 62), nullptr);
  releaseLargeBlock(nullptr, 100);  // ignored
}

}  // namespace
