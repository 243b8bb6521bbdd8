// The test build of the memory layer: every allocation entry point is counted, the chosen one
// fails as a refusing heap would, and released blocks are counted back.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "ir_pcd/memory.h"
#include "runtime/memory/fault_injection.h"
#include "runtime/memory/large_block.h"

namespace {

namespace faults = ir::memory::faults;

constexpr uint64_t kLargeBlockBytes = uint64_t{40} << 20;  // mapped on its own

// Pairs a way to get a block with the call that gives it back. The two must belong together,
// because the test passes what the first returned straight to the second.
struct EntryPoint {
  const char *name;
  std::function<void *()> allocate;
  std::function<void(void *)> release;
};

std::vector<EntryPoint> entryPoints() {
  return {
      {"GlobalAlloc", [] { return GlobalAlloc(0x42, 100); }, [](void *h) { GlobalFree(h); }},
      {"GlobalReAlloc", [] { return GlobalReAlloc(nullptr, 100, 0); },
       [](void *h) { GlobalFree(h); }},
      {"GlobalPointerToHandle",
       [] {
         // The data stays in this array and only a header is allocated, so GlobalFree gives back
         // the header alone. Being static, the array outlives each handle made for it.
         static char caller[8];
         return GlobalPointerToHandle(caller, sizeof caller);
       },
       [](void *h) { GlobalFree(h); }},
      {"qmxPtrGlobalAlloc", [] { return qmxPtrGlobalAlloc(100); },
       [](void *p) { qmxPtrGlobalFree(p); }},
      {"qmxPtrGlobalReAlloc", [] { return qmxPtrGlobalReAlloc(nullptr, 100, 0); },
       [](void *p) { qmxPtrGlobalFree(p); }},
      {"NewHandle", [] { return static_cast<void *>(NewHandle(100)); },
       [](void *h) { DisposHandle(static_cast<DataHandle>(h)); }},
      {"memalloc", [] { return memalloc(100); },
       [](void *p) {
         // if_free takes the address of a pointer and sets that pointer to null, so it needs a
         // variable of its own here.
         void *pointer = p;
         if_free(&pointer);
       }},
      {"allocBufferPtr", [] { return allocBufferPtr(100); }, [](void *p) { freeBufferPtr(p); }},
      {"allocSysLargeBufferHandle", [] { return allocSysLargeBufferHandle(100); },
       [](void *p) { freeSysBuffer(p); }},
      {"allocateLargeBlock",
       [] { return static_cast<void *>(ir::memory::allocateLargeBlock(kLargeBlockBytes)); },
       [](void *p) { ir::memory::releaseLargeBlock(static_cast<uint8_t *>(p), kLargeBlockBytes); }},
  };
}

// Failing the second of three calls shows that the count is exact: call 1 succeeds, call 2 gives
// null and call 3 succeeds again. The refused call is counted among the 3 allocations, but live
// blocks rise by only 2.
TEST(FaultInjection, EachEntryPointFailsWhenChosenAndCountsItsBlocks) {
  for (const EntryPoint &entry : entryPoints()) {
    SCOPED_TRACE(entry.name);
    // Live blocks are compared with this starting value, not with zero, so blocks still held
    // elsewhere in the process do not matter.
    const int64_t live = faults::liveBlocks();
    faults::reset();
    faults::failAllocation(2);
    void *first = entry.allocate();
    EXPECT_NE(first, nullptr);
    EXPECT_FALSE(faults::failureHappened());
    EXPECT_EQ(entry.allocate(), nullptr);
    EXPECT_TRUE(faults::failureHappened());
    void *third = entry.allocate();  // one failure only
    EXPECT_NE(third, nullptr);
    EXPECT_EQ(faults::allocations(), 3u);
    EXPECT_EQ(faults::liveBlocks(), live + 2);
    entry.release(first);
    entry.release(third);
    EXPECT_EQ(faults::liveBlocks(), live);
  }
  faults::reset();
}

TEST(FaultInjection, AFailedReallocationKeepsTheOldBlock) {
  auto *data = static_cast<uint8_t *>(qmxPtrGlobalAlloc(16));
  ASSERT_NE(data, nullptr);
  data[0] = 42;
  const int64_t live = faults::liveBlocks();
  faults::reset();
  faults::failAllocation(1);
  EXPECT_EQ(qmxPtrGlobalReAlloc(data, 4096, 0), nullptr);
  EXPECT_EQ(data[0], 42);
  EXPECT_EQ(faults::liveBlocks(), live);
  void *grown = qmxPtrGlobalReAlloc(data, 4096, 0);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(static_cast<uint8_t *>(grown)[0], 42);
  // The successful call made one block and released the old one, so the number of live blocks is
  // the same as before.
  EXPECT_EQ(faults::liveBlocks(), live);
  // The refused request is counted as well as the granted one. Each asks for (4096 + 46) & ~7 =
  // 4136 bytes, which is the data plus 40 bytes of overhead, so the total is 8272.
  EXPECT_EQ(faults::bytesRequested(), 2 * ((4096u + 46u) & ~7u));
  qmxPtrGlobalFree(grown);
  faults::reset();
}

TEST(FaultInjection, NothingFailsUnlessAsked) {
  faults::reset();
  for (int i = 0; i < 100; ++i) {
    void *p = memalloc(8);
    ASSERT_NE(p, nullptr);
    if_free(&p);
  }
  EXPECT_FALSE(faults::failureHappened());
  // Releasing a block does not lower this count, so 100 rounds of allocating and freeing give 100.
  EXPECT_EQ(faults::allocations(), 100u);
}

}  // namespace
