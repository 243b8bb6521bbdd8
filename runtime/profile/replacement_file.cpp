#include "runtime/profile/replacement_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace ir::profile {
namespace {

constexpr std::string_view kTemporarySuffix = ".XXXXXX";
constexpr mode_t kPermissionBits = 07777 & ~mode_t{S_ISUID | S_ISGID};

// The process's file-creation mask, read without changing it (umask() would change it for
// every thread for a moment). Unknown: the strictest mask, so a new file is this user's.
mode_t creationMask() noexcept {
  mode_t mask = 077;
  if (FILE *status = std::fopen("/proc/self/status", "re")) {
    char line[128];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      unsigned value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value) & 0777;
        break;
      }
    }
    std::fclose(status);
  }
  return mask;
}

// The folder of path, synced so that the rename survives a crash. Best effort: the rename
// itself has already succeeded.
void syncFolderOf(const char *path) noexcept {
  std::string_view view = path;
  const size_t slash = view.rfind('/');
  std::array<char, PATH_MAX> folder{};
  if (slash == std::string_view::npos) {
    folder[0] = '.';
  } else {
    const size_t length = slash == 0 ? 1 : slash;
    std::memcpy(folder.data(), path, length);
  }
  const int descriptor = open(folder.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  fsync(descriptor);
  close(descriptor);
}

}  // namespace

ReplacementFile::~ReplacementFile() { discard(); }

bool ReplacementFile::create(const char *target) noexcept {
  if (created_ || target == nullptr || target[0] == 0) return false;
  struct stat link {};
  struct stat existing {};
  const bool exists = stat(target, &existing) == 0;
  if (exists && lstat(target, &link) == 0 && S_ISLNK(link.st_mode)) {
    if (realpath(target, target_.data()) == nullptr) return false;
  } else {
    const size_t length = std::strlen(target);
    if (length >= target_.size()) return false;
    std::memcpy(target_.data(), target, length + 1);
  }
  const size_t length = std::strlen(target_.data());
  if (length + kTemporarySuffix.size() >= temporary_.size()) return false;
  std::memcpy(temporary_.data(), target_.data(), length);
  std::memcpy(temporary_.data() + length, kTemporarySuffix.data(), kTemporarySuffix.size() + 1);

  const int descriptor = mkostemp(temporary_.data(), O_CLOEXEC);
  if (descriptor < 0) return false;
  created_ = true;
  if (exists) {
    // Owner and group as before where this process may give them; a failure leaves them
    // this process's, as any newly written file.
    if (existing.st_uid != geteuid() || existing.st_gid != getegid()) {
      [[maybe_unused]] const int kept = fchown(descriptor, existing.st_uid, existing.st_gid);
    }
    fchmod(descriptor, existing.st_mode & kPermissionBits);
  } else {
    fchmod(descriptor, 0666 & ~creationMask());
  }
  file_ = fdopen(descriptor, "w+");
  if (file_ == nullptr) {
    close(descriptor);
    discard();
    return false;
  }
  StreamSource source{};
  source.stdio_stream = file_;
  stream_ = qmxOpen(nullptr, &source, QMX_MODE_ADOPT);
  if (stream_ == nullptr) {
    discard();
    return false;
  }
  return true;
}

bool ReplacementFile::commit() noexcept {
  if (stream_ == nullptr) return false;
  // The stream hands its window to stdio and flushes it; the data then goes to the disk
  // before the name is moved, so that a crash cannot leave an empty or partial profile.
  bool written = qmxClose(stream_) == 0;
  stream_ = nullptr;
  written = std::fflush(file_) == 0 && written;
  written = fsync(fileno(file_)) == 0 && written;
  written = std::fclose(file_) == 0 && written;
  file_ = nullptr;
  if (!written || rename(temporary_.data(), target_.data()) != 0) {
    discard();
    return false;
  }
  created_ = false;
  syncFolderOf(target_.data());
  return true;
}

void ReplacementFile::discard() noexcept {
  if (stream_ != nullptr) qmxClose(stream_);
  stream_ = nullptr;
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (created_) unlink(temporary_.data());
  created_ = false;
}

}  // namespace ir::profile
