/*
 * Keeps each stream's record in a zero-filled global memory block whose handle serves as the
 * StreamHandle, so finding a record is a GlobalLock and releasing it a GlobalFree. streamKind then
 * tells the kinds apart by which fields are set.
 */
#include "runtime/stream/stream_record.h"

#include "ir_pcd/memory.h"
#include "runtime/memory/allocation_flags.h"

namespace ir::stream {

StreamRecord *streamRecord(StreamHandle stream) noexcept {
  return static_cast<StreamRecord *>(GlobalLock(stream));
}

StreamHandle allocateStreamRecord() noexcept {
  MemHandle handle = GlobalAlloc(ir::memory::kZeroedMoveable, sizeof(StreamRecord));
  if (handle != nullptr) GlobalLock(handle);
  return handle;
}

void releaseStreamRecord(StreamHandle stream) noexcept { GlobalFree(stream); }

// Callback and host-object records have no buffer, so they must be recognised before the buffer
// test would call them Unusable.
StreamKind streamKind(const StreamRecord &record) noexcept {
  if (record.compoundOps != nullptr) return StreamKind::CompoundDocument;
  if (record.callback != nullptr) return StreamKind::Callback;
  if (record.object != nullptr) return StreamKind::HostObject;
  if (record.buffer == nullptr) return StreamKind::Unusable;
  if (record.fillOffset == -1) {
    return record.dataLocation != nullptr ? StreamKind::Memory : StreamKind::Unusable;
  }
  return record.stdioStream != nullptr ? StreamKind::File : StreamKind::Unusable;
}

bool isPlainFileStream(StreamHandle stream) noexcept {
  const StreamRecord *record = streamRecord(stream);
  return record != nullptr && streamKind(*record) == StreamKind::File;
}

}  // namespace ir::stream
