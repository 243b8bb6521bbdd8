// The counters behind fault_injection.h; compiled only into the test build of the layer.
#include "runtime/memory/fault_injection.h"

namespace ir::memory::faults {
namespace {

// Plain counters: the library runs on one thread, and so do the tests that use them.
uint64_t counted = 0;
uint64_t requested = 0;
uint64_t failAt = 0;
bool failed = false;
int64_t live = 0;

}  // namespace

bool admit(uint64_t bytes) noexcept {
  ++counted;
  requested += bytes;
  if (failAt != 0 && counted == failAt) {
    failed = true;
    return false;
  }
  return true;
}

void taken() noexcept { ++live; }
void released() noexcept { --live; }

void failAllocation(uint64_t n) noexcept {
  failAt = n == 0 ? 0 : counted + n;
  failed = false;
}

bool failureHappened() noexcept { return failed; }
uint64_t allocations() noexcept { return counted; }
uint64_t bytesRequested() noexcept { return requested; }
int64_t liveBlocks() noexcept { return live; }

void reset() noexcept {
  counted = 0;
  requested = 0;
  failAt = 0;
  failed = false;
}

}  // namespace ir::memory::faults
