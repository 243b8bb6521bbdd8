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

struct FormatItem {
  uint64_t count;  // 1 when no digits were given; saturates at kRepeatLimit
  char letter;     // upper-cased; '\0' when the string ended after the count
  size_t next;     // index just past the letter
};

FormatItem parseItem(std::string_view format, size_t at) noexcept;

// Alignment of an element letter (C S L F D), 0 for anything else.
uint32_t elementAlignment(char letter) noexcept;

// Largest alignment among all the items of the format: the width a record is padded to.
uint32_t formatPadWidth(std::string_view format) noexcept;
// Largest alignment inside the group opened at format[at] ("{" or "("), up to the bracket of
// the same kind that closes it (or the end of the string).
uint32_t groupPadWidth(std::string_view format, size_t at) noexcept;

// Opening brackets of any kind never more than kMaxNesting deep; a closing bracket closes
// the innermost group, whatever its kind, and one with nothing open is ignored.
[[nodiscard]] bool nestingWithinLimit(std::string_view format) noexcept;

enum class UnionLayout {
  Laid,            // *size and *close are set
  OutsideGrammar,  // a letter the grammar does not know, or no closing ")"
  OverLimit,       // a repeat count of kRepeatLimit or more, a size past 32 bits, or too deep
};

// The union opened at format[at]: its size (the largest alternative) and the index of its
// closing ")".
[[nodiscard]] UnionLayout unionLayout(std::string_view format, size_t at, uint64_t *size,
                                      size_t *close) noexcept;

inline uint64_t alignUp(uint64_t offset, uint32_t alignment) noexcept {
  return (offset + alignment - 1) / alignment * alignment;
}

}  // namespace ir::typed_io
