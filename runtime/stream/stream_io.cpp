// qmxRead, qmxWrite, qmxSeek, qmxClose and their companions: each call first decides what kind
// of stream it has and hands callback, host-object and compound-document streams on.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "ir_pcd/stream.h"
#include "runtime/stream/stream_record.h"
#include "runtime/stream/stream_window.h"

namespace ir::stream {
namespace {

constexpr int64_t kMaxPosition = std::numeric_limits<int32_t>::max();
constexpr int32_t kHostNothingRead = -9;

HostStreamObject *hostObject(const StreamRecord &record) noexcept {
  return static_cast<HostStreamObject *>(record.object);
}

// A callback answers in 64 bits. A value that does not fit int32_t becomes -1 instead of losing
// its high bits: 4,294,967,297 would otherwise come out as 1.
int32_t narrowCallbackResult(int64_t value) noexcept {
  if (value < std::numeric_limits<int32_t>::min() || value > kMaxPosition) return -1;
  return static_cast<int32_t>(value);
}

// Fill and flush look at the window alone, so a storage record that keeps a buffered window
// under its compound-document operations can use them too.
bool hasWindow(const StreamRecord &record) noexcept {
  if (record.buffer == nullptr) return false;
  return isMemoryStream(record) ? record.dataLocation != nullptr : record.stdioStream != nullptr;
}

bool writable(const StreamRecord &record) noexcept { return (record.mode & 0x0003u) != 0; }

// Alternates between copying from the window and refilling it until count bytes are delivered. A
// result below count means the data ended; a failed fill gives -1 even when some bytes were
// already copied.
int32_t readWindow(StreamRecord &record, uint8_t *destination, int32_t count) noexcept {
  int32_t copied = 0;
  for (;;) {
    if (record.cursor >= 0 && record.cursor <= record.last) {
      // last is an index, hence the + 1: with cursor 12,280 and last 12,287 there are 8 bytes
      // left.
      const int32_t available = record.last + 1 - record.cursor;
      const int32_t n = available < count - copied ? available : count - copied;
      std::memcpy(destination + copied, windowBytes(record) + record.cursor,
                  static_cast<size_t>(n));
      record.cursor += n;
      copied += n;
    }
    if (copied == count) return copied;
    // What is left of a large read goes past the window, saving a copy and, for a read of
    // several windows, the system calls of all but one.
    const bool past = count - copied >= kFileWindowBytes && !isMemoryStream(record);
    // With 100 bytes left in the window, a file read of 30,000 copies those 100 first; the
    // remaining 29,900 are at least a window, so they go straight to the destination.
    const int32_t loaded =
        past ? readPastWindow(record, destination + copied, count - copied) : fillWindow(record);
    if (past && loaded > 0) {
      copied += loaded;
      continue;
    }
    if (loaded == 0) return copied;
    if (loaded < 0) {
      record.error = -1;
      return -1;
    }
  }
}

// Fills the window up to limit and calls flushWindow whenever it is full, relying on it to make
// room for the rest. The result is count, 0 when an earlier error stops the write, or -1 when the
// flush fails.
int32_t writeWindow(StreamRecord &record, const uint8_t *source, int32_t count) noexcept {
  if (count <= 0) return 0;
  const int32_t startCursor = record.cursor;
  const int32_t startLast = record.last;
  int32_t copied = 0;
  for (;;) {
    if (record.cursor >= 0 && record.cursor <= record.limit) {
      const int32_t room = record.limit + 1 - record.cursor;
      const int32_t n = room < count - copied ? room : count - copied;
      std::memcpy(windowBytes(record) + record.cursor, source + copied, static_cast<size_t>(n));
      record.dirty = 1;
      record.cursor += n;
      // last only moves up, so overwriting bytes in the middle does not shorten the valid data.
      if (record.cursor - 1 > record.last) record.last = record.cursor - 1;
      copied += n;
    }
    if (copied == count) return count;
    // A stream already marked as failed is not flushed again. The write is taken back by restoring
    // cursor and last, so bytes placed after the old end do not count as content.
    if (record.error == -1) {
      record.cursor = startCursor;
      record.last = startLast;
      return 0;
    }
    if (flushWindow(record) == -1) {
      record.error = -1;
      return -1;
    }
  }
}

// Seeking past the end of the block enlarges it, with growth bytes to spare: growth 50 and target
// 120 give limit 170, a block of 171 bytes. last stays where it was until something is written.
int32_t seekMemory(StreamRecord &record, int64_t target) noexcept {
  if (target <= record.limit) {
    record.cursor = static_cast<int32_t>(target);
    return record.cursor;
  }
  // Growing during a seek does not mark the stream as failed when memory runs out.
  const int64_t newLimit = int64_t{record.growth} + target;
  if (newLimit > kMaxPosition || !resizeMemoryBlock(record, newLimit + 1)) return -1;
  record.limit = static_cast<int32_t>(newLimit);
  record.cursor = static_cast<int32_t>(target);
  return record.cursor;
}

int32_t seekFile(StreamRecord &record, int64_t offset, int32_t origin) noexcept {
  // Changed bytes belong to the old window's place in the file, so they must be written before the
  // file position moves.
  if (record.dirty != 0 && flushWindow(record) == -1) record.error = -1;
  // Readers that take the file in pieces other than windows ask for the window that follows
  // the one they have read: the file already stands there.
  const bool inPlace = origin == 0 && isReadOnlyFile(record) && offset >= 0 &&
                       offset <= kMaxPosition && ftello(record.stdioStream) == offset;
  const int32_t position =
      inPlace ? static_cast<int32_t>(offset) : unxSeek(record.stdioStream, offset, origin);
  if (position < 0) {
    record.error = -1;
    return -1;
  }
  // fillWindow loads from fillOffset, so this must be set first. A seek to the very end loads
  // nothing, which is not an error; only -1 is.
  record.fillOffset = position;
  if (fillWindow(record) == -1) {
    record.error = -1;
    return -1;
  }
  return position;
}

// Origins are 0 for the start, 1 for the current position and 2 for the end. The cheapest way is
// tried first: answering from the record, then moving the cursor inside the window, and only then
// growing the block or moving the file.
int32_t seekBuffered(StreamRecord &record, int32_t offset, int32_t origin) noexcept {
  if (origin < 0 || origin > 2) return -1;
  const bool memory = isMemoryStream(record);
  if (origin == 2) {
    if (!memory) return seekFile(record, offset, 2);
    // An end-relative position must stay inside the block (its end included).
    const int64_t cursor = int64_t{record.last} + 1 + offset;
    // With last 9, offset -3 gives cursor 7 and offset 0 gives 10, the place where appended bytes
    // go.
    if (cursor < 0) {
      record.error = -1;
      return -1;
    }
    if (cursor > int64_t{record.limit} + 1) return -1;
    record.cursor = static_cast<int32_t>(cursor);
    return record.cursor;
  }
  const int64_t here = int64_t{record.windowStart} + record.cursor;
  // Asking for the current position touches neither the file nor the window.
  if (origin == 1 && offset == 0) return static_cast<int32_t>(here);
  const int64_t target = origin == 1 ? here + offset : int64_t{offset};
  // The sum is made in 64 bits, so it cannot wrap before this check. Only writable streams may go
  // beyond the known length.
  if (target < 0 || target > kMaxPosition || (!writable(record) && target > record.length)) {
    record.error = -1;
    return -1;
  }
  // Inside the valid bytes only the cursor moves and unwritten changes stay in the window. With
  // windowStart 12,288 and last 12,287, target 20,000 becomes cursor 7,712.
  if (target >= record.windowStart && target <= int64_t{record.windowStart} + record.last) {
    record.cursor = static_cast<int32_t>(target - record.windowStart);
    return static_cast<int32_t>(target);
  }
  return memory ? seekMemory(record, target) : seekFile(record, target, 0);
}

// The flush must come before fclose, because the last bytes written may exist only in the window.
// An adopted stdio stream stays open for its owner, and a failed flush outweighs a successful
// close.
int32_t closeFile(StreamRecord &record) noexcept {
  const bool flushed = flushWindow(record) != -1;
  const int32_t closed = record.adopted != 0 ? 0 : std::fclose(record.stdioStream);
  record.stdioStream = nullptr;
  GlobalFree(record.buffer);
  record.buffer = nullptr;
  return flushed ? closed : -1;
}

// Ends written content with a non-zero byte, so that attachMemoryBlock can later find the end by
// skipping trailing zeros. Content 5, 0, 0 is stored as 5, 0, 0, 0xFF and keeps its length of 3.
// The block itself belongs to the caller and is not freed.
int32_t closeMemory(StreamRecord &record) noexcept {
  if (!writable(record)) return 0;
  static constexpr uint8_t kEndMarker = 0xFF;
  // The cursor may stand anywhere, and the marker must follow the last valid byte.
  if (seekBuffered(record, 0, 2) < 0) return -1;
  return writeWindow(record, &kEndMarker, 1) > 0 ? 0 : -1;
}

}  // namespace
}  // namespace ir::stream

