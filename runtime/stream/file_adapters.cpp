// The ioFile adapters: a file interface with boolean results over the streams, for the
// Photo CD toolkit. Handles are 64-bit values holding a StreamHandle.
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "ir_pcd/stream.h"

namespace {

// Translates between callers that use 64-bit handles, counts and offsets with 1 or 0 as result,
// and qmx streams that work in 32 bits. ioFileOpen hands out the value that the other calls turn
// back into a stream without checking it. Values outside 32 bits are refused, except that an
// overlong read is shortened. Opening and sizing copy the name into a string, which may throw, so
// their exported forms catch everything and return 0.
StreamHandle streamOf(uint64_t handle) noexcept {
  return reinterpret_cast<StreamHandle>(static_cast<uintptr_t>(handle));
}

uint64_t handleOf(StreamHandle stream) noexcept {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(stream));
}

bool fitsInt32(int64_t value) noexcept {
  return value >= std::numeric_limits<int32_t>::min() &&
         value <= std::numeric_limits<int32_t>::max();
}

// Only the first character of mode counts, so "rb" and "r+" both open for reading. The alert is
// printed before any argument is checked, so failing calls show it too.
int32_t openFile(const char *name, const char *mode, uint64_t *handle) {
  std::printf(
      "Alert: ioFileOpened is called when importing: %s.\nPlease report the file to QA mananger.\n",
      name != nullptr ? name : "");
  std::fflush(stdout);
  if (handle == nullptr) return 0;
  *handle = 0;
  uint32_t streamMode;
  if (mode != nullptr && mode[0] == 'r') {
    streamMode = QMX_MODE_READ;
  } else if (mode != nullptr && mode[0] == 'w') {
    streamMode = QMX_MODE_WRITE;
  } else {
    return 0;  // no stream for any other mode
  }
  // qmxOpen may empty the name it is given; the caller's string stays as it was.
  std::string copy = name != nullptr ? name : "";
  StreamHandle stream = qmxOpen(name != nullptr ? copy.data() : nullptr, nullptr, streamMode);
  *handle = handleOf(stream);
  return stream != nullptr ? 1 : 0;
}

// Seeking to zero bytes from the end yields the length. The stream is closed before the result is
// tested, and *size is written only on success.
int32_t fileSize(const char *name, int64_t *size) {
  if (size == nullptr || name == nullptr) return 0;
  std::string copy = name;
  StreamHandle stream = qmxOpen(copy.data(), nullptr, QMX_MODE_READ);
  if (stream == nullptr) return 0;
  const int32_t end = qmxSeek(stream, 0, 2);
  qmxClose(stream);
  if (end == -1) return 0;
  *size = end;
  return 1;
}

}  // namespace

extern "C" {

int32_t ioFileOpen(const char *name, const char *mode, void *, uint64_t *handle) noexcept {
  try {
    return openFile(name, mode, handle);
  } catch (...) {
    return 0;
  }
}

int32_t ioFileRead(uint64_t handle, void *buffer, int64_t *count) noexcept {
  if (count == nullptr) return 0;
  // A request for 5000000000 bytes becomes one for 2147483647, and the caller learns from *count
  // how much arrived.
  const int64_t wanted =
      *count > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : *count;
  const int32_t got =
      fitsInt32(wanted) ? qmxRead(streamOf(handle), buffer, static_cast<int32_t>(wanted)) : -1;
  *count = got;
  // Both end of data and an error return 0; *count tells them apart, being 0 for the first and
  // negative for the second.
  return got > 0 ? 1 : 0;
}

int32_t ioFileWrite(uint64_t handle, const void *buffer, int64_t count) noexcept {
  if (!fitsInt32(count)) return 0;
  // A short write is reported as failure, without saying how much was written.
  return qmxWrite(streamOf(handle), buffer, static_cast<int32_t>(count)) == count ? 1 : 0;
}

int32_t ioFilePosition(uint64_t handle, int32_t origin, int64_t offset) noexcept {
  if (!fitsInt32(offset)) return 0;
  // Any origin other than 0 or 2 is treated as relative to the current position.
  const int32_t streamOrigin = origin == 0 || origin == 2 ? origin : 1;
  return qmxSeek(streamOf(handle), static_cast<int32_t>(offset), streamOrigin) == -1 ? 0 : 1;
}

int32_t ioFileTell(uint64_t handle, int64_t *position) noexcept {
  // Moving by zero from the current position reports it without changing it. On failure *position
  // becomes 0, so only the return value tells an error from the start of the file.
  const int32_t here = qmxSeek(streamOf(handle), 0, 1);
  if (position != nullptr) *position = here == -1 ? 0 : here;
  return here == -1 ? 0 : 1;
}

int32_t ioFileSize(const char *name, void *, int64_t *size) noexcept {
  try {
    return fileSize(name, size);
  } catch (...) {
    return 0;
  }
}

int32_t ioFileClose(uint64_t handle) noexcept { return qmxClose(streamOf(handle)) == 0 ? 1 : 0; }

}  // extern "C"
