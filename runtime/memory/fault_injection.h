// Allocation accounting and injected allocation failures, for tests only.
//
// The library itself is built without them: there admit() and released() are empty and the
// control functions do not exist. Test programs link the memory layer compiled with
// IR_PCD_MEMORY_FAULTS (the CMake object library ir_memory_fault_injection) in place of the
// plain one; every allocation entry point of the layer then counts its allocations and the
// allocation chosen by failAllocation() fails as if the heap had refused it.
#pragma once

#include <cstdint>

namespace ir::memory::faults {

#if defined(IR_PCD_MEMORY_FAULTS)

// Called by each allocation before it asks the heap; false means: fail this one.
[[nodiscard]] bool admit(uint64_t bytes) noexcept;
// Called for each block the heap gave, and for each block released (not for null).
void taken() noexcept;
void released() noexcept;

// Makes the n-th allocation from now fail (n from 1), once; 0 fails none.
void failAllocation(uint64_t n) noexcept;
// True once the planned failure has happened.
bool failureHappened() noexcept;
// Allocations counted since the last reset, and the bytes they asked for.
uint64_t allocations() noexcept;
uint64_t bytesRequested() noexcept;
// Blocks taken and not yet released, over the whole run of the program.
int64_t liveBlocks() noexcept;
// Clears the counts of allocations and bytes and any planned failure.
void reset() noexcept;

#else

[[nodiscard]] constexpr bool admit(uint64_t) noexcept { return true; }
constexpr void taken() noexcept {}
constexpr void released() noexcept {}

#endif

}  // namespace ir::memory::faults
