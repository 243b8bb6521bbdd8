/*
 * Pins down the block layouts of the memory layer and how its families of calls fit together. A
 * global block is a header followed by aligned data, and a byte just before the data leads from a
 * plain pointer back to the handle; the pointer shortcuts and data handles are checked through
 * that same header. Buffer pointers instead carry their size 16 bytes in front. A successful
 * reallocation replaces the block, so the tests go on with the new handle or pointer only.
 */
#include <cstdint>
#include <cstring>

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ir_pcd/memory.h"

namespace {

// A handle is the address of the block's header, so a cast is enough to reach the fields.
const MemBlockHeader *headerOf(MemHandle h) { return static_cast<const MemBlockHeader *>(h); }

// With n = 0 the loop does not run and the answer is true, which lets the block of size 0 pass.
bool allZero(const void *p, size_t n) {
  const auto *b = static_cast<const uint8_t *>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

TEST(GlobalHeap, HeaderLayoutAndBackLink) {
  for (uint32_t size : {0u, 1u, 10u, 4096u}) {
    SCOPED_TRACE(size);
    MemHandle h = GlobalAlloc(0x42, size);
    ASSERT_NE(h, nullptr);
    const MemBlockHeader *hd = headerOf(h);
    EXPECT_EQ(hd->size, size);
    EXPECT_EQ(hd->flags, 0x42u);
    EXPECT_EQ(hd->reserved, 0u);
    // The data starts at the first multiple of 8 that is at least 32 bytes into the block. A block
    // already on such a multiple gets offset 32; one that starts a byte after it gets 32 + 7 = 39.
    EXPECT_GE(hd->data_offset, 32);
    EXPECT_LE(hd->data_offset, 39);
    EXPECT_EQ(static_cast<const uint8_t *>(hd->data),
              static_cast<const uint8_t *>(h) + hd->data_offset);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(hd->data) % 8, 0u);
    EXPECT_TRUE(allZero(hd->data, size));

    auto *data = static_cast<uint8_t *>(GlobalLock(h));
    ASSERT_EQ(data, hd->data);
    // An offset of at most 39 fits in the single byte before the data. Subtracting it from the
    // data pointer gives the header, so overwriting this byte would break the way back to the
    // handle.
    EXPECT_EQ(data[-1], hd->data_offset);
    EXPECT_EQ(GlobalHandle(data), h);
    EXPECT_EQ(GlobalSize(h), size);
    if (size != 0) std::memset(data, 0xAB, size);  // the whole data area is ours
    EXPECT_EQ(GlobalUnlock(h), 0);
    EXPECT_EQ(GlobalLock(h), data);  // locking is not counted and pins nothing
    EXPECT_EQ(GlobalFree(h), nullptr);
  }
}

TEST(GlobalHeap, NullAndTrivialCalls) {
  EXPECT_EQ(GlobalLock(nullptr), nullptr);
  EXPECT_EQ(GlobalHandle(nullptr), nullptr);
  EXPECT_EQ(GlobalFree(nullptr), nullptr);
  EXPECT_EQ(qmxPtrGlobalFree(nullptr), nullptr);
  EXPECT_EQ(qmxPtrGlobalAlloc(0), nullptr);
  EXPECT_EQ(GlobalCompact(0), 65536u);
  EXPECT_EQ(GlobalCompact(5), 5u);
}

#if defined(__SANITIZE_ADDRESS__)
#define IR_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// This test needs its own nested #if: a preprocessor without __has_feature could not parse the
// call if it stood in the #elif above.
#define IR_TEST_UNDER_ASAN 1
#endif
#endif

#ifndef IR_TEST_UNDER_ASAN
// The heap is made to refuse by an address-space limit in a child process (the sanitizers
// need the address space themselves, so this case is left out under them).
TEST(GlobalHeap, RefusedAllocationPrintsTheNeed) {
  // The 1 GiB limit is far below the 0xF0000000 = 4026531840 bytes asked for, so the large
  // requests must fail. The printed need includes the overhead: (4026531840 + 46) & ~7 =
  // 4026531880, and NewHandle adds 8 for its word, giving 4026531888. The expected text may match
  // anywhere in the output, so messages from the later reallocations do not disturb it. The
  // explicit fflush is needed because _exit does not flush stdio buffers.
  EXPECT_EXIT(
      {
        dup2(2, 1);  // the message goes to standard output; the matcher reads standard error
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = rlim_t{1} << 30;
        setrlimit(RLIMIT_AS, &limit);
        MemHandle h = GlobalAlloc(0x42, 0xF0000000u);
        DataHandle d = NewHandle(0xF0000000u);
        // A refused reallocation leaves the old block as it was.
        MemHandle old = GlobalAlloc(0x42, 4);
        auto *data = static_cast<uint8_t *>(GlobalLock(old));
        std::memcpy(data, "keep", 4);
        const bool kept = GlobalReAlloc(old, 0xF0000000u, 0) == nullptr &&
                          qmxPtrGlobalReAlloc(data, 0xF0000000u, 0) == nullptr &&
                          GlobalSize(old) == 4 && std::memcmp(data, "keep", 4) == 0;
        std::fflush(stdout);
        _exit(h == nullptr && d == nullptr && kept ? 0 : 1);
      },
      testing::ExitedWithCode(0),
      "GlobalAlloc function failed due to insufficient memory: needs 4026531880 bytes memory!!\n"
      "GlobalAlloc function failed due to insufficient memory: needs 4026531888 bytes memory!!");
}
#endif

TEST(GlobalHeap, ReAllocKeepsDataAndZeroFillsTheRest) {
  MemHandle h = GlobalAlloc(0x42, 4);
  auto *data = static_cast<uint8_t *>(GlobalLock(h));
  std::memcpy(data, "wxyz", 4);

  MemHandle grown = GlobalReAlloc(h, 12, 0);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(GlobalSize(grown), 12u);
  // The new block takes the flags of this call and not those of the old block, so 0x42 becomes 0.
  EXPECT_EQ(headerOf(grown)->flags, 0u);
  auto *g = static_cast<uint8_t *>(GlobalLock(grown));
  EXPECT_EQ(std::memcmp(g, "wxyz", 4), 0);
  EXPECT_TRUE(allZero(g + 4, 8));

  MemHandle shrunk = GlobalReAlloc(grown, 2, 0x42);
  ASSERT_NE(shrunk, nullptr);
  auto *s = static_cast<uint8_t *>(GlobalLock(shrunk));
  EXPECT_EQ(std::memcmp(s, "wx", 2), 0);
  GlobalFree(shrunk);
}

TEST(GlobalHeap, PointerShortcuts) {
  auto *p = static_cast<uint8_t *>(qmxPtrGlobalReAlloc(nullptr, 16, 0));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(allZero(p, 16));
  EXPECT_EQ(qmxPtrGlobalHandle(p), GlobalHandle(p));
  // The pointer shortcut stores 0x42 although the flags argument was 0, unlike GlobalReAlloc,
  // which stores what it is given.
  EXPECT_EQ(headerOf(qmxPtrGlobalHandle(p))->flags, 0x42u);
  p[0] = 7;
  p[15] = 9;

  auto *q = static_cast<uint8_t *>(qmxPtrGlobalReAlloc(p, 40, 0));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q[0], 7);
  EXPECT_EQ(q[15], 9);
  EXPECT_TRUE(allZero(q + 16, 24));
  EXPECT_EQ(GlobalSize(qmxPtrGlobalHandle(q)), 40u);
  EXPECT_EQ(headerOf(qmxPtrGlobalHandle(q))->flags, 0x42u);

