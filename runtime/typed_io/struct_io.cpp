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
  int32_t elements(char letter, uint64_t offset, int32_t count) const noexcept {
    return readElements(stream, letter, record + offset, count);
  }
};

struct Writer {
  StreamHandle stream;
  const uint8_t *record;
  void gap(uint64_t, uint64_t, bool) const noexcept {}
  int32_t elements(char letter, uint64_t offset, int32_t count) const noexcept {
    if (letter == 'C') {
      const int32_t written = qmxWrite(stream, record + offset, count);
      return written == count ? count : (written > 0 ? 0 : written);
    }
    return writeElements(stream, letter, record + offset, count);
  }
};

template <typename Side>
int32_t transferRecords(std::string_view format, int32_t count, bool reading,
                        const Side &side) noexcept {
  if (!bracketsBalanced(format)) return kMalformedFormat;
  const uint32_t recordAlignment = padWidth(format, 0);
  uint64_t offset = 0;
  auto alignTo = [&](uint32_t alignment, bool beforeShort) {
    const uint64_t aligned = alignUp(offset, alignment);
    if (aligned > offset) side.gap(offset, aligned - offset, beforeShort);
    offset = aligned;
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
        alignTo(alignment, letter == 'S');
        const uint64_t bytes = item.count * static_cast<uint64_t>(elementSize(letter));
        if (offset + bytes > UINT32_MAX) return kMalformedFormat;
        if (!skipping) {
          const int32_t moved = side.elements(letter, offset, static_cast<int32_t>(item.count));
          if (moved <= 0) return moved;
        }
        offset += bytes;
      } else if (letter == '{') {
        alignTo(padWidth(format, i), false);
      } else if (letter == '(' && reading) {
        alignTo(padWidth(format, i), false);
        uint64_t size = 0;
        const size_t close = unionSize(format, i, &size);
        if (close == kMalformed) return kMalformedFormat;
        offset += size;
        if (offset > UINT32_MAX) return kMalformedFormat;
        i = close + 1;
        continue;
      } else if (letter == '[') {
        skipping = true;
      } else if (letter == ']') {
        skipping = false;
      } else if (letter == '}' || letter == '|' || (reading && (letter == ')' || letter == 'P'))) {
        // Structure markers only.
      } else {
        return 0;  // a letter outside the grammar: no complete record
      }
      i = item.next;
    }
    alignTo(recordAlignment, false);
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
