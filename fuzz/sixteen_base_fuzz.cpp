// 16Base: an Image Pac whose header, base images and 4Base section are the writer's and whose
// 16Base section (line pointers, Huffman tables, residual rows) is fuzzed; small rectangles are
// fetched at 16Base, where each row decoded costs most.
//
// Input: kSixteenBaseControlBytes of choices, then the bytes from the 16Base section on.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/sixteen_base_input.h"
#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"

namespace {

constexpr uint32_t kSixteenBase = 5;
constexpr uint32_t kMaxRequests = 4;
// Small blocks: a 16Base block costs milliseconds under the sanitizers.
constexpr int16_t kMaxSide = 48;

void fetchSmallBlock(PCDimageHandle image, ir::fuzz::Choices &choices) {
  PCDsetResolution(image, kSixteenBase);
  PCDsetFormat(image, pcdFormatLuma + choices.below(3));
  PCDsetTransform(image, choices.below(8));
  const uint8_t switches = choices.byte();
  PCDsetSharpen(image, switches & 1);
  PCDsetFullChroma(image, (switches >> 1) & 1);

  PCDrect whole{};
  if (PCDgetSize(image, &whole) != pcdSuccess || whole.bottom <= 0 || whole.right <= 0) return;
  const auto top = static_cast<int16_t>(choices.word() % whole.bottom);
  const auto left = static_cast<int16_t>(choices.word() % whole.right);
  const auto height = static_cast<int16_t>(1 + choices.byte() % kMaxSide);
  const auto width = static_cast<int16_t>(1 + choices.byte() % kMaxSide);
  // Some rectangles reach past the picture's edge.
  PCDrect rect{top, left, static_cast<int16_t>(top + height), static_cast<int16_t>(left + width)};
  if ((switches & 4) == 0) {
    rect.bottom = std::min(rect.bottom, whole.bottom);
    rect.right = std::min(rect.right, whole.right);
  }
  int64_t rowBytes = 0;
  if (PCDgetBytesPerRow(image, width, &rowBytes) != pcdSuccess || rowBytes <= 0) return;
  // Exactly the bytes the rectangle needs, so that a write past them is caught.
  std::vector<uint8_t> buffer(static_cast<size_t>(rowBytes * height));
  PCDgetBlock(image, &rect, buffer.data(), rowBytes);
}

}  // namespace

// The fixed part of the Image Pac is written before the first input, whose time limit it would
// otherwise use up.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  ir::fuzz::sixteenBaseImagePac();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < ir::fuzz::kSixteenBaseControlBytes) return -1;
  ir::fuzz::Choices choices(std::span<const uint8_t>(data, ir::fuzz::kSixteenBaseControlBytes));
  const ir::fuzz::SixteenBaseFile &file = ir::fuzz::sixteenBaseImagePac();
  std::vector<uint8_t> pac(file.bytes.begin(),
                           file.bytes.begin() + static_cast<std::ptrdiff_t>(file.sectionOffset));
  pac.insert(pac.end(), data + ir::fuzz::kSixteenBaseControlBytes, data + size);

  PCDmemDescriptor descriptor{};
  descriptor.data = pac.data();
  descriptor.length = static_cast<int32_t>(pac.size());
  PCDimageHandle image = nullptr;
  if (PCDmemOpen(&descriptor, &image) != pcdSuccess) return 0;
  const uint32_t requests = 1 + choices.below(kMaxRequests);
  for (uint32_t i = 0; i < requests; ++i) fetchSmallBlock(image, choices);
  PCDrefClose(image);
  return 0;
}
