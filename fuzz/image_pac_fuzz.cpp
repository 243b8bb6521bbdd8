// An Image Pac from memory or a file: open it, describe it, then fetch whole pictures and
// rectangles in the resolutions, formats and transforms the input chooses.
//
// Input: kControlBytes of choices, then the Image Pac from its byte 0. The last choice byte
// says whether it is opened from memory or from a file.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "fuzz/block_requests.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/image_pac_input.h"
#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "ir_pcd/stream.h"

namespace {

// The bytes in this process's scratch file, opened for reading; 0 when that fails.
uint64_t openScratchFile(std::span<const uint8_t> bytes) {
  static const std::string path = [] {
    char name[] = "/tmp/ir_pcd_fuzz_image_pac.XXXXXX";
    const char *made = mkdtemp(name);
    if (made == nullptr) std::abort();
    return std::string(made) + "/image.pcd";
  }();
  FILE *out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) std::abort();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
  // An ioFile handle holds a stream; ioFileOpen itself would also print a notice each time.
  std::string name = path;
  return static_cast<uint64_t>(
      reinterpret_cast<uintptr_t>(qmxOpen(name.data(), nullptr, QMX_MODE_READ)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < ir::fuzz::kControlBytes) return -1;
  ir::fuzz::Choices choices(std::span<const uint8_t>(data, ir::fuzz::kControlBytes));
  const std::span<const uint8_t> pac(data + ir::fuzz::kControlBytes,
                                     size - ir::fuzz::kControlBytes);
  // The last choice byte reads the Image Pac from a file instead, through the sector buffer.
  const bool fromFile = (data[ir::fuzz::kFileChoice] & 1) != 0;

  PCDimageHandle image = nullptr;
  PCDmemDescriptor descriptor{};
  if (fromFile) {
    const uint64_t file = openScratchFile(pac);
    if (file == 0 || PCDopen(file, nullptr, &image) != pcdSuccess) return 0;
  } else {
    descriptor.data = pac.data();
    descriptor.length = static_cast<int32_t>(pac.size());
    if (PCDmemOpen(&descriptor, &image) != pcdSuccess) return 0;
  }

  PCDimageInfo info{};
  PCDreadImageInfo(image, &info);
  uint64_t mask = 0;
  uint16_t count = 0;
  PCDgetCount(image, &mask, &count);
  uint32_t orientation = 0;
  PCDgetRotation(image, &orientation);

  const uint32_t requests = 1 + choices.below(ir::fuzz::kMaxRequests);
  for (uint32_t i = 0; i < requests; ++i) ir::fuzz::fetchBlock(image, choices);
  if (fromFile) {
    PCDclose(image);
  } else {
    PCDrefClose(image);
  }
  return 0;
}
