/*
 * Checks the rectangle helpers: containment, rotation and mirroring in place, size conversion, and
 * the number of rows a buffer can hold. Rectangles are written top, left, bottom, right, while
 * sizes are given width first.
 */
#include <gtest/gtest.h>

#include "ir_pcd/pcd_image.h"

namespace {

// A failure is reported at these lines, not at the caller's, so the values printed have to
// identify the case.
void expectRect(const PCDrect &r, int16_t top, int16_t left, int16_t bottom, int16_t right) {
  EXPECT_EQ(r.top, top);
  EXPECT_EQ(r.left, left);
  EXPECT_EQ(r.bottom, bottom);
  EXPECT_EQ(r.right, right);
}

// Edges may coincide with those of the outer rectangle and an empty rectangle counts as contained,
// but an inverted or negative one does not.
TEST(RectContains, NeedsNonNegativeOrderedValuesInsideOuter) {
  const PCDrect outer{0, 0, 512, 768};
  const struct {
    PCDrect inner;
    uint8_t contained;
  } cases[] = {
      {{0, 0, 512, 768}, 1}, {{0, 700, 10, 769}, 0},    {{10, 10, 10, 10}, 1},
      {{-1, 0, 10, 10}, 0},  {{0, 20, 10, 10}, 0},      {{20, 0, 10, 10}, 0},
      {{0, 0, 513, 10}, 0},  {{100, 200, 300, 400}, 1},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(PCDrectContains(&outer, &c.inner), c.contained)
        << c.inner.top << "," << c.inner.left << "," << c.inner.bottom << "," << c.inner.right;
  }
  const PCDrect shifted{10, 10, 100, 100};
  const PCDrect corner{0, 0, 5, 5};
  EXPECT_EQ(PCDrectContains(&shifted, &corner), 0);
  EXPECT_EQ(PCDrectContains(nullptr, &corner), 0);
}

TEST(RectMapping, RotatesAndMirrorsWithinAnExtent) {
  PCDrect r{0, 10, 20, 30};
  // The old left and right become top and bottom, and the new left and right are 768 - 20 = 748
  // and 768 - 0 = 768.
  EXPECT_EQ(PCDrectRotate(&r, 768), &r);
  expectRect(r, 10, 748, 30, 768);

  r = PCDrect{5, 10, 20, 30};
  // The vertical mirror swaps left and right about the extent: 100 - 30 = 70 and 100 - 10 = 90.
  // The horizontal one below changes top and bottom.
  EXPECT_EQ(PCDrectVertMirror(&r, 100), &r);
  expectRect(r, 5, 70, 20, 90);
  EXPECT_EQ(PCDrectHorizMirror(&r, 50), &r);
  expectRect(r, 30, 70, 45, 90);

  // Four turns within a square bring the rectangle back.
  r = PCDrect{1, 2, 30, 40};
  for (int i = 0; i < 4; ++i) PCDrectRotate(&r, 64);
  expectRect(r, 1, 2, 30, 40);
  EXPECT_EQ(PCDrectRotate(nullptr, 1), nullptr);
}

TEST(RectSize, ReportsAbsoluteExtentsAndBuildsFromThem) {
  const PCDrect inverted{50, 40, 10, 0};
  int32_t w = -1, h = -1;
  PCDrectGetSize(&inverted, &w, &h);
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 40);
  // The sizes still hold 40 from the call above, so the zeros must have been written.
  PCDrectGetSize(nullptr, &w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);

  PCDrect r{9, 9, 9, 9};
  PCDrectSetBySize(768, 512, &r);
  expectRect(r, 0, 0, 512, 768);
  PCDrectSetBySize(1, 1, nullptr);
}

// The result is the smaller of the rectangle's height and size / (width * bytes per pixel). For
// 768 pixels of 3 bytes a row takes 2304, and 32700 holds 14 of them.
TEST(BufRows, CountsWholeRowsThatFit) {
  const struct {
    PCDrect rect;
    int16_t bytesPerPixel;
    int64_t size;
    int64_t rows;
  } cases[] = {
      {{0, 0, 10, 10}, 3, 600, 10},  // 20 would fit; the rectangle has 10
      {{0, 0, 10, 10}, 3, 150, 5},      {{0, 0, 10, 10}, 3, 29, 0},
      {{0, 0, 512, 768}, 3, 32700, 14}, {{0, 5, 10, 5}, 3, 600, 0},  // empty width
      {{0, 9, 10, 5}, 3, 600, 0},                                    // inverted width
      {{0, 0, 10, 10}, 0, 600, 0},                                   // no bytes per pixel
      {{0, 0, 10, 10}, -3, 600, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(PCDbufrows(&c.rect, c.bytesPerPixel, c.size), c.rows)
        << c.rect.left << ".." << c.rect.right << " bpp " << c.bytesPerPixel << " size " << c.size;
  }
  EXPECT_EQ(PCDbufrows(nullptr, 3, 600), 0);
}

}  // namespace
