#include <cstdint>
#include <string>

#include "ir_pcd/stream.h"

namespace {

constexpr int32_t kCopyChunk = 4096;

int32_t copyFile(const char *fromName, const char *toName) {
  std::string from = fromName != nullptr ? fromName : "";
  std::string to = toName != nullptr ? toName : "";
  // Without both files there is nothing to copy; that is a failure, not an empty copy.
  if (from.empty() || to.empty()) return -1;
  StreamHandle source = qmxOpen(from.data(), nullptr, QMX_MODE_READ);
  if (source == nullptr) return -1;
  StreamHandle destination = qmxOpen(to.data(), nullptr, QMX_MODE_WRITE);
  if (destination == nullptr) {
    qmxClose(source);
    return -1;
  }
  unsigned char chunk[kCopyChunk];
  int64_t read = 0;
  int64_t written = 0;
  for (;;) {
    const int32_t got = qmxRead(source, chunk, kCopyChunk);
    if (got <= 0) break;
    read += got;
    written += qmxWrite(destination, chunk, got);
  }
  // The last window reaches the file only at the close.
  const bool closed = qmxClose(destination) == 0;
  qmxClose(source);
  if (!closed) return -1;
  const int64_t difference = written - read;
  return difference < INT32_MIN ? INT32_MIN : static_cast<int32_t>(difference);
}

}  // namespace

extern "C" int32_t qmxCopy(const char *fromName, const char *toName) noexcept {
  try {
    return copyFile(fromName, toName);
  } catch (...) {
    return -1;
  }
}
