/*
 * Checks row sharpening, where each inner pixel becomes a weighted sum of itself and its two
 * neighbours divided by a fourth word, and the two end pixels stay as they are. Rows go through
 * PCDsharpen or straight through SharpenFilter, and the results are compared with literal bytes or
 * with referenceSharpen, a plain scalar model. The filter lives in the image's record, so a test
 * that wants other weights sets them on its image before sharpening.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "ir_pcd/pcd_colour.h"
#include "pcd/colour/colour_fixtures.h"
#include "pcd/colour/sharpen.h"

namespace ir::pcd {
namespace {

using test::ColourImage;

// Sharpens one row of luma bytes laid out with a pixel step of 1.
std::vector<uint8_t> sharpened(ColourImage &image, std::vector<uint8_t> row) {
  // The first and third fields bound the rows, the second and fourth the columns, with the ends
  // exclusive. The cast limits a row to 32767 bytes.
  const PCDrect rect{0, 0, 1, static_cast<int16_t>(row.size())};
  EXPECT_EQ(PCDsharpen(image.handle(), row.data(), &rect, 1, static_cast<int64_t>(row.size())),
            pcdSuccess);
  return row;
}

// The filter on unfiltered neighbours, saturated to a byte.
std::vector<uint8_t> referenceSharpen(const std::vector<uint8_t> &row, const int16_t (&f)[4]) {
  // Starting from a copy keeps both end pixels and leaves `row` unfiltered, so row[j - 1] is still
  // the original when pixel j is computed.
  std::vector<uint8_t> out = row;
  // Written as j + 1 < size because size() - 1 would wrap for an empty row; rows of up to two
  // pixels skip the loop.
  for (size_t j = 1; j + 1 < row.size(); ++j) {
    const int64_t s =
        int64_t{f[0]} * row[j - 1] + int64_t{f[1]} * row[j] + int64_t{f[2]} * row[j + 1];
    // Division truncates toward zero and comes before the clamp. For 0, 0, 255 under -250, 1500,
    // -250, 1000 the sum is -63750, giving -63 and then 0.
    const int64_t q = s / f[3];
    out[j] = static_cast<uint8_t>(q < 0 ? 0 : q > 255 ? 255 : q);
  }
  return out;
}

struct RowCase {
  const char *name;
  std::vector<uint8_t> in, out;
};
// gtest finds this by argument-dependent lookup and prints the case's name.
void PrintTo(const RowCase &c, std::ostream *os) { *os << c.name; }

class SharpenRowTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(SharpenRowTest, DefaultFilter) {
  // No filter is set, so this also requires a new image to start with the default one.
  ColourImage image;
  EXPECT_EQ(sharpened(image, GetParam().in), GetParam().out);
}

// For "peak", the 200 gives (-25000 + 300000 - 25000) / 1000 = 250 and each inner 100 beside it
// gives (-25000 + 150000 - 50000) / 1000 = 75. The names become test name suffixes, so they must
// be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, SharpenRowTest,
    ::testing::Values(RowCase{"peak", {100, 100, 200, 100, 100}, {100, 75, 250, 75, 100}},
                      RowCase{"step", {0, 0, 255, 255}, {0, 0, 255, 255}},
                      RowCase{"flat", {77, 77, 77, 77, 77, 77}, {77, 77, 77, 77, 77, 77}},
                      RowCase{"threePixels", {10, 40, 10}, {10, 55, 10}},
                      RowCase{"twoPixels", {0, 255}, {0, 255}}, RowCase{"onePixel", {9}, {9}}),
    [](const auto &tested) { return std::string(tested.param.name); });

TEST(Sharpen, RandomRowsMatchTheReference) {
  // Besides the default these cover a divisor of 1, an averaging filter, a negative divisor, a
  // gain that saturates every nonzero byte, and weights at the int16_t limits.
  const int16_t filters[][4] = {{-250, 1500, -250, 1000}, {-1, 3, -1, 1},
                                {100, 200, 100, 400},     {3, -7, 5, -2},
                                {0, 1000, 0, 1},          {-32768, 32767, -32768, 3}};
  std::mt19937 random(7);
  std::vector<uint8_t> row(300);
  for (uint8_t &b : row) b = static_cast<uint8_t>(random() & 0xFF);
  for (const auto &f : filters) {
    SCOPED_TRACE(f[1]);
    ColourImage image;
    ASSERT_EQ(PCDsetSharpenFilter(image.handle(), f), pcdSuccess);
    EXPECT_EQ(sharpened(image, row), referenceSharpen(row, f));
  }
}

TEST(Sharpen, StepsRowsAndChroma) {
  // Interleaved Y, C1, C2; two rows stored bottom up and mirrored (negative steps), with a
  // spare byte at the end of each row.
  constexpr int kWidth = 5;
  constexpr int kRowBytes = 3 * kWidth + 1;
  const std::vector<uint8_t> rows[2] = {{100, 100, 200, 100, 100}, {0, 0, 255, 255, 10}};
  std::vector<uint8_t> buffer(2 * kRowBytes, 0xEE);
  auto at = [&](int r, int c) {
    // Row 0 lies in the upper half and column 0 is the last pixel of its row: at(0, 0) is 16 + 12
    // = 28, and at(1, 4) is 0.
    return static_cast<size_t>((1 - r) * kRowBytes + 3 * (kWidth - 1 - c));
  };
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < kWidth; ++c) {
      buffer[at(r, c)] = rows[r][static_cast<size_t>(c)];
      buffer[at(r, c) + 1] = 156;
      buffer[at(r, c) + 2] = 137;
    }
  ColourImage image;
  const PCDrect rect{4, 8, 6, 8 + kWidth};
  // The pointer addresses the rectangle's first pixel, not the start of the buffer; the
  // rectangle's origin of 4, 8 must not be added to it.
  ASSERT_EQ(PCDsharpen(image.handle(), buffer.data() + at(0, 0), &rect, -3, -kRowBytes),
            pcdSuccess);
  const int16_t defaults[4] = {-250, 1500, -250, 1000};
  for (int r = 0; r < 2; ++r) {
    const std::vector<uint8_t> want = referenceSharpen(rows[r], defaults);
    for (int c = 0; c < kWidth; ++c) {
      EXPECT_EQ(buffer[at(r, c)], want[static_cast<size_t>(c)]) << r << "," << c;
      EXPECT_EQ(buffer[at(r, c) + 1], 156);
      EXPECT_EQ(buffer[at(r, c) + 2], 137);
    }
    // The spare bytes sit at offsets 15 and 31, and must keep the fill value.
    EXPECT_EQ(buffer[static_cast<size_t>((r + 1) * kRowBytes - 1)], 0xEE);
  }
}

TEST(Sharpen, EmptyRectanglesChangeNothing) {
  ColourImage image;
  std::vector<uint8_t> row{100, 100, 200, 100, 100};
  // In turn: equal row bounds, reversed row bounds, reversed column bounds. Each counts as
  // success, not as a bad parameter.
  for (const PCDrect rect : {PCDrect{3, 0, 3, 5}, PCDrect{5, 0, 3, 5}, PCDrect{0, 5, 1, 0}}) {
    ASSERT_EQ(PCDsharpen(image.handle(), row.data(), &rect, 1, 5), pcdSuccess);
    EXPECT_EQ(row, (std::vector<uint8_t>{100, 100, 200, 100, 100}));
  }
  const PCDrect rect{0, 0, 1, 5};
  EXPECT_EQ(PCDsharpen(nullptr, row.data(), &rect, 1, 5), pcdBadParameter);
  EXPECT_EQ(PCDsharpen(image.handle(), nullptr, &rect, 1, 5), pcdBadParameter);
  EXPECT_EQ(PCDsharpen(image.handle(), row.data(), nullptr, 1, 5), pcdBadParameter);
}

TEST(SharpenFilter, SetGetDefaultsAndRefusals) {
  ColourImage image;
  const int16_t custom[4] = {-1, 6, -1, 4};
  ASSERT_EQ(PCDsetSharpenFilter(image.handle(), custom), pcdSuccess);
  int16_t out[4] = {};
  ASSERT_EQ(PCDgetSharpenFilter(image.handle(), out), pcdSuccess);
  EXPECT_EQ(std::vector<int16_t>(out, out + 4), (std::vector<int16_t>{-1, 6, -1, 4}));

  const int16_t zeroDivisor[4] = {-1, 3, -1, 0};
  EXPECT_EQ(PCDsetSharpenFilter(image.handle(), zeroDivisor), pcdBadParameter);
  ASSERT_EQ(PCDgetSharpenFilter(image.handle(), out), pcdSuccess);
  EXPECT_EQ(out[3], 4);  // kept

  // A null filter restores the default, whereas a null image or a null output array is refused
  // below.
  ASSERT_EQ(PCDsetSharpenFilter(image.handle(), nullptr), pcdSuccess);
  ASSERT_EQ(PCDgetSharpenFilter(image.handle(), out), pcdSuccess);
  EXPECT_EQ(std::vector<int16_t>(out, out + 4), (std::vector<int16_t>{-250, 1500, -250, 1000}));

  EXPECT_EQ(PCDgetSharpenFilter(image.handle(), nullptr), pcdBadParameter);
  EXPECT_EQ(PCDgetSharpenFilter(nullptr, out), pcdBadParameter);
  EXPECT_EQ(PCDsetSharpenFilter(nullptr, custom), pcdBadParameter);
}

TEST(SharpenFilter, RecordWithZeroDivisorIsLeftAlone) {
  ColourImage image;
  // Written straight into the record, since the setter refuses a zero divisor; sharpening must
  // then succeed without dividing.
  image.record().sharpenFilter[3] = 0;
  EXPECT_EQ(sharpened(image, {100, 100, 200, 100, 100}),
            (std::vector<uint8_t>{100, 100, 200, 100, 100}));
}

// A span of a row, sharpened from the row's real neighbours, equals the same columns of the
// whole row sharpened: at the row's ends, one column in from them, and anywhere between, with
// the default filter and with strong ones that saturate.
TEST(SharpenFilter, SpansEqualTheSameColumnsOfTheWholeRow) {
  std::mt19937 random(11);
  // Draws int because the standard does not define this distribution for byte types.
  std::uniform_int_distribution<int> byte(0, 255);
  const int16_t filters[][4] = {{-250, 1500, -250, 1000}, {-900, 3000, -100, 700}, {3, 1, 2, 9}};
  for (const auto &words : filters) {
    const SharpenFilter filter(words);
    ASSERT_TRUE(filter.active());
    for (const int width : {3, 4, 17, 768}) {
      std::vector<uint8_t> row(static_cast<size_t>(width));
      for (uint8_t &v : row) v = static_cast<uint8_t>(byte(random));
      const std::vector<uint8_t> whole = referenceSharpen(row, words);
      std::vector<uint8_t> inPlace = row;
      filter.inPlace(inPlace.data(), 1, width);
      EXPECT_EQ(inPlace, whole);
      // The stride grows with the position (0, 1, 2, 3, 5, 7, 10, 14, ...), so starts are dense
      // near the left end and a wide row stays cheap.
      for (int first = 0; first < width; first += 1 + first / 3) {
        for (const int end : {first + 1, std::min(width, first + 5), width}) {
          if (end > width) continue;
          // The span reads only columns first - 1 to end; the row holds them from `origin` on.
          const int origin = std::max(0, first - 1);
          // For columns 5 to 10 of 17 this holds columns 4 to 10, one neighbour on each side; at a
          // row's end there is no neighbour to add.
          std::vector<uint8_t> part(row.begin() + origin, row.begin() + std::min(width, end + 1));
          std::vector<uint8_t> out(static_cast<size_t>(end - first));
          // `origin` tells the filter which column part[0] is, and `width` where the row really
          // ends, so that only true end pixels are copied unfiltered. out[0] receives column
          // `first`.
          filter.span(part.data(), origin, first, end, width, out.data());
          EXPECT_EQ(out, std::vector<uint8_t>(whole.begin() + first, whole.begin() + end))
              << "width " << width << " columns " << first << " to " << end;
        }
      }
    }
  }
  const int16_t zero[4] = {1, 1, 1, 0};
  EXPECT_FALSE(SharpenFilter(zero).active());
}

}  // namespace
}  // namespace ir::pcd
