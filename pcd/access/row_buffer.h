// Row buffers handed out by the prepare calls of the row readers. Each carries a small tag in
// front of the bytes the caller sees, so that a next call can check that the buffer was made
// by the same kind of reader for the same resolution and format before it writes into it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pcd/core/toolkit_state.h"  // rowPairSlot

namespace ir::pcd {

enum class RowReaderKind : uint32_t {
  imageRows = 0x52424153,
  rawPairs = 0x52574150,
  diskRows = 0x4B534944
};

struct RowBufferTag {
  RowReaderKind kind;
  uint32_t bytes;  // usable bytes behind the tag
};

// Zero-filled, or null when memory runs out.
[[nodiscard]] uint8_t *allocateRowBuffer(RowReaderKind kind, uint32_t bytes) noexcept;
// True when buffer came from allocateRowBuffer(kind, n) with n >= bytes.
[[nodiscard]] bool rowBufferFits(const uint8_t *buffer, RowReaderKind kind,
                                 uint32_t bytes) noexcept;
// Null is ignored.
void releaseRowBuffer(uint8_t *buffer) noexcept;

}  // namespace ir::pcd
