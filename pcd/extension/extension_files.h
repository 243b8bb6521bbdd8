// The extension file set as the rest of the extension code sees it: class directory names, the
// process-wide table of open data files, and whole-or-nothing reads on top of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "ir_pcd/memory.h"
#include "ir_pcd/pcd_extension.h"
#include "pcd/core/image_record.h"
#include "pcd/core/toolkit_state.h"  // gDataFiles

// One slot of the data-file table.
struct pcdDataSlot {
  uint32_t kind;         // 0 free, 1 an ioFile stream, 2 a memory file of the file list
  DataHandle owner;      // the image that opened it
  uint64_t fileOrStart;  // ioFile handle (kind 1) or address of the first byte (kind 2)
  uintptr_t position;    // address of the current byte (kind 2); may lie past the end
  int64_t size;          // block length (kind 2)
  int32_t listIndex;     // file-list entry (kind 2)
};
static_assert(offsetof(pcdDataSlot, owner) == 8 && offsetof(pcdDataSlot, fileOrStart) == 16 &&
              offsetof(pcdDataSlot, position) == 24 && offsetof(pcdDataSlot, size) == 32 &&
              offsetof(pcdDataSlot, listIndex) == 40 && sizeof(pcdDataSlot) == 48);

namespace ir::pcd {

inline constexpr int32_t kDataSlots = 255;
inline constexpr uint32_t kFirstClass = 1;
inline constexpr uint32_t kLastClass = 6;  // the highest class a file set and a tried flag have

enum class SlotKind : uint32_t { free = 0, stream = 1, memory = 2 };

// The table and the image it belongs to: only that image may use or release it.
struct DataFileTable {
  PCDimageHandle owner;
  pcdDataSlot slots[kDataSlots];
};

// "BASE16" ... "1024BASE" for classes 1 to 8, null otherwise.
const char *classDirectoryName(uint32_t resolutionClass) noexcept;

// Makes the table for the image; false when memory runs out.
[[nodiscard]] bool createDataFileTable(PCDimageHandle owner) noexcept;
// Closes every slot still open and frees the table.
void releaseDataFileTable() noexcept;

// Reads exactly buffer.size() bytes at offset; false when the file cannot be positioned there or
// delivers fewer.
[[nodiscard]] bool readAt(int32_t file, int64_t offset, std::span<uint8_t> buffer) noexcept;
// Bytes in the file: the position of its end. -1 when it cannot be found.
int64_t dataFileSize(int32_t file) noexcept;

inline uint16_t bigEndian16(const uint8_t *bytes) noexcept {
  return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}
inline uint32_t bigEndian32(const uint8_t *bytes) noexcept {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// Whether the image made the current table; only it may open or close extension files.
inline bool ownsDataFiles(PCDimageHandle image) noexcept {
  return toolkitState.gDataFiles != nullptr && toolkitState.gDataFiles->owner == image;
}

inline PCDIPErecord *extensionRecord(const PCDimage &image) noexcept {
  if (image.extension == nullptr) return nullptr;
  return static_cast<PCDIPErecord *>(*image.extension);
}

}  // namespace ir::pcd

// The resolution-count logic of the core reads the record through its head.
static_assert(offsetof(PCDIPErecord, value) == offsetof(ir::pcd::ExtensionRecordHead, value) &&
              offsetof(PCDIPErecord, resolution_flags) ==
                  offsetof(ir::pcd::ExtensionRecordHead, resolutionFlags) &&
              sizeof(ir::pcd::ExtensionRecordHead) == 4);
