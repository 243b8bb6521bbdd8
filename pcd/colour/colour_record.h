// Reaching a colour record through its handle, and the tone map it selects.
#pragma once

#include <cstdint>

#include "ir_pcd/pcd_colour.h"
#include "pcd/colour/ycc_tables.h"

namespace ir::pcd {

// The record behind a colour handle, or null for a null handle or one without data.
inline PCDcolors *colourRecord(DataHandle colours) noexcept {
  return colours == nullptr ? nullptr : static_cast<PCDcolors *>(*colours);
}

// True when the record carries a map of its own rather than the built-in one.
inline bool hasOwnToneMap(const PCDcolors &colours) noexcept {
  return colours.toneMap != nullptr && colours.toneMap != toolkitState.defaultLutH &&
         *colours.toneMap != nullptr;
}

// Every map the toolkit installs has 512 entries; a length outside 1..512 (possible only in a
// record written by hand) is read as the whole map rather than indexing outside it.
inline int16_t toneMapLength(const PCDcolors &colours) noexcept {
  const int16_t length = colours.toneMapLength;
  return length >= 1 && length <= static_cast<int16_t>(kToneMapEntries)
             ? length
             : static_cast<int16_t>(kToneMapEntries);
}

}  // namespace ir::pcd
