// Colour buttons and tone maps, for images and for the older disk reader's records. Both kinds
// of record hold a colour record of the same layout, so the work is done once on it.
#include <algorithm>
#include <cstring>

#include "ir_pcd/memory.h"
#include "ir_pcd/pcd_colour.h"
#include "pcd/colour/colour_record.h"
#include "pcd/core/image_record.h"

namespace ir::pcd {
namespace {

// Reads and writes the colour buttons and tone map held in a colour record. Each public call
// resolves its image or disk handle to that record, or to null, and passes it to a shared helper
// that answers null with pcdBadParameter. Tone maps cross the interface as copies in both
// directions, so the caller and the record never share a handle. A new map or outOfRange button
// reaches pixels when prepareConversion next reads the record.
PCDcolors *imageColours(PCDimageHandle image) noexcept {
  const PCDimage *record = imageRecord(image);
  return record == nullptr ? nullptr : colourRecord(record->colours);
}

PCDcolors *diskColours(PCDdiskHandle disk) noexcept {
  const PCDdisk *record = disk == nullptr ? nullptr : *disk;
  return record == nullptr ? nullptr : colourRecord(record->colours);
}

[[nodiscard]] PCDstatus setButtons(PCDcolors *colours, const PCDcolorButtons *buttons) noexcept {
  if (colours == nullptr || buttons == nullptr) return pcdBadParameter;
  colours->buttons = *buttons;
  return pcdSuccess;
}

[[nodiscard]] PCDstatus getButtons(const PCDcolors *colours, PCDcolorButtons *buttons) noexcept {
  if (colours == nullptr || buttons == nullptr) return pcdBadParameter;
  *buttons = colours->buttons;
  return pcdSuccess;
}

// The new map is complete before the old one goes, so a failure leaves the record as it was.
[[nodiscard]] PCDstatus setToneMap(PCDcolors *colours, DataHandle toneMap, int16_t count) noexcept {
  if (colours == nullptr) return pcdBadParameter;
  DataHandle fresh = nullptr;
  int16_t length = 0;
  // A null toneMap skips the copy, whatever count is, and leaves the record with no map and length
  // 0, which hasOwnToneMap reads as the built-in map.
  if (toneMap != nullptr) {
    // The fill repeats entry count - 1 and the map holds 512 entries.
    if (*toneMap == nullptr || count < 1 || count > static_cast<int16_t>(kToneMapEntries)) {
      return pcdBadParameter;
    }
    fresh = NewHandle(kToneMapEntries);
    if (fresh == nullptr) return pcdNoMemory;
    auto *entries = static_cast<uint8_t *>(*fresh);
    const auto n = static_cast<size_t>(count);
    std::memcpy(entries, *toneMap, n);
    // With count 3 and entries 0, 10, 20, entries 3 to 511 all become 20, so any in-range sum
    // finds a defined entry.
    std::fill(entries + n, entries + kToneMapEntries, entries[n - 1]);
    // The caller's count is kept, not 512, so getToneMap can return just the entries that were
    // given.
    length = count;
  }
  // The default map belongs to the toolkit and other records may use it, so it is not freed here.
  // A PreparedConversion points into the map it was made from and must not be used once that map
  // is replaced.
  if (colours->toneMap != toolkitState.defaultLutH) DisposHandle(colours->toneMap);
  colours->toneMap = fresh;
  colours->toneMapLength = length;
  return pcdSuccess;
}

[[nodiscard]] PCDstatus getToneMap(const PCDcolors *colours, DataHandle *toneMap,
                                   int16_t *count) noexcept {
  if (colours == nullptr || toneMap == nullptr || count == nullptr) return pcdBadParameter;
  if (!hasOwnToneMap(*colours)) {
    *toneMap = nullptr;
    // A null map stands for the built-in one; count is not written.
    return pcdSuccess;
  }
  const int16_t length = toneMapLength(*colours);
  DataHandle copy = NewHandle(static_cast<uint64_t>(length));
  // Neither output has been written yet, so the caller's variables keep their values on failure.
  if (copy == nullptr) return pcdNoMemory;
  std::memcpy(*copy, *colours->toneMap, static_cast<size_t>(length));
  *toneMap = copy;
  *count = length;
  return pcdSuccess;
}

}  // namespace
}  // namespace ir::pcd

using namespace ir::pcd;

PCDstatus PCDsetColorButtons(PCDimageHandle image, const PCDcolorButtons *buttons) noexcept {
  return setButtons(imageColours(image), buttons);
}

PCDstatus PCDgetColorButtons(PCDimageHandle image, PCDcolorButtons *buttons) noexcept {
  return getButtons(imageColours(image), buttons);
}

PCDstatus PCDsetLutHandle(PCDimageHandle image, DataHandle toneMap, int16_t count) noexcept {
  return setToneMap(imageColours(image), toneMap, count);
}

// On success a non-null *toneMap is a new handle that the caller must dispose of.
PCDstatus PCDgetLutHandle(PCDimageHandle image, DataHandle *toneMap, int16_t *count) noexcept {
  return getToneMap(imageColours(image), toneMap, count);
}

PCDstatus PCDOsetColorButtons(PCDdiskHandle disk, const PCDcolorButtons *buttons) noexcept {
  return setButtons(diskColours(disk), buttons);
}

PCDstatus PCDOgetColorButtons(PCDdiskHandle disk, PCDcolorButtons *buttons) noexcept {
  return getButtons(diskColours(disk), buttons);
}

PCDstatus PCDOsetLutHandle(PCDdiskHandle disk, DataHandle toneMap, int16_t count) noexcept {
  return setToneMap(diskColours(disk), toneMap, count);
}

PCDstatus PCDOgetLutHandle(PCDdiskHandle disk, DataHandle *toneMap, int16_t *count) noexcept {
  return getToneMap(diskColours(disk), toneMap, count);
}
