#include "pcd/colour/vector_sums.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cmath>
#include <string>
#include <vector>

#include "pcd/colour/colour_fixtures.h"
#include "pcd/colour/pixel_conversion.h"
#include "pcd/core/toolkit_state.h"

namespace ir::pcd {
namespace {

using test::ColourImage;

class VectorSumsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!hostHasVectorSums()) GTEST_SKIP() << "this processor has no AVX2/FMA";
    test::resetColourState();
  }
  void TearDown() override { test::resetColourState(); }

  // The block's constants after building the tables for the image's record.
  VectorSums buildFor(const PCDcolorButtons &buttons) {
    image_.colours().buttons = buttons;
    EXPECT_EQ(getYCCtables(image_.coloursHandle()), pcdSuccess);
    return *vectorSums();
  }

  ColourImage image_;
};

struct Product {
  const char *name;
  size_t table;
  int neutral;
  ProductConstants VectorSums::*constants;
};
constexpr Product kProducts[] = {{"Y->B", kYtoB, 0, &VectorSums::yB},
                                 {"C1->B", kC1toB, kNeutralC1, &VectorSums::c1B},
                                 {"Y->G", kYtoG, 0, &VectorSums::yG},
                                 {"C1->G", kC1toG, kNeutralC1, &VectorSums::c1G},
                                 {"C2->G", kC2toG, kNeutralC2, &VectorSums::c2G},
                                 {"Y->R", kYtoR, 0, &VectorSums::yR},
                                 {"C2->R", kC2toR, kNeutralC2, &VectorSums::c2R}};