  EXPECT_EQ(qmxPtrGlobalReAlloc(q, 0, 0), nullptr);  // releases the block (leak check)
  EXPECT_EQ(qmxPtrGlobalFree(qmxPtrGlobalAlloc(8)), nullptr);
}

TEST(GlobalHeap, PointerHandleLeavesCallerMemoryAlone) {
  uint8_t own[16];
  std::memset(own, 0x5A, sizeof own);
  // The byte before this data belongs to the caller and holds no back-link, so GlobalHandle cannot
  // be used to get from own + 8 to the handle; the handle itself must be kept.
  MemHandle h = GlobalPointerToHandle(own + 8, 8);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(headerOf(h)->size, 8u);
  EXPECT_EQ(headerOf(h)->flags, 0u);
  // The offset does not lead to the data here, because the data lies outside the block. GlobalLock
  // still has to return the caller's address.
  EXPECT_EQ(headerOf(h)->data_offset, 32);
  EXPECT_EQ(GlobalLock(h), own + 8);
  EXPECT_EQ(own[7], 0x5A);  // no back-link written into memory that is not ours
  GlobalFree(h);            // releases the header only; own stays valid
  EXPECT_EQ(own[8], 0x5A);
}

TEST(DataHandle, WordPointsAtTheDataBehindIt) {
  DataHandle h = NewHandle(20);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(static_cast<uint8_t *>(*h), reinterpret_cast<uint8_t *>(h) + 8);
  EXPECT_TRUE(allZero(*h, 20));
  // The word is the start of the block's data area, so the way back to the block begins at h and
  // not at *h. Its 8 bytes count towards the size: 8 + 20 = 28.
  MemHandle block = GlobalHandle(h);
  EXPECT_EQ(GlobalSize(block), 28u);
  EXPECT_EQ(headerOf(block)->flags, 0x42u);
  std::memset(*h, 1, 20);
  DisposHandle(h);  // whole block released (leak check)
  DisposHandle(nullptr);
  // UINT32_MAX - 7 + 8 is 2^32, which would wrap to 0 and yield a block far smaller than asked
  // for.
  EXPECT_EQ(NewHandle(UINT32_MAX - 7), nullptr);  // n + 8 does not fit the 32-bit size
}

