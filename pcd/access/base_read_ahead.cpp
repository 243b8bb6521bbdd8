// The read-ahead of the base readers: small row reads are served from the sector buffer, which
// is refilled 8192 bytes at a time; skips of whole sectors move the file instead of reading.
#include "pcd/access/base_read_ahead.h"

#include <algorithm>
#include <cstring>

#include "ir_pcd/pcd_pipeline.h"
#include "pcd/core/image_reads.h"

namespace ir::pcd {
namespace {

// The unread bytes must form a window that lies wholly inside the sector buffer. baseRead refills
// and baseSkip drops the window when this fails, so that no copy runs past the buffer's end.
bool fileReadAheadUsable(const PCDimage &image) noexcept {
  return image.sectorBuffer != nullptr && image.bufferReadOffset >= 0 &&
         image.bufferBytesLeft >= 0 &&
         image.bufferReadOffset + image.bufferBytesLeft <= kSectorBufferBytes;
}

void emptyReadAhead(PCDimage &image) noexcept {
  image.bufferBytesLeft = 0;
  image.bufferReadOffset = 0;
}

// A memory image bypasses the sector buffer, so its read position is exactly where the last read
// or skip left it.
[[nodiscard]] PCDstatus readMemory(PCDimage &image, std::span<uint8_t> destination) noexcept {
  int64_t delivered = 0;
  const PCDstatus status = readSome(image, destination, &delivered);
  if (status != pcdSuccess) return status;
  // A block that ends inside the image is a damaged file, as it is for a file image.
  return static_cast<size_t>(delivered) == destination.size() ? pcdSuccess : pcdReadFailed;
}

}  // namespace

// Mode 0 of setMark takes an absolute position. Clearing the count alone is enough: with no bytes
// left, the next baseRead refills and puts the offset back to 0.
PCDstatus startBaseReads(PCDimage &image, int64_t position) noexcept {
  const PCDstatus status = setMark(image, position, 0);
  if (status != pcdSuccess) return status;
  image.bufferBytesLeft = 0;
  return pcdSuccess;
}

// Alternates between draining the read-ahead and refilling it. With 2304-byte pairs, a full buffer
// holds three and 1280 bytes of the fourth; the other 1024 come from the next refill. On failure
// the destination may already be partly filled.
PCDstatus baseRead(PCDimage &image, std::span<uint8_t> destination) noexcept {
  if (destination.empty()) return pcdSuccess;
  if (image.memoryFlag != 0) return readMemory(image, destination);
  if (image.sectorBuffer == nullptr) return pcdReadFailed;
  while (!destination.empty()) {
    if (image.bufferBytesLeft <= 0 || !fileReadAheadUsable(image)) {
      int64_t delivered = 0;
      const PCDstatus status = readSome(
          image, {image.sectorBuffer, static_cast<size_t>(kSectorBufferBytes)}, &delivered);
      // A refill that delivers nothing must end the loop, which would otherwise spin with 0 bytes
      // to copy. A short refill is accepted, and only fails later if the request needs more.
      if (status != pcdSuccess || delivered <= 0) return pcdReadFailed;
      image.bufferBytesLeft = static_cast<int16_t>(delivered);
      image.bufferReadOffset = 0;
    }
    const size_t n = std::min(destination.size(), static_cast<size_t>(image.bufferBytesLeft));
    std::memcpy(destination.data(), image.sectorBuffer + image.bufferReadOffset, n);
    image.bufferReadOffset += static_cast<int64_t>(n);
    image.bufferBytesLeft = static_cast<int16_t>(image.bufferBytesLeft - static_cast<int16_t>(n));
    destination = destination.subspan(n);
  }
  return pcdSuccess;
}

// The file stands at the end of the buffered bytes, not at the reader's position, so the skip
// first uses up the buffer and then moves the file by the rest.
PCDstatus baseSkip(PCDimage &image, int64_t count) noexcept {
  if (count <= 0) return pcdSuccess;
  if (image.memoryFlag != 0) return setMark(image, count, 1);
  if (image.sectorBuffer == nullptr) return pcdReadFailed;
  if (!fileReadAheadUsable(image)) emptyReadAhead(image);
  if (image.bufferBytesLeft > count) {
    image.bufferReadOffset += count;
    image.bufferBytesLeft = static_cast<int16_t>(image.bufferBytesLeft - count);
    return pcdSuccess;
  }
  // With 1000 bytes buffered and a skip of 5000, 4000 remain to be passed in the file.
  int64_t remaining = count - image.bufferBytesLeft;
  emptyReadAhead(image);
  const int64_t wholeSectors = remaining / kSectorBytes * kSectorBytes;
  if (wholeSectors > 0) {
    if (setMark(image, wholeSectors, 1) != pcdSuccess) return pcdSeekFailed;
    remaining -= wholeSectors;
  }
  // The part of a sector that is left is read rather than sought over, and its tail becomes the
  // new read-ahead.
  if (remaining > 0) {
    int64_t delivered = 0;
    const PCDstatus status =
        readSome(image, {image.sectorBuffer, static_cast<size_t>(kSectorBytes)}, &delivered);
    if (status != pcdSuccess || delivered <= 0) return pcdReadFailed;
    // A sector cut short by the end of the file leaves nothing to read; the next read says so.
    if (delivered > remaining) {
      image.bufferBytesLeft = static_cast<int16_t>(delivered - remaining);
      image.bufferReadOffset = remaining;
    }
  }
  return pcdSuccess;
}

}  // namespace ir::pcd

PCDstatus pcdBaseRead(PCDimageHandle image, void *destination, int64_t count) noexcept {
  PCDimage *record = ir::pcd::imageRecord(image);
  if (record == nullptr || count < 0 || (destination == nullptr && count > 0)) {
    return pcdBadParameter;
  }
  return ir::pcd::baseRead(*record,
                           {static_cast<uint8_t *>(destination), static_cast<size_t>(count)});
}

// Negative counts are refused here because baseSkip would treat them as nothing to do and report
// success.
PCDstatus pcdBaseSkip(PCDimageHandle image, int64_t count) noexcept {
  PCDimage *record = ir::pcd::imageRecord(image);
  if (record == nullptr || count < 0) return pcdBadParameter;
  return ir::pcd::baseSkip(*record, count);
}
