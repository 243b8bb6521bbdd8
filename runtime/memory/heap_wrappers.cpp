// Plain heap wrappers and the buffer-pointer family (a 64-bit size kept 16 bytes in front of
// the data). The buffer family is exported for filters; the library itself does not use it.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ir_pcd/memory.h"
#include "runtime/memory/fault_injection.h"

namespace {

// The size fills only the first 8 bytes; a prefix of 16 leaves the data on the same 16-byte
// alignment as the block.
constexpr uint64_t kPrefixBytes = 16;

void *allocateSizedBuffer(uint64_t n) noexcept {
  // The limit is tested first because n + 16 could otherwise wrap to a tiny allocation. An n of 0
  // passes and yields a non-null pointer with no usable bytes behind it.
  if (n > SIZE_MAX - kPrefixBytes || !ir::memory::faults::admit(n + kPrefixBytes)) return nullptr;
  auto *block = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(n + kPrefixBytes), 1));
  if (block == nullptr) return nullptr;
  ir::memory::faults::taken();
  std::memcpy(block, &n, sizeof n);
  return block + kPrefixBytes;
}

// Returns the n that was asked for, without the prefix. The pointer must be the one
// allocateSizedBuffer returned; a memalloc block has no size in front of it.
uint64_t sizedBufferSize(const void *p) noexcept {
  if (p == nullptr) return 0;
  uint64_t n = 0;
  std::memcpy(&n, static_cast<const uint8_t *>(p) - kPrefixBytes, sizeof n);
  return n;
}

void releaseSizedBuffer(void *p) noexcept {
  if (p == nullptr) return;
  ir::memory::faults::released();
  // The heap knows the block by its start, 16 bytes before the data, so blocks from memalloc must
  // go to if_free instead.
  std::free(static_cast<uint8_t *>(p) - kPrefixBytes);
}

}  // namespace

extern "C" {

void *memalloc(uint64_t size) noexcept {
  // A request for 0 bytes gets 1, so a null result means failure only.
  const uint64_t bytes = size == 0 ? 1 : size;
  if (bytes > SIZE_MAX || !ir::memory::faults::admit(bytes)) return nullptr;
  void *block = std::calloc(static_cast<size_t>(bytes), 1);
  if (block != nullptr) ir::memory::faults::taken();
  return block;
}

// Takes the address of the caller's pointer and clears it, so a repeated call through the same
// variable does nothing. Other copies of the pointer are left dangling.
int32_t if_free(void **pointer) noexcept {
  if (pointer != nullptr && *pointer != nullptr) {
    ir::memory::faults::released();
    std::free(*pointer);
    *pointer = nullptr;
  }
  return 0;
}

// All six names return the same kind of block, so any of the size and free functions below accepts
// it.
void *allocBufferPtr(uint64_t n) noexcept { return allocateSizedBuffer(n); }
void *allocBufferHandle(uint64_t n) noexcept { return allocateSizedBuffer(n); }
void *allocLargeBufferHandle(uint64_t n) noexcept { return allocateSizedBuffer(n); }
void *allocSysBufferPtr(uint64_t n) noexcept { return allocateSizedBuffer(n); }
void *allocSysBufferHandle(uint64_t n) noexcept { return allocateSizedBuffer(n); }
void *allocSysLargeBufferHandle(uint64_t n) noexcept { return allocateSizedBuffer(n); }

uint64_t getBufferSize(const void *p) noexcept { return sizedBufferSize(p); }
uint64_t getSysBufferSize(const void *p) noexcept { return sizedBufferSize(p); }

// Handle and pointer are the same address, so converting and locking change nothing and keep no
// lock count.
void *getHandleFromPtr(void *p) noexcept { return p; }
void *getSysHandleFromPtr(void *p) noexcept { return p; }
void *lockBuffer(void *h) noexcept { return h; }
void *lockSysBuffer(void *h) noexcept { return h; }
void *unlockBufferPtr(void *p) noexcept { return p; }
void *unlockSysBufferPtr(void *p) noexcept { return p; }
// The result tells only whether h was non-null; the block stays usable until it is freed.
int32_t unlockBuffer(void *h) noexcept { return h != nullptr ? 1 : 0; }
int32_t unlockSysBuffer(void *h) noexcept { return h != nullptr ? 1 : 0; }

void freeBufferPtr(void *p) noexcept { releaseSizedBuffer(p); }
void freeSysBufferPtr(void *p) noexcept { releaseSizedBuffer(p); }
void freeBuffer(void *p) noexcept { releaseSizedBuffer(p); }
void freeSysBuffer(void *p) noexcept { releaseSizedBuffer(p); }

}  // extern "C"
