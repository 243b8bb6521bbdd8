/*
 * Opens names for reading with O_NONBLOCK set, then judges the open descriptor through fstat
 * instead of the name, so the file that was checked is the file handed back. openForReading does
 * this work and fopenForReading wraps its descriptor in a stdio stream. The two predicates only
 * answer a question and leave nothing open.
 */
#include "runtime/stream/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ir::stream {
namespace {

bool accepts(AcceptedFiles accepted, mode_t mode) noexcept {
  if (S_ISREG(mode)) return true;
  return accepted == AcceptedFiles::regularOrFolder && S_ISDIR(mode);
}

}  // namespace

int openForReading(const char *name, AcceptedFiles accepted) noexcept {
  if (name == nullptr) return -1;
  // O_NONBLOCK makes the open of a FIFO return at once; the check below then refuses it.
  const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat status {};
  const int flags = fcntl(fd, F_GETFL);
  // Clearing O_NONBLOCK from the flags just read makes later reads block normally; if any step
  // fails, the descriptor is closed.
  if (fstat(fd, &status) != 0 || !accepts(accepted, status.st_mode) || flags < 0 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::FILE *fopenForReading(const char *name, AcceptedFiles accepted) noexcept {
  const int fd = openForReading(name, accepted);
  if (fd < 0) return nullptr;
  std::FILE *file = fdopen(fd, "r");
  // fdopen owns the descriptor only on success.
  if (file == nullptr) ::close(fd);
  return file;
}

bool opensForReadingWithoutWaiting(const char *name) noexcept {
  if (name == nullptr) return false;
  const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool isRegularFile(const char *name) noexcept {
  struct stat status {};
  return name != nullptr && ::stat(name, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace ir::stream
