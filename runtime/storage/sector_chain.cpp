#include <cstring>

#include "ir_pcd/typed_io.h"
#include "runtime/storage/compound_document.h"

namespace ir::storage {

// Every step checks the sector against the table, so a damaged chain ends here instead of
// indexing outside it; the number of steps is bounded by links.
uint32_t chainSector(uint32_t start, uint32_t links, const uint32_t *table,
                     uint32_t entries) noexcept {
  uint32_t sector = start;
  for (uint32_t i = 0; i < links; ++i) {
    if (sector >= entries) return QMX_END_OF_CHAIN;
    sector = table[sector];
  }
  return sector < entries ? sector : QMX_END_OF_CHAIN;
}

// A chain cannot be longer than the table, so more steps than entries means a loop.
uint32_t chainEnd(uint32_t start, const uint32_t *table, uint32_t entries) noexcept {
  if (start >= QMX_DIFAT_SECT) return start;
  uint32_t sector = start;
  for (uint32_t steps = 0; steps <= entries; ++steps) {
    if (sector >= entries) return QMX_END_OF_CHAIN;
    const uint32_t next = table[sector];
    if (next == QMX_END_OF_CHAIN) return sector;
    sector = next;
  }
  return QMX_END_OF_CHAIN;
}

int compareNames(const char *a, const char *b) noexcept {
  for (;; ++a, ++b) {
    auto upper = [](char c) -> unsigned {
      const unsigned u = static_cast<unsigned char>(c);
      return (u >= 'a' && u <= 'z') ? u - 'a' + 'A' : u;
    };
    const unsigned ua = upper(*a);
    const unsigned ub = upper(*b);
    if (ua != ub) return ua < ub ? -1 : 1;
    if (ua == 0) return 0;
  }
}

bool validEntryName(const char *name) noexcept {
  if (name == nullptr) return false;
  const size_t length = std::strlen(name);
  return length >= 1 && length <= QMX_MAX_ENTRY_NAME;
}

LittleEndianScope::LittleEndianScope(StreamHandle file) noexcept : file_(file) {
  qmxGetDataFormat(file_, &byteOrder_, &floatFormat_);
  qmxSetDataFormat(file_, QMX_BYTE_ORDER_LE, QMX_FLOAT_IEEE);
}

LittleEndianScope::~LittleEndianScope() { qmxSetDataFormat(file_, byteOrder_, floatFormat_); }

}  // namespace ir::storage

extern "C" {

// The exported forms take the caller's table without its size, as callers have always passed
// it; they are bounded by the chain length only. The library itself uses the sized forms above.
uint32_t qmxGetSect(uint32_t start, int32_t position, int32_t sector_size,
                    const uint32_t *table) noexcept {
  if (table == nullptr || position < 0 || sector_size <= 0) return QMX_END_OF_CHAIN;
  const auto links = static_cast<uint32_t>(position / sector_size);
  uint32_t sector = start;
  for (uint32_t i = 0; i < links && sector < QMX_DIFAT_SECT; ++i) sector = table[sector];
  return sector;
}

// Brent's cycle check: a chain that loops ends with QMX_END_OF_CHAIN instead of hanging.
uint32_t qmxGetEndSect(uint32_t start, const uint32_t *table) noexcept {
  if (table == nullptr) return QMX_END_OF_CHAIN;
  if (start >= QMX_DIFAT_SECT) return start;
  uint32_t sector = start, mark = start;
  uint64_t power = 1, length = 0;
  for (;;) {
    const uint32_t next = table[sector];
    if (next >= QMX_DIFAT_SECT) return next == QMX_END_OF_CHAIN ? sector : QMX_END_OF_CHAIN;
    sector = next;
    if (sector == mark) return QMX_END_OF_CHAIN;
    if (++length == power) {
      mark = sector;
      power *= 2;
      length = 0;
    }
  }
}

}  // extern "C"
