// Record transfer driven by a format string: packed on the stream, naturally aligned in
// memory. One walker lays out the record; the read and write sides differ only in what they
// do with gaps, elements and unions.
#include <cstring>
#include <string_view>

#include "ir_pcd/typed_io.h"
#include "runtime/typed_io/element_io.h"
#include "runtime/typed_io/format_layout.h"

namespace ir::typed_io {
namespace {

constexpr int32_t kMalformedFormat = -1;

struct Reader {
  StreamHandle stream;
  uint8_t *record;
  void gap(uint64_t offset, uint64_t length, bool beforeShort) const noexcept {
    // The lone pad byte before a 16-bit item is left as it was.
    if (beforeShort && length == 1) return;
    std::memset(record + offset, 0, length);
  }
  [[nodiscard]] int32_t elements(char letter, uint64_t offset, int32_t count) const noexcept {
    return readElements(stream, letter, record + offset, count);
  }
};

struct Writer {
  StreamHandle stream;
  const uint8_t *record;
  void gap(uint64_t, uint64_t, bool) const noexcept {}
  [[nodiscard]] int32_t elements(char letter, uint64_t offset, int32_t count) const noexcept {
    if (letter == 'C') {
      const int32_t written = qmxWrite(stream, record + offset, count);
      return written == count ? count : (written > 0 ? 0 : written);
    }
    return writeElements(stream, letter, record + offset, count);
  }
};

constexpr int32_t kOutsideGrammar = 0;

bool pastOffsetLimit(uint64_t offset) noexcept { return offset > UINT32_MAX; }

template <typename Side>
[[nodiscard]] int32_t transferRecords(std::string_view format, int32_t count, bool reading,
                                      const Side &side) noexcept {
  if (!nestingWithinLimit(format)) return kMalformedFormat;
  // Over the whole format, even when it opens with a group.
  const uint32_t recordAlignment = formatPadWidth(format);
  uint64_t offset = 0;
  // False when the aligned offset would pass 32 bits.
  auto alignTo = [&](uint32_t alignment, bool beforeShort) {
    const uint64_t aligned = alignUp(offset, alignment);
    if (pastOffsetLimit(aligned)) return false;
    if (aligned > offset) side.gap(offset, aligned - offset, beforeShort);
    offset = aligned;
    return true;
  };

  int32_t records = 0;
  for (; records < count; ++records) {
    bool skipping = false;
    for (size_t i = 0; i < format.size();) {
      const FormatItem item = parseItem(format, i);
      if (item.count >= kRepeatLimit || (!reading && item.count == 0)) return kMalformedFormat;
      const char letter = item.letter;
      const uint32_t alignment = elementAlignment(letter);
      if (alignment != 0) {
        if (!alignTo(alignment, letter == 'S')) return kMalformedFormat;
        const uint64_t bytes = item.count * static_cast<uint64_t>(elementSize(letter));
        if (pastOffsetLimit(offset + bytes)) return kMalformedFormat;
        if (!skipping) {
          const int32_t moved = side.elements(letter, offset, static_cast<int32_t>(item.count));
          if (moved <= 0) return moved;
        }
        offset += bytes;
      } else if (letter == '{') {
        if (!alignTo(groupPadWidth(format, i), false)) return kMalformedFormat;
      } else if (letter == '(' && reading) {
        if (!alignTo(groupPadWidth(format, i), false)) return kMalformedFormat;
        uint64_t size = 0;
        size_t close = 0;
        switch (unionLayout(format, i, &size, &close)) {
        case UnionLayout::Laid:
          break;
        case UnionLayout::OutsideGrammar:
          return kOutsideGrammar;
        case UnionLayout::OverLimit:
          return kMalformedFormat;
        }
        offset += size;
        if (pastOffsetLimit(offset)) return kMalformedFormat;
        i = close + 1;
        continue;
      } else if (letter == '[') {
        skipping = true;
      } else if (letter == ']') {
        skipping = false;
      } else if (letter == '}' || letter == '|' || (reading && (letter == ')' || letter == 'P'))) {
        // Structure markers only; a closing bracket without its opening one among them.
      } else {
        return kOutsideGrammar;  // no complete record, though the items before it moved
      }
      i = item.next;
    }
    if (!alignTo(recordAlignment, false)) return kMalformedFormat;
  }
  return records;
}

}  // namespace
}  // namespace ir::typed_io

extern "C" {

int32_t qmxReadStruct(StreamHandle stream, const char *format, void *record,
                      int32_t count) noexcept {
  if (format == nullptr || record == nullptr) return -1;
  if (count <= 0) return 0;
  const ir::typed_io::Reader reader{stream, static_cast<uint8_t *>(record)};
  return ir::typed_io::transferRecords(std::string_view(format), count, true, reader);
}

int32_t qmxWriteStruct(StreamHandle stream, const char *format, const void *record,
                       int32_t count) noexcept {
  if (format == nullptr || record == nullptr) return -1;
  if (count <= 0) return 0;
  const ir::typed_io::Writer writer{stream, static_cast<const uint8_t *>(record)};
  return ir::typed_io::transferRecords(std::string_view(format), count, false, writer);
}

}  // extern "C"
