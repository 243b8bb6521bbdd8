// File identification through the filter: GetFileInfo on a memory block or a file holding the
// fuzzed bytes, with a host record of the size the input chooses.
//
// Input: one byte choosing the source (bit 0: file) and one giving the record size, then the
// file's bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "fuzz/fuzz_support.h"
#include "ir_pcd/filter.h"
#include "ir_pcd/memory.h"

namespace {

const std::string &scratchFile() {
  static const std::string path = [] {
    char name[] = "/tmp/ir_pcd_fuzz_file_info.XXXXXX";
    const char *made = mkdtemp(name);
    if (made == nullptr) std::abort();
    return std::string(made) + "/image.pcd";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ir::fuzz::Choices choices(std::span<const uint8_t>(data, size));
  const bool fromFile = choices.flag();
  // Mostly the whole record; sometimes a short one or a size that is refused.
  const uint8_t sizeChoice = choices.byte();
  const int32_t recordSize = sizeChoice < 128 ? 64 : static_cast<int32_t>(sizeChoice) - 190;
  const std::span<const uint8_t> file = choices.rest();

  FileInfoRecord info{};
  std::memset(&info, 0xA5, sizeof info);
  info.size = recordSize;
  if (fromFile) {
    const std::string &path = scratchFile();
    FILE *out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) std::abort();
    if (!file.empty()) std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);
    GetFileInfo(path.c_str(), &info, nullptr, nullptr);
    return 0;
  }
  // A memory stream's content ends just before its last non-zero byte: a marker follows.
  MemHandle block = GlobalAlloc(0x42, static_cast<uint32_t>(file.size() + 1));
  if (block == nullptr) return 0;
  auto *bytes = static_cast<uint8_t *>(GlobalLock(block));
  if (!file.empty()) std::memcpy(bytes, file.data(), file.size());
  bytes[file.size()] = 1;
  GlobalUnlock(block);
  GetFileInfo("", &info, block, nullptr);
  GlobalFree(block);
  return 0;
}
