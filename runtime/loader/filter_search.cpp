// Finding a library of the host family: beside this library first, then along
// LD_LIBRARY_PATH and PATH. The first candidate that opens for reading wins.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "ir_pcd/loader.h"
#include "ir_pcd/memory.h"
#include "runtime/stream/regular_file.h"

namespace ir::loader {
namespace {

constexpr size_t kOwnPathLimit = 1023;  // longer library paths are not used
constexpr size_t kCandidateBytes = 4096;
constexpr const char *kDefaultLibraryPath = "/usr/lib";
constexpr const char *kDefaultProgramPath = "/bin";

using Candidate = std::array<char, kCandidateBytes>;

std::string_view environmentOr(const char *variable, const char *fallback) noexcept {
  const char *value = std::getenv(variable);
  return value != nullptr ? value : fallback;
}

// Joins the pieces into candidate; false when they do not fit.
bool join(Candidate &candidate, std::initializer_list<std::string_view> pieces) noexcept {
  size_t used = 0;
  for (std::string_view piece : pieces) {
    if (piece.size() >= candidate.size() - used) return false;
    std::memcpy(candidate.data() + used, piece.data(), piece.size());
    used += piece.size();
  }
  candidate[used] = 0;
  return true;
}

// A library is a regular file; a FIFO of that name would stop the probe (and the load) for good.
bool opensForReading(const char *path) noexcept {
  const int fd = ir::stream::openForReading(path, ir::stream::AcceptedFiles::regular);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Hands a found path to the caller. A relative path gets "./" in front when there is room.
// A path that does not fit is not handed out at all: trying the next place instead could load
// a different copy than the search order promises.
int32_t deliver(std::span<char> buffer, std::string_view found, bool markRelative) noexcept {
  if (found.size() + 1 > buffer.size()) return 0;
  size_t prefix =
      (markRelative && !found.starts_with('/') && found.size() + 3 <= buffer.size()) ? 2 : 0;
  std::memmove(buffer.data() + prefix, found.data(), found.size());
  if (prefix != 0) std::memcpy(buffer.data(), "./", 2);
  buffer[prefix + found.size()] = 0;
  return 1;
}

// Directory of the file that holds this code, with its trailing "/"; false when unknown.
bool ownDirectory(std::string_view &directory) noexcept {
  Dl_info info{};
  auto *self = &FindFilter;
  void *address = nullptr;
  static_assert(sizeof address == sizeof self);
  std::memcpy(&address, &self, sizeof address);
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
  std::string_view path = info.dli_fname;
  if (path.empty() || path.size() > kOwnPathLimit) return false;
  // A bare file name (a program started through PATH) says nothing about the folder; taking
  // it as the current directory would look for code in an untrusted place.
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return false;
  directory = path.substr(0, slash + 1);
  return true;
}

// Tries "directory/name" for each non-empty directory of a colon-separated list.
bool searchList(std::string_view list, std::string_view name, Candidate &candidate) noexcept {
  while (!list.empty()) {
    size_t colon = list.find(':');
    std::string_view directory = list.substr(0, colon);
    list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
    if (directory.empty()) continue;
    if (join(candidate, {directory, "/", name}) && opensForReading(candidate.data())) return true;
  }
  return false;
}

int32_t findFilter(std::span<char> buffer) noexcept {
  size_t nameLength = strnlen(buffer.data(), buffer.size());
  if (nameLength == 0 || nameLength == buffer.size()) return 0;
  std::string_view name{buffer.data(), nameLength};
  Candidate candidate;

  std::string_view directory;
  if (ownDirectory(directory)) {
    if (join(candidate, {directory, name}) && opensForReading(candidate.data()))
      return deliver(buffer, candidate.data(), true);
  } else if (name.find('/') != std::string_view::npos) {
    // Without our own location only a name that is itself a path is tried; a bare name
    // would be looked up in the current directory, which is not a trusted place for code.
    if (join(candidate, {name}) && opensForReading(candidate.data()))
      return deliver(buffer, candidate.data(), true);
  }

  // The library path, then the program path. The current directory is not searched.
  for (std::string_view list : {environmentOr("LD_LIBRARY_PATH", kDefaultLibraryPath),
                                environmentOr("PATH", kDefaultProgramPath)})
    if (searchList(list, name, candidate)) return deliver(buffer, candidate.data(), false);
  return 0;
}

}  // namespace
}  // namespace ir::loader

extern "C" {

int32_t FindFilter(char *name, int16_t size) noexcept {
  if (name == nullptr || size <= 0) return 0;
  return ir::loader::findFilter({name, static_cast<size_t>(size)});
}

char *TokenizePath(void) noexcept {
  using namespace ir::loader;
  std::string_view libraryPath = environmentOr("LD_LIBRARY_PATH", kDefaultLibraryPath);
  std::string_view programPath = environmentOr("PATH", kDefaultProgramPath);
  size_t bytes = libraryPath.size() + programPath.size() + 4;  // "%s:%s:." and its zero byte
  if (bytes > UINT32_MAX) return nullptr;
  auto *list = static_cast<char *>(qmxPtrGlobalAlloc(static_cast<uint32_t>(bytes)));
  if (list == nullptr) return nullptr;
  char *end = std::copy(libraryPath.begin(), libraryPath.end(), list);
  *end++ = ':';
  end = std::copy(programPath.begin(), programPath.end(), end);
  std::memcpy(end, ":.", 3);
  return list;
}

char *NextPathToken(char *token) noexcept {
  if (token == nullptr) return nullptr;
  return token + std::strlen(token) + 1;
}

void FreePathMem(char *list) noexcept { qmxPtrGlobalFree(list); }

}  // extern "C"
