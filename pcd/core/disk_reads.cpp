// Positioning and reading a disk file of the older disk reader, through the disk's own
// read-ahead buffer.
#include <algorithm>
#include <cstring>

#include "ir_pcd/memory.h"
#include "ir_pcd/pcd_image.h"
#include "ir_pcd/stream.h"

namespace ir::pcd {
namespace {

// Moves and reads a disk record either over a memory block, where a mark is an address, or over a
// file through a buffer of 8192 bytes. While the buffer holds unread bytes, the stream stands
// buffer_bytes_left bytes past the caller's position, so file marks must allow for that gap. Marks
// that land on buffered bytes only shift the two counters; other marks drop the buffer and move
// the stream. Reads copy from the buffer and refill it as it runs dry.
constexpr int64_t kReadAheadBytes = 8192;

// Memory disks carry no length, so positions are the caller's to keep inside the block; the
// address is formed on integers so a stray position is never pointer arithmetic.
const uint8_t *offsetAddress(const uint8_t *from, int64_t offset) noexcept {
  return reinterpret_cast<const uint8_t *>(reinterpret_cast<uintptr_t>(from) +
                                           static_cast<uintptr_t>(offset));
}

void emptyReadAhead(PCDdisk &disk) noexcept {
  disk.buffer_offset = 0;
  disk.buffer_bytes_left = 0;
}

[[nodiscard]] PCDstatus setMemoryMark(PCDdisk &disk, int64_t position, uint16_t mode) noexcept {
  switch (mode) {
  case 0:
    disk.memory_position = offsetAddress(disk.memory_base, position);
    return pcdSuccess;
  case 1:
    disk.memory_position = offsetAddress(disk.memory_position, position);
    return pcdSuccess;
  case 2:
    return pcdSeekFailed;
  default:
    return pcdSuccess;
  }
}

[[nodiscard]] PCDstatus moveFile(PCDdisk &disk, int32_t origin, int64_t offset) noexcept {
  // The buffer is dropped before the move, so it is empty even when the move fails.
  emptyReadAhead(disk);
  return ioFilePosition(disk.stream, origin, offset) != 0 ? pcdSuccess : pcdSeekFailed;
}

void skipInReadAhead(PCDdisk &disk, int64_t bytes) noexcept {
  disk.buffer_offset += bytes;
  disk.buffer_bytes_left -= bytes;
}

[[nodiscard]] PCDstatus setFileMark(PCDdisk &disk, int64_t position, uint16_t mode) noexcept {
  const int64_t left = disk.buffer_bytes_left;
  if (mode == 1) {
    // Backwards too, but never before the first byte the read-ahead holds.
    if (position < left && position >= -disk.buffer_offset) {
      skipInReadAhead(disk, position);
      return pcdSuccess;
    }
    // The stream is already left bytes ahead of the caller, so a relative move is shortened by
    // that much.
    return moveFile(disk, 1, position - left);
  }
  if (mode == 0) {
    int64_t filePosition = 0;
    if (left > 0 && ioFilePosition(disk.stream, 1, 0) != 0 &&
        ioFileTell(disk.stream, &filePosition) != 0) {
      // With the stream at 8192 and 5192 bytes left, unread data starts at 3000, so a mark at 4000
      // skips 1000 bytes. A mark at 2999 moves the stream.
      const int64_t unreadStart = filePosition - left;
      if (position >= unreadStart && position < filePosition) {
        skipInReadAhead(disk, position - unreadStart);
        return pcdSuccess;
      }
    }
    return moveFile(disk, 0, position);
  }
  return moveFile(disk, 2, position);
}

[[nodiscard]] PCDstatus readFileDirect(PCDdisk &disk, uint8_t *destination,
                                       int64_t count) noexcept {
  int64_t got = count;
  return ioFileRead(disk.stream, destination, &got) != 0 && got > 0 ? pcdSuccess : pcdReadFailed;
}

[[nodiscard]] PCDstatus readFile(PCDdisk &disk, uint8_t *destination, int64_t count) noexcept {
  if (disk.read_ahead == nullptr) {
    disk.read_ahead = NewHandle(static_cast<uint64_t>(kReadAheadBytes));
    // Without memory for the buffer the read goes straight to the caller in a single stream call,
    // and at least one byte counts as success.
    if (disk.read_ahead == nullptr) return readFileDirect(disk, destination, count);
    disk.buffer_bytes_left = 0;
  }
  auto *buffer = static_cast<uint8_t *>(*disk.read_ahead);
  while (count > 0) {
    if (disk.buffer_bytes_left <= 0) {
      int64_t got = kReadAheadBytes;
      if (ioFileRead(disk.stream, buffer, &got) == 0 || got <= 0) return pcdReadFailed;
      // Capping the count keeps offset plus bytes left within the buffer for the check below.
      disk.buffer_bytes_left = std::min(got, kReadAheadBytes);
      disk.buffer_offset = 0;
    }
    // A caller's record with an offset outside the buffer is refused rather than followed.
    if (disk.buffer_offset < 0 || disk.buffer_offset + disk.buffer_bytes_left > kReadAheadBytes) {
      return pcdReadFailed;
    }
    // A request for 10000 bytes on an empty buffer copies 8192, refills, then copies 1808. If a
    // refill fails, the bytes already copied stay in the destination.
    const int64_t n = std::min(disk.buffer_bytes_left, count);
    std::memcpy(destination, buffer + disk.buffer_offset, static_cast<size_t>(n));
    skipInReadAhead(disk, n);
    destination += n;
    count -= n;
  }
  return pcdSuccess;
}

PCDdisk *diskRecord(PCDdiskHandle disk) noexcept { return disk == nullptr ? nullptr : *disk; }

}  // namespace
}  // namespace ir::pcd

PCDstatus PCDOsetMark(PCDdiskHandle disk, int64_t position, uint16_t mode) noexcept {
  PCDdisk *record = ir::pcd::diskRecord(disk);
  if (record == nullptr) return pcdBadParameter;
  if (record->memory_flag != 0) return ir::pcd::setMemoryMark(*record, position, mode);
  return ir::pcd::setFileMark(*record, position, mode);
}

PCDstatus PCDOreadSome(PCDdiskHandle disk, void *destination, int64_t count) noexcept {
  PCDdisk *record = ir::pcd::diskRecord(disk);
  if (record == nullptr || count < 0 || (destination == nullptr && count > 0)) {
    return pcdBadParameter;
  }
  auto *bytes = static_cast<uint8_t *>(destination);
  if (record->memory_flag != 0) {
    // A null destination is allowed with a zero count, and memcpy must not be given a null
    // pointer.
    if (count > 0) std::memcpy(bytes, record->memory_position, static_cast<size_t>(count));
    record->memory_position = ir::pcd::offsetAddress(record->memory_position, count);
    return pcdSuccess;
  }
  return ir::pcd::readFile(*record, bytes, count);
}
