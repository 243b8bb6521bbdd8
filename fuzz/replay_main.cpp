// Runs a fuzz target's entry function on stored inputs without libFuzzer, so that the test
// suite replays the seeds and the regression inputs in every build. Each argument is a file or
// a folder of files (taken in name order); a missing folder is skipped.
//
// Built with IR_PCD_REPLAY_BYTES_PER_INPUT_BYTE, it also fails an input for which the memory
// layer handed out more than that many bytes per input byte (plus 16 MiB), counted by the
// test build of the layer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if defined(IR_PCD_REPLAY_BYTES_PER_INPUT_BYTE)
#include "runtime/memory/fault_injection.h"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

int main(int argc, char **argv) {
  namespace fs = std::filesystem;
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const fs::path path = argv[i];
    if (fs::is_directory(path)) {
      std::vector<fs::path> files;
      for (const auto &entry : fs::directory_iterator(path))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
      inputs.insert(inputs.end(), files.begin(), files.end());
    } else if (fs::exists(path)) {
      inputs.push_back(path);
    }
  }
  int failed = 0;
  for (const fs::path &path : inputs) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
#if defined(IR_PCD_REPLAY_BYTES_PER_INPUT_BYTE)
    ir::memory::faults::reset();
#endif
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
#if defined(IR_PCD_REPLAY_BYTES_PER_INPUT_BYTE)
    const uint64_t bound =
        uint64_t{IR_PCD_REPLAY_BYTES_PER_INPUT_BYTE} * bytes.size() + (uint64_t{16} << 20);
    if (ir::memory::faults::bytesRequested() > bound) {
      std::printf("%s: %llu bytes allocated, more than %llu\n", path.c_str(),
                  static_cast<unsigned long long>(ir::memory::faults::bytesRequested()),
                  static_cast<unsigned long long>(bound));
      ++failed;
    }
#endif
  }
  std::printf("replayed %zu inputs, %d failed\n", inputs.size(), failed);
  return failed == 0 ? 0 : 1;
}
