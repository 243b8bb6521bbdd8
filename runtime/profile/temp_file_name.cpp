// Temporary file names. The name is made in the way the host family always made it (a
// "file"-prefixed name in the temporary directory), but the file is created here, exclusively
// and readable by this user only, so nobody can plant a file or a link under the name between
// the choice of the name and its first use.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "ir_pcd/profile.h"
#include "runtime/host_services/host_services.h"
#include "runtime/stream/stream_record.h"

namespace ir::profile {
namespace {

constexpr int32_t kTemporaryDirectoryOption = 338487;
constexpr uint32_t kOptionBlockBytes = 264;
constexpr size_t kOptionTextOffset = 8;
constexpr const char *kDefaultDirectory = "/tmp";

bool isDirectory(const char *path) noexcept {
  struct stat status {};
  return path != nullptr && path[0] != 0 && stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// The directory the system's temporary names use: TMPDIR first, then the one asked for,
// then /tmp.
const char *chooseDirectory(const char *wanted) noexcept {
  if (const char *fromEnvironment = secure_getenv("TMPDIR"); isDirectory(fromEnvironment))
    return fromEnvironment;
  if (isDirectory(wanted)) return wanted;
  return isDirectory(kDefaultDirectory) ? kDefaultDirectory : nullptr;
}

// Creates an empty file "<directory>/fileXXXXXX" and puts its name into buffer.
[[nodiscard]] int32_t createTemporaryFile(const char *wantedDirectory, char *buffer) noexcept {
  const char *chosen = chooseDirectory(wantedDirectory);
  if (chosen == nullptr) return 0;
  std::string_view directory = chosen;
  while (directory.size() > 1 && directory.ends_with('/')) directory.remove_suffix(1);
  constexpr std::string_view pattern = "fileXXXXXX";
  const bool slash = !directory.ends_with('/');
  const size_t length = directory.size() + (slash ? 1 : 0) + pattern.size();
  if (length >= TEMP_FILE_NAME_BYTES) return 0;
  std::array<char, TEMP_FILE_NAME_BYTES> name{};
  char *end = std::copy(directory.begin(), directory.end(), name.data());
  if (slash) *end++ = '/';
  std::copy(pattern.begin(), pattern.end(), end);
  int descriptor = mkstemp(name.data());
  if (descriptor < 0) return 0;
  close(descriptor);
  std::memcpy(buffer, name.data(), length + 1);
  return 1;
}

// The host's temporary directory, read into a block of its native memory. An empty result
// means the host offers none.
[[nodiscard]] int32_t nameInHostDirectory(void *optionSet, char *buffer, bool &answered) noexcept {
  answered = false;
  host::NativeAllocFn alloc = host::nativeAlloc();
  host::NativeFreeFn release = host::nativeFree();
  host::NativeLockFn lock = host::nativeLock();
  host::NativeUnlockFn unlock = host::nativeUnlock();
  host::GetOptionFn getOption = host::getOption();
  if (alloc == nullptr || release == nullptr || lock == nullptr || unlock == nullptr ||
      getOption == nullptr)
    return 0;
  void *block = alloc(kOptionBlockBytes);
  if (block == nullptr) return 0;
  int32_t result = 0;
  if (auto *bytes = static_cast<char *>(lock(block)); bytes != nullptr) {
    uint32_t size = kOptionBlockBytes;
    if (getOption(optionSet, kTemporaryDirectoryOption, bytes, &size) == 0) {
      // The host's text must end inside the block.
      const char *text = bytes + kOptionTextOffset;
      if (strnlen(text, kOptionBlockBytes - kOptionTextOffset) <
          kOptionBlockBytes - kOptionTextOffset) {
        answered = true;
        result = createTemporaryFile(text, buffer);
      }
    }
    unlock(block);
  }
  release(block);
  return result;
}

}  // namespace
}  // namespace ir::profile

extern "C" {

int32_t QMXGetTempFileName(const char *, const char *, uint32_t, char *buffer) noexcept {
  using namespace ir;
  if (buffer == nullptr) return 0;
  buffer[0] = 0;
  if (host::FileCreationHook hook = host::fileCreationHook(); hook != nullptr) {
    void *object = nullptr;
    if (hook(&object, buffer, 0) == 0) {
      // Temporary files go through the host's own streams; this probe object is not used.
      auto *hostObject = static_cast<stream::HostStreamObject *>(object);
      if (hostObject != nullptr && hostObject->close != nullptr) hostObject->close(hostObject);
      buffer[0] = 0;
      return 0;
    }
  }
  if (host::GetGlobalOptionSetFn getSet = host::getGlobalOptionSet(); getSet != nullptr) {
    if (void *optionSet = getSet(); optionSet != nullptr) {
      bool answered = false;
      int32_t result = profile::nameInHostDirectory(optionSet, buffer, answered);
      if (answered) return result;
    }
  }
  return profile::createTemporaryFile(profile::kDefaultDirectory, buffer);
}

}  // extern "C"
