// Element conversion shared by the exported element functions and the record walker.
// Destinations and sources are byte addresses, so record fields need no alignment.
#pragma once

#include <cstdint>

#include "ir_pcd/stream.h"

namespace ir::typed_io {

// Stream size of one element of kind 'S', 'L', 'F' or 'D' (upper case); 1 for 'C'.
int32_t elementSize(char kind) noexcept;

// Reads count elements into dst in native form: count, or 0 when the stream ran short.
[[nodiscard]] int32_t readElements(StreamHandle stream, char kind, uint8_t *dst,
                                   int32_t count) noexcept;

// Writes count elements, one qmxWrite each: count, or the first non-positive write result.
[[nodiscard]] int32_t writeElements(StreamHandle stream, char kind, const uint8_t *src,
                                    int32_t count) noexcept;

}  // namespace ir::typed_io
