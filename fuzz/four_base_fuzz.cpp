// 4Base: an Image Pac whose header and base images are the writer's and whose 4Base section
// (line pointers, Huffman table, residual rows) is fuzzed; rectangles are fetched at every
// resolution, 4Base and 16Base included.
//
// Input: kControlBytes of choices, then the bytes from the end of the Base image on.
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/block_requests.h"
#include "fuzz/four_base_input.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/image_pac_input.h"
#include "ir_pcd/pcd_image.h"

namespace {

// A whole 4Base picture takes longer than an input may under the sanitizers.
constexpr int64_t kMaxPixels = 512 * 512;

}  // namespace

// The fixed part of the Image Pac is written before the first input, whose time limit it would
// otherwise use up.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  ir::fuzz::fourBaseImagePac();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < ir::fuzz::kControlBytes) return -1;
  ir::fuzz::Choices choices(std::span<const uint8_t>(data, ir::fuzz::kControlBytes));
  const std::vector<uint8_t> &whole = ir::fuzz::fourBaseImagePac();
  std::vector<uint8_t> pac(
      whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(ir::fuzz::kFourBaseTailOffset));
  pac.insert(pac.end(), data + ir::fuzz::kControlBytes, data + size);

  PCDmemDescriptor descriptor{};
  descriptor.data = pac.data();
  descriptor.length = static_cast<int32_t>(pac.size());
  PCDimageHandle image = nullptr;
  if (PCDmemOpen(&descriptor, &image) != pcdSuccess) return 0;
  const uint32_t requests = 1 + choices.below(ir::fuzz::kMaxRequests);
  for (uint32_t i = 0; i < requests; ++i) ir::fuzz::fetchBlock(image, choices, kMaxPixels);
  PCDrefClose(image);
  return 0;
}
