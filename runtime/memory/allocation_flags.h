// The GlobalAlloc flags every record and buffer of the library is made with.
#pragma once

#include <cstdint>

namespace ir::memory {

constexpr uint32_t kMoveable = 0x02;
constexpr uint32_t kZeroInit = 0x40;
// Movable and zero-filled: the flags the library's own records are allocated with.
constexpr uint32_t kZeroedMoveable = kMoveable | kZeroInit;

}  // namespace ir::memory
