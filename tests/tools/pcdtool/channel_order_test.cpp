#include "tools/pcdtool/channel_order.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace ir::pcdtool {
namespace {

// Every length around the 48-byte steps of the shuffled path and its 16-byte blocks, including
// lengths that end inside a pixel, at every start offset within a 16-byte block.
TEST(ChannelOrder, SwapsLikeTheScalarReferenceAtEveryLengthAndOffset) {
  for (std::size_t offset = 0; offset < 16; ++offset) {
    for (std::size_t size = 0; size <= 100; ++size) {
      std::vector<uint8_t> fast(offset + size + 16);
      for (std::size_t i = 0; i < fast.size(); ++i) fast[i] = static_cast<uint8_t>(i * 7 + 1);
      std::vector<uint8_t> reference = fast;
      blueGreenRedToRgb(std::span(fast).subspan(offset, size));
      blueGreenRedToRgbScalar(std::span(reference).subspan(offset, size));
      ASSERT_EQ(fast, reference) << "offset " << offset << ", " << size << " bytes";
    }
  }
}

TEST(ChannelOrder, PutsRedFirstAndLeavesAPartialPixel) {
  std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8};
  blueGreenRedToRgbScalar(pixels);
  EXPECT_EQ(pixels, (std::vector<uint8_t>{3, 2, 1, 6, 5, 4, 7, 8}));
  std::vector<uint8_t> row(3072 * 3);
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i % 3);
  blueGreenRedToRgb(row);
  for (std::size_t i = 0; i < row.size(); ++i) ASSERT_EQ(row[i], 2 - i % 3) << i;
}

// Every pixel count around the 16-pixel steps of the shuffled path, from every start offset
// within a 16-byte block; the planes' neighbours stay untouched.
TEST(ChannelOrder, PartsPlanesLikeTheScalarReferenceAtEveryCountAndOffset) {
  for (std::size_t offset = 0; offset < 16; ++offset) {
    for (std::size_t count = 0; count <= 50; ++count) {
      std::vector<uint8_t> pixels(offset + count * 3);
      for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + 1);
      // Three planes with a guard byte after each.
      std::vector<uint8_t> fast(3 * (count + 1), 0xEE), reference = fast;
      const uint8_t *source = pixels.data() + offset;
      partIntoPlanes(source, count, fast.data(), fast.data() + count + 1,
                     fast.data() + 2 * (count + 1));
      partIntoPlanesScalar(source, count, reference.data(), reference.data() + count + 1,
                           reference.data() + 2 * (count + 1));
      ASSERT_EQ(fast, reference) << "offset " << offset << ", " << count << " pixels";
    }
  }
  const std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6};
  std::vector<uint8_t> planes(6);
  partIntoPlanesScalar(pixels.data(), 2, planes.data(), planes.data() + 2, planes.data() + 4);
  EXPECT_EQ(planes, (std::vector<uint8_t>{1, 4, 2, 5, 3, 6}));
}

}  // namespace
}  // namespace ir::pcdtool
