// Positioning and reading an image's Image Pac, and the four-sector buffer on top of them.
#include "pcd/core/image_reads.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "ir_pcd/memory.h"
#include "ir_pcd/pcd_image.h"
#include "ir_pcd/stream.h"
#include "runtime/stream/stream_record.h"

namespace ir::pcd {
namespace {

// Memory positions are kept as addresses in the record; offsets from the block start are
// computed on integers so that a position outside the block is never formed by pointer
// arithmetic.
int64_t memoryOffset(const PCDimage &image) noexcept {
  const auto start = reinterpret_cast<uintptr_t>(image.descriptor.data);
  const auto at = reinterpret_cast<uintptr_t>(image.memoryPosition);
  // The unsigned difference wraps, and the cast turns it into a signed offset: an address 16 bytes
  // before the block gives -16.
  return static_cast<int64_t>(at - start);
}

void setMemoryOffset(PCDimage &image, int64_t offset) noexcept {
  const auto start = reinterpret_cast<uintptr_t>(image.descriptor.data);
  image.memoryPosition = reinterpret_cast<const uint8_t *>(start + static_cast<uintptr_t>(offset));
}

[[nodiscard]] PCDstatus setMemoryMark(PCDimage &image, int64_t position, uint16_t mode) noexcept {
  int64_t target = 0;
  switch (mode) {
  case 0:
    target = position;
    break;
  case 1:
    // On overflow the function returns before the record is touched, so the old position stays.
    if (__builtin_add_overflow(memoryOffset(image), position, &target)) return pcdSeekFailed;
    break;
  case 2:
    // The position argument plays no part here. A length of 500 gives offset 499, and a length of
    // zero or less gives 0.
    target = std::max<int64_t>(int64_t{image.descriptor.length} - 1, 0);
    break;
  default:
    return pcdSuccess;
  }
  // Only the lower bound is checked. A mark past the end is accepted, and a read from there
  // delivers zero bytes with success.
  if (target < 0) return pcdSeekFailed;
  setMemoryOffset(image, target);
  return pcdSuccess;
}

[[nodiscard]] PCDstatus readMemory(PCDimage &image, std::span<uint8_t> destination,
                                   int64_t *delivered) noexcept {
  const std::span<const uint8_t> block = memoryBlock(image);
  const int64_t offset = memoryOffset(image);
  if (offset < 0) return pcdReadFailed;
  int64_t copied = 0;
  // cmp_less compares the signed offset with the unsigned size by value, without the usual
  // conversion to unsigned.
  if (std::cmp_less(offset, block.size())) {
    const auto available = block.size() - static_cast<size_t>(offset);
    // With a block of 1000 bytes, offset 900 and a request for 200, 100 bytes are copied and the
    // position moves to 1000.
    const size_t n = std::min(available, destination.size());
    std::memcpy(destination.data(), block.data() + offset, n);
    copied = static_cast<int64_t>(n);
  }
  setMemoryOffset(image, offset + copied);
  if (delivered != nullptr) *delivered = copied;
  return pcdSuccess;
}

[[nodiscard]] PCDstatus readFile(PCDimage &image, std::span<uint8_t> destination,
                                 int64_t *delivered) noexcept {
  // The stream layer counts in 32 bits; larger requests go in pieces.
  constexpr size_t kPiece = size_t{1} << 30;
  size_t total = 0;
  while (total < destination.size()) {
    const size_t want = std::min(kPiece, destination.size() - total);
    int64_t got = static_cast<int64_t>(want);
    // The call takes the wanted count in got and leaves the delivered count there. A failure in a
    // later piece ends the loop but keeps the bytes already read, so the result is still success.
    if (ioFileRead(image.stream, destination.data() + total, &got) == 0 || got <= 0) break;
    total += static_cast<size_t>(got);
    // A short piece is taken as the end of the data, so no further call is made.
    if (static_cast<size_t>(got) < want) break;
  }
  if (delivered != nullptr) *delivered = static_cast<int64_t>(total);
  return total > 0 ? pcdSuccess : pcdReadFailed;
}

}  // namespace

std::span<const uint8_t> memoryBlock(const PCDimage &image) noexcept {
  if (image.memoryFlag == 0 || image.descriptor.data == nullptr || image.descriptor.length <= 0) {
    return {};
  }
  return {image.descriptor.data, static_cast<size_t>(image.descriptor.length)};
}

bool readsPlainFile(const PCDimage &image) noexcept {
  // The flag must be tested first, since a memory image's stream field holds no real handle.
  if (image.memoryFlag != 0) return false;
  return stream::isPlainFileStream(
      reinterpret_cast<StreamHandle>(static_cast<uintptr_t>(image.stream)));
}

int64_t filePosition(const PCDimage &image) noexcept {
  if (image.memoryFlag != 0) return -1;
  int64_t position = -1;
  return ioFileTell(image.stream, &position) != 0 ? position : -1;
}

PCDstatus setMark(PCDimage &image, int64_t position, uint16_t mode) noexcept {
  if (image.memoryFlag != 0) return setMemoryMark(image, position, mode);
  const int32_t origin = mode == 0 ? 0 : mode == 1 ? 1 : 2;
  return ioFilePosition(image.stream, origin, position) != 0 ? pcdSuccess : pcdSeekFailed;
}

PCDstatus readSome(PCDimage &image, std::span<uint8_t> destination, int64_t *delivered) noexcept {
  // The count is cleared up front because the empty-destination return below does not set it. That
  // return is for files; an empty read of a memory image succeeds.
  if (delivered != nullptr) *delivered = 0;
  if (image.memoryFlag != 0) return readMemory(image, destination, delivered);
  if (destination.empty()) return pcdReadFailed;  // a read that delivers nothing
  return readFile(image, destination, delivered);
}

}  // namespace ir::pcd

