// Delivering rows from stored row pairs (two luma rows, then the two half-width chroma rows).
// Shared by the image's row reader and the disk reader, which differ only in where their bytes
// come from: a Source offers `PCDstatus read(std::span<uint8_t>)` and `PCDstatus skip(int64_t)`.
#pragma once

#include <cstdint>
#include <span>

#include "ir_pcd/pcd_types.h"
#include "pcd/access/row_buffer.h"
#include "pcd/access/row_operations.h"

namespace ir::pcd {

struct PairGeometry {
  uint32_t width = 0;            // W: luma samples of a stored row
  int16_t rows = 0;              // rows of the delivered image
  bool halved = false;           // Base/64: every second sample of each pair's first luma row
  bool lumaOnly = false;         // format 10
  bool halvedReadsBoth = false;  // luma-only halving reads both luma rows (the disk reader)
};

struct RowPointers {
  uint8_t *luma = nullptr;
  uint8_t *chroma1 = nullptr;
  uint8_t *chroma2 = nullptr;
};

// Bytes of the row buffer the geometry needs.
constexpr uint32_t rowBufferBytes(const PairGeometry &g) noexcept {
  if (g.halved) return g.lumaOnly ? (g.halvedReadsBoth ? 2 * g.width : g.width) : 4 * g.width;
  return g.lumaOnly ? 2 * g.width : 8 * g.width;
}

// The pair that holds row (0 <= row < rows).
constexpr int64_t pairOfRow(const PairGeometry &g, int16_t row) noexcept {
  return g.halved ? row : row >> 1;
}

// One pair into a slot of 4 W bytes, chroma widened to full width.
template <class Source>
[[nodiscard]] PCDstatus readPairIntoSlot(Source &source, uint8_t *slot, uint32_t width) noexcept {
  const uint32_t half = width / 2;
  PCDstatus status = source.read({slot, 2 * size_t{width}});
  if (status == pcdSuccess) status = source.read({slot + 2 * width + half, half});
  if (status == pcdSuccess) status = source.read({slot + 3 * width + half, half});
  if (status != pcdSuccess) return status;
  expandChroma({slot + 2 * width, width});
  expandChroma({slot + 3 * width, width});
  return pcdSuccess;
}

// The part of prepare that reads: a three-component reader of full pairs loads the first pair.
template <class Source>
[[nodiscard]] PCDstatus primeRowReader(Source &source, const PairGeometry &g,
                                       uint8_t *buffer) noexcept {
  if (!g.halved && !g.lumaOnly) {
    const PCDstatus status = readPairIntoSlot(source, buffer, g.width);
    if (status != pcdSuccess) return status;
  }
  toolkitState.rowPairSlot = 1;
  return pcdSuccess;
}

// Delivers row. The even row of a pair carries its chroma widened; the odd row the average of
// its own pair's chroma and the next pair's (the last row keeps its own).
template <class Source>
[[nodiscard]] PCDstatus deliverPairRow(Source &source, const PairGeometry &g, int16_t row,
                                       uint8_t *buffer, RowPointers &out) noexcept {
  const uint32_t w = g.width;
  const bool odd = (row & 1) != 0;
  if (g.halved) {
    PCDstatus status = pcdSuccess;
    if (g.lumaOnly) {
      const uint32_t lumaBytes = g.halvedReadsBoth ? 2 * w : w;
      status = source.read({buffer, lumaBytes});
      if (status == pcdSuccess) status = source.skip(3 * int64_t{w} - lumaBytes);
    } else {
      status = source.read({buffer, 3 * size_t{w}});
    }
    if (status != pcdSuccess) return status;
    decimate({buffer, w});
    out.luma = buffer;
    if (!g.lumaOnly) {
      out.chroma1 = buffer + 2 * w;
      out.chroma2 = buffer + 2 * w + w / 2;
    }
    return pcdSuccess;
  }
  if (g.lumaOnly) {
    if (!odd || toolkitState.rowPairSlot == 1) {
      PCDstatus status = source.read({buffer, 2 * size_t{w}});
      if (status == pcdSuccess) status = source.skip(w);
      if (status != pcdSuccess) return status;
      toolkitState.rowPairSlot = 0;
    }
    out.luma = odd ? buffer + w : buffer;
    return pcdSuccess;
  }
  uint8_t *output = toolkitState.rowPairSlot == 1 ? buffer : buffer + 4 * w;
  uint8_t *next = toolkitState.rowPairSlot == 1 ? buffer + 4 * w : buffer;
  if (odd) {
    if (row < g.rows - 1) {
      const PCDstatus status = readPairIntoSlot(source, next, w);
      if (status != pcdSuccess) return status;
      averageChromaRows({output + 2 * w, w}, {next + 2 * w, w});
      averageChromaRows({output + 3 * w, w}, {next + 3 * w, w});
    }
    toolkitState.rowPairSlot = toolkitState.rowPairSlot == 1 ? 0 : 1;
  }
  out.luma = odd ? output + w : output;
  out.chroma1 = output + 2 * w;
  out.chroma2 = output + 3 * w;
  return pcdSuccess;
}

}  // namespace ir::pcd
