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
char closingOf(char c) noexcept { return c == '{' ? '}' : c == '(' ? ')' : ']'; }

size_t unionSizeAt(std::string_view format, size_t at, uint64_t *size, int depth) noexcept {
  if (depth > kMaxNesting || at >= format.size() || format[at] != '(') return kMalformed;
  uint64_t offset = 0;
  uint64_t largest = 0;
  for (size_t i = at + 1; i < format.size();) {
    const FormatItem item = parseItem(format, i);
    if (item.count >= kRepeatLimit) return kMalformed;
    const uint32_t alignment = elementAlignment(item.letter);
    if (alignment != 0) {
      offset =
          alignUp(offset, alignment) + item.count * static_cast<uint64_t>(elementSize(item.letter));
    } else if (item.letter == '{') {
      offset = alignUp(offset, padWidth(format, i));
    } else if (item.letter == '(') {
      offset = alignUp(offset, padWidth(format, i));
      uint64_t inner = 0;
      const size_t close = unionSizeAt(format, i, &inner, depth + 1);
      if (close == kMalformed) return kMalformed;
      offset += inner;
      i = close + 1;
      continue;
    } else if (item.letter == '|' || item.letter == ')') {
      if (offset > largest) largest = offset;
      offset = 0;
      if (item.letter == ')') {
        *size = largest;
        return item.next - 1;
      }
    } else if (item.letter != '}' && item.letter != '[' && item.letter != ']' &&
               item.letter != 'P') {
      return kMalformed;
    }
    if (offset > UINT32_MAX) return kMalformed;
    i = item.next;
  }
  return kMalformed;
}

}  // namespace

FormatItem parseItem(std::string_view format, size_t at) noexcept {
  FormatItem item{1, '\0', at};
  size_t i = at;
  if (i < format.size() && format[i] >= '0' && format[i] <= '9') {
    uint64_t count = 0;
    for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i) {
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

uint32_t padWidth(std::string_view format, size_t at) noexcept {
  const bool group = at < format.size() && (format[at] == '{' || format[at] == '(');
  uint32_t widest = 1;
  int depth = 0;
  for (size_t i = at; i < format.size(); ++i) {
    const char c = upper(format[i]);
    if (group) {
      if (isOpening(c)) ++depth;
      if (isClosing(c) && --depth == 0) break;
    }
    const uint32_t alignment = elementAlignment(c);
    if (alignment > widest) widest = alignment;
  }
  return widest;
}

size_t unionSize(std::string_view format, size_t at, uint64_t *size) noexcept {
  return unionSizeAt(format, at, size, 0);
}

bool bracketsBalanced(std::string_view format) noexcept {
  char open[kMaxNesting];
  int depth = 0;
  for (const char c : format) {
    if (isOpening(c)) {
      if (depth == kMaxNesting) return false;
      open[depth++] = c;
    } else if (isClosing(c)) {
      if (depth == 0 || closingOf(open[depth - 1]) != c) return false;
      --depth;
    }
  }
  return depth == 0;
}

}  // namespace ir::typed_io

extern "C" {

int32_t GetPadWidth(const char *format) noexcept {
  if (format == nullptr) return 1;
  return static_cast<int32_t>(ir::typed_io::padWidth(std::string_view(format), 0));
}

int32_t GetUnionSize(const char *format, int32_t *size) noexcept {
  if (format == nullptr || size == nullptr) return -1;
  const std::string_view view(format);
  uint64_t bytes = 0;
  const size_t close = ir::typed_io::unionSize(view, 0, &bytes);
  if (close == ir::typed_io::kMalformed || bytes > INT32_MAX || close > INT32_MAX) return -1;
  *size = static_cast<int32_t>(bytes);
  return static_cast<int32_t>(close);
}

}  // extern "C"
