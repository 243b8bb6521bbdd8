// One window of a file, or the whole block of a memory stream. Positions are 32-bit signed, so
// every step that moves them stops at 2 GiB instead of wrapping.
#include "runtime/stream/stream_window.h"

#include <cerrno>
#include <limits>

#include <sys/types.h>

#include "ir_pcd/memory.h"

namespace ir::stream {
namespace {

constexpr int64_t kMaxPosition = std::numeric_limits<int32_t>::max();

// Pipes and terminals ("stdin", "stdout") cannot be positioned; they are only ever used in
// order, so the stream is already where the window says it is.
bool positionFile(FILE *file, int32_t position) noexcept {
  errno = 0;
  if (unxSeek(file, position, SEEK_SET) >= 0) return true;
  return errno == ESPIPE;
}

}  // namespace

bool isMemoryStream(const StreamRecord &record) noexcept {
  return record.fillOffset == kMemoryStreamMarker;
}

bool isReadOnlyFile(const StreamRecord &record) noexcept {
  return !isMemoryStream(record) && (record.mode & 0x1000u) == 0 && (record.mode & 0xFFu) == 0;
}

uint8_t *windowBytes(const StreamRecord &record) noexcept {
  return static_cast<uint8_t *>(static_cast<const MemBlockHeader *>(record.buffer)->data);
}

bool measureFileLength(FILE *file, int32_t &length) noexcept {
  const off_t here = ftello(file);
  if (here < 0 || fseeko(file, 0, SEEK_END) != 0) return false;
  const off_t end = ftello(file);
  const bool back = fseeko(file, here, SEEK_SET) == 0;
  if (end < 0 || !back) return false;
  length = end > kMaxPosition ? static_cast<int32_t>(kMaxPosition) : static_cast<int32_t>(end);
  return true;
}

bool resizeMemoryBlock(StreamRecord &record, int64_t newSize) noexcept {
  if (newSize <= 0 || newSize - 1 > kMaxPosition) return false;
  MemHandle grown = GlobalReAlloc(record.buffer, static_cast<uint32_t>(newSize), 0);
  if (grown == nullptr) return false;
  record.buffer = grown;
  *record.dataLocation = GlobalLock(grown);
  return true;
}

namespace {

// Brings the file to the fill offset, the window written back first; false, with the error
// set, when it cannot be positioned there.
bool standAtFillOffset(StreamRecord &record) noexcept {
  if (record.dirty != 0 && flushWindow(record) == -1) record.error = -1;
  // A file opened only to read mostly fills its windows one after another, where it already
  // stands; one that also writes is positioned each time, as stdio wants between the two.
  const bool inPlace = isReadOnlyFile(record) && record.fillOffset >= 0 &&
                       ftello(record.stdioStream) == record.fillOffset;
  if (record.fillOffset < 0 || (!inPlace && !positionFile(record.stdioStream, record.fillOffset))) {
    record.error = -1;
    return false;
  }
  return true;
}

// Up to `count` bytes from the fill offset on, never past 2 GiB: the bytes read (0 at the end),
// or -1 with the error set.
int32_t readAtFillOffset(StreamRecord &record, uint8_t *destination, int32_t count) noexcept {
  if (!standAtFillOffset(record)) return -1;
  const int64_t room = kMaxPosition - record.fillOffset;
  const size_t want = static_cast<size_t>(room < count ? room : count);
  const size_t got = std::fread(destination, 1, want, record.stdioStream);
  if (got == 0 && std::ferror(record.stdioStream) != 0) {
    // A read error is not the end of the data.
    std::clearerr(record.stdioStream);
    record.error = -1;
    return -1;
  }
  return static_cast<int32_t>(got);
}

}  // namespace

int32_t fillWindow(StreamRecord &record) noexcept {
  if (isMemoryStream(record)) return 0;
  const int32_t loaded = readAtFillOffset(record, windowBytes(record), kFileWindowBytes);
  if (loaded < 0) return -1;
  record.windowStart = record.fillOffset;
  record.cursor = 0;
  record.last = loaded - 1;
  record.limit = kFileWindowBytes - 1;
  record.fillOffset += loaded;
  record.dirty = 0;  // the window now holds the file's bytes
  return loaded;
}

int32_t readPastWindow(StreamRecord &record, uint8_t *destination, int32_t count) noexcept {
  if (isMemoryStream(record)) return 0;
  const int32_t got = readAtFillOffset(record, destination, count);
  if (got < 0) return -1;
  // An empty window where the bytes end: the position, and the next fill, are where a fill of
  // each window in turn would have left them.
  record.fillOffset += got;
  record.windowStart = record.fillOffset;
  record.cursor = 0;
  record.last = -1;
  record.limit = kFileWindowBytes - 1;
  record.dirty = 0;
  return got;
}

int32_t flushWindow(StreamRecord &record) noexcept {
  if (isMemoryStream(record)) {
    // Content opened for reading ends the window at its data; the block may hold more.
    const int64_t capacity = GlobalSize(record.buffer);
    if (int64_t{record.limit} + 1 < capacity) {
      record.limit =
          static_cast<int32_t>(capacity - 1 > kMaxPosition ? kMaxPosition : capacity - 1);
      record.dirty = 0;
      return 1;
    }
    // A block that cannot grow fails here once instead of being asked again and again.
    if (record.growth == 0) return -1;
    const int64_t newLimit = int64_t{record.limit} + record.growth;
    if (newLimit > kMaxPosition || !resizeMemoryBlock(record, newLimit + 1)) return -1;
    record.limit = static_cast<int32_t>(newLimit);
    record.dirty = 0;
    return 1;
  }
  if (record.dirty == 0) return 0;
  if (!positionFile(record.stdioStream, record.windowStart)) {
    record.error = -1;
    return -1;
  }
  const size_t pending = record.last < 0 ? 0 : static_cast<size_t>(record.last) + 1;
  if (int64_t{record.windowStart} + static_cast<int64_t>(pending) > kMaxPosition) {
    record.error = -1;
    return -1;
  }
  const size_t written = std::fwrite(windowBytes(record), 1, pending, record.stdioStream);
  // stdio may hold part of the window back; when handing that on fails later, the bytes are
  // dropped with only the error flag left behind, so the write counts only once it is flushed.
  int32_t result;
  if (written == pending && std::fflush(record.stdioStream) == 0) {
    const int32_t start = record.windowStart + static_cast<int32_t>(written);
    record.cursor = 0;
    record.last = -1;
    record.limit = kFileWindowBytes - 1;
    record.windowStart = start;
    record.fillOffset = start;
    record.dirty = 0;
    result = static_cast<int32_t>(written);
  } else {
    record.error = -1;
    result = -1;
  }
  // When the end cannot be found the length stays what it was; the flush result stands.
  static_cast<void>(measureFileLength(record.stdioStream, record.length));
  return result;
}

}  // namespace ir::stream
