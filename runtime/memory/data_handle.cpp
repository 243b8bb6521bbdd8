// DataHandle: a locked block whose first word points at the data right behind it, so one
// dereference reaches the record and the back-link byte leads to the block for release.
#include <cstdint>

#include "ir_pcd/memory.h"
#include "runtime/memory/allocation_flags.h"

namespace {
constexpr uint64_t kWordBytes = sizeof(void *);
}

extern "C" {

DataHandle NewHandle(uint64_t size) noexcept {
  if (size > UINT32_MAX - kWordBytes) return nullptr;
  void *data = GlobalLock(
      GlobalAlloc(ir::memory::kZeroedMoveable, static_cast<uint32_t>(size + kWordBytes)));
  if (data == nullptr) return nullptr;
  auto handle = static_cast<DataHandle>(data);
  *handle = static_cast<uint8_t *>(data) + kWordBytes;
  return handle;
}

void DisposHandle(DataHandle handle) noexcept {
  if (handle != nullptr) GlobalFree(GlobalHandle(handle));
}

}  // extern "C"
