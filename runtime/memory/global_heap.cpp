// The Global family: a 32-byte header in front of an 8-byte-aligned data area, one zero-filled
// heap allocation per block. The byte just before the data area links a data pointer back to
// its header once the block has been locked.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ir_pcd/memory.h"
#include "runtime/memory/allocation_flags.h"
#include "runtime/memory/fault_injection.h"

namespace ir::memory {
namespace {

constexpr uint32_t kHeaderBytes = 32;
constexpr uint64_t kSlackBytes = 46;  // header, alignment and rounding on top of the size

MemBlockHeader *header(MemHandle handle) noexcept { return static_cast<MemBlockHeader *>(handle); }

uint8_t *blockStart(MemHandle handle) noexcept { return static_cast<uint8_t *>(handle); }

// A real block has its data inside the allocation; a GlobalPointerToHandle header does not.
bool dataLiesInBlock(const MemBlockHeader *h) noexcept {
  const auto start = reinterpret_cast<uintptr_t>(h);
  const auto data = reinterpret_cast<uintptr_t>(h->data);
  return data == start + h->data_offset && h->data_offset >= kHeaderBytes;
}

void releaseBlock(void *block) noexcept {
  if (block == nullptr) return;
  faults::released();
  std::free(block);
}

MemHandle allocateBlock(uint32_t flags, uint32_t size) noexcept {
  const uint64_t total = (uint64_t{size} + kSlackBytes) & ~uint64_t{7};
  void *block = faults::admit(total) ? std::calloc(static_cast<size_t>(total / 8), 8) : nullptr;
  if (block == nullptr) {
    std::printf(
        "GlobalAlloc function failed due to insufficient memory: needs %ld bytes memory!!\n",
        static_cast<long>(total));
    return nullptr;
  }
  faults::taken();
  auto *h = header(block);
  const auto start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t misalign = (start + kHeaderBytes) & 7u;
  const auto offset = static_cast<uint8_t>(kHeaderBytes + (misalign == 0 ? 0 : 8 - misalign));
  h->size = size;
  h->flags = flags;
  h->reserved = 0;
  h->data = blockStart(block) + offset;
  h->data_offset = offset;
  return block;
}

void *lockBlock(MemHandle handle) noexcept {
  if (handle == nullptr) return nullptr;
  auto *h = header(handle);
  if (dataLiesInBlock(h)) static_cast<uint8_t *>(h->data)[-1] = h->data_offset;
  return h->data;
}

MemHandle handleOfData(const void *data) noexcept {
  if (data == nullptr) return nullptr;
  const auto *bytes = static_cast<const uint8_t *>(data);
  return const_cast<uint8_t *>(bytes - bytes[-1]);
}

MemHandle reallocateBlock(MemHandle handle, uint32_t size, uint32_t flags) noexcept {
  MemHandle fresh = allocateBlock(flags, size);
  if (fresh == nullptr || handle == nullptr) return fresh;
  const auto *old = header(handle);
  // Sizes are compared unsigned: a block above 2 GiB must not turn the copy count negative.
  const uint32_t keep = old->size < size ? old->size : size;
  if (keep != 0) std::memcpy(header(fresh)->data, old->data, keep);
  releaseBlock(handle);
  return fresh;
}

}  // namespace
}  // namespace ir::memory

using namespace ir::memory;

extern "C" {

MemHandle GlobalAlloc(uint32_t flags, uint32_t size) noexcept { return allocateBlock(flags, size); }

void *GlobalLock(MemHandle handle) noexcept { return lockBlock(handle); }

int32_t GlobalUnlock(MemHandle) noexcept { return 0; }

MemHandle GlobalHandle(const void *data) noexcept { return handleOfData(data); }

uint32_t GlobalSize(MemHandle handle) noexcept {
  return handle == nullptr ? 0 : static_cast<const MemBlockHeader *>(handle)->size;
}

MemHandle GlobalFree(MemHandle handle) noexcept {
  // One allocation holds header and data; a pointer handle's allocation is the header alone.
  releaseBlock(handle);
  return nullptr;
}

MemHandle GlobalReAlloc(MemHandle handle, uint32_t size, uint32_t flags) noexcept {
  return reallocateBlock(handle, size, flags);
}

uint32_t GlobalCompact(uint32_t n) noexcept { return n == 0 ? 65536u : n; }

MemHandle GlobalPointerToHandle(void *pointer, uint32_t size) noexcept {
  if (!faults::admit(sizeof(MemBlockHeader))) return nullptr;
  auto *h = static_cast<MemBlockHeader *>(std::calloc(1, sizeof(MemBlockHeader)));
  if (h == nullptr) return nullptr;
  faults::taken();
  h->size = size;
  h->data = pointer;
  h->data_offset = 32;
  return h;
}

void *qmxPtrGlobalAlloc(uint32_t size) noexcept {
  if (size == 0) return nullptr;
  return lockBlock(allocateBlock(kZeroedMoveable, size));
}

void *qmxPtrGlobalFree(void *pointer) noexcept {
  if (pointer != nullptr) releaseBlock(handleOfData(pointer));
  return nullptr;
}

void *qmxPtrGlobalReAlloc(void *pointer, uint32_t size, uint32_t flags) noexcept {
  if (pointer == nullptr) return qmxPtrGlobalAlloc(size);
  if (size == 0) return qmxPtrGlobalFree(pointer);
  return lockBlock(reallocateBlock(handleOfData(pointer), size, flags | 0x42u));
}

MemHandle qmxPtrGlobalHandle(const void *pointer) noexcept { return handleOfData(pointer); }

}  // extern "C"
