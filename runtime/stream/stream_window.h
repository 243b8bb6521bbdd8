// The buffered window shared by file and memory streams: fill, flush and the stdio helpers.
#pragma once

#include <cstdint>
#include <cstdio>

#include "runtime/stream/stream_record.h"

namespace ir::stream {

inline constexpr int32_t kMemoryStreamMarker = -1;  // fillOffset of a memory stream

[[nodiscard]] bool isMemoryStream(const StreamRecord &record) noexcept;
// A named file opened only to read (stdio mode "r"): it may be read from where it stands,
// without a seek between two reads.
[[nodiscard]] bool isReadOnlyFile(const StreamRecord &record) noexcept;
[[nodiscard]] uint8_t *windowBytes(const StreamRecord &record) noexcept;

// Bytes loaded (0 at the end), or -1.
[[nodiscard]] int32_t fillWindow(StreamRecord &record) noexcept;
// A file stream's read of a window or more once its window is drained: up to `count` bytes from
// the fill offset straight into destination, as stdio reads large requests, leaving an empty
// window where they end. Bytes read (0 at the end), or -1 as a failed fill gives it.
[[nodiscard]] int32_t readPastWindow(StreamRecord &record, uint8_t *destination,
                                     int32_t count) noexcept;
// File: bytes written back (0 when clean), or -1. Memory: 1 when the block grew, or -1.
[[nodiscard]] int32_t flushWindow(StreamRecord &record) noexcept;

// Moves a memory stream's block to newSize bytes and hands the new address to the caller.
[[nodiscard]] bool resizeMemoryBlock(StreamRecord &record, int64_t newSize) noexcept;

// Size of the file behind a stdio stream, its position kept; false when it cannot be measured.
[[nodiscard]] bool measureFileLength(FILE *file, int32_t &length) noexcept;

}  // namespace ir::stream
