// Files, environment and host stand-ins shared by the profile tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace profile_test {

inline std::filesystem::path scratch() { return std::getenv("IR_PCD_TEST_TMP"); }

inline void writeFile(const std::filesystem::path &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string readFile(const std::filesystem::path &path) {
  std::string bytes;
  if (FILE *file = std::fopen(path.c_str(), "rb")) {
    char chunk[512];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
      bytes.append(chunk, got);
    std::fclose(file);
  }
  return bytes;
}

// A fresh, empty folder in the scratch area.
inline std::filesystem::path freshDirectory(const std::string &name) {
  std::filesystem::path directory = scratch() / name;
  std::filesystem::remove_all(directory);
  std::filesystem::create_directories(directory);
  return directory;
}

// Sets or unsets an environment variable for one scope.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char *name, const char *value) : name_(name) {
    if (const char *old = std::getenv(name)) old_ = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnvironment() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnvironment(const ScopedEnvironment &) = delete;
  ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

 private:
  const char *name_;
  std::optional<std::string> old_;
};

// What the host stand-ins of this program do; by default the process has no host.
struct HostStandIn {
  bool fileCreationHook = false;  // UTGetGlobalOption(67) offers a hook
  int32_t hookCalls = 0;
  int32_t hostObjectsClosed = 0;
  bool optionSet = false;          // UTGetGlobalOptionSet gives a set
  std::string temporaryDirectory;  // option 338487; empty: UTGetOption fails
  int32_t blocksAllocated = 0;
  int32_t blocksFreed = 0;
  int32_t blocksLocked = 0;
  int32_t blocksUnlocked = 0;
};

HostStandIn &host();

// Resets the stand-ins for one scope.
class ScopedHost {
 public:
  ScopedHost() { host() = {}; }
  ~ScopedHost() { host() = {}; }
  ScopedHost(const ScopedHost &) = delete;
  ScopedHost &operator=(const ScopedHost &) = delete;
};

}  // namespace profile_test
