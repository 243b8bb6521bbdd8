// A 64Base picture, Image Pac and extension set from the input, opened from memory: the whole
// picture in the chosen format, transform and sharpening, then the same picture walked in
// full-width strips from the top as an import reads it (interrupted by a rectangle on its own,
// or stopped and closed in the middle), and a rectangle after the walk. Every strip and
// rectangle must equal its part of the whole picture.
//
// Input: see fuzz/sixty_four_base_input.h.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "fuzz/block_requests.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/sixty_four_base_input.h"
#include "ir_pcd/pcd_colour.h"
#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"

namespace {

namespace choice = ir::fuzz::walk_choice;

// A whole 64Base picture in three components is 72 MiB.
constexpr int64_t kMaxPictureBytes = int64_t{80} << 20;

uint32_t le32(ir::fuzz::Choices &input) {
  const uint32_t low = input.word();
  return low | uint32_t{input.word()} << 16;
}

uint16_t word(std::span<const uint8_t> control, size_t at) {
  return static_cast<uint16_t>(control[at] | control[at + 1] << 8);
}

// Takes up to n bytes off the front of the input.
std::span<const uint8_t> take(ir::fuzz::Choices &input, size_t n) {
  const std::span<const uint8_t> bytes = input.rest().first(std::min(n, input.rest().size()));
  for (size_t i = 0; i < bytes.size(); ++i) input.byte();
  return bytes;
}

// Lists the input's extension files in the descriptor; their bytes are kept in blocks.
void listFiles(ir::fuzz::Choices &input, PCDmemDescriptor &descriptor,
               std::deque<std::vector<uint8_t>> &blocks) {
  while (!input.rest().empty() && descriptor.file_count < PCD_MAX_MEM_FILES) {
    PCDmemFile &file = descriptor.files[descriptor.file_count++];
    file.kind = input.byte() % 3;
    file.file_class = input.byte();
    const std::string name = input.text(sizeof file.name - 1);
    std::memcpy(file.name, name.data(), name.size());
    const std::span<const uint8_t> bytes = take(input, le32(input));
    // A listed file always has a block: a null one would mean "open the path".
    blocks.emplace_back(bytes.begin(), bytes.end());
    blocks.back().reserve(1);
    file.data = blocks.back().data();
    file.size = static_cast<int32_t>(bytes.size());
  }
}

// A rectangle inside the picture from four choice bytes (255ths of its height and width).
PCDrect inside(std::span<const uint8_t> control, size_t at, const PCDrect &whole) {
  const auto within = [&](int16_t extent, size_t i) {
    return static_cast<int16_t>(extent * control[at + i] / 255);
  };
  int16_t top = within(whole.bottom, 0), bottom = within(whole.bottom, 1);
  int16_t left = within(whole.right, 2), right = within(whole.right, 3);
  if (top > bottom) std::swap(top, bottom);
  if (left > right) std::swap(left, right);
  return {top, left, bottom, right};
}

// The settings every request of the input shares, and the whole picture in them.
struct Picture {
  PCDrect whole{};
  uint32_t format = 0;
  int64_t rowBytes = 0, bytesPerPixel = 0;
  std::vector<uint8_t> pixels;
};

// Fetches the rectangle on its own in the picture's settings; compared with the whole picture
// when it is delivered.
void checkRectangle(PCDimageHandle image, const Picture &picture, const PCDrect &rect) {
  if (rect.top >= rect.bottom || rect.left >= rect.right) return;
  const int64_t rowBytes = int64_t{rect.right - rect.left} * picture.bytesPerPixel;
  std::vector<uint8_t> block(static_cast<size_t>(rowBytes * (rect.bottom - rect.top)));
  if (PCDgetBlock(image, &rect, block.data(), rowBytes) != pcdSuccess) return;
  ir::fuzz::expectSameAsWhole(picture.pixels, picture.rowBytes, picture.bytesPerPixel, rect, block,
                              rowBytes);
}

// The interruption: a rectangle in the walk's settings, compared; or one in another format,
// after which the walk's format is set again.
void interrupt(PCDimageHandle image, const Picture &picture, std::span<const uint8_t> control) {
  const PCDrect rect = inside(control, choice::kInterruption, picture.whole);
  if ((control[choice::kSwitches] & 8) == 0) {
    checkRectangle(image, picture, rect);
    return;
  }
  const uint32_t other = pcdFormatLuma + (picture.format - pcdFormatLuma + 1) % 3;
  PCDsetFormat(image, other);
  const int64_t components = other == pcdFormatLuma ? 1 : 3;
  const int64_t rowBytes = int64_t{rect.right - rect.left} * components;
  std::vector<uint8_t> block(
      static_cast<size_t>(std::max<int64_t>(rowBytes * (rect.bottom - rect.top), 1)));
  PCDgetBlock(image, &rect, block.data(), rowBytes);
  PCDsetFormat(image, picture.format);
}

void walkAndCompare(PCDimageHandle image, std::span<const uint8_t> control) {
  const uint8_t r = control[choice::kResolution] % 8;
  const uint32_t resolution = r < 6 ? 6 : 4 + (7 - r);
  Picture picture;
  picture.format = pcdFormatLuma + control[choice::kFormat] % 3;
  const uint8_t switches = control[choice::kSwitches];
  if (PCDsetResolution(image, resolution) != pcdSuccess ||
      PCDsetFormat(image, picture.format) != pcdSuccess ||
      PCDsetTransform(image, control[choice::kTransform] % 8) != pcdSuccess ||
      PCDsetSharpen(image, switches & 1) != pcdSuccess ||
      PCDsetFullChroma(image, (switches >> 2) & 1) != pcdSuccess)
    return;
  if ((switches & 2) != 0) {
    int16_t filter[4];
    for (size_t i = 0; i < 4; ++i)
      filter[i] = static_cast<int16_t>(word(control, choice::kFilter + 2 * i));
    PCDsetSharpenFilter(image, filter);  // a divisor of 0 keeps the default
  }
  if (PCDgetSize(image, &picture.whole) != pcdSuccess) return;
  picture.bytesPerPixel = picture.format == pcdFormatLuma ? 1 : 3;
  picture.pixels =
      ir::fuzz::fetchWhole(image, picture.whole, INT64_MAX, kMaxPictureBytes, picture.bytesPerPixel,
                           1, picture.bytesPerPixel, picture.rowBytes);
  if (picture.pixels.empty()) return;

  const int64_t height = std::max<uint16_t>(word(control, choice::kStripHeight), 1);
  const uint16_t interruptAfter = word(control, choice::kInterruptAfter);
  const uint16_t stopAfter = word(control, choice::kStopAfter);
  int withoutWalk = 0;
  uint32_t strips = 0;
  for (int64_t top = 0; top < picture.whole.bottom; top += height, ++strips) {
    if (strips == interruptAfter) interrupt(image, picture, control);
    // Closed in the middle of the walk: what it holds must be freed with the image.
    if (stopAfter != 0 && strips == stopAfter) return;
    if (!ir::fuzz::checkStrip(image, picture.whole, picture.pixels, picture.rowBytes, top, height))
      return;
    if (!ir::fuzz::walkGoesOn(image, resolution, withoutWalk)) return;
  }
  checkRectangle(image, picture, inside(control, choice::kRectangleAfter, picture.whole));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < ir::fuzz::kWalkControlBytes) return -1;
  const std::span<const uint8_t> control(data, ir::fuzz::kWalkControlBytes);
  ir::fuzz::Choices input(
      std::span<const uint8_t>(data, size).subspan(ir::fuzz::kWalkControlBytes));
  const std::span<const uint8_t> pacBytes = take(input, le32(input));
  // The Image Pac in a block of its own, so that a read past its end is caught.
  const std::vector<uint8_t> pac(pacBytes.begin(), pacBytes.end());
  PCDmemDescriptor descriptor{};
  descriptor.data = pac.data();
  descriptor.length = static_cast<int32_t>(pac.size());
  std::deque<std::vector<uint8_t>> blocks;
  listFiles(input, descriptor, blocks);

  PCDimageHandle image = nullptr;
  if (PCDmemOpen(&descriptor, &image) != pcdSuccess) return 0;
  walkAndCompare(image, control);
  PCDrefClose(image);
  return 0;
}
