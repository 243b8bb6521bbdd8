#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "pcd/access/higher_resolution_assembly.h"
#include "pcd/core/image_record.h"
#include "pcd/core/toolkit_state.h"
#include "tests/pcd/access/assembly_reference.h"
#include "tests/pcd/access/pipeline_fixture.h"

namespace {

using namespace ir::pcd::test;

constexpr uint8_t kUntouched = 0xA5;

// ---- Placing one Base row on the block's grid ----

struct SpreadCase {
  bool chroma;
  int16_t left, right, f;
  std::vector<std::pair<int, int>> written;  // column, source index; every other column untouched
};

TEST(SpreadRow, PlacesSamplesOnTheGridAndRepeatsThemAtTheEdges) {
  std::vector<uint8_t> source(768);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + 3);
  const SpreadCase cases[] = {
      {false, 0, 8, 2, {{0, 0}, {2, 1}, {4, 2}, {6, 3}, {7, 4}}},
      {false, 3, 9, 2, {{3, 1}, {4, 2}, {6, 3}, {8, 4}}},
      {false, 5, 11, 4, {{5, 1}, {6, 1}, {7, 1}, {8, 2}, {9, 3}, {10, 3}}},
      {false, 16, 33, 8, {{16, 2}, {24, 3}, {32, 4}}},
      // The row's end: the column after the last sample repeats the last sample.
      {false, 1530, 1536, 2, {{1530, 765}, {1532, 766}, {1534, 767}, {1535, 767}}},
      {true, 1, 10, 2, {{1, 0}, {2, 0}, {3, 0}, {4, 1}, {8, 2}, {9, 3}}},
      {true,
       3064,
       3072,
       4,
       {{3064, 383},
        {3065, 383},
        {3066, 383},
        {3067, 383},
        {3068, 383},
        {3069, 383},
        {3070, 383},
        {3071, 383}}},
      {false, 9, 9, 2, {}},
      {false, 9, 4, 2, {}},
  };
  for (const SpreadCase &c : cases) {
    const int width = std::max(c.right - c.left, 0);
    // Written backwards through a negative step, as a mirrored block is.
    std::vector<uint8_t> row(static_cast<size_t>(width) + 2, kUntouched);
    uint8_t *columnLeft = row.data() + width;
    if (c.chroma) {
      pcdSpreadChromaRow(source.data(), columnLeft, -1, c.left, c.right, c.f);
    } else {
      pcdSpreadLumaRow(source.data(), columnLeft, -1, c.left, c.right, c.f);
    }
    std::vector<int> expected(row.size(), kUntouched);
    for (const auto &[column, index] : c.written) {
      expected[static_cast<size_t>(width - (column - c.left))] = source[static_cast<size_t>(index)];
    }
    for (size_t i = 0; i < row.size(); ++i) {
      EXPECT_EQ(row[i], expected[i]) << c.left << "-" << c.right << " f " << c.f << " byte " << i;
    }
  }
}

// ---- Building a block up to the 4Base level ----

// The Base image of the pattern Image Pac brought to the 4Base level.
struct FourBaseLevel {
  Plane baseLuma{768, 512, basePlanes().luma};
  Plane luma = doubled(baseLuma);
  Plane chroma1 = quadrupled(Plane(384, 256, basePlanes().chroma1));
  Plane chroma2 = quadrupled(Plane(384, 256, basePlanes().chroma2));
};

const FourBaseLevel &fourBaseLevel() {
  static const FourBaseLevel level;
  return level;
}

// The 4Base-level row (column) that block row (column) v shows or stands in for: its own on the
// grid; at the block's first one the grid position at or before it; at the last one the grid
// position after it (the last at the image's edge); -1 for positions left to a finer level.
int levelIndex(int v, int first, int last, int h, int count) {
  if (v % h == 0) return v / h;
  if (v == first) return v / h;
  if (v == last) return std::min(v / h + 1, count - 1);
  return -1;
}

struct Block {
  PCDrect stored{};
  std::vector<uint8_t> buffer;
  int64_t start = 0, columnStep = 0, rowStep = 0, planeOffset = 1;
  uint8_t at(int y, int x, int k) const {
    return buffer[static_cast<size_t>(start + (y - stored.top) * rowStep +
                                      (x - stored.left) * columnStep + k * planeOffset)];
  }
};

