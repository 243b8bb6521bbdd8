// A file in the test's scratch folder, opened through the ioFile adapters.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ir_pcd/stream.h"

namespace ir::pcd::test {

inline std::string scratchPath(const std::string &name) {
  const char *folder = std::getenv("IR_PCD_TEST_TMP");
  return std::string(folder != nullptr ? folder : "/tmp") + "/" + name;
}

inline void writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Writes the bytes and opens them for reading; 0 when the open failed.
inline uint64_t openScratchFile(const std::string &name, const std::vector<uint8_t> &bytes) {
  const std::string path = scratchPath(name);
  writeFile(path, bytes);
  uint64_t handle = 0;
  return ioFileOpen(path.c_str(), "r", nullptr, &handle) != 0 ? handle : 0;
}

// Byte i of a fixture block: distinct across sectors and within them.
inline uint8_t patternByte(size_t i) { return static_cast<uint8_t>((i * 7) ^ (i >> 11)); }

inline std::vector<uint8_t> patternBlock(size_t size) {
  std::vector<uint8_t> block(size);
  for (size_t i = 0; i < size; ++i) block[i] = patternByte(i);
  return block;
}

}  // namespace ir::pcd::test