using namespace ir::stream;

extern "C" {

// A null handle reads as 0 bytes, the same answer as the end of the data, while a negative count
// is an error.
int32_t qmxRead(StreamHandle stream, void *buffer, int32_t count) noexcept {
  StreamRecord *record = streamRecord(stream);
  if (record == nullptr) return 0;
  if (count < 0) return -1;
  switch (streamKind(*record)) {
  case StreamKind::CompoundDocument:
    return record->compoundOps->read ? record->compoundOps->read(stream, buffer, count) : -1;
  case StreamKind::Callback:
    return narrowCallbackResult(record->callback(record->object, QMX_CALLBACK_READ, buffer, count));
  case StreamKind::HostObject: {
    HostStreamObject *object = hostObject(*record);
    if (object->read == nullptr) return -1;
    // Starts at 0 so that an object that stores no count reports nothing read.
    int32_t got = 0;
    if (object->read(object, buffer, count, &got) == kHostNothingRead) return 0;
    return got;
  }
  case StreamKind::Memory:
  case StreamKind::File:
    if (count > 0 && buffer == nullptr) return -1;
    return readWindow(*record, static_cast<uint8_t *>(buffer), count);
  case StreamKind::Unusable:
    break;
  }
  return -1;
}

int32_t qmxWrite(StreamHandle stream, const void *buffer, int32_t count) noexcept {
  StreamRecord *record = streamRecord(stream);
  if (record == nullptr) return 0;
  switch (streamKind(*record)) {
  case StreamKind::CompoundDocument:
    return record->compoundOps->write ? record->compoundOps->write(stream, buffer, count) : -1;
  case StreamKind::Callback:
    return narrowCallbackResult(
        record->callback(record->object, QMX_CALLBACK_WRITE, const_cast<void *>(buffer), count));
  case StreamKind::HostObject: {
    HostStreamObject *object = hostObject(*record);
    if (object->write == nullptr) return -1;
    int32_t written = 0;
    object->write(object, buffer, count, &written);
    // The host object is left at its end after a write, and the position it reports there becomes
    // the stream's length.
    if (object->seek != nullptr) object->seek(object, 2, 0);
    if (object->tell != nullptr) object->tell(object, &record->length);
    return written;
  }
  case StreamKind::Memory:
  case StreamKind::File:
    if (count <= 0) return 0;
    if (buffer == nullptr) return -1;
    return writeWindow(*record, static_cast<const uint8_t *>(buffer), count);
  case StreamKind::Unusable:
    break;
  }
  return -1;
}

int32_t qmxSeek(StreamHandle stream, int32_t offset, int32_t origin) noexcept {
  StreamRecord *record = streamRecord(stream);
  if (record == nullptr) return -1;
  switch (streamKind(*record)) {
  case StreamKind::CompoundDocument:
    return record->compoundOps->seek ? record->compoundOps->seek(stream, offset, origin) : -1;
  case StreamKind::Callback:
    // The callback has no parameter for an offset: it travels by address in the buffer argument,
    // and the origin takes the place of the count.
    return narrowCallbackResult(
        record->callback(record->object, QMX_CALLBACK_SEEK, &offset, origin));
  case StreamKind::HostObject: {
    HostStreamObject *object = hostObject(*record);
    // Both functions are needed, since the result comes from tell and not from seek's own return
    // value.
    if (object->seek == nullptr || object->tell == nullptr) return -1;
    object->seek(object, static_cast<int16_t>(origin), offset);
    int32_t position = -1;
    object->tell(object, &position);
    return position;
  }
  case StreamKind::Memory:
  case StreamKind::File:
    return seekBuffered(*record, offset, origin);
  case StreamKind::Unusable:
    break;
  }
  return -1;
}

// The record is released whatever the result, so the handle must not be used again even after -1.
// What a callback or host object returns from its close is not passed on.
int32_t qmxClose(StreamHandle stream) noexcept {
  StreamRecord *record = streamRecord(stream);
  if (record == nullptr) return -1;
  int32_t result = 0;
  switch (streamKind(*record)) {
  case StreamKind::CompoundDocument:
    result = record->compoundOps->close ? record->compoundOps->close(stream) : 0;
    break;
  case StreamKind::Callback:
    record->callback(record->object, QMX_CALLBACK_CLOSE, nullptr, 0);
    break;
  case StreamKind::HostObject: {
    HostStreamObject *object = hostObject(*record);
    if (object->close != nullptr) object->close(object);
    break;
  }
  case StreamKind::Memory:
    result = closeMemory(*record);
    break;
  case StreamKind::File:
    result = closeFile(*record);
    break;
  case StreamKind::Unusable:
    result = -1;
    break;
  }
  releaseStreamRecord(stream);
  return result;
}

// All or nothing: with length 100, n = 80 gives 80 and n = 120 gives 0. The cursor plays no part.
int32_t qmxCheckBuf(StreamHandle stream, int32_t n) noexcept {
  const StreamRecord *record = streamRecord(stream);
  if (record == nullptr) return 0;
  return record->length >= n ? n : 0;
}

int32_t FillQmxIOBuf(StreamHandle stream) noexcept {
  StreamRecord *record = streamRecord(stream);
  if (record == nullptr) return -1;
  if (!hasWindow(*record)) return -1;
  return fillWindow(*record);
}

int32_t FlushQmxIO(StreamHandle stream) noexcept {
  StreamRecord *record = streamRecord(stream);
  if (record == nullptr) return -1;
  if (!hasWindow(*record)) return -1;
  return flushWindow(*record);
}

// When the new position does not fit int32_t the result is -1, although the file has already
// moved.
int32_t unxSeek(FILE *stream, int64_t offset, int32_t origin) noexcept {
  if (stream == nullptr) return -1;
  if (fseeko(stream, static_cast<off_t>(offset), origin) != 0) return -1;
  const off_t position = ftello(stream);
  if (position < 0 || position > kMaxPosition) return -1;
  return static_cast<int32_t>(position);
}

}  // extern "C"
