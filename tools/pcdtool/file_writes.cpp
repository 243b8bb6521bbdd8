/*
 * Pushes bytes to a descriptor until none are left, since one system call may take just part of
 * them or be interrupted. The single-span writeAll wraps its bytes in one iovec and hands over to
 * the scatter version, which consumes its parts as it goes, so the caller's iovecs are changed
 * afterwards. writeAllAt does the same with pwrite and its own running offset. A false return
 * leaves the reason in errno.
 */
#include "tools/pcdtool/file_writes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace ir::pcdtool {

bool writeAll(int descriptor, std::span<iovec> parts) {
  for (;;) {
    while (!parts.empty() && parts.front().iov_len == 0) parts = parts.subspan(1);
    if (parts.empty()) return true;
    // The kernel takes at most IOV_MAX parts a call; the callers give two or one.
    const ssize_t put = writev(descriptor, parts.data(), static_cast<int>(parts.size()));
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (put == 0) {
      errno = EIO;  // nothing taken of a write that is not empty: it would never end
      return false;
    }
    // With parts of 10 and 20 bytes and 15 taken, the first part is dropped, left becomes 5, and
    // the second goes on from its byte 5 with 15 to write.
    auto left = static_cast<std::size_t>(put);
    while (!parts.empty() && left >= parts.front().iov_len) {
      left -= parts.front().iov_len;
      parts = parts.subspan(1);
    }
    if (!parts.empty()) {
      parts.front().iov_base = static_cast<char *>(parts.front().iov_base) + left;
      parts.front().iov_len -= left;
    }
  }
}

bool writeAll(int descriptor, std::span<const uint8_t> bytes) {
  iovec part{const_cast<uint8_t *>(bytes.data()), bytes.size()};
  return writeAll(descriptor, std::span<iovec>(&part, 1));
}

bool writeAllAt(int descriptor, std::span<const uint8_t> bytes, off_t offset) {
  while (!bytes.empty()) {
    const ssize_t put = pwrite(descriptor, bytes.data(), bytes.size(), offset);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (put == 0) {
      errno = EIO;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(put));
    offset += put;
  }
  return true;
}

void reserveBlocks(int descriptor, uint64_t bytes) noexcept {
  if (bytes == 0 || bytes > static_cast<uint64_t>(INT64_MAX)) return;
  // The outcome is only a hint, so a refusal must not overwrite an errno the caller has yet to
  // read.
  const int saved = errno;
  (void)fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
  errno = saved;
}

}  // namespace ir::pcdtool
