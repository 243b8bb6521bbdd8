// Profile files: reading values, key lists and numbers from fuzzed file text, then rewriting
// the file with a change and reading it back.
//
// Input: section, key, value and default as zero-terminated texts, a buffer size and the kind
// of change, then the file's text.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "ir_pcd/profile.h"

namespace {

// A scratch folder of this process, made on first use and left for the system to clean.
const std::string &scratchFolder() {
  static const std::string folder = [] {
    char name[] = "/tmp/ir_pcd_fuzz_profile.XXXXXX";
    const char *made = mkdtemp(name);
    if (made == nullptr) std::abort();
    return std::string(made);
  }();
  return folder;
}

void writeFile(const std::string &path, std::span<const uint8_t> bytes) {
  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// Every read the profile offers, with a buffer of exactly size bytes.
void readAll(const char *section, const char *key, const char *fallback, uint32_t size,
             const char *path) {
  std::vector<char> buffer(size == 0 ? 1 : size);
  GetPrivateProfileString(section, key, fallback, buffer.data(), size, path);
  GetPrivateProfileString(section, nullptr, fallback, buffer.data(), size, path);
  GetPrivateProfileInt(section, key, -1, path);
}

// The line functions the profile is built on, over the same text.
void readLines(const std::string &path, uint32_t size) {
  std::string name = path;
  StreamHandle stream = qmxOpen(name.data(), nullptr, QMX_MODE_READ);
  if (stream == nullptr) return;
  qmxGetLineFormat(stream);
  std::vector<char> buffer(size == 0 ? 1 : size);
  for (int guard = 0;
       guard < 10000 && qmxReadLine(stream, buffer.data(), static_cast<int32_t>(size)) >= 0;
       ++guard) {
  }
  qmxClose(stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ir::fuzz::Choices choices(std::span<const uint8_t>(data, size));
  const std::string section = choices.text(300);
  const std::string key = choices.text(300);
  const std::string value = choices.text(300);
  const std::string fallback = choices.text(300);
  const uint32_t bufferSize = choices.below(300);
  const uint8_t change = choices.byte() % 4;

  const std::string path = scratchFolder() + "/fuzz.ini";
  writeFile(path, choices.rest());

  readAll(section.c_str(), key.c_str(), fallback.c_str(), bufferSize, path.c_str());
  readLines(path, bufferSize);
  switch (change) {
  case 0:
    WritePrivateProfileString(section.c_str(), key.c_str(), value.c_str(), path.c_str());
    break;
  case 1:
    WritePrivateProfileString(section.c_str(), key.c_str(), nullptr, path.c_str());
    break;
  case 2:
    WritePrivateProfileString(section.c_str(), nullptr, nullptr, path.c_str());
    break;
  default:
    break;
  }
  if (change != 3)
    readAll(section.c_str(), key.c_str(), fallback.c_str(), bufferSize, path.c_str());
  return 0;
}
