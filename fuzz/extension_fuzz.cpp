// An Image Pac with a fuzzed extension file set: open it from memory with the files listed,
// read the descriptions of two classes, add one class's residuals to a rectangle, and ask for
// a block at the chosen resolution.
//
// The Image Pac itself is the writer's header sector; the files come from the input.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "fuzz/extension_input.h"
#include "fuzz/fuzz_support.h"
#include "ir_pcd/pcd_extension.h"
#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "writer/image_pac_writer.h"

namespace {

namespace choice = ir::fuzz::extension_choice;

const std::vector<uint8_t> &headerOnlyImagePac() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> pac = ir::writer::writeSampleImagePac();
    pac.resize(2 * ir::writer::kSectorBytes);
    return pac;
  }();
  return bytes;
}

int16_t word(std::span<const uint8_t> choices, size_t at) {
  return static_cast<int16_t>(choices[at] | choices[at + 1] << 8);
}

// Lists the input's files in the descriptor; their bytes are kept in blocks.
void listFiles(ir::fuzz::Choices &input, PCDmemDescriptor &descriptor,
               std::deque<std::vector<uint8_t>> &blocks) {
  while (!input.rest().empty() && descriptor.file_count < PCD_MAX_MEM_FILES) {
    PCDmemFile &file = descriptor.files[descriptor.file_count++];
    file.kind = input.byte() % 3;
    file.file_class = input.byte();
    const std::string name = input.text(sizeof file.name - 1);
    std::memcpy(file.name, name.data(), name.size());
    const size_t size = std::min<size_t>(input.word(), input.rest().size());
    const std::span<const uint8_t> bytes = input.rest().first(size);
    for (size_t i = 0; i < size; ++i) input.byte();
    // A listed file always has a block: a null one would mean "open the path".
    blocks.emplace_back(bytes.begin(), bytes.end());
    blocks.back().reserve(1);
    file.data = blocks.back().data();
    file.size = static_cast<int32_t>(size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < ir::fuzz::kExtensionChoiceBytes) return -1;
  const std::span<const uint8_t> choices(data, ir::fuzz::kExtensionChoiceBytes);
  ir::fuzz::Choices input(
      std::span<const uint8_t>(data, size).subspan(ir::fuzz::kExtensionChoiceBytes));

  const std::vector<uint8_t> &pac = headerOnlyImagePac();
  PCDmemDescriptor descriptor{};
  descriptor.data = pac.data();
  descriptor.length = static_cast<int32_t>(pac.size());
  std::deque<std::vector<uint8_t>> blocks;
  listFiles(input, descriptor, blocks);
  if (descriptor.file_count == 0) return 0;

  PCDimageHandle image = nullptr;
  if (PCDmemOpen(&descriptor, &image) != pcdSuccess) return 0;
  PCDsetResolution(image, choices[choice::kResolution] % 7);
  const uint32_t readClass = choices[choice::kClass] % 8;
  PCDIPEopen(image, readClass);
  PCDIPEopen(image, choices[choice::kSecondClass] % 8);

  // Only the rectangle's pixels may be touched: the buffer ends with its last pixel.
  const int16_t top = word(choices, choice::kTop), left = word(choices, choice::kLeft);
  const int height = choices[choice::kHeight] % 64, width = choices[choice::kWidth] % 64;
  const PCDrect rect{top, left, static_cast<int16_t>(top + height),
                     static_cast<int16_t>(left + width)};
  const int64_t pixelStep = 1 + choices[choice::kPixelStep] % 4;
  const int64_t rowStep = width * pixelStep + choices[choice::kRowPadding] % 8;
  const int64_t bytes =
      height == 0 || width == 0 ? 1 : (height - 1) * rowStep + (width - 1) * pixelStep + 1;
  std::vector<uint8_t> plane(static_cast<size_t>(bytes), 0x80);
  PCDReadIPE(image, &rect, plane.data(), pixelStep, rowStep,
             static_cast<int16_t>(choices[choice::kComponent] % 4), readClass);

  // A block at the chosen resolution, which decides from the extension what it can deliver.
  const PCDrect small{0, 0, 8, 8};
  std::vector<uint8_t> block(8 * 8 * 3);
  PCDsetFormat(image, pcdFormatYCC);
  PCDgetBlock(image, &small, block.data(), 8 * 3);
  PCDrefClose(image);
  return 0;
}
