// The writer's own model of the last 64Base level against what the toolkit builds from a set
// whose 64Base residuals are all zero, at every pixel of the whole picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "writer/sixty_four_base_prediction.h"
#include "writer/sixty_four_base_writer.h"

namespace ir::writer::test {
namespace {

namespace p = ir::writer::prediction;
constexpr int kW = kSixtyFourBaseWidth, kH = kSixtyFourBaseHeight;

// Widens before multiplying, so products such as at(y) * at(kW) are worked out in std::size_t and
// not in int.
std::size_t at(int v) { return static_cast<std::size_t>(v); }

// The whole picture at a resolution in format 12, one width x height plane after another.
std::vector<uint8_t> decodeWhole(const SixtyFourBaseSet &set, uint32_t resolution, int width,
                                 int height) {
  const PCDmemDescriptor descriptor = memoryDescriptor(set);
  PCDimageHandle image = nullptr;
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this function
  // has to return a vector.
  EXPECT_EQ(PCDmemOpen(&descriptor, &image), 0);
  const auto close = [](PCDimageHandle i) { PCDrefClose(i); };
  // Closes the handle when the function returns; unique_ptr does not call its deleter for a null
  // handle.
  const std::unique_ptr<std::remove_pointer_t<PCDimageHandle>, decltype(close)> owner(image, close);
  const std::size_t plane = at(width) * at(height);
  std::vector<uint8_t> out(3 * plane);
  EXPECT_EQ(PCDsetResolution(image, resolution), 0);
  EXPECT_EQ(PCDsetFormat(image, 12), 0);
  // Planes start `plane` bytes apart and samples lie one byte apart; with the row step of `width`
  // given to PCDgetBlock, sample (x, y) of component c is at c * plane + y * width + x, which is
  // how expectSamePlane reads it.
  EXPECT_EQ(PCDsetPlaneColumn(image, static_cast<int64_t>(plane), 1), 0);
  EXPECT_EQ(PCDgetBlock(image, nullptr, out.data(), width), 0);
  return out;
}

struct Fixture {
  SixtyFourBaseSet set;
  std::vector<uint8_t> sixtyFour, sixteen;
};

const Fixture &fixture() {
  // Built on first use and then shared by both tests, so the set is written once and decoded once
  // at each resolution.
  static const Fixture f = [] {
    Fixture out;
    SixtyFourBaseOptions options;
    // Zero residuals add nothing to the prediction, so what the toolkit decodes at 64Base is its
    // prediction itself and can be compared with the model value for value.
    options.zeroSixtyFourBaseResiduals = true;
    out.set = writeSixtyFourBaseSet(syntheticScene64Base(), options);
    out.sixtyFour = decodeWhole(out.set, 6, kW, kH);
    out.sixteen = decodeWhole(out.set, 5, kW / 2, kH / 2);
    return out;
  }();
  return f;
}

// Counts the differing pixels of one component and names the first, split by where they lie.
void expectSamePlane(const std::vector<uint8_t> &decoded, int component, const p::Plane &model,
                     const char *what) {
  const uint8_t *plane = decoded.data() + at(component) * at(kW) * at(kH);
  std::size_t inside = 0, lastRow = 0, lastColumn = 0;
  std::string first;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const int got = plane[at(y) * at(kW) + at(x)], want = model.at(x, y);
      if (got == want) continue;
      if (first.empty()) {
        std::ostringstream where;
        where << "(" << x << ", " << y << ") toolkit " << got << " model " << want;
        first = where.str();
      }
      // The row is tested first, so the bottom right corner counts as last row. No pixel is
      // counted twice, and the three counts add up to the number of differences.
      ++(y == kH - 1 ? lastRow : x == kW - 1 ? lastColumn : inside);
    }
  }
  EXPECT_EQ(inside + lastRow + lastColumn, 0u)
      << what << " component " << component << ": " << inside << " inside, " << lastRow
      << " in the last row, " << lastColumn << " in the last column; first at " << first;
}

void expectModelMatches(std::span<const uint8_t> luma, std::span<const uint8_t> c1,
                        std::span<const uint8_t> c2, const char *what) {
  const p::SixtyFourBasePrediction model = p::predictSixtyFourBase(luma, c1, c2, {}, {});
  const std::vector<uint8_t> &decoded = fixture().sixtyFour;
  expectSamePlane(decoded, 0, model.luma, what);
  expectSamePlane(decoded, 1, model.chroma1, what);
  expectSamePlane(decoded, 2, model.chroma2, what);
}

// Starts the model from the toolkit's own 16Base, so a difference here lies in the last prediction
// step. If this test passes and the next one fails, the writer's 16Base differs from the
// toolkit's.
TEST(SixtyFourBasePrediction, ModelFromTheToolkitsSixteenBaseEqualsItsSixtyFourBase) {
  const std::vector<uint8_t> &s = fixture().sixteen;
  const std::size_t plane = at(kW / 2) * at(kH / 2);
  const std::span<const uint8_t> all(s);
  expectModelMatches(all.subspan(0, plane), all.subspan(plane, plane),
                     all.subspan(2 * plane, plane), "from the toolkit's 16Base");
}

TEST(SixtyFourBasePrediction, ModelFromTheWritersSixteenBaseEqualsTheToolkitsSixtyFourBase) {
  const DecodedPlanes &e = fixture().set.lowerLevels.expected;
  // The sizes are checked first because the comparison covers kW x kH pixels, which needs input
  // planes of half that width and height.
  ASSERT_EQ(e.width, kW / 2);
  ASSERT_EQ(e.height, kH / 2);
  expectModelMatches(e.luma, e.chroma1, e.chroma2, "from the writer's 16Base");
}

}  // namespace
}  // namespace ir::writer::test
