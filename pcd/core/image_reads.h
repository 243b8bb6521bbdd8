// Reads of an open image's Image Pac, from its file or from its memory block. The file position
// is shared by every reader of the image; each reader positions it before a run of reads.
#pragma once

#include <cstdint>
#include <span>

#include "pcd/core/image_record.h"

namespace ir::pcd {

enum class Origin : uint16_t { Start = 0, Current = 1, End = 2 };

// Mode 0 from the start, 1 from the current position, anything else from the end (a memory
// image then stands on its last byte). pcdSeekFailed when the file cannot be positioned or a
// memory position would fall before the block.
[[nodiscard]] PCDstatus setMark(PCDimage &image, int64_t position, uint16_t mode) noexcept;

// Reads up to destination.size() bytes. A file read that delivers at least one byte succeeds;
// one that delivers none gives pcdReadFailed. A memory read stops at the end of the block and
// always succeeds. Bytes not delivered are left as they were. *delivered gets the byte count.
[[nodiscard]] PCDstatus readSome(PCDimage &image, std::span<uint8_t> destination,
                                 int64_t *delivered = nullptr) noexcept;

// True when the image reads a file through a stream of its own window, where a read of several
// groups goes straight into the caller's memory in one system call: not a memory image, nor a
// stream over a callback, a host object or a compound document.
[[nodiscard]] bool readsPlainFile(const PCDimage &image) noexcept;

// The position a file image's next read starts from; -1 for a memory image or when it is not
// known.
[[nodiscard]] int64_t filePosition(const PCDimage &image) noexcept;

// The bytes of a memory image's block, empty for a file image or an unusable descriptor.
std::span<const uint8_t> memoryBlock(const PCDimage &image) noexcept;

}  // namespace ir::pcd
