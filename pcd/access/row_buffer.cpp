/*
 * Hands out zero-filled row buffers with a 16-byte tag in front that records the reader kind and
 * usable size, which the fit check reads back and the release steps over.
 */
#include "pcd/access/row_buffer.h"

#include <cstring>

#include "ir_pcd/memory.h"

namespace ir::pcd {

namespace {

// Keeps the bytes the caller sees aligned as memalloc aligned them.
constexpr size_t kTagBytes = 16;
static_assert(sizeof(RowBufferTag) <= kTagBytes);

RowBufferTag readTag(const uint8_t *buffer) noexcept {
  RowBufferTag tag{};
  std::memcpy(&tag, buffer - kTagBytes, sizeof tag);
  return tag;
}

}  // namespace

uint8_t *allocateRowBuffer(RowReaderKind kind, uint32_t bytes) noexcept {
  // The sum is formed in 64 bits, so a size close to 2^32 cannot wrap to a tiny block.
  auto *block = static_cast<uint8_t *>(memalloc(uint64_t{bytes} + kTagBytes));
  if (block == nullptr) return nullptr;
  const RowBufferTag tag{kind, bytes};
  std::memcpy(block, &tag, sizeof tag);
  return block + kTagBytes;
}

bool rowBufferFits(const uint8_t *buffer, RowReaderKind kind, uint32_t bytes) noexcept {
  if (buffer == nullptr) return false;
  // The tag is read before anything is compared, so a non-null buffer must be one that
  // allocateRowBuffer returned.
  const RowBufferTag tag = readTag(buffer);
  return tag.kind == kind && tag.bytes >= bytes;
}

void releaseRowBuffer(uint8_t *buffer) noexcept {
  if (buffer == nullptr) return;
  void *block = buffer - kTagBytes;
  if_free(&block);
}

}  // namespace ir::pcd