// Records whose tables the lanes reproduce, some only with neighbouring constants, and records
// whose entries saturate or wrap in 16 bits, which they cannot. An accepted record's constants
// are checked entry by entry with scalar arithmetic: one rounding of the fused multiply-add,
// then truncation toward zero.
TEST_F(VectorSumsTest, TablesAreReproducedOrRefused) {
  struct Case {
    const char *name;
    PCDcolorButtons buttons;
    bool reproduced;
  };
  const Case cases[] = {
      {"plain", {0, 0, 0, 0, 0, 0, 0}, true},
      {"bright", {10, 0, 0, 0, 0, 0, 0}, true},
      {"separate luma", {0, 10, 0, 0, 0, 0, 0}, true},
      {"no saturation", {0, 0, 0, 0, -200, 0, 0}, true},
      {"negative saturation", {0, 0, 0, 0, -400, 0, 0}, true},
      {"nearest scale misses", {-79, 18, 0, 0, 133, 0, 0}, true},
      {"nearest scale misses, grey", {-44, -21, 0, 0, -200, 0, 0}, true},
      {"wrapping entries", {400, 0, 0, 0, 0, 0, 0}, false},
      {"saturated entries", {32767, 0, 0, 0, 0, 0, 0}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const VectorSums sums = buildFor(c.buttons);
    ASSERT_EQ(sums.reproducesTables, c.reproduced ? 1U : 0U);
    if (!c.reproduced) continue;
    EXPECT_EQ(sums.sharedLuma, toolkitState.sharedLuma);
    const int16_t *words = tableWords();
    for (const Product &p : kProducts) {
      const ProductConstants k = sums.*p.constants;
      for (int x = 0; x < static_cast<int>(kTableEntries); ++x) {
        const float t = std::fma(k.scale, static_cast<float>(x - p.neutral), k.bias);
        ASSERT_EQ(static_cast<int>(std::trunc(t)), words[p.table + static_cast<size_t>(x)])
            << p.name << " entry " << x;
      }
    }
  }
}

// Any entry the lanes do not give, in any table, refuses the block.
TEST_F(VectorSumsTest, OneWrongEntryRefusesTheBlock) {
  buildFor({0, 0, 0, 0, 0, 0, 0});
  std::vector<int16_t> words(tableWords(), tableWords() + kTableBlockWords);
  const Coefficients k = coefficientsFor(nullptr);
  VectorSums sums{};
  fitVectorSums(words.data(), k, sums);
  ASSERT_EQ(sums.reproducesTables, 1U);
  for (const Product &p : kProducts) {
    for (const size_t entry : {size_t{0}, size_t{137}, size_t{255}}) {
      std::vector<int16_t> tampered = words;
      tampered[p.table + entry] = static_cast<int16_t>(tampered[p.table + entry] + 1);
      fitVectorSums(tampered.data(), k, sums);
      EXPECT_EQ(sums.reproducesTables, 0U) << p.name << " entry " << entry;
    }
  }
}

// Interleaved runs and rows of two groups and a tail with one pixel out of range (low or high) at
// each place of the second group, in both out-of-range modes, through the vector kernel and the
// plain reference; and the same for a record the lanes cannot reproduce, which the kernel
// must convert by its tables.
TEST_F(VectorSumsTest, GroupsWithAPixelOutOfRange) {
  struct Mode {
    const char *name;
    PCDcolorButtons buttons;
    bool reproduced;
  };
  const Mode modes[] = {{"clamp", {0, 0, 0, 0, 0, 0, 0}, true},
                        {"marker", {0, 0, 0, 0, 0, 1, 0}, true},
                        {"clamp, refused tables", {400, 0, 0, 0, 0, 0, 0}, false},
                        {"marker, refused tables", {400, 0, 0, 0, 0, 1, 0}, false}};
  struct Outlier {
    uint8_t y, c1, c2;
  };
  constexpr Outlier kLow{0, 156, 0};       // red below 0
  constexpr Outlier kHigh{255, 255, 137};  // blue above 511
  constexpr int64_t kCount = 19;
  for (const Mode &mode : modes) {
    const bool mark = (mode.buttons.outOfRange & 0xFF) != 0;
    ASSERT_EQ(buildFor(mode.buttons).reproducesTables, mode.reproduced ? 1U : 0U) << mode.name;
    PreparedConversion prepared{};
    ASSERT_EQ(prepareConversion(image_.coloursHandle(), prepared), pcdSuccess);
    const ConversionKernel kernel =
        selectConversionKernel(mark, {.bitFields = true, .vectorSums = true});
    const bool shared = toolkitState.sharedLuma != 0;
    for (const Outlier &outlier : {kLow, kHigh}) {
      for (int place = 0; place < 8; ++place) {
        for (const int64_t planeOffset : {1, -1}) {
          std::vector<uint8_t> source(3 * kCount);
          for (int64_t i = 0; i < kCount; ++i) {
            const bool out = i == 8 + place;
            const auto n = static_cast<size_t>(3 * i);
            source[n] = out ? outlier.y : static_cast<uint8_t>(40 + 9 * i);
            source[n + 1] = out ? outlier.c1 : static_cast<uint8_t>(150 + i % 11);
            source[n + 2] = out ? outlier.c2 : static_cast<uint8_t>(130 + i % 13);
          }
          std::vector<uint8_t> inPlace = source, plain = source;
          const int64_t blue = planeOffset < 0 ? 2 : 0;
          auto run = [&](std::vector<uint8_t> &bytes) {
            return PixelRun{bytes.data(),        bytes.data() + 1,
                            bytes.data() + 2,    3,
                            bytes.data() + blue, 3,
                            planeOffset,         kCount};
          };
          kernel(prepared.tables, run(inPlace));
          convertRunReference(prepared.tables, run(plain), mark, shared);
          const std::string where = std::string(mode.name) + " place " + std::to_string(place) +
                                    (outlier.y == 0 ? " low" : " high") +
                                    (planeOffset < 0 ? " red first" : " blue first");
          ASSERT_EQ(inPlace, plain) << where;
          // From a band into other bytes.
          std::vector<uint8_t> apart(source.size(), 0x5A);
          PixelRun fromBand = run(source);
          fromBand.out = apart.data() + blue;
          kernel(prepared.tables, fromBand);
          ASSERT_EQ(apart, plain) << where << " apart";
          // From three separate rows.
          std::vector<uint8_t> rows(source.size());
          for (size_t i = 0; i < source.size(); ++i) {
            rows[(i % 3) * static_cast<size_t>(kCount) + i / 3] = source[i];
          }
          std::vector<uint8_t> fromRows(source.size(), 0xA5);
          kernel(prepared.tables, {rows.data(), rows.data() + kCount, rows.data() + 2 * kCount, 1,
                                   fromRows.data() + blue, 3, planeOffset, kCount});
          ASSERT_EQ(fromRows, plain) << where << " from rows";
        }
      }
    }
  }
}

// A host that set another rounding mode gets the pixels the tables give, whether the mode was set
// before the tables were built or only before the conversion.
TEST_F(VectorSumsTest, OtherRoundingModesConvertByTheTables) {
  std::vector<uint8_t> source(size_t{3} << 24);
  for (size_t n = 0; n < source.size() / 3; ++n) {
    source[3 * n] = static_cast<uint8_t>(n >> 16);
    source[3 * n + 1] = static_cast<uint8_t>(n >> 8);
    source[3 * n + 2] = static_cast<uint8_t>(n);
  }
  const auto count = static_cast<int64_t>(source.size() / 3);
  const unsigned saved = _MM_GET_ROUNDING_MODE();
  for (const unsigned mode :
       {unsigned{_MM_ROUND_UP}, unsigned{_MM_ROUND_DOWN}, unsigned{_MM_ROUND_TOWARD_ZERO}}) {
    for (const bool fittedUnderMode : {false, true}) {
      test::resetColourState();
      if (fittedUnderMode) _MM_SET_ROUNDING_MODE(mode);
      // Buttons whose tables only neighbouring constants reproduce: entries near a rounding
      // boundary, where the mode decides.
      const VectorSums sums = buildFor({-79, 18, 0, 0, 133, 0, 0});
      EXPECT_EQ(sums.reproducesTables, fittedUnderMode ? 0U : 1U);
      _MM_SET_ROUNDING_MODE(mode);
      PreparedConversion prepared{};
      ASSERT_EQ(prepareConversion(image_.coloursHandle(), prepared), pcdSuccess);
      const ConversionKernel kernel =
          selectConversionKernel(false, {.bitFields = true, .vectorSums = true});
      std::vector<uint8_t> got(source.size()), wanted(source.size());
      const auto run = [&](std::vector<uint8_t> &out) {
        return PixelRun{source.data(), source.data() + 1, source.data() + 2, 3, out.data(), 3, 1,
                        count};
      };
      kernel(prepared.tables, run(got));
      convertRunReference(prepared.tables, run(wanted), false, toolkitState.sharedLuma != 0);
      _MM_SET_ROUNDING_MODE(saved);
      EXPECT_TRUE(got == wanted) << "mode " << mode << (fittedUnderMode ? ", fitted under it" : "");
    }
  }
}

}  // namespace
}  // namespace ir::pcd
