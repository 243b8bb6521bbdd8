/*
 * Splits format strings into counted letters and computes the alignments and union sizes that
 * follow from them. parseItem is the shared tokenizer, and elementAlignment tells elements from
 * structure marks by returning 0 for the latter. The union layout walks the alternatives with
 * both, calling itself for nested unions, while the pad-width scans look at single characters and
 * ignore counts. The exported queries wrap these functions for C callers.
 */
#include "runtime/typed_io/format_layout.h"

#include <cstring>

#include "ir_pcd/typed_io.h"
#include "runtime/typed_io/element_io.h"

namespace ir::typed_io {
namespace {

char upper(char c) noexcept {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool isOpening(char c) noexcept { return c == '{' || c == '(' || c == '['; }
bool isClosing(char c) noexcept { return c == '}' || c == ')' || c == ']'; }

// Lays out each alternative from offset 0 and keeps the largest end offset, without rounding it up
// to the union's alignment. For "(C|SL)" the first alternative ends at 1; in the second S takes 0
// to 2 and L is aligned to 4 and ends at 8, so the size is 8 and close is 5. The outputs are set
// just when the result is Laid.
UnionLayout unionLayoutAt(std::string_view format, size_t at, uint64_t *size, size_t *close,
                          int depth) noexcept {
  if (depth > kMaxNesting) return UnionLayout::OverLimit;
  if (at >= format.size() || format[at] != '(') return UnionLayout::OutsideGrammar;
  uint64_t offset = 0;
  uint64_t largest = 0;
  for (size_t i = at + 1; i < format.size();) {
    const FormatItem item = parseItem(format, i);
    // Refused before the multiplication below: a smaller count times at most 8 stays under 2 GiB,
    // so adding it to an offset already within 32 bits can't wrap the 64-bit sum.
    if (item.count >= kRepeatLimit) return UnionLayout::OverLimit;
    const uint32_t alignment = elementAlignment(item.letter);
    if (alignment != 0) {
      offset =
          alignUp(offset, alignment) + item.count * static_cast<uint64_t>(elementSize(item.letter));
    } else if (item.letter == '{') {
      offset = alignUp(offset, groupPadWidth(format, i));
    } else if (item.letter == '(') {
      offset = alignUp(offset, groupPadWidth(format, i));
      uint64_t inner = 0;
      size_t innerClose = 0;
      const UnionLayout nested = unionLayoutAt(format, i, &inner, &innerClose, depth + 1);
      if (nested != UnionLayout::Laid) return nested;
      offset += inner;
      if (offset > UINT32_MAX) return UnionLayout::OverLimit;
      // The recursive call has consumed everything up to the nested ")", so scanning resumes
      // behind it instead of at item.next.
      i = innerClose + 1;
      continue;
    } else if (item.letter == '|' || item.letter == ')') {
      if (offset > largest) largest = offset;
      offset = 0;
      if (item.letter == ')') {
        *size = largest;
        *close = item.next - 1;
        return UnionLayout::Laid;
      }
    } else if (item.letter != '}' && item.letter != '[' && item.letter != ']' &&
               item.letter != 'P') {
      // The marks let through above take no space, and elements between "[" and "]" still count
      // towards the size.
      return UnionLayout::OutsideGrammar;
    }
    if (offset > UINT32_MAX) return UnionLayout::OverLimit;
    i = item.next;
  }
  // The string ended before the closing ")".
  return UnionLayout::OutsideGrammar;
}

}  // namespace

// Reads optional digits and one letter: "12s" gives count 12, letter 'S' and a next three past at.
// An explicit 0 is kept as 0. Inside the string at least one character is consumed, so loops that
// continue at next always advance.
FormatItem parseItem(std::string_view format, size_t at) noexcept {
  FormatItem item{1, '\0', at};
  size_t i = at;
  if (i < format.size() && format[i] >= '0' && format[i] <= '9') {
    uint64_t count = 0;
    for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i) {
      // Once the limit is reached further digits are skipped without being added, so a long run of
      // them can't overflow count.
      if (count < kRepeatLimit) count = count * 10 + static_cast<uint64_t>(format[i] - '0');
    }
    item.count = count < kRepeatLimit ? count : kRepeatLimit;
  }
  if (i < format.size()) {
    item.letter = upper(format[i]);
    ++i;
  }
  item.next = i;
  return item;
}

uint32_t elementAlignment(char letter) noexcept {
  switch (letter) {
  case 'C':
    return 1;
  case 'S':
    return 2;
  case 'L':
  case 'F':
    return 4;
  case 'D':
    return 8;
  default:
    return 0;
  }
}

// Digits and brackets have alignment 0 and never win; a format without elements gives 1.
uint32_t formatPadWidth(std::string_view format) noexcept {
  uint32_t widest = 1;
  for (const char c : format) {
    const uint32_t alignment = elementAlignment(upper(c));
    if (alignment > widest) widest = alignment;
  }
  return widest;
}

// Brackets of the other kinds are passed over, but the elements inside them count: "{C(D)}S" at 0
// gives 8 from the D, and the S behind the group plays no part.
uint32_t groupPadWidth(std::string_view format, size_t at) noexcept {
  if (at >= format.size()) return 1;
  const char opening = format[at];
  const char closing = opening == '{' ? '}' : ')';
  uint32_t widest = 1;
  int64_t depth = 0;
  for (size_t i = at; i < format.size(); ++i) {
    const char c = upper(format[i]);
    if (c == opening) ++depth;
    if (c == closing && --depth == 0) break;
    const uint32_t alignment = elementAlignment(c);
    if (alignment > widest) widest = alignment;
  }
  return widest;
}

bool nestingWithinLimit(std::string_view format) noexcept {
  int depth = 0;
  for (const char c : format) {
    if (isOpening(c)) {
      // Testing on the way in accepts exactly kMaxNesting open groups and refuses the next one.
      if (++depth > kMaxNesting) return false;
    } else if (isClosing(c) && depth > 0) {
      --depth;
    }
  }
  return true;
}

UnionLayout unionLayout(std::string_view format, size_t at, uint64_t *size,
                        size_t *close) noexcept {
  return unionLayoutAt(format, at, size, close, 0);
}

}  // namespace ir::typed_io

extern "C" {

// A leading "{" or "(" limits the answer to that group, so "{C}D" gives 1, whereas the record
// walker pads the same format to 8 because it uses formatPadWidth throughout.
int32_t GetPadWidth(const char *format) noexcept {
  if (format == nullptr) return 1;
  const std::string_view view(format);
  const bool group = !view.empty() && (view[0] == '{' || view[0] == '(');
  return static_cast<int32_t>(group ? ir::typed_io::groupPadWidth(view, 0)
                                    : ir::typed_io::formatPadWidth(view));
}

// Returns the index of the closing ")", which lets the caller continue behind the union, or -1.
// The format must begin with "(". Both results are checked against the signed 32-bit range first,
// and *size is left alone on failure.
int32_t GetUnionSize(const char *format, int32_t *size) noexcept {
  if (format == nullptr || size == nullptr) return -1;
  const std::string_view view(format);
  uint64_t bytes = 0;
  size_t close = 0;
  if (ir::typed_io::unionLayout(view, 0, &bytes, &close) != ir::typed_io::UnionLayout::Laid ||
      bytes > INT32_MAX || close > INT32_MAX)
    return -1;
  *size = static_cast<int32_t>(bytes);
  return static_cast<int32_t>(close);
}

}  // extern "C"