// Sets the image up as the block pipeline does for the output rectangle and builds it.
PCDstatus build(PCDimageHandle h, uint32_t resolution, uint32_t transform, uint32_t format,
                const PCDrect &output, Block &block, int16_t f = 0) {
  PCDimage &record = **h;
  record.resolution = resolution;
  record.transform = transform;
  record.format = format;
  record.columnStride = format == pcdFormatLuma ? 1 : 3;
  record.planeOffset = 1;
  const int64_t rows = output.bottom - output.top, columns = output.right - output.left;
  const int64_t rowBytes = columns * record.columnStride;
  block.buffer.assign(static_cast<size_t>(rows * rowBytes), kUntouched);
  block.stored = output;
  PCDcalcInputXform(transform, resolution, record.columnStride, &block.stored, rowBytes,
                    &block.start, &block.columnStep, &block.rowStep);
  record.inputRect = block.stored;
  record.outputStart = block.start;
  record.inputColumnStep = block.columnStep;
  record.inputRowStep = block.rowStep;
  if (f == 0) f = static_cast<int16_t>(1 << (resolution - 3));
  return pcdBuildFromBase(h, block.buffer.data() + block.start, f);
}

// Compares every pixel of the block that shows a 4Base-level position with the reference.
void expectFourBaseLevel(const Block &b, uint32_t resolution, bool lumaOnly) {
  const FourBaseLevel &level = fourBaseLevel();
  const int h = 1 << (resolution - 4);
  const PCDrect &s = b.stored;
  int mismatches = 0;
  for (int y = s.top; y < s.bottom; ++y) {
    const int Y = levelIndex(y, s.top, s.bottom - 1, h, 1024);
    if (Y < 0) continue;
    for (int x = s.left; x < s.right; ++x) {
      const int X = levelIndex(x, s.left, s.right - 1, h, 1536);
      if (X < 0) continue;
      int luma = level.luma.at(X, Y);
      // A 16Base block starting at a column 3 mod 4 computes its first column of every midpoint
      // row as a mean of four without the rounding term.
      if (resolution == pcd16Base && x == s.left && s.left % 4 == 3 && Y % 2 == 1) {
        const Plane &p = level.baseLuma;
        const int i = Y / 2, j = X / 2;
        luma = (p.at(j, i) + p.at(j, i + 1) + p.at(j + 1, i) + p.at(j + 1, i + 1)) >> 2;
      }
      int expected[3] = {luma, level.chroma1.at(X, Y), level.chroma2.at(X, Y)};
      for (int k = 0; k < (lumaOnly ? 1 : 3); ++k) {
        if (b.at(y, x, k) != expected[k] && ++mismatches <= 5) {
          ADD_FAILURE() << "resolution " << resolution << " block " << s.top << "," << s.left << ","
                        << s.bottom << "," << s.right << " pixel " << y << "," << x << " component "
                        << k << ": " << int{b.at(y, x, k)} << " != " << expected[k];
        }
      }
    }
  }
}

TEST(ResolutionBuilder, WholeFourBaseImageIsTheBaseImageEnlarged) {
  OpenImage image(patternImagePac(), false);
  ASSERT_NE(image.handle(), nullptr);
  Block b;
  // Reads all 256 pairs and no further: the file ends right after the last one.
  ASSERT_EQ(build(image.handle(), pcd4Base, 0, pcdFormatYCC, {0, 0, 1024, 1536}, b), 0);
  expectFourBaseLevel(b, pcd4Base, false);
}

TEST(ResolutionBuilder, EveryBlockEdgePhaseGivesTheValuesOfTheWholeImage) {
  OpenImage image(patternImagePac(), false);
  PCDimageHandle h = image.handle();
  ASSERT_NE(h, nullptr);
  // Every top and left residue modulo the chroma group 2f, and every number of rows after the
  // last group, at each factor; a few blocks in rotated and mirrored placements and at the
  // image's far edges.
  for (uint32_t r = pcd4Base; r <= pcd64Base; ++r) {
    const int g = 2 << (r - 3);
    for (int top = 0; top < g; ++top) {
      for (int extra = 0; extra < g; ++extra) {
        const int left = (top * 5 + extra) % g + g;
        const PCDrect rect{static_cast<int16_t>(top + g), static_cast<int16_t>(left),
                           static_cast<int16_t>(top + 2 * g + extra),
                           static_cast<int16_t>(left + g + (extra * 3) % g)};
        Block b;
        ASSERT_EQ(build(h, r, 0, pcdFormatYCC, rect, b), 0);
        expectFourBaseLevel(b, r, false);
      }
    }
  }
  struct Case {
    uint32_t resolution, transform, format;
    PCDrect output;
  };
  const Case cases[] = {
      {pcd4Base, 3, pcdFormatYCC, {1, 1, 13, 17}},
      {pcd4Base, 0, pcdFormatYCC, {1015, 1527, 1024, 1536}},
      {pcd4Base, 5, pcdFormatLuma, {3, 7, 29, 20}},
      {pcd16Base, 6, pcdFormatYCC, {3050, 2030, 3072, 2048}},
      {pcd16Base, 0, pcdFormatYCC, {2037, 3049, 2048, 3072}},
      {pcd16Base, 1, pcdFormatLuma, {0, 0, 9, 3072}},
      {pcd64Base, 4, pcdFormatYCC, {6127, 4079, 6144, 4096}},
      {pcd64Base, 0, pcdFormatYCC, {4071, 6117, 4096, 6144}},
      {pcd64Base, 7, pcdFormatLuma, {21, 37, 60, 90}},
  };
  for (const Case &c : cases) {
    Block b;
    ASSERT_EQ(build(h, c.resolution, c.transform, c.format, c.output, b), 0);
    expectFourBaseLevel(b, c.resolution, c.format == pcdFormatLuma);
  }
}

