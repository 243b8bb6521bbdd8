// Where profile files live: as named, or in the directory named by INIDIR.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "ir_pcd/loader.h"
#include "ir_pcd/profile.h"

namespace ir::profile {
namespace {

constexpr size_t kJoinedPathMax = 255;                             // INIopen
constexpr size_t kDirectoryCandidateMax = PROFILE_NAME_BYTES - 1;  // GetProfileDirectory
constexpr size_t kLibraryPathMax = 4095;

// INIDIR unset and INIDIR empty look the same to the callers: no directory.
std::string_view iniDirectory() noexcept {
  const char *value = std::getenv("INIDIR");
  return value != nullptr ? value : "";
}

// directory + "/" (unless it ends in one) + name into out; false when longer than limit.
template <size_t N>
[[nodiscard]] bool joinPath(std::string_view directory, std::string_view name, size_t limit,
                            std::array<char, N> &out) noexcept {
  static_assert(N > 0);
  bool slash = !directory.ends_with('/');
  size_t length = directory.size() + (slash ? 1 : 0) + name.size();
  // Tested before anything is copied, so out is unchanged on failure. "/etc" and "a.ini" need 4 +
  // 1 + 5 = 10 characters, and N must be at least 11 for the terminator.
  if (length > limit || length >= N) return false;
  char *end = std::copy(directory.begin(), directory.end(), out.data());
  if (slash) *end++ = '/';
  end = std::copy(name.begin(), name.end(), end);
  *end = 0;
  return true;
}

// Tests by really opening the file, so one that exists but cannot be read counts as not found.
bool opensForReading(char *path) noexcept {
  StreamHandle stream = qmxOpen(path, nullptr, QMX_MODE_READ);
  if (stream == nullptr) return false;
  qmxClose(stream);
  return true;
}

// The profile name a library gets by default: its file name without extension, ".ini".
[[nodiscard]] bool defaultNameFor(const char *libraryPath, char *name) noexcept {
  // Looks at most one byte past the limit, enough to tell a path that is too long.
  size_t length = strnlen(libraryPath, kLibraryPathMax + 1);
  if (length > kLibraryPathMax) return false;
  std::array<char, kLibraryPathMax + 1> stem{};
  s_getname(stem.data(), libraryPath);
  size_t stemLength = std::strlen(stem.data());
  // The 4 is ".ini"; the copy below takes 5 bytes to bring the terminator along.
  if (stemLength + 4 > kDirectoryCandidateMax) return false;
  std::memcpy(name, stem.data(), stemLength);
  std::memcpy(name + stemLength, ".ini", 5);
  return true;
}

}  // namespace
}  // namespace ir::profile

extern "C" {

StreamHandle INIopen(char *name, uint32_t size, uint32_t mode) noexcept {
  using namespace ir::profile;
  if (name == nullptr) return nullptr;
  if (StreamHandle stream = qmxOpen(name, nullptr, mode); stream != nullptr) return stream;
  std::string_view directory = iniDirectory();
  // Joining with an empty directory would give "/name", a path from the root.
  if (directory.empty()) return nullptr;
  std::array<char, kJoinedPathMax + 1> joined{};
  if (!joinPath(directory, name, kJoinedPathMax, joined)) return nullptr;
  StreamHandle stream = qmxOpen(joined.data(), nullptr, mode);
  // The caller learns the path only when the directory supplied the file. With size 0 name stays
  // as it was, as readProfileString asks; writeProfileString passes its buffer size, since the
  // replacement is made from the path that was opened.
  if (stream != nullptr && size != 0) {
    size_t length = std::min<size_t>(std::strlen(joined.data()), size - 1);
    std::memcpy(name, joined.data(), length);
    name[length] = 0;
  }
  return stream;
}

// Null is accepted because writeProfileString closes its profile even when none was opened.
int32_t INIclose(StreamHandle stream) noexcept { return stream != nullptr ? qmxClose(stream) : 0; }

// Returns 0 with the path found in name, else 1. Unlike INIopen it tries the directory before the
// plain name. name must have room for PROFILE_NAME_BYTES, since a default name or a joined path of
// that size may be written to it.
int32_t GetProfileDirectory(char *name, const char *library_path) noexcept {
  using namespace ir::profile;
  if (name == nullptr) return 1;
  if (library_path != nullptr && name[0] == 0 && !defaultNameFor(library_path, name)) return 1;

  std::string_view plain = name;
  std::string_view directory = iniDirectory();
  std::array<char, PROFILE_NAME_BYTES> candidate{};
  // A directory too long to fit is treated as if none were set, so the plain name becomes the
  // candidate.
  bool useDirectory = !directory.empty() && directory.size() <= kDirectoryCandidateMax;
  bool haveCandidate = false;
  if (useDirectory) {
    haveCandidate = joinPath(directory, plain, kDirectoryCandidateMax, candidate);
  } else if (plain.size() <= kDirectoryCandidateMax) {
    std::memcpy(candidate.data(), plain.data(), plain.size() + 1);
    haveCandidate = true;
  }
  // plain is a view of name, so the path is built in candidate and name is overwritten only once
  // the file has opened.
  if (haveCandidate && opensForReading(candidate.data())) {
    std::memcpy(name, candidate.data(), std::strlen(candidate.data()) + 1);
    return 0;
  }
  // The plain name, unless it was the candidate just tried.
  return (useDirectory || !haveCandidate) && opensForReading(name) ? 0 : 1;
}

}  // extern "C"