using ir::pcd::imageRecord;
using ir::pcd::kSectorBufferBytes;
using ir::pcd::kSectorBytes;

PCDstatus PCDsetMark(PCDimageHandle image, int64_t position, uint16_t mode) noexcept {
  PCDimage *record = imageRecord(image);
  if (record == nullptr) return pcdBadParameter;
  return ir::pcd::setMark(*record, position, mode);
}

PCDstatus PCDreadSome(PCDimageHandle image, void *destination, int64_t count) noexcept {
  PCDimage *record = imageRecord(image);
  if (record == nullptr || count < 0 || (destination == nullptr && count > 0)) {
    return pcdBadParameter;
  }
  return ir::pcd::readSome(*record,
                           {static_cast<uint8_t *>(destination), static_cast<size_t>(count)});
}

void PCDflushbuf(PCDimageHandle image, int16_t sector) noexcept {
  PCDimage *record = imageRecord(image);
  if (record == nullptr || record->sectorBuffer == nullptr) return;
  // Clearing the low two bits gives the first sector of the group of four: sector 10 belongs to
  // group 8, which starts at byte 16384.
  const auto group = static_cast<int16_t>(sector & ~int16_t{3});
  // A sector of the group already held needs no read, just a new read pointer.
  if (group != record->bufferFirstSector) {
    // Read failures surface later as garbage codes, which the decoder tolerates.
    (void)ir::pcd::setMark(*record, int64_t{group} * kSectorBytes, 0);
    (void)ir::pcd::readSome(*record,
                            {record->sectorBuffer, static_cast<size_t>(kSectorBufferBytes)});
    // The group is recorded even when the read fails, so asking for it again does not repeat the
    // read.
    record->bufferFirstSector = group;
  }
  const int within = sector - group;  // 0 to 3
  // For sector 10 the pointer goes 4096 bytes into the buffer and 4096 bytes remain. The largest
  // count, 8192, fits the 16-bit field.
  record->bufferReadPointer = record->sectorBuffer + within * kSectorBytes;
  record->bufferBytesLeft = static_cast<int16_t>((4 - within) * kSectorBytes);
}

// Loads the group after the current one and hands out its first byte, which is why the pointer
// starts at 1 and 8191 bytes remain. After group 8 it reads group 12 from byte 24576. It relies on
// bufferFirstSector being a multiple of 4, as PCDflushbuf leaves it. Without a record or buffer it
// returns 0, which looks the same as a zero byte of data.
uint8_t PCDfillbuf(PCDimageHandle image) noexcept {
  PCDimage *record = imageRecord(image);
  if (record == nullptr || record->sectorBuffer == nullptr) return 0;
  record->bufferFirstSector = static_cast<int16_t>(record->bufferFirstSector + 4);
  // The group is recorded as loaded, so it is read from its own place: the file position may
  // have been moved by another reader since the previous group was loaded. As above, failures
  // are not reported: past the end of the file the decoder takes what the buffer holds.
  (void)ir::pcd::setMark(*record, int64_t{record->bufferFirstSector} * kSectorBytes, 0);
  (void)ir::pcd::readSome(*record, {record->sectorBuffer, static_cast<size_t>(kSectorBufferBytes)});
  record->bufferBytesLeft = static_cast<int16_t>(kSectorBufferBytes - 1);
  record->bufferReadPointer = record->sectorBuffer + 1;
  return record->sectorBuffer[0];
}

void PCDemptysecbuf(PCDimageHandle image) noexcept {
  PCDimage *record = imageRecord(image);
  if (record == nullptr) return;
  // Only the counters are reset; the buffer's memory and the read pointer stay as they are.
  record->bufferFirstSector = 0;
  record->bufferBytesLeft = 0;
}

PCDstatus pcdReleaseSectorBuffer(PCDimageHandle image) noexcept {
  PCDimage *record = imageRecord(image);
  // A null handle has nothing to release and counts as success.
  if (record == nullptr) return pcdSuccess;
  record->bufferFirstSector = 0;
  void *buffer = record->sectorBuffer;
  // The call gets the address of a local copy, so the record's own pointers must be cleared by
  // hand below; otherwise they would still point at released memory. A null sectorBuffer then
  // makes PCDflushbuf and PCDfillbuf return early.
  if_free(&buffer);
  PCDemptysecbuf(image);
  record->bufferReadOffset = 0;
  record->sectorBuffer = nullptr;
  record->bufferReadPointer = nullptr;
  return pcdSuccess;
}