TEST(ResolutionBuilder, BlockStartingAtRowSixUsesTheSecondPair) {
  // Rows 6 and 7 come from Base row 3 and the chroma of pair 1; row 8 from pair 2.
  OpenImage image(patternImagePac(), false);
  Block b;
  ASSERT_EQ(build(image.handle(), pcd4Base, 0, pcdFormatYCC, {6, 0, 12, 8}, b), 0);
  const auto &base = basePlanes();
  for (int x = 0; x < 8; x += 2) {
    EXPECT_EQ(b.at(6, x, 0), base.luma[static_cast<size_t>(3 * 768 + x / 2)]) << x;
    EXPECT_EQ(b.at(8, x, 0), base.luma[static_cast<size_t>(4 * 768 + x / 2)]) << x;
  }
  EXPECT_EQ(b.at(8, 0, 1), base.chroma1[static_cast<size_t>(2 * 384)]);
  EXPECT_EQ(b.at(8, 0, 2), base.chroma2[static_cast<size_t>(2 * 384)]);
}

TEST(ResolutionBuilderFailures, RefusesBlocksItCannotBuildAndReportsReadsAndAborts) {
  OpenImage image(patternImagePac(), false);
  PCDimageHandle h = image.handle();
  ASSERT_NE(h, nullptr);
  Block b;
  // A factor that is not the resolution's, blocks below 2f in either direction, outside the
  // image or at a base resolution: nothing is read or written.
  EXPECT_EQ(build(h, pcd4Base, 0, pcdFormatYCC, {0, 0, 8, 8}, b, 4), pcdBadParameter);
  EXPECT_EQ(build(h, pcd16Base, 0, pcdFormatYCC, {0, 0, 7, 8}, b), pcdBadParameter);
  EXPECT_EQ(build(h, pcd16Base, 0, pcdFormatYCC, {0, 0, 8, 7}, b), pcdBadParameter);
  EXPECT_TRUE(
      std::all_of(b.buffer.begin(), b.buffer.end(), [](uint8_t v) { return v == kUntouched; }));
  (*h)->resolution = pcd4Base;
  (*h)->inputRect = {1020, 0, 1028, 8};
  EXPECT_EQ(pcdBuildFromBase(h, b.buffer.data(), 2), pcdBadParameter);
  (*h)->inputRect = {0, 0, 8, 8};
  EXPECT_EQ(pcdBuildFromBase(h, nullptr, 2), pcdBadParameter);
  EXPECT_EQ(pcdBuildFromBase(nullptr, b.buffer.data(), 2), pcdBadParameter);
  (*h)->resolution = pcdBase;
  EXPECT_EQ(pcdBuildFromBase(h, b.buffer.data(), 2), pcdBadParameter);

  // The abort callback is asked in the main row loop.
  struct Abort {
    static uint8_t always(void *) { return 1; }
  };
  ASSERT_EQ(PCDsetAbort(h, &Abort::always, nullptr), 0);
  ir::pcd::toolkitState.pcdLastTime = 0;
  EXPECT_EQ(build(h, pcd4Base, 0, pcdFormatYCC, {0, 0, 64, 64}, b), pcdAborted);
  ASSERT_EQ(PCDsetAbort(h, nullptr, nullptr), 0);

  // A file that ends inside the Base image: the read's status, and the raw buffer is freed.
  Bytes cut = patternImagePac();
  cut.resize(196608 + 100 * 2304);
  OpenImage truncated(cut, false);
  ASSERT_NE(truncated.handle(), nullptr);
  EXPECT_EQ(build(truncated.handle(), pcd4Base, 0, pcdFormatLuma, {0, 0, 1024, 16}, b),
            pcdReadFailed);
}

// ---- Widening blocks smaller than the kernels need ----

}  // namespace
