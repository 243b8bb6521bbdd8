// Parsing and layout rules of format strings, shared by the record walker and the exported
// layout queries. Every scan is bounded by the string's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ir::typed_io {

// Repeat counts at or above this are refused; it also keeps count × 8 inside 32 bits.
inline constexpr uint64_t kRepeatLimit = uint64_t{1} << 28;
// Deeper bracket nesting is refused, which bounds the recursion of the union layout.
inline constexpr int kMaxNesting = 64;
inline constexpr size_t kMalformed = static_cast<size_t>(-1);

struct FormatItem {
  uint64_t count;  // 1 when no digits were given; saturates at kRepeatLimit
  char letter;     // upper-cased; '\0' when the string ended after the count
  size_t next;     // index just past the letter
};

FormatItem parseItem(std::string_view format, size_t at) noexcept;

// Alignment of an element letter (C S L F D), 0 for anything else.
uint32_t elementAlignment(char letter) noexcept;

// Largest alignment in the whole format, or in the group opened at format[at].
uint32_t padWidth(std::string_view format, size_t at) noexcept;

// The union opened at format[at]: its size into *size; the index of its closing ')', or
// kMalformed.
size_t unionSize(std::string_view format, size_t at, uint64_t *size) noexcept;

// Brackets {} () [] properly nested and closed, no deeper than kMaxNesting.
bool bracketsBalanced(std::string_view format) noexcept;

inline uint64_t alignUp(uint64_t offset, uint32_t alignment) noexcept {
  return (offset + alignment - 1) / alignment * alignment;
}

}  // namespace ir::typed_io