TEST(HeapWrappers, MemallocAndIfFree) {
  void *one = memalloc(0);
  ASSERT_NE(one, nullptr);
  // A request for 0 bytes still gives a block with at least one zeroed byte to read.
  EXPECT_EQ(*static_cast<uint8_t *>(one), 0);
  void *five = memalloc(5);
  ASSERT_NE(five, nullptr);
  EXPECT_TRUE(allZero(five, 5));
  EXPECT_EQ(if_free(&one), 0);
  EXPECT_EQ(one, nullptr);
  EXPECT_EQ(if_free(&one), 0);  // already null: nothing happens
  if_free(&five);
}

TEST(BufferPointers, SizeLivesSixteenBytesInFront) {
  using Alloc = void *(*)(uint64_t);
  using Free = void (*)(void *);
  const Alloc allocs[] = {allocBufferPtr,    allocBufferHandle,    allocLargeBufferHandle,
                          allocSysBufferPtr, allocSysBufferHandle, allocSysLargeBufferHandle};
  // Four release functions serve six allocators in turn, so the fifth and sixth blocks go to the
  // first two again. This pairs allocSysBufferHandle with freeBufferPtr, which works only while
  // both name families share one layout.
  const Free frees[] = {freeBufferPtr, freeSysBufferPtr, freeBuffer, freeSysBuffer};
  size_t k = 0;
  for (Alloc alloc : allocs) {
    void *p = alloc(24);
    ASSERT_NE(p, nullptr);
    uint64_t stored = 0;
    std::memcpy(&stored, static_cast<uint8_t *>(p) - 16, sizeof stored);
    EXPECT_EQ(stored, 24u);
    EXPECT_EQ(getBufferSize(p), 24u);
    EXPECT_EQ(getSysBufferSize(p), 24u);
    EXPECT_TRUE(allZero(p, 24));
    EXPECT_EQ(getHandleFromPtr(p), p);
    EXPECT_EQ(getSysHandleFromPtr(p), p);
    EXPECT_EQ(lockBuffer(p), p);
    EXPECT_EQ(lockSysBuffer(p), p);
    EXPECT_EQ(unlockBufferPtr(p), p);
    EXPECT_EQ(unlockSysBufferPtr(p), p);
    EXPECT_EQ(unlockBuffer(p), 1);
    EXPECT_EQ(unlockSysBuffer(p), 1);
    frees[k++ % 4](p);
  }
  EXPECT_EQ(unlockBuffer(nullptr), 0);
  EXPECT_EQ(unlockSysBuffer(nullptr), 0);
  for (Free f : frees) f(nullptr);
}

}  // namespace
